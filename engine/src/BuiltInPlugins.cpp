/*
 * Turns an engine's set-up call into calls on the helper object passed in: SetupEngine gets the
 * Helper3 interface through HelperOf, then runs one or two steps on it. The plug-ins keep no data
 * members of their own, so what they change lies behind that helper. The classes are local here
 * and reached through the two Create functions.
 */
#include "BuiltInPlugins.h"

#include <tesvane/DraskellPluginHelper.h>

#include <com/object.h>

namespace tesvane {

namespace {

template <class Derived>
class BuiltInPlugin : public ComObject<Derived, IDraskellPlugin> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_INVALIDARG;
    return ComObject<Derived, IDraskellPlugin>::QueryInterface(riid, ppv);
  }

 protected:
  static HRESULT HelperOf(IUnknown* helper, IDkDirectShowConverterPluginHelper3** out) {
    if (helper == nullptr) return E_INVALIDARG;
    // A helper without this interface gives the same E_INVALIDARG as a NULL one, whatever
    // QueryInterface itself returned.
    if (FAILED(helper->QueryInterface(IID_IDkDirectShowConverterPluginHelper3, reinterpret_cast<void**>(out))) ||
        *out == nullptr) {
      return E_INVALIDARG;
    }
    return S_OK;
  }
};

class DirectShowConverterStandardPlugin final : public BuiltInPlugin<DirectShowConverterStandardPlugin> {
 public:
  STDMETHODIMP SetupEngine(IUnknown* helper) override {
    CComPtr<IDkDirectShowConverterPluginHelper3> calls;
    const HRESULT hr = HelperOf(helper, &calls);
    return FAILED(hr) ? hr : calls->RenderInputFile();
  }
};

class DirectShowConverterWmvPlugin final : public BuiltInPlugin<DirectShowConverterWmvPlugin> {
 public:
  STDMETHODIMP SetupEngine(IUnknown* helper) override {
    CComPtr<IDkDirectShowConverterPluginHelper3> calls;
    HRESULT hr = HelperOf(helper, &calls);
    if (FAILED(hr)) return hr;
    hr = calls->RenderInputFile();
    // FinishSourceSetup runs only after a successful render; a failed render's code goes back
    // unchanged.
    return FAILED(hr) ? hr : calls->FinishSourceSetup();
  }
};

}  // namespace

CComPtr<IDraskellPlugin> CreateStandardPlugin() {
  return CComPtr<IDraskellPlugin>(DirectShowConverterStandardPlugin::Make());
}

CComPtr<IDraskellPlugin> CreateWmvPlugin() { return CComPtr<IDraskellPlugin>(DirectShowConverterWmvPlugin::Make()); }

}  // namespace tesvane
