// Graph pieces for the encoding-side tests: a push source that plays a movie
// through the decode core (one pin per stream), a pass-through that drops
// stop times as the engine's own first video filter does, a renderer that
// keeps what it gets, and the conversion chain itself.
#pragma once

#include <com/ptr.h>
#include <dshow/dshow.h>
#include <dshow/suite/quillmere_interfaces.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include "ffsource/media_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sinktest {

RAVELIN_DEFINE_GUID(CLSID_ReaderSource, 0x5E1C0001, 0x2B3A, 0x4C4D, 0x9E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0x01);
RAVELIN_DEFINE_GUID(CLSID_StopTimeDropper, 0x5E1C0002, 0x2B3A, 0x4C4D, 0x9E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0x02);
RAVELIN_DEFINE_GUID(CLSID_Keeper, 0x5E1C0003, 0x2B3A, 0x4C4D, 0x9E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0x03);

// Makes a base-class object and returns it with one reference.
template <class T, class... Args>
CComPtr<T> MakeFilter(Args&&... args) {
  HRESULT hr = S_OK;
  T* object = new T(std::forward<Args>(args)..., &hr);
  static_cast<INonDelegatingUnknown*>(object)->NonDelegatingAddRef();
  CComPtr<T> made;
  made.Attach(object);
  return made;
}

inline CComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool unconnected = true) {
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return {};
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    pin->QueryDirection(&dir);
    if (dir != wanted) continue;
    if (!unconnected || pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) return pin;
  }
  return {};
}

inline CMediaType VideoInfoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frame) {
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
  vih->bmiHeader.biSizeImage = DibRowBytes(bits, width) * static_cast<DWORD>(height < 0 ? -height : height);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

inline CMediaType PcmType(const WAVEFORMATEX& wave) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
  mt.SetSampleSize(wave.nBlockAlign);
  return mt;
}

class ReaderSource;

// One stream of a movie, decoded by the core and pushed in real time order.
class ReaderStream final : public CSourceStream, public IMediaSeeking {
 public:
  ReaderStream(ReaderSource* source, const std::string& path, ffsource::MediaItem kind, ffsource::VideoLayout layout,
               HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  bool Usable() const { return m_usable; }
  REFERENCE_TIME Duration() const { return m_duration; }

  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_type);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return MediaTypesEqual(*mt, m_type) ? S_OK : S_FALSE; }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES want = *props, got{};
    want.cBuffers = std::max<LONG>(want.cBuffers, 4);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, static_cast<LONG>(m_bufferBytes));
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    return alloc->SetProperties(&want, &got);
  }
  HRESULT OnThreadStartPlay() override {
    const HRESULT hr = Open(&m_reader);
    if (FAILED(hr)) return hr;
    m_pending.clear();
    m_pendingStart = 0;
    return DeliverNewSegment(0, m_duration, 1.0);
  }
  HRESULT OnThreadDestroy() override {
    m_reader.reset();
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override;

  // IMediaSeeking: the duration and media time, nothing to position.
  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    *caps = AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* caps) override { return *caps == AM_SEEKING_CanGetDuration ? S_OK : S_FALSE; }
  STDMETHODIMP IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    *d = m_duration;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double r) override { return r == 1.0 ? S_OK : E_NOTIMPL; }
  STDMETHODIMP GetRate(double* r) override {
    *r = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* p) override {
    *p = 0;
    return S_OK;
  }

 private:
  HRESULT Open(std::unique_ptr<ffsource::MediaReader>* reader) const {
    ffsource::MediaReaderOptions options;
    options.layout = m_layout;
    options.video = m_kind == ffsource::MediaItem::Video;
    options.audio = !options.video;
    return ffsource::MediaReader::Open(win32::PathFromNative(m_path), options, reader);
  }

  std::string m_path;
  ffsource::MediaItem m_kind;
  ffsource::VideoLayout m_layout;
  bool m_usable = false;
  CMediaType m_type;
  size_t m_bufferBytes = 0;
  REFERENCE_TIME m_duration = 0;
  int m_channels = 0;
  int m_rate = 0;
  std::unique_ptr<ffsource::MediaReader> m_reader;
  std::vector<BYTE> m_pending;  // audio that did not fit the last buffer
  REFERENCE_TIME m_pendingStart = 0;
};

