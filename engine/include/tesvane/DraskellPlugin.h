// Source plug-ins and filter configurators: the interfaces the engine calls
// on objects of others.
//
// A plug-in DLL exports, with C linkage:
//   HRESULT GetDraskellPluginType(INT32* type);         // its media type code
//   HRESULT CreateDraskellPlugin(IDraskellPlugin** out);
// The optional interfaces extend the plug-in's own table: their first slots
// are those of the interfaces they extend, so IDraskellPluginControl starts
// at slot 4 and IDraskellPluginOptions at slot 8.
#pragma once

#include <com/unknown.h>

struct IBaseFilter;
struct IGraphBuilder;

RAVELIN_DEFINE_GUID(IID_IDraskellPlugin, 0x6FCFB00A, 0x9E0B, 0x4F5E, 0x9E, 0x2F, 0x6A, 0x0D, 0x68, 0x5D, 0x15, 0xA3);
RAVELIN_DEFINE_GUID(IID_IDraskellPluginControl, 0xAED752FE, 0x8022, 0x4463, 0xBD, 0xDE, 0xF5, 0xA8, 0x54, 0xE8, 0xC4,
                    0xC4);
RAVELIN_DEFINE_GUID(IID_IDraskellPluginOptions, 0x2003674A, 0x67E1, 0x444E, 0xA3, 0x4D, 0xC5, 0x58, 0x63, 0x1C, 0xD1,
                    0xBF);
// Configurators are called by slot and never asked for by IID; this one is
// the engine's own, so that callers can build them with the usual helpers.
RAVELIN_DEFINE_GUID(IID_IDraskellFilterConfigurator, 0x290DFE24, 0xFC7A, 0x425A, 0x9D, 0x95, 0xBA, 0x4E, 0x1E, 0x9B,
                    0x15, 0xE7);

struct IDraskellPlugin : IUnknown {
  // Builds the source part of the job's graph through the helper.
  STDMETHOD(SetupEngine)(IUnknown* helper) = 0;

 protected:
  ~IDraskellPlugin() = default;
};
RAVELIN_COM_INTERFACE(IDraskellPlugin, IUnknown, IID_IDraskellPlugin);

// Optional: the plug-in runs, stops and measures the job itself.
struct IDraskellPluginControl : IDraskellPlugin {
  // start and end in 100 ns units; end below 0 = to the end of the input.
  STDMETHOD(Run)(IGraphBuilder* graph, LPCWSTR inputPath, LPCWSTR tempFolder, LONGLONG start, LONGLONG end) = 0;
  STDMETHOD(Stop)() = 0;
  // 0 .. 100000
  STDMETHOD(GetProgress)(INT* progress) = 0;
  STDMETHOD(GetStatus)(HRESULT* status, INT* param) = 0;

 protected:
  ~IDraskellPluginControl() = default;
};
RAVELIN_COM_INTERFACE(IDraskellPluginControl, IDraskellPlugin, IID_IDraskellPluginControl);

// Optional: the source mode of the engine (0 or 1).
struct IDraskellPluginOptions : IDraskellPluginControl {
  STDMETHOD(SetSourceMode)(INT mode) = 0;

 protected:
  ~IDraskellPluginOptions() = default;
};
RAVELIN_COM_INTERFACE(IDraskellPluginOptions, IDraskellPluginControl, IID_IDraskellPluginOptions);

// The caller's callback run against a graph filter (ConfigureFilter).
struct IDraskellFilterConfigurator : IUnknown {
  STDMETHOD(Configure)(IBaseFilter* filter) = 0;

 protected:
  ~IDraskellFilterConfigurator() = default;
};
RAVELIN_COM_INTERFACE(IDraskellFilterConfigurator, IUnknown, IID_IDraskellFilterConfigurator);

typedef HRESULT (*GetDraskellPluginTypeProc)(INT* type);
typedef HRESULT (*CreateDraskellPluginProc)(IDraskellPlugin** out);
