#include "DraskellConv.h"

#include "ConvertLog.h"

#include <RySuiteRegistry.h>
#include <ZuFileOperation.h>
#include <ZuFormatChecker.h>
#include <ZuPath.h>

#include <com/bstr.h>
#include <com/taskmem.h>
#include <win32/file.h>
#include <win32/module.h>
#include <win32/registry.h>
#include <win32/unicode.h>

#include <string>
#include <vector>

namespace {

constexpr char kSource[] = "CDraskellConv";

std::string Utf8(const ZuString& text) {
  return win32::Utf16ToUtf8(std::u16string_view(text.GetString(), static_cast<size_t>(text.GetLength())));
}

std::u16string CurrentFolder() {
  std::vector<char16_t> buffer(256);
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return std::u16string(buffer.data(), length);
    buffer.resize(length);
  }
}

// The engine is created with the suite's folder as the current folder, and
// the program's own current folder is given back afterwards: the
// application log and every relative path of the program go on as before.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const ZuString& folder) : m_previous(CurrentFolder()) {
    m_changed = !m_previous.empty() && SetCurrentDirectoryW(folder.GetString()) != FALSE;
  }
  ~ScopedCurrentFolder() {
    if (m_changed) (void)SetCurrentDirectoryW(m_previous.c_str());
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::u16string m_previous;
  bool m_changed = false;
};

}  // namespace

CDraskellConv::CDraskellConv(CCommonEventSink* sink)
    : CDraskellConv(sink, ZuPathGetFolder(ZuGetSpecialFolderPath(ZuSpecialFolder_ExePath, false))) {}

CDraskellConv::CDraskellConv(CCommonEventSink* sink, const ZuString& programFolder) : m_pSink(sink) {
  // Held here as well as by the engine's registrations, so that a sink that
  // was never registered (no engine) is released too.
  if (m_pSink != nullptr) m_pSink->AddRef();
  Bind(programFolder);
}

void CDraskellConv::Bind(const ZuString& programFolder) {
  const ZuString suiteFolder = RyGetSuiteInstalledLocation();
  if (suiteFolder.IsEmpty() || !ZuFileOperation::IsDirectory(suiteFolder)) {
    ConvertLog(kSource, __LINE__, "CDraskellConv::CDraskellConv", "no suite folder: no engine");
    return;
  }
  // From the program's own folder, never the suite's.
  const ZuString libraryPath = ZuPathCombine(programFolder, ZuString(u"Tesvane.dll"));
  HMODULE module = LoadLibraryW(libraryPath.GetString());
  const auto create = module != nullptr
                          ? reinterpret_cast<CreateTesvaneEngineProc>(GetProcAddress(module, "CreateTesvaneEngine"))
                          : nullptr;
  if (create == nullptr) {
    ConvertLog(kSource, __LINE__, "CDraskellConv::CDraskellConv", "no engine in %s", Utf8(libraryPath).c_str());
    return;
  }
  // The module stays loaded for the life of the process: the engine's code
  // may still be referenced after its last release.
  HRESULT hr;
  {
    ScopedCurrentFolder inSuite(suiteFolder);
    hr = create(&m_pEngine);
  }
  ConvertLog(kSource, __LINE__, "CreateDraskell", "hr = %d", hr);
  if (FAILED(hr) || m_pEngine == nullptr) {
    m_pEngine = nullptr;
    return;
  }
  ApplyConfigParameters();
  if (m_pSink != nullptr) {
    hr = m_pEngine->Advise(static_cast<IDraskellEvents*>(m_pSink));
    ConvertLog(kSource, __LINE__, "Advise", "hr = %d", hr);
    hr = m_pEngine->AdviseOfProgress(static_cast<IDraskellProgress*>(m_pSink));
    ConvertLog(kSource, __LINE__, "AdviseOfProgress", "hr = %d", hr);
  }
}

void CDraskellConv::ApplyConfigParameters() {
  ZuSharedPtr<RyRegistry> key = RyOpenConfigurationKey(ZuString(u"Ravelin"), ZuString(), ZuString(u"QVL"));
  // The parameters count only when the key says so, whatever the gate's type.
  if (!key || !key->HasValue(ZuString(u"_config"))) return;
  for (const ZuString& name : key->EnumValueNames()) {
    if (key->GetValueType(name) != REG_SZ) continue;
    const ZuString text = key->GetString(name);
    const CComBSTR nameText(name.GetString());
    const CComBSTR valueText = text.IsEmpty() ? CComBSTR() : CComBSTR(text.GetString());
    (void)m_pEngine->SetParameter(nameText.m_str, valueText.m_str);
  }
}

