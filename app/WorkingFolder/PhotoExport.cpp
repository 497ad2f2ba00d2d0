#include "PhotoExport.h"

// Not built yet: no thumbnails, no downscale, photos go as they are.
bool MakeJpegThumbnail(const ZuString&, int, ZuString* out) {
  if (out) *out = ZuString();
  return false;
}

int ResizePhotoToBox(const ZuString&, const ZuString&, uint32_t, const ZuString&) { return -1; }

UprightResult TurnPhotoUpright(const ZuString&, const ZuString&, ZuString* target) {
  if (target) *target = ZuString();
  return UprightResult::kAlreadyUpright;
}
