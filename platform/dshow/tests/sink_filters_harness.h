// Graph pieces for the encoding-side tests: a pass-through that drops stop
// times as the engine's own first video filter does, a push source, and a
// renderer that keeps what it gets.
#pragma once

#include <com/ptr.h>
#include <dshow/dshow.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include <dshow/video_layout.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sinktest {

RAVELIN_DEFINE_GUID(CLSID_StopTimeDropper, 0x5E1C0002, 0x2B3A, 0x4C4D, 0x9E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0x02);
RAVELIN_DEFINE_GUID(CLSID_Keeper, 0x5E1C0003, 0x2B3A, 0x4C4D, 0x9E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0x03);

// Makes a base-class object and returns it with one reference.
template <class T, class... Args>
CComPtr<T> MakeFilter(Args&&... args) {
  // The result goes in as the last constructor argument, where the base classes take it.
  HRESULT hr = S_OK;
  T* object = new T(std::forward<Args>(args)..., &hr);
  // A base-class object starts with a count of zero. The first reference is added by hand and
  // Attach takes it over without adding another, so the object dies with the last CComPtr.
  static_cast<INonDelegatingUnknown*>(object)->NonDelegatingAddRef();
  CComPtr<T> made;
  made.Attach(object);
  return made;
}

// Returns the first pin of the wanted direction, by default only one that is not connected, and a
// null pointer when there is none. Callers that connect several inputs in turn rely on it to find
// the pin that is free at that moment.
inline CComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool unconnected = true) {
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return {};
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    // Declared inside the loop, so it is empty again for each pin asked.
    CComPtr<IPin> peer;
    pin->QueryDirection(&dir);
    if (dir != wanted) continue;
    if (!unconnected || pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) return pin;
  }
  return {};
}

inline CMediaType VideoInfoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frame) {
  // Anything but YUY2 and RGB32 counts as 24 bits.
  const WORD bits = subtype == MEDIASUBTYPE_YUY2 ? 16 : subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = frame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
  // The sign of the height only gives the row order, so it is dropped for the size. 64x48 at 24
  // bits makes 192 * 48 = 9216 bytes.
  vih->bmiHeader.biSizeImage = DibRowBytes(bits, width) * static_cast<DWORD>(height < 0 ? -height : height);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

inline CMediaType PcmType(const WAVEFORMATEX& wave) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave))) return CMediaType();
  // One sample of all channels together, such as 4 bytes for 16-bit stereo.
  mt.SetSampleSize(wave.nBlockAlign);
  return mt;
}

RAVELIN_DEFINE_GUID(CLSID_FramePush, 0x5E1C0004, 0x2B3A, 0x4C4D, 0x9E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0x04);

// What a FramePush stream sends: `count` samples of `bytes` bytes, sample i
// filled with fill(i) and timed i * step .. i * step + length (no stop time
// when length < 0), in a segment of `segment` (0: count * step).
struct PushPlan {
  CMediaType type;
  int count = 0;
  size_t bytes = 0;
  REFERENCE_TIME step = 0;
  REFERENCE_TIME length = 0;
  REFERENCE_TIME segment = 0;
  // The cast wraps at 256: sample 13 gives 260 and is filled with 4. A lambda without captures
  // fits into a plain function pointer.
  BYTE (*fill)(int) = [](int i) { return static_cast<BYTE>(i * 20); };
};

class FramePush;

// The base class runs a worker thread that calls OnThreadStartPlay once and then FillBuffer until
// it returns S_FALSE, which ends the stream. The seeking interface is there to report the
// duration; positions and rates cannot be set through it.
class FramePushStream final : public CSourceStream, public IMediaSeeking {
 public:
  FramePushStream(FramePush* source, PushPlan plan, LPCWSTR name, HRESULT* phr);

