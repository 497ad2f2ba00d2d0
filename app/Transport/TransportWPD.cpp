/*
 * Sends files to and fetches them from a portable device, which is addressed by object ids rather
 * than paths. Open picks the device and sets m_pDevice and m_pContent; CreateFolder then walks a
 * path to an object id and keeps it in m_folder, where CopyFile, FileExists, FetchDeviceFile and
 * DeleteFile work. The order is therefore Open, CreateFolder, then the file operations, and
 * closing the device clears m_folder again. Send and Download move the data in chunks and ask
 * ReportProgress between them, which relies on m_transferSize being set beforehand.
 */
#include "TransportWPD.h"

#include "TransportMassStorage.h"

#include <WorkingFolder.h>

#include <com/apartment.h>
#include <com/taskmem.h>
#include <win32/error.h>
#include <win32/file.h>
#include <win32/unicode.h>
#include <win32/wcrt.h>
#include <wpd/portabledevice_keys.h>
#include <wpd/values.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The object under which folder paths start, capability files are looked for and free space is
// read.
constexpr char16_t kStorageId[] = u"s10001";
constexpr char16_t kClientName[] = u"QVL Exporter for KVR";
constexpr DWORD kSecurityImpersonation = 0x20000;
// Buffers the device suggests are taken as they come, within these bounds.
constexpr DWORD kDefaultBuffer = 256 * 1024;
constexpr DWORD kLargestBuffer = 8 * 1024 * 1024;

// One object below a parent. folder stays false for whatever is not reported as a folder,
// including an object whose type cannot be read.
struct Child {
  std::u16string id;
  std::u16string name;
  bool folder = false;
};

// Both separators count: "a/b\c.jpg" gives "c.jpg". A path that ends in a separator gives an empty
// name, which the callers refuse.
std::u16string FileNameOf(const std::u16string& path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

// The result is never 0, which would leave the transfer loops with an empty buffer. A suggestion
// of 1 MiB is kept, one of 16 MiB becomes 8 MiB.
size_t BufferSize(DWORD suggested) {
  if (suggested == 0) return kDefaultBuffer;
  return std::min(suggested, kLargestBuffer);
}

HRESULT ResultFromErrno(int err) { return HRESULT_FROM_WIN32(win32::Win32ErrorFromErrno(err)); }

// Reads exactly size bytes unless the file ends first; -1 on an error.
ssize_t ReadFully(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // errno is left as read set it, for the caller to turn into an HRESULT.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing ends the loop as a failure, as it could otherwise repeat forever.
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Each step runs only while hr is a success, so the first failure is what is returned. client may
// already hold an object by then, which the caller has to release.
HRESULT MakeClientInfo(IPortableDeviceValues** client) {
  HRESULT hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(client));
  if (SUCCEEDED(hr)) hr = (*client)->SetStringValue(WPD_CLIENT_NAME, kClientName);
  if (SUCCEEDED(hr)) hr = (*client)->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1);
  if (SUCCEEDED(hr)) hr = (*client)->SetUnsignedIntegerValue(WPD_CLIENT_MINOR_VERSION, 0);
  if (SUCCEEDED(hr)) hr = (*client)->SetUnsignedIntegerValue(WPD_CLIENT_REVISION, 2);
  if (SUCCEEDED(hr))
    hr = (*client)->SetUnsignedIntegerValue(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, kSecurityImpersonation);
  return hr;
}

// The first call asks for the length, the second fetches the name. Any failure gives an empty
// string, in which Open finds no marker, so that device is passed over.
ZuString UpperFriendlyName(IPortableDeviceManager* manager, LPCWSTR id) {
  DWORD units = 0;
  if (FAILED(manager->GetDeviceFriendlyName(id, nullptr, &units)) || units == 0) return ZuString();
  std::u16string name(units, u'\0');
  if (FAILED(manager->GetDeviceFriendlyName(id, name.data(), &units))) return ZuString();
  // units may count the terminating null, so the string is cut at the first one.
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  // Open compares against a marker that the constructor upper-cased, so the name needs the same
  // treatment.
  for (char16_t& c : name) c = win32::ToUpper(c);
  return ZuString(name.c_str());
}

