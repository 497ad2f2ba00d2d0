/*
 * Carries out the graph steps a source plug-in asks for: adding filters, loading the input file,
 * rendering its streams and adjusting the result. The methods work on the graph of one job and
 * read the input, or fill in its size, through that job. BuildDefaultSource is the central path:
 * it lets the graph render the file, or connects an already added file source to the parser and
 * passes on to RenderStreams. After Detach the calls only answer E_UNEXPECTED.
 */
#include "PluginHelper.h"

#include "FilterLoader.h"
#include "GraphBuilder.h"
#include "GraphNames.h"
#include "GraphUtilities.h"
#include "LibraryState.h"
#include "MjpgSupportFilter.h"

namespace tesvane {

namespace {

// Logs failures only; success codes such as S_FALSE pass through silently.
HRESULT Logged(HRESULT hr, int line) {
  if (FAILED(hr)) TheLibraryState().LogFailure(hr, __FILE__, line);
  return hr;
}

constexpr PinTemplate kStreamPin{MEDIATYPE_Stream, GUID_NULL};
constexpr PinTemplate kPcmAudioPin{MEDIATYPE_Audio, MEDIASUBTYPE_PCM};

}  // namespace

// The job must not be null. It is held as a plain pointer without a reference, so Detach has to be
// called before the job goes away.
DirectShowConverterPluginHelper::DirectShowConverterPluginHelper(GraphBuilder* job)
    : m_job(job), m_graph(job->Graph()) {}

void DirectShowConverterPluginHelper::Detach() {
  m_job = nullptr;
  // Lets go of the graph even if a plug-in still holds the helper.
  m_graph.Release();
}

HRESULT DirectShowConverterPluginHelper::AddFilter(LPCWSTR dllName, const CLSID* clsid, LPCWSTR name,
                                                   IBaseFilter** filter) {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  if (clsid == nullptr || filter == nullptr) return Logged(E_POINTER, __LINE__);
  *filter = nullptr;
  CComPtr<IBaseFilter> made;
  HRESULT hr = CreateFilter(&made, dllName, *clsid);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  // If this fails, the smart pointer releases the new filter and the caller's pointer stays null.
  hr = m_graph->AddFilter(made, name);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  *filter = made.Detach();
  return S_OK;
}

HRESULT DirectShowConverterPluginHelper::LoadSourceFile(IBaseFilter* filter) {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  CComQIPtr<IFileSourceFilter> source(filter);
  if (!source) return Logged(E_FAIL, __LINE__);
  return Logged(source->Load(m_job->Input().path.c_str(), nullptr), __LINE__);
}

HRESULT DirectShowConverterPluginHelper::RenderInputFile() {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  return BuildDefaultSource(m_job->Input().path.c_str());
}

HRESULT DirectShowConverterPluginHelper::RenderStreams(IBaseFilter* filter) {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  CComPtr<IPin> video, audio;
  HRESULT hr = FindPin(filter, PINDIR_OUTPUT, kVideoPin, true, nullptr, &video);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  hr = FindPin(filter, PINDIR_OUTPUT, kAudioPin, true, nullptr, &audio);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  // Both streams are required: with only one of them, nothing is rendered and S_FALSE tells the
  // caller so.
  if (!video || !audio) return S_FALSE;
  hr = m_graph->Render(video);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  return Logged(m_graph->Render(audio), __LINE__);
}

HRESULT DirectShowConverterPluginHelper::RemoveDvAudioFilter() {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  CComPtr<IBaseFilter> splitter, writer;
  HRESULT hr = FindFilterByClsid(m_graph, CLSID_DVSplitter, &splitter);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  // Without a DV splitter or the ASF writer there is nothing to remove. A failed search by name
  // counts as absence and is not logged.
  if (!splitter || FAILED(m_graph->FindFilterByName(kWmAsfWriterName, &writer))) return S_FALSE;
  CComPtr<IPin> pin;
  hr = FindPin(splitter, PINDIR_OUTPUT, kPcmAudioPin, false, writer, &pin);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  if (!pin) return S_FALSE;
  CComPtr<IPin> peer;
  hr = pin->ConnectedTo(&peer);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  PIN_INFO info{};
  hr = peer->QueryPinInfo(&info);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  CComPtr<IBaseFilter> other;
  // QueryPinInfo returns the filter with a reference already added; Attach takes it over so that
  // it is released at the end.
  other.Attach(info.pFilter);
  if (!other) return S_FALSE;
  // Removing the filter also breaks its pin connections, including the one to the splitter.
  return Logged(m_graph->RemoveFilter(other), __LINE__);
}

// Does no work on the graph; it only tells whether the job is still there, and does not log.
HRESULT DirectShowConverterPluginHelper::FinishSourceSetup() { return m_job == nullptr ? E_UNEXPECTED : S_OK; }

HRESULT DirectShowConverterPluginHelper::DetectSourceSize(IBaseFilter* filter) {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  if (filter == nullptr) return S_OK;
  CComPtr<IPin> input;
  HRESULT hr = FindPin(filter, PINDIR_INPUT, kAnyPin, false, nullptr, &input);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  if (!input) return S_OK;
  CMediaType type;
  // Fails when the pin is not connected, so this belongs after rendering.
  hr = input->ConnectionMediaType(&type);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2) && type.pbFormat != nullptr) {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    ConversionInput& in = m_job->Input();
    // Zero means the size is not known yet; a width or height set earlier is kept. A source
    // rectangle from 0 to 720 gives a width of 720. Other format types leave both untouched and
    // still return S_OK.
    if (in.sourceWidth == 0) in.sourceWidth = info->rcSource.right - info->rcSource.left;
    if (in.sourceHeight == 0) in.sourceHeight = info->rcSource.bottom - info->rcSource.top;
  }
  return S_OK;
}

