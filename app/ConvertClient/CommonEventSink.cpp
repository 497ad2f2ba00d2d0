/*
 * Filters engine callbacks through a small state machine before the owner sees them.
 * ConversionStarted arms it as Waiting, the last owed STARTED makes it Running, and the first
 * ending event or ConversionAbandoned returns it to Idle. Progress passes only while Running and
 * only for the current job.
 */
#include "CommonEventSink.h"

#include "ConvertLog.h"

#include <win32/interlocked.h>

namespace {

constexpr char kSource[] = "CommonEventSink";

}  // namespace

CCommonEventSink::CCommonEventSink(IConverterEvents* owner) : m_pOwner(owner) {}

CCommonEventSink::~CCommonEventSink() = default;

HRESULT CCommonEventSink::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  // Not IDraskellEvents2: the engine then calls OnEventHappened.
  if (riid == IID_IDraskellEvents || riid == IID_IUnknown) {
    *ppv = static_cast<IDraskellEvents*>(this);
  } else if (riid == IID_IDraskellProgress) {
    *ppv = static_cast<IDraskellProgress*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CCommonEventSink::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }

ULONG CCommonEventSink::Release() {
  // Kept in a local because the object may already be deleted when the count is returned.
  const LONG left = InterlockedDecrement(&m_refCount);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CCommonEventSink::OnEventHappened(ConverterJobId job, LONG eventCode) {
  ConvertLog(kSource, __LINE__, "CCommonEventSink::OnEventHappened", "eventCode = %d", eventCode);
  if (eventCode == CONV_EV_STARTED) {
    const bool owed = m_startsOwed > 0;
    // Counted off even when the event is then ignored: with two starts owed, the first STARTED
    // leaves 1 and is dropped, the second leaves 0 and is taken up.
    if (owed) --m_startsOwed;
    if (!owed || m_startsOwed != 0 || m_state != State::Waiting || job != m_job) {
      ConvertLog(kSource, __LINE__, "CCommonEventSink::OnEventHappened", "start of an earlier conversion ignored");
      return S_OK;
    }
    m_state = State::Running;
    return OnCommonEvent(nullptr, CommonEventStarted);
  }
  if (!IsCurrent(job)) {
    ConvertLog(kSource, __LINE__, "CCommonEventSink::OnEventHappened", "event of no current conversion ignored");
    return S_OK;
  }
  // The first ending event ends the conversion; a second (a stop after the
  // completion was posted, say) is not heard.
  m_state = State::Idle;
  // The state is already Idle here, so an owner that starts the next conversion from this callback
  // keeps its Waiting state.
  return OnCommonEvent(nullptr, eventCode == CONV_EV_COMPLETED ? CommonEventCompleted : CommonEventFailed);
}

HRESULT CCommonEventSink::OnProgress(ConverterJobId job, LONG progress) {
  ConvertLog(kSource, __LINE__, "CCommonEventSink::OnProgress", "progress = %d", progress);
  if (!IsCurrent(job)) return S_OK;
  return OnCommonProgress(nullptr, static_cast<unsigned>(progress / 1000));
}

HRESULT CCommonEventSink::OnCommonEvent(IUnknown* job, CommonEventCode code) {
  ConvertLog(kSource, __LINE__, "CCommonEventSink::OnCommonEvent", "enEventCode = %d", static_cast<int>(code));
  if (m_pOwner != nullptr) m_pOwner->OnConverterEvent(job, code);
  return S_OK;
}

HRESULT CCommonEventSink::OnCommonProgress(IUnknown* job, unsigned percent) {
  ConvertLog(kSource, __LINE__, "CCommonEventSink::OnCommonProgress", "uiProgress = %u", percent);
  if (m_pOwner != nullptr) m_pOwner->OnConverterProgress(job, static_cast<int>(percent));
  return S_OK;
}

void CCommonEventSink::ConversionStarted(ConverterJobId job) {
  // Added to, not reset, since STARTED events of earlier conversions may still be queued.
  ++m_startsOwed;
  m_job = job;
  m_state = State::Waiting;
}

// m_startsOwed stays as it is: the abandoned conversion's STARTED is still to come and must be
// counted off.
void CCommonEventSink::ConversionAbandoned() { m_state = State::Idle; }