// The children of parent with their names and kinds.
HRESULT ListChildren(IPortableDeviceContent* content, const std::u16string& parent, std::vector<Child>* children) {
  children->clear();
  CComPtr<IEnumPortableDeviceObjectIDs> objects;
  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceKeyCollection> keys;
  HRESULT hr = content->EnumObjects(0, parent.c_str(), nullptr, &objects);
  if (SUCCEEDED(hr)) hr = content->Properties(&properties);
  if (SUCCEEDED(hr)) hr = WpdCreateKeyCollection(&keys);
  if (SUCCEEDED(hr)) hr = keys->Add(WPD_OBJECT_NAME);
  if (SUCCEEDED(hr)) hr = keys->Add(WPD_OBJECT_CONTENT_TYPE);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> ids;
  for (;;) {
    LPWSTR batch[32];
    ULONG fetched = 0;
    // Next answers S_FALSE when it returns fewer than 32 ids, so the batch is taken over before hr
    // decides whether to stop.
    hr = objects->Next(32, batch, &fetched);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < fetched; ++i) {
      ids.emplace_back(batch[i]);
      // The strings belong to the caller once fetched; each is freed as soon as it is copied.
      CoTaskMemFree(batch[i]);
    }
    if (hr != S_OK || fetched == 0) break;
  }
  for (std::u16string& id : ids) {
    CComPtr<IPortableDeviceValues> values;
    hr = properties->GetValues(id.c_str(), keys, &values);
    if (FAILED(hr)) return hr;
    Child child;
    child.id = std::move(id);
    LPWSTR name = nullptr;
    // An object without a readable name stays in the list with an empty one, which Named never
    // matches.
    if (SUCCEEDED(values->GetStringValue(WPD_OBJECT_NAME, &name))) child.name = name;
    CoTaskMemFree(name);
    GUID type = GUID_NULL;
    child.folder = SUCCEEDED(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type)) && type == WPD_CONTENT_TYPE_FOLDER;
    children->push_back(std::move(child));
  }
  return S_OK;
}

// Returns the first match without regard to case, so "dcim" finds "DCIM". The pointer leads into
// children and is valid only while that vector lives unchanged.
const Child* Named(const std::vector<Child>& children, const std::u16string& name, ChildKind kind) {
  for (const Child& child : children) {
    if ((kind == ChildKind::Folder && !child.folder) || (kind == ChildKind::File && child.folder)) continue;
    if (!child.name.empty() && _wcsicmp(child.name.c_str(), name.c_str()) == 0) return &child;
  }
  return nullptr;
}

}  // namespace

WpdDeviceChoice MakerDeviceChoice() {
  // The maker's USB vendor id, and the initial of its name.
  return WpdDeviceChoice{0x054C, u'K'};
}

CTransportWPD::CTransportWPD(ITransportOwner* owner, const WpdDeviceChoice& choice)
    : m_pOwner(owner), m_choice(choice), m_comThread(std::this_thread::get_id()) {
  m_choice.marker = win32::ToUpper(m_choice.marker);
  // CoInitialize also succeeds, with S_FALSE, on a thread that is already initialised, and that
  // call needs its CoUninitialize as well. A failed call must not be balanced, hence the flag.
  m_comInitialized = SUCCEEDED(CoInitialize(nullptr));
}

CTransportWPD::~CTransportWPD() {
  // The interfaces must be let go while COM is still up; left to the member destructors, they
  // would be released after CoUninitialize.
  CloseDevice();
  // Only the thread that initialised may leave: another thread's own
  // initialisation must not be undone.
  if (m_comInitialized && std::this_thread::get_id() == m_comThread) CoUninitialize();
}

