// Any bytes as an ICC profile.
#include <ZuByteReader.h>
#include <ZuIccProfile.h>

#include <cstddef>
#include <cstdint>

// Parses the input as an ICC profile, then asks for the text of its "desc" tag whatever Read made
// of the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuByteReader reader(source);
  icc_profile profile;
  profile.Read(reader);
  profile.GetTag("desc").textDescription.GetText();
  return 0;
}
