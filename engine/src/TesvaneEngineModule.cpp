/*
 * Implements the engine's COM object, which checks the calling thread and the current job's state,
 * keeps the settings and hands the work to a DirectShowConverter. Create builds the object and
 * takes its first reference; a caller then sets input and output, may Prepare, and calls Start.
 * Start and Prepare make the job, while Stop, DiscardPrepared, the notice of a finished job and
 * the destructor take it out of m_job before ending it. Setters that change m_settings or m_input
 * first ask GateA or GateB whether the job's state allows it.
 */
#include "TesvaneEngineModule.h"

#include "DirectShowConverter.h"
#include "LibraryState.h"
#include "PluginDiscovery.h"
#include "WideText.h"

#include <com/guard.h>
#include <win32/ids.h>
#include <win32/interlocked.h>
#include <win32/module.h>

#include <cstring>
#include <new>

namespace tesvane {

namespace {

// A job whose state cannot be read: every state switch treats it as a bad
// state.
constexpr LONG kJobUnknown = -1;

// VARIANT_TRUE is -1, not 1, so a C++ bool must not be cast straight to VARIANT_BOOL.
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
// Only the low 16 bits count, the width of a VARIANT_BOOL: VARIANT_TRUE widens to 0xFFFFFFFF and
// is true, while 0x10000 is false.
bool IsTrue(LONG value) { return (value & 0xFFFF) != 0; }

// Keeps exceptions from crossing the COM boundary: if the copy throws, the caller gets E_FAIL and
// a null pointer instead of an undefined one.
HRESULT CopyOut(std::u16string_view text, LPWSTR* out) {
  try {
    return CopyToTaskMem(text, out);
  } catch (...) {
    *out = nullptr;
    return E_FAIL;
  }
}

}  // namespace

HRESULT TesvaneEngineModule::Create(ITesvaneEngine** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  TesvaneEngineModule* engine = nullptr;
  // The constructor also loads the plug-ins, so it runs under the guard, and engine must not be
  // touched unless the result is a success.
  const HRESULT made = ComGuard([&] { engine = new TesvaneEngineModule(); });
  if (FAILED(made)) return made;
  // Without its window no event could ever reach the caller.
  if (!engine->m_publisher.HasWindow() || FAILED(engine->m_settings.Init())) {
    // Deleted directly because the count is still 0 here: Release would take it to -1 and never
    // reach the delete.
    delete engine;
    return E_FAIL;
  }
  // This takes the first reference, raising m_refs from 0 to 1; from then on the object is freed
  // by Release alone.
  if (FAILED(engine->QueryInterface(IID_ITesvaneEngine, reinterpret_cast<void**>(out)))) {
    delete engine;
    return E_FAIL;
  }
  return S_OK;
}

// The thread id stored here is what the later thread checks compare against, so the engine belongs
// to whichever thread called Create.
TesvaneEngineModule::TesvaneEngineModule()
    : m_creatingThread(GetCurrentThreadId()), m_publisher(static_cast<PublishedJobOwner*>(this)) {
  m_plugins = LoadPlugins();
}

TesvaneEngineModule::~TesvaneEngineModule() {
  // The job holds plain pointers to this engine and its publisher, so it has to be torn down while
  // both still exist.
  if (const std::shared_ptr<DirectShowConverter> job = TakeJob(nullptr)) (void)job->Teardown();
  m_extraFilters.clear();
  // The libraries are unloaded after the job's teardown, since code from a DLL must not run once
  // its module is freed.
  for (const PluginRecord& plugin : m_plugins) FreeLibrary(plugin.module);
  // The settings, the input and then the publisher go with the members.
}

bool TesvaneEngineModule::OnCreatingThread() const { return GetCurrentThreadId() == m_creatingThread; }

// For callers that do not hold m_jobLock. The mutex is not recursive, so code already holding it
// must use JobStateHeld. The answer can be out of date on return, as DiscardPrepared may run on
// another thread.
LONG TesvaneEngineModule::CurrentJobState() const {
  std::lock_guard<std::mutex> hold(m_jobLock);
  return JobStateHeld();
}

LONG TesvaneEngineModule::JobStateHeld() const {
  if (m_job == nullptr) return kJobNone;
  const LONG state = JobStateFromOwnState(m_job->State());
  // Negative results collapse into kJobUnknown, which no case label names, so the switches below
  // end in their default branch with CONV_E_BAD_STATE.
  return state < 0 ? kJobUnknown : state;
}

// A null argument takes whatever job is current. With a pointer, the job is taken only if it is
// still the current one, so a caller cleaning up its own job cannot remove a newer one.
std::shared_ptr<DirectShowConverter> TesvaneEngineModule::TakeJob(const DirectShowConverter* only) {
  std::lock_guard<std::mutex> hold(m_jobLock);
  if (m_job == nullptr || (only != nullptr && m_job.get() != only)) return nullptr;
  // Moving from a shared_ptr leaves it empty, so this hands the job over and clears m_job in one
  // step under the lock.
  return std::move(m_job);
}

HRESULT TesvaneEngineModule::CreateJob() {
  try {
    // The serial is raised before the job is built, so a failed attempt uses one up and numbers
    // are not reused: a failure at 5 makes the next job 6. m_job keeps its old value if
    // construction throws.
    m_job = std::make_shared<DirectShowConverter>(this, &m_publisher, ++m_lastSerial);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  return S_OK;
}

void TesvaneEngineModule::TeardownFinishedJob(uint64_t serial) {
  std::shared_ptr<DirectShowConverter> job;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    // A notice can arrive after its job was replaced. If job 3 reports its end while job 4 is
    // current, the serials differ and job 4 is left alone.
    if (m_job == nullptr || m_job->Serial() != serial) return;
    // The job is moved to a local so that the teardown below runs after the lock is released, and
    // so that no other call can find it in the meantime.
    job = std::move(m_job);
  }
  (void)job->Teardown();
}

// Without a job this is null, which the methods taking an id treat differently: Stop and SwitchJob
// accept it for any job, GetProgress rejects it.
ConverterJobId TesvaneEngineModule::CurrentJobId() const { return m_job != nullptr ? m_job->Id() : nullptr; }

ConverterJobId TesvaneEngineModule::CurrentJobIdNow() const {
  std::lock_guard<std::mutex> hold(m_jobLock);
  return CurrentJobId();
}

// Runs only when a new job is about to be made. A start from a prepared job skips it, so that job
// keeps the values set here by Prepare.
void TesvaneEngineModule::BeginConversion(LONGLONG start, LONGLONG end) {
  // Derived from the source mode at every start, so that a later start in
  // mode 0 does not inherit it.
  m_input.halfWidth = m_settings.sourceMode == 1;
  m_input.ResetSourceValues();
  m_input.start = start;
  m_input.end = end;
  // A snapshot of the requested output properties for this conversion; GetOutputFileProperty
  // reports this copy, not the requested one.
  m_settings.effective = m_settings.requested;
}

// IUnknown

HRESULT TesvaneEngineModule::QueryInterface(REFIID riid, void** ppv) {
  // The thread check comes first, so a call from another thread leaves *ppv as it was.
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (ppv == nullptr) return E_INVALIDARG;
  // These IIDs, ITesvaneEngine and IUnknown all get the same pointer. COM identifies an object by
  // its IUnknown pointer, so that query must give the same face each time, even when asked through
  // the second face.
  if (riid == IID_IDraskell || riid == IID_IDraskell2 || riid == IID_IDraskell3 || riid == IID_IDraskell4) {
    *ppv = static_cast<ITesvaneEngine*>(this);
  } else if (riid == IID_IDraskellInternals) {
    *ppv = static_cast<IDraskellInternals*>(this);
  } else if (riid == IID_ITesvaneEngine || riid == IID_IUnknown) {
    *ppv = static_cast<ITesvaneEngine*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG TesvaneEngineModule::AddRef() {
  // A call from another thread does not change the count, and the 2 is a fixed answer, not the
  // number of references. Release does the same with 1.
  if (!OnCreatingThread()) return 2;
  return static_cast<ULONG>(InterlockedIncrement(&m_refs));
}

ULONG TesvaneEngineModule::Release() {
  if (!OnCreatingThread()) return 1;
  // The new count is kept in a local because m_refs no longer exists once the object has deleted
  // itself.
  const LONG left = InterlockedDecrement(&m_refs);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// The forms without a job argument.

HRESULT TesvaneEngineModule::Start(ConverterJobId* job) { return Start(job, 0, -1); }
// A null id skips the id comparison, so these three act on whichever job is current.
HRESULT TesvaneEngineModule::Stop() { return Stop(nullptr); }
HRESULT TesvaneEngineModule::Pause() { return Pause(nullptr); }
HRESULT TesvaneEngineModule::Resume() { return Resume(nullptr); }

HRESULT TesvaneEngineModule::GetOutputFilePath(LPWSTR* path) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  // The id is looked up first because the full form refuses a null id while a job exists. The lock
  // is released in between and taken again by the callee, which must not be called with it held.
  return GetOutputFilePath(CurrentJobIdNow(), path);
}

HRESULT TesvaneEngineModule::GetProgress(LONG* progress) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  return GetProgress(CurrentJobIdNow(), progress);
}

// Sinks: the callback publisher delivers them.

HRESULT TesvaneEngineModule::Advise(IDraskellEvents* sink) {
  // The four sink methods pass no gate, so sinks can be added or removed whatever state the job is
  // in.
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  return m_publisher.AddEventSink(sink);
}

HRESULT TesvaneEngineModule::Unadvise(IDraskellEvents* sink) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  return m_publisher.RemoveEventSink(sink);
}

HRESULT TesvaneEngineModule::AdviseOfProgress(IDraskellProgress* sink) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  return m_publisher.AddProgressSink(sink);
}

