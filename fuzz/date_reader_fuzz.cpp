// Any bytes through every original-date reader that parses the file itself.
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuByteReader reader(source);
  ZuDateTime date;
  (void)GetAviOriginalDateTime(reader, &date);
  (void)GetDvAviOriginalDateTime(&date, reader);
  (void)ZuFormatChecker::GetMpegPsDateTime(reader, &date);
  (void)ZuFormatChecker::GetMpegTsDateTime(reader, &date);
  return 0;
}
