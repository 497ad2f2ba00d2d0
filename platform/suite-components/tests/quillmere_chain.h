// The conversion chain with the frame converter, loaded from its module as
// the engine loads it: the graph shape the engine builds, for the tests and
// the benchmark that run whole conversions through the graph.
#pragma once

#include "sink_filters_harness.h"

#include <dshow/suite/quillmere_interfaces.h>

#include <string>
#include <utility>

namespace sinktest {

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
    HRESULT hr =
        ComGetClassObjectFromModule(m_module, CLSID_Quillmere, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  }

 private:
  HMODULE m_module;
};

struct ConversionOptions {
  int width = 704;
  int height = 396;
  double quality = 0.75;
  std::u16string creationDate = u"2009-03-15\n";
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
    // The source renders into the placeholder writer; what reaches it is
    // taken apart and led into the chain instead.
    CComPtr<IBaseFilter> placeholder = Create<IBaseFilter>(CLSID_WMAsfWriter);
    HRESULT hr = graph->AddFilter(placeholder, u"WM ASF Writer");
    if (FAILED(hr)) return hr;
    if (FAILED(hr = graph->RenderFile(win32::PathFromNative(input).c_str(), nullptr))) return hr;
    CComPtr<IPin> videoOut, audioOut;
    for (int i = 0;; ++i) {
      CComPtr<IEnumPins> pins;
      placeholder->EnumPins(&pins);
      pins->Skip(static_cast<ULONG>(i));
      CComPtr<IPin> pin, peer;
      if (pins->Next(1, &pin, nullptr) != S_OK) break;
      AM_MEDIA_TYPE mt{};
      if (FAILED(pin->ConnectedTo(&peer)) || FAILED(pin->ConnectionMediaType(&mt))) continue;
      (mt.majortype == MEDIATYPE_Video ? videoOut : audioOut) = peer;
      FreeMediaType(mt);
    }
    if (FAILED(hr = graph->RemoveFilter(placeholder))) return hr;
    if (!videoOut) return VFW_E_CANNOT_RENDER;

    CComPtr<StopTimeDropper> support = MakeFilter<StopTimeDropper>();
    CComPtr<IBaseFilter> quillmere, encoder, audio, mux, writer;
    hr = module.CreateFilter(&quillmere);
    if (FAILED(hr)) return hr;
    encoder = Create<IBaseFilter>(CLSID_MJPGEnc);
    audio = Create<IBaseFilter>(CLSID_ACMWrapper);
    mux = Create<IBaseFilter>(CLSID_AviDest);
    writer = Create<IBaseFilter>(CLSID_FileWriter);
    if (!encoder || !audio || !mux || !writer) return E_FAIL;
    const std::pair<IBaseFilter*, const char16_t*> filters[] = {{support, u"Mjpg Support"}, {quillmere, u"Quillmere"},
                                                                {encoder, u"MJPG Encoder"}, {audio, u"Audio Encoder"},
                                                                {mux, u"Avi Muxer"},        {writer, u"File Writer"}};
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
    if (audioOut) {
      if (FAILED(hr = graph->Connect(audioOut, FindPin(audio, PINDIR_INPUT)))) return hr;
      if (FAILED(hr = ConnectFilters(graph, audio, mux))) return hr;
    } else if (FAILED(hr = graph->RemoveFilter(audio))) {
      return hr;
    }
    if (FAILED(hr = graph->Connect(videoOut, FindPin(support, PINDIR_INPUT)))) return hr;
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
