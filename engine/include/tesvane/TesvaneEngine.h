// The conversion engine's public face: the export CreateTesvaneEngine, the
// engine interface ITesvaneEngine with its bases, the records that cross the
// library boundary and the engine's own result codes.
//
// The engine is COM-style (reference counted, interfaces found by IID) but is
// neither registered nor created through COM. It belongs to the thread that
// created it: every operation except SetParameter, DiscardPrepared and the
// two reserved slots fails with CONV_E_WRONG_THREAD on any other thread, and
// AddRef/Release there leave the count alone (they answer 2 and 1).
//
// Strings returned through LPWSTR* are CoTaskMemAlloc copies that the caller
// frees with CoTaskMemFree. Booleans are VARIANT_BOOL (-1 true, 0 false);
// an argument counts as true when its low 16 bits are not zero.
#pragma once

#include <com/unknown.h>
#include <com/variant.h>
#include <tesvane/DraskellEvents.h>
#include <tesvane/DraskellPlugin.h>

#include <cstddef>

#if defined(TESVANE_BUILDING)
#define TESVANE_API __attribute__((visibility("default")))
#else
#define TESVANE_API
#endif

// The engine's own results.
enum ConverterResult : HRESULT {
  CONV_E_NO_INPUT = static_cast<HRESULT>(0xA0041100u),        // no input file set
  CONV_E_BUSY = static_cast<HRESULT>(0xA0041101u),            // a job is running or paused
  CONV_E_NO_OUTPUT_PATH = static_cast<HRESULT>(0xA0041102u),  // no output path composed yet
  CONV_E_WRONG_THREAD = static_cast<HRESULT>(0xA0041103u),    // not the creating thread
  CONV_E_NO_JOB = static_cast<HRESULT>(0xA0041104u),          // no started job
  CONV_E_BAD_STATE = static_cast<HRESULT>(0xA0041105u),       // the job is in no state for this
  CONV_E_SIZE_TOO_SMALL = static_cast<HRESULT>(0xA0041106u),  // target size below the lowest profile
  CONV_E_PREPARED = static_cast<HRESULT>(0xA0041107u),        // refused while a job is prepared
  CONV_E_NOT_FOUND = static_cast<HRESULT>(0xA0041108u),       // the named attribute is not set
};

// The input file. Caller-owned; on 32-bit builds 24 bytes, on 64-bit builds
// the pointer makes it 32.
struct InputFileInfo {
  LPWSTR pFilePath;  // input path (the program passes a BSTR)
  INT fileType;      // media type code of the input; chooses the source plug-in
  double date;       // shooting date as an OLE automation date
  INT aspectX;       // display aspect ratio, 0 = take it from the source
  INT aspectY;
};
static_assert(offsetof(InputFileInfo, pFilePath) == 0);
static_assert(offsetof(InputFileInfo, fileType) == sizeof(void*));
static_assert(offsetof(InputFileInfo, date) == (sizeof(void*) == 8 ? 16 : 8));
static_assert(sizeof(InputFileInfo) == (sizeof(void*) == 8 ? 32 : 24));

struct OutputFileProperty {
  INT bitrate;    // bit/s
  INT width;      // pixels
  INT height;     // pixels
  INT framerate;  // frames per 1000 seconds: 15000 = 15 fps
};
static_assert(sizeof(OutputFileProperty) == 16);

// Interface identifiers, in the order QueryInterface tests them.
RAVELIN_DEFINE_GUID(IID_IDraskell, 0x281943FB, 0x50CA, 0x42F9, 0x9D, 0x25, 0x5E, 0x6C, 0xBA, 0x69, 0x04, 0xEA);
RAVELIN_DEFINE_GUID(IID_IDraskell2, 0xFA714EA2, 0xDCC1, 0x4073, 0x8E, 0x63, 0xA6, 0x88, 0x43, 0x7B, 0xDD, 0xB0);
RAVELIN_DEFINE_GUID(IID_IDraskell3, 0x6FF42E72, 0xB48B, 0x4232, 0x98, 0xCC, 0x7E, 0x2C, 0x9B, 0xE0, 0xB1, 0xC3);
RAVELIN_DEFINE_GUID(IID_IDraskell4, 0x1D9FCFD1, 0x135B, 0x4909, 0xAE, 0x17, 0x71, 0x99, 0x30, 0x98, 0xDE, 0xE1);
RAVELIN_DEFINE_GUID(IID_IDraskellInternals, 0xD3A43462, 0x276A, 0x4BD0, 0x8E, 0xFD, 0x08, 0x2E, 0x63, 0x6C, 0xE7, 0xE5);
RAVELIN_DEFINE_GUID(IID_ITesvaneEngine, 0x710BCB61, 0x0E0C, 0x49E6, 0xAF, 0xE0, 0xB8, 0x72, 0x3D, 0x80, 0x72, 0x91);

