/*
 * Accepts a movie by the format code found in its bytes: ten listed codes, or 0x20021100 to
 * 0x20021104 with both ends included.
 */
#include "ContentItem.h"

#include <ZuFormatChecker.h>

bool IsSupportedMovieFile(const ZuString& path) {
  const ZuFormatType type = ZuFormatChecker::CheckFormat(path);
  switch (type) {
    case 0x20001100:
    case 0x20001200:
    case 0x20001201:
    case 0x20001202:
    case 0x20001203:
    case 0x20001301:
    case 0x20011101:
    case 0x20031100:
    case 0x20031101:
    case 0x20031102: return true;
    default: return type >= 0x20021100 && type <= 0x20021104;
  }
}
