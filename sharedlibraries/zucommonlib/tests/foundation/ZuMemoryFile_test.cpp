/*
 * Exercises the growable in-memory stream through a probe subclass that exposes its capacity and
 * ownership. Most tests fill a stream, move its position, and then compare status codes, size and
 * raw bytes. Together they pin down three rules: the buffer grows in 64 KiB steps, bytes gained by
 * growing or by skipping ahead read as zero, and a buffer lent by the caller is neither resized
 * nor freed by the stream. Since reads and writes share one position, the order of calls within
 * each test matters.
 */
#include <ZuMemoryFile.h>

#include "ZuMemoryFileTestAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using Probe = ZuMemoryFileProbe;

TEST(ZuMemoryFile, GrowsInSteps) {
  Probe file;
  EXPECT_EQ(file.RoundUpCapacity(0), 0x10000u);
  // The result is strictly above the request, so an exact multiple moves up a whole step: 0x10000
  // gives 0x20000.
  EXPECT_EQ(file.RoundUpCapacity(0x10000), 0x20000u);
  EXPECT_EQ(file.RoundUpCapacity(0x1FFFF), 0x20000u);
  ASSERT_EQ(file.Write("x", 1, nullptr), ZU_OK);
  EXPECT_EQ(file.Capacity(), 65536u);
  EXPECT_EQ(file.Ownership(), 1u);
  // 1 + 65535 bytes fill the first step exactly and must not grow it. The next byte needs 65537,
  // which rounds up to 131072, and the first and last bytes then show that the contents survived
  // the move.
  const std::string block(65535, 'b');
  ASSERT_EQ(file.Write(block.data(), block.size(), nullptr), ZU_OK);
  EXPECT_EQ(file.GetSize(), 65536);
  EXPECT_EQ(file.Capacity(), 65536u);
  ASSERT_EQ(file.Write("y", 1, nullptr), ZU_OK);
  EXPECT_EQ(file.Capacity(), 131072u);
  EXPECT_EQ(file.GetData()[0], 'x');
  EXPECT_EQ(file.GetData()[65536], 'y');
}

TEST(ZuMemoryFile, ShortReadsAndTheEnd) {
  Probe file;
  Probe::Fill(file, "0123456789");
  EXPECT_EQ(file.Seek(6, ZuSeek_Begin), ZU_OK);
  char buffer[10];
  // Starts at a value no read here can return, so the 4 proves the count was stored. The second
  // read must overwrite that 4 with 0 even though it fails.
  uint64_t done = 99;
  ASSERT_EQ(file.Read(buffer, 10, &done), ZU_OK);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(file.Read(buffer, 10, &done), ZU_E_EOF);
  EXPECT_EQ(done, 0u);
}

TEST(ZuMemoryFile, Seeks) {
  Probe file;
  Probe::Fill(file, "abc");
  ASSERT_EQ(file.Seek(-1, ZuSeek_End), ZU_OK);
  char c = 0;
  ASSERT_EQ(file.Read(&c, 1, nullptr), ZU_OK);
  EXPECT_EQ(c, 'c');
  // Reading 'c' left the position at 3, so -2 lands on 1.
  ASSERT_EQ(file.Seek(-2, 7), ZU_OK);  // an unknown origin counts from the position
  EXPECT_EQ(file.Tell(), 1);
  // Below 0 is refused and nothing moves: a later write must not land
  // before the buffer.
  EXPECT_EQ(file.Seek(-5, ZuSeek_Begin), ZU_E_OUT_OF_RANGE);
  // The most negative offset from an end of 3 is still below 0, so it takes the same refusal as a
  // small one.
  EXPECT_EQ(file.Seek(INT64_MIN, ZuSeek_End), ZU_E_OUT_OF_RANGE);
  EXPECT_EQ(file.Tell(), 1);
  ASSERT_EQ(file.Seek(10, ZuSeek_Begin), ZU_OK);
  EXPECT_EQ(file.Read(&c, 1, nullptr), ZU_E_EOF);
  // A write past the end leaves a gap of zeros, never old heap bytes.
  ASSERT_EQ(file.Write("z", 1, nullptr), ZU_OK);
  // Three letters, seven zeros for offsets 3 to 9, then 'z' at 10. The explicit length of 11 is
  // needed because the literal contains NULs.
  EXPECT_EQ(Probe::Bytes(file), std::string("abc\0\0\0\0\0\0\0z", 11));
  // A position near the top of the range cannot wrap around.
  ASSERT_EQ(file.Seek(INT64_MAX, ZuSeek_Begin), ZU_OK);
  EXPECT_NE(file.Write("x", 1, nullptr), ZU_OK);
  EXPECT_EQ(file.GetSize(), 11);
}

