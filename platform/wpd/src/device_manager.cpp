// The device manager: the attached devices, as the device source sees them.
#include <wpd/portabledevice.h>

#include <com/object.h>
#include <com/taskmem.h>
#include <win32/unicode.h>
#include <wpd/propvariant.h>

#include <cstring>

#include "wpd_objects.h"

namespace wpd {
namespace {

std::mutex g_sourceLock;
std::shared_ptr<MtpDeviceSource> g_source;

}  // namespace

// Swaps under the lock and hands back the previous source, so a caller can restore it later.
// Setting null makes WpdGetDeviceSource fall back to the libmtp source.
std::shared_ptr<MtpDeviceSource> WpdSetDeviceSource(std::shared_ptr<MtpDeviceSource> source) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  return std::exchange(g_source, std::move(source));
}

std::shared_ptr<MtpDeviceSource> WpdGetDeviceSource() {
  {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    if (g_source) return g_source;
  }
  return LibmtpDeviceSource();
}

namespace {

// Lengths count characters with the terminating null. For a text of 5 characters needed is 6: a
// null buffer yields 6 and S_OK, a buffer of 5 yields the insufficient-buffer error with 6 written
// back, and nothing is copied in either case.
HRESULT CopyText(const std::u16string& text, WCHAR* buffer, DWORD* pcch) {
  if (pcch == nullptr) return E_POINTER;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr) {
    *pcch = needed;
    return S_OK;
  }
  if (*pcch < needed) {
    *pcch = needed;
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
  *pcch = needed;
  return S_OK;
}

class DeviceManager final : public ComObject<DeviceManager, IPortableDeviceManager> {
 public:
  DeviceManager() { Refresh(); }

  // With a null array this reports how many devices the last refresh found. Otherwise it fills up
  // to the given capacity: 3 devices and room for 2 give 2 ids and S_OK. The strings are allocated
  // for the caller, who frees them with CoTaskMemFree.
  STDMETHODIMP GetDevices(LPWSTR* pPnPDeviceIDs, DWORD* pcPnPDeviceIDs) override {
    if (pcPnPDeviceIDs == nullptr) return E_POINTER;
    if (pPnPDeviceIDs == nullptr) {
      *pcPnPDeviceIDs = static_cast<DWORD>(m_devices.size());
      return S_OK;
    }
    DWORD given = 0;
    for (; given < *pcPnPDeviceIDs && given < m_devices.size(); ++given) {
      pPnPDeviceIDs[given] = PropCoTaskMemStrDup(m_devices[given].id.c_str());
      // A failed allocation frees the ids already handed out, last one first, and leaves the
      // caller's count unchanged.
      if (pPnPDeviceIDs[given] == nullptr) {
        while (given > 0) CoTaskMemFree(pPnPDeviceIDs[--given]);
        return E_OUTOFMEMORY;
      }
    }
    *pcPnPDeviceIDs = given;
    return S_OK;
  }

  STDMETHODIMP RefreshDeviceList() override {
    Refresh();
    return S_OK;
  }

  STDMETHODIMP GetDeviceFriendlyName(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceFriendlyName,
                                     DWORD* pcchDeviceFriendlyName) override {
    const Entry* entry = Find(pszPnPDeviceID);
    // Find answers null both for a null id and for an unknown one, so the argument is looked at
    // again to choose the error.
    if (entry == nullptr) return pszPnPDeviceID == nullptr ? E_POINTER : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return CopyText(entry->friendlyName, pDeviceFriendlyName, pcchDeviceFriendlyName);
  }

  STDMETHODIMP GetDeviceManufacturer(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceManufacturer,
                                     DWORD* pcchDeviceManufacturer) override {
    const Entry* entry = Find(pszPnPDeviceID);
    if (entry == nullptr) return pszPnPDeviceID == nullptr ? E_POINTER : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return CopyText(entry->manufacturer, pDeviceManufacturer, pcchDeviceManufacturer);
  }

 private:
  struct Entry {
    std::u16string id;
    std::u16string friendlyName;
    std::u16string manufacturer;
  };

  // Rebuilds the snapshot that the other methods read. An Entry pointer from Find does not survive
  // this call, because the vector is cleared.
  void Refresh() {
    m_devices.clear();
    for (const MtpDeviceEntry& found : WpdGetDeviceSource()->Detect())
      m_devices.push_back(
          Entry{Utf8ToUtf16(found.id), Utf8ToUtf16(found.friendlyName), Utf8ToUtf16(found.manufacturer)});
  }

  const Entry* Find(LPCWSTR id) const {
    if (id == nullptr) return nullptr;
    for (const Entry& entry : m_devices)
      if (entry.id == id) return &entry;
    return nullptr;
  }

  std::vector<Entry> m_devices;
};

ComClassRegistration s_managerClass(CLSID_PortableDeviceManager, ComCreateObject<DeviceManager>,
                                    u"PortableDeviceManager");

}  // namespace
}  // namespace wpd
