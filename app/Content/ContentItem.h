// One file on its way from the suite's content list to the frame's drive:
// the intake fills it from the list, the job manager adds what processing
// produces (the working file and the movie's thumbnail).
#pragma once

#include <ZuDateTime.h>
#include <ZuFormatType.h>
#include <ZuString.h>

#include <cstdint>
#include <map>

struct ContentItem {
  int key = -1;             // number within its content list
  int unsupported = 0;      // 1: the intake did not accept the file
  ZuString sourcePath;      // the file to write
  ZuString processedPath;   // the working file made for it, else empty
  ZuString thumbnailPath;   // the movie's thumbnail in the working folder
  ZuString title;           // file name without folder and extension
  int wide = 0;             // a movie wider than 4:3
  int isMovie = 0;          // declared type is a movie code
  int needsConversion = 0;  // also: copy processedPath instead of sourcePath
  ZuDateTime shootingDate;
  uint64_t size = 0;
  ZuFormatType declaredType = 0;
  int aspectX = 0;
  int aspectY = 0;
};

// The items of one content list, ordered by key.
using ContentItemMap = std::map<int, ContentItem>;

// The movie types the engine takes, by what the format checker finds in the
// file itself.
bool IsSupportedMovieFile(const ZuString& path);

// Whether a file already on the device is the same content as the source:
// photos by their shooting date and exposure tags, movies by duration and
// frame size. Both are false when either path is empty.
bool IsImageInfoEqualByMS(const ZuString& a, const ZuString& b);
bool IsMovieInfoEqual(const ZuString& a, const ZuString& b);