HRESULT TesvaneEngineModule::UnadviseOfProgress(IDraskellProgress* sink) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  return m_publisher.RemoveProgressSink(sink);
}

// Input and output settings.

HRESULT TesvaneEngineModule::GetInputFileInfo(InputFileInfo* info) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (info == nullptr) return E_INVALIDARG;
  // Cleared before the input test, so a caller that gets CONV_E_NO_INPUT sees zeros, not
  // leftovers.
  std::memset(info, 0, sizeof(*info));
  if (m_input.path.empty()) return CONV_E_NO_INPUT;
  return m_input.GetFileInfo(info);
}

HRESULT TesvaneEngineModule::SetInputFileInfo(const InputFileInfo* info) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  // Arguments are checked before the gate here, so a null path gives E_INVALIDARG even while a job
  // would block the change.
  if (info == nullptr || info->pFilePath == nullptr) return E_INVALIDARG;
  if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate;
  return m_input.SetFileInfo(*info);
}

HRESULT TesvaneEngineModule::GetOutputFileProperty(OutputFileProperty* property) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (property == nullptr) return E_INVALIDARG;
  *property = m_settings.effective;
  return S_OK;
}

HRESULT TesvaneEngineModule::SetOutputFileProperty(const OutputFileProperty* property) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (property == nullptr) return E_INVALIDARG;
  if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate;
  return m_settings.SetOutputFileProperty(*property);
}

