// The conversion graph of one job: the source part built by the source
// plug-in into a placeholder writer, then the engine's own chain
//   decoder -> Mjpg Support -> Quillmere -> Post QM Filter -> (extra filter)
//           -> MJPG Encoder -> Avi Muxer -> File Writer
//   audio decoder -> Audio Encoder -> Avi Muxer
// with the size rule, the encoder quality, the frame rate, the muxer's
// settings and date, and the start/stop positions. Runs on the job's worker
// thread; every failing step writes a failure line and returns its result.
#pragma once

#include "ConversionInput.h"
#include "ConversionSettings.h"
#include "ExtraVideoFilter.h"
#include "GraphUtilities.h"
#include "PluginRecord.h"

#include <tesvane/DraskellPlugin.h>

#include <dshow/dshow.h>

#include <vector>

namespace tesvane {

class DirectShowConverterPluginHelper;

class GraphBuilder {
 public:
  GraphBuilder(IGraphBuilder* graph, ConversionInput& input, ConversionSettings& settings,
               const std::vector<ExtraVideoFilter>& extraFilters, const std::vector<PluginRecord>& plugins);
  ~GraphBuilder();
  GraphBuilder(const GraphBuilder&) = delete;
  GraphBuilder& operator=(const GraphBuilder&) = delete;

  // The whole construction. leaveOpen keeps the encoder's input free until
  // CompleteOpenChain.
  [[nodiscard]] HRESULT SetupGraph(bool leaveOpen);
  // For a graph built with leaveOpen: connects the kept pin to the encoder
  // and finishes the encoder chain.
  [[nodiscard]] HRESULT CompleteOpenChain();
  bool IsLeftOpen() const { return m_openEncoder != nullptr; }
  // The frame conversion failed and the source was too large to be encoded
  // as it comes.
  bool RefusedBypass() const { return m_refusedBypass; }

  // The steps, in the order SetupGraph runs them.
  [[nodiscard]] HRESULT AddSpecialFiltersAndSetup(bool leaveOpen);
  [[nodiscard]] HRESULT BuildConversionChain();
  [[nodiscard]] HRESULT FinishEncoderChain(IBaseFilter* encoder);
  [[nodiscard]] HRESULT SetupEncoder(IBaseFilter* encoder);
  // Start, end and maximum duration: nothing when none is asked for.
  [[nodiscard]] HRESULT ApplyPositions();
  [[nodiscard]] HRESULT SetDurations();

  // The source plug-in chosen for this job (NULL before SetupGraph).
  IDraskellPlugin* Plugin() const { return m_plugin; }
  IGraphBuilder* Graph() const { return m_graph; }
  ConversionInput& Input() const { return m_input; }
  const FilterLine& VideoLine() const { return m_videoLine; }
  const FilterLine& AudioLine() const { return m_audioLine; }

  // Drops the plug-in and the kept pins, and cuts every helper handed out
  // off from this job.
  void ReleaseAll();

 private:
  [[nodiscard]] HRESULT ChoosePlugin();
  [[nodiscard]] HRESULT RunPlugin();
  [[nodiscard]] HRESULT ReadSourceFormat(IPin* pin, bool onlyMissingSize);
  [[nodiscard]] HRESULT ConfigureQuillmere(IBaseFilter* quillmere);
  [[nodiscard]] HRESULT SetEncoderQuality(IBaseFilter* encoder);
  [[nodiscard]] HRESULT InsertExtraFilter(IBaseFilter* encoder, bool leaveOpen);
  [[nodiscard]] HRESULT BypassFrameConversion(IPin* videoUpstreamPin, IBaseFilter* videoUpstream, IBaseFilter* encoder);

  CComPtr<IGraphBuilder> m_graph;
  ConversionInput& m_input;
  ConversionSettings& m_settings;
  const std::vector<ExtraVideoFilter>& m_extraFilters;
  const std::vector<PluginRecord>& m_plugins;
  CComPtr<IDraskellPlugin> m_plugin;
  std::vector<CComPtr<DirectShowConverterPluginHelper>> m_helpers;
  FilterLine m_videoLine;
  FilterLine m_audioLine;
  // A chain left open: the encoder and the output pin to connect to it.
  CComPtr<IBaseFilter> m_openEncoder;
  CComPtr<IPin> m_openUpstream;
  bool m_refusedBypass = false;
};

}  // namespace tesvane
