// A device's content: objects and their properties, creating, deleting and
// reading objects.
#include <wpd/portabledevice.h>

#include <com/object.h>
#include <com/taskmem.h>
#include <win32/unicode.h>
#include <win32/wcrt.h>
#include <wpd/portabledevice_keys.h>
#include <wpd/values.h>

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "wpd_objects.h"

namespace wpd {
namespace {

// Serves the content side of an open portable device: listing object ids, reading properties and
// data, creating folders and files, and deleting. CreateContent makes the root object, which hands
// out the property and resource objects; all of them share one Session. Incoming ids go through
// ParseObjectId, and device work then runs inside WithDevice, which holds the session's lock and
// turns a closed device into an error. Data being read is copied whole into an anonymous file
// before its stream is returned, while a new file's data reaches the device as the caller writes
// to the upload stream.
GUID FormatGuid(uint16_t code) {
  GUID format = WPD_OBJECT_FORMAT_UNSPECIFIED;
  // The 16-bit code fills the upper half of Data1 and the rest comes from the unspecified format's
  // GUID, so 0x3801 gives a Data1 of 0x38010000. The cast to DWORD comes before the shift to keep
  // it unsigned.
  format.Data1 = static_cast<DWORD>(code) << 16;
  return format;
}

// Maps a device format code to a content type by range. For example, 0x3801 masks to 0x3800 and is
// an image, 0xB984 masks to 0xB980 and is a video, and 0x3009 matches no test and ends up as a
// generic file.
const GUID& ContentTypeOf(uint16_t format) {
  if (format == kMtpFormatAssociation) return WPD_CONTENT_TYPE_FOLDER;
  if ((format & 0xFF00) == 0x3800) return WPD_CONTENT_TYPE_IMAGE;
  if ((format & 0xFFF0) == 0xB980 || format == 0x300A || format == 0x300B || format == 0x300C)
    return WPD_CONTENT_TYPE_VIDEO;
  return WPD_CONTENT_TYPE_GENERIC_FILE;
}

// A name the device can hold as one file name.
bool IsPlainName(const std::u16string& name) {
  // The dot names mean directories rather than entries, and the separators refused below would
  // make the name a path instead of one component.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

// Walks a snapshot of ids taken when the enumerator was made; later changes on the device don't
// show up in it. m_next never passes m_ids.size(), which Skip relies on for its subtraction.
class ObjectIdEnum final : public ComObject<ObjectIdEnum, IEnumPortableDeviceObjectIDs> {
 public:
  explicit ObjectIdEnum(std::vector<std::u16string> ids) : m_ids(std::move(ids)) {}

  // Hands out up to cObjects ids as CoTaskMem strings that the caller frees. With 3 ids left and
  // 10 asked for, it returns 3 and S_FALSE; asking for 0 gives S_OK.
  STDMETHODIMP Next(ULONG cObjects, LPWSTR* pObjIDs, ULONG* pcFetched) override {
    if (pObjIDs == nullptr) return E_POINTER;
    ULONG fetched = 0;
    for (; fetched < cObjects && m_next < m_ids.size(); ++fetched, ++m_next) {
      pObjIDs[fetched] = PropCoTaskMemStrDup(m_ids[m_next].c_str());
      if (pObjIDs[fetched] == nullptr) {
        // Running out of memory undoes the whole call: strings already made are freed and m_next
        // steps back once for each. If the third copy fails, entries 1 and 0 are freed and the
        // next call starts at the same id again.
        while (fetched > 0) {
          CoTaskMemFree(pObjIDs[--fetched]);
          --m_next;
        }
        return E_OUTOFMEMORY;
      }
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cObjects ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cObjects) override {
    const size_t left = m_ids.size() - m_next;
    // The step is capped at what is left, so skipping 5 with 3 left moves to the end and answers
    // S_FALSE.
    m_next += std::min<size_t>(left, cObjects);
    return cObjects <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  std::vector<std::u16string> m_ids;
  size_t m_next = 0;
};

// Device calls under the session's lock; E_WPD_DEVICE_NOT_OPEN once closed.
template <class F>
[[nodiscard]] HRESULT WithDevice(Session& session, F&& body) {
  // The lock is held for the whole of body. It isn't recursive, so body must not call WithDevice
  // again or take the session's lock in any other way.
  std::lock_guard<std::mutex> lock(session.lock);
  // PortableDevice::Close resets the device under this same lock, so a device found here stays
  // valid until body returns.
  if (!session.device) return E_WPD_DEVICE_NOT_OPEN;
  return body(*session.device);
}

// Reads properties on demand through the shared session; nothing is cached between calls.
class ObjectProperties final : public ComObject<ObjectProperties, IPortableDeviceProperties> {
 public:
  explicit ObjectProperties(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  // Collects all properties the object has first, then picks the requested keys out of that set. A
  // null pKeys returns the full set.
  STDMETHODIMP GetValues(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys,
                         IPortableDeviceValues** ppValues) override {
    if (pszObjectID == nullptr || ppValues == nullptr) return E_POINTER;
    *ppValues = nullptr;
    ObjectRef ref;
    if (!ParseObjectId(pszObjectID, &ref)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    CComPtr<IPortableDeviceValues> all;
    HRESULT hr = WpdCreateValues(&all);
    if (FAILED(hr)) return hr;
    // Only Fill needs the device, so the lock is already released when the keys are picked out
    // below.
    hr = WithDevice(*m_session, [&](MtpDevice& device) { return Fill(device, ref, pszObjectID, all); });
    if (FAILED(hr)) return hr;
    if (pKeys == nullptr) {
      *ppValues = all.Detach();
      return S_OK;
    }
    CComPtr<IPortableDeviceValues> chosen;
    hr = WpdCreateValues(&chosen);
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    hr = pKeys->GetCount(&count);
    if (FAILED(hr)) return hr;
    bool missing = false;
    for (DWORD i = 0; i < count; ++i) {
      PROPERTYKEY key;
      if (FAILED(pKeys->GetAt(i, &key))) return E_INVALIDARG;
      PROPVARIANT value;
      // A key the object doesn't have is left out and remembered; it doesn't fail the call. Asking
      // a folder for its size, for instance, gives S_FALSE and a set without that key.
      if (FAILED(all->GetValue(key, &value))) {
        missing = true;
        continue;
      }
      hr = chosen->SetValue(key, &value);
      (void)PropVariantClear(&value);
      // Checked only after the variant has been cleared, so a failed SetValue doesn't leak what
      // the variant owns.
      if (FAILED(hr)) return hr;
    }
    *ppValues = chosen.Detach();
    return missing ? S_FALSE : S_OK;
  }

 private:
  // Fills values according to the kind of object. Each Set call runs only while hr is still a
  // success, so the first failure is the one returned. Runs under the session's lock, because
  // GetValues calls it through WithDevice.
  HRESULT Fill(MtpDevice& device, const ObjectRef& ref, LPCWSTR id, IPortableDeviceValues* values) {
    HRESULT hr = values->SetStringValue(WPD_OBJECT_ID, id);
    // The device object is the root of the tree, so it gets no parent id. Its name comes from the
    // session, without asking the device.
    if (ref.kind == ObjectRef::Device) {
      if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, m_session->friendlyName.c_str());
      if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
      return hr;
    }
    if (ref.kind == ObjectRef::Storage) {
      std::vector<MtpStorage> storages;
      const MtpStatus status = device.ListStorages(&storages);
      if (status != MtpStatus::Ok) return ResultFromStatus(status);
      // The storage is looked up in the full list by id. A well-formed id that matches no storage
      // leaves the loop and becomes ERROR_NOT_FOUND.
      for (const MtpStorage& storage : storages) {
        if (storage.id != ref.storage) continue;
        if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_PARENT_ID, WPD_DEVICE_OBJECT_ID);
        if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, Utf8ToUtf16(storage.description).c_str());
        if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
        if (SUCCEEDED(hr)) hr = values->SetUnsignedLargeIntegerValue(WPD_STORAGE_CAPACITY, storage.capacity);
        if (SUCCEEDED(hr))
          hr = values->SetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, storage.freeBytes);
        return hr;
      }
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    MtpObject object;
    const MtpStatus status = device.GetObject(ref.handle, &object);
    if (status != MtpStatus::Ok) return ResultFromStatus(status);
    const std::u16string name = Utf8ToUtf16(object.name);
    // An object directly under the storage root has no parent object, so its storage becomes the
    // parent: an "s" id in that case, an "o" id otherwise.
    const std::u16string parent =
        object.parent == kMtpRootParent ? StorageObjectId(object.storage) : ObjectIdOf(object.parent);
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, ContentTypeOf(object.format));
    if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_FORMAT, FormatGuid(object.format));
    // Folders get no size property at all, rather than a size of zero.
    if (SUCCEEDED(hr) && object.format != kMtpFormatAssociation)
      hr = values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, object.size);
    return hr;
  }

