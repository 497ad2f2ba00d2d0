/*
 * Exercises streams that keep their data in a global memory block, and the Global functions that
 * manage such blocks. The helpers at the top wrap the 64-bit arguments and read back position,
 * contents and size. Note that ReadAll moves the position to the end of what it read, and later
 * steps in the tests depend on where it was left. The rest concerns limits, refused calls and who
 * frees the block.
 */
#include <com/globalmem.h>
#include <com/ptr.h>
#include <com/stream.h>
#include <win32/error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

LARGE_INTEGER Move(LONGLONG value) {
  LARGE_INTEGER move;
  move.QuadPart = value;
  return move;
}

ULARGE_INTEGER Size(ULONGLONG value) {
  ULARGE_INTEGER size;
  size.QuadPart = value;
  return size;
}

ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER position{};
  // A move of zero from the current place reports the position without changing it.
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

std::string ReadAll(IStream* stream) {
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(4096, '\0');
  ULONG got = 0;
  // A stream shorter than the buffer still gives S_OK, and got holds the real length. One longer
  // than 4096 bytes would be cut off.
  EXPECT_EQ(stream->Read(text.data(), static_cast<ULONG>(text.size()), &got), S_OK);
  text.resize(got);
  return text;
}

ULONGLONG StatSize(IStream* stream) {
  STATSTG stat;
  // Filled with junk first, so the checks below pass only if Stat really set the fields.
  std::memset(&stat, 0xCD, sizeof(stat));
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
  EXPECT_EQ(stat.pwcsName, nullptr);
  return stat.cbSize.QuadPart;
}

}  // namespace

