/*
 * Checks file access against real files, folders and a fifo in a temporary folder, and the mapping
 * from errno values to ZuResult codes. Expectations mostly name exact codes, so a changed mapping
 * shows even where the call still fails. A ZuFile is built from a path and starts closed; reading,
 * writing and seeking need a successful Open, while times and attributes can also be asked of a
 * closed file. Content left by writes is compared through the TempFolder helper, so it does not
 * depend on ZuFile's own reading.
 */
#include <ZuFile.h>
#include <ZuFileOperation.h>

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

TEST(ZuErrorFromErrno, Table) {
  struct Case {
    int err;
    ZuResult result;
  } cases[] = {
      {ENOENT, ZU_E_CREATE_FAILED},
      {EBADF, ZU_E_ACCESS_DENIED},
      {EACCES, ZU_E_ACCESS_DENIED},
      {EROFS, ZU_E_ACCESS_DENIED},
      {EEXIST, ZU_E_ALREADY_EXISTS},
      {ENOTDIR, ZU_E_INVALID_HANDLE},
      {EISDIR, ZU_E_INVALID_HANDLE},
      {ENAMETOOLONG, ZU_E_INVALID_HANDLE},
      {EINVAL, ZU_E_INVALID_ARG},
      {EMFILE, ZU_E_TOO_MANY_OPEN_FILES},
      {ENOSPC, ZU_E_DISK_FULL},
      {ENOSYS, ZU_E_FILE},
      {0, ZU_E_FILE},  // a failure without errno is still a failure
  };
  for (const auto& c : cases) EXPECT_EQ(ZuErrorFromErrno(c.err), c.result) << c.err;
  // The overload without an argument reads errno itself, so errno is set right before the call
  // with nothing in between that could change it.
  errno = EEXIST;
  EXPECT_EQ(ZuErrorFromErrno(), ZU_E_ALREADY_EXISTS);
}

// What Open gives for each mode on each kind of path.
TEST(ZuFile, OpenMatrix) {
  testing_support::TempFolder dir;
  dir.MakeFolder("folder");
  // No writer ever opens this fifo, so an ordinary blocking open for reading would wait forever;
  // the fifo row therefore also needs Open to return at all.
  ASSERT_EQ(::mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  // Modes are raw numbers here. The rows show 1 needing an existing file, 2 creating or emptying
  // one and 3 creating or keeping one. The same missing parent folder gives three different codes:
  // ZU_E_PATH_NOT_FOUND for 1, ZU_E_FILE for 2 and ZU_E_CREATE_FAILED for 3.
  struct Case {
    uint32_t mode;
    const char* name;
    ZuResult result;
  } cases[] = {
      {1, "existing", ZU_OK},
      {1, "missing", ZU_E_FILE_NOT_FOUND},
      {1, "no/such", ZU_E_PATH_NOT_FOUND},
      {1, "folder", ZU_E_ACCESS_DENIED},
      {1, "fifo", ZU_E_ACCESS_DENIED},
      {2, "existing", ZU_OK},
      {2, "missing", ZU_OK},
      {2, "no/such", ZU_E_FILE},
      {2, "folder", ZU_E_ACCESS_DENIED},
      {3, "existing", ZU_OK},
      {3, "missing", ZU_OK},
      {3, "no/such", ZU_E_CREATE_FAILED},
      {3, "folder", ZU_E_INVALID_HANDLE},
      {0x10, "existing", ZU_E_INVALID_ARG},
  };
  for (const auto& c : cases) {
    // Both names are reset before each row, because mode 2 empties the first file and modes 2 and
    // 3 leave the second one behind.
    dir.Write("existing", "content");
    ::unlink(dir.Native("missing").c_str());
    ZuFile file(dir.Wide(c.name).c_str());
    EXPECT_EQ(file.Open(c.mode, ZuShare_Read), c.result) << c.mode << " " << c.name;
    if (c.result == ZU_OK) {
      EXPECT_EQ(file.Close(), ZU_OK);
    }
    if (c.mode == 2 && c.result == ZU_OK) {
      EXPECT_EQ(dir.Read(c.name), "");  // emptied or created
    }
    if (c.mode == 3 && std::string(c.name) == "existing") {
      EXPECT_EQ(dir.Read(c.name), "content");
    }
  }
}

TEST(ZuFile, StateErrors) {
  testing_support::TempFolder dir;
  dir.Write("f", "abcd");
  ZuFile file(dir.Wide("f").c_str());
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_E_INVALID_HANDLE);
  char buffer[16];
  EXPECT_EQ(file.Read(buffer, 4, nullptr), ZU_E_INVALID_HANDLE);
  EXPECT_EQ(file.Close(), ZU_E_NOT_OPEN);
  ASSERT_EQ(file.Open(ZuOpenMode_Read, ZuShare_Read), ZU_OK);
  EXPECT_EQ(file.Open(ZuOpenMode_Read, ZuShare_Read), ZU_E_ALREADY_OPEN);
  EXPECT_EQ(file.Read(buffer, 0, nullptr), ZU_E_INVALID_ARG);
  EXPECT_EQ(file.Read(nullptr, 4, nullptr), ZU_E_INVALID_ARG);
  uint64_t done = 0;
  // Ten bytes are asked of a four-byte file: the result is ZU_E_EOF, yet the count still reports
  // the 4 bytes that were there, so callers must look at both.
  EXPECT_EQ(file.Read(buffer, 10, &done), ZU_E_EOF);
  EXPECT_EQ(done, 4u);
  // A stream of the disk still reads typed values in both orders.
  EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_OK);
  uint16_t value = 0;
  ASSERT_EQ(file.ReadUInt16(&value, ZuByteOrder_LittleEndian), ZU_OK);
  // The first bytes are 'a' 0x61 and 'b' 0x62; with the low byte first they make 0x6261.
  EXPECT_EQ(value, 0x6261);
  EXPECT_EQ(file.Write("x", 1, nullptr), ZU_E_ACCESS_DENIED);
}

