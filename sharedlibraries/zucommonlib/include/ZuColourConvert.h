// Conversions between the Adobe RGB (1998) and sRGB colour spaces for 24-bit
// pixmaps, in place on plane 0. Both go through linear light with 16-bit
// transfer tables and a 10-bit matrix that leaves green alone; the row
// padding is not touched.
#pragma once

#include <ZuPixmap.h>

#include <cstdint>

void ZuAdobeRgbToSrgb(ZuPixmapBase* pixmap);
void ZuSrgbToAdobeRgb(ZuPixmapBase* pixmap);

// The four transfer tables (65536 entries each), for tests and the codecs.
enum class ZuColourTable { AdobeToLinear, LinearToAdobe, SrgbToLinear, LinearToSrgb };
const uint16_t* ZuGetColourTable(ZuColourTable table);
