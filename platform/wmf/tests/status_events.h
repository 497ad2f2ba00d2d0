// A reader callback for the tests: records the statuses it gets and lets
// the test wait for one (with a time-out, so that a lost status fails
// instead of hanging).
#pragma once

#include <com/ptr.h>
#include <wmf/wmsdk.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace wmftest {

class StatusEvents final : public IWMReaderCallback {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void* context) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen.push_back({status, hr, context, std::this_thread::get_id()});
    m_wake.notify_all();
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override { return S_OK; }

  struct Seen {
    WMT_STATUS status;
    HRESULT hr;
    void* context;
    std::thread::id thread;
  };
  // The first report of that status; false after the time-out.
  bool Wait(WMT_STATUS status, Seen* out, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(m_lock);
    const bool got = m_wake.wait_for(hold, limit, [&] { return Find(status) != nullptr; });
    if (got && out) *out = *Find(status);
    return got;
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
  }

 private:
  const Seen* Find(WMT_STATUS status) const {
    for (const Seen& s : m_seen)
      if (s.status == status) return &s;
    return nullptr;
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<Seen> m_seen;
};

// The thread sanitizer starts a thread of its own at the process's first
// thread: one made and joined before the first count keeps it from counting
// as a thread left behind.
inline int ThreadCount() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The number of threads settles a little after a thread ends.
inline bool ThreadsSettleAt(int expected) {
  for (int i = 0; i < 200; ++i) {
    if (ThreadCount() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ThreadCount() == expected;
}

// The frame rectangle of the stream at index: the first 16 bytes of its
// format block, as the program reads it.
inline HRESULT StreamRect(IWMProfile* profile, DWORD index, RECT* rect) {
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = profile->GetStream(index, &config);
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMMediaProps> props(config);
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> buffer(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  hr = props->GetMediaType(type, &size);
  if (FAILED(hr)) return hr;
  if (type->cbFormat < sizeof(RECT)) return E_FAIL;
  std::memcpy(rect, type->pbFormat, sizeof(RECT));
  return S_OK;
}

}  // namespace wmftest