TEST(ZuFile, SeekSizeAndPosition) {
  testing_support::TempFolder dir;
  ZuFile file(dir.Wide("f").c_str());
  ASSERT_EQ(file.Open(ZuOpenMode_ReadWrite, 0), ZU_OK);
  ASSERT_EQ(file.Write("0123456789", 10, nullptr), ZU_OK);
  EXPECT_EQ(file.Tell(), 10);
  ASSERT_EQ(file.SetSize(4), ZU_OK);  // below the position: to the new end
  EXPECT_EQ(file.Tell(), 4);
  EXPECT_EQ(file.Seek(2, ZuSeek_Begin), ZU_OK);
  ASSERT_EQ(file.SetSize(8), ZU_OK);  // above: the position stays
  EXPECT_EQ(file.Tell(), 2);
  EXPECT_EQ(file.Seek(-1, ZuSeek_End), ZU_OK);
  EXPECT_EQ(file.Tell(), 7);
  EXPECT_EQ(file.Seek(3, 9), ZU_OK);  // an unknown origin counts from the start
  EXPECT_EQ(file.Tell(), 3);
  // Position 3 minus 20 lies before the start, so the seek is refused and the position stays at 3.
  EXPECT_NE(file.Seek(-20, ZuSeek_Current), ZU_OK);
  EXPECT_EQ(file.Tell(), 3);
  EXPECT_EQ(file.GetSize(), 8);
  EXPECT_EQ(file.Close(), ZU_OK);
  // The explicit length keeps the zeros, at which a plain literal would end. The old digits 4 to 7
  // do not come back: shrinking to 4 dropped them and growing to 8 filled in zeros.
  EXPECT_EQ(dir.Read("f"), std::string("0123\0\0\0\0", 8));
}

TEST(ZuFile, SizesBeyondFourGigabytes) {
  testing_support::TempFolder dir;
  ZuFile file(dir.Wide("big").c_str());
  ASSERT_EQ(file.Open(ZuOpenMode_Write, 0), ZU_OK);
  // 5000000000 is above 2^32, so a size cut to 32 bits would come out as 705032704.
  ASSERT_EQ(file.SetSize(5000000000ull), ZU_OK);  // sparse
  ASSERT_EQ(file.Seek(4999999999ll, ZuSeek_Begin), ZU_OK);
  EXPECT_EQ(file.Tell(), 4999999999ll);
  EXPECT_EQ(file.Close(), ZU_OK);
  EXPECT_EQ(ZuGetFileSize(dir.Wide("big").c_str()), 5000000000ll);
  EXPECT_EQ(ZuGetFileSize(dir.Wide("missing").c_str()), -1);
  EXPECT_EQ(ZuGetFileSize(dir.Wide().c_str()), -1);  // a folder
  EXPECT_EQ(ZuGetFileSize(nullptr), -1);
}

