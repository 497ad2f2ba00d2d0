// The sinks through which the engine reports to its caller, and the event
// codes they receive. The caller implements the sinks; the engine calls them
// on the thread that created it, from inside that thread's message loop.
#pragma once

#include <com/unknown.h>

// The job identifier that Start hands out and that events carry: an opaque
// pointer-sized value that callers only compare, never call through.
typedef struct ConverterJobTag* ConverterJobId;

// Event codes that reach the sinks (the param is what OnEventHappenedEx
// receives).
enum ConverterEventCode : LONG {
  CONV_EV_STARTED = 0x200411C1,                          // the graph runs; param = result of the run call
  CONV_EV_COMPLETED = 0x200411C2,                        // completed; param = its success status
  CONV_EV_PAUSED = 0x200411C3,                           // param = result of the pause
  CONV_EV_RESUMED = 0x200411C4,                          // param = result of the run
  CONV_EV_STOPPED = 0x200411C5,                          // by Stop (param = its result) or a user abort (param 0)
  CONV_EV_INFO1 = 0x200411CC,                            // passed through unchanged
  CONV_EV_INFO2 = 0x200411CD,                            // passed through unchanged
  CONV_EV_UNKNOWN = static_cast<LONG>(0xA00411C0u),      // any other posted code, param 0
  CONV_EV_ERROR = static_cast<LONG>(0xA00411C6u),        // failed; param = the failing result
  CONV_EV_WRITE_ERROR = static_cast<LONG>(0xA00411C7u),  // writer error 0xC00D0018
  CONV_EV_ERROR2 = static_cast<LONG>(0xA00411C8u),       // failures only a plug-in's status carries
  CONV_EV_ERROR3 = static_cast<LONG>(0xA00411C9u),
  CONV_EV_ERROR4 = static_cast<LONG>(0xA00411CAu),
  CONV_EV_ERROR5 = static_cast<LONG>(0xA00411CBu),
};

RAVELIN_DEFINE_GUID(IID_IDraskellEvents, 0xB007B98D, 0x84E3, 0x4863, 0xBA, 0x22, 0x25, 0xD7, 0x2F, 0xB5, 0x76, 0xD5);
RAVELIN_DEFINE_GUID(IID_IDraskellEvents2, 0x030D27EE, 0x0D7D, 0x41A3, 0xBF, 0x2A, 0xF2, 0x94, 0xCA, 0x66, 0x6E, 0xE4);
RAVELIN_DEFINE_GUID(IID_IDraskellProgress, 0xD86DBED6, 0xAC90, 0x471A, 0xA0, 0x62, 0x1F, 0x9C, 0x02, 0x59, 0x46, 0x66);

struct IDraskellEvents : IUnknown {
  STDMETHOD(OnEventHappened)(ConverterJobId job, LONG eventCode) = 0;

 protected:
  ~IDraskellEvents() = default;
};
RAVELIN_COM_INTERFACE(IDraskellEvents, IUnknown, IID_IDraskellEvents);

// A sink that offers this receives only OnEventHappenedEx, with the param.
struct IDraskellEvents2 : IDraskellEvents {
  STDMETHOD(OnEventHappenedEx)(ConverterJobId job, LONG eventCode, LONG param) = 0;

 protected:
  ~IDraskellEvents2() = default;
};
RAVELIN_COM_INTERFACE(IDraskellEvents2, IDraskellEvents, IID_IDraskellEvents2);

struct IDraskellProgress : IUnknown {
  // progress: 0 .. 100000
  STDMETHOD(OnProgress)(ConverterJobId job, LONG progress) = 0;

 protected:
  ~IDraskellProgress() = default;
};
RAVELIN_COM_INTERFACE(IDraskellProgress, IUnknown, IID_IDraskellProgress);