TEST(MemoryStream, ReadWriteSeekStat) {
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(StatSize(stream), 0u);

  ULONG written = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &written), S_OK);
  EXPECT_EQ(written, 11u);
  EXPECT_EQ(Position(stream), 11u);
  EXPECT_EQ(StatSize(stream), 11u);

  const struct {
    LONGLONG move;
    DWORD origin;
    ULONGLONG position;
  } seeks[] = {{6, STREAM_SEEK_SET, 6}, {-2, STREAM_SEEK_CUR, 4}, {-5, STREAM_SEEK_END, 6}, {3, STREAM_SEEK_END, 14}};
  // The moves build on one another in an 11-byte stream: 6 from the start, 6 - 2 = 4, 11 - 5 = 6,
  // and 11 + 3 = 14. The last lies past the end, which is allowed.
  for (const auto& s : seeks) {
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(Move(s.move), s.origin, &position), S_OK);
    EXPECT_EQ(position.QuadPart, s.position);
  }
  // Reading past the end gives nothing; writing there fills the gap with zeros.
  char buffer[8];
  ULONG got = 99;
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &got), S_OK);
  EXPECT_EQ(got, 0u);
  // The position is 14, so bytes 11 to 13 become zeros, the mark lands at 14 and the size becomes
  // 15.
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream), std::string("hello world\0\0\0!", 15));

  // Reading 5 bytes from 6 leaves the position at 11, which the refused moves below start from.
  ASSERT_EQ(stream->Seek(Move(6), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Read(buffer, 5, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "world");

  // Refused moves leave the position alone.
  const struct {
    LONGLONG move;
    DWORD origin;
  } refused[] = {{-1, STREAM_SEEK_SET},
                 {-12, STREAM_SEEK_CUR},
                 {-16, STREAM_SEEK_END},
                 {0, 3},
                 {0x100000000LL, STREAM_SEEK_SET},
                 {INT64_MIN, STREAM_SEEK_END},
                 {INT64_MAX, STREAM_SEEK_CUR}};
  // With position 11 and size 15, moves of -12 from the current place and -16 from the end both
  // land on -1. An origin of 3 does not exist, 0x100000000 does not fit in 32 bits, and INT64_MAX
  // + 11 would overflow a signed 64-bit sum.
  for (const auto& r : refused) {
    EXPECT_EQ(stream->Seek(Move(r.move), r.origin, nullptr), STG_E_INVALIDFUNCTION) << r.move;
    EXPECT_EQ(Position(stream), 11u);
  }

  EXPECT_EQ(stream->SetSize(Size(5)), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello");
  // Growing again must give zeros, not the space and the w that stood there before the cut.
  EXPECT_EQ(stream->SetSize(Size(7)), S_OK);
  EXPECT_EQ(ReadAll(stream), std::string("hello\0\0", 7));
  EXPECT_EQ(stream->SetSize(Size(0x100000000ULL)), STG_E_MEDIUMFULL);
  ASSERT_EQ(stream->Seek(Move(0xFFFFFFFFLL), STREAM_SEEK_SET, nullptr), S_OK);
  // Two bytes from 0xFFFFFFFF would end beyond the 32-bit limit. Nothing is written, and the
  // count, still 11 from the first write, is set to 0.
  EXPECT_EQ(stream->Write("xy", 2, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);

  EXPECT_EQ(stream->Read(nullptr, 1, &got), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, 7), STG_E_INVALIDFLAG);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  // Preset to a real pointer without taking a reference, so the null check below shows that Clone
  // cleared it.
  IStream* clone = stream;
  EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);

  CComPtr<ISequentialStream> sequential;
  EXPECT_EQ(stream.QueryInterface(&sequential), S_OK);
}

TEST(MemoryStream, CopyToMovesBothPositions) {
  CComPtr<IStream> source;
  CComPtr<IStream> target;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &source), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  std::string big(200000, '\0');
  // The pattern repeats only every 256 bytes, so data shifted by a smaller distance would not
  // compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_EQ(source->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), S_OK);
  // Starting at 10 shows that copying begins at the source's position and not at its start.
  ASSERT_EQ(source->Seek(Move(10), STREAM_SEEK_SET, nullptr), S_OK);

  ULARGE_INTEGER read{}, written{};
  ASSERT_EQ(source->CopyTo(target, Size(150000), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 150000u);
  EXPECT_EQ(written.QuadPart, 150000u);
  EXPECT_EQ(Position(source), 150010u);
  EXPECT_EQ(Position(target), 150000u);
  // Asks for far more than is left; 200000 - 150010 = 49990 bytes follow, appended after the first
  // part.
  ASSERT_EQ(source->CopyTo(target, Size(~0ULL), &read, &written), S_OK);  // up to the end
  EXPECT_EQ(read.QuadPart, big.size() - 150010);

  std::string copied(big.size(), '\0');
  ULONG got = 0;
  ASSERT_EQ(target->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(target->Read(copied.data(), static_cast<ULONG>(copied.size()), &got), S_OK);
  // Cut to what was read, so missing bytes show up as a difference in length.
  copied.resize(got);
  EXPECT_EQ(copied, big.substr(10));
  EXPECT_EQ(source->CopyTo(nullptr, Size(1), &read, &written), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, SharesItsBlockWithTheCaller) {
  // A clipboard-style block: movable, shared, zeroed.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, 6);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), "<plist", 6);
  // The lock must be given back, or the write below could not grow the block.
  GlobalUnlock(block);
  {
    CComPtr<IStream> stream;
    // FALSE leaves the block with the caller, who can still use it after the stream is gone.
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    EXPECT_EQ(StatSize(stream), 6u);
    EXPECT_EQ(ReadAll(stream), "<plist");
    // ReadAll left the position at 6, so this appends and the block grows to 8 bytes.
    ASSERT_EQ(stream->Write("/>", 2, nullptr), S_OK);
    HGLOBAL under = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(stream, &under), S_OK);
    EXPECT_EQ(under, block);
    EXPECT_EQ(GlobalSize(block), 8u);
    // This lock is kept on purpose until after the next write.
    EXPECT_EQ(std::memcmp(GlobalLock(block), "<plist/>", 8), 0);

    // While the caller holds the block locked it cannot move under them.
    const std::string big(100000, 'x');
    EXPECT_EQ(stream->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), STG_E_MEDIUMFULL);
    GlobalUnlock(block);
    // The refused write did not move the position, so this one starts at 8 and ends at 100008.
    EXPECT_EQ(stream->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), S_OK);
  }
  EXPECT_EQ(GlobalSize(block), 100008u);  // not freed with the stream
  HGLOBAL handed = block;
  {
    CComPtr<IStream> owner;
    // TRUE hands the block to the stream, so the caller must not free it afterwards.
    ASSERT_EQ(CreateStreamOnHGlobal(handed, TRUE, &owner), S_OK);
  }
  // Cleared first, so the error read below can only come from GlobalSize.
  SetLastError(0);
  EXPECT_EQ(GlobalSize(block), 0u);  // freed with its stream
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  IStream* none = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &none), E_INVALIDARG);
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(CreateStreamOnHGlobal(fixed, FALSE, &none), E_INVALIDARG);
  // A refused block stays with the caller.
  GlobalFree(fixed);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

