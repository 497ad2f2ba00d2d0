// The helper a source plug-in builds the job's source part through.
#pragma once

#include <tesvane/DraskellPluginHelper.h>

#include <com/object.h>
#include <dshow/dshow.h>

namespace tesvane {

class GraphBuilder;

class DirectShowConverterPluginHelper final
    : public ComObject<DirectShowConverterPluginHelper, IDkDirectShowConverterPluginHelper3> {
 public:
  explicit DirectShowConverterPluginHelper(GraphBuilder* job);

  // The job is gone: every later call answers E_UNEXPECTED.
  void Detach();

  STDMETHODIMP AddFilter(LPCWSTR dllName, const CLSID* clsid, LPCWSTR name, IBaseFilter** filter) override;
  STDMETHODIMP LoadSourceFile(IBaseFilter* filter) override;
  STDMETHODIMP RenderInputFile() override;
  STDMETHODIMP RenderStreams(IBaseFilter* filter) override;
  STDMETHODIMP RemoveDvAudioFilter() override;
  STDMETHODIMP FinishSourceSetup() override;
  STDMETHODIMP DetectSourceSize(IBaseFilter* filter) override;
  STDMETHODIMP BuildDefaultSource(LPCWSTR path) override;
  STDMETHODIMP ConfigureAviMuxer() override;

 private:
  GraphBuilder* m_job;
  CComPtr<IGraphBuilder> m_graph;  // one reference while the helper lives
};

}  // namespace tesvane