class ReaderSource final : public CSource {
 public:
  ReaderSource(const std::string& path, ffsource::VideoLayout layout, HRESULT* phr)
      : CSource(u"Reader source", nullptr, CLSID_ReaderSource, phr) {
    for (ffsource::MediaItem kind : {ffsource::MediaItem::Video, ffsource::MediaItem::Audio}) {
      HRESULT hr = S_OK;
      auto* stream = new ReaderStream(this, path, kind, layout, &hr);
      if (!stream->Usable()) {
        delete stream;  // removes itself from the filter
      } else {
        (kind == ffsource::MediaItem::Video ? video : audio) = stream;
      }
    }
  }
  ReaderStream* video = nullptr;
  ReaderStream* audio = nullptr;
};

inline ReaderStream::ReaderStream(ReaderSource* source, const std::string& path, ffsource::MediaItem kind,
                                  ffsource::VideoLayout layout, HRESULT* phr)
    : CSourceStream(u"Reader stream", phr, source, kind == ffsource::MediaItem::Video ? u"Video" : u"Audio"),
      m_path(path),
      m_kind(kind),
      m_layout(layout) {
  std::unique_ptr<ffsource::MediaReader> reader;
  if (FAILED(Open(&reader))) return;
  m_duration = reader->File().Duration();
  if (kind == ffsource::MediaItem::Video && reader->Video() != nullptr) {
    const ffsource::VideoDecoder& v = *reader->Video();
    const GUID& sub = layout == ffsource::VideoLayout::YUY2    ? MEDIASUBTYPE_YUY2
                      : layout == ffsource::VideoLayout::RGB24 ? MEDIASUBTYPE_RGB24
                                                               : MEDIASUBTYPE_RGB32;
    REFERENCE_TIME frame = reader->File().VideoStreams().empty() ? 0 : reader->File().VideoStreams()[0].avgTimePerFrame;
    m_type = VideoInfoType(sub, v.Width(), v.Height(), frame);
    m_bufferBytes = v.FrameSize();
    m_usable = true;
  } else if (kind == ffsource::MediaItem::Audio && reader->Audio() != nullptr) {
    m_channels = reader->Audio()->Channels();
    m_rate = reader->Audio()->Rate();
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(m_channels);
    wave.nSamplesPerSec = static_cast<DWORD>(m_rate);
    wave.wBitsPerSample = 16;
    wave.nBlockAlign = static_cast<WORD>(2 * m_channels);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    m_type = PcmType(wave);
    m_bufferBytes = 64 * 1024;
    m_usable = true;
  }
}

inline HRESULT ReaderStream::FillBuffer(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const size_t room = static_cast<size_t>(sample->GetSize());
  if (m_kind == ffsource::MediaItem::Audio && m_pending.empty()) {
    ffsource::MediaItem item;
    ffsource::VideoFrameInfo frame;
    ffsource::AudioChunk chunk;
    const HRESULT hr = m_reader->Read(&item, &frame, &chunk);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    const auto* bytes = reinterpret_cast<const BYTE*>(chunk.samples);
    m_pending.assign(bytes, bytes + chunk.Bytes(m_channels));
    m_pendingStart = chunk.start;
  }
  if (m_kind == ffsource::MediaItem::Audio) {
    const size_t block = static_cast<size_t>(2 * m_channels);
    const size_t take = std::min(m_pending.size(), room / block * block);
    std::memcpy(data, m_pending.data(), take);
    sample->SetActualDataLength(static_cast<LONG>(take));
    REFERENCE_TIME start = m_pendingStart;
    REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(take / block) * kUnitsPerSecond / m_rate;
    sample->SetTime(&start, &stop);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(take));
    m_pendingStart = stop;
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }
  ffsource::MediaItem item;
  ffsource::VideoFrameInfo frame;
  ffsource::AudioChunk chunk;
  HRESULT hr = m_reader->Read(&item, &frame, &chunk);
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  hr = m_reader->Video()->WriteFrame(data, room);
  if (FAILED(hr)) return hr;
  sample->SetActualDataLength(static_cast<LONG>(m_bufferBytes));
  REFERENCE_TIME start = frame.start, stop = frame.stop;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

