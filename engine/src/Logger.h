// The engine log file: "tesvane.log" in a folder, UTF-16LE text without a
// byte-order mark, one message at a time.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tesvane {

class Logger {
 public:
  static constexpr std::u16string_view kFileName = u"tesvane.log";
  // Each line of a message starts with this many characters: the date and
  // time on its first line, blanks on the others.
  static constexpr size_t kPrefixLength = 18;
  // Longest piece of a line written; longer pieces are cut.
  static constexpr size_t kMaxPiece = 2047;

  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens folder + "tesvane.log" (folder ends with its separator), appending
  // to an existing file or starting an empty one. The name is never followed
  // when it is a symbolic link, and only a regular file is written; a file
  // that cannot be opened leaves the log closed and every write is skipped.
  void Open(std::u16string_view folder, bool append);
  bool IsOpen() const { return m_fd >= 0; }

  // Writes one message: split at each line feed (a final line feed adds no
  // line, a carriage return before a line feed is dropped), every piece
  // with its prefix and CR LF. An empty text writes nothing.
  void LogText(std::u16string_view text);

  // The first-line prefix of a message at the current local time:
  // "MM/DD/YY HH:MM:SS ".
  static std::u16string DatePrefix();

 private:
  std::mutex m_lock;  // keeps each message's lines together
  int m_fd = -1;
};

}  // namespace tesvane
