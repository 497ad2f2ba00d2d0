// OLE drag and drop: drop targets registered for windows, and the data
// objects that carry a drag's data.
//
// With real windows, a drop target's methods are called on the GUI thread
// from the toolkit's own drag-and-drop events, with a data object over the
// drag's MIME data (see clipboard.h for how formats map to MIME types), and
// DoDragDrop runs a drag of the toolkit with a data object's formats.
// Headless there are no drags: registration is kept and checked only.
#pragma once

#include <com/stream.h>
#include <com/unknown.h>
#include <win32/types.h>
#include <win32ui/clipboard.h>
#include <win32ui/window.h>

typedef HANDLE HDROP;

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

#define DVASPECT_CONTENT 1u

#define TYMED_NULL 0u
#define TYMED_HGLOBAL 1u
#define TYMED_FILE 2u
#define TYMED_ISTREAM 4u

#define DROPEFFECT_NONE 0u
#define DROPEFFECT_COPY 1u
#define DROPEFFECT_MOVE 2u
#define DROPEFFECT_LINK 4u

#define DV_E_FORMATETC static_cast<HRESULT>(0x80040064)
#define DV_E_TYMED static_cast<HRESULT>(0x80040069)
#define DV_E_DVASPECT static_cast<HRESULT>(0x8004006B)
#define DRAGDROP_E_NOTREGISTERED static_cast<HRESULT>(0x80040100)
#define DRAGDROP_E_ALREADYREGISTERED static_cast<HRESULT>(0x80040101)
#define DRAGDROP_E_INVALIDHWND static_cast<HRESULT>(0x80040102)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0)
#define OLE_E_ADVISENOTSUPPORTED static_cast<HRESULT>(0x80040003)
#define DRAGDROP_S_DROP static_cast<HRESULT>(0x00040100)
#define DRAGDROP_S_CANCEL static_cast<HRESULT>(0x00040101)
#define DRAGDROP_S_USEDEFAULTCURSORS static_cast<HRESULT>(0x00040102)

#define DATADIR_GET 1u
#define DATADIR_SET 2u

typedef struct tagDVTARGETDEVICE DVTARGETDEVICE;

typedef struct tagFORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
} FORMATETC, *LPFORMATETC;

typedef struct tagSTGMEDIUM {
  DWORD tymed;
  union {
    HGLOBAL hGlobal;
    IStream* pstm;
  };
  IUnknown* pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;

// Frees what the medium holds (the block, or the stream's reference).
void ReleaseStgMedium(LPSTGMEDIUM pmedium);

// The header of a CF_HDROP block: the UTF-16 paths follow at pFiles, each
// ended by a NUL, the list by a second one.
typedef struct _DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
} DROPFILES, *LPDROPFILES;

// iFile 0xFFFFFFFF: the number of files. Otherwise copies path iFile
// (at most cch - 1 units and a NUL) and returns its length without the NUL;
// lpszFile NULL: the length only.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);

RAVELIN_DEFINE_GUID(IID_IEnumFORMATETC, 0x00000103, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
RAVELIN_DEFINE_GUID(IID_IDataObject, 0x0000010e, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
RAVELIN_DEFINE_GUID(IID_IDropSource, 0x00000121, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
RAVELIN_DEFINE_GUID(IID_IDropTarget, 0x00000122, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
RAVELIN_DEFINE_GUID(CLSID_DragDropHelper, 0x4657278A, 0x411B, 0x11D2, 0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0);
RAVELIN_DEFINE_GUID(IID_IDropTargetHelper, 0x4657278B, 0x411B, 0x11D2, 0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0);

struct IEnumFORMATETC : IUnknown {
  STDMETHOD(Next)(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumFORMATETC** ppenum) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};
RAVELIN_COM_INTERFACE(IEnumFORMATETC, IUnknown, IID_IEnumFORMATETC);

struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
  STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
  STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
  STDMETHOD(QueryGetData)(FORMATETC* pformatetc) = 0;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
  STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
  STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
  STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  STDMETHOD(DUnadvise)(DWORD dwConnection) = 0;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) = 0;

 protected:
  ~IDataObject() = default;
};
RAVELIN_COM_INTERFACE(IDataObject, IUnknown, IID_IDataObject);

struct IDropTarget : IUnknown {
  STDMETHOD(DragEnter)(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) = 0;
  STDMETHOD(DragOver)(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) = 0;
  STDMETHOD(DragLeave)() = 0;
  STDMETHOD(Drop)(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) = 0;

 protected:
  ~IDropTarget() = default;
};
RAVELIN_COM_INTERFACE(IDropTarget, IUnknown, IID_IDropTarget);

// The side that starts a drag: asked while the drag runs whether it goes
// on (DRAGDROP_S_CANCEL ends it without a drop) and told the effect the
// target under the pointer would take.
struct IDropSource : IUnknown {
  STDMETHOD(QueryContinueDrag)(BOOL fEscapePressed, DWORD grfKeyState) = 0;
  STDMETHOD(GiveFeedback)(DWORD dwEffect) = 0;

 protected:
  ~IDropSource() = default;
};
RAVELIN_COM_INTERFACE(IDropSource, IUnknown, IID_IDropSource);

// The drag-image helper: the toolkit draws its own drag images, so every
// method succeeds and does nothing.
struct IDropTargetHelper : IUnknown {
  STDMETHOD(DragEnter)(HWND hwndTarget, IDataObject* pDataObject, POINT* ppt, DWORD dwEffect) = 0;
  STDMETHOD(DragLeave)() = 0;
  STDMETHOD(DragOver)(POINT* ppt, DWORD dwEffect) = 0;
  STDMETHOD(Drop)(IDataObject* pDataObject, POINT* ppt, DWORD dwEffect) = 0;
  STDMETHOD(Show)(BOOL fShow) = 0;

 protected:
  ~IDropTargetHelper() = default;
};
RAVELIN_COM_INTERFACE(IDropTargetHelper, IUnknown, IID_IDropTargetHelper);

// OLE on the calling thread (a single-threaded apartment); counted.
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();

// The target gets a reference until it is revoked or the window is
// destroyed. DRAGDROP_E_INVALIDHWND for a window that is not the calling
// thread's, DRAGDROP_E_ALREADYREGISTERED for a second registration,
// CO_E_NOTINITIALIZED before OleInitialize, E_INVALIDARG for a NULL target.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget);
// DRAGDROP_E_NOTREGISTERED when the window has none.
HRESULT RevokeDragDrop(HWND hwnd);

// Runs a drag of the data object's formats (those its EnumFormatEtc lists
// that GetData gives as a block or a stream) from the GUI thread until the
// button is released or the drag is cancelled. DRAGDROP_S_DROP with the
// effect the target took, or DRAGDROP_S_CANCEL with DROPEFFECT_NONE (also
// when the target refused the data, and always without real windows).
HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect);

// A format enumerator over a copy of the list.
HRESULT SHCreateStdEnumFmtEtc(UINT cfmt, const FORMATETC afmt[], IEnumFORMATETC** ppenumFormatEtc);

namespace win32ui {

// The drop target registered for a window (a reference), or nullptr.
IDropTarget* DropTargetOf(HWND hwnd);

}  // namespace win32ui