HRESULT TesvaneEngineModule::GetMaxDuration(LONGLONG* duration) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (duration == nullptr) return E_INVALIDARG;
  *duration = m_settings.maxDuration;
  return S_OK;
}

HRESULT TesvaneEngineModule::SetMaxDuration(LONGLONG duration) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  // Zero is accepted; only negative durations are refused.
  if (duration < 0) return E_INVALIDARG;
  if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate;
  m_settings.maxDuration = duration;
  return S_OK;
}

// The plain settings share one shape: a getter, and a gate-A setter that
// stores any value.
#define TESVANE_SETTING(Name, Type, field, ToOut, FromIn)                         \
  HRESULT TesvaneEngineModule::Get##Name(Type* value) {                           \
    if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;                          \
    if (value == nullptr) return E_INVALIDARG;                                    \
    *value = ToOut(m_settings.field);                                             \
    return S_OK;                                                                  \
  }                                                                               \
  HRESULT TesvaneEngineModule::Set##Name(Type value) {                            \
    if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;                          \
    if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate; \
    m_settings.field = FromIn(value);                                             \
    return S_OK;                                                                  \
  }
#define TESVANE_BOOL_SETTING(Name, field) TESVANE_SETTING(Name, VARIANT_BOOL, field, ToVariantBool, IsTrue)
// The two empty arguments leave just the parentheses, so the value is stored and returned without
// conversion or range check.
#define TESVANE_LONG_SETTING(Name, field) TESVANE_SETTING(Name, LONG, field, , )
// The folders: copied out, and checked by the settings' own setter.
#define TESVANE_FOLDER_SETTING(Name, field)                                       \
  HRESULT TesvaneEngineModule::Get##Name(LPWSTR* value) {                         \
    if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;                          \
    if (value == nullptr) return E_INVALIDARG;                                    \
    return CopyOut(m_settings.field, value);                                      \
  }                                                                               \
  HRESULT TesvaneEngineModule::Set##Name(LPCWSTR value) {                         \
    if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;                          \
    if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate; \
    return ComGuard([&] { return m_settings.Set##Name(value); });                 \
  }

// The name is pasted into the engine's methods and into the call on m_settings, so the settings
// class needs a setter of the same name.
TESVANE_FOLDER_SETTING(OutputFolder, outputFolder)
TESVANE_FOLDER_SETTING(TempFolder, tempFolder)
TESVANE_SETTING(TargetFileSize, ULONGLONG, targetFileSize, , )

TESVANE_BOOL_SETTING(FallbackToLowestProfile, fallbackToLowestProfile)
TESVANE_BOOL_SETTING(Overwrite, overwrite)
TESVANE_BOOL_SETTING(KeepAspectRatio, keepAspectRatio)
TESVANE_BOOL_SETTING(FixedFrameRate, fixedFrameRate)
TESVANE_BOOL_SETTING(UsePluginControl, usePluginControl)
TESVANE_LONG_SETTING(VideoCodec, videoCodec)
TESVANE_LONG_SETTING(DecoderComplexityProfile, decoderComplexityProfile)
TESVANE_LONG_SETTING(ResizeMode, resizeMode)
#undef TESVANE_FOLDER_SETTING
#undef TESVANE_LONG_SETTING
#undef TESVANE_BOOL_SETTING
#undef TESVANE_SETTING

HRESULT TesvaneEngineModule::GetVideoQuality(LONG* quality) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (quality == nullptr) return E_INVALIDARG;
  *quality = m_settings.videoQuality;
  return S_OK;
}

