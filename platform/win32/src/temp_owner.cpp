/*
 * Builds tags from the boot id, process id and start time, and tests tags found in file names
 * against the running system. Both sides read the start time through the same /proc parser, so a
 * live process compares equal to its own tag. The folder sweep cuts the tag out of each name and
 * deletes the file once the test says its owner is gone.
 */
#include "temp_owner.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace win32 {
namespace {

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  in >> id;
  // The first eight characters stop before the id's first dash, so the first dash in a tag ends
  // the boot part.
  id = id.substr(0, 8);
  if (id.size() != 8 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return "00000000";
  return id;
}

const std::string& OwnBootId() {
  static const std::string id = BootId();
  return id;
}

// Field 22 of /proc/<pid>/stat; 0 when it cannot be read.
unsigned long long StartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name (field 2) is in parentheses and may hold anything.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // The field after the closing parenthesis is number 3, where the count starts.
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool ParseNumber(std::string_view text, unsigned long long* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // Trailing characters make the whole text invalid, not just its tail.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string TempOwnerTag() {
  const long pid = static_cast<long>(::getpid());
  return OwnBootId() + "-" + std::to_string(pid) + "-" + std::to_string(StartTime(pid));
}

bool TempOwnerGone(std::string_view tag) {
  const size_t first = tag.find('-');
  const size_t second = first == std::string_view::npos ? first : tag.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  unsigned long long pid = 0, start = 0;
  // The pid must be positive as a pid_t, because kill treats 0 and negative values as process
  // groups.
  if (first != 8 || !ParseNumber(tag.substr(first + 1, second - first - 1), &pid) ||
      !ParseNumber(tag.substr(second + 1), &start) || pid == 0 || pid > 0x7FFFFFFF) {
    return false;
  }
  if (tag.substr(0, first) != OwnBootId()) return true;
  // Other errors, such as EPERM, mean that the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  const unsigned long long now = StartTime(static_cast<long>(pid));
  return now != 0 && now != start;
}

void RemoveAbandonedTemporaries(const std::string& folder, bool (*isTemporary)(std::string_view name)) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!isTemporary(name)) continue;
    // The last marker counts, so the name before it may contain the marker too.
    const size_t marker = name.rfind(kTempOwnerMarker);
    if (marker == std::string_view::npos) continue;
    std::string_view tag = name.substr(marker + kTempOwnerMarker.size());
    // The tag ends at the first dot, which lets an extension follow.
    tag = tag.substr(0, tag.find('.'));
    if (TempOwnerGone(tag)) ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace win32
