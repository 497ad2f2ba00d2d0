/*
 * Turns mountinfo text into mount entries and puts a settable root in front of system paths.
 * ParseMountInfo cuts the text into lines, and ParseLine splits each into fields and decodes the
 * escaped ones. The root is shared state under rootLock; SystemRoot returns a copy, so a change
 * takes effect from the next SystemPath call.
 */
#include "volume_table.h"

#include <charconv>
#include <mutex>

namespace win32::volume {
namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // A first digit of at most 3 keeps the value within one byte (\377 is 255). Anything else is
      // copied through unchanged.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into line, so its text must outlive them. Runs of spaces yield no empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <typename T>
bool Number(std::string_view text, T* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be used up, so "8x" is refused rather than read as 8.
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseLine(std::string_view line, MountEntry* entry) {
  const auto f = Fields(line);
  // id parent maj:min root point options [optional...] - type source super
  if (f.size() < 10) return false;
  // The number of optional fields varies, so type and source are found from the dash. In "36 35
  // 8:1 / /mnt/usb rw shared:1 - vfat /dev/sdb1 rw" it is field 7, which puts them at 8 and 9.
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 2 >= f.size()) return false;
  const size_t colon = f[2].find(':');
  if (colon == std::string_view::npos) return false;
  if (!Number(f[0], &entry->mountId) || !Number(f[2].substr(0, colon), &entry->major) ||
      !Number(f[2].substr(colon + 1), &entry->minor))
    return false;
  entry->fsRoot = Unescape(f[3]);
  entry->mountPoint = Unescape(f[4]);
  entry->options = std::string(f[5]);
  entry->fsType = Unescape(f[dash + 1]);
  entry->source = Unescape(f[dash + 2]);
  return !entry->mountPoint.empty() && entry->mountPoint[0] == '/';
}

std::mutex rootLock;
std::string systemRoot;

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    MountEntry entry;
    if (ParseLine(line, &entry)) entries.push_back(std::move(entry));
    // A last line without a newline has been parsed by now, and there is nothing left to remove.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::string SystemRoot() {
  std::lock_guard<std::mutex> hold(rootLock);
  return systemRoot;
}

std::string SystemPath(std::string_view absolute) { return SystemRoot() + std::string(absolute); }

}  // namespace win32::volume

void win32::SetVolumeSystemRoot(const std::string& root) {
  std::lock_guard<std::mutex> hold(volume::rootLock);
  // SystemPath appends paths that begin with '/', so trailing slashes are cut and "/" becomes
  // empty.
  volume::systemRoot = root == "/" ? std::string() : root;
  while (!volume::systemRoot.empty() && volume::systemRoot.back() == '/') volume::systemRoot.pop_back();
}