CDraskellConv::~CDraskellConv() {
  if (m_pEngine == nullptr) {
    if (m_pSink != nullptr) m_pSink->Release();
    return;
  }
  HRESULT hr = m_pEngine->Stop();
  ConvertLog(kSource, __LINE__, "CDraskellConv::~CDraskellConv", "hr = %d", hr);
  if (m_pSink != nullptr) {
    hr = m_pEngine->UnadviseOfProgress(static_cast<IDraskellProgress*>(m_pSink));
    ConvertLog(kSource, __LINE__, "CDraskellConv::~CDraskellConv", "hr = %d", hr);
    hr = m_pEngine->Unadvise(static_cast<IDraskellEvents*>(m_pSink));
    ConvertLog(kSource, __LINE__, "CDraskellConv::~CDraskellConv", "hr = %d", hr);
    m_pSink->Release();
    m_pSink = nullptr;
  }
  m_pEngine->Release();
  m_pEngine = nullptr;
}

HRESULT CDraskellConv::Start() {
  if (m_pEngine == nullptr) return E_FAIL;
  m_pJob = nullptr;
  const HRESULT hr = m_pEngine->Start(&m_pJob, 0, -1);
  ConvertLog(kSource, __LINE__, "CDraskellConv::Start", "hr = %d", hr);
  // S_FALSE: the running job goes on, and no new one was made.
  if (hr == S_OK && m_pSink != nullptr) m_pSink->ConversionStarted(m_pJob);
  return hr;
}

HRESULT CDraskellConv::Stop() {
  if (m_pEngine == nullptr) return E_FAIL;
  const HRESULT hr = m_pEngine->Stop();
  ConvertLog(kSource, __LINE__, "CDraskellConv::Stop", "hr = %d", hr);
  return hr;
}

HRESULT CDraskellConv::SetInputFileInfo(const ConvertInputInfo* info) {
  if (m_pEngine == nullptr || info == nullptr) return E_FAIL;
  CComBSTR path(info->path.GetString());
  InputFileInfo stInfo{};
  stInfo.pFilePath = path.m_str;
  // What the file is, not what it was declared to be.
  stInfo.fileType = static_cast<INT>(ZuFormatChecker::CheckFormat(info->path));
  stInfo.date = info->shootingDate.GetDATE();
  stInfo.aspectX = info->aspectX;
  stInfo.aspectY = info->aspectY;
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetInputFileInfo", "stInfo.fileType = %d", stInfo.fileType);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetInputFileInfo", "stInfo.pFilePath = %s", Utf8(info->path).c_str());
  const HRESULT hr = m_pEngine->SetInputFileInfo(&stInfo);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetInputFileInfo", "hr = %d", hr);
  return hr;
}

HRESULT CDraskellConv::SetOutputFileProperty(const ConvertOutputProperty* property) {
  if (m_pEngine == nullptr || property == nullptr) return E_FAIL;
  const OutputFileProperty stProp{property->bitrate, property->width, property->height, property->framerate};
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "stProp.bitrate = %d", stProp.bitrate);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "stProp.width = %d", stProp.width);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "stProp.height = %d", stProp.height);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "stProp.framerate = %d", stProp.framerate);
  HRESULT hr = m_pEngine->SetOutputFileProperty(&stProp);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "hr = %d", hr);
  // The engine names the file in the working folder; an earlier output of
  // the same name there is replaced.
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "overwrite = %d", 1);
  hr = m_pEngine->SetOverwrite(VARIANT_TRUE);
  ConvertLog(kSource, __LINE__, "CDraskellConv::SetOutputFileProperty", "hr = %d", hr);
  return hr;
}

HRESULT CDraskellConv::SetOutputFilePath(const char16_t* path) {
  if (m_pEngine == nullptr || path == nullptr) return E_FAIL;
  const ZuString folder = ZuPathGetFolder(ZuString(path));
  if (!ZuFileOperation::IsDirectory(folder) || !ZuFileOperation::IsDirectoryWritable(folder)) return E_FAIL;
  const CComBSTR folderText(folder.GetString());
  ConvertLog(kSource, __LINE__, "SetOutputFolder", "strOutputPath = %s", Utf8(folder).c_str());
  const HRESULT hr = m_pEngine->SetOutputFolder(folderText.m_str);
  ConvertLog(kSource, __LINE__, "SetOutputFolder", "hr = %d", hr);
  return hr;
}

HRESULT CDraskellConv::GetOutputFilePath(ZuString* out) {
  if (m_pEngine == nullptr || out == nullptr) return E_FAIL;
  LPWSTR p = nullptr;
  const HRESULT hr = m_pEngine->GetOutputFilePath(&p);
  ConvertLog(kSource, __LINE__, "CDraskellConv::GetOutputFilePath", "hr = %d", hr);
  if (SUCCEEDED(hr)) {
    if (p != nullptr) *out = ZuString(p);
    ConvertLog(kSource, __LINE__, "CDraskellConv::GetOutputFilePath", "strOutputFilePath = %s", Utf8(*out).c_str());
  } else if (hr != CONV_E_WRONG_THREAD && m_pSink != nullptr) {
    // Without its output the conversion is of no use: the caller stops it
    // and ends the item itself, so its events must not end the next one.
    m_pSink->ConversionAbandoned();
  }
  CoTaskMemFree(p);
  return hr;
}

HRESULT CDraskellConv::IsReady() { return m_pEngine != nullptr ? S_OK : E_FAIL; }

void CDraskellConv::Destroy() { delete this; }
