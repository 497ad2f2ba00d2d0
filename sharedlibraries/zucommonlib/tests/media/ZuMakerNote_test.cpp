// How other makers' maker notes are found to lie in their files.
#include <ZuByteReader.h>
#include <ZuImageStreams.h>
#include <ZuMakerNote.h>

#include <chrono>

#include "CameraPhotoBuilder.h"

namespace {

struct Found {
  bool ok = false;
  ZuMakerNoteLayout layout;
  uint32_t notePos = 0, counted = 0, behind = 0;
};

// The style's note placed at 64 in a little TIFF-like buffer (TIFF header
// at 0), followed by 32 bytes of other data.
Found Layout(const MakerStyle& s) {
  Found f;
  f.notePos = 64;
  std::string counted, behind;
  BuildMakerNote(s, f.notePos, &counted, &behind);
  f.counted = static_cast<uint32_t>(counted.size());
  f.behind = static_cast<uint32_t>(behind.size());
  std::string file =
      std::string(s.bigEndian ? "MM" : "II") + std::string(62, '\0') + counted + behind + std::string(32, 'z');
  ZuMemoryByteSource bytes(static_cast<const void*>(file.data()), file.size());
  ZuByteReader reader(bytes, s.bigEndian);
  f.ok = ZuFindMakerNoteLayout(reader, 0, f.notePos, f.counted, &f.layout);
  return f;
}

TEST(ZuMakerNoteLayout, FindsHowEachMakerLaysOutItsNote) {
  for (const MakerStyle& s : CameraStyles()) {
    SCOPED_TRACE(s.name);
    const Found f = Layout(s);
    ASSERT_TRUE(f.ok);
    // The extent reaches the sub-IFDs behind the counted bytes, no further.
    EXPECT_EQ(f.layout.extent, f.counted + f.behind);
    EXPECT_EQ(f.layout.bigEndian, s.bigEndian);
    if (s.layout != MakerLayout::Absolute) {
      EXPECT_TRUE(f.layout.tiffOffsetFields.empty());
      continue;
    }
    // One field per entry with its data outside the entry, and the trailer.
    size_t outside = 0;
    for (const MakerEntry& e : s.entries) outside += e.data.size() > 4;
    EXPECT_EQ(f.layout.tiffOffsetFields.size(), outside + (s.trailer ? 1 : 0));
    if (s.trailer) {
      EXPECT_EQ(f.layout.tiffOffsetFields.back(), f.counted - 4);
    }
  }
}

TEST(ZuMakerNoteLayout, RefusesWhatItCannotBound) {
  struct Case {
    const char* name;
    std::string note;
  } cases[] = {
      {"text", "This maker writes plain words into its note, no IFD at all."},
      {"too few bytes", std::string("\1\0\1\0\3\0\1\0\0\0", 10)},
      // One entry whose data would lie in front of the note.
      {"data before the note", std::string("\1\0\2\0\2\0\40\0\0\0\4\0\0\0\0\0\0\0", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string("II") + std::string(62, '\0') + c.note + std::string(32, 'z');
    ZuMemoryByteSource bytes(static_cast<const void*>(file.data()), file.size());
    ZuByteReader reader(bytes, false);
    ZuMakerNoteLayout layout;
    EXPECT_FALSE(ZuFindMakerNoteLayout(reader, 0, 64, static_cast<uint32_t>(c.note.size()), &layout));
  }
}

TEST(ZuMakerNoteLayout, ManyPointersToOneLoopStayCheap) {
  // 500 single LONGs that all lead to one IFD which leads back to itself.
  std::vector<MakerEntry> entries;
  for (uint16_t t = 1; t <= 500; ++t) entries.push_back(MakerLong(false, t, 0));
  const uint32_t notePos = 64;
  std::string note = MakerIfd(entries, notePos, false);
  const uint32_t loop = notePos + static_cast<uint32_t>(note.size());
  for (uint16_t t = 0; t < 500; ++t) note.replace(2 + 12 * t + 8, 4, Order32(false, loop));
  std::string loopIfd = MakerIfd({MakerLong(false, 1, loop), MakerLong(false, 2, loop)}, loop, false);
  const std::string file = "II" + std::string(62, '\0') + note + loopIfd;
  ZuMemoryByteSource bytes(static_cast<const void*>(file.data()), file.size());
  ZuByteReader reader(bytes, false);
  ZuMakerNoteLayout layout;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ZuFindMakerNoteLayout(reader, 0, notePos, static_cast<uint32_t>(note.size()), &layout));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(layout.extent, note.size() + loopIfd.size());
}

}  // namespace