HRESULT TesvaneEngineModule::SetVideoQuality(ULONG quality) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate;
  // The parameter is unsigned, so a caller's -1 arrives as 4294967295 and is refused too. What
  // passes is 0 to 100, which fits int32_t. The gate has already run, so a blocked change reports
  // the gate's error first.
  if (quality > 100) return E_INVALIDARG;
  m_settings.videoQuality = static_cast<int32_t>(quality);
  return S_OK;
}

// Both answer at once, without a thread check. They have to stay in the interface because the
// methods after them are called by their position in its table.
HRESULT TesvaneEngineModule::Reserved1(LONG) { return E_NOTIMPL; }
HRESULT TesvaneEngineModule::Reserved2(LONG) { return E_NOTIMPL; }

HRESULT TesvaneEngineModule::GetOutputFileName(LPWSTR* stem) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (stem == nullptr) return E_INVALIDARG;
  *stem = nullptr;
  // An unset name is a success with a null pointer, so callers must test the pointer as well as
  // the result.
  if (m_settings.outputFileName.empty()) return S_OK;
  return CopyOut(m_settings.outputFileName, stem);
}

HRESULT TesvaneEngineModule::SetOutputFileName(LPCWSTR stem) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate;
  return ComGuard([&] { return m_settings.SetOutputFileName(stem); });
}