// Slots 3 to 28.
struct IDraskell : IUnknown {
  STDMETHOD(Start)(ConverterJobId* job) = 0;  // = Start(job, 0, -1)
  STDMETHOD(Stop)() = 0;                      // = Stop(NULL)
  STDMETHOD(Pause)() = 0;                     // = Pause(NULL)
  STDMETHOD(Resume)() = 0;                    // = Resume(NULL)
  STDMETHOD(Advise)(IDraskellEvents* sink) = 0;
  STDMETHOD(Unadvise)(IDraskellEvents* sink) = 0;
  STDMETHOD(AdviseOfProgress)(IDraskellProgress* sink) = 0;
  STDMETHOD(UnadviseOfProgress)(IDraskellProgress* sink) = 0;
  STDMETHOD(GetInputFileInfo)(InputFileInfo* info) = 0;
  STDMETHOD(SetInputFileInfo)(const InputFileInfo* info) = 0;
  STDMETHOD(GetOutputFileProperty)(OutputFileProperty* property) = 0;
  STDMETHOD(SetOutputFileProperty)(const OutputFileProperty* property) = 0;
  STDMETHOD(GetOutputFolder)(LPWSTR* folder) = 0;
  STDMETHOD(SetOutputFolder)(LPCWSTR folder) = 0;
  STDMETHOD(GetOutputFilePath)(LPWSTR* path) = 0;  // = GetOutputFilePath(current job, path)
  STDMETHOD(GetTargetFileSize)(ULONGLONG* bytes) = 0;
  STDMETHOD(SetTargetFileSize)(ULONGLONG bytes) = 0;
  STDMETHOD(GetMaxDuration)(LONGLONG* duration) = 0;  // 100 ns units
  STDMETHOD(SetMaxDuration)(LONGLONG duration) = 0;
  STDMETHOD(GetFallbackToLowestProfile)(VARIANT_BOOL* fallback) = 0;
  STDMETHOD(SetFallbackToLowestProfile)(VARIANT_BOOL fallback) = 0;
  STDMETHOD(GetOverwrite)(VARIANT_BOOL* overwrite) = 0;
  STDMETHOD(SetOverwrite)(VARIANT_BOOL overwrite) = 0;
  STDMETHOD(GetKeepAspectRatio)(VARIANT_BOOL* keep) = 0;
  STDMETHOD(SetKeepAspectRatio)(VARIANT_BOOL keep) = 0;
  STDMETHOD(GetProgress)(LONG* progress) = 0;  // = GetProgress(current job, progress)

 protected:
  ~IDraskell() = default;
};
RAVELIN_COM_INTERFACE(IDraskell, IUnknown, IID_IDraskell);

// Slots 29 to 34: the forms that name the job.
struct IDraskell2 : IDraskell {
  using IDraskell::GetOutputFilePath;
  using IDraskell::GetProgress;
  using IDraskell::Pause;
  using IDraskell::Resume;
  using IDraskell::Start;
  using IDraskell::Stop;

  // job may be NULL; start and end in 100 ns units, end below 0 = to the end.
  STDMETHOD(Start)(ConverterJobId* job, LONGLONG start, LONGLONG end) = 0;
  STDMETHOD(Stop)(ConverterJobId job) = 0;
  STDMETHOD(Pause)(ConverterJobId job) = 0;
  STDMETHOD(Resume)(ConverterJobId job) = 0;
  STDMETHOD(GetOutputFilePath)(ConverterJobId job, LPWSTR* path) = 0;
  STDMETHOD(GetProgress)(ConverterJobId job, LONG* progress) = 0;  // 0 .. 100000

