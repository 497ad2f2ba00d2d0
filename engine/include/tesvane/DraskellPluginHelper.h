// The helper object a source plug-in receives in IDraskellPlugin::SetupEngine:
// the operations through which it builds the source part of the job's graph.
// One object answers all four interfaces of the chain with one table.
#pragma once

#include <com/unknown.h>

struct IBaseFilter;

RAVELIN_DEFINE_GUID(IID_IDraskellPluginHelper, 0xFDC66E7B, 0xC2CC, 0x4044, 0xAF, 0x47, 0x27, 0x43, 0xD6, 0xCB, 0x7E,
                    0xF6);
RAVELIN_DEFINE_GUID(IID_IDkDirectShowConverterPluginHelper, 0x97549EC8, 0x40A6, 0x4E8E, 0xAC, 0x73, 0x30, 0xE0, 0x58,
                    0x73, 0x81, 0x6E);
RAVELIN_DEFINE_GUID(IID_IDkDirectShowConverterPluginHelper2, 0x54E3E639, 0x21C4, 0x4C05, 0xAC, 0x2B, 0xD9, 0x4B, 0x75,
                    0x40, 0x0B, 0x16);
RAVELIN_DEFINE_GUID(IID_IDkDirectShowConverterPluginHelper3, 0x136E98D2, 0xFA5C, 0x4AC3, 0x9D, 0xBC, 0x65, 0x36, 0xFC,
                    0x5F, 0x06, 0x09);

struct IDraskellPluginHelper : IUnknown {
  // A filter from dllName in the suite browser's folder (a bare file name),
  // or a registered class when dllName is NULL or empty, added under name.
  STDMETHOD(AddFilter)(LPCWSTR dllName, const CLSID* clsid, LPCWSTR name, IBaseFilter** filter) = 0;
  // The job's input path into the filter's IFileSourceFilter.
  STDMETHOD(LoadSourceFile)(IBaseFilter* filter) = 0;
  // BuildDefaultSource with the job's input path.
  STDMETHOD(RenderInputFile)() = 0;

 protected:
  ~IDraskellPluginHelper() = default;
};
RAVELIN_COM_INTERFACE(IDraskellPluginHelper, IUnknown, IID_IDraskellPluginHelper);

struct IDkDirectShowConverterPluginHelper : IDraskellPluginHelper {
  // Renders the filter's first free video and audio outputs; S_FALSE and
  // nothing rendered when either is missing.
  STDMETHOD(RenderStreams)(IBaseFilter* filter) = 0;
  // Removes the second consumer of a DV splitter's audio; S_FALSE when none.
  STDMETHOD(RemoveDvAudioFilter)() = 0;

 protected:
  ~IDkDirectShowConverterPluginHelper() = default;
};
RAVELIN_COM_INTERFACE(IDkDirectShowConverterPluginHelper, IDraskellPluginHelper,
                      IID_IDkDirectShowConverterPluginHelper);

struct IDkDirectShowConverterPluginHelper2 : IDkDirectShowConverterPluginHelper {
  STDMETHOD(FinishSourceSetup)() = 0;
  // The source size from the filter's first input (VideoInfo2 only), where
  // it is still unknown.
  STDMETHOD(DetectSourceSize)(IBaseFilter* filter) = 0;

 protected:
  ~IDkDirectShowConverterPluginHelper2() = default;
};
RAVELIN_COM_INTERFACE(IDkDirectShowConverterPluginHelper2, IDkDirectShowConverterPluginHelper,
                      IID_IDkDirectShowConverterPluginHelper2);

struct IDkDirectShowConverterPluginHelper3 : IDkDirectShowConverterPluginHelper2 {
  // RenderFile, or the suite's stream-source route when the plug-in added a
  // "File Source".
  STDMETHOD(BuildDefaultSource)(LPCWSTR path) = 0;
  // Applies the start, end and maximum duration; E_UNEXPECTED while no
  // duration is known.
  STDMETHOD(ConfigureAviMuxer)() = 0;

 protected:
  ~IDkDirectShowConverterPluginHelper3() = default;
};
RAVELIN_COM_INTERFACE(IDkDirectShowConverterPluginHelper3, IDkDirectShowConverterPluginHelper2,
                      IID_IDkDirectShowConverterPluginHelper3);