HRESULT TesvaneEngineModule::AddVideoFilter(LPCWSTR dllName, const CLSID* clsid, LPCWSTR filterName, LONG reserved) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (const HRESULT gate = GateA(CurrentJobState()); FAILED(gate)) return gate;
  // One extra filter is the limit: a second call fails with E_FAIL, even before its clsid is
  // looked at.
  if (!m_extraFilters.empty() || reserved != 0) return E_FAIL;
  if (clsid == nullptr) return E_INVALIDARG;
  return ComGuard([&] {
    m_extraFilters.push_back(
        ExtraVideoFilter{std::u16string(ViewOf(dllName)), *clsid, std::u16string(ViewOf(filterName)), 0});
    return S_OK;
  });
}

HRESULT TesvaneEngineModule::GetAttributeString(LPCWSTR name, LPWSTR* value) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  return ComGuard([&] { return m_settings.GetAttributeString(name, value); });
}

HRESULT TesvaneEngineModule::SetAttributeString(LPCWSTR name, LPCWSTR value) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  // An empty value is refused, so an attribute cannot be set to an empty string through this
  // method.
  if (name == nullptr || value == nullptr || *value == u'\0') return E_INVALIDARG;
  // The attribute setters and SetSourceMode ask GateB where the other gated setters ask GateA;
  // keep the two apart when adding a setter.
  if (const HRESULT gate = GateB(CurrentJobState()); FAILED(gate)) return gate;
  return ComGuard([&] { return m_settings.SetAttributeString(name, value); });
}

HRESULT TesvaneEngineModule::GetAttributeInt(LPCWSTR name, LONG* value) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  return m_settings.GetAttributeInt(name, value);
}

HRESULT TesvaneEngineModule::SetAttributeInt(LPCWSTR name, LONG value) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (name == nullptr) return E_INVALIDARG;
  if (const HRESULT gate = GateB(CurrentJobState()); FAILED(gate)) return gate;
  return ComGuard([&] { return m_settings.SetAttributeInt(name, value); });
}

HRESULT TesvaneEngineModule::SetSourceMode(LONG mode) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (mode != 0 && mode != 1) return E_INVALIDARG;
  if (const HRESULT gate = GateB(CurrentJobState()); FAILED(gate)) return gate;
  // Only the setting changes here. m_input.halfWidth follows at the next BeginConversion, which
  // does not run when a prepared job is started.
  m_settings.sourceMode = mode;
  return S_OK;
}

HRESULT TesvaneEngineModule::GetSourceMode(LONG* mode) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (mode == nullptr) return E_INVALIDARG;
  *mode = m_settings.sourceMode;
  return S_OK;
}

HRESULT TesvaneEngineModule::SetParameter(LPCWSTR name, LPCWSTR value) {
  try {
    // The pair goes to the library state, not to m_settings, and neither the thread nor the job's
    // state is checked.
    TheLibraryState().SetParameter(name, value);
  } catch (...) {
    // Always S_OK: a pair that cannot be stored is dropped.
  }
  return S_OK;
}

// The job's operations. m_jobLock guards m_job only: it is never held across
// a command, because a thread waiting in a send serves the messages sent to
// it, and a handler of those may call the engine again. Each operation takes
// its own reference to the job, so a job that a nested call stops or tears
// down lives on until the outer call is done with it.

