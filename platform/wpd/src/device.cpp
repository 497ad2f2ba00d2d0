// The device: open with client information, its content, close.
#include <wpd/portabledevice.h>

#include <com/object.h>
#include <win32/file.h>
#include <win32/unicode.h>
#include <win32/wcrt.h>
#include <wpd/portabledevice_keys.h>

#include <cstdio>

#include "wpd_objects.h"

namespace wpd {

// Opens and closes a portable device, and supplies the status and id conversions that the content
// and stream code use. Open creates a Session holding the device, and Content passes that same
// Session on, so objects made from it can outlive this one. Close empties the Session under its
// lock, which is how those objects learn that the device is gone. Ids are text: a fixed one for
// the device, and "s" or "o" plus a hexadecimal number for storages and objects.
HRESULT ResultFromStatus(MtpStatus status) {
  switch (status) {
    case MtpStatus::Ok: return S_OK;
    case MtpStatus::NotFound: return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    case MtpStatus::StorageFull: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case MtpStatus::Busy: return HRESULT_FROM_WIN32(ERROR_BUSY);
    case MtpStatus::Gone: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case MtpStatus::ReadOnly: return E_ACCESSDENIED;
    case MtpStatus::Cancelled: return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    case MtpStatus::Failed: break;
  }
  return E_FAIL;
}

namespace {

bool ParseHex(const char16_t* text, uint32_t* value) {
  if (*text == 0) return false;
  uint64_t v = 0;
  for (; *text != 0; ++text) {
    const char16_t c = *text;
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint64_t>(digit);
    // Tested after each digit, so v is at most 32 bits wide before the next multiplication and
    // can't overflow 64 bits, however long the text is.
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

std::u16string HexId(char prefix, uint32_t value) {
  char text[16];
  // One prefix, at most eight digits and the terminator fit easily; storage 0x10001 becomes
  // "s10001".
  std::snprintf(text, sizeof text, "%c%X", prefix, value);
  return Utf8ToUtf16(text);
}

}  // namespace

bool ParseObjectId(LPCWSTR id, ObjectRef* ref) {
  if (id == nullptr) return false;
  if (std::u16string_view(id) == WPD_DEVICE_OBJECT_ID) {
    *ref = ObjectRef{ObjectRef::Device, 0, 0};
    return true;
  }
  uint32_t value = 0;
  if (id[0] == u's' && ParseHex(id + 1, &value)) {
    *ref = ObjectRef{ObjectRef::Storage, value, 0};
    return true;
  }
  // The root marker means "no parent object", so it is never accepted as an object.
  if (id[0] == u'o' && ParseHex(id + 1, &value) && value != kMtpRootParent) {
    *ref = ObjectRef{ObjectRef::Object, 0, value};
    return true;
  }
  return false;
}

std::u16string StorageObjectId(uint32_t storage) { return HexId('s', storage); }
std::u16string ObjectIdOf(uint32_t handle) { return HexId('o', handle); }

namespace {

class PortableDevice final : public ComObject<PortableDevice, IPortableDevice> {
 public:
  ~PortableDevice() override { (void)Close(); }

  STDMETHODIMP Open(LPCWSTR pszPnPDeviceID, IPortableDeviceValues* pClientInfo) override {
    if (pszPnPDeviceID == nullptr || pClientInfo == nullptr) return E_POINTER;
    if (m_session) return E_WPD_DEVICE_ALREADY_OPENED;
    ULONG access = GENERIC_READ | GENERIC_WRITE;
    // Without a stated access the device opens for reading and writing; the default is set again
    // in case the failed call changed it.
    if (FAILED(pClientInfo->GetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, &access)))
      access = GENERIC_READ | GENERIC_WRITE;
    const bool readOnly = (access & GENERIC_WRITE) == 0;
    std::shared_ptr<MtpDeviceSource> source = WpdGetDeviceSource();
    const std::string id = Utf16ToUtf8(pszPnPDeviceID);
    auto session = std::make_shared<Session>();
    const MtpStatus status = source->Open(id, readOnly, &session->device);
    if (status != MtpStatus::Ok) return ResultFromStatus(status);
    session->readOnly = readOnly;
    for (const MtpDeviceEntry& entry : source->Detect())
      if (entry.id == id) session->friendlyName = Utf8ToUtf16(entry.friendlyName);
    // The members are set only once everything has succeeded, so a failed Open leaves the device
    // closed and it can be tried again.
    m_id = pszPnPDeviceID;
    m_session = std::move(session);
    return S_OK;
  }

  STDMETHODIMP Content(IPortableDeviceContent** ppContent) override {
    if (ppContent == nullptr) return E_POINTER;
    *ppContent = nullptr;
    if (!m_session) return E_WPD_DEVICE_NOT_OPEN;
    return CreateContent(m_session, ppContent);
  }

  STDMETHODIMP Close() override {
    if (!m_session) return S_OK;
    {
      // Waits for a running device call to finish. Content objects and streams may still hold the
      // Session, so the device is reset inside it; dropping the pointer alone wouldn't close it.
      std::lock_guard<std::mutex> lock(m_session->lock);
      m_session->device.reset();
    }
    m_session.reset();
    return S_OK;
  }

  STDMETHODIMP GetPnPDeviceID(LPWSTR* ppszPnPDeviceID) override {
    if (ppszPnPDeviceID == nullptr) return E_POINTER;
    *ppszPnPDeviceID = nullptr;
    if (!m_session) return E_WPD_DEVICE_NOT_OPEN;
    *ppszPnPDeviceID = PropCoTaskMemStrDup(m_id.c_str());
    return *ppszPnPDeviceID != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::u16string m_id;
  std::shared_ptr<Session> m_session;
};

ComClassRegistration s_deviceClass(CLSID_PortableDevice, ComCreateObject<PortableDevice>, u"PortableDevice");

}  // namespace
}  // namespace wpd