// Passes video on and forgets the stop times, as the engine's first video
// filter does: the frame converter must work from start times alone.
class StopTimeDropper final : public CTransInPlaceFilter {
 public:
  explicit StopTimeDropper(HRESULT* phr)
      : CTransInPlaceFilter(u"Mjpg Support", nullptr, CLSID_StopTimeDropper, phr, true) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->FormatType() == FORMAT_VideoInfo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) sample->SetTime(&start, &start);
    return S_OK;
  }
};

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
    k.sync = sample->IsSyncPoint() == S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    k.data.assign(data, data + sample->GetActualDataLength());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.push_back(std::move(k));
    return S_OK;
  }
  std::vector<Kept> Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept;
  }

 private:
  std::mutex m_mutex;
  std::vector<Kept> m_kept;
};

template <class I>
CComPtr<I> Create(REFCLSID clsid) {
  CComPtr<I> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ComIidOf<I>(), reinterpret_cast<void**>(&object));
  return object;
}

// The frame converter from its module, as the engine loads it.
class QuillmereModule {
 public:
  QuillmereModule() : m_module(LoadLibraryW(u"Quillmere.ax")) {}
  ~QuillmereModule() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  QuillmereModule(const QuillmereModule&) = delete;
  QuillmereModule& operator=(const QuillmereModule&) = delete;

  bool Loaded() const { return m_module != nullptr; }
  HRESULT CreateFilter(IBaseFilter** filter) const {
    CComPtr<IClassFactory> factory;
    HRESULT hr = ComGetClassObjectFromModule(m_module, CLSID_Quillmere, IID_IClassFactory,
                                             reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  }

 private:
  HMODULE m_module;
};

inline HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  CComPtr<IPin> out = FindPin(from, PINDIR_OUTPUT);
  CComPtr<IPin> in = FindPin(to, PINDIR_INPUT);
  if (!out || !in) return VFW_E_NOT_FOUND;
  return graph->ConnectDirect(out, in, nullptr);
}

struct ConversionOptions {
  int width = 704;
  int height = 396;
  double quality = 0.75;
  std::u16string creationDate = u"2009-03-15\n";
  ffsource::VideoLayout layout = ffsource::VideoLayout::RGB24;
};

// The engine's graph shape: source -> pass-through -> Quillmere -> MJPG
// Encoder -> Avi Muxer -> File Writer, audio -> Audio Encoder -> Avi Muxer.
// The module stays loaded for the chain's life; the graph goes first.
struct ConversionChain {
  QuillmereModule module;
  CComPtr<IGraphBuilder> graph;