  // Both bases bring the IUnknown methods; this gives them one shared implementation.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // A downstream filter reaches the duration by asking the connected pin for this interface.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // Only index 0 has a type. Higher ones answer with a success code that ends the enumeration,
  // negative ones with an error.
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_plan.type);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return MediaTypesEqual(*mt, m_plan.type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Raises the downstream filter's wishes where they are too low and keeps them where they are
  // higher. The buffer must hold at least the plan's bytes, since FillBuffer writes that many
  // without asking for the size.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES want = *props, got{};
    want.cBuffers = std::max<LONG>(want.cBuffers, 3);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, static_cast<LONG>(m_plan.bytes));
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    return alloc->SetProperties(&want, &got);
  }
  // Resets the counter so that a second run starts at sample 0 again, and announces the segment
  // before the first sample goes out.
  HRESULT OnThreadStartPlay() override {
    m_next = 0;
    return DeliverNewSegment(0, Duration(), 1.0);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (m_next >= m_plan.count) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, m_plan.fill(m_next), m_plan.bytes);
    sample->SetActualDataLength(static_cast<LONG>(m_plan.bytes));
    // With a step and length of 333333, sample 2 runs from 666666 to 999999, which is where sample
    // 3 starts.
    REFERENCE_TIME start = m_next * m_plan.step, stop = start + m_plan.length;
    sample->SetTime(&start, m_plan.length < 0 ? nullptr : &stop);
    sample->SetSyncPoint(TRUE);
    ++m_next;
    return S_OK;
  }
  // Used for both the segment and the reported duration, so the two agree. Without a segment, 9
  // samples of 333333 give 2999997.
  REFERENCE_TIME Duration() const { return m_plan.segment > 0 ? m_plan.segment : m_plan.count * m_plan.step; }

  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    *caps = AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    *d = Duration();
    return S_OK;
  }
  // The stop position is the end of the stream, as it cannot be moved.
  STDMETHODIMP GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

 private:
  PushPlan m_plan;
  // Number of the next sample. Only the worker thread's two callbacks use it, so it needs no lock.
  int m_next = 0;
};

// A source with one pin per plan.
class FramePush final : public CSource {
 public:
  FramePush(std::vector<PushPlan> plans, HRESULT* phr) : CSource(u"Frame push", nullptr, CLSID_FramePush, phr) {
    int n = 0;
    for (PushPlan& plan : plans) {
      // The name ends in one character counted up from '0', so the first ten pins are Out0 to
      // Out9.
      std::u16string name = u"Out" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
      // The pointer is not kept because the CSourceStream constructor adds the pin to the source,
      // which deletes its pins when it goes.
      new FramePushStream(this, std::move(plan), name.c_str(), phr);
    }
  }
  // Pins are numbered in the order of the plans. The pointer carries no added reference.
  IPin* Pin(int n) { return static_cast<IPin*>(GetPin(n)); }
};

// Defined outside the class because the base constructor takes a CSource pointer, and the
// conversion needs FramePush to be complete.
inline FramePushStream::FramePushStream(FramePush* source, PushPlan plan, LPCWSTR name, HRESULT* phr)
    : CSourceStream(u"Frame push stream", phr, source, name), m_plan(std::move(plan)) {}

// The sample size of the type is a whole uncompressed frame, so a sample holds exactly one
// picture.
inline PushPlan VideoPlan(const GUID& subtype, LONG width, LONG height, int count, REFERENCE_TIME step) {
  PushPlan plan;
  plan.type = VideoInfoType(subtype, width, height, step);
  plan.count = count;
  plan.bytes = plan.type.GetSampleSize();
  plan.step = step;
  plan.length = step;
  return plan;
}

// The derived fields must agree with the others: two channels at 48000 give a block of 4 bytes and
// 192000 bytes a second.
inline WAVEFORMATEX Pcm16(WORD channels, DWORD rate) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = static_cast<WORD>(2 * channels);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  return wave;
}

