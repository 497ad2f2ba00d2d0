/*
 * Exercises the Win32 file calls of the layer on real files and checks both the result and the
 * last error. File tests work in their own TempFolder, whose Wide names go to the calls under
 * test, while its Native names, Write and Read reach the same files from the other side. Within a
 * test the steps build on each other: contents, position and open handles carry over from one call
 * to the next. GetLastError has to be read right after the call it belongs to, before another call
 * can replace it.
 */
#include <win32/file.h>

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testing_support::TempFolder;

// Leaves security attributes and template file null. Failure comes back as INVALID_HANDLE_VALUE,
// not as null, so callers compare with that.
HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The file "f" passes through the dispositions in turn: created with 5 bytes, kept, then emptied.
// The write handles are opened with share mode 0, so each one has to be closed before the next
// open of the same name.
TEST(CreateFile, DispositionsAndTheirLastErrors) {
  TempFolder dir;
  const auto path = dir.Wide("f");
  // CREATE_NEW on a missing name creates; a second time it fails.
  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(h);
  EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // OPEN_ALWAYS keeps the contents and reports the existing file.
  h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The last error carries information after a successful open as well: it is how a caller learns
  // that the file was already there.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  CloseHandle(h);

  // CREATE_ALWAYS truncates an existing file; on a new one the last error is 0.
  h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);
  // A second name is needed here, since "f" exists by now and would report ERROR_ALREADY_EXISTS
  // again.
  h = Open(dir.Wide("g"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);

  // TRUNCATE_EXISTING needs write access and an existing file.
  dir.Write("t", "abc");
  EXPECT_EQ(Open(dir.Wide("t"), GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  h = Open(dir.Wide("t"), GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Read back from outside the handle: the three bytes of "abc" are gone although nothing was
  // written.
  EXPECT_EQ(dir.Read("t"), "");
  EXPECT_EQ(Open(dir.Wide("missing"), GENERIC_WRITE, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The error tells which part of the path is absent: the last name alone gives
// ERROR_FILE_NOT_FOUND, a folder before it gives ERROR_PATH_NOT_FOUND.
TEST(CreateFile, MissingFileVersusMissingFolder) {
  TempFolder dir;
  EXPECT_EQ(Open(dir.Wide("nothing"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(dir.Wide("no/such"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // CREATE_ALWAYS may create the last name but not the folders above it, so the absent "no" is
  // still an error.
  EXPECT_EQ(Open(dir.Wide("no/such"), GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(CreateFile, RefusesFoldersAndFifosForData) {
  TempFolder dir;
  dir.MakeFolder("sub");
  EXPECT_EQ(Open(dir.Wide("sub"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // OPEN_ALWAYS would create a missing name, but an existing folder of that name is refused just
  // as with OPEN_EXISTING.
  EXPECT_EQ(Open(dir.Wide("sub"), GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A folder opens for its times with backup semantics and no data access.
  HANDLE h = Open(dir.Wide("sub"), 0, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME write{};
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
  CloseHandle(h);
  // A FIFO without writer would block an ordinary open forever.
  ASSERT_EQ(::mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  EXPECT_EQ(Open(dir.Wide("fifo"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Sharing is checked in both directions: the access asked for must be allowed by the handles
// already open, and the share mode asked for must allow the access those handles hold.
TEST(CreateFile, ShareModesBetweenHandlesOfThisProcess) {
  TempFolder dir;
  dir.Write("f", "x");
  const auto path = dir.Wide("f");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The reader does not share writing: a writer is refused, another reader is not.
  EXPECT_EQ(Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // The writer would itself share everything needed; it fails because the open reader's
  // FILE_SHARE_READ does not admit GENERIC_WRITE.
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE second = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  // A reader that itself refuses sharing of reads conflicts with the open ones.
  EXPECT_EQ(Open(path, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // Attribute-only opens are not part of sharing.
  HANDLE query = Open(path, 0, 0, OPEN_EXISTING);
  // Share mode 0 was refused to a reader just above. It succeeds here, while both readers are
  // open, because the access asked for is 0.
  EXPECT_NE(query, INVALID_HANDLE_VALUE);
  CloseHandle(query);
  CloseHandle(second);
  CloseHandle(reader);
  // The same file now opens for writing with share mode 0. That works only because closing the
  // three handles withdrew their claims; one left open for reading would cause a sharing
  // violation.
  HANDLE writer = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

// Reads, writes, seeks and SetEndOfFile all work on one file position per handle, so each
// expectation depends on where the previous call left it.
TEST(FileHandle, ReadWriteSeekAndSize) {
  TempFolder dir;
  HANDLE h = Open(dir.Wide("f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  // The write left the position at 10. Going back to 2 and reading 3 bytes yields offsets 2 to 4,
  // "234".
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "234");
  // One byte before the end of 10 is position 9, so the next read asks for 16 bytes and gets the
  // single one left.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
  ASSERT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));
  EXPECT_EQ(n, 1u);
  // Reading at the end succeeds with 0 bytes.
  ASSERT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // A negative target fails and leaves the position.
  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // The position is 10 here, so a move by -11 would land on -1.
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A move by 0 from the current position is the way to ask for the position without changing it.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);

  // 64-bit positions: a sparse file of 5 GiB.
  LONG high = 1;
  // The high word goes in and comes out through the pointer: 1 * 2^32 + 0x40000000 is 0x140000000,
  // that is 4 GiB + 1 GiB. The return value holds the low word only.
  EXPECT_EQ(SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
  EXPECT_EQ(high, 1);
  // The size is set to the current position, so the seek beyond the end has to come first; it is
  // this call that makes the file longer.
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x40000000u);
  EXPECT_EQ(sizeHigh, 1u);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0x140000000LL);
  // Without the high word a target beyond 32 bits is refused.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // The end lies at 0x140000000, and with a null high pointer the caller could not be told the
  // upper part.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LARGE_INTEGER move{};
  move.QuadPart = 4;
  LARGE_INTEGER now{};
  // Position 4 followed by SetEndOfFile cuts the file to its first four bytes, which is why "0123"
  // is read back at the end.
  ASSERT_TRUE(SetFilePointerEx(h, move, &now, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(dir.Read("f"), "0123");
}

TEST(FileHandle, AccessIsChecked) {
  TempFolder dir;
  dir.Write("f", "abc");
  HANDLE h = Open(dir.Wide("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts at 7 so that the 0 expected below proves the failed write resets the count.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  // Changing the size counts as writing, so a handle opened with GENERIC_READ is refused here too.
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
  char c;
  // The handle had read access, so this failure comes from the close alone: a closed handle is
  // reported as invalid.
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The three time pointers stand for creation, last access and last write, in that order; a null
// one is left out of the call.
TEST(FileHandle, TimesRoundTripAndNullKeeps) {
  TempFolder dir;
  HANDLE h = Open(dir.Wide("f"), GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME access = win32::FileTimeFromUnix(1000000000, 0);
  const FILETIME write = win32::FileTimeFromUnix(1200000000, 500000000);
  ASSERT_TRUE(SetFileTime(h, nullptr, &access, &write));
  FILETIME gotAccess{}, gotWrite{};
  ASSERT_TRUE(GetFileTime(h, nullptr, &gotAccess, &gotWrite));
  // A FILETIME is one 64-bit count split into two 32-bit halves, so both must agree for the times
  // to be equal.
  EXPECT_EQ(gotWrite.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(gotWrite.dwHighDateTime, write.dwHighDateTime);
  EXPECT_EQ(gotAccess.dwLowDateTime, access.dwLowDateTime);
  // Only the last-write time changes; the access time stays.
  const FILETIME later = win32::FileTimeFromUnix(1300000000, 0);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &later));
  ASSERT_TRUE(GetFileTime(h, nullptr, &gotAccess, &gotWrite));
  EXPECT_EQ(gotAccess.dwLowDateTime, access.dwLowDateTime);
  EXPECT_EQ(gotWrite.dwLowDateTime, later.dwLowDateTime);
  CloseHandle(h);
  // Asks the file system itself after the close, so the new time must have reached the file and
  // not just the handle.
  struct stat st {};
  ASSERT_EQ(::stat(dir.Native("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
  // The 1601 epoch: 1970-01-01 is 116444736000000000 ticks.
  const FILETIME epoch = win32::FileTimeFromUnix(0, 0);
  // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
  // undefined. A tick is 100 ns: 11644473600 seconds between 1601 and 1970 times 10000000 gives
  // the expected number.
  EXPECT_EQ((static_cast<uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ull);
}

// Attributes are derived from the file: a leading dot means hidden, a folder is a directory, and
// FILE_ATTRIBUTE_NORMAL is reported only in the absence of the others.
TEST(FileAttributes, FromModeAndName) {
  TempFolder dir;
  dir.Write("plain", "x");
  dir.Write(".dot", "x");
  dir.MakeFolder("sub");
  EXPECT_EQ(GetFileAttributesW(dir.Wide("plain").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(dir.Wide(".dot").c_str()), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("x/y").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(SetFileAttributesW(dir.Wide("plain").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(dir.Wide("plain").c_str()), FILE_ATTRIBUTE_READONLY);
  // Setting FILE_ATTRIBUTE_NORMAL takes read-only away again, so the call replaces the attributes
  // and does not add to them.
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("plain").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(dir.Wide("plain").c_str()), FILE_ATTRIBUTE_NORMAL);
  // Hidden is a matter of the name.
  EXPECT_FALSE(SetFileAttributesW(dir.Wide("plain").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // "plain" has no leading dot and cannot become hidden without a rename, so the request is
  // refused instead of being dropped silently.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The name already makes this file hidden, so asking for it agrees with the facts and only
  // read-only is left to apply.
  EXPECT_TRUE(SetFileAttributesW(dir.Wide(".dot").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

  WIN32_FILE_ATTRIBUTE_DATA data{};
  dir.Write("five", "12345");
  ASSERT_TRUE(GetFileAttributesExW(dir.Wide("five").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
}

// The steps depend on their order: "a" is created, filled, refused for removal, emptied and
// finally removed.
TEST(Folders, CreateRemoveDelete) {
  TempFolder dir;
  ASSERT_TRUE(CreateDirectoryW(dir.Wide("a").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(dir.Wide("a").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(dir.Wide("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  dir.Write("a/f", "1");
  EXPECT_FALSE(RemoveDirectoryW(dir.Wide("a").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // Each call accepts its own kind only, with different errors: DeleteFileW on a folder gives
  // ERROR_ACCESS_DENIED, RemoveDirectoryW on a file gives ERROR_DIRECTORY.
  EXPECT_FALSE(DeleteFileW(dir.Wide("a").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryW(dir.Wide("a/f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // Deleting the file empties "a"; without this the last RemoveDirectoryW would fail with
  // ERROR_DIR_NOT_EMPTY.
  ASSERT_TRUE(DeleteFileW(dir.Wide("a/f").c_str()));
  EXPECT_FALSE(DeleteFileW(dir.Wide("a/f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(RemoveDirectoryW(dir.Wide("a").c_str()));
}

// Works on the text alone, so none of these paths has to exist. ".." at the root stays at the
// root, double slashes collapse, and a trailing slash is kept.
TEST(FullPath, ResolvedLexically) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"/a/b/../c", u"/a/c"}, {u"/a/./b//c", u"/a/b/c"}, {u"/../x", u"/x"}, {u"/a/b/", u"/a/b/"}, {u"/", u"/"},
      {u"/a/..", u"/"},
  };
  for (const auto& c : cases) {
    WCHAR buffer[64];
    LPWSTR part = nullptr;
    const DWORD n = GetFullPathNameW(c.in, 64, buffer, &part);
    // On success the returned length leaves out the NUL, so it can be used directly to build the
    // string.
    EXPECT_EQ(std::u16string(buffer, n), c.out) << win32::Utf16ToUtf8(c.in);
  }
  WCHAR buffer[64];
  LPWSTR part = nullptr;
  GetFullPathNameW(u"/a/b/name.txt", 64, buffer, &part);
  // The last argument receives a pointer into the caller's buffer, at the start of the final name,
  // and is valid only as long as that buffer.
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"name.txt");
  // Too small a buffer: the size needed, NUL included.
  EXPECT_EQ(GetFullPathNameW(u"/abc", 2, buffer, nullptr), 5u);

  WCHAR cwd[4096];
  const DWORD length = GetCurrentDirectoryW(4096, cwd);
  ASSERT_GT(length, 0u);
  const DWORD relative = GetFullPathNameW(u"rel", 64, buffer, nullptr);
  // The current folder may be too long for the 64-unit buffer. "/rel" adds 4 units and the NUL one
  // more, so the result is compared only when the length plus 4 is below 64.
  if (length + 4 < 64) {
    EXPECT_EQ(std::u16string(buffer, relative), std::u16string(cwd, length) + u"/rel");
  }
}

// The current folder belongs to the whole process. It is saved first and restored last, so that
// later tests do not run inside a temporary folder.
TEST(CurrentFolder, SetAndGet) {
  TempFolder dir;
  WCHAR saved[4096];
  ASSERT_GT(GetCurrentDirectoryW(4096, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.Wide().c_str()));
  WCHAR now[4096];
  const DWORD n = GetCurrentDirectoryW(4096, now);
  // The comparison is textual, so the path set and the path reported must be spelled the same way.
  EXPECT_EQ(std::u16string(now, n), dir.Wide());
  EXPECT_FALSE(SetCurrentDirectoryW(dir.Wide("missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetCurrentDirectoryW(saved));
}

}  // namespace
