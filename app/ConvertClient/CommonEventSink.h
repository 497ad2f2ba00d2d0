// The engine's event and progress sink: hears the engine on the thread that
// created it and forwards simplified events and whole percentages to the
// owner.
//
// Only the current conversion reaches the owner. Events are posted by the
// engine's jobs and dispatched later, so when the next conversion starts the
// queue may still hold the STARTED, progress and STOPPED of an earlier one
// (and a job's address may be reused by the next job). Each successful start
// posts exactly one STARTED before any of its other events, and the events
// of one engine keep their order; so the conversion is taken up at its own
// STARTED (the last one owed), and then only its first ending event is
// forwarded. Everything else is logged and
// dropped.
#pragma once

#include "Convert.h"

#include <tesvane/DraskellEvents.h>

#include <cstdint>

class CCommonEventSink final : public IDraskellEvents, public IDraskellProgress {
 public:
  // Starts with no reference: the first AddRef (of its holder) counts one.
  explicit CCommonEventSink(IConverterEvents* owner);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // CONV_EV_STARTED -> started, CONV_EV_COMPLETED -> completed, every other
  // code -> failed.
  STDMETHODIMP OnEventHappened(ConverterJobId job, LONG eventCode) override;
  // progress 0 .. 100000 -> percent, truncated.
  STDMETHODIMP OnProgress(ConverterJobId job, LONG progress) override;

  // The owner's side; the job is always null.
  HRESULT OnCommonEvent(IUnknown* job, CommonEventCode code);
  HRESULT OnCommonProgress(IUnknown* job, unsigned percent);

  // The client's side. A start that made a new job: its events are the ones
  // forwarded from now on.
  void ConversionStarted(ConverterJobId job);
  // The caller gave the current conversion up: none of its events are
  // forwarded any more.
  void ConversionAbandoned();

 private:
  enum class State { Idle, Waiting, Running };

  ~CCommonEventSink();
  bool IsCurrent(ConverterJobId job) const { return m_state == State::Running && job == m_job; }

  IConverterEvents* const m_pOwner;
  LONG m_refCount = 0;
  // Dialog thread only, like every call of the engine.
  uint64_t m_startsOwed = 0;  // starts whose STARTED has not come yet
  ConverterJobId m_job = nullptr;
  State m_state = State::Idle;
};
