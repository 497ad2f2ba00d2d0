/*
 * Reads a movie's duration from its header attributes and a picture rectangle from a stream's
 * format block. The duration comes straight from a metadata editor. The rectangle needs a reader,
 * which reports to this object: OnStatus stores the result in m_lastStatus and sets an event, and
 * GetStreamRect waits for that event before it goes on. The failure paths after a successful open
 * also close the editor or reader.
 */
#include "WMProp.h"

#include <win32/handle.h>
#include <win32/sync.h>

#include <cstring>
#include <new>
#include <vector>

CWMProp::CWMProp(HRESULT* result) {
  *result = S_OK;
  // Manual reset and not set at first: a status that arrives before the wait begins is kept, and
  // the wait returns at once.
  m_hOpened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hOpened) *result = E_OUTOFMEMORY;
  m_hClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hClosed) *result = E_OUTOFMEMORY;
}

CWMProp::~CWMProp() {
  // The reader reports its close to this object while it is released, so the
  // events go last.
  m_pReader.Release();
  m_pHeaderInfo.Release();
  m_pEditor.Release();
  m_pOther.Release();
  if (m_hOpened) CloseHandle(m_hOpened);
  if (m_hClosed) CloseHandle(m_hClosed);
}

HRESULT CWMProp::QueryInterface(REFIID, void** ppvObject) {
  if (ppvObject) *ppvObject = nullptr;
  return E_NOINTERFACE;
}

HRESULT CWMProp::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) {
  if (status == WMT_OPENED) {
    // The result is stored before the event is set, because the waiting thread reads it as soon as
    // it wakes.
    m_lastStatus = hr;
    SetEvent(m_hOpened);
  } else if (status == WMT_CLOSED) {
    m_lastStatus = hr;
    SetEvent(m_hClosed);
  }
  return S_OK;
}

HRESULT CWMProp::OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) { return S_OK; }

HRESULT CWMProp::GetDuration(const WCHAR* path, DWORD* duration) {
  if (!path || !duration) return E_POINTER;
  HRESULT hr = WMCreateEditor(&m_pEditor);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pEditor->Open(path))) return hr;
  hr = m_pEditor->QueryInterface(IID_PPV_ARGS(&m_pHeaderInfo));
  if (FAILED(hr)) {
    (void)m_pEditor->Close();
    return hr;
  }
  WORD stream = 0;
  WMT_ATTR_DATATYPE type{};
  WORD length = 0;
  // The null buffer asks only for the length of the value; the second call fetches the value
  // itself.
  hr = m_pHeaderInfo->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, &length);
  if (SUCCEEDED(hr)) {
    std::vector<BYTE> value;
    try {
      value.resize(length);
    } catch (const std::bad_alloc&) {
      // Turned into a result code so that no exception skips the Close below.
      hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = m_pHeaderInfo->GetAttributeByName(&stream, g_wszWMDuration, &type, value.data(), &length);
    // A value shorter than the four bytes read is no duration.
    if (SUCCEEDED(hr) && length < sizeof(DWORD)) hr = E_UNEXPECTED;
    // The first four bytes are the low half of the value. 440 s are 4,400,000,000 units, which
    // leaves 105,032,704 after taking off 2^32.
    if (SUCCEEDED(hr)) std::memcpy(duration, value.data(), sizeof(DWORD));
  }
  m_pHeaderInfo.Release();
  (void)m_pEditor->Close();
  return hr;
}

HRESULT CWMProp::GetStreamRect(const WCHAR* path, DWORD streamIndex, RECT* rect) {
  if (!path || !rect) return E_POINTER;
  HRESULT hr = WMCreateReader(nullptr, 0, &m_pReader);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_pReader->Open(path, this, nullptr))) return hr;
  // Open only starts the work; whether the file could be opened is known once the opened status
  // has arrived.
  WaitForSingleObject(m_hOpened, INFINITE);
  if (FAILED(m_lastStatus)) {
    // The file could not be opened: its failure, not the success of the
    // request, so that the caller does not take an unwritten rectangle.
    const HRESULT opened = m_lastStatus;
    (void)m_pReader->Close();
    return opened;
  }

  CComPtr<IWMProfile> profile;
  CComPtr<IWMStreamConfig> config;
  CComPtr<IWMMediaProps> props;
  DWORD size = 0;
  std::vector<BYTE> buffer;
  hr = m_pReader->QueryInterface(IID_PPV_ARGS(&profile));
  if (SUCCEEDED(hr)) hr = profile->GetStream(streamIndex, &config);
  if (SUCCEEDED(hr)) hr = config->QueryInterface(IID_PPV_ARGS(&props));
  if (SUCCEEDED(hr)) hr = props->GetMediaType(nullptr, &size);
  // The buffer is read as a WM_MEDIA_TYPE below, so it must hold at least that structure. The
  // format block follows in the same buffer, which must therefore live until the copy.
  if (SUCCEEDED(hr) && size < sizeof(WM_MEDIA_TYPE)) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    try {
      buffer.resize(size);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  if (SUCCEEDED(hr)) hr = props->GetMediaType(type, &size);
  // A format block shorter than a rectangle holds none.
  if (SUCCEEDED(hr) && (type->cbFormat < sizeof(RECT) || !type->pbFormat)) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    (void)m_pReader->Close();
    return hr;
  }
  std::memcpy(rect, type->pbFormat, sizeof(RECT));

  hr = m_pReader->Close();
  props.Release();
  profile.Release();
  // When the close request itself fails, no closed status may come, and the endless wait below
  // could hang.
  if (FAILED(hr)) return hr;
  WaitForSingleObject(m_hClosed, INFINITE);
  // By now m_lastStatus holds the result of closing, no longer that of opening.
  return FAILED(m_lastStatus) ? m_lastStatus : hr;
}