// Works on a transport that was never opened as well, so Open and the destructor call it
// unconditionally.
void CTransportWPD::CloseDevice() {
  m_pContent.Release();
  if (m_pDevice) (void)m_pDevice->Close();
  m_pDevice.Release();
  // The id came from the device being closed, so CreateFolder has to run again after the next
  // Open.
  m_folder.clear();
}

// Looks at the first "vid_" in the id and reads the four hex digits behind it. For "vid_054c&" the
// value grows 0, 5, 84, 1356, which is 0x054C. An id with fewer than four characters left, or with
// another character among them, does not match.
bool CTransportWPD::IdHasVendor(const std::u16string& id, uint16_t vendorId) {
  std::u16string lower = id;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  const size_t at = lower.find(u"vid_");
  if (at == std::u16string::npos || lower.size() < at + 8) return false;
  uint32_t value = 0;
  for (size_t i = at + 4; i < at + 8; ++i) {
    const char16_t c = lower[i];
    const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  // Exactly four digits: "vid_054c1" is not vendor 054c.
  const char16_t next = lower.size() > at + 8 ? lower[at + 8] : u'&';
  // An id that ends right after the four digits passes, because next is then '&'.
  if ((next >= u'0' && next <= u'9') || (next >= u'a' && next <= u'f')) return false;
  return value == vendorId;
}

// Takes the first device that has the vendor id and the marker and that opens. A device that fails
// any step is skipped and the next one tried. An earlier connection is closed first, even if no
// device is found now.
bool CTransportWPD::Open() {
  CloseDevice();
  CComPtr<IPortableDeviceManager> manager;
  if (FAILED(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager))))
    return false;
  DWORD count = 0;
  if (FAILED(manager->GetDevices(nullptr, &count)) || count == 0) return false;
  // The slots start as null, so those that GetDevices leaves unfilled can be skipped below and
  // still be passed to CoTaskMemFree.
  std::vector<LPWSTR> ids(count, nullptr);
  if (FAILED(manager->GetDevices(ids.data(), &count))) return false;
  CComPtr<IPortableDeviceValues> client;
  const bool haveClient = SUCCEEDED(MakeClientInfo(&client));
  for (DWORD i = 0; haveClient && i < count && !m_pDevice; ++i) {
    if (ids[i] == nullptr || !IdHasVendor(ids[i], m_choice.vendorId)) continue;
    const ZuString name = UpperFriendlyName(manager, ids[i]);
    // The marker may stand anywhere in the name, not just at its start.
    if (std::char_traits<char16_t>::find(name.GetString(), name.GetLength(), m_choice.marker) == nullptr) continue;
    CComPtr<IPortableDevice> device;
    if (FAILED(CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device)))) continue;
    // A read-only fallback for an earlier device must not carry over.
    (void)client->RemoveValue(WPD_CLIENT_DESIRED_ACCESS);
    HRESULT hr = device->Open(ids[i], client);
    // A device that denies the default access is tried once more for reading only, and counts as
    // open if that works.
    if (hr == E_ACCESSDENIED) {
      (void)client->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);
      hr = device->Open(ids[i], client);
    }
    CComPtr<IPortableDeviceContent> content;
    if (SUCCEEDED(hr)) hr = device->Content(&content);
    if (FAILED(hr)) {
      (void)device->Close();
      continue;
    }
    // Both members are set together and only after every step worked, so a non-null m_pContent
    // means an open device. Setting m_pDevice also ends the loop.
    m_pDevice = device;
    m_pContent = content;
  }
  for (LPWSTR id : ids) CoTaskMemFree(id);
  return m_pDevice != nullptr;
}

// Asks the device anew on every call and keeps nothing, which is what makes it usable as a sign of
// life in CheckDevice.
HRESULT CTransportWPD::FreeSpace(ULONGLONG* freeBytes) {
  if (!m_pContent) return E_WPD_DEVICE_NOT_OPEN;
  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceKeyCollection> keys;
  CComPtr<IPortableDeviceValues> values;
  HRESULT hr = m_pContent->Properties(&properties);
  if (SUCCEEDED(hr)) hr = WpdCreateKeyCollection(&keys);
  if (SUCCEEDED(hr)) hr = keys->Add(WPD_STORAGE_FREE_SPACE_IN_BYTES);
  if (SUCCEEDED(hr)) hr = properties->GetValues(kStorageId, keys, &values);
  if (SUCCEEDED(hr)) hr = values->GetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, freeBytes);
  return hr;
}

