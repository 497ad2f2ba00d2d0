// The portable-device interfaces: the device manager, the device, its
// content, properties and resources, value sets and collections.
//
// Object ids: "DEVICE" is the device object; its children are the storages,
// "s" + the storage id in hexadecimal ("s10001" is storage 0x00010001); every
// other object is "o" + its handle in hexadecimal. Results are HRESULTs:
// HRESULT_FROM_WIN32 of ERROR_NOT_FOUND (no such object or value),
// ERROR_FILE_EXISTS (a sibling already has that name, compared without case),
// ERROR_DISK_FULL (the storage cannot take the object), ERROR_BUSY (the
// device is busy), ERROR_DEVICE_NOT_CONNECTED (the device went away),
// ERROR_CANCELLED (a transfer was cancelled); E_ACCESSDENIED for writes to a
// device opened for reading only; E_WPD_DEVICE_NOT_OPEN before Open.
#pragma once

#include <com/stream.h>
#include <win32/error.h>
#include <wpd/propvariant.h>

#define E_WPD_DEVICE_NOT_OPEN static_cast<HRESULT>(0x802A0001)
#define E_WPD_DEVICE_ALREADY_OPENED static_cast<HRESULT>(0x802A0003)

#define WPD_DEVICE_OBJECT_ID u"DEVICE"
#define PORTABLE_DEVICE_DELETE_NO_RECURSION 0u
#define PORTABLE_DEVICE_DELETE_WITH_RECURSION 1u

RAVELIN_DEFINE_GUID(CLSID_PortableDeviceManager, 0x0af10cec, 0x2ecd, 0x4b92, 0x95, 0x81, 0x34, 0xf6, 0xae, 0x06, 0x37,
                    0xf3);
RAVELIN_DEFINE_GUID(CLSID_PortableDevice, 0x728a21c5, 0x3d9e, 0x48d7, 0x98, 0x10, 0x86, 0x48, 0x48, 0xf0, 0xf4, 0x04);
RAVELIN_DEFINE_GUID(CLSID_PortableDeviceValues, 0x0c15d503, 0xd017, 0x47ce, 0x90, 0x16, 0x7b, 0x3f, 0x97, 0x87, 0x21,
                    0xcc);
RAVELIN_DEFINE_GUID(CLSID_PortableDeviceKeyCollection, 0xde2d022d, 0x2480, 0x43be, 0x97, 0xf0, 0xd1, 0xfa, 0x2c, 0xf9,
                    0x8f, 0x4f);
RAVELIN_DEFINE_GUID(CLSID_PortableDevicePropVariantCollection, 0x08a99e2f, 0x6d6d, 0x4b80, 0xaf, 0x5a, 0xba, 0xf2, 0xbc,
                    0xbe, 0x4c, 0xb9);

RAVELIN_DEFINE_GUID(IID_IPortableDeviceValues, 0x6848f6f2, 0x3155, 0x4f86, 0xb6, 0xf5, 0x26, 0x3e, 0xee, 0xab, 0x31,
                    0x43);
RAVELIN_DEFINE_GUID(IID_IPortableDeviceKeyCollection, 0xdada2357, 0xe0ad, 0x492e, 0x98, 0xdb, 0xdd, 0x61, 0xc5, 0x3b,
                    0xa3, 0x53);
RAVELIN_DEFINE_GUID(IID_IPortableDevicePropVariantCollection, 0x89b2e422, 0x4f1b, 0x4316, 0xbc, 0xef, 0xa4, 0x4a, 0xfe,
                    0xa8, 0x3e, 0xb3);
RAVELIN_DEFINE_GUID(IID_IEnumPortableDeviceObjectIDs, 0x10ece955, 0xcf41, 0x4728, 0xbf, 0xa0, 0x41, 0xee, 0xdf, 0x1b,
                    0xbf, 0x19);
RAVELIN_DEFINE_GUID(IID_IPortableDeviceProperties, 0x7f6d695c, 0x03df, 0x4439, 0xa8, 0x09, 0x59, 0x26, 0x6b, 0xee, 0xe3,
                    0xa6);
RAVELIN_DEFINE_GUID(IID_IPortableDeviceResources, 0xfd8878ac, 0xd841, 0x4d17, 0x89, 0x1c, 0xe6, 0x82, 0x9c, 0xdb, 0x69,
                    0x34);
RAVELIN_DEFINE_GUID(IID_IPortableDeviceDataStream, 0x88e04db3, 0x1012, 0x4d64, 0x99, 0x96, 0xf7, 0x03, 0xa9, 0x50, 0xd3,
                    0xf4);
RAVELIN_DEFINE_GUID(IID_IPortableDeviceContent, 0x6a96ed84, 0x7c73, 0x4480, 0x99, 0x38, 0xbf, 0x5a, 0xf4, 0x77, 0xd4,
                    0x26);
