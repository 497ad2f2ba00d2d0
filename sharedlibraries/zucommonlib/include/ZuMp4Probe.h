// The MP4 probe: asks the photo suite's MP4 parser module "Varnhold.dll",
// loaded once per process on first use, for the kind and the recording date
// of an MP4 file. Without the module (or its export) every MP4 is unknown
// and has no date, and the module is not looked for again.
#pragma once

#include <ZuDateTime.h>
#include <ZuFormatType.h>
#include <ZuString.h>

#include <win32/types.h>

// Holds one load of the module for the life of the process.
class MP4SDKWrapperLoader {
 public:
  MP4SDKWrapperLoader();
  virtual ~MP4SDKWrapperLoader();
  MP4SDKWrapperLoader(const MP4SDKWrapperLoader&) = delete;
  MP4SDKWrapperLoader& operator=(const MP4SDKWrapperLoader&) = delete;
  HMODULE GetModule() const { return module; }

 private:
  HMODULE module = nullptr;
};

// The module's exports, as the suite defines them.
typedef int (*ZuMp4GetFormatTypeFn)(const char16_t* path);
typedef int (*ZuMp4GetOriginalDateTimeFn)(const char16_t* path, uint16_t* year, uint16_t* month, uint16_t* day,
                                          uint16_t* hour, uint16_t* minute, uint16_t* second);

class GetMp4Type : public MP4SDKWrapperLoader {
 public:
  GetMp4Type();
  ZuMp4GetFormatTypeFn function = nullptr;
};

class GetOriginalDateTimeFromMP4 : public MP4SDKWrapperLoader {
 public:
  GetOriginalDateTimeFromMP4();
  ZuMp4GetOriginalDateTimeFn function = nullptr;
};

// FormatType_Mp4Type1 (kind 1, AVC video), FormatType_Mp4Type2 (kind 2,
// other video), else FormatType_Unknown.
ZuFormatType GetMp4FormatType(const ZuString& path);
// True when the module found a date; a year below 100 leaves out invalid.
bool GetMp4OriginalDateTime(const ZuString& path, ZuDateTime* out);
