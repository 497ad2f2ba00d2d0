// The streams of object data: the write stream of a new object, and the read
// stream over an object fetched from the device.
#include <wpd/portabledevice.h>

#include <com/object.h>
#include <com/taskmem.h>

#include <unistd.h>

#include <cstring>

#include "wpd_objects.h"

namespace wpd {
namespace {

// What a forward-only stream cannot do.
#define WPD_STREAM_CANNOT STG_E_INVALIDFUNCTION

// What both forward-only streams answer alike: no copying, region locks or
// clones, and their size and mode to Stat.
template <class Derived, class Interface, DWORD Mode>
class ForwardStream : public ComObject<Derived, Interface> {
 public:
  explicit ForwardStream(uint64_t size) : m_size(size) {}

  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return WPD_STREAM_CANNOT; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return WPD_STREAM_CANNOT; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return WPD_STREAM_CANNOT; }
  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_size;
    // The mode is a template argument, so each stream reports its own: write for uploads, read for
    // fetched objects.
    pstatstg->grfMode = Mode;
    return S_OK;
  }
  STDMETHODIMP Clone(IStream** ppstm) override {
    // The out pointer is cleared even though cloning fails, so the caller isn't left with a stale
    // pointer.
    if (ppstm != nullptr) *ppstm = nullptr;
    return WPD_STREAM_CANNOT;
  }

 protected:
  const uint64_t m_size;
};

// Passes the caller's writes to the device and ends in one of two ways. While m_upload is set, the
// stream is open; after Commit it is empty and m_objectId is set; after a failure or Cancel it is
// empty and m_result holds the error.
class UploadStream final : public ForwardStream<UploadStream, IPortableDeviceDataStream, STGM_WRITE> {
 public:
  UploadStream(std::shared_ptr<Session> session, std::unique_ptr<MtpUpload> upload, uint64_t size)
      : ForwardStream(size), m_session(std::move(session)), m_upload(std::move(upload)) {}
  // Releasing the stream without Commit gives up the unfinished upload. After a Commit there is no
  // upload left, so this does nothing.
  ~UploadStream() override { Abandon(S_OK); }