TEST(MemoryStream, FreedBlockIsReportedNotTouched) {
  HGLOBAL block = GlobalAlloc(GHND, 4);
  CComPtr<IStream> stream;
  // FALSE matters here: the block is freed by hand on the next step, so the stream must not own
  // it.
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  EXPECT_EQ(GlobalFree(block), nullptr);
  char buffer[4];
  ULONG got = 0;
  // The handle is checked when the stream is used, so a block that is gone gives an error code.
  EXPECT_EQ(stream->Read(buffer, 4, &got), STG_E_INVALIDHANDLE);
  EXPECT_EQ(stream->Write("ab", 2, nullptr), STG_E_INVALIDHANDLE);
}

TEST(GlobalMemory, LockCountsAndChecksHandles) {
  HGLOBAL moveable = GlobalAlloc(GHND, 16);
  ASSERT_NE(moveable, nullptr);
  auto* data = static_cast<unsigned char*>(GlobalLock(moveable));
  ASSERT_NE(data, nullptr);
  // For a movable block the handle is not the address; GlobalLock gives that.
  EXPECT_NE(static_cast<void*>(data), moveable);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], 0) << i;
  EXPECT_EQ(GlobalLock(moveable), data);
  // Two locks are held. The first unlock returns TRUE as one remains; the second returns FALSE
  // with NO_ERROR because the count reached zero; a third returns FALSE with ERROR_NOT_LOCKED.
  EXPECT_TRUE(GlobalUnlock(moveable));
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_FALSE(GlobalUnlock(moveable));
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_FALSE(GlobalUnlock(moveable));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

  std::memcpy(data, "keep", 4);
  ASSERT_EQ(GlobalReAlloc(moveable, 100000, GMEM_ZEROINIT), moveable);
  // The handle survives the growth but the address may not, so the block is locked afresh.
  auto* grown = static_cast<unsigned char*>(GlobalLock(moveable));
  EXPECT_EQ(std::memcmp(grown, "keep", 4), 0);
  EXPECT_EQ(grown[99999], 0);
  EXPECT_EQ(GlobalSize(moveable), 100000u);
  EXPECT_EQ(GlobalReAlloc(moveable, 200000, 0), nullptr);  // locked: cannot move
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  GlobalUnlock(moveable);
  // GlobalFree returns null on success and the handle itself on failure, as the second call shows.
  EXPECT_EQ(GlobalFree(moveable), nullptr);
  EXPECT_EQ(GlobalFree(moveable), moveable);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalLock(moveable), nullptr);

  HGLOBAL fixed = GlobalAlloc(GPTR, 8);
  ASSERT_NE(fixed, nullptr);
  // A fixed block's handle is its address, so locking gives back the same value.
  EXPECT_EQ(GlobalLock(fixed), fixed);
  std::memcpy(fixed, "fixed!", 6);
  HGLOBAL moved = GlobalReAlloc(fixed, 64, 0);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::memcmp(moved, "fixed!", 6), 0);
  // If the block moved, its old address must no longer be known as a handle.
  if (moved != fixed) {
    EXPECT_EQ(GlobalSize(fixed), 0u);
  }
  EXPECT_EQ(GlobalSize(moved), 64u);
  EXPECT_EQ(GlobalFree(moved), nullptr);

  int local = 0;
  // An address that GlobalAlloc never gave out is reported as an invalid handle.
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // 1 << 33 is 8 GiB, more than a 32-bit size can express.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T(1) << 33), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}
