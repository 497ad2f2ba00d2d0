// How the job manager reaches the conversion engine: the client interface
// IConvert with the records it takes, and the owner the engine's events are
// forwarded to. Everything here runs on the dialog thread, the thread that
// created the engine and receives its callbacks.
#pragma once

#include <ZuDateTime.h>
#include <ZuString.h>

#include <com/unknown.h>

enum CommonEventCode : int {
  CommonEventStarted = 0,
  CommonEventCompleted = 1,
  CommonEventFailed = 2,
};

struct ConvertInputInfo {
  ZuString path;     // the input file
  int fileType = 0;  // the declared type; not passed on
  int aspectX = 0;
  int aspectY = 0;
  ZuDateTime shootingDate;
};

struct ConvertOutputProperty {
  int fileType = 0;  // the output type; not passed on
  int bitrate = 0;   // bit/s
  int width = 0;
  int height = 0;
  int framerate = 0;  // frames per 1000 s
};

// Receives the engine's events, simplified, and whole percentages, on the
// dialog thread. The job argument is always null. Only the conversion of the
// last successful Start is heard: its started, its progress, then one
// completed or failed; events of earlier conversions still in the queue are
// dropped.
class IConverterEvents {
 public:
  virtual int OnConverterEvent(IUnknown* job, CommonEventCode code) = 0;
  virtual int OnConverterProgress(IUnknown* job, int percent) = 0;

 protected:
  ~IConverterEvents() = default;
};

// All but IsReady and Destroy answer E_FAIL when no engine could be had.
class IConvert {
 public:
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetInputFileInfo(const ConvertInputInfo* info) = 0;
  virtual HRESULT SetOutputFileProperty(const ConvertOutputProperty* property) = 0;
  // Only the folder of path is used; the engine names the file.
  virtual HRESULT SetOutputFilePath(const char16_t* path) = 0;
  // A failure gives the conversion up: none of its later events reach the
  // owner, and the caller stops it and ends the item itself.
  virtual HRESULT GetOutputFilePath(ZuString* out) = 0;
  // S_OK when an engine exists, else E_FAIL.
  virtual HRESULT IsReady() = 0;
  // Deletes the client: unregisters the sink and releases the engine.
  virtual void Destroy() = 0;

 protected:
  virtual ~IConvert() = default;
};

// Makes the engine sink for owner and the client that binds the engine (the
// library in the program's own folder) and registers the sink. Never null;
// IsReady tells whether an engine was had. On the thread the engine is to
// belong to, as every call of the client after it.
IConvert* CreateConvertClient(IConverterEvents* owner);