bool CTransportWPD::CheckDevice() {
  ULONGLONG freeBytes = 0;
  // Only the answer matters, not the number: a device with 0 bytes free still passes.
  return SUCCEEDED(FreeSpace(&freeBytes));
}

bool CTransportWPD::HasEnoughSpace(const char16_t* sourceFile) {
  ULONGLONG freeBytes = 0;
  // With the free space or the source's size unknown, the answer is true, and it is left to the
  // copy itself to fail.
  if (FAILED(FreeSpace(&freeBytes))) return true;
  struct stat st {};
  if (sourceFile == nullptr || ::stat(win32::PathToNative(sourceFile).c_str(), &st) != 0) return true;
  return CTransportMassStorage::IsEnoughSpace(freeBytes, static_cast<uint64_t>(st.st_size));
}

// There are three outcomes: S_OK with an id, S_FALSE with an empty id when no child has that name,
// and a failure code. S_FALSE passes SUCCEEDED, so callers must also test whether id is empty.
HRESULT CTransportWPD::FindChild(const std::u16string& parent, const std::u16string& name, ChildKind kind,
                                 std::u16string* id) {
  id->clear();
  if (!m_pContent) return E_WPD_DEVICE_NOT_OPEN;
  std::vector<Child> children;
  const HRESULT hr = ListChildren(m_pContent, parent, &children);
  if (FAILED(hr)) return hr;
  const Child* found = Named(children, name, kind);
  if (found == nullptr) return S_FALSE;
  *id = found->id;
  return S_OK;
}

// Uses m_pContent without a check; the caller must have made sure that the device is open.
HRESULT CTransportWPD::MakeFolder(const std::u16string& parent, const std::u16string& name, std::u16string* id) {
  CComPtr<IPortableDeviceValues> values;
  HRESULT hr = WpdCreateValues(&values);
  if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
  if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
  if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
  if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
  LPWSTR made = nullptr;
  if (SUCCEEDED(hr)) hr = m_pContent->CreateObjectWithPropertiesOnly(values, &made);
  if (SUCCEEDED(hr)) *id = made;
  CoTaskMemFree(made);
  return hr;
}

// Goes down one name at a time from the storage object, making a folder where none is found.
// Folders already made stay when a later step fails, and m_folder then keeps its earlier value.
HRESULT CTransportWPD::CreateFolder(const ZuString* folder, ZuString* createdFolder) {
  if (folder == nullptr || createdFolder == nullptr) return E_INVALIDARG;
  if (!m_pContent) return E_WPD_DEVICE_NOT_OPEN;
  const std::u16string path = folder->GetString();
  std::u16string parent = kStorageId;
  // For "A/B" the parts start at 0 and 2, and at becomes 4, past the size of 3, which ends the
  // loop. Doubled, leading and trailing separators yield empty parts that are skipped, so an empty
  // path selects the storage object itself.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find_first_of(u"/\\", at);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::u16string id;
    HRESULT hr = FindChild(parent, part, ChildKind::Folder, &id);
    if (SUCCEEDED(hr) && id.empty()) hr = MakeFolder(parent, part, &id);
    if (FAILED(hr)) return hr;
    parent = id;
  }
  // What is kept is the last object's id, not a path; the text put into createdFolder is not used
  // for lookups here.
  m_folder = parent;
  *createdFolder = m_pOwner->GetTransportTarget().root + u"Storage Media/" + *folder;
  return S_OK;
}