// A graph to run small chains in, with its event interface.
struct TestGraph {
  CComPtr<IGraphBuilder> graph;
  TestGraph();
  HRESULT Add(IBaseFilter* filter, const char16_t* name) { return graph->AddFilter(filter, name); }
  // Joins just these two pins without putting filters between them, so a failure means that the
  // pins themselves do not agree.
  HRESULT Connect(IPin* out, IPin* in) { return graph->ConnectDirect(out, in, nullptr); }
  // Runs until completion or an abort; the event code (0 on time-out).
  LONG RunToEnd(LONG timeoutMs = 30000, LONG_PTR* param1 = nullptr) {
    // Without a clock the renderers do not wait for the sample times, so the graph runs as fast as
    // it can. It has to be set before Run.
    CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);
    CComQIPtr<IMediaControl> control(graph);
    // A failed Run gives 0 as a time-out does, and leaves *param1 as it was.
    if (FAILED(control->Run())) return 0;
    CComQIPtr<IMediaEvent> events(graph);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The time-out applies to each wait, not to the whole run, so a graph that keeps sending
    // events can take longer.
    while (events->GetEvent(&code, &p1, &p2, timeoutMs) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) break;
      // Other events are passed over; clearing the code makes a later time-out return 0 instead of
      // the last event seen.
      code = 0;
    }
    if (param1 != nullptr) *param1 = p1;
    control->Stop();
    return code;
  }
};

// Passes video on and forgets the stop times, as the engine's first video
// filter does: the frame converter must work from start times alone.
class StopTimeDropper final : public CTransInPlaceFilter {
 public:
  // The final argument tells the base class that Transform changes what passes through.
  explicit StopTimeDropper(HRESULT* phr)
      : CTransInPlaceFilter(u"Mjpg Support", nullptr, CLSID_StopTimeDropper, phr, true) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->FormatType() == FORMAT_VideoInfo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0;
    // The stop time becomes equal to the start time. A sample with only a start time also gives a
    // success code and is treated alike; one with no times stays as it is.
    if (SUCCEEDED(sample->GetTime(&start, &stop))) sample->SetTime(&start, &start);
    return S_OK;
  }
};

// The result of GetTime is kept with the times, so a test can tell a sample without a stop time
// from one that has both.
struct Kept {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT timeResult = S_OK;
  bool sync = false;
  std::vector<BYTE> data;
};

// A renderer that keeps a copy of every sample.
class Keeper final : public CBaseRenderer {
 public:
  explicit Keeper(HRESULT* phr) : CBaseRenderer(CLSID_Keeper, u"Keeper", nullptr, phr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    Kept k;
    k.timeResult = sample->GetTime(&k.start, &k.stop);
    // Both answers are success codes, so only a comparison with S_OK tells them apart.
    k.sync = sample->IsSyncPoint() == S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Copied, since the sample's buffer goes back to its allocator for reuse after rendering.
    k.data.assign(data, data + sample->GetActualDataLength());
    // Taken only for the insertion. Samples arrive on a streaming thread while a test may be
    // reading the list from its own.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.push_back(std::move(k));
    return S_OK;
  }
  // Returns a copy made under the lock, so the caller can go through it while more samples arrive.
  std::vector<Kept> Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept;
  }

 private:
  std::mutex m_mutex;
  std::vector<Kept> m_kept;
};

// Creates a registered class and asks for the interface I. A failure gives a null pointer without
// the error code, so callers have to test the pointer.
template <class I>
CComPtr<I> Create(REFCLSID clsid) {
  CComPtr<I> object;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ComIidOf<I>(), reinterpret_cast<void**>(&object))))
    return nullptr;
  return object;
}

// Defined down here because it needs Create, which is declared after TestGraph.
inline TestGraph::TestGraph() : graph(Create<IGraphBuilder>(CLSID_FilterGraph)) {}

// Uses the first free output and input pins, and returns VFW_E_NOT_FOUND if either filter has none
// left.
inline HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  CComPtr<IPin> out = FindPin(from, PINDIR_OUTPUT);
  CComPtr<IPin> in = FindPin(to, PINDIR_INPUT);
  if (!out || !in) return VFW_E_NOT_FOUND;
  return graph->ConnectDirect(out, in, nullptr);
}

}  // namespace sinktest
