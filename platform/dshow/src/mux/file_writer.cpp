/*
 * Puts byte ranges into one file, whether they arrive through IPositionedWrite on the input pin or
 * as samples. Both paths meet in CFileWriterFilter::WriteAt, which loops until the whole range is
 * written. A name has to be set while stopped, since OnStartStreaming opens the file under it.
 * Name, descriptor and the first failure of a run are shared under m_fileMutex; once a failure is
 * stored, writes return it until the next start clears it.
 */
#include "file_writer.h"

#include <com/classtable.h>
#include <com/taskmem.h>
#include <win32/error.h>
#include <win32/unicode.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dshow {

namespace {

HRESULT HResultFromErrno(int err) { return HRESULT_FROM_WIN32(win32::Win32ErrorFromErrno(err)); }

const ComClassRegistration s_fileWriter(CLSID_FileWriter, CUnknown::CreateInstance<CFileWriterFilter>, u"File Writer");

}  // namespace

// --- Input pin ----------------------------------------------------------------

CFileWriterInputPin::CFileWriterInputPin(CFileWriterFilter* pFilter, HRESULT* phr)
    : CRendererInputPin(pFilter, phr, u"in"), m_pWriter(pFilter) {}

STDMETHODIMP CFileWriterInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPositionedWrite) return GetInterface(static_cast<IPositionedWrite*>(this), ppv);
  return CRendererInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFileWriterInputPin::WriteAt(ULONGLONG offset, const BYTE* data, ULONG size) {
  if (data == nullptr && size != 0) return E_POINTER;
  return m_pWriter->WriteAt(offset, data, size);
}

// --- Filter -------------------------------------------------------------------

CFileWriterFilter::CFileWriterFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_FileWriter, u"File Writer", pUnk, phr) {}

// A file still open here belongs to a run that never stopped; nobody is left to tell.
CFileWriterFilter::~CFileWriterFilter() { static_cast<void>(CloseFile(false)); }

STDMETHODIMP CFileWriterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// The pin is made on first request and before the base class is asked, so that the filter's input
// is the pin that offers IPositionedWrite.
CBasePin* CFileWriterFilter::GetPin(int n) {
  {
    CAutoLock lock(&m_InterfaceLock);
    if (m_pInputPin == nullptr) {
      HRESULT hr = S_OK;
      m_pInputPin = new (std::nothrow) CFileWriterInputPin(this, &hr);
    }
  }
  return CBaseRenderer::GetPin(n);
}

// Locks are taken in the order m_InterfaceLock, then m_fileMutex. The media type is ignored, and
// the file itself is not touched until streaming starts.
STDMETHODIMP CFileWriterFilter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  (void)pmt;
  if (pszFileName == nullptr) return E_POINTER;
  if (*pszFileName == 0) return E_INVALIDARG;
  CAutoLock lock(&m_InterfaceLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  std::lock_guard<std::mutex> file(m_fileMutex);
  m_fileName = pszFileName;
  return S_OK;
}

STDMETHODIMP CFileWriterFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  *ppszFileName = nullptr;
  std::lock_guard<std::mutex> file(m_fileMutex);
  if (m_fileName.empty()) return E_FAIL;
  // Room for the terminator is included: a name of 5 characters takes (5 + 1) * 2 = 12 bytes. The
  // caller owns the copy and frees it with CoTaskMemFree.
  const size_t bytes = (m_fileName.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, m_fileName.c_str(), bytes);
  *ppszFileName = copy;
  if (pmt != nullptr) {
    // Zeroing leaves the format block and its length empty, so the caller has nothing inside the
    // type to free.
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = MEDIATYPE_Stream;
    pmt->subtype = MEDIASUBTYPE_Avi;
  }
  return S_OK;
}

HRESULT CFileWriterFilter::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFileWriterFilter::OnStartStreaming() {
  std::lock_guard<std::mutex> file(m_fileMutex);
  if (m_fileName.empty()) return E_UNEXPECTED;  // no SetFileName
  m_failure = S_OK;
  // A file that is still open is kept as it is; opening it again would truncate what was written.
  if (m_fd >= 0) return S_OK;
  const std::string path = win32::PathToNative(m_fileName);
  // Existing contents are discarded here, at the start of the run, not in SetFileName.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return HRESULT_FROM_WIN32(win32::Win32ErrorFromErrnoAtPath(errno, path.c_str()));
  m_fd = fd;
  return S_OK;
}

HRESULT CFileWriterFilter::OnStopStreaming() { return CloseFile(true); }

HRESULT CFileWriterFilter::OnEndOfStream() {
  // Durable before EC_COMPLETE goes out: the caller takes that as success.
  std::lock_guard<std::mutex> file(m_fileMutex);
  if (FAILED(m_failure)) return S_OK;  // reported already
  if (m_fd >= 0 && ::fsync(m_fd) != 0) return Fail(HResultFromErrno(errno));
  return S_OK;
}

// Closes at most once: without an open descriptor it answers S_OK. The destructor passes false to
// skip the fsync; a stored failure skips it too.
HRESULT CFileWriterFilter::CloseFile(bool sync) {
  std::lock_guard<std::mutex> file(m_fileMutex);
  if (m_fd < 0) return S_OK;
  HRESULT hr = S_OK;
  if (sync && SUCCEEDED(m_failure) && ::fsync(m_fd) != 0) hr = HResultFromErrno(errno);
  // An fsync error takes precedence over a close error. EINTR is not treated as a failure and
  // close is not repeated, because on Linux the descriptor is already released and its number may
  // belong to another file.
  if (::close(m_fd) != 0 && SUCCEEDED(hr) && errno != EINTR) hr = HResultFromErrno(errno);
  m_fd = -1;
  return hr;
}

// The caller must hold m_fileMutex, which is not recursive. Only the first failure is stored and
// sent as EC_ERRORABORT; later ones are just returned.
HRESULT CFileWriterFilter::Fail(HRESULT hr) {
  if (SUCCEEDED(m_failure)) {
    m_failure = hr;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT CFileWriterFilter::WriteAt(ULONGLONG offset, const BYTE* data, size_t size) {
  std::lock_guard<std::mutex> file(m_fileMutex);
  if (m_fd < 0) return VFW_E_WRONG_STATE;
  if (FAILED(m_failure)) return m_failure;
  // pwrite takes a signed offset. Subtracting the size from the limit avoids the wrap that offset
  // + size could have: with size 4, INT64_MAX - 4 still passes and INT64_MAX - 3 is refused.
  if (offset > static_cast<ULONGLONG>(INT64_MAX) - size) return Fail(E_INVALIDARG);
  while (size > 0) {
    // pwrite may write less than asked. If 4 of 10 bytes at offset 100 are written, the next pass
    // writes 6 at offset 104.
    const ssize_t n = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(HResultFromErrno(errno));
    }
    // Zero progress is reported as a full disk; retrying could loop forever.
    if (n == 0) return Fail(HResultFromErrno(ENOSPC));
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<ULONGLONG>(n);
  }
  return S_OK;
}

HRESULT CFileWriterFilter::DoRenderSample(IMediaSample* pSample) {
  // A sample's start time is its byte offset in the file.
  REFERENCE_TIME start = 0, stop = 0;
  // Without a start time there is no offset to write to, and a negative one cannot be an offset.
  if (FAILED(pSample->GetTime(&start, &stop)) || start < 0) return VFW_E_SAMPLE_TIME_NOT_SET;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = pSample->GetActualDataLength();
  if (length < 0) return E_UNEXPECTED;
  return WriteAt(static_cast<ULONGLONG>(start), data, static_cast<size_t>(length));
}

}  // namespace dshow