HRESULT DirectShowConverterPluginHelper::BuildDefaultSource(LPCWSTR path) {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  if (path == nullptr) return Logged(E_POINTER, __LINE__);
  CComPtr<IBaseFilter> source;
  HRESULT hr = m_graph->FindFilterByName(kFileSourceName, &source);
  // No filter of that name is in the graph, so the graph builds the whole source by itself.
  if (hr == VFW_E_NOT_FOUND) return Logged(m_graph->RenderFile(path, nullptr), __LINE__);
  if (FAILED(hr)) return Logged(hr, __LINE__);

  // The plug-in added the suite's stream source: it feeds the suite's parser.
  CComQIPtr<IFileSourceFilter> file(source);
  if (!file) return Logged(E_FAIL, __LINE__);
  CMediaType stream;
  stream.SetType(&MEDIATYPE_Stream);
  // The file is loaded before the pin search, with its type given as a plain byte stream.
  hr = file->Load(path, &stream);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  CComPtr<IPin> out;
  hr = FindPin(source, PINDIR_OUTPUT, kStreamPin, false, nullptr, &out);
  // Compared with S_OK because a success code without a pin must not reach ConnectDirect; such a
  // code is returned as it is.
  if (hr != S_OK) return Logged(hr, __LINE__);
  CComPtr<IBaseFilter> parser;
  hr = m_graph->FindFilterByName(kMpegParserName, &parser);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  CComPtr<IPin> in;
  hr = FindPin(parser, PINDIR_INPUT, kStreamPin, false, nullptr, &in);
  if (hr != S_OK) return Logged(hr, __LINE__);
  // Connects exactly these two pins, with no filters inserted between them.
  hr = m_graph->ConnectDirect(out, in, nullptr);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  return RenderStreams(parser);
}

HRESULT DirectShowConverterPluginHelper::ConfigureAviMuxer() {
  if (m_job == nullptr) return Logged(E_UNEXPECTED, __LINE__);
  CComPtr<IBaseFilter> muxer;
  // The muxer is only looked up to make sure it is in the graph; the durations are set through the
  // job.
  const HRESULT hr = m_graph->FindFilterByName(kAviMuxerName, &muxer);
  if (FAILED(hr)) return Logged(hr, __LINE__);
  if (m_job->Input().effectiveDuration == 0) return Logged(E_UNEXPECTED, __LINE__);
  // A failure inside SetDurations reaches the plug-in as E_FAIL, whatever its own code was.
  return FAILED(m_job->SetDurations()) ? Logged(E_FAIL, __LINE__) : S_OK;
}

}  // namespace tesvane
