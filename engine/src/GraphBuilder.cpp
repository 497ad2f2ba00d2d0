/*
 * Builds and finishes the conversion graph of one job on top of the source part made by the
 * plug-in. SetupGraph adds a placeholder writer, lets the plug-in connect its decoders to it, then
 * replaces that writer with the engine's own chain and sets the encoder's quality. Finishing
 * removes the clock, measures the duration, applies the output profile and sets the positions.
 * With leaveOpen the link into the encoder is cut and its two ends are kept, and finishing waits
 * for CompleteOpenChain. Sizes, aspect and duration flow between the steps through the shared
 * input and settings objects.
 */
#include "GraphBuilder.h"

#include "FilterLoader.h"
#include "GraphDump.h"
#include "GraphNames.h"
#include "LibraryState.h"
#include "MjpgSupportFilter.h"
#include "MuxSettings.h"
#include "PluginDiscovery.h"
#include "PluginHelper.h"
#include "PostQMFilter.h"
#include "WideText.h"
#include "WindowsMediaProfile.h"

#include <dshow/suite/quillmere_interfaces.h>

#include <algorithm>
#include <cstdlib>

namespace tesvane {

namespace {

// Version and description buffers of the encoder's GetInfo, in characters.
constexpr int kInfoBufferLength = 2048;

HRESULT Fail(HRESULT hr, int line) {
  TheLibraryState().LogFailure(hr, __FILE__, line);
  return hr;
}
// Evaluates the expression once and leaves the calling function on failure. Being a macro, it logs
// the line of the call itself, and the do/while form lets it stand as a single statement after an
// if without braces.
#define RETURN_IF_FAILED(expr)                   \
  do {                                           \
    const HRESULT hr_ = (expr);                  \
    if (FAILED(hr_)) return Fail(hr_, __LINE__); \
  } while (0)

HRESULT FindNamed(IFilterGraph* graph, const char16_t* name, IBaseFilter** out) {
  const HRESULT hr = graph->FindFilterByName(name, out);
  return FAILED(hr) ? Fail(hr, __LINE__) : hr;
}

// The caller's pointer is written only once the filter is in the graph; on an earlier failure the
// local pointer releases the new filter. Detach then passes that reference to the caller.
HRESULT AddOwnFilter(IFilterGraph* graph, HRESULT (*create)(IBaseFilter**), const char16_t* name, IBaseFilter** out) {
  CComPtr<IBaseFilter> filter;
  RETURN_IF_FAILED(create(&filter));
  RETURN_IF_FAILED(graph->AddFilter(filter, name));
  *out = filter.Detach();
  return S_OK;
}

}  // namespace

// Input, settings, extra filters and plug-in records are held by reference, so they must outlive
// the builder. Results such as the source size and the duration are written back into the caller's
// objects.
GraphBuilder::GraphBuilder(IGraphBuilder* graph, ConversionInput& input, ConversionSettings& settings,
                           const std::vector<ExtraVideoFilter>& extraFilters, const std::vector<PluginRecord>& plugins)
    : m_graph(graph), m_input(input), m_settings(settings), m_extraFilters(extraFilters), m_plugins(plugins) {}

GraphBuilder::~GraphBuilder() { ReleaseAll(); }

void GraphBuilder::ReleaseAll() {
  // A plug-in may still hold a reference to its helper, so dropping ours is not enough: each
  // helper is detached first. Everything is empty afterwards, so the destructor can run this again
  // after an explicit call.
  for (const CComPtr<DirectShowConverterPluginHelper>& helper : m_helpers) helper->Detach();
  m_helpers.clear();
  m_plugin.Release();
  m_openEncoder.Release();
  m_openUpstream.Release();
}

// The order matters: the placeholder writer must be there before the plug-in runs, and the
// conversion chain can be built only from what the plug-in connected to it.
HRESULT GraphBuilder::SetupGraph(bool leaveOpen) {
  if (!m_graph) return E_POINTER;
  CComPtr<IBaseFilter> writer;
  HRESULT hr = AddFilterByClsid(m_graph, CLSID_WMAsfWriter, kWmAsfWriterName, &writer);
  if (FAILED(hr)) return hr;
  // The graph keeps its own reference to the writer, and BuildConversionChain later finds it by
  // name.
  writer.Release();
  RETURN_IF_FAILED(RunPlugin());
  DumpGraph(m_graph, u"plugin - SetupEngine");
  hr = AddSpecialFiltersAndSetup(leaveOpen);
  if (FAILED(hr)) return hr;
  DumpGraph(m_graph, u"addSpecialFiltersAndSetup");
  if (leaveOpen) return S_OK;
  CComPtr<IBaseFilter> encoder;
  RETURN_IF_FAILED(FindNamed(m_graph, kMjpegEncoderName, &encoder));
  return FinishEncoderChain(encoder);
}

HRESULT GraphBuilder::ChoosePlugin() {
  // The qualified name is needed because the method hides the free function of the same name.
  m_plugin = tesvane::ChoosePlugin(m_plugins, m_input.fileType);
  return m_plugin ? S_OK : E_OUTOFMEMORY;
}

HRESULT GraphBuilder::RunPlugin() {
  RETURN_IF_FAILED(ChoosePlugin());
  CComPtr<DirectShowConverterPluginHelper> helper = DirectShowConverterPluginHelper::Make(this);
  if (!helper) return E_OUTOFMEMORY;
  // Stored before the plug-in sees it, so that ReleaseAll can cut the helper off even when
  // SetupEngine fails.
  m_helpers.push_back(helper);
  return m_plugin->SetupEngine(static_cast<IDraskellPluginHelper*>(helper.p));
}

HRESULT GraphBuilder::AddSpecialFiltersAndSetup(bool leaveOpen) {
  HRESULT hr = BuildConversionChain();
  if (FAILED(hr)) return hr;
  CComPtr<IBaseFilter> encoder;
  RETURN_IF_FAILED(FindNamed(m_graph, kMjpegEncoderName, &encoder));
  RETURN_IF_FAILED(SetEncoderQuality(encoder));
  // The quality is already set by now. InsertExtraFilter deals with leaveOpen itself, so the code
  // below serves only jobs without an extra filter.
  if (!m_extraFilters.empty()) return InsertExtraFilter(encoder, leaveOpen);
  if (!leaveOpen) return S_OK;
  // The encoder's input stays free until the run connects it.
  CComPtr<IPin> input, upstream;
  // FindPin can succeed without finding a pin, so here and elsewhere both the result and the
  // pointer are checked.
  hr = FindPin(encoder, PINDIR_INPUT, kVideoPin, false, nullptr, &input);
  if (FAILED(hr)) return hr;
  if (!input) return Fail(VFW_E_NOT_FOUND, __LINE__);
  // The peer has to be read before the disconnect, because a disconnected pin no longer knows what
  // it was joined to.
  if (FAILED(input->ConnectedTo(&upstream)) || !upstream) return Fail(VFW_E_NOT_CONNECTED, __LINE__);
  RETURN_IF_FAILED(DisconnectBothSides(m_graph, input));
  // Kept only after the disconnect succeeded, so IsLeftOpen is true only for a chain that really
  // has been cut.
  m_openEncoder = encoder;
  m_openUpstream = upstream;
  return S_OK;
}

HRESULT GraphBuilder::SetEncoderQuality(IBaseFilter* encoder) {
  CComPtr<IPin> output;
  HRESULT hr = FindPin(encoder, PINDIR_OUTPUT, kAnyPin, false, nullptr, &output);
  if (FAILED(hr)) return hr;
  // The compression interface is asked of the encoder's output pin, not of the filter itself.
  CComQIPtr<IAMVideoCompression> compression(output.p);
  if (!compression) return Fail(E_NOINTERFACE, __LINE__);
  std::vector<WCHAR> version(kInfoBufferLength), description(kInfoBufferLength);
  // GetInfo takes buffer sizes in bytes, while the buffers are sized in characters: 2048
  // characters of two bytes each make 4096.
  int versionBytes = kInfoBufferLength * sizeof(WCHAR), descriptionBytes = kInfoBufferLength * sizeof(WCHAR);
  LONG keyFrameRate = 0, pFramesPerKey = 0, capabilities = 0;
  double defaultQuality = 0;
  RETURN_IF_FAILED(compression->GetInfo(version.data(), &versionBytes, description.data(), &descriptionBytes,
                                        &keyFrameRate, &pFramesPerKey, &defaultQuality, &capabilities));
  // An encoder without a quality setting is no error; it simply keeps its own default.
  if ((capabilities & CompressionCaps_CanQuality) == 0) return S_OK;
  double quality = GetEncoderQuality(TheLibraryState());
  if (quality < 0 || quality > 1) {
    // A quality the encoder would refuse is brought into its range.
    quality = std::clamp(quality, 0.0, 1.0);
    LogText(FormatText(u"_quality out of range, %f used", quality));
  }
  RETURN_IF_FAILED(compression->put_Quality(quality));
  return S_OK;
}

// Turns upstream -> encoder into upstream -> filter -> encoder. Only the first entry of the list
// is used, so the caller must make sure that the list is not empty.
HRESULT GraphBuilder::InsertExtraFilter(IBaseFilter* encoder, bool leaveOpen) {
  const ExtraVideoFilter& extra = m_extraFilters.front();
  CComPtr<IPin> encoderInput, upstream;
  HRESULT hr = FindPin(encoder, PINDIR_INPUT, kVideoPin, false, nullptr, &encoderInput);
  if (FAILED(hr)) return hr;
  if (!encoderInput) return Fail(VFW_E_NOT_FOUND, __LINE__);
  if (FAILED(encoderInput->ConnectedTo(&upstream)) || !upstream) return Fail(VFW_E_NOT_CONNECTED, __LINE__);
  RETURN_IF_FAILED(DisconnectBothSides(m_graph, encoderInput));
  CComPtr<IBaseFilter> filter;
  // An empty dllName arrives as an empty string, which makes CreateFilter take the class from the
  // class table.
  RETURN_IF_FAILED(CreateFilter(&filter, extra.dllName.c_str(), extra.clsid));
  RETURN_IF_FAILED(m_graph->AddFilter(filter, extra.filterName.c_str()));
  CComPtr<IPin> filterInput, filterOutput;
  hr = FindPin(filter, PINDIR_INPUT, kAnyPin, false, nullptr, &filterInput);
  if (FAILED(hr)) return hr;
  if (!filterInput) return Fail(VFW_E_NOT_FOUND, __LINE__);
  // Connect may add converting filters in between when the two pins share no format.
  RETURN_IF_FAILED(m_graph->Connect(upstream, filterInput));
  hr = FindPin(filter, PINDIR_OUTPUT, kAnyPin, false, nullptr, &filterOutput);
  if (FAILED(hr)) return hr;
  if (!filterOutput) return Fail(VFW_E_NOT_FOUND, __LINE__);
  if (leaveOpen) {
    m_openEncoder = encoder;
    // The filter is already in the path, so the pin kept for later is its output rather than the
    // decoder side's. CompleteOpenChain then needs no knowledge of the extra filter.
    m_openUpstream = filterOutput;
    return S_OK;
  }
  RETURN_IF_FAILED(m_graph->Connect(filterOutput, encoderInput));
  // The chain is final only now: a later restore must keep the filter in.
  return RecordFilterLines(m_graph, &m_videoLine, &m_audioLine);
}

// Gives E_UNEXPECTED when no chain was left open, and also on a second call after the link was
// made. If the connection fails, both ends are still kept.
HRESULT GraphBuilder::CompleteOpenChain() {
  if (!m_openEncoder || !m_openUpstream) return Fail(E_UNEXPECTED, __LINE__);
  CComPtr<IPin> input;
  HRESULT hr = FindPin(m_openEncoder, PINDIR_INPUT, kVideoPin, false, nullptr, &input);
  if (FAILED(hr)) return hr;
  if (!input) return Fail(VFW_E_NOT_FOUND, __LINE__);
  RETURN_IF_FAILED(m_graph->Connect(m_openUpstream, input));
  // The local reference keeps the encoder at hand while the members are cleared. IsLeftOpen is
  // therefore already false during the finishing steps, even if one of them fails.
  CComPtr<IBaseFilter> encoder = m_openEncoder;
  m_openEncoder.Release();
  m_openUpstream.Release();
  return FinishEncoderChain(encoder);
}

// The pin must be connected, since the size and aspect come from the media type agreed on its
// connection.
HRESULT GraphBuilder::ReadSourceFormat(IPin* pin, bool onlyMissingSize) {
  CMediaType type;
  RETURN_IF_FAILED(pin->ConnectionMediaType(&type));
  const BITMAPINFOHEADER* header = PictureHeaderOf(type);
  if (header == nullptr) return Fail(VFW_E_INVALIDMEDIATYPE, __LINE__);
  const int32_t width = header->biWidth;
  // A negative height marks a top-down picture, so -1080 is read as 1080 lines.
  const int32_t height = static_cast<int32_t>(std::llabs(header->biHeight));
  // Without a better source the picture aspect is the frame size itself: 720x576 gives 720:576,
  // which the reduction below turns into 5:4.
  int32_t ax = width, ay = height;
  if (type.formattype == FORMAT_VideoInfo2) {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    m_input.interlaced = (info->dwInterlaceFlags & AMINTERLACE_IsInterlaced) != 0;
    // A format without a picture aspect has square pixels.
    if (info->dwPictAspectRatioX != 0 && info->dwPictAspectRatioY != 0) {
      ax = static_cast<int32_t>(info->dwPictAspectRatioX);
      ay = static_cast<int32_t>(info->dwPictAspectRatioY);
    }
    if (!onlyMissingSize || m_input.sourceWidth == 0) m_input.sourceWidth = width;
    if (!onlyMissingSize || m_input.sourceHeight == 0) m_input.sourceHeight = height;
  } else {
    m_input.sourceWidth = width;
    m_input.sourceHeight = height;
  }
  // An aspect that is already set, by the caller or by an earlier reading, wins over the one found
  // in the format.
  if (m_input.aspectX <= 0 || m_input.aspectY <= 0) {
    m_input.aspectX = ax;
    m_input.aspectY = ay;
  }
  // The even-size step needs reduced terms, also when the caller gave them.
  ReduceRatio(m_input.aspectX, m_input.aspectY);
  return S_OK;
}

// Both interfaces are optional, and a filter lacking one just skips that block. The effective
// output size must have been computed before this runs.
HRESULT GraphBuilder::ConfigureQuillmere(IBaseFilter* quillmere) {
  if (CComQIPtr<IQuillmereSettings> settings(quillmere); settings) {
    settings->SetFilterQuality(3);
    settings->SetScaleMode(2);
    settings->SetOutputSize(m_settings.effective.width, m_settings.effective.height);
    settings->SetSourceAspect(m_input.aspectX, m_input.aspectY, 1);
    settings->SetOutputPixelAspect(1, 1);
  }
  if (CComQIPtr<IQuillmereFrameRate> rate(quillmere); rate) {
    int32_t inputNumerator = 0, inputDenominator = 0;
    RETURN_IF_FAILED(rate->GetInputFrameRate(&inputNumerator, &inputDenominator));
    int numerator = 0, denominator = 0;
    GetOutputFrameRate(TheLibraryState(), &numerator, &denominator);
    if (IsFrameLogEnabled()) LogText(FormatText(u"Set Framerate to %d / %d", numerator, denominator));
    RETURN_IF_FAILED(rate->SetOutputFrameRate(numerator, denominator));
  }
  return S_OK;
}

// Works in this order: add the muxer and file writer, find the decoder pins that feed the
// placeholder writer, read their format, compute the output size, remove the writer, then link the
// new chain from the decoders down to the muxer. The first failure ends it and leaves the graph
// partly built.
HRESULT GraphBuilder::BuildConversionChain() {
  CComPtr<IBaseFilter> quillmere, muxer, fileWriter, videoSink;
  HRESULT hr = AddQuillmereFilter(m_graph, &quillmere);
  if (FAILED(hr)) return hr;

  if (FAILED(hr = AddAviMuxer(m_graph, m_input, &muxer))) return hr;
  if (FAILED(hr = AddFilterByClsid(m_graph, CLSID_FileWriter, kFileWriterName, &fileWriter))) return hr;
  CComQIPtr<IFileSinkFilter> sink(fileWriter);
  if (!sink) return Fail(E_NOINTERFACE, __LINE__);
  RETURN_IF_FAILED(sink->SetFileName(m_settings.composedPath.c_str(), nullptr));
  if (FAILED(hr = AddFilterByClsid(m_graph, CLSID_VideoRenderer, kVideoSinkName, &videoSink))) return hr;
  // ConnectFilters takes the receiving filter first and the delivering one second, the reverse of
  // the data flow.
  if (FAILED(hr = ConnectFilters(m_graph, fileWriter, muxer, kAnyPin, false))) return hr;

  CComPtr<IBaseFilter> asfWriter;
  RETURN_IF_FAILED(FindNamed(m_graph, kWmAsfWriterName, &asfWriter));
  CComPtr<IPin> videoWriterIn, videoUpPin, audioWriterIn, audioUpPin;
  CComPtr<IBaseFilter> videoUp, audioUp;
  // The writer's connections are what shows which decoder outputs the plug-in chose, so they are
  // looked up while the writer is still in the graph.
  if (FAILED(hr = FindWriterInputUpstream(MEDIATYPE_Video, asfWriter, &videoWriterIn, &videoUpPin, &videoUp))) {
    return hr;
  }
  if (FAILED(hr = FindWriterInputUpstream(MEDIATYPE_Audio, asfWriter, &audioWriterIn, &audioUpPin, &audioUp))) {
    return hr;
  }
  // The any-pin fallback of the writer search may land on the other kind.
  if (audioUpPin && audioUpPin.IsEqualObject(videoUpPin)) {
    audioUpPin.Release();
    audioUp.Release();
  }
  // Without decoded video there is nothing to convert.
  if (!videoUpPin) return Fail(VFW_E_CANNOT_RENDER, __LINE__);
  // Decided only after the check for a shared pin, so a source whose two searches ended at the
  // same pin counts as video only. Each later audio step depends on this flag.
  const bool withAudio = audioUpPin != nullptr;
  if (!withAudio) LogText(u"no audio stream: the output has video only");

  CComPtr<IBaseFilter> audioEncoder, encoder, mjpgSupport;
  if (withAudio && FAILED(hr = AddFilterByClsid(m_graph, CLSID_ACMWrapper, kAudioEncoderName, &audioEncoder))) {
    return hr;
  }
  if (FAILED(hr = AddFilterByClsid(m_graph, CLSID_MJPGEnc, kMjpegEncoderName, &encoder))) return hr;
  if (FAILED(hr = AddOwnFilter(m_graph, &CMjpgSupportFilter::Create, kMjpgSupportName, &mjpgSupport))) return hr;

  CComQIPtr<IMediaSeeking> seeking(m_graph.p);
  if (!seeking) return Fail(E_NOINTERFACE, __LINE__);
  // Media time counts in units of 100 nanoseconds, so ten seconds read as 100000000. SetupEncoder
  // later reads the graph's duration in this unit.
  RETURN_IF_FAILED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));

  // Must come before the writer is removed, because the pin has a media type to read only while it
  // is connected.
  if (FAILED(hr = ReadSourceFormat(videoUpPin, false))) return hr;
  // The size rule can use a target size only once the duration is known.
  // The graph cannot tell it yet (its only sink, the placeholder writer,
  // does not seek), but the decoders' outputs pass the source's on.
  if (m_input.duration <= 0) {
    // Video is asked first and the first positive duration wins. A missing audio pin gives no
    // seeking interface and is passed over. If neither pin answers, the duration stays unset and
    // the build goes on.
    for (IPin* upstream : {videoUpPin.p, audioUpPin.p}) {
      CComQIPtr<IMediaSeeking> upstreamSeeking(upstream);
      LONGLONG duration = 0;
      if (upstreamSeeking && SUCCEEDED(upstreamSeeking->GetDuration(&duration)) && duration > 0) {
        m_input.duration = duration;
        break;
      }
    }
  }
  // Both the Quillmere setup and the size check of the bypass use the effective size computed
  // here.
  RETURN_IF_FAILED(m_settings.ComputeOutputSize(m_input));
  // Removing the writer breaks its links and so frees the decoder outputs for the new chain.
  if (FAILED(hr = RemoveFilterFromGraph(m_graph, asfWriter))) return hr;

  // The recorded upstream pins are connected, not just any free output.
  CComPtr<IPin> supportIn, audioEncoderIn;
  if (FAILED(hr = FindPin(mjpgSupport, PINDIR_INPUT, kAnyPin, true, nullptr, &supportIn))) return hr;
  if (withAudio) {
    if (FAILED(hr = FindPin(audioEncoder, PINDIR_INPUT, kAnyPin, true, nullptr, &audioEncoderIn))) return hr;
    if (!audioEncoderIn) return Fail(VFW_E_NOT_FOUND, __LINE__);
    RETURN_IF_FAILED(m_graph->Connect(audioUpPin, audioEncoderIn));
  }
  if (!supportIn) return Fail(VFW_E_NOT_FOUND, __LINE__);
  RETURN_IF_FAILED(m_graph->Connect(videoUpPin, supportIn));

  if (FAILED(hr = ConfigureQuillmere(quillmere))) return hr;
  if (FAILED(hr = ConnectFilters(m_graph, quillmere, mjpgSupport, kAnyPin, false))) return hr;
  if (withAudio && FAILED(hr = ConnectFilters(m_graph, muxer, audioEncoder, kAnyPin, false))) return hr;

  CComPtr<IPin> encoderIn;
  if (FAILED(hr = FindPin(encoder, PINDIR_INPUT, kAnyPin, false, nullptr, &encoderIn))) return hr;
  if (!encoderIn) return Fail(VFW_E_NOT_FOUND, __LINE__);

  CComPtr<IBaseFilter> postQM;
  if (FAILED(hr = AddOwnFilter(m_graph, &CPostQMFilter::Create, kPostQMName, &postQM))) return hr;
  // Either link refused means the frames cannot go through Post QM.
  hr = ConnectFilters(m_graph, postQM, quillmere, kAnyPin, false);
  if (SUCCEEDED(hr)) hr = ConnectFilters(m_graph, encoder, postQM, kAnyPin, false);
  if (FAILED(hr)) {
    // The fallback joins the decoder straight to the encoder. When it succeeds, the muxer link
    // below is made just as for the converted path.
    hr = BypassFrameConversion(videoUpPin, videoUp, encoder);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr = ConnectFilters(m_graph, muxer, encoder, kAnyPin, false))) return hr;
  // Recorded while all the links are in place; a chain that is to be left open is cut only after
  // this function returns.
  if (FAILED(hr = RecordFilterLines(m_graph, &m_videoLine, &m_audioLine))) return hr;
  DumpGraph(m_graph, u"reconnected");
  return S_OK;
}