RAVELIN_DEFINE_GUID(IID_IPortableDevice, 0x625e2df8, 0x6392, 0x4cf0, 0x9a, 0xd1, 0x3c, 0xfa, 0x5f, 0x17, 0x77, 0x5c);
RAVELIN_DEFINE_GUID(IID_IPortableDeviceManager, 0xa1567595, 0x4c2f, 0x4574, 0xa6, 0xfa, 0xec, 0xef, 0x91, 0x7b, 0x9a,
                    0x40);

// A set of values by property key; setting a key again replaces its value.
struct IPortableDeviceValues : IUnknown {
  STDMETHOD(GetCount)(DWORD* pcelt) = 0;
  STDMETHOD(GetAt)(DWORD index, PROPERTYKEY* pKey, PROPVARIANT* pValue) = 0;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, const PROPVARIANT* pValue) = 0;
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pValue) = 0;
  STDMETHOD(SetStringValue)(REFPROPERTYKEY key, LPCWSTR Value) = 0;
  // *pValue is a CoTaskMem string.
  STDMETHOD(GetStringValue)(REFPROPERTYKEY key, LPWSTR* pValue) = 0;
  STDMETHOD(SetUnsignedIntegerValue)(REFPROPERTYKEY key, ULONG Value) = 0;
  STDMETHOD(GetUnsignedIntegerValue)(REFPROPERTYKEY key, ULONG* pValue) = 0;
  STDMETHOD(SetUnsignedLargeIntegerValue)(REFPROPERTYKEY key, ULONGLONG Value) = 0;
  STDMETHOD(GetUnsignedLargeIntegerValue)(REFPROPERTYKEY key, ULONGLONG* pValue) = 0;
  STDMETHOD(SetBoolValue)(REFPROPERTYKEY key, BOOL Value) = 0;
  STDMETHOD(GetBoolValue)(REFPROPERTYKEY key, BOOL* pValue) = 0;
  STDMETHOD(SetGuidValue)(REFPROPERTYKEY key, REFGUID Value) = 0;
  STDMETHOD(GetGuidValue)(REFPROPERTYKEY key, GUID* pValue) = 0;
  STDMETHOD(RemoveValue)(REFPROPERTYKEY key) = 0;
  STDMETHOD(Clear)() = 0;

 protected:
  ~IPortableDeviceValues() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceValues, IUnknown, IID_IPortableDeviceValues);

struct IPortableDeviceKeyCollection : IUnknown {
  STDMETHOD(GetCount)(DWORD* pcElems) = 0;
  STDMETHOD(GetAt)(DWORD dwIndex, PROPERTYKEY* pKey) = 0;
  STDMETHOD(Add)(REFPROPERTYKEY Key) = 0;
  STDMETHOD(Clear)() = 0;
  STDMETHOD(RemoveAt)(DWORD dwIndex) = 0;

 protected:
  ~IPortableDeviceKeyCollection() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceKeyCollection, IUnknown, IID_IPortableDeviceKeyCollection);

struct IPortableDevicePropVariantCollection : IUnknown {
  STDMETHOD(GetCount)(DWORD* pcElems) = 0;
  // *pValue is a copy for the caller to clear.
  STDMETHOD(GetAt)(DWORD dwIndex, PROPVARIANT* pValue) = 0;
  STDMETHOD(Add)(const PROPVARIANT* pValue) = 0;
  STDMETHOD(Clear)() = 0;
  STDMETHOD(RemoveAt)(DWORD dwIndex) = 0;

 protected:
  ~IPortableDevicePropVariantCollection() = default;
};
RAVELIN_COM_INTERFACE(IPortableDevicePropVariantCollection, IUnknown, IID_IPortableDevicePropVariantCollection);

// Object ids, a batch at a time; each id is a CoTaskMem string. Next gives
// S_FALSE when fewer than cObjects were left.
struct IEnumPortableDeviceObjectIDs : IUnknown {
  STDMETHOD(Next)(ULONG cObjects, LPWSTR* pObjIDs, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cObjects) = 0;
  STDMETHOD(Reset)() = 0;

 protected:
  ~IEnumPortableDeviceObjectIDs() = default;
};
RAVELIN_COM_INTERFACE(IEnumPortableDeviceObjectIDs, IUnknown, IID_IEnumPortableDeviceObjectIDs);

struct IPortableDeviceProperties : IUnknown {
  // The values of the keys asked for (all the object has with a NULL
  // pKeys); S_FALSE when the object lacks some of them.
  STDMETHOD(GetValues)(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys, IPortableDeviceValues** ppValues) = 0;

 protected:
  ~IPortableDeviceProperties() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceProperties, IUnknown, IID_IPortableDeviceProperties);

