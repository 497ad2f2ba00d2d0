// The job's graph construction: a GraphBuilder over the job's graph and the
// engine's records, made on the worker thread and kept until the worker ends.
#include "DirectShowConverter.h"

#include "GraphBuilder.h"
#include "GraphDump.h"
#include "TesvaneEngineModule.h"

namespace tesvane {

HRESULT DirectShowConverter::SetupGraph(bool leaveOpen) {
  static const std::vector<PluginRecord> kNoPlugins;
  const std::vector<PluginRecord>& plugins = m_engine != nullptr ? m_engine->Plugins() : kNoPlugins;
  m_builder = std::make_unique<GraphBuilder>(m_graph, *m_input, *m_settings, *m_extraFilters, plugins);
  const HRESULT hr = m_builder->SetupGraph(leaveOpen);
  m_plugin = m_builder->Plugin();
  // Not a fault of the input's reading: the caller hears why in an event.
  if (FAILED(hr) && m_builder->RefusedBypass()) Post(CONV_EV_ERROR, hr);
  return hr;
}

HRESULT DirectShowConverter::ConnectOpenChain() {
  return m_builder != nullptr ? m_builder->CompleteOpenChain() : E_UNEXPECTED;
}

void DirectShowConverter::DumpGraph(const char16_t* title) { tesvane::DumpGraph(m_graph, title); }

}  // namespace tesvane
