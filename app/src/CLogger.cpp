/*
 * Writes log lines to a dated file, or does nothing when the flags are 0 or the file cannot be
 * opened. The flags are read from the registry when GetInstance first builds the logger, and the
 * constructor opens the file and writes the first banner. Log then builds each line in local
 * buffers and takes the lock only to write it. An open descriptor is the sign that logging is on,
 * and Close, run at exit, ends it for good.
 */
#include "CLogger.h"

#include <RyRegistry.h>
#include <ZuString.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr size_t kLineBytes = 1024;

struct LocalTime {
  tm fields;
  int ms;
};

LocalTime Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalTime t{};
  localtime_r(&ts.tv_sec, &t.fields);
  t.ms = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

std::string Banner(const char* word) {
  const LocalTime t = Now();
  char text[260];
  snprintf(text, sizeof(text),
           "######################### LOG %s [%04d-%02d-%02d %02d:%02d:%02d.%03d] #########################\r\n", word,
           t.fields.tm_year + 1900, t.fields.tm_mon + 1, t.fields.tm_mday, t.fields.tm_hour, t.fields.tm_min,
           t.fields.tm_sec, t.ms);
  return text;
}

// Appends with truncation at the line buffer, never splitting a UTF-8
// sequence.
void AppendCapped(std::string& line, const char* text, size_t cap) {
  // A line already at or past the cap leaves no room, and the test keeps the unsigned subtraction
  // from wrapping.
  size_t room = cap > line.size() ? cap - line.size() : 0;
  size_t n = strlen(text);
  if (n > room) {
    // If the first dropped byte continues a character, the cut moves back to that character's lead
    // byte, which is dropped as well. With room for 2 bytes, "aé" (61 C3 A9) becomes "a".
    n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  line.append(text, n);
}

// write may take only part of the text, so the loop carries on from where it stopped. On an error
// the rest is dropped without a report.
void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

// For example 0x20 becomes 0x31 (line, file and on), while 0x80 lies outside the mask and becomes
// 0.
uint32_t NormaliseLogFlag(uint32_t value) {
  uint32_t flags = value & 0x7F;
  if (flags != 0) flags |= LogFlag_On;
  if (flags & LogFlag_Line) flags |= LogFlag_File;
  return flags;
}

uint32_t ReadLogFlag() {
  ZuSharedPtr<RyRegistry> key = RyRegistry::OpenShared(ZuString(u"Software\\Kelm Corporation\\Kelm Fennick"), 1);
  // A missing key or value means that logging is off.
  if (!key) return 0;
  if (!key->HasValue(ZuString(u"LogFlag"))) return 0;
  return NormaliseLogFlag(key->GetDWORD(ZuString(u"LogFlag")));
}

CLogger::CLogger(uint32_t flags, const char* folder) : flags_(NormaliseLogFlag(flags)) {
  if (flags_ == 0) return;
  const LocalTime t = Now();
  char name[64];
  snprintf(name, sizeof(name), "Log(%04d-%02d-%02d).txt", t.fields.tm_year + 1900, t.fields.tm_mon + 1,
           t.fields.tm_mday);
  // The date is taken once, so a process running past midnight stays with the file it opened.
  std::string path = folder != nullptr ? std::string(folder) + "/" + name : std::string(name);
  // Append mode puts each write at the current end of the file even if another process logs to it,
  // and close-on-exec keeps the descriptor out of programs started from this one.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ >= 0) WriteAll(fd_, Banner("BEGIN"));
}

CLogger* CLogger::GetInstance() {
  // Never destroyed: late loggers at exit find a closed logger.
  static CLogger* instance = [] {
    auto* logger = new CLogger(ReadLogFlag());
    // Registered while the instance is being built but run only at exit, so the nested GetInstance
    // call finds it complete.
    atexit([] { CLogger::GetInstance()->Close(); });
    return logger;
  }();
  return instance;
}

void CLogger::Close() {
  // Waits for a line being written, so the END banner comes after it.
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ < 0) return;
  WriteAll(fd_, Banner("END"));
  close(fd_);
  fd_ = -1;
}

void CLogger::Log(const char* sourceFile, int line, const char* function, const char* format, ...) {
  // A cheap test without the lock: a disabled logger does no formatting.
  if (fd_ < 0) return;
  std::string text;
  char field[260];
  if (flags_ & (LogFlag_Date | LogFlag_Time)) {
    const LocalTime t = Now();
    const int y = t.fields.tm_year + 1900, mo = t.fields.tm_mon + 1, d = t.fields.tm_mday;
    if ((flags_ & LogFlag_Date) && (flags_ & LogFlag_Time)) {
      snprintf(field, sizeof(field), "[%04d/%02d/%02d %02d:%02d:%02d.%03d]", y, mo, d, t.fields.tm_hour,
               t.fields.tm_min, t.fields.tm_sec, t.ms);
    } else if (flags_ & LogFlag_Date) {
      snprintf(field, sizeof(field), "[%04d/%02d/%02d]", y, mo, d);
    } else {
      snprintf(field, sizeof(field), "[%02d:%02d:%02d.%03d]", t.fields.tm_hour, t.fields.tm_min, t.fields.tm_sec, t.ms);
    }
    AppendCapped(text, field, kLineBytes - 1);
  }
  if (flags_ & LogFlag_File) {
    const char* name = "";
    if (sourceFile != nullptr) {
      // The last backslash is looked for first and a slash only if there is none, so "src/a.cpp"
      // is logged as "a.cpp".
      const char* cut = strrchr(sourceFile, '\\');
      if (cut == nullptr) cut = strrchr(sourceFile, '/');
      name = cut != nullptr ? cut + 1 : sourceFile;
    }
    if (flags_ & LogFlag_Line) {
      snprintf(field, sizeof(field), "[%s(%d)]", name, line);
    } else {
      snprintf(field, sizeof(field), "[%s]", name);
    }
    AppendCapped(text, field, kLineBytes - 1);
  }
  if (flags_ & LogFlag_Function) {
    snprintf(field, sizeof(field), "[%s]", function != nullptr ? function : "");
    AppendCapped(text, field, kLineBytes - 1);
  }
  if (flags_ & LogFlag_ThreadId) {
    snprintf(field, sizeof(field), "[TID=%d]", static_cast<int>(syscall(SYS_gettid)));
    AppendCapped(text, field, kLineBytes - 1);
  }
  // With no prefix field chosen the flags are just LogFlag_On, and the line starts with the
  // message itself.
  if (flags_ != LogFlag_On) AppendCapped(text, " : ", kLineBytes - 1);

  // Longer messages are cut to this buffer by vsnprintf, then once more to the room left beside
  // the prefix. Capped at 1021 bytes, the line is at most 1023 with its CR LF.
  char message[kLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // The message fills what the prefix left, keeping two bytes for CR LF.
  AppendCapped(text, message, kLineBytes - 3);
  text += "\r\n";

  std::lock_guard<std::mutex> guard(lock_);
  // Tested again under the lock, because Close may have run while the line was being built.
  // Writing under the lock also keeps lines of different threads from mixing.
  if (fd_ >= 0) WriteAll(fd_, text);
}
