// A complete EXIF structure for tests: IFD0 and IFD1, an Exif IFD with a
// maker note behind a signature, and a GPS IFD.
#pragma once

#include <string>

#include "TiffBuilder.h"

// Builds an EXIF block in b and records where its parts lie, so that a test can reach them without
// parsing. BuildExif appends values first and then the IFDs that point to them, ending with IFD0,
// whose offset goes into the header. The recorded positions count from the start of b, even when
// the maker note stores its own offsets relative to its signature.
struct ExifFixture {
  TiffBuilder b;
  uint32_t ifd0 = 0, ifd1 = 0, exif = 0, gps = 0;
  uint32_t makerNote = 0, makerNoteCount = 0, makerIfd = 0;
  uint32_t data3000 = 0, data2001 = 0, dateTime0 = 0, dateTime1 = 0, dateTimeOriginal = 0;
};

inline const char* kFixtureDate = "2020:01:02 03:04:05";

// layoutByte: byte 10 of the maker-note signature; 2 or more lays the maker
// note's offsets out from its signature.
inline ExifFixture BuildExif(bool big, uint8_t layoutByte = 0, const std::string& signature = "KELM DSC ") {
  ExifFixture f{TiffBuilder(big)};
  TiffBuilder& b = f.b;
  const std::string date = std::string(kFixtureDate) + std::string(1, '\0');
  b.Header();
  const uint32_t make = b.Data(std::string("Kelm\0", 5));
  const uint32_t xres = b.Data32({72, 1});
  f.dateTime0 = b.Data(date);
  f.dateTime1 = b.Data(date);
  f.dateTimeOriginal = b.Data(date);
  const uint32_t exposure = b.Data32({10, 2500});
  const uint32_t fnumber = b.Data32({28, 10});
  const uint32_t latitude = b.Data32({35, 1, 30, 1, 0, 1});

  // The maker note: signature, IFD, then its data.
  b.Align();
  f.makerNote = b.Size();
  std::string sig = signature;
  // Fixes the length at 12 before byte 10 is set, since the default signature has only 9
  // characters; longer ones are cut.
  sig.resize(12, '\0');
  sig[10] = static_cast<char>(layoutByte);
  b.Raw(sig);
  const uint32_t mnBase = layoutByte >= 2 ? f.makerNote : 0;
  f.makerIfd = b.Ifd({b.Inline(0x1000, 7, 4, std::string("\1\0\0\0", 4)), b.At(0x1003, 4, 2, 0), b.At(0x2001, 7, 16, 0),
                      b.Long(0x2002, 7), b.Long(0x200C, 3), b.At(0x3000, 7, 72, 0)});
  // The note's data follows its IFD, so entries 1, 2 and 5 start as 0 and are patched by list
  // position; reordering the list breaks this. With the note at 200 and data at 300, a relative
  // layout stores 100.
  b.SetValue(f.makerIfd, 1, b.Data32({640, 480}) - mnBase);
  f.data2001 = b.Data(std::string(16, 'x'));
  b.SetValue(f.makerIfd, 2, f.data2001 - mnBase);
  std::string block(72, '\0');
  block.replace(6, 19, kFixtureDate);
  f.data3000 = b.Data(block);
  b.SetValue(f.makerIfd, 5, f.data3000 - mnBase);
  // Taken after the last data block, so the count spans signature, IFD and data.
  f.makerNoteCount = b.Size() - f.makerNote;

  f.exif = b.Ifd({b.At(0x829A, 5, 1, exposure), b.At(0x829D, 5, 1, fnumber), b.Inline(0x9000, 7, 4, "0230"),
                  b.At(0x9003, 2, 20, f.dateTimeOriginal), b.At(0x927C, 7, f.makerNoteCount, f.makerNote),
                  b.Short(0xA001, 0xFFFF)});
  f.gps = b.Ifd({b.Inline(0x0000, 1, 4, std::string("\2\2\0\0", 4)), b.Inline(0x0001, 2, 2, std::string("N\0", 2)),
                 b.At(0x0002, 5, 3, latitude)});
  f.ifd1 = b.Ifd({b.Short(0x0112, 1), b.At(0x0132, 2, 20, f.dateTime1)});
  f.ifd0 = b.Ifd({b.At(0x010F, 2, 5, make), b.Short(0x0112, 6), b.At(0x011A, 5, 1, xres),
                  b.At(0x0132, 2, 20, f.dateTime0), b.Long(0x8769, f.exif), b.Long(0x8825, f.gps)},
                 f.ifd1);
  b.SetFirstIfd(f.ifd0);
  return f;
}
