// Small filters built on the base classes, for the graph and base-class tests.
#pragma once

#include <dshow/dshow.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace toy {

RAVELIN_DEFINE_GUID(CLSID_ToySource, 0x7A0F0001, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01);
RAVELIN_DEFINE_GUID(CLSID_ToyTransform, 0x7A0F0002, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02);
RAVELIN_DEFINE_GUID(CLSID_ToyInPlace, 0x7A0F0003, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03);
RAVELIN_DEFINE_GUID(CLSID_ToyRenderer, 0x7A0F0004, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x04);
RAVELIN_DEFINE_GUID(CLSID_ToyDecoder, 0x7A0F0005, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x05);
// A compressed subtype only the toy decoder takes.
RAVELIN_FOURCC_GUID(MEDIASUBTYPE_ToyCompressed, 0x20594F54);  // 'TOY '

constexpr LONG kWidth = 8;
constexpr LONG kHeight = 2;
constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps

// Builds a 24-bit picture type whose sizes follow from the width. With the default width of 8 a
// row is 24 bytes and the image 48; with width 16 a row is 48 bytes and the image 96. The bit
// count stays 24 whatever subtype is passed, so ToyCompressed types carry the same header as RGB24
// ones.
inline CMediaType VideoType(const GUID& subtype = MEDIASUBTYPE_RGB24, LONG width = kWidth) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // The format block has to be allocated before its fields are written, since vih points into
  // memory that mt owns.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = kFrame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = kHeight;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biSizeImage = DibRowBytes(24, width) * kHeight;
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

inline CMediaType AudioType() {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = 1;
  wfx->nSamplesPerSec = 8000;
  wfx->wBitsPerSample = 16;
  // One channel of 16 bits makes a 2-byte block, and 8000 blocks a second make the 16000 bytes
  // below.
  wfx->nBlockAlign = 2;
  wfx->nAvgBytesPerSec = 16000;
  return mt;
}

// --- Source -----------------------------------------------------------------

class ToySource;

