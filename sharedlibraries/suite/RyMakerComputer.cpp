/*
 * Asks WMI for the computer's manufacturer and compares it with the name the caller supplied.
 * IsMakerComputer has the signature of a thread routine and returns 0 in every case, so results
 * travel through the structure passed in, which must stay alive until it returns. answered
 * separates a query that failed from a real mismatch.
 */
#include <RyMakerComputer.h>

#include <com/apartment.h>
#include <com/classtable.h>
#include <com/ptr.h>
#include <wmi/wbem.h>

namespace {

ZuString WithoutTrailingBlanks(const char16_t* text, UINT length) {
  while (length > 0 && (text[length - 1] == u' ' || text[length - 1] == u'\t')) --length;
  return ZuString(std::u16string(text, length).c_str());
}

void RunTest(RyMakerComputerTest& test) {
  CComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator)))) {
    return;
  }
  CComBSTR root(u"\\\\.\\root\\CIMV2");
  CComPtr<IWbemServices> services;
  if (FAILED(locator->ConnectServer(root, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) return;
  // Lets the WMI service act under the caller's identity; it is set before the first request on
  // this connection.
  if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    return;
  }
  CComBSTR className(u"Win32_ComputerSystem");
  CComPtr<IEnumWbemClassObject> instances;
  if (FAILED(services->CreateInstanceEnum(className, WBEM_FLAG_FORWARD_ONLY, nullptr, &instances))) return;
  CComPtr<IWbemClassObject> computer;
  ULONG returned = 0;
  // Next also succeeds when there is nothing to return, so the count is checked as well.
  if (FAILED(instances->Next(WBEM_INFINITE, 1, &computer, &returned)) || returned != 1) return;
  VARIANT value;
  VariantInit(&value);
  if (SUCCEEDED(computer->Get(u"Manufacturer", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR) {
    test.manufacturer =
        WithoutTrailingBlanks(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
    test.answered = true;
    // An empty maker name never matches, not even an empty manufacturer.
    test.isMakerComputer = !test.makerName.IsEmpty() && test.manufacturer == test.makerName;
  }
  VariantClear(&value);
}

}  // namespace

DWORD WINAPI IsMakerComputer(LPVOID param) {
  auto* test = static_cast<RyMakerComputerTest*>(param);
  if (test == nullptr) return 0;
  test->answered = false;
  test->isMakerComputer = false;
  test->manufacturer = ZuString();
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RunTest releases all its COM pointers before it returns, so none outlives CoUninitialize. It
  // runs even if initialization failed, as COM may already be set up on this thread in another
  // mode; only a successful call is balanced.
  RunTest(*test);
  if (SUCCEEDED(init)) CoUninitialize();
  return 0;
}
