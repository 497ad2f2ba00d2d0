#include <ZuMakerNote.h>

#include <cstring>

namespace {

const uint8_t kDefault[kZuMakerSignatureSize] = {'K', 'E', 'L', 'M', ' ', 'D', 'S', 'C', ' ', 0, 0, 0};
const uint8_t kCamera[kZuMakerSignatureSize] = {'K', 'E', 'L', 'M', ' ', 'C', 'A', 'M', ' ', 0, 0, 0};
const uint8_t kPicture[kZuMakerSignatureSize] = {'K', 'E', 'L', 'M', ' ', 'P', 'I', 'C', 0, 0, 0, 0};

bool Same(const uint8_t* a, const uint8_t* b) {
  for (size_t i = 0; i < kZuMakerSignatureSize; ++i)
    if (i != kZuMakerSignatureLayoutByte && a[i] != b[i]) return false;
  return true;
}

}  // namespace

ZuMakerSignature ZuMatchMakerSignature(const uint8_t bytes[kZuMakerSignatureSize]) {
  if (Same(bytes, kDefault)) return ZuMakerSignature::Default;
  if (Same(bytes, kCamera)) return ZuMakerSignature::Camera;
  if (Same(bytes, kPicture)) return ZuMakerSignature::Picture;
  return ZuMakerSignature::None;
}

void ZuBuildMakerSignature(bool camVariant, uint8_t layoutByte, uint8_t out[kZuMakerSignatureSize]) {
  std::memcpy(out, camVariant ? kCamera : kDefault, kZuMakerSignatureSize);
  out[kZuMakerSignatureLayoutByte] = layoutByte;
}
