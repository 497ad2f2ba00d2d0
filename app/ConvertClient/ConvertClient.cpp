#include "Convert.h"

namespace {

// Not built yet: a client without an engine, so every movie that needs
// conversion fails while the other items are still written.
class CNoEngine final : public IConvert {
 public:
  HRESULT Start() override { return E_FAIL; }
  HRESULT Stop() override { return E_FAIL; }
  HRESULT SetInputFileInfo(const ConvertInputInfo*) override { return E_FAIL; }
  HRESULT SetOutputFileProperty(const ConvertOutputProperty*) override { return E_FAIL; }
  HRESULT SetOutputFilePath(const char16_t*) override { return E_FAIL; }
  HRESULT GetOutputFilePath(ZuString*) override { return E_FAIL; }
  HRESULT IsReady() override { return E_FAIL; }
  void Destroy() override { delete this; }
};

}  // namespace

IConvert* CreateConvertClient(IConverterEvents*) { return new CNoEngine; }