HRESULT TesvaneEngineModule::Start(ConverterJobId* job, LONGLONG start, LONGLONG end) {
  if (job != nullptr) *job = nullptr;
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (m_input.path.empty()) return CONV_E_NO_INPUT;
  // A negative end skips the comparison and means no end was given: start 500 with end -1 passes,
  // with end 500 passes, with end 400 fails.
  if (start < 0 || (end >= 0 && end < start)) return E_INVALIDARG;
  std::shared_ptr<DirectShowConverter> starting;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    // State and job are examined and changed under one lock, so DiscardPrepared on another thread
    // cannot take a prepared job between the test and the copy of m_job.
    switch (JobStateHeld()) {
      case kJobNone: {
        // The input values are reset before the job exists; if CreateJob then fails, the resets
        // stay but m_job remains empty.
        BeginConversion(start, end);
        if (const HRESULT made = CreateJob(); FAILED(made)) return made;
        break;
      }
      case kJobPaused: return CONV_E_BAD_STATE;
      case kJobRunning: return S_FALSE;
      // The caller's start and end were checked above but are not used for a prepared job.
      case kJobPrepared:
      case kJobPreparedOpen: break;  // the prepared job keeps its start and end
      default: return CONV_E_BAD_STATE;
    }
    starting = m_job;
    // Counts as running from here: a nested Start answers S_FALSE, a nested
    // Stop stops it.
    starting->SetState(DirectShowConverter::kRunning);
  }
  HRESULT hr;
  try {
    hr = starting->Start(&m_settings, &m_input, &m_extraFilters);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  // Drops the failed job only if it is still current: a nested call may have stopped it and
  // started another. The local reference keeps it alive until this method returns.
  if (FAILED(hr)) {
    (void)TakeJob(starting.get());
    return hr;
  }
  if (job != nullptr) *job = starting->Id();
  return hr;
}

HRESULT TesvaneEngineModule::Stop(ConverterJobId job) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  std::shared_ptr<DirectShowConverter> stopping;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    switch (JobStateHeld()) {
      case kJobNone:
      case kJobPrepared:
      case kJobPreparedOpen: return CONV_E_NO_JOB;
      case kJobPaused:
      case kJobRunning:
        // CurrentJobId is used because the lock is already held; CurrentJobIdNow would lock the
        // same mutex again.
        if (job != nullptr && job != CurrentJobId()) return E_INVALIDARG;
        // The engine gives up the job before the stop command is sent. A nested call during the
        // send therefore finds no job, and a second Stop answers CONV_E_NO_JOB.
        stopping = std::move(m_job);
        break;
      default: return CONV_E_BAD_STATE;
    }
  }
  LogText(u"stop.");
  return stopping->SendCommand(WM_JOB_STOP);
}

HRESULT TesvaneEngineModule::Pause(ConverterJobId job) {
  return SwitchJob(job, kJobPaused, WM_JOB_PAUSE, DirectShowConverter::kPaused);
}

HRESULT TesvaneEngineModule::Resume(ConverterJobId job) {
  return SwitchJob(job, kJobRunning, WM_JOB_RESUME, DirectShowConverter::kRunning);
}

HRESULT TesvaneEngineModule::SwitchJob(ConverterJobId job, LONG to, UINT command, int next) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  std::shared_ptr<DirectShowConverter> switching;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    const LONG state = JobStateHeld();
    switch (state) {
      case kJobNone:
      case kJobPrepared:
      case kJobPreparedOpen: return CONV_E_NO_JOB;
      case kJobPaused:
      case kJobRunning:
        // Tested before the id, so pausing a paused job answers S_FALSE even with an id that does
        // not match.
        if (state == to) return S_FALSE;
        if (job != nullptr && job != CurrentJobId()) return E_INVALIDARG;
        // Copied, not moved as in Stop, because the job stays current after a pause or resume.
        switching = m_job;
        break;
      default: return CONV_E_BAD_STATE;
    }
  }
  const HRESULT hr = switching->SendCommand(command);
  // The state changes only after the worker accepted the command. If the send fails, the job keeps
  // its old state and the call can be repeated.
  if (SUCCEEDED(hr)) switching->SetState(next);
  return hr;
}

HRESULT TesvaneEngineModule::GetOutputFilePath(ConverterJobId job, LPWSTR* path) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    // Without a job any id is accepted, so the composed path can still be read after a conversion
    // ended. With a job the id must match, and null does not.
    if (m_job != nullptr && job != CurrentJobId()) return E_INVALIDARG;
  }
  return m_settings.GetComposedPath(path);
}