HRESULT GraphBuilder::BypassFrameConversion(IPin* videoUpPin, IBaseFilter* videoUp, IBaseFilter* encoder) {
  // Without the frame converter the frames keep the source's size: a source
  // larger than the output size would give a file the frame cannot show.
  if (m_input.sourceWidth > m_settings.effective.width || m_input.sourceHeight > m_settings.effective.height) {
    LogText(
        FormatText(u"the encoder refuses the converted frames, and the %dx%d source is larger than the "
                   u"%dx%d output: not connected directly",
                   m_input.sourceWidth, m_input.sourceHeight, m_settings.effective.width, m_settings.effective.height));
    // Other steps can fail to connect too, so this flag lets the caller recognise a source that
    // was too large.
    m_refusedBypass = true;
    return Fail(VFW_E_CANNOT_CONNECT, __LINE__);
  }
  // The half-connected frame conversion goes, so that nothing runs idle.
  for (const char16_t* name : {kPostQMName, kQuillmereName, kMjpgSupportName}) {
    CComPtr<IBaseFilter> filter;
    if (SUCCEEDED(m_graph->FindFilterByName(name, &filter))) RETURN_IF_FAILED(RemoveFilterFromGraph(m_graph, filter));
  }
  CComPtr<IPin> encoderIn;
  HRESULT hr = FindPin(encoder, PINDIR_INPUT, kAnyPin, true, nullptr, &encoderIn);
  if (FAILED(hr)) return hr;
  if (!encoderIn) return Fail(VFW_E_NOT_FOUND, __LINE__);
  (void)videoUp;
  // Unlike Connect, ConnectDirect adds no filters in between, so the encoder has to accept the
  // decoder's format as it stands.
  RETURN_IF_FAILED(m_graph->ConnectDirect(videoUpPin, encoderIn, nullptr));
  DumpGraph(m_graph, u"after connect");
  return S_OK;
}