// An output pin sending `frames` samples (-1: without end), sample i with
// times i*kFrame..(i+1)*kFrame and every byte = i. It offers `types` (maybe
// none), accepts any format of the offered subtypes (anything of `acceptMajor`
// when it offers none), and answers seeking itself.
class ToyStream final : public CSourceStream, public IMediaSeeking {
 public:
  ToyStream(ToySource* filter, LPCWSTR name, std::vector<CMediaType> types, GUID acceptMajor, int frames);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IMediaSeeking is a separate base of this pin, so the cast picks the right vtable. Without
    // this line the request would go to the base class instead of the seeking methods below.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // Walks the offered types by index. With two types, 0 and 1 are filled in and 2 gives
  // VFW_S_NO_MORE_ITEMS, a success code that ends the enumeration; with no types the first call
  // already ends it.
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i >= static_cast<int>(m_types.size())) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_types[static_cast<size_t>(i)]);
  }
  // The major type is compared first, even when the pin offers nothing. After that only subtypes
  // count, so a peer may change the width or any other part of the format block and still be
  // accepted.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (*mt->Type() != m_acceptMajor) return VFW_E_TYPE_NOT_ACCEPTED;
    for (const CMediaType& offered : m_types) {
      if (*offered.Subtype() == *mt->Subtype()) return S_OK;
    }
    return m_types.empty() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Raises the request to at least 2 buffers of 64 bytes and keeps larger wishes: 1 buffer of 32
  // bytes becomes 2 of 64, while 4 of 4096 stay as they are. 64 bytes hold the 48 that FillBuffer
  // writes at most.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES want = *props, got{};
    want.cBuffers = std::max<LONG>(want.cBuffers, 2);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, 64);
    return alloc->SetProperties(&want, &got);
  }
  // Restarts the numbering for each run and announces the segment before the first sample goes
  // out. The stored positions only shape this announcement; the samples still begin with frame 0
  // at time 0.
  HRESULT OnThreadStartPlay() override {
    m_next = 0;
    return DeliverNewSegment(m_segmentStart, m_segmentStop, 1.0);
  }
  // Makes one sample per call on the stream's worker thread. S_FALSE tells the base class that the
  // stream has ended: with m_frames at 3, calls one to three fill frames 0 to 2 and the fourth
  // ends it. A negative m_frames skips that test.
  HRESULT FillBuffer(IMediaSample* sample) override {
    // Tested before the end of the stream, so a set error wins over S_FALSE.
    if (m_fillError != S_OK) return m_fillError;
    if (m_frames >= 0 && m_next >= m_frames) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // 48 bytes are one RGB24 frame of kWidth by kHeight; a smaller buffer is filled only as far as
    // it reaches.
    const LONG length = std::min<LONG>(sample->GetSize(), 48);
    // Only the low byte of the frame number is stored, so frame 256 is filled with 0 again.
    std::memset(data, static_cast<int>(m_next & 0xFF), static_cast<size_t>(length));
    sample->SetActualDataLength(length);
    REFERENCE_TIME start = m_next * kFrame, stop = start + kFrame;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++m_next;
    // Unlike m_next, this is not reset when a run starts, so it adds up over several runs. It
    // counts filled samples, before the base class has passed them on.
    ++m_delivered;
    return S_OK;
  }

  // IMediaSeeking: media time only; the duration is frames * kFrame.
  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* caps) override { return S_OK; }
  STDMETHODIMP IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  // A foreign format is an error here, while the two query methods above answer it with S_FALSE, a
  // plain no.
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  // An endless stream has no duration to give. Three frames give 3 * 400000 = 1200000 units of 100
  // ns, or 120 ms.
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    if (m_frames < 0) return E_NOTIMPL;
    *d = m_frames * kFrame;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* s) override {
    *s = m_segmentStop;
    return S_OK;
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
    *c = m_next * kFrame;
    return S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  // Stores positions for the next OnThreadStartPlay. The mask strips modifier flags so that only
  // the positioning mode is compared; any mode other than absolute leaves the stored value as it
  // was and still returns S_OK. The pointers are read only in absolute mode.
  STDMETHODIMP SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) override {
    if ((curFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) m_segmentStart = *cur;
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) m_segmentStop = *stop;
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG* cur, LONGLONG* stop) override {
    *cur = m_segmentStart;
    *stop = m_segmentStop;
    return S_OK;
  }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double* r) override {
    *r = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* p) override {
    *p = 0;
    return S_OK;
  }

  // Atomic because the worker thread counts while a test thread may be reading.
  std::atomic<int> m_delivered{0};
  // Any value but S_OK is returned by FillBuffer in place of a frame. It is a plain field that the
  // worker thread reads, so set it before the stream starts.
  HRESULT m_fillError = S_OK;
  LONGLONG m_segmentStart = 0;
  // The largest 64-bit value stands for no stop position.
  LONGLONG m_segmentStop = 0x7FFFFFFFFFFFFFFFLL;

 private:
  std::vector<CMediaType> m_types;
  GUID m_acceptMajor;
  int m_frames;
  int m_next = 0;
};

// A source without pins; tests add its streams.
class ToySource : public CSource, public IFileSourceFilter {
 public:
  ToySource(LPUNKNOWN unk, HRESULT* phr) : CSource(u"Toy source", unk, CLSID_ToySource, phr) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  // The caller does not own the returned pin: ToyFileSource drops the pointer, and Stream finds
  // the pin again through GetPin.
  ToyStream* AddStream(LPCWSTR name, std::vector<CMediaType> types, GUID acceptMajor, int frames) {
    return new ToyStream(this, name, std::move(types), acceptMajor, frames);
  }
  // The cast holds as long as the pins of this filter all come from AddStream.
  ToyStream* Stream(int i) { return static_cast<ToyStream*>(GetPin(i)); }

  // Only remembers the name; nothing is opened and the media type is ignored. The null test must
  // come first, because assigning a null pointer to a string is undefined.
  STDMETHODIMP Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (file == nullptr) return E_POINTER;
    m_file = file;
    return S_OK;
  }
  STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  std::u16string m_file;
};

// The class RenderFile makes: one video output of 3 frames of s_subtype.
class ToyFileSource final : public ToySource {
 public:
  // The pin is made in the constructor, so it exists before Load is called, and s_subtype is read
  // at that moment. Changing s_subtype later does not affect a source that already exists.
  ToyFileSource(LPUNKNOWN unk, HRESULT* phr) : ToySource(unk, phr) {
    AddStream(u"Video", {VideoType(s_subtype)}, MEDIATYPE_Video, 3);
  }
  // Static because the source is created inside the graph, where a test has no object to configure
  // beforehand. A changed value stays for later tests in the same process until it is set back.
  static inline GUID s_subtype = MEDIASUBTYPE_RGB24;
};

