// Hooks for running the calling thread's message queue from another event
// loop (a toolkit's): watch the descriptor, pump when it is readable, and
// wake again after the timer delay at the latest.
#pragma once

#include <win32/types.h>

namespace win32ui {

// A descriptor (to poll for reading, never to read) that is readable while
// the calling thread's queue has input it has not handled: posted or sent
// messages, or a timer that is due. Owned by the queue and valid until the
// thread ends; -1 when it cannot be made.
int GetQueueWakeDescriptor();

// Handles everything pending on the calling thread's queue: sent messages,
// posted messages (translated and dispatched) and due timers, up to
// maxMessages of them (whatever is left keeps the descriptor readable).
// Returns false when WM_QUIT was taken, with its exit code in *quitCode.
bool PumpPendingMessages(int* quitCode, unsigned maxMessages = 10000);

// Attaches the toolkit to the calling thread when a display is there: from
// then on its waits (GetMessageW, MsgWaitForMultipleObjects, the wait of
// SendMessageW) keep the toolkit's events running, and the toolkit's modal
// loops keep the thread's messages running. Dialogs and message boxes call
// it themselves. False (and nothing changes) without a display, or when the
// toolkit runs on another thread.
bool AttachToolkit();

// Milliseconds until the calling thread's next timer is due: 0 when one is
// due now, INFINITE when it has none.
DWORD GetNextTimerDelay();

}  // namespace win32ui
