// The engine object behind ITesvaneEngine: bound to the thread that created
// it, holding the settings of one conversion and at most one job.
//
// Faces: the primary face carries the whole table of ITesvaneEngine and
// answers every IID of its chain; IDraskellInternals is the second face.
#pragma once

#include "CallbackPublisher.h"
#include "ConversionInput.h"
#include "ConversionSettings.h"
#include "ExtraVideoFilter.h"
#include "JobState.h"
#include "PluginRecord.h"

#include <tesvane/TesvaneEngine.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tesvane {

class DirectShowConverter;

class TesvaneEngineModule final : public ITesvaneEngine, public IDraskellInternals, private PublishedJobOwner {
 public:
  // The export's work: a new engine with its one reference in *out.
  [[nodiscard]] static HRESULT Create(ITesvaneEngine** out);

  TesvaneEngineModule(const TesvaneEngineModule&) = delete;
  TesvaneEngineModule& operator=(const TesvaneEngineModule&) = delete;

  // IUnknown (both faces)
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDraskell
  STDMETHODIMP Start(ConverterJobId* job) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Resume() override;
  STDMETHODIMP Advise(IDraskellEvents* sink) override;
  STDMETHODIMP Unadvise(IDraskellEvents* sink) override;
  STDMETHODIMP AdviseOfProgress(IDraskellProgress* sink) override;
  STDMETHODIMP UnadviseOfProgress(IDraskellProgress* sink) override;
  STDMETHODIMP GetInputFileInfo(InputFileInfo* info) override;
  STDMETHODIMP SetInputFileInfo(const InputFileInfo* info) override;
  STDMETHODIMP GetOutputFileProperty(OutputFileProperty* property) override;
  STDMETHODIMP SetOutputFileProperty(const OutputFileProperty* property) override;
  STDMETHODIMP GetOutputFolder(LPWSTR* folder) override;
  STDMETHODIMP SetOutputFolder(LPCWSTR folder) override;
  STDMETHODIMP GetOutputFilePath(LPWSTR* path) override;
  STDMETHODIMP GetTargetFileSize(ULONGLONG* bytes) override;
  STDMETHODIMP SetTargetFileSize(ULONGLONG bytes) override;
  STDMETHODIMP GetMaxDuration(LONGLONG* duration) override;
  STDMETHODIMP SetMaxDuration(LONGLONG duration) override;
  STDMETHODIMP GetFallbackToLowestProfile(VARIANT_BOOL* fallback) override;
  STDMETHODIMP SetFallbackToLowestProfile(VARIANT_BOOL fallback) override;
  STDMETHODIMP GetOverwrite(VARIANT_BOOL* overwrite) override;
  STDMETHODIMP SetOverwrite(VARIANT_BOOL overwrite) override;
  STDMETHODIMP GetKeepAspectRatio(VARIANT_BOOL* keep) override;
  STDMETHODIMP SetKeepAspectRatio(VARIANT_BOOL keep) override;
  STDMETHODIMP GetProgress(LONG* progress) override;

  // IDraskell2
  STDMETHODIMP Start(ConverterJobId* job, LONGLONG start, LONGLONG end) override;
  STDMETHODIMP Stop(ConverterJobId job) override;
  STDMETHODIMP Pause(ConverterJobId job) override;
  STDMETHODIMP Resume(ConverterJobId job) override;
  STDMETHODIMP GetOutputFilePath(ConverterJobId job, LPWSTR* path) override;
  STDMETHODIMP GetProgress(ConverterJobId job, LONG* progress) override;

  // IDraskell3
  STDMETHODIMP GetVideoCodec(LONG* codec) override;
  STDMETHODIMP SetVideoCodec(LONG codec) override;
  STDMETHODIMP GetDecoderComplexityProfile(LONG* profile) override;
  STDMETHODIMP SetDecoderComplexityProfile(LONG profile) override;
  STDMETHODIMP GetResizeMode(LONG* mode) override;
  STDMETHODIMP SetResizeMode(LONG mode) override;
  STDMETHODIMP GetFixedFrameRate(VARIANT_BOOL* fixed) override;
  STDMETHODIMP SetFixedFrameRate(VARIANT_BOOL fixed) override;
  STDMETHODIMP GetTempFolder(LPWSTR* folder) override;
  STDMETHODIMP SetTempFolder(LPCWSTR folder) override;
  STDMETHODIMP GetUsePluginControl(VARIANT_BOOL* use) override;
  STDMETHODIMP SetUsePluginControl(VARIANT_BOOL use) override;
  STDMETHODIMP GetVideoQuality(LONG* quality) override;
  STDMETHODIMP SetVideoQuality(ULONG quality) override;