HRESULT TesvaneEngineModule::GetProgress(ConverterJobId job, LONG* progress) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (progress == nullptr) return E_INVALIDARG;
  *progress = 0;
  std::shared_ptr<DirectShowConverter> asked;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    switch (JobStateHeld()) {
      case kJobNone:
      case kJobPrepared:
      case kJobPreparedOpen: return CONV_E_NO_JOB;
      case kJobPaused:
      case kJobRunning:
        // Unlike Stop and SwitchJob, a null id is refused here; the short form of GetProgress
        // supplies the current one.
        if (job == nullptr || job != CurrentJobId()) return E_INVALIDARG;
        asked = m_job;
        break;
      default: return CONV_E_BAD_STATE;
    }
  }
  // A worker that is gone answers with the failed send's error.
  const HRESULT answer = asked->SendCommand(WM_JOB_GETPROGRESS);
  // The worker's answer carries the progress itself: 42 is not negative, so it is not a failure
  // and is stored as 42. The call then returns S_OK instead of that number.
  if (FAILED(answer)) return answer;
  *progress = answer;
  return S_OK;
}

HRESULT TesvaneEngineModule::Prepare(BOOL leaveOpen) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (m_input.path.empty()) return CONV_E_NO_INPUT;
  std::shared_ptr<DirectShowConverter> preparing;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    switch (JobStateHeld()) {
      case kJobNone: break;
      case kJobPaused:
      case kJobRunning: return CONV_E_BUSY;
      case kJobPrepared:
      case kJobPreparedOpen: return S_FALSE;
      default: return CONV_E_BAD_STATE;
    }
    // A prepared job covers the range from 0 with no end, and a later Start with other times does
    // not change it.
    BeginConversion(0, -1);
    if (const HRESULT made = CreateJob(); FAILED(made)) return made;
    preparing = m_job;
    // Set before the lock is released, so other calls do not take the half-built job for a
    // prepared one. Nothing below replaces kBusy on success; that is left to the converter's
    // Prepare.
    preparing->SetState(DirectShowConverter::kBusy);
  }
  HRESULT hr;
  try {
    hr = preparing->Prepare(&m_settings, &m_input, &m_extraFilters, IsTrue(leaveOpen));
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  // As in Start, a failed job is removed only if it is still the current one, which leaves the
  // engine free for another attempt.
  if (FAILED(hr)) (void)TakeJob(preparing.get());
  return hr;
}

HRESULT TesvaneEngineModule::DiscardPrepared() {
  std::shared_ptr<DirectShowConverter> discarded;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    switch (JobStateHeld()) {
      case kJobNone: return S_FALSE;
      case kJobPaused:
      case kJobRunning: return CONV_E_BUSY;
      case kJobPrepared:
      // Taking the job out under the lock means that of two threads discarding at once, one gets
      // it and the other answers S_FALSE.
      case kJobPreparedOpen: discarded = std::move(m_job); break;
      default: return CONV_E_BAD_STATE;
    }
  }
  return discarded->Teardown();
}

HRESULT TesvaneEngineModule::ConfigureFilter(LPCWSTR filterName, IDraskellFilterConfigurator* configurator) {
  if (!OnCreatingThread()) return CONV_E_WRONG_THREAD;
  if (filterName == nullptr || configurator == nullptr) return E_INVALIDARG;
  std::shared_ptr<DirectShowConverter> configured;
  // Remembers which of the two prepared states the job was in, so that the same one can be put
  // back afterwards.
  int before = 0;
  {
    std::lock_guard<std::mutex> hold(m_jobLock);
    switch (JobStateHeld()) {
      case kJobNone: return CONV_E_BAD_STATE;
      case kJobPaused:
      case kJobRunning: return CONV_E_BUSY;
      case kJobPrepared:
      case kJobPreparedOpen: break;
      default: return CONV_E_BAD_STATE;
    }
    configured = m_job;
    // Busy while the configurator runs: nothing else may use or discard it.
    before = configured->State();
    configured->SetState(DirectShowConverter::kBusy);
  }
  // Holds a reference of its own for the length of the call, in case the caller's is released
  // while the configurator runs.
  const CComPtr<IDraskellFilterConfigurator> held(configurator);
  const HRESULT hr = configured->ConfigureNamedFilter(filterName, held);
  // Restored whatever the result was, so a failed configuration leaves the job prepared and ready
  // to be started, configured again or discarded.
  configured->SetState(before);
  return hr;
}

}  // namespace tesvane
