// A source plug-in module for the engine's tests, built in variants:
//   PLUGIN_MARK n       a working plug-in whose progress answers n
//   PLUGIN_REFUSED      GetDraskellPluginType fails
//   PLUGIN_BARE         no exports at all
// The plug-in builds its source through the helper, records the source mode
// it is given and reports it as the status parameter.
#include <tesvane/DraskellPlugin.h>
#include <tesvane/DraskellPluginHelper.h>

#include <com/object.h>
#include <dshow/dshow.h>
#include <dshow/source_filters.h>

#ifndef PLUGIN_BARE

namespace {

constexpr INT kTestPluginType = 0x20021100;

class TestPlugin final : public ComObject<TestPlugin, IDraskellPluginOptions> {
 public:
  STDMETHODIMP SetupEngine(IUnknown* helper) override {
    CComQIPtr<IDkDirectShowConverterPluginHelper3> calls(helper);
    if (!calls) return E_INVALIDARG;
    CComPtr<IBaseFilter> source;
    HRESULT hr = calls->AddFilter(nullptr, &CLSID_MovieFileSplitter, u"Test Source", &source);
    if (SUCCEEDED(hr)) hr = calls->LoadSourceFile(source);
    if (SUCCEEDED(hr)) hr = calls->RenderStreams(source);
    return hr;
  }
  STDMETHODIMP Run(IGraphBuilder* graph, LPCWSTR, LPCWSTR, LONGLONG, LONGLONG) override {
    CComQIPtr<IMediaControl> control(graph);
    return control ? control->Run() : E_NOINTERFACE;
  }
  STDMETHODIMP Stop() override { return S_OK; }
  STDMETHODIMP GetProgress(INT* progress) override {
    *progress = PLUGIN_MARK;
    return S_OK;
  }
  STDMETHODIMP GetStatus(HRESULT* status, INT* param) override {
    *status = S_OK;
    *param = m_mode;
    return S_OK;
  }
  STDMETHODIMP SetSourceMode(INT mode) override {
    m_mode = mode;
    return S_OK;
  }

 private:
  INT m_mode = -1;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT GetDraskellPluginType(INT* type) {
#ifdef PLUGIN_REFUSED
  (void)type;
  return E_FAIL;
#else
  *type = kTestPluginType;
  return S_OK;
#endif
}

extern "C" __attribute__((visibility("default"))) HRESULT CreateDraskellPlugin(IDraskellPlugin** out) {
  if (out == nullptr) return E_POINTER;
  CComPtr<TestPlugin> plugin = TestPlugin::Make();
  if (!plugin) return E_OUTOFMEMORY;
  *out = plugin.Detach();
  return S_OK;
}

#endif
