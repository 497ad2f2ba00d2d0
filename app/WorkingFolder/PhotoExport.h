// The pictures the job manager makes in the working folder: the small JPEG
// placed beside every movie on the frame, a photo fitted into the job's
// photo box, and a JPEG photo turned upright.
#pragma once

#include <ZuString.h>

#include <cstdint>

// A 160 x 120 JPEG (160 x 90 when wide) of the picture or movie at source,
// in the working folder, named after the source's title with ".JPG".
// False, and nothing left behind, when it cannot be made.
bool MakeJpegThumbnail(const ZuString& source, int wide, ZuString* out);

// Fits the JPEG photo source into a box boxWidth wide and 3/4 of that high
// and writes it to target with the given software name: 0 written with the
// source's tags, -1 nothing read or created, -2 written without them or
// failed after target was created.
int ResizePhotoToBox(const ZuString& source, const ZuString& target, uint32_t boxWidth, const ZuString& softwareName);

enum class UprightResult {
  kAlreadyUpright,  // nothing written: the source goes as it is
  kWritten,         // *target holds the upright photo
  kFailed,          // the photo could not be read or written; nothing left
};

// Turns a JPEG-family photo upright by its EXIF orientation into the working
// folder (quality 90, the source's tags, orientation 1).
UprightResult TurnPhotoUpright(const ZuString& source, const ZuString& softwareName, ZuString* target);