// Expects the encoder's input to be connected, which is why an open chain gets here only through
// CompleteOpenChain. Positions come last, after the duration has been measured.
HRESULT GraphBuilder::FinishEncoderChain(IBaseFilter* encoder) {
  CComQIPtr<IMediaFilter> mediaFilter(m_graph.p);
  if (!mediaFilter) return Fail(E_NOINTERFACE, __LINE__);
  // No clock: the graph runs as fast as its filters allow.
  RETURN_IF_FAILED(mediaFilter->SetSyncSource(nullptr));
  const HRESULT hr = SetupEncoder(encoder);
  if (FAILED(hr)) return hr;
  return ApplyPositions();
}

HRESULT GraphBuilder::SetupEncoder(IBaseFilter* encoder) {
  CComQIPtr<IMediaSeeking> seeking(m_graph.p);
  if (!seeking) return Fail(E_NOINTERFACE, __LINE__);
  LONGLONG duration = 0;
  // Asked of the whole graph now that the real chain is in place. The answer replaces any duration
  // taken earlier from the decoder pins, and zero or less ends the job as too short.
  RETURN_IF_FAILED(seeking->GetDuration(&duration));
  if (duration <= 0) return Fail(VFW_E_FILE_TOO_SHORT, __LINE__);
  m_input.duration = duration;
  m_input.effectiveDuration = duration;
  LogText(FormatText(u"durations : %I64d", duration));

  CComPtr<IPin> input;
  HRESULT hr = FindPin(encoder, PINDIR_INPUT, kVideoPin, false, nullptr, &input);
  if (FAILED(hr)) return hr;
  if (!input) {
    // An encoder that names no video input takes no output profile.
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  if (FAILED(hr = ReadSourceFormat(input, true))) return hr;
  if (!m_settings.keepAspectRatio) m_input.ComputePixelAspect();
  // Computed again because the duration, which the size rule may use, can differ from the one
  // known when the chain was built.
  RETURN_IF_FAILED(m_settings.ComputeOutputSize(m_input));
  return ApplyWindowsMediaProfile(encoder, m_input, m_settings);
}

}  // namespace tesvane