// ext comes without its dot and case is ignored: for "a.jpeg" and "JPEG", n is 6 and e is 4, so
// the dot must be at index 1.
bool CTransportWPD::ExtensionMatches(const ZuString& name, const char16_t* ext) {
  if (ext == nullptr) return false;
  const size_t n = static_cast<size_t>(name.GetLength());
  const size_t e = std::char_traits<char16_t>::length(ext);
  // The length tests come first, as n - e - 1 would wrap around for a name shorter than the
  // extension and its dot.
  if (n < 4 || e == 0 || n < e + 1 || name.GetAt(static_cast<int32_t>(n - e - 1)) != u'.') return false;
  return _wcsicmp(name.GetString() + (n - e), ext) == 0;
}

// Returns true when the transfer must stop, be it through a cancel request set earlier or through
// the observer's answer now.
bool CTransportWPD::ReportProgress(uint64_t done) {
  IZuFileOpProgressObserver* observer = m_pObserver;
  if (observer == nullptr) return false;
  if (observer->cancelRequested.load() != 0) return true;
  // 0 and UINT64_MAX stand for an unknown size: no percentage is reported then, but the cancel
  // request above is still honoured.
  if (m_transferSize == 0 || m_transferSize == UINT64_MAX) return false;
  // done * 100 in 64 bits while it fits; past that a hundredth of the
  // size is as good.
  const uint64_t share = done <= UINT64_MAX / 100 ? done * 100 / m_transferSize : done / (m_transferSize / 100);
  // The remainder keeps the value within 0 to 100 even if more bytes arrive than were announced:
  // 50 of 200 gives 25, and 100 stays 100.
  const double percent = static_cast<double>(share % 101);
  observer->percent = percent;
  if (!observer->OnFileOpProgress(percent)) return false;
  // Only a cancel is stored: the owner may have set one from another thread.
  observer->cancelRequested.store(1);
  return true;
}