TEST(ZuMemoryFile, OpenWithWriteEmpties) {
  Probe file;
  // 70000 bytes need two steps, 131072, so the 65536 seen after the write open shows the buffer
  // itself shrank along with the size.
  Probe::Fill(file, std::string(70000, 'd'));
  ASSERT_EQ(file.Open(ZuOpenMode_Read, 0), ZU_OK);
  EXPECT_EQ(file.GetSize(), 70000);
  ASSERT_EQ(file.Open(ZuOpenMode_Write, 0), ZU_OK);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.Capacity(), 65536u);
  EXPECT_EQ(file.Close(), ZU_OK);
}

TEST(ZuMemoryFile, SetSize) {
  Probe none;
  EXPECT_EQ(none.SetSize(10), ZU_E_INVALID_HANDLE);
  Probe file;
  Probe::Fill(file, "abcdef");
  // Position 5 lies beyond the coming size of 3, so the cut has to pull it back to the new end.
  EXPECT_EQ(file.Seek(5, ZuSeek_Begin), ZU_OK);
  ASSERT_EQ(file.SetSize(3), ZU_OK);
  EXPECT_EQ(file.Tell(), 3);
  ASSERT_EQ(file.SetSize(6), ZU_OK);
  EXPECT_EQ(Probe::Bytes(file), std::string("abc\0\0\0", 6));  // grown bytes are zero
  ASSERT_EQ(file.SetSize(200000), ZU_OK);
  // Three steps are 196608, short of 200000, so a fourth is taken.
  EXPECT_EQ(file.Capacity(), 262144u);
  EXPECT_EQ(file.GetData()[199999], 0);
}

TEST(ZuMemoryFile, AttachedBuffersStayTheCallers) {
  uint8_t mine[4] = {1, 2, 3, 4};
  Probe file(mine, 4);
  // 2 marks a buffer lent by the caller, 1 one that the stream owns.
  EXPECT_EQ(file.Ownership(), 2u);
  // Within the buffer, writes land in it.
  EXPECT_EQ(file.Seek(1, ZuSeek_Begin), ZU_OK);
  ASSERT_EQ(file.Write("\x09", 1, nullptr), ZU_OK);
  EXPECT_EQ(mine[1], 9);
  // Past its end, the data continues in an owned copy.
  EXPECT_EQ(file.Seek(0, ZuSeek_End), ZU_OK);
  ASSERT_EQ(file.Write("\x05\x06", 2, nullptr), ZU_OK);
  EXPECT_NE(file.GetData(), mine);
  EXPECT_EQ(file.Ownership(), 1u);
  EXPECT_EQ(Probe::Bytes(file), std::string("\x01\x09\x03\x04\x05\x06", 6));
  // The caller's array keeps what was written before the switch to the copy and sees nothing after
  // it.
  EXPECT_EQ(mine[3], 4);
  EXPECT_EQ(file.ReleaseBuffer(), nullptr);  // owned: freed

  Probe other(mine, 4);
  // Size 2 would fit in the four bytes, yet the data still moves to a new buffer.
  ASSERT_EQ(other.SetSize(2), ZU_OK);  // sizing never touches the caller's buffer
  EXPECT_NE(other.GetData(), mine);
  Probe handed(mine, 4);
  EXPECT_EQ(handed.ReleaseBuffer(), mine);
  EXPECT_EQ(handed.GetSize(), 0);
  EXPECT_EQ(handed.GetData(), nullptr);

  // Attach over an owned buffer frees it (no leak under the sanitizer).
  Probe owner;
  Probe::Fill(owner, "data");
  // Attaching with true hands this block to the stream, so the test must not free it.
  auto* given = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(given, "xyz", 3);
  ASSERT_EQ(owner.Attach(given, 3, true), ZU_OK);
  EXPECT_EQ(Probe::Bytes(owner), "xyz");
}

TEST(ZuMemoryFile, DisplayNameAndTimes) {
  Probe empty;
  EXPECT_EQ(empty.GetDisplayName(), ZuString(u"Memory File(                0000000000000000)"));
  Probe file;
  Probe::Fill(file, "x");
  char expected[64];
  std::snprintf(expected, sizeof(expected), "Memory File(%32s)", [&] {
    // Static because the outer snprintf reads the buffer after the lambda has returned. The 16 hex
    // digits are then padded on the left to 32 characters.
    static char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(file.GetData())));
    return hex;
  }());
  EXPECT_EQ(file.GetDisplayName(), ZuString(ZuStringA(expected)));
  ZuDateTime creation, write, access;
  ASSERT_EQ(file.GetTimes(&creation, &write, &access), ZU_OK);
  EXPECT_TRUE(creation.IsValid());
  EXPECT_TRUE(write.IsValid());
  EXPECT_TRUE(file.GetLastAccessTime().IsValid());
  EXPECT_EQ(file.SetTimes(&creation, nullptr, nullptr), ZU_E_NOT_SUPPORTED);
  uint64_t size = 0;
  ASSERT_EQ(file.GetInfo(nullptr, nullptr, nullptr, &size), ZU_OK);
  EXPECT_EQ(size, 1u);
  EXPECT_TRUE(file.IsFile());
  EXPECT_FALSE(file.IsDirectory());
}

}  // namespace