  STDMETHODIMP Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    return STG_E_ACCESSDENIED;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    // After a failure the same error is returned each time, so a caller that ignores one failed
    // write sees it again here or in Commit.
    if (FAILED(m_result)) return m_result;
    if (!m_upload) return E_UNEXPECTED;  // committed
    // More than the size announced is a caller's fault; the device would cut it.
    if (cb > m_size - m_written) return Abandon(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    MtpStatus status;
    {
      std::lock_guard<std::mutex> lock(m_session->lock);
      if (!m_session->device) return Abandon(E_WPD_DEVICE_NOT_OPEN);
      status = m_upload->Write(pv, cb);
    }
    if (status != MtpStatus::Ok) return Abandon(ResultFromStatus(status));
    // Counted only after the device took the bytes. m_written never exceeds m_size, so the
    // subtraction in the size check above can't wrap.
    m_written += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  // Completes the object and learns its id. Repeating it after success returns S_OK without going
  // to the device.
  STDMETHODIMP Commit(DWORD) override {
    if (FAILED(m_result)) return m_result;
    if (!m_upload) return S_OK;
    // Too little data is refused as well: with 100 bytes announced and 60 written, the upload is
    // given up instead of leaving a short object.
    if (m_written != m_size) return Abandon(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    uint32_t handle = 0;
    MtpStatus status;
    {
      std::lock_guard<std::mutex> lock(m_session->lock);
      if (!m_session->device) return Abandon(E_WPD_DEVICE_NOT_OPEN);
      status = m_upload->Finish(&handle);
    }
    if (status != MtpStatus::Ok) return Abandon(ResultFromStatus(status));
    // An empty m_upload together with a successful m_result is what marks the stream as committed.
    m_upload.reset();
    m_objectId = ObjectIdOf(handle);
    return S_OK;
  }

  // The id exists only after a successful Commit. Before that the answer is the stored failure, or
  // E_UNEXPECTED when nothing has failed yet.
  STDMETHODIMP GetObjectID(LPWSTR* ppszObjectID) override {
    if (ppszObjectID == nullptr) return E_POINTER;
    *ppszObjectID = nullptr;
    if (m_objectId.empty()) return FAILED(m_result) ? m_result : E_UNEXPECTED;  // not committed
    *ppszObjectID = PropCoTaskMemStrDup(m_objectId.c_str());
    return *ppszObjectID != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP Cancel() override {
    // Cancelling twice is harmless, but a committed object can't be cancelled any more.
    if (!m_upload) return m_objectId.empty() ? S_OK : E_UNEXPECTED;
    Abandon(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return WPD_STREAM_CANNOT; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return WPD_STREAM_CANNOT; }
  STDMETHODIMP Revert() override { return WPD_STREAM_CANNOT; }

 private:
  // Gives the upload up (the device drops the object) and keeps the result
  // for every later call.
  HRESULT Abandon(HRESULT result) {
    // The upload is destroyed under the session's lock, since doing so talks to the device. The
    // lock isn't recursive, so the caller must not hold it.
    if (m_upload) {
      std::lock_guard<std::mutex> lock(m_session->lock);
      m_upload.reset();
    }
    // The destructor passes S_OK, which records nothing.
    if (FAILED(result)) m_result = result;
    return result;
  }

  std::shared_ptr<Session> m_session;
  std::unique_ptr<MtpUpload> m_upload;
  uint64_t m_written = 0;
  HRESULT m_result = S_OK;
  std::u16string m_objectId;
};

// Reads a finished local copy, so it needs neither the session nor its lock. It owns the
// descriptor and closes it when destroyed.
class ReadStream final : public ForwardStream<ReadStream, IStream, STGM_READ> {
 public:
  ReadStream(int fd, uint64_t size) : ForwardStream(size), m_fd(fd) {}
  ~ReadStream() override { close(m_fd); }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    while (done < cb && m_position < m_size) {
      // pread takes its own offset, so the descriptor's file position, left at the end by the
      // writes that filled it, doesn't matter.
      const ssize_t got = pread(m_fd, static_cast<char*>(pv) + done, cb - done, static_cast<off_t>(m_position));
      // The loop stays below m_size, so getting no bytes here means an error, not the normal end.
      if (got <= 0) return STG_E_READFAULT;
      done += static_cast<ULONG>(got);
      m_position += static_cast<uint64_t>(got);
    }
    if (pcbRead != nullptr) *pcbRead = done;
    // A short read at the end gives S_FALSE: 30 bytes left and 50 asked for returns 30.
    return done == cb ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }
  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(m_size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + dlibMove.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    // A position beyond the end is accepted; a Read from there finds nothing and returns S_FALSE
    // with 0 bytes.
    m_position = static_cast<uint64_t>(target);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_position;
    return S_OK;
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }

 private:
  int m_fd;
  uint64_t m_position = 0;
};

}  // namespace

HRESULT CreateUploadStream(std::shared_ptr<Session> session, std::unique_ptr<MtpUpload> upload, uint64_t size,
                           IStream** ppStream) {
  CComPtr<UploadStream> made = UploadStream::Make(std::move(session), std::move(upload), size);
  *ppStream = made.Detach();
  return *ppStream != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Takes over fd in every case.
HRESULT CreateReadStream(int fd, uint64_t size, IStream** ppStream) {
  CComPtr<ReadStream> made = ReadStream::Make(fd, size);
  if (!made) {
    // No stream exists to close the descriptor, so it is closed here.
    close(fd);
    return E_OUTOFMEMORY;
  }
  *ppStream = made.Detach();
  return S_OK;
}

}  // namespace wpd
