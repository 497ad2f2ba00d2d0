// Inside the portable-device layer: object ids, results and the open
// device that the device, content and stream objects share.
#pragma once

#include <wpd/mtp_device.h>
#include <wpd/portabledevice.h>

#include <win32/unicode.h>

#include <mutex>
#include <string>

namespace wpd {

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

[[nodiscard]] HRESULT ResultFromStatus(MtpStatus status);

// What an object id names.
struct ObjectRef {
  enum Kind { Device, Storage, Object } kind = Device;
  uint32_t storage = 0;
  uint32_t handle = 0;  // for Object
};
bool ParseObjectId(LPCWSTR id, ObjectRef* ref);
std::u16string StorageObjectId(uint32_t storage);
std::u16string ObjectIdOf(uint32_t handle);

// The open device. Every device call is made under lock: device protocols
// take one request at a time.
struct Session {
  std::mutex lock;
  std::unique_ptr<MtpDevice> device;  // NULL once closed
  bool readOnly = false;
  std::u16string friendlyName;
};

// The content object of an open device.
[[nodiscard]] HRESULT CreateContent(std::shared_ptr<Session> session, IPortableDeviceContent** ppContent);

}  // namespace wpd

namespace wpd {

// The stream a new object's data goes into (upload already begun).
[[nodiscard]] HRESULT CreateUploadStream(std::shared_ptr<Session> session, std::unique_ptr<MtpUpload> upload,
                                         uint64_t size, IStream** ppStream);
// A read stream over the data in fd (owned), of size bytes.
[[nodiscard]] HRESULT CreateReadStream(int fd, uint64_t size, IStream** ppStream);

// The buffer size the streams suggest to their writers and readers.
inline constexpr DWORD kOptimalBufferSize = 256 * 1024;

}  // namespace wpd
