// The pictures the job manager makes in the working folder: the small JPEG
// placed beside every movie on the frame, a photo fitted into the job's
// photo box, and a JPEG photo turned upright.
#pragma once

#include <ZuString.h>

#include <cstdint>

// A 160 x 120 JPEG (160 x 90 when wide; the aspect is not kept) of the
// picture or movie at source, in the working folder, named after the
// source's title with ".JPG". False, *out empty and nothing left behind when
// it cannot be made: no reader for the file's type, nothing decoded, no
// working folder, or the source is that very file.
bool MakeJpegThumbnail(const ZuString& source, int wide, ZuString* out);

// Fits the JPEG photo source into a box boxWidth wide and 3/4 of that high
// (enlarging small ones) and writes it to target, quality 90, with the given
// software name: 0 written with the source's tags (its shooting date reads),
// -2 written with default tags, -1 failed with nothing left at target (also
// when target is the source itself).
int ResizePhotoToBox(const ZuString& source, const ZuString& target, uint32_t boxWidth, const ZuString& softwareName);

enum class UprightResult {
  kAlreadyUpright,  // nothing written: the source goes as it is
  kWritten,         // *target holds the upright photo
  kFailed,          // the photo could not be read or written; nothing left
};

// Turns a photo of the JPEG family (by the type found in the file; others
// are kAlreadyUpright) upright by its EXIF orientation into the working
// folder under the source's file name: quality 90, orientation 1, the
// source's other tags when its shooting date reads, else default tags.
// Orientations that only mirror need no quarter turn and count as upright.
UprightResult TurnPhotoUpright(const ZuString& source, const ZuString& softwareName, ZuString* target);