// Defined down here because passing filter to CSourceStream converts it to its base class, which
// needs the complete ToySource.
inline ToyStream::ToyStream(ToySource* filter, LPCWSTR name, std::vector<CMediaType> types, GUID acceptMajor,
                            int frames)
    : CSourceStream(u"Toy stream", nullptr, filter, name),
      m_types(std::move(types)),
      m_acceptMajor(acceptMajor),
      m_frames(frames) {}

// --- Transforms -------------------------------------------------------------

// Copies each frame and adds 1 to every byte; offers its input type as RGB24
// (first) and the same picture at twice the width (second).
class ToyTransform final : public CTransformFilter {
 public:
  ToyTransform(LPUNKNOWN unk, HRESULT* phr) : CTransformFilter(u"Toy transform", unk, CLSID_ToyTransform) {}

  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Looks at the output alone, as the input has its own test in CheckInputType. The width is not
  // compared, so both types that GetMediaType offers pass.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *out->Type() == MEDIATYPE_Video && *out->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    // Reads the type agreed on the input pin, so it means something only once that pin is
    // connected.
    if (i == 0) return mt->Set(m_pInput->CurrentMediaType());
    if (i == 1) return mt->Set(VideoType(MEDIASUBTYPE_RGB24, kWidth * 2));
    return VFW_S_NO_MORE_ITEMS;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Asks for at least one buffer of 64 bytes with alignment 1 and no prefix. Only the buffer
    // count of props is honoured; a frame from ToyStream has at most 48 bytes and fits.
    ALLOCATOR_PROPERTIES want{std::max<LONG>(props->cBuffers, 1), 64, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }
  HRESULT StartStreaming() override {
    ++m_starts;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++m_stops;
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    in->GetPointer(&from);
    out->GetPointer(&to);
    // Bounded by both sides: an input longer than the output buffer is cut rather than written
    // past its end.
    const LONG n = std::min(in->GetActualDataLength(), out->GetSize());
    // The sum is an int and the cast wraps it, so 255 becomes 0.
    for (LONG i = 0; i < n; ++i) to[i] = static_cast<BYTE>(from[i] + 1);
    out->SetActualDataLength(n);
    // The output is complete by now even when a test has set an error, so the base class gets a
    // filled sample together with the chosen result.
    return m_transformError;
  }

  // Equal when each start has been followed by its stop. Atomic so that a test can read them while
  // the graph is running.
  std::atomic<int> m_starts{0}, m_stops{0};
  HRESULT m_transformError = S_OK;
};

// Adds 10 to the first byte of each sample, in place.
class ToyInPlace final : public CTransInPlaceFilter {
 public:
  // The last argument tells the base class that Transform changes the data, which matters when it
  // chooses an allocator, since read-only buffers will not do.
  ToyInPlace(LPUNKNOWN unk, HRESULT* phr) : CTransInPlaceFilter(u"Toy in-place", unk, CLSID_ToyInPlace, phr, true) {}

  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // An empty sample is left alone but still counted. The sum wraps as a byte: 3 becomes 13 and
    // 250 becomes 4.
    if (sample->GetActualDataLength() > 0) data[0] = static_cast<BYTE>(data[0] + 10);
    ++m_count;
    return S_OK;
  }
  std::atomic<int> m_count{0};
};

// Takes MEDIASUBTYPE_ToyCompressed video and puts out RGB24 (bytes unchanged).
class ToyDecoder final : public CTransformFilter {
 public:
  ToyDecoder(LPUNKNOWN unk, HRESULT* phr) : CTransformFilter(u"Toy decoder", unk, CLSID_ToyDecoder) {}
  // The subtype alone decides. Such a stream cannot enter ToyTransform, which wants RGB24, until
  // this filter has converted it.
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Subtype() == MEDIASUBTYPE_ToyCompressed ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
    return *out->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    // The single output type is the default 8 by 2 picture and does not depend on what is
    // connected to the input.
    return i == 0 ? mt->Set(VideoType()) : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    // With a single buffer, the next output sample can be had only after downstream has released
    // the previous one.
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    in->GetPointer(&from);
    out->GetPointer(&to);
    const LONG n = std::min(in->GetActualDataLength(), out->GetSize());
    std::memcpy(to, from, static_cast<size_t>(n));
    out->SetActualDataLength(n);
    return S_OK;
  }
};

// --- Renderer ---------------------------------------------------------------

struct Rendered {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  // Two bytes are enough to tell the path a frame took. Frame 2 arrives as 2 and 2 straight from
  // ToyStream, as 3 and 3 through ToyTransform, and as 12 and 2 through ToyInPlace.
  BYTE first;
  BYTE second;
};

