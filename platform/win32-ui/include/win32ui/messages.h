// Window messages and the per-thread message queues.
//
// Every thread that creates a window or calls a queue function gets a queue
// of its own. A queue holds, in this order of priority: messages sent to the
// thread's windows by other threads (handled inside GetMessageW,
// PeekMessageW and while the thread itself waits in SendMessageW, never
// returned to the caller), posted messages (first in, first out), the quit
// request of PostQuitMessage (returned once no posted message is left) and
// due timers (WM_TIMER made when nothing else is there; one per timer at a
// time, however late the queue is read).
//
// When a thread ends, its windows are gone (no window procedure is called),
// and every message still waiting to be sent to them fails: the sender gets 0
// with ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include <win32/types.h>
#include <win32/waitable.h>

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_COPYDATA 0x004Au
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_KEYLAST 0x0109u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// Queue status bits (GetQueueStatus, MsgWaitForMultipleObjects).
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
#define MWMO_INPUTAVAILABLE 0x0004u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u
#define SMTO_ERRORONEXIT 0x0020u

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<intptr_t>(0xFFFF)))

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444u
#endif
#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460u
#endif

typedef DWORD_PTR* PDWORD_PTR;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagCOPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

// --- Posting ---------------------------------------------------------------

// Appends the message to the queue of the window's thread and returns at
// once. hWnd NULL posts to the calling thread as PostThreadMessageW does. A
// window of another process (found with FindWindowW) gets integer messages
// only: WM_NULL, WM_CLOSE and messages from WM_USER up; others are refused
// with ERROR_ACCESS_DENIED, since their parameters would be pointers.
// ERROR_INVALID_WINDOW_HANDLE for a window that is gone.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// ERROR_INVALID_THREAD_ID when the thread has no queue (it never created a
// window nor called a queue function) or has ended.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: GetMessageW answers WM_QUIT (and 0)
// once no posted message is left.
void PostQuitMessage(int nExitCode);

// --- Sending ---------------------------------------------------------------

// Calls the window procedure and returns its result. A window of the calling
// thread is called directly. For a window of another thread the message is
// queued before every posted message and the caller blocks until that thread
// has handled it; while blocked, the caller handles messages sent to its own
// windows, so two threads that send to each other do not deadlock. A window
// that is gone, or whose thread ends or destroys it before handling the
// message: 0 with ERROR_INVALID_WINDOW_HANDLE. A window of another process
// (FindWindowW) takes the messages PostMessageW allows there; the caller
// blocks until that process's window procedure has returned.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// As SendMessageW, giving up after uTimeout ms (0 with ERROR_TIMEOUT; the
// message stays queued and its result is dropped). SMTO_BLOCK: the caller
// handles no sent message while it waits. Nonzero on success, the result in
// *lpdwResult.
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);
// TRUE while the window procedure handles a message sent by another thread
// or process.
BOOL InSendMessage();
// Releases the sender of the message being handled with lResult now; the
// procedure's own result is then dropped. FALSE when the message was not
// sent by another thread, or was already replied to.
BOOL ReplyMessage(LRESULT lResult);

// --- Retrieving ------------------------------------------------------------

// hWnd NULL: messages of any window and thread messages; (HWND)-1: thread
// messages only; a window: that window's messages. wMsgFilterMin and
// wMsgFilterMax both 0: every message, else that range. GetMessageW waits
// for a message and returns 0 for WM_QUIT, -1 for a window that is not one
// of the calling thread's, else nonzero.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// PM_REMOVE or PM_NOREMOVE; returns FALSE at once when no message matches.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// The layer has no keyboard input here: always FALSE.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of the message's window (of the calling thread) and
// returns its result. A WM_TIMER with a TIMERPROC in lParam calls that
// procedure, and only when it is the procedure of that live timer.
LRESULT DispatchMessageW(const MSG* lpMsg);

// High word: the QS_ kinds of input now in the queue; low word: those that
// arrived since the thread last looked (this call, GetMessageW, PeekMessageW).
DWORD GetQueueStatus(UINT flags);

// --- Waiting ---------------------------------------------------------------

// Waits for one of the handles (all of them with bWaitAll / MWMO_WAITALL),
// or for input of the dwWakeMask kinds that arrived since the thread last
// looked at its queue (with MWMO_INPUTAVAILABLE: any such input in the
// queue). WAIT_OBJECT_0 + nCount means input. Timers count as input once
// due. WAIT_TIMEOUT, WAIT_FAILED as for WaitForMultipleObjects.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);
// Blocks until new input arrives in the calling thread's queue.
BOOL WaitMessage();

// --- Timers ----------------------------------------------------------------

// With a window (of any thread of this process) the timer belongs to the
// window's thread and nIDEvent names it; setting it again restarts it. With
// hWnd NULL a new id is chosen (or nIDEvent, when that is a running thread
// timer of the caller). uElapse is kept within USER_TIMER_MINIMUM ..
// USER_TIMER_MAXIMUM. Returns the id, 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// FALSE (ERROR_INVALID_PARAMETER) when there is no such timer.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// --- Registered messages -----------------------------------------------------

// The same name (compared without case) gives the same number in this
// process, from 0xC000 up; 0 (ERROR_INVALID_PARAMETER) for NULL or "".
UINT RegisterWindowMessageW(LPCWSTR lpString);
