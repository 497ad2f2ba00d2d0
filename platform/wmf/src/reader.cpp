// The reader: opens a file on a thread of its own and reports WMT_OPENED,
// then, after Close, WMT_CLOSED to the caller's callback; the thread ends
// with the closed status. Between the two it answers IWMProfile with the
// file's streams.
#include <com/object.h>
#include <wmf/wmsdk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "asf_file.h"
#include "profile.h"

namespace wmf {

namespace {

// What the reader and its thread share; the thread keeps it alive even when
// the callback releases the reader from inside OnStatus.
struct Session {
  std::mutex lock;
  std::condition_variable wake;
  bool closeRequested = false;
  bool opened = false;
  StreamList streams;
};

class Reader final : public ComObject<Reader, IWMReader, IWMProfile> {
 public:
  ~Reader() override {
    std::shared_ptr<Session> session;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      session = m_session;
    }
    if (session) {
      std::lock_guard<std::mutex> hold(session->lock);
      session->closeRequested = true;
      session->wake.notify_all();
    }
    if (!m_worker.joinable()) return;
    if (m_worker.get_id() == std::this_thread::get_id()) {
      m_worker.detach();  // released from its own callback: the thread ends by itself
    } else {
      m_worker.join();
    }
  }

  STDMETHODIMP Open(LPCWSTR url, IWMReaderCallback* callback, void* context) override {
    if (!url || !callback) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session) return NS_E_INVALID_REQUEST;
    if (m_worker.joinable()) m_worker.join();  // the last session's thread, already past its closed status
    try {
      auto session = std::make_shared<Session>();
      CComPtr<IWMReaderCallback> target(callback);
      m_worker = std::thread(&Reader::Run, session, std::u16string(url), target, context);
      m_session = std::move(session);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  STDMETHODIMP Close() override {
    std::shared_ptr<Session> session;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      session = std::move(m_session);
    }
    if (!session) return NS_E_INVALID_REQUEST;
    std::lock_guard<std::mutex> hold(session->lock);
    session->closeRequested = true;
    session->wake.notify_all();
    return S_OK;
  }

  STDMETHODIMP GetVersion(WMT_VERSION* version) override {
    if (!version) return E_POINTER;
    *version = WMT_VER_9_0;
    return S_OK;
  }
  STDMETHODIMP GetStreamCount(DWORD* count) override {
    return WithStreams([&](const StreamList& s) { return s.GetStreamCount(count); });
  }
  STDMETHODIMP GetStream(DWORD index, IWMStreamConfig** config) override {
    return WithStreams([&](const StreamList& s) { return s.GetStream(index, config); });
  }
  STDMETHODIMP GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    return WithStreams([&](const StreamList& s) { return s.GetStreamByNumber(number, config); });
  }
  // The profile of an open file is read-only.
  STDMETHODIMP CreateNewStream(REFGUID, IWMStreamConfig** config) override {
    if (config) *config = nullptr;
    return NS_E_INVALID_REQUEST;
  }
  STDMETHODIMP AddStream(IWMStreamConfig*) override { return NS_E_INVALID_REQUEST; }

 private:
  template <class F>
  HRESULT WithStreams(F f) {
    std::shared_ptr<Session> session;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      session = m_session;
    }
    if (!session) return NS_E_INVALID_REQUEST;
    std::lock_guard<std::mutex> hold(session->lock);
    if (!session->opened) return NS_E_INVALID_REQUEST;
    return f(session->streams);
  }

  static void Run(std::shared_ptr<Session> session, std::u16string url, CComPtr<IWMReaderCallback> callback,
                  void* context) {
    AsfFileInfo info;
    const HRESULT opened = ReadAsfFile(url.c_str(), &info);
    {
      std::lock_guard<std::mutex> hold(session->lock);
      if (SUCCEEDED(opened)) {
        for (StreamSettings& s : info.streams) session->streams.Add(std::move(s));
        session->opened = true;
      }
    }
    (void)callback->OnStatus(WMT_OPENED, opened, WMT_TYPE_DWORD, nullptr, context);
    {
      std::unique_lock<std::mutex> hold(session->lock);
      session->wake.wait(hold, [&] { return session->closeRequested; });
      session->streams.Clear();
      session->opened = false;
    }
    (void)callback->OnStatus(WMT_CLOSED, S_OK, WMT_TYPE_DWORD, nullptr, context);
  }

  std::mutex m_lock;
  std::shared_ptr<Session> m_session;
  std::thread m_worker;
};

}  // namespace

}  // namespace wmf

HRESULT WMCreateReader(IUnknown*, DWORD, IWMReader** ppReader) {
  if (!ppReader) return E_POINTER;
  *ppReader = nullptr;
  CComPtr<wmf::Reader> made = wmf::Reader::Make();
  if (!made) return E_OUTOFMEMORY;
  *ppReader = made.Detach();
  return S_OK;
}