// Records what it renders. Accepts `major` and `subtype` (GUID_NULL: any) and
// offers `offered` on its input. With `blockUntilStop` rendering waits until
// the filter is stopped, with `gateClosed` until the gate opens; with
// `holdSamples` it keeps every sample until Stop (so an upstream allocator
// runs dry).
class ToyRenderer final : public CBaseRenderer {
 public:
  ToyRenderer(LPUNKNOWN unk, HRESULT* phr) : CBaseRenderer(CLSID_ToyRenderer, u"Toy renderer", unk, phr) {}

  // The two filters work independently, and both have to pass. With both left at GUID_NULL any
  // type is accepted.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (m_major != GUID_NULL && *mt->Type() != m_major) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_subtype != GUID_NULL && *mt->Subtype() != m_subtype) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    // m_offered starts empty, so by default the renderer proposes nothing and the upstream pin's
    // types are tried.
    if (i >= static_cast<int>(m_offered.size())) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_offered[static_cast<size_t>(i)]);
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    Rendered r{};
    sample->GetTime(&r.start, &r.stop);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    r.first = data[0];
    // A sample of one byte has no second value and records 0.
    r.second = sample->GetActualDataLength() > 1 ? data[1] : 0;
    {
      // The lock covers the two lists only and is dropped before the wait below. Held any longer,
      // it would block RenderedSamples and OnStopStreaming while the gate is closed.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_rendered.push_back(r);
      if (m_holdSamples) {
        // This extra reference keeps the sample from returning to its allocator; OnStopStreaming
        // gives it back.
        sample->AddRef();
        m_held.push_back(sample);
      }
    }
    // Set after the record is stored, so a test that sees it true will also find the sample in
    // RenderedSamples.
    m_entered = true;
    // Both switches are looked at again every 2 ms. The state test is the way out for a stop:
    // without it a closed gate would keep the streaming thread here for good.
    while ((m_blockUntilStop || m_gateClosed) && m_State != State_Stopped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_renderError;
  }
  // Returns the held samples to their allocator. m_rendered is kept, so a test can still read the
  // results after the stop.
  HRESULT OnStopStreaming() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (IMediaSample* s : m_held) s->Release();
    m_held.clear();
    return S_OK;
  }
  // Returns a copy made under the lock, so the caller can walk it while more samples arrive.
  std::vector<Rendered> RenderedSamples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rendered;
  }

  GUID m_major = GUID_NULL;
  GUID m_subtype = GUID_NULL;
  std::vector<CMediaType> m_offered;
  // A plain bool read on the streaming thread, so set it before the graph runs; m_gateClosed is
  // atomic because it is meant to change during the run.
  bool m_blockUntilStop = false;
  std::atomic<bool> m_gateClosed{false};  // rendering waits while closed (or until Stop)
  bool m_holdSamples = false;
  HRESULT m_renderError = S_OK;
  // DoRenderSample never clears this, so by itself it tells only that a first sample has arrived.
  std::atomic<bool> m_entered{false};

 private:
  std::mutex m_mutex;
  std::vector<Rendered> m_rendered;
  // Each entry owns one reference.
  std::vector<IMediaSample*> m_held;
};

// Makes a base-class object and returns it with one reference.
template <class T>
CComPtr<T> Make() {
  HRESULT hr = S_OK;
  T* object = new T(nullptr, &hr);
  CComPtr<T> made;
  // A base-class object starts with a count of zero. This call makes it one, and Attach takes that
  // reference over without adding another, so the object dies with the last CComPtr.
  static_cast<INonDelegatingUnknown*>(object)->NonDelegatingAddRef();
  made.Attach(object);
  return made;
}

// The index follows the enumerator's order and must name an existing pin. The result holds its own
// reference and may outlive the enumerator.
inline CComPtr<IPin> PinOf(IBaseFilter* filter, int index) {
  CComPtr<IEnumPins> pins;
  filter->EnumPins(&pins);
  CComPtr<IPin> pin;
  pins->Skip(static_cast<ULONG>(index));
  pins->Next(1, &pin, nullptr);
  return pin;
}

// Polls until done() or about 10 s passed.
template <class F>
bool WaitFor(F done) {
  // done() is asked before the first sleep, so a condition that already holds costs no wait; 5000
  // rounds of 2 ms make the 10 s. The last call catches a change during the final sleep. As done()
  // runs once more after success, it should have no side effects.
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

}  // namespace toy
