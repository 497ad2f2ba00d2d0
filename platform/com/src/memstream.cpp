/*
 * Presents a movable global memory block as an IStream. The stream stores only the handle, its
 * position and whether to free the block, and looks the block up again under GlobalMemoryLock in
 * each operation that touches it, because other code may resize, move or free it through the same
 * handle. Writing or SetSize past the end grows the block through ResizeGlobalBlock, which fails
 * while the block is locked and would have to move. CreateStreamOnHGlobal makes the stream, and
 * GetHGlobalFromStream gets the handle back.
 */
#include "globalmem_block.h"

#include <com/globalmem.h>
#include <com/object.h>
#include <com/stream.h>

#include <algorithm>
#include <cstring>

using com::detail::FindGlobalBlock;
using com::detail::GlobalBlock;
using com::detail::GlobalMemoryLock;
using com::detail::kMaxGlobalBytes;

namespace {

class HGlobalStream final : public ComObject<HGlobalStream, IStream> {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_deleteOnRelease(deleteOnRelease) {}
  ~HGlobalStream() override {
    // GlobalFree takes the lock itself, so the last reference must not be dropped while the lock
    // is held; the mutex is not recursive.
    if (m_deleteOnRelease) GlobalFree(m_block);
  }

  HGLOBAL Block() const { return m_block; }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(GlobalMemoryLock());
    GlobalBlock* block = FindGlobalBlock(m_block);
    if (block == nullptr) return STG_E_INVALIDHANDLE;
    // A position beyond the end is possible after Seek or a shrink; the test keeps the unsigned
    // subtraction from wrapping, and the read then succeeds with 0 bytes.
    const uint64_t available = m_position < block->size ? block->size - m_position : 0;
    const ULONG count = static_cast<ULONG>(std::min<uint64_t>(cb, available));
    if (count != 0) std::memcpy(pv, block->data + m_position, count);
    m_position += count;
    if (pcbRead != nullptr) *pcbRead = count;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(GlobalMemoryLock());
    GlobalBlock* block = FindGlobalBlock(m_block);
    if (block == nullptr) return STG_E_INVALIDHANDLE;
    const uint64_t end = m_position + cb;
    if (end > kMaxGlobalBytes) return STG_E_MEDIUMFULL;
    // Growing also zeroes any gap left by seeking past the end: with size 10, position 20 and cb
    // 5, the size becomes 25 and bytes 10 to 19 read as zero. A refused growth leaves position and
    // contents as they were.
    if (end > block->size && !com::detail::ResizeGlobalBlock(block, static_cast<size_t>(end))) {
      return STG_E_MEDIUMFULL;
    }
    if (cb != 0) std::memcpy(block->data + m_position, pv, cb);
    m_position = end;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard<std::mutex> guard(GlobalMemoryLock());
    GlobalBlock* block = FindGlobalBlock(m_block);
    if (block == nullptr) return STG_E_INVALIDHANDLE;
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(block->size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Both terms are far from the int64 limits once the move is bounded.
    const int64_t move = dlibMove.QuadPart;
    if (move < -static_cast<int64_t>(kMaxGlobalBytes) - 1 || move > static_cast<int64_t>(kMaxGlobalBytes)) {
      return STG_E_INVALIDFUNCTION;
    }
    // STREAM_SEEK_END with size 100 and a move of -30 gives 70; a move of -101 gives -1 and is
    // refused with the position unchanged.
    const int64_t target = base + move;
    if (target < 0 || target > static_cast<int64_t>(kMaxGlobalBytes)) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<uint64_t>(target);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_position;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    std::lock_guard<std::mutex> guard(GlobalMemoryLock());
    GlobalBlock* block = FindGlobalBlock(m_block);
    if (block == nullptr) return STG_E_INVALIDHANDLE;
    // Compared as 64 bits before the cast to size_t. The position is not moved, so after a shrink
    // it may lie past the end.
    if (libNewSize.QuadPart > kMaxGlobalBytes ||
        !com::detail::ResizeGlobalBlock(block, static_cast<size_t>(libNewSize.QuadPart))) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    // In pieces, without holding the lock while the target writes: the
    // target may be this stream or another memory stream.
    unsigned char piece[64 * 1024];
    uint64_t left = cb.QuadPart;
    uint64_t read = 0;
    uint64_t written = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0;
      hr = Read(piece, static_cast<ULONG>(std::min<uint64_t>(left, sizeof(piece))), &got);
      // Zero bytes from Read means the end of the stream, so asking for more than is left succeeds
      // with a smaller count.
      if (FAILED(hr) || got == 0) break;
      read += got;
      left -= got;
      ULONG put = 0;
      hr = pstm->Write(piece, got, &put);
      written += put;
      if (FAILED(hr)) break;
      // A short write that reports success still ends the copy with an error. This stream has
      // already read the whole piece, so the read count can exceed the written one.
      if (put != got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = read;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
    return hr;
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    std::lock_guard<std::mutex> guard(GlobalMemoryLock());
    GlobalBlock* block = FindGlobalBlock(m_block);
    if (block == nullptr) return STG_E_INVALIDHANDLE;
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->type = STGTY_STREAM;  // a memory stream has no name to hand out
    pstatstg->cbSize.QuadPart = block->size;
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** ppstm) override {
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
  }

 private:
  HGLOBAL m_block;
  bool m_deleteOnRelease;
  uint64_t m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  // Remembers who owns the handle, so that a failed creation frees only a block made here and
  // never the caller's.
  const bool made = hGlobal == nullptr;
  if (made) {
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (hGlobal == nullptr) return E_OUTOFMEMORY;
  } else {
    std::lock_guard<std::mutex> guard(GlobalMemoryLock());
    GlobalBlock* block = FindGlobalBlock(hGlobal);
    // A fixed block is refused because its handle is its data address and could not survive
    // growth.
    if (block == nullptr || !block->moveable) return E_INVALIDARG;
  }
  CComPtr<HGlobalStream> stream = HGlobalStream::Make(hGlobal, fDeleteOnRelease != FALSE);
  if (!stream) {
    if (made) GlobalFree(hGlobal);
    return E_OUTOFMEMORY;
  }
  *ppstm = stream.Detach();
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
  if (phglobal == nullptr) return E_INVALIDARG;
  *phglobal = nullptr;
  // Tells this implementation apart from other IStream classes; a null stream also gives null here
  // and so E_INVALIDARG.
  auto* stream = dynamic_cast<HGlobalStream*>(pstm);
  if (stream == nullptr) return E_INVALIDARG;
  *phglobal = stream->Block();
  return S_OK;
}