  std::shared_ptr<Session> m_session;
};

class Resources final : public ComObject<Resources, IPortableDeviceResources> {
 public:
  explicit Resources(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  // Copies the object's data from the device into an anonymous file and returns a read stream over
  // that copy. Later reads don't touch the device, so the stream keeps working after the device is
  // closed.
  STDMETHODIMP GetStream(LPCWSTR pszObjectID, REFPROPERTYKEY Key, DWORD dwMode, DWORD* pdwOptimalBufferSize,
                         IStream** ppStream) override {
    if (pszObjectID == nullptr || ppStream == nullptr) return E_POINTER;
    *ppStream = nullptr;
    // Only the data of an object, and only for reading.
    if (!(Key == WPD_RESOURCE_DEFAULT) || dwMode != STGM_READ) return E_INVALIDARG;
    ObjectRef ref;
    // Storages and the device itself have ids too, but no data to read.
    if (!ParseObjectId(pszObjectID, &ref) || ref.kind != ObjectRef::Object) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // The data is taken in one go into an anonymous file: the device answers
    // one request at a time, and a reader may take its time.
    const int fd = memfd_create("wpd-object", MFD_CLOEXEC);
    if (fd < 0) return E_OUTOFMEMORY;
    uint64_t size = 0;
    bool writeFailed = false;
    // The session's lock is held until the whole object has been copied, so other calls on this
    // session wait for that long.
    const HRESULT hr = WithDevice(*m_session, [&](MtpDevice& device) {
      return ResultFromStatus(device.ReadObject(ref.handle, [&](const void* data, size_t length) {
        const char* at = static_cast<const char*>(data);
        while (length > 0) {
          // write may take fewer bytes than asked, so the loop continues from where it stopped.
          // size counts only what was really stored and later becomes the stream's length.
          const ssize_t written = write(fd, at, length);
          if (written <= 0) {
            // The flag records that the local file failed, not the device; the status that
            // ReadObject gives after a false return can't tell the two apart.
            writeFailed = true;
            return false;
          }
          at += written;
          length -= static_cast<size_t>(written);
          size += static_cast<uint64_t>(written);
        }
        return true;
      }));
    });
    if (FAILED(hr) || writeFailed) {
      close(fd);
      // The anonymous file lives in memory, so a failed write is reported as lack of memory, ahead
      // of whatever the device call returned.
      return writeFailed ? E_OUTOFMEMORY : hr;
    }
    if (pdwOptimalBufferSize != nullptr) *pdwOptimalBufferSize = kOptimalBufferSize;
    // From here the descriptor belongs to CreateReadStream, which closes it even when it fails. It
    // must not be closed here again.
    return CreateReadStream(fd, size, ppStream);
  }

 private:
  std::shared_ptr<Session> m_session;
};

// The entry point for an open device's objects. It keeps no state but the session, so each call
// asks the device afresh.
class Content final : public ComObject<Content, IPortableDeviceContent> {
 public:
  explicit Content(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  // Lists the direct children of one object: the storages for the device, the top-level objects
  // for a storage, and the contents for a folder. A file gives an empty enumeration, not an error.
  STDMETHODIMP EnumObjects(DWORD dwFlags, LPCWSTR pszParentObjectID, IPortableDeviceValues* pFilter,
                           IEnumPortableDeviceObjectIDs** ppEnum) override {
    if (pszParentObjectID == nullptr || ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    // Flags and filters are refused rather than ignored, so a caller can't mistake an unfiltered
    // list for a filtered one.
    if (dwFlags != 0 || pFilter != nullptr) return E_INVALIDARG;
    ObjectRef ref;
    if (!ParseObjectId(pszParentObjectID, &ref)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    std::vector<std::u16string> ids;
    const HRESULT hr = WithDevice(*m_session, [&](MtpDevice& device) {
      if (ref.kind == ObjectRef::Device) {
        std::vector<MtpStorage> storages;
        const MtpStatus status = device.ListStorages(&storages);
        for (const MtpStorage& storage : storages) ids.push_back(StorageObjectId(storage.id));
        return ResultFromStatus(status);
      }
      std::vector<MtpObject> children;
      const HRESULT listed = ListChildren(device, ref, &children);
      for (const MtpObject& child : children) ids.push_back(ObjectIdOf(child.handle));
      return listed;
    });
    // ids may hold entries even when the listing failed, so a failure drops them instead of
    // returning a partial list.
    if (FAILED(hr)) return hr;
    CComPtr<ObjectIdEnum> made = ObjectIdEnum::Make(std::move(ids));
    if (!made) return E_OUTOFMEMORY;
    *ppEnum = made.Detach();
    return S_OK;
  }

  STDMETHODIMP Properties(IPortableDeviceProperties** ppProperties) override {
    return MakeWithSession<ObjectProperties>(ppProperties);
  }

  STDMETHODIMP Transfer(IPortableDeviceResources** ppResources) override {
    return MakeWithSession<Resources>(ppResources);
  }

  // Creates a folder. ReadNewObject checks the properties without the device; PlaceNewObject then
  // checks them against it.
  STDMETHODIMP CreateObjectWithPropertiesOnly(IPortableDeviceValues* pValues, LPWSTR* ppszObjectID) override {
    if (pValues == nullptr) return E_POINTER;
    if (ppszObjectID != nullptr) *ppszObjectID = nullptr;
    GUID type = GUID_NULL;
    // Folders are the only objects without data that a device file system holds.
    if (FAILED(pValues->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type)) || !(type == WPD_CONTENT_TYPE_FOLDER))
      return E_INVALIDARG;
    NewObject target;
    HRESULT hr = ReadNewObject(pValues, &target);
    if (FAILED(hr)) return hr;
    uint32_t handle = 0;
    // The name check and the creation run under one hold of the lock, so no other call on this
    // session can add the same name between them.
    hr = WithDevice(*m_session, [&](MtpDevice& device) {
      HRESULT placed = PlaceNewObject(device, &target);
      if (FAILED(placed)) return placed;
      return ResultFromStatus(device.CreateFolder(target.storage, target.parent, Utf16ToUtf8(target.name), &handle));
    });
    if (FAILED(hr)) return hr;
    if (ppszObjectID != nullptr) {
      *ppszObjectID = PropCoTaskMemStrDup(ObjectIdOf(handle).c_str());
      if (*ppszObjectID == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Starts the upload of a new file and returns the stream for its data. The object is complete
  // only once the caller has written exactly the announced size and called Commit.
  STDMETHODIMP CreateObjectWithPropertiesAndData(IPortableDeviceValues* pValues, IStream** ppData,
                                                 DWORD* pdwOptimalWriteBufferSize, LPWSTR* ppszCookie) override {
    if (pValues == nullptr || ppData == nullptr) return E_POINTER;
    *ppData = nullptr;
    if (ppszCookie != nullptr) *ppszCookie = nullptr;
    NewObject target;
    HRESULT hr = ReadNewObject(pValues, &target);
    if (FAILED(hr)) return hr;
    ULONGLONG size = 0;
    // The size is mandatory because the upload is begun with it and the stream holds the caller to
    // it.
    if (FAILED(pValues->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size))) return E_INVALIDARG;
    GUID format = WPD_OBJECT_FORMAT_UNSPECIFIED;
    WORD code = kMtpFormatUndefined;
    // A missing format is accepted and sent as undefined, but a format that is given and has no
    // device code is an error.
    if (SUCCEEDED(pValues->GetGuidValue(WPD_OBJECT_FORMAT, &format)) && !WpdFormatCode(format, &code))
      return E_INVALIDARG;
    // Folders have no data and are made by CreateObjectWithPropertiesOnly.
    if (code == kMtpFormatAssociation) return E_INVALIDARG;
    std::unique_ptr<MtpUpload> upload;
    hr = WithDevice(*m_session, [&](MtpDevice& device) {
      HRESULT placed = PlaceNewObject(device, &target);
      if (FAILED(placed)) return placed;
      MtpObject object;
      object.storage = target.storage;
      object.parent = target.parent;
      object.name = Utf16ToUtf8(target.name);
      object.size = size;
      object.format = code;
      return ResultFromStatus(device.BeginUpload(object, &upload));
    });
    if (FAILED(hr)) return hr;
    // The stream shares the session, so it can still take the lock after this object or the device
    // object has been released.
    hr = CreateUploadStream(m_session, std::move(upload), size, ppData);
    if (FAILED(hr)) return hr;
    if (pdwOptimalWriteBufferSize != nullptr) *pdwOptimalWriteBufferSize = kOptimalBufferSize;
    return S_OK;
  }

  // Deletes the objects one by one and records one result per id, in the order given. One failure
  // doesn't stop the rest; it only turns the final S_OK into S_FALSE.
  STDMETHODIMP Delete(DWORD dwOptions, IPortableDevicePropVariantCollection* pObjectIDs,
                      IPortableDevicePropVariantCollection** ppResults) override {
    if (pObjectIDs == nullptr) return E_POINTER;
    if (ppResults != nullptr) *ppResults = nullptr;
    // Only deletion without recursion is offered, so any other option is refused before anything
    // is deleted.
    if (dwOptions != PORTABLE_DEVICE_DELETE_NO_RECURSION) return E_INVALIDARG;
    CComPtr<IPortableDevicePropVariantCollection> results;
    HRESULT hr = WpdCreatePropVariantCollection(&results);
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    hr = pObjectIDs->GetCount(&count);
    if (FAILED(hr)) return hr;
    bool someFailed = false;
    for (DWORD i = 0; i < count; ++i) {
      PROPVARIANT id;
      HRESULT one = pObjectIDs->GetAt(i, &id);
      ObjectRef ref;
      if (SUCCEEDED(one))
        one = id.vt == VT_LPWSTR && ParseObjectId(id.pwszVal, &ref) && ref.kind == ObjectRef::Object
                  ? WithDevice(*m_session,
                               [&](MtpDevice& device) { return ResultFromStatus(device.DeleteObject(ref.handle)); })
                  : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      (void)PropVariantClear(&id);
      // A closed device would fail every remaining id too, so the call ends here and hands out no
      // results.
      if (one == E_WPD_DEVICE_NOT_OPEN) return one;
      someFailed = someFailed || FAILED(one);
      PROPVARIANT result;
      PropVariantInit(&result);
      result.vt = VT_ERROR;
      result.scode = one;
      hr = results->Add(&result);
      if (FAILED(hr)) return hr;
    }
    if (ppResults != nullptr) *ppResults = results.Detach();
    return someFailed ? S_FALSE : S_OK;
  }

 private:
  // What a creation call has gathered so far: ReadNewObject fills parentRef and name, and
  // PlaceNewObject then sets storage and parent.
  struct NewObject {
    ObjectRef parentRef;
    uint32_t storage = 0;
    uint32_t parent = kMtpRootParent;
    std::u16string name;
  };

  template <class T, class I>
  HRESULT MakeWithSession(I** out) {
    if (out == nullptr) return E_POINTER;
    CComPtr<T> made = T::Make(m_session);
    *out = made.Detach();
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The parent and the file name of a new object, from its properties.
  static HRESULT ReadNewObject(IPortableDeviceValues* values, NewObject* target) {
    LPWSTR text = nullptr;
    if (FAILED(values->GetStringValue(WPD_OBJECT_PARENT_ID, &text))) return E_INVALIDARG;
    const bool parsed = ParseObjectId(text, &target->parentRef);
    // Freed before parsed is tested, so the early return below can't leak the string.
    CoTaskMemFree(text);
    // The device object holds only storages, so nothing can be created directly under it.
    if (!parsed || target->parentRef.kind == ObjectRef::Device) return E_INVALIDARG;
    // The original file name is the name the device's file system holds.
    if (FAILED(values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &text)) &&
        FAILED(values->GetStringValue(WPD_OBJECT_NAME, &text)))
      return E_INVALIDARG;
    target->name = text;
    CoTaskMemFree(text);
    return IsPlainName(target->name) ? S_OK : E_INVALIDARG;
  }

  // Must run under the session's lock. It fetches the parent object first, because an "o" id
  // carries only a handle and the listing needs the storage as well.
  static HRESULT ListChildren(MtpDevice& device, const ObjectRef& ref, std::vector<MtpObject>* children) {
    if (ref.kind == ObjectRef::Storage)
      return ResultFromStatus(device.ListObjects(ref.storage, kMtpRootParent, children));
    MtpObject parent;
    const MtpStatus status = device.GetObject(ref.handle, &parent);
    if (status != MtpStatus::Ok) return ResultFromStatus(status);
    if (parent.format != kMtpFormatAssociation) return S_OK;  // a file has no children
    return ResultFromStatus(device.ListObjects(parent.storage, parent.handle, children));
  }

  // Resolves the parent to a folder or storage, and refuses a name that a
  // sibling already holds (case aside: the device's file system may be FAT):
  // two objects of one name could not be told apart by name afterwards.
  HRESULT PlaceNewObject(MtpDevice& device, NewObject* target) {
    // Checked first, so a read-only session is refused before any device traffic.
    if (m_session->readOnly) return E_ACCESSDENIED;
    std::vector<MtpObject> siblings;
    if (target->parentRef.kind == ObjectRef::Storage) {
      target->storage = target->parentRef.storage;
      target->parent = kMtpRootParent;
      std::vector<MtpStorage> storages;
      const MtpStatus status = device.ListStorages(&storages);
      if (status != MtpStatus::Ok) return ResultFromStatus(status);
      // An id such as "s5" parses whether or not that storage exists, so it is checked against the
      // storages the device reports.
      bool known = false;
      for (const MtpStorage& storage : storages) known = known || storage.id == target->storage;
      if (!known) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    } else {
      MtpObject parent;
      const MtpStatus status = device.GetObject(target->parentRef.handle, &parent);
      if (status != MtpStatus::Ok) return ResultFromStatus(status);
      // A file can't take children. Listing one gives an empty result, but creating under one is
      // an error.
      if (parent.format != kMtpFormatAssociation) return E_INVALIDARG;
      // The storage comes from the parent object, because ParseObjectId sets it to 0 for object
      // ids.
      target->storage = parent.storage;
      target->parent = parent.handle;
    }
    const MtpStatus listed = device.ListObjects(target->storage, target->parent, &siblings);
    if (listed != MtpStatus::Ok) return ResultFromStatus(listed);
    for (const MtpObject& sibling : siblings)
      if (_wcsicmp(Utf8ToUtf16(sibling.name).c_str(), target->name.c_str()) == 0)
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    return S_OK;
  }

  std::shared_ptr<Session> m_session;
};

}  // namespace

// ppContent must not be null: it is written without a check, and PortableDevice::Content tests it
// beforehand.
HRESULT CreateContent(std::shared_ptr<Session> session, IPortableDeviceContent** ppContent) {
  CComPtr<Content> made = Content::Make(std::move(session));
  *ppContent = made.Detach();
  return *ppContent != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace wpd