  HRESULT Build(const std::string& input, const std::string& output, const ConversionOptions& o) {
    graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    if (!graph || !module.Loaded()) return E_FAIL;
    CComPtr<ReaderSource> source = MakeFilter<ReaderSource>(input, o.layout);
    CComPtr<StopTimeDropper> support = MakeFilter<StopTimeDropper>();
    CComPtr<IBaseFilter> quillmere, encoder, audio, mux, writer;
    HRESULT hr = module.CreateFilter(&quillmere);
    if (FAILED(hr)) return hr;
    encoder = Create<IBaseFilter>(CLSID_MJPGEnc);
    audio = Create<IBaseFilter>(CLSID_ACMWrapper);
    mux = Create<IBaseFilter>(CLSID_AviDest);
    writer = Create<IBaseFilter>(CLSID_FileWriter);
    if (!encoder || !audio || !mux || !writer) return E_FAIL;
    const std::pair<IBaseFilter*, const char16_t*> filters[] = {
        {source, u"Source"}, {support, u"Mjpg Support"}, {quillmere, u"Quillmere"}, {encoder, u"MJPG Encoder"},
        {audio, u"Audio Encoder"}, {mux, u"Avi Muxer"}, {writer, u"File Writer"}};
    for (const auto& [filter, name] : filters) {
      hr = graph->AddFilter(filter, name);
      if (FAILED(hr)) return hr;
    }
    CComQIPtr<IConfigInterleaving> interleaving(mux);
    const REFERENCE_TIME interleave = 2000000, preroll = 0;
    interleaving->put_Mode(INTERLEAVE_FULL);
    interleaving->put_Interleaving(&interleave, &preroll);
    CComPtr<IMediaPropertyBag> bag = Create<IMediaPropertyBag>(CLSID_MediaPropertyBag);
    VARIANT date;
    VariantInit(&date);
    date.vt = VT_BSTR;
    date.bstrVal = SysAllocString(o.creationDate.c_str());
    bag->Write(u"INFO/ICRD", &date);
    VariantClear(&date);
    CComQIPtr<IPersistMediaPropertyBag> persist(mux);
    if (FAILED(hr = persist->Load(bag, nullptr))) return hr;
    CComQIPtr<IFileSinkFilter> sink(writer);
    if (FAILED(hr = sink->SetFileName(win32::PathFromNative(output).c_str(), nullptr))) return hr;
    if (FAILED(hr = ConnectFilters(graph, mux, writer))) return hr;

    CComQIPtr<IQuillmereSettings> settings(quillmere);
    CComQIPtr<IQuillmereFrameRate> rate(quillmere);
    if (!settings || !rate) return E_NOINTERFACE;
    settings->SetFilterQuality(3);
    settings->SetScaleMode(2);
    settings->SetOutputSize(o.width, o.height);
    settings->SetOutputPixelAspect(1, 1);
    int32_t num = -1, den = -1;
    if (FAILED(hr = rate->GetInputFrameRate(&num, &den))) return hr;
    if (FAILED(hr = rate->SetOutputFrameRate(30000, 1000))) return hr;

    // Audio first, as the engine connects it: stream 0 is audio.
    if (source->audio != nullptr) {
      if (FAILED(hr = graph->ConnectDirect(source->audio, FindPin(audio, PINDIR_INPUT), nullptr))) return hr;
      if (FAILED(hr = ConnectFilters(graph, audio, mux))) return hr;
    } else if (FAILED(hr = graph->RemoveFilter(audio))) {
      return hr;
    }
    if (source->video == nullptr) return VFW_E_CANNOT_RENDER;
    if (FAILED(hr = graph->ConnectDirect(source->video, FindPin(support, PINDIR_INPUT), nullptr))) return hr;
    if (FAILED(hr = ConnectFilters(graph, support, quillmere))) return hr;
    if (FAILED(hr = ConnectFilters(graph, quillmere, encoder))) return hr;
    CComPtr<IAMVideoCompression> compression;
    FindPin(encoder, PINDIR_OUTPUT)->QueryInterface(IID_IAMVideoCompression, reinterpret_cast<void**>(&compression));
    if (!compression || FAILED(hr = compression->put_Quality(o.quality))) return E_NOINTERFACE;
    if (FAILED(hr = ConnectFilters(graph, encoder, mux))) return hr;
    CComQIPtr<IMediaFilter> mediaFilter(graph);
    return mediaFilter->SetSyncSource(nullptr);
  }

  // Runs to the end; the event that ended it in *code.
  HRESULT Run(LONG* code, LONG timeoutMs = 120000) {
    CComQIPtr<IMediaControl> control(graph);
    CComQIPtr<IMediaEvent> events(graph);
    HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    hr = events->WaitForCompletion(timeoutMs, code);
    control->Stop();
    return hr;
  }
};

}  // namespace sinktest