TEST(ZuFile, TimesSetWhileOpenSurviveTheWrites) {
  testing_support::TempFolder dir;
  ZuFile file(dir.Wide("f").c_str());
  ASSERT_EQ(file.Open(ZuOpenMode_Write, 0), ZU_OK);
  ZuDateTime when;
  when.SetDateTime(2001, 2, 3, 4, 5, 6);
  ZuDateTime invalid;
  ASSERT_EQ(file.SetTimes(&invalid, &when, nullptr), ZU_OK);
  // A write normally moves the modification time to now; it comes after SetTimes so that the test
  // sees whether Close puts the requested time back.
  ASSERT_EQ(file.Write("data", 4, nullptr), ZU_OK);
  ASSERT_EQ(file.Close(), ZU_OK);
  const ZuDateTime written = file.GetLastWriteTime();
  ASSERT_TRUE(written.IsValid());
  EXPECT_EQ(written.GetYear(), 2001);
  EXPECT_EQ(written.GetMonth(), 2);
  EXPECT_EQ(written.GetDay(), 3);
  EXPECT_EQ(written.GetHour(), 4);
  EXPECT_EQ(written.GetMinute(), 5);
  EXPECT_EQ(written.GetSecond(), 6);
  // Every later close applies them again.
  ASSERT_EQ(file.Open(ZuOpenMode_ReadWrite, 0), ZU_OK);
  EXPECT_EQ(file.Write("more", 4, nullptr), ZU_OK);
  EXPECT_EQ(file.Close(), ZU_OK);
  EXPECT_EQ(file.GetLastWriteTime().GetYear(), 2001);
  // Closed: set at once; the access time given, the write time kept.
  ZuDateTime access;
  access.SetDateTime(2010, 6, 7, 8, 9, 10);
  ASSERT_EQ(file.SetTimes(nullptr, nullptr, &access), ZU_OK);
  EXPECT_EQ(file.GetLastAccessTime().GetYear(), 2010);
  EXPECT_EQ(file.GetLastWriteTime().GetYear(), 2001);

  ZuFile missing(dir.Wide("missing").c_str());
  EXPECT_FALSE(missing.GetLastWriteTime().IsValid());
  EXPECT_EQ(missing.GetSize(), -1);
}

TEST(ZuFile, TextLinesAndNames) {
  testing_support::TempFolder dir;
  // 7 bytes for the first line and 11 for the second, where the accented letter takes two, make
  // the 18 checked after CreateIfMissing.
  dir.Write("Version.txt", "5.1.2\r\nsecond \xC3\xA9\r\n");
  ZuFile file(dir.Wide("Version.txt").c_str());
  EXPECT_EQ(file.GetDisplayName(), ZuString(u"Version"));
  ASSERT_EQ(file.Open(ZuOpenMode_Read | ZuOpenMode_Text, ZuShare_Read), ZU_OK);
  ZuString line;
  ASSERT_EQ(file.ReadLine(line), ZU_OK);
  EXPECT_EQ(line, ZuString(u"5.1.2"));
  ASSERT_EQ(file.ReadLine(line), ZU_OK);
  EXPECT_EQ(line, ZuString(u"second \u00e9"));
  EXPECT_EQ(file.Close(), ZU_OK);
  EXPECT_FALSE(file.IsHidden());
  dir.Write(".hidden", "");
  EXPECT_TRUE(ZuFile(dir.Wide(".hidden").c_str()).IsHidden());
  EXPECT_EQ(ZuFile::CreateIfMissing(dir.Wide("Version.txt").c_str()), ZU_OK);  // left as it is
  EXPECT_EQ(dir.Read("Version.txt").size(), 18u);
  EXPECT_FALSE(file.IsReadOnly());
  ::chmod(dir.Native("Version.txt").c_str(), 0444);
  // The same object answered false before the chmod, so the attribute must be looked up on each
  // call and not kept from construction.
  EXPECT_TRUE(file.IsReadOnly());
}

}  // namespace