struct IPortableDeviceResources : IUnknown {
  // A read stream over the object's data (WPD_RESOURCE_DEFAULT, STGM_READ).
  STDMETHOD(GetStream)
  (LPCWSTR pszObjectID, REFPROPERTYKEY Key, DWORD dwMode, DWORD* pdwOptimalBufferSize, IStream** ppStream) = 0;

 protected:
  ~IPortableDeviceResources() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceResources, IUnknown, IID_IPortableDeviceResources);

// The stream a new object's data is written into. The object exists once
// Commit succeeded; a stream released without Commit, or cancelled, leaves
// no object behind.
struct IPortableDeviceDataStream : IStream {
  STDMETHOD(GetObjectID)(LPWSTR* ppszObjectID) = 0;
  STDMETHOD(Cancel)() = 0;

 protected:
  ~IPortableDeviceDataStream() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceDataStream, IStream, IID_IPortableDeviceDataStream);

struct IPortableDeviceContent : IUnknown {
  // The children of pszParentObjectID (dwFlags 0, pFilter NULL).
  STDMETHOD(EnumObjects)
  (DWORD dwFlags, LPCWSTR pszParentObjectID, IPortableDeviceValues* pFilter, IEnumPortableDeviceObjectIDs** ppEnum) = 0;
  STDMETHOD(Properties)(IPortableDeviceProperties** ppProperties) = 0;
  STDMETHOD(Transfer)(IPortableDeviceResources** ppResources) = 0;
  // A folder (content type folder), with WPD_OBJECT_PARENT_ID and WPD_OBJECT_NAME.
  STDMETHOD(CreateObjectWithPropertiesOnly)(IPortableDeviceValues* pValues, LPWSTR* ppszObjectID) = 0;
  // A file: WPD_OBJECT_PARENT_ID, WPD_OBJECT_NAME (or ORIGINAL_FILE_NAME) and
  // WPD_OBJECT_SIZE are needed; the format defaults to undefined.
  STDMETHOD(CreateObjectWithPropertiesAndData)
  (IPortableDeviceValues* pValues, IStream** ppData, DWORD* pdwOptimalWriteBufferSize, LPWSTR* ppszCookie) = 0;
  // Deletes each object id of the collection; S_FALSE when some failed, with
  // each one's HRESULT (VT_ERROR) in *ppResults when that is not NULL.
  STDMETHOD(Delete)
  (DWORD dwOptions, IPortableDevicePropVariantCollection* pObjectIDs,
   IPortableDevicePropVariantCollection** ppResults) = 0;

 protected:
  ~IPortableDeviceContent() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceContent, IUnknown, IID_IPortableDeviceContent);

struct IPortableDevice : IUnknown {
  // Opens the device of that id. With WPD_CLIENT_DESIRED_ACCESS GENERIC_READ
  // in the client information the device is opened for reading only; a
  // device that refuses writing answers a read-write open E_ACCESSDENIED.
  STDMETHOD(Open)(LPCWSTR pszPnPDeviceID, IPortableDeviceValues* pClientInfo) = 0;
  STDMETHOD(Content)(IPortableDeviceContent** ppContent) = 0;
  STDMETHOD(Close)() = 0;
  STDMETHOD(GetPnPDeviceID)(LPWSTR* ppszPnPDeviceID) = 0;

 protected:
  ~IPortableDevice() = default;
};
RAVELIN_COM_INTERFACE(IPortableDevice, IUnknown, IID_IPortableDevice);

struct IPortableDeviceManager : IUnknown {
  // With pPnPDeviceIDs NULL, the count in *pcPnPDeviceIDs; else up to that
  // many CoTaskMem ids, and the number given. The list is taken when the
  // manager is made and on RefreshDeviceList.
  STDMETHOD(GetDevices)(LPWSTR* pPnPDeviceIDs, DWORD* pcPnPDeviceIDs) = 0;
  STDMETHOD(RefreshDeviceList)() = 0;
  // The name with its 0 into a buffer of *pcchDeviceFriendlyName units; with
  // a NULL buffer (or one too small: HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
  // the units needed in *pcchDeviceFriendlyName.
  STDMETHOD(GetDeviceFriendlyName)
  (LPCWSTR pszPnPDeviceID, WCHAR* pDeviceFriendlyName, DWORD* pcchDeviceFriendlyName) = 0;
  STDMETHOD(GetDeviceManufacturer)
  (LPCWSTR pszPnPDeviceID, WCHAR* pDeviceManufacturer, DWORD* pcchDeviceManufacturer) = 0;

 protected:
  ~IPortableDeviceManager() = default;
};
RAVELIN_COM_INTERFACE(IPortableDeviceManager, IUnknown, IID_IPortableDeviceManager);