  // IDraskell4
  STDMETHODIMP Reserved1(LONG value) override;
  STDMETHODIMP Reserved2(LONG value) override;
  STDMETHODIMP GetOutputFileName(LPWSTR* stem) override;
  STDMETHODIMP SetOutputFileName(LPCWSTR stem) override;
  STDMETHODIMP Prepare(BOOL leaveOpen) override;
  STDMETHODIMP DiscardPrepared() override;

  // ITesvaneEngine
  STDMETHODIMP AddVideoFilter(LPCWSTR dllName, const CLSID* clsid, LPCWSTR filterName, LONG reserved) override;
  STDMETHODIMP GetAttributeString(LPCWSTR name, LPWSTR* value) override;
  STDMETHODIMP SetAttributeString(LPCWSTR name, LPCWSTR value) override;
  STDMETHODIMP GetAttributeInt(LPCWSTR name, LONG* value) override;
  STDMETHODIMP SetAttributeInt(LPCWSTR name, LONG value) override;
  STDMETHODIMP SetSourceMode(LONG mode) override;
  STDMETHODIMP GetSourceMode(LONG* mode) override;
  STDMETHODIMP SetParameter(LPCWSTR name, LPCWSTR value) override;

  // IDraskellInternals
  STDMETHODIMP ConfigureFilter(LPCWSTR filterName, IDraskellFilterConfigurator* configurator) override;

  // The loaded plug-ins, for the graph construction of a job.
  const std::vector<PluginRecord>& Plugins() const { return m_plugins; }

 private:
  TesvaneEngineModule();
  ~TesvaneEngineModule();

  bool OnCreatingThread() const;
  // The state of the current job (kJobNone without one), read under
  // m_jobLock; JobStateHeld and CurrentJobId are for callers that hold it.
  LONG CurrentJobState() const;
  LONG JobStateHeld() const;
  ConverterJobId CurrentJobId() const;
  // The current job's id, read under m_jobLock.
  ConverterJobId CurrentJobIdNow() const;
  // The resets of a new conversion, before its job is made.
  void BeginConversion(LONGLONG start, LONGLONG end);
  // Makes a new job the current one (m_jobLock held). E_OUTOFMEMORY, or
  // E_UNEXPECTED when its worker cannot be started.
  [[nodiscard]] HRESULT CreateJob();
  // Leaves the engine without its job (only when it is that one, if given)
  // and hands it over; the job goes when its last holder lets go.
  std::shared_ptr<DirectShowConverter> TakeJob(const DirectShowConverter* only);
  // Pause and Resume: a running or paused job that is not yet in state to is
  // sent command and then marked with the converter's state next; one already
  // in state to answers S_FALSE.
  [[nodiscard]] HRESULT SwitchJob(ConverterJobId job, LONG to, UINT command, int next);

  // PublishedJobOwner
  void TeardownFinishedJob(uint64_t serial) override;

  LONG m_refs = 0;  // changed with interlocked operations
  const DWORD m_creatingThread;
  std::vector<PluginRecord> m_plugins;
  // Declared before the records so that it goes after them.
  CallbackPublisher m_publisher;
  ConversionInput m_input;
  ConversionSettings m_settings;
  std::vector<ExtraVideoFilter> m_extraFilters;  // at most one
  // DiscardPrepared may run on any thread: m_job is read and changed under
  // this lock, never held across a command to the job.
  mutable std::mutex m_jobLock;
  std::shared_ptr<DirectShowConverter> m_job;
  // Each job gets the next one; events name their job by it.
  uint64_t m_lastSerial = 0;
};

}  // namespace tesvane
