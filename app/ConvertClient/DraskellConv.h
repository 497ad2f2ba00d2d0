// The conversion client: binds the engine library from the program's own
// folder, hands it the parameters of the program's configuration key and
// registers the sink; then passes the job manager's calls on.
#pragma once

#include "CommonEventSink.h"
#include "Convert.h"

#include <tesvane/TesvaneEngine.h>

#include <ZuString.h>

class CDraskellConv final : public IConvert {
 public:
  // Binds the engine found in the program's folder.
  explicit CDraskellConv(CCommonEventSink* sink);
  // Binds the engine found in programFolder (ending with its separator).
  CDraskellConv(CCommonEventSink* sink, const ZuString& programFolder);

  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT SetInputFileInfo(const ConvertInputInfo* info) override;
  HRESULT SetOutputFileProperty(const ConvertOutputProperty* property) override;
  HRESULT SetOutputFilePath(const char16_t* path) override;
  HRESULT GetOutputFilePath(ZuString* out) override;
  HRESULT IsReady() override;
  void Destroy() override;

 private:
  ~CDraskellConv() override;
  void Bind(const ZuString& programFolder);
  void ApplyConfigParameters();

  ITesvaneEngine* m_pEngine = nullptr;
  CCommonEventSink* m_pSink = nullptr;  // one reference, held to the end
  ConverterJobId m_pJob = nullptr;      // only compared
};
