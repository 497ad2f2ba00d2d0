// Any bytes through the content checks of the format checker: transport
// stream registration, the RIFF walk to the AVI video handler.
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuByteReader reader(source);
  (void)ZuFormatChecker::CheckTransportStream(reader);
  (void)GetAviFormatType(reader);
  return 0;
}