// Creates the object from its properties, streams the data into it and commits. Exactly size bytes
// must follow, since the size is announced before the data. For an empty file the loop is skipped
// and just the creation and the commit remain.
HRESULT CTransportWPD::Send(int source, uint64_t size, const std::u16string& name, bool video) {
  CComPtr<IPortableDeviceValues> values;
  HRESULT hr = WpdCreateValues(&values);
  if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_PARENT_ID, m_folder.c_str());
  if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
  if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
  if (SUCCEEDED(hr)) hr = values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
  if (SUCCEEDED(hr))
    hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, video ? WPD_CONTENT_TYPE_VIDEO : WPD_CONTENT_TYPE_IMAGE);
  if (SUCCEEDED(hr))
    hr = values->SetGuidValue(WPD_OBJECT_FORMAT, video ? WPD_OBJECT_FORMAT_WMV : WPD_OBJECT_FORMAT_JFIF);
  CComPtr<IStream> stream;
  DWORD suggested = 0;
  if (SUCCEEDED(hr)) hr = m_pContent->CreateObjectWithPropertiesAndData(values, &stream, &suggested, nullptr);
  if (FAILED(hr)) return hr;
  // Cancel and GetObjectID belong to this second interface of the stream. It may be null, which
  // abandon allows for.
  CComQIPtr<IPortableDeviceDataStream> data(stream);
  // The object is given up, so that nothing of it stays on the device.
  const auto abandon = [&data](HRESULT why) {
    if (data) (void)data->Cancel();
    return why;
  };
  std::vector<char> buffer(BufferSize(suggested));
  uint64_t done = 0;
  while (done < size) {
    // Asked before each chunk, so a cancel that arrives after the last chunk was written no longer
    // stops the commit.
    if (ReportProgress(done)) return abandon(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
    const ssize_t got = ReadFully(source, buffer.data(), want);
    // errno becomes an HRESULT before abandon calls Cancel, which could change it.
    if (got < 0) return abandon(ResultFromErrno(errno));
    // The file shrank under the copy.
    if (static_cast<size_t>(got) != want) return abandon(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    ULONG written = 0;
    hr = stream->Write(buffer.data(), static_cast<ULONG>(want), &written);
    if (FAILED(hr)) return abandon(hr);
    // A short write is not continued; the object is given up instead.
    if (written != want) return abandon(E_FAIL);
    done += want;
  }
  hr = stream->Commit(0);
  if (FAILED(hr)) return abandon(hr);
  if (!data) return E_NOINTERFACE;
  LPWSTR id = nullptr;
  // The id itself is not needed, but failing to get one makes the whole send fail.
  hr = data->GetObjectID(&id);
  CoTaskMemFree(id);
  return hr;
}

// The type is judged by the source's extension, while the name comes from the target. The folder
// part of target is ignored: the object goes into m_folder, so CreateFolder must have succeeded
// for that folder first.
HRESULT CTransportWPD::CopyFile(const ZuString* target, const ZuString* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  const bool picture =
      ExtensionMatches(*source, u"JPG") || ExtensionMatches(*source, u"JPE") || ExtensionMatches(*source, u"JPEG");
  const bool video = ExtensionMatches(*source, u"WMV");
  // The frame takes nothing else from this transport; saying "written"
  // for a file never sent would lose it.
  if (!picture && !video) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  if (!m_pContent) return E_WPD_DEVICE_NOT_OPEN;
  const std::u16string name = FileNameOf(target->GetString());
  // A target ending in a separator names a folder and leaves nothing to call the object.
  if (name.empty()) return E_INVALIDARG;
  const int fd = ::open(win32::PathToNative(source->GetString()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ResultFromErrno(errno);
  struct stat st {};
  HRESULT hr = S_OK;
  if (::fstat(fd, &st) != 0)
    hr = ResultFromErrno(errno);
  else if (!S_ISREG(st.st_mode))
    hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) {
    // Must be set before Send, whose progress reports divide by it.
    m_transferSize = static_cast<uint64_t>(st.st_size);
    if (IZuFileOpProgressObserver* observer = m_pObserver) {
      observer->currentSource = *source;
      observer->currentDestination = *target;
    }
    hr = Send(fd, m_transferSize, name, video);
  }
  ::close(fd);
  return hr;
}

// Writes the object's default resource to a local file. On any failure after that file was opened,
// the file is removed, so a partial one is not left for the caller to use.
HRESULT CTransportWPD::Download(const std::u16string& object, const ZuString& localPath) {
  CComPtr<IPortableDeviceResources> resources;
  CComPtr<IStream> stream;
  DWORD suggested = 0;
  HRESULT hr = m_pContent->Transfer(&resources);
  if (SUCCEEDED(hr)) hr = resources->GetStream(object.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &suggested, &stream);
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  // If the stream cannot tell its size, 0 turns the percentages off and the loop simply runs until
  // the data ends.
  m_transferSize = SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
  const std::string native = win32::PathToNative(localPath.GetString());
  // The working folder is the process's own; a leftover of an earlier
  // fetch is replaced, a link is not followed.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ResultFromErrno(errno);
  std::vector<char> buffer(BufferSize(suggested));
  uint64_t done = 0;
  for (;;) {
    if (ReportProgress(done)) {
      hr = HRESULT_FROM_WIN32(ERROR_CANCELLED);
      break;
    }
    ULONG got = 0;
    hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (FAILED(hr)) break;
    if (got == 0) {
      // A read at the end may answer S_FALSE; it is made a plain S_OK.
      hr = S_OK;
      break;
    }
    if (!WriteFully(fd, buffer.data(), got)) {
      hr = ResultFromErrno(errno);
      break;
    }
    done += got;
  }
  // A write error may show up only on close, so that counts as a failed download, but it does not
  // replace an earlier error.
  if (::close(fd) != 0 && SUCCEEDED(hr)) hr = ResultFromErrno(errno);
  if (FAILED(hr)) ::unlink(native.c_str());
  return hr;
}

// Needs m_folder, so it finds nothing before CreateFolder has run. localPath is emptied first and
// filled only once the download is complete, so a non-empty path means a whole file.
bool CTransportWPD::FetchDeviceFile(const ZuString& name, ZuString* localPath) {
  if (localPath == nullptr) return false;
  *localPath = ZuString();
  if (name.IsEmpty() || m_folder.empty()) return false;
  std::u16string id;
  if (FAILED(FindChild(m_folder, name.GetString(), ChildKind::File, &id)) || id.empty()) return false;
  ZuString local;
  if (!MakeWorkingFilePath(ZuString(u"temp") + name, ZuString(), &local)) return false;
  if (FAILED(Download(id, local))) return false;
  *localPath = local;
  return true;
}

bool FetchDeviceFile(ITransport* transport, const ZuString& name, ZuString* localPath) {
  if (localPath != nullptr) *localPath = ZuString();
  // The cast gives null for another kind of transport and for a null pointer, and both answer
  // false.
  auto* device = dynamic_cast<CTransportWPD*>(transport);
  return device != nullptr && device->FetchDeviceFile(name, localPath);
}

bool CTransportWPD::ExploreFolder(int) { return false; }

bool CTransportWPD::GetKind(int* kind) {
  if (kind == nullptr) return false;
  *kind = 1;
  return true;
}

bool CTransportWPD::SetProgressObserver(IZuFileOpProgressObserver* observer) {
  m_pObserver = observer;
  return true;
}

// Belongs on the thread that constructed the object, because the destructor balances CoInitialize
// only there.
bool CTransportWPD::Release() {
  delete this;
  return true;
}

// Needs Open but not CreateFolder, as it searches the storage object itself. The path returned is
// that of a local copy, not of a place on the device.
bool CTransportWPD::FindCapabilityFile(ZuString* path) {
  if (path == nullptr) return false;
  *path = ZuString();
  if (!m_pContent) return false;
  std::vector<Child> top;
  // The listing is fetched once and the 256 possible names are looked up in it, sparing the device
  // a request for each.
  if (FAILED(ListChildren(m_pContent, kStorageId, &top))) return false;
  for (int n = 255; n >= 0; --n) {
    char narrow[32];
    std::snprintf(narrow, sizeof narrow, "capability_%02x.xml", n);
    const std::u16string wanted = win32::Utf8ToUtf16(narrow);
    const Child* found = Named(top, wanted, ChildKind::File);
    if (found == nullptr) continue;
    ZuString local;
    // The highest number found decides: if its download fails, the search ends without trying a
    // lower one.
    if (!MakeWorkingFilePath(ZuString(wanted.c_str()), ZuString(), &local) || FAILED(Download(found->id, local)))
      return false;
    *path = local;
    return true;
  }
  return false;
}

// Only the last part of path is used, and it is looked for in m_folder whatever folder the path
// names. A folder of that name counts too, and a failed listing looks the same as an absent file.
bool CTransportWPD::FileExists(const ZuString* path) {
  if (path == nullptr || m_folder.empty()) return false;
  const std::u16string name = FileNameOf(path->GetString());
  std::u16string id;
  return !name.empty() && SUCCEEDED(FindChild(m_folder, name, ChildKind::Any, &id)) && !id.empty();
}

int CTransportWPD::DeleteFile(ZuString name) {
  if (name.IsEmpty() || m_folder.empty() || !m_pContent) return 0;
  std::u16string id;
  // Unlike the mass storage transport, a file that is not there answers 0.
  if (FAILED(FindChild(m_folder, name.GetString(), ChildKind::File, &id)) || id.empty()) return 0;
  CComPtr<IPortableDevicePropVariantCollection> objects;
  if (FAILED(WpdCreatePropVariantCollection(&objects))) return 0;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  // PropVariantClear below frees this string, so it has to come from the COM task allocator.
  value.pwszVal = PropCoTaskMemStrDup(id.c_str());
  const HRESULT added = value.pwszVal != nullptr ? objects->Add(&value) : E_OUTOFMEMORY;
  (void)PropVariantClear(&value);
  if (FAILED(added)) return 0;
  // Compared with S_OK rather than tested with SUCCEEDED, so that S_FALSE counts as a failed
  // delete.
  return m_pContent->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, objects, nullptr) == S_OK ? 1 : 0;
}
