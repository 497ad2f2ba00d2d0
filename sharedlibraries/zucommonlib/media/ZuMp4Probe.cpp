#include <ZuMp4Probe.h>
#include <ZuSystem.h>

#include <win32/module.h>

MP4SDKWrapperLoader::MP4SDKWrapperLoader() : module(ZuLoadLibrary(ZuString(u"Varnhold.dll"))) {}

MP4SDKWrapperLoader::~MP4SDKWrapperLoader() {
  if (module) FreeLibrary(module);
  module = nullptr;
}

GetMp4Type::GetMp4Type() {
  if (GetModule()) function = reinterpret_cast<ZuMp4GetFormatTypeFn>(GetProcAddress(GetModule(), "GetFormatType"));
}

GetOriginalDateTimeFromMP4::GetOriginalDateTimeFromMP4() {
  if (GetModule())
    function = reinterpret_cast<ZuMp4GetOriginalDateTimeFn>(GetProcAddress(GetModule(), "GetOriginalDateTime"));
}

// Each probe loads the module once, on first use (a function-local static is
// created under the compiler's own lock and destroyed at exit); the exports
// are called outside any lock.
ZuFormatType GetMp4FormatType(const ZuString& path) {
  static const GetMp4Type probe;
  if (!probe.function) return FormatType_Unknown;
  switch (probe.function(path.GetString())) {
    case 1: return FormatType_Mp4Type1;
    case 2: return FormatType_Mp4Type2;
    default: return FormatType_Unknown;
  }
}

bool GetMp4OriginalDateTime(const ZuString& path, ZuDateTime* out) {
  static const GetOriginalDateTimeFromMP4 probe;
  if (!probe.function) return false;
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if ((probe.function(path.GetString(), &year, &month, &day, &hour, &minute, &second) & 0xFF) == 0) return false;
  if (year < 100)
    (void)out->ComposeDate(0, 0, 0, 0, 0, 0);  // clears only the valid flag
  else
    (void)out->ComposeDate(year, month, day, hour, minute, second);
  return true;
}
