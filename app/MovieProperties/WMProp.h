// The duration and the frame rectangle of a movie file, read through the
// Windows Media runtime, for telling a movie on the frame's drive from its
// source. The object is also the reader's callback: it turns the reader's
// opened and closed statuses into two events. It is not reference counted,
// lives on its caller's stack, and serves one GetStreamRect call (its events
// are never reset).
#pragma once

#include <com/ptr.h>
#include <win32/types.h>
#include <wmf/wmsdk.h>

class CWMProp final : public IWMReaderCallback {
 public:
  // *result: S_OK, or E_OUTOFMEMORY when an event could not be made.
  explicit CWMProp(HRESULT* result);
  ~CWMProp();
  CWMProp(const CWMProp&) = delete;
  CWMProp& operator=(const CWMProp&) = delete;

  // The runtime calls only the callback's own methods.
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) override;
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* context) override;

  // The low 32 bits of the file's duration in 100 ns units.
  [[nodiscard]] HRESULT GetDuration(const WCHAR* path, DWORD* duration);
  // The first 16 bytes of the stream's format block: for a video stream the
  // source rectangle of its picture. Untouched on failure.
  [[nodiscard]] HRESULT GetStreamRect(const WCHAR* path, DWORD streamIndex, RECT* rect);

 private:
  CComPtr<IWMReader> m_pReader;
  CComPtr<IWMHeaderInfo> m_pHeaderInfo;
  CComPtr<IWMMetadataEditor> m_pEditor;
  CComPtr<IUnknown> m_pOther;
  HANDLE m_hOpened = nullptr;
  HANDLE m_hClosed = nullptr;
  int m_reserved = 0;
  HRESULT m_lastStatus = S_OK;
};
