// The engine's view of its current job, and the state gates of its setters.
#pragma once

#include <tesvane/TesvaneEngine.h>

namespace tesvane {

enum JobState : LONG {
  kJobNone = 0,
  kJobPaused = 1,
  kJobRunning = 2,       // also after a user abort, until Stop or Release
  kJobPrepared = 3,      // Prepare(leaveOpen false)
  kJobPreparedOpen = 4,  // Prepare(leaveOpen true): the encoder chain left open
};

// The engine's state for the job's own state (0 created or prepared,
// 1 paused, 2 running, 3 prepared with the chain left open, 4 busy with a
// set-up or configuration that has not returned yet); the one place that
// maps the two numberings.
inline LONG JobStateFromOwnState(int ownState) {
  switch (ownState) {
    case 0: return kJobPrepared;
    case 1: return kJobPaused;
    case 2: return kJobRunning;
    case 3: return kJobPreparedOpen;
    case 4: return kJobRunning;
    default: return -1;
  }
}

// Gate A: settings that only a state without a job accepts.
[[nodiscard]] inline HRESULT GateA(LONG state) {
  switch (state) {
    case kJobNone: return S_OK;
    case kJobPrepared:
    case kJobPreparedOpen: return CONV_E_PREPARED;
    default: return CONV_E_BUSY;
  }
}

// Gate B: settings that a job prepared with its chain left open still takes.
[[nodiscard]] inline HRESULT GateB(LONG state) {
  switch (state) {
    case kJobNone:
    case kJobPreparedOpen: return S_OK;
    case kJobPrepared: return CONV_E_PREPARED;
    default: return CONV_E_BUSY;
  }
}

}  // namespace tesvane
