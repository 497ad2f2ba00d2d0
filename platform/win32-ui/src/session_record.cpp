/*
 * Keeps a window's description in a small binary file that other processes of the user can read.
 * SessionWindowFolder prepares the private folder, and MakeWindowKey gives a window an id of 16
 * hex digits. WriteWindowRecord puts a complete file in place in one step, and ReadWindowRecord
 * accepts one only if its size is exactly what its header announces. Numbers and text are stored
 * low byte first.
 */
#include "session_record.h"

#include <win32/error.h>
#include <win32/named_objects.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace win32ui {

namespace {

constexpr char kMagic[4] = {'R', 'V', 'W', '1'};
// Five fields of four bytes, at offsets 0, 4, 8, 12 and 16; the text follows directly.
constexpr size_t kHeaderSize = 20;  // magic, pid, tid, class length, title length
// The limit for each text in UTF-16 units, shared by writer and reader. The largest file is 20 + 4
// * 32768 = 131092 bytes.
constexpr uint32_t kMaxUnits = 32768;

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
  // 0x01020304 is written as 04 03 02 01, and GetU32 puts it together the same way.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutText(std::vector<unsigned char>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(static_cast<unsigned char>(c & 0xFF));
    out.push_back(static_cast<unsigned char>(c >> 8));
  }
}

// The length is in units, so p must have 2 * units bytes behind it.
std::u16string GetText(const unsigned char* p, uint32_t units) {
  std::u16string text(units, u'\0');
  for (uint32_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  return text;
}

uint64_t ProcessNonce() {
  // Made once and then kept, so a window id gives the same key throughout the process. A forked
  // child inherits the value, but its process id also goes into the key.
  static const uint64_t nonce = [] {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
      value = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&value));
    }
    return value;
  }();
  return nonce;
}

}  // namespace

bool SessionWindowFolder(std::string& folder) {
  std::string base;
  if (!win32::GetSessionRuntimeFolder(base)) return false;
  std::string path = base + "/windows";
  // An existing folder is fine; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    win32::SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link fails the directory test even if it leads
  // to a folder.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // A folder left at 0755 has 055 in these bits and is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  folder = std::move(path);
  return true;
}

std::string MakeWindowKey(uintptr_t windowId) {
  // FNV-1a over the process's random nonce, its id and the window's id.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&](uint64_t v) {
    // All eight bytes go in, zeros too, so each value takes the same number of steps.
    for (int i = 0; i < 8; ++i) {
      hash ^= (v >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  };
  mix(ProcessNonce());
  mix(static_cast<uint64_t>(::getpid()));
  mix(static_cast<uint64_t>(windowId));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool WriteWindowRecord(const std::string& path, const WindowRecord& record) {
  std::vector<unsigned char> data(kMagic, kMagic + 4);
  PutU32(data, record.processId);
  PutU32(data, record.threadId);
  // Cut to the limit here, because the reader rejects the whole record when a text is longer.
  const std::u16string cls = record.className.substr(0, kMaxUnits);
  const std::u16string title = record.title.substr(0, kMaxUnits);
  PutU32(data, static_cast<uint32_t>(cls.size()));
  PutU32(data, static_cast<uint32_t>(title.size()));
  PutText(data, cls);
  PutText(data, title);
  // Written beside the target and then renamed over it, so a reader finds the old record or the
  // new one, never half of one. If anything fails, the old record stays.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != data.size() || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool ReadWindowRecord(const std::string& path, WindowRecord& record) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const uint64_t maxSize = kHeaderSize + 4ull * kMaxUnits;
  // Checked on the open descriptor, so the answers belong to the very file that is read. The size
  // is bounded before it decides the allocation.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > maxSize) {
    ::close(fd);
    return false;
  }
  std::vector<unsigned char> data(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The size test comes before the magic and the lengths are read, as those lie in the first 20
  // bytes.
  if (done != data.size() || data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, 4) != 0) return false;
  const uint32_t classUnits = GetU32(&data[12]);
  const uint32_t titleUnits = GetU32(&data[16]);
  if (classUnits > kMaxUnits || titleUnits > kMaxUnits) return false;
  // A class of 4 units and a title of 3 need 20 + 8 + 6 = 34 bytes. Any other size is refused,
  // which keeps the reads below inside the buffer.
  const uint64_t expected = kHeaderSize + 2ull * classUnits + 2ull * titleUnits;
  if (expected != data.size()) return false;
  // Filled in only after all checks, so a false return leaves the caller's record as it was.
  record.processId = GetU32(&data[4]);
  record.threadId = GetU32(&data[8]);
  record.className = GetText(&data[kHeaderSize], classUnits);
  record.title = GetText(&data[kHeaderSize + 2 * classUnits], titleUnits);
  return true;
}

}  // namespace win32ui
