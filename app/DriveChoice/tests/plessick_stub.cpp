// A stand-in for the portable-player probe: two players attached.
#include <cstdint>

namespace {
int next = 0;
}

extern "C" int IsLuteboxConnected() {
  next = 0;
  return 2;
}

extern "C" uint32_t GetNextLutebox() { return next++ == 0 ? 0x054C0A1Bu : 0x12345678u; }