 protected:
  ~IDraskell2() = default;
};
RAVELIN_COM_INTERFACE(IDraskell2, IDraskell, IID_IDraskell2);

// Slots 35 to 48.
struct IDraskell3 : IDraskell2 {
  STDMETHOD(GetVideoCodec)(LONG* codec) = 0;
  STDMETHOD(SetVideoCodec)(LONG codec) = 0;
  STDMETHOD(GetDecoderComplexityProfile)(LONG* profile) = 0;
  STDMETHOD(SetDecoderComplexityProfile)(LONG profile) = 0;
  STDMETHOD(GetResizeMode)(LONG* mode) = 0;
  STDMETHOD(SetResizeMode)(LONG mode) = 0;
  STDMETHOD(GetFixedFrameRate)(VARIANT_BOOL* fixed) = 0;
  STDMETHOD(SetFixedFrameRate)(VARIANT_BOOL fixed) = 0;
  STDMETHOD(GetTempFolder)(LPWSTR* folder) = 0;
  STDMETHOD(SetTempFolder)(LPCWSTR folder) = 0;
  STDMETHOD(GetUsePluginControl)(VARIANT_BOOL* use) = 0;
  STDMETHOD(SetUsePluginControl)(VARIANT_BOOL use) = 0;
  STDMETHOD(GetVideoQuality)(LONG* quality) = 0;
  STDMETHOD(SetVideoQuality)(ULONG quality) = 0;  // 0 .. 100

 protected:
  ~IDraskell3() = default;
};
RAVELIN_COM_INTERFACE(IDraskell3, IDraskell2, IID_IDraskell3);

// Slots 49 to 54.
struct IDraskell4 : IDraskell3 {
  STDMETHOD(Reserved1)(LONG value) = 0;  // E_NOTIMPL
  STDMETHOD(Reserved2)(LONG value) = 0;  // E_NOTIMPL
  STDMETHOD(GetOutputFileName)(LPWSTR* stem) = 0;
  STDMETHOD(SetOutputFileName)(LPCWSTR stem) = 0;
  STDMETHOD(Prepare)(BOOL leaveOpen) = 0;
  STDMETHOD(DiscardPrepared)() = 0;  // any thread

 protected:
  ~IDraskell4() = default;
};
RAVELIN_COM_INTERFACE(IDraskell4, IDraskell3, IID_IDraskell4);

// Slots 55 to 62.
struct ITesvaneEngine : IDraskell4 {
  STDMETHOD(AddVideoFilter)(LPCWSTR dllName, const CLSID* clsid, LPCWSTR filterName, LONG reserved) = 0;
  STDMETHOD(GetAttributeString)(LPCWSTR name, LPWSTR* value) = 0;
  STDMETHOD(SetAttributeString)(LPCWSTR name, LPCWSTR value) = 0;
  STDMETHOD(GetAttributeInt)(LPCWSTR name, LONG* value) = 0;
  STDMETHOD(SetAttributeInt)(LPCWSTR name, LONG value) = 0;
  STDMETHOD(SetSourceMode)(LONG mode) = 0;  // 0 or 1
  STDMETHOD(GetSourceMode)(LONG* mode) = 0;
  STDMETHOD(SetParameter)(LPCWSTR name, LPCWSTR value) = 0;  // any thread; always S_OK

 protected:
  ~ITesvaneEngine() = default;
};
RAVELIN_COM_INTERFACE(ITesvaneEngine, IDraskell4, IID_ITesvaneEngine);

// The engine's second face.
struct IDraskellInternals : IUnknown {
  // Runs the configurator on the job's worker thread against the graph
  // filter of that name; needs a prepared job.
  STDMETHOD(ConfigureFilter)(LPCWSTR filterName, IDraskellFilterConfigurator* configurator) = 0;

 protected:
  ~IDraskellInternals() = default;
};
RAVELIN_COM_INTERFACE(IDraskellInternals, IUnknown, IID_IDraskellInternals);

extern "C" {
// Creates an engine bound to the calling thread; *out receives its one
// reference. E_INVALIDARG for a NULL out, E_OUTOFMEMORY, or E_FAIL.
TESVANE_API HRESULT CreateTesvaneEngine(ITesvaneEngine** out);
typedef HRESULT (*CreateTesvaneEngineProc)(ITesvaneEngine** out);
}
