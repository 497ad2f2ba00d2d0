/*
 * Writes log texts to one file as UTF-16 with the low byte first. Open must succeed before LogText
 * has any effect; until then texts are dropped silently. One lock covers opening and writing, so
 * the lines of one text stay together when several threads log.
 */
#include "Logger.h"

#include "WideText.h"

#include <win32/systime.h>
#include <win32/types.h>
#include <win32/unicode.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tesvane {

Logger::~Logger() {
  if (m_fd >= 0) ::close(m_fd);
}

// Has no result: on failure m_fd stays negative, and a later call may try again. After a success,
// further calls do nothing.
void Logger::Open(std::u16string_view folder, bool append) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_fd >= 0) return;
  std::u16string path(folder);
  path += kFileName;
  if (path.size() >= MAX_PATH) return;
  const std::string native = win32::PathToNative(path);
  // A planted link must not redirect (or truncate) another file, and a FIFO
  // must not block the open.
  const int fd =
      ::open(native.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0), 0600);
  if (fd < 0) return;
  struct stat st {};
  // Emptying the file waits until it is known to be a regular file, which is why the open call
  // does not truncate.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!append && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, append ? O_APPEND : 0);
  m_fd = fd;
}

std::u16string Logger::DatePrefix() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return FormatText(u"%02u/%02u/%02u %02u:%02u:%02u ", now.wMonth, now.wDay, now.wYear % 100u, now.wHour, now.wMinute,
                    now.wSecond);
}

void Logger::LogText(std::u16string_view text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_fd < 0) return;

  std::u16string message;
  const std::u16string firstPrefix = DatePrefix();
  bool first = true;
  size_t begin = 0;
  // "a\r\nb" becomes a dated line "a" and a line "b" indented by blanks. A final line break adds
  // no empty line, because begin has then reached the end.
  while (begin < text.size()) {
    size_t end = text.find(u'\n', begin);
    const size_t next = end == std::u16string_view::npos ? text.size() : end + 1;
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view piece = text.substr(begin, end - begin);
    if (!piece.empty() && piece.back() == u'\r') piece.remove_suffix(1);
    // Units of a line beyond kMaxPiece are dropped, not wrapped.
    if (piece.size() > kMaxPiece) piece = piece.substr(0, kMaxPiece);
    if (first) {
      message += firstPrefix;
    } else {
      message.append(kPrefixLength, u' ');
    }
    message += piece;
    message += u"\r\n";
    first = false;
    begin = next;
  }

  std::string bytes;
  bytes.reserve(message.size() * 2);
  for (char16_t unit : message) {
    // The letter A (0x0041) is written as the bytes 41 00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  size_t done = 0;
  // A write may take only part of the data, so the loop goes on from the first unwritten byte.
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // logging never reports errors
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace tesvane
