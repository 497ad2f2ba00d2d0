// Byte streams: ISequentialStream, IStream, and the memory stream over a
// global memory block that clipboard and drag-and-drop data travel in.
#pragma once

#include <com/unknown.h>

#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001)
#define STG_E_ACCESSDENIED static_cast<HRESULT>(0x80030005)
#define STG_E_INVALIDHANDLE static_cast<HRESULT>(0x80030006)
#define STG_E_INSUFFICIENTMEMORY static_cast<HRESULT>(0x80030008)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009)
#define STG_E_READFAULT static_cast<HRESULT>(0x8003001E)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070)
#define STG_E_INVALIDFLAG static_cast<HRESULT>(0x800300FF)

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

typedef enum tagSTREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 } STREAM_SEEK;
typedef enum tagSTATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 } STATFLAG;
typedef enum tagSTGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 } STGTY;
typedef enum tagSTGC { STGC_DEFAULT = 0 } STGC;

typedef struct tagSTATSTG {
  LPOLESTR pwcsName;  // CoTaskMem string, or NULL
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

RAVELIN_DEFINE_GUID(IID_ISequentialStream, 0x0c733a30, 0x2a1c, 0x11ce, 0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3a);
RAVELIN_DEFINE_GUID(IID_IStream, 0x0000000c, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};
RAVELIN_COM_INTERFACE(ISequentialStream, IUnknown, IID_ISequentialStream);

struct IStream : ISequentialStream {
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) = 0;
  STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
  STDMETHOD(Revert)() = 0;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  STDMETHOD(Clone)(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
RAVELIN_COM_INTERFACE(IStream, ISequentialStream, IID_IStream);
typedef IStream* LPSTREAM;

// A read-write stream over a movable global memory block: hGlobal's contents
// (its size is the stream's size), or a new empty block when hGlobal is
// NULL. The stream grows the block as it is written (up to 4 GiB - 1 bytes;
// beyond, or while the block is locked and would have to move,
// STG_E_MEDIUMFULL). With fDeleteOnRelease the block is freed with the
// stream's last reference. Commit and Revert do nothing (nothing is
// transacted); regions cannot be locked; Clone is not offered.
// E_INVALIDARG for a NULL ppstm or a handle that is not a movable block.
[[nodiscard]] HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

// The block under a stream made by CreateStreamOnHGlobal (E_INVALIDARG for
// any other stream).
[[nodiscard]] HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);
