// A scripted stand-in for the thumbnail helper, for tests of its client.
// Started as `movie_fake_helper /extract ["<folder>"]`, it reads
// <folder>/script, one reply per frame or property request, in order:
//   frame W H COUNT        "<L>", header (time 1234), COUNT pattern bytes
//   short W H COUNT SEND   the same header, SEND bytes, then silence
//   cut W H COUNT SEND     the same header, SEND bytes, then it leaves
//   record | record1       "<P>" and a record with two streams (or one)
//   tag X                  "<X>" alone
//   slow                   a 2x2 frame, one byte at a time
//   silent                 no answer at all; exit: leaves at once
// A line "ignore-quit" makes "<Q>" do nothing. The place in the script
// is kept in <folder>/cursor, so that a helper started after another goes on
// where that one stopped. Every byte read is appended
// to <folder>/received; the process id goes to <folder>/pid and the open
// descriptors it started with to <folder>/fds, its arguments, one a line,
// to <folder>/args.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_folder;
int g_log = -1;

bool ReadAll(void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t left = count;
  while (left > 0) {
    const ssize_t got = ::read(0, bytes, left);
    if (got <= 0) return false;
    bytes += got;
    left -= static_cast<size_t>(got);
  }
  if (g_log >= 0 && ::write(g_log, buffer, count) < 0) return false;
  return true;
}

void WriteAll(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(4);
    done += static_cast<size_t>(n);
  }
}

void Put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> Tag(char letter) {
  std::vector<uint8_t> tag;
  for (char c : {'<', letter, '>'}) Put(&tag, static_cast<uint8_t>(c), 2);
  return tag;
}

std::vector<uint8_t> FrameHead(uint32_t w, uint32_t h, uint32_t count) {
  std::vector<uint8_t> out = Tag('L');
  Put(&out, w, 4);
  Put(&out, h, 4);
  Put(&out, count, 4);
  Put(&out, 1234, 8);
  return out;
}

void Pattern(std::vector<uint8_t>* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out->push_back(static_cast<uint8_t>(i * 7 + 1));
}

void SetAt(std::vector<uint8_t>* record, size_t offset, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) (*record)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> Record(int32_t streams) {
  std::vector<uint8_t> record(168, 0);
  for (size_t status : {0x04, 0x0C, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88,
                        0x90, 0x98, 0xA0}) {
    SetAt(&record, status, 1, 4);
  }
  SetAt(&record, 0x00, static_cast<uint32_t>(streams), 4);
  auto set = [&](size_t status, size_t value, uint64_t v, int bytes) {
    SetAt(&record, status, 0, 4);
    SetAt(&record, value, v, bytes);
  };
  set(0x0C, 0x10, 10010000, 8);
  set(0x18, 0x1C, 0x31637661, 4);
  set(0x20, 0x24, 640, 4);
  set(0x28, 0x2C, 480, 4);
  set(0x50, 0x58, 333667, 8);
  set(0x80, 0x84, 2, 4);
  set(0x88, 0x8C, 48000, 4);
  std::vector<uint8_t> out = Tag('P');
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

void Hang() {
  while (true) ::pause();
}

void Answer(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  uint32_t w = 0, h = 0, count = 0, send = 0;
  if (verb == "frame" || verb == "short" || verb == "cut") {
    words >> w >> h >> count >> send;
    std::vector<uint8_t> out = FrameHead(w, h, count);
    Pattern(&out, verb == "frame" ? count : send);
    WriteAll(out);
    if (verb == "short") Hang();
    if (verb == "cut") std::_Exit(0);
  } else if (verb == "record" || verb == "record1") {
    WriteAll(Record(verb == "record" ? 2 : 1));
  } else if (verb == "tag") {
    std::string letter;
    words >> letter;
    WriteAll(Tag(letter.empty() ? '?' : letter[0]));
  } else if (verb == "slow") {
    std::vector<uint8_t> out = FrameHead(2, 2, 16);
    Pattern(&out, 16);
    for (uint8_t byte : out) {
      WriteAll({byte});
      ::usleep(2000);
    }
  } else if (verb == "exit") {
    std::_Exit(0);
  }
  // "silent": nothing.
}

void WriteFacts() {
  std::ofstream(g_folder + "/pid") << ::getpid();
  std::ostringstream fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir)) continue;
      fds << name << ' ';
    }
    ::closedir(dir);
  }
  std::ofstream(g_folder + "/fds") << fds.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "/extract") return 2;
  g_folder = argc >= 3 ? argv[argc - 1] : ".";
  WriteFacts();
  std::ofstream args(g_folder + "/args");
  for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
  args.close();
  g_log = ::open((g_folder + "/received").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::vector<std::string> replies;
  bool ignoreQuit = false;
  std::ifstream script(g_folder + "/script");
  for (std::string line; std::getline(script, line);) {
    if (line == "ignore-quit") {
      ignoreQuit = true;
    } else if (!line.empty()) {
      replies.push_back(line);
    }
  }
  size_t next = 0;
  std::ifstream(g_folder + "/cursor") >> next;
  while (true) {
    uint8_t tag[6];
    if (!ReadAll(tag, sizeof(tag))) return 0;
    const char letter = static_cast<char>(tag[2]);
    if (letter == 'O') {
      uint8_t header[8];
      if (!ReadAll(header, sizeof(header))) return 0;
      const uint32_t units = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
      std::vector<uint8_t> path(size_t(units) * 2);
      if (units > 4096 || !ReadAll(path.data(), path.size())) return 3;
    } else if (letter == 'L' || letter == 'P') {
      uint8_t request[24];
      if (letter == 'L' && !ReadAll(request, sizeof(request))) return 0;
      const std::string reply = next < replies.size() ? replies[next] : "silent";
      std::ofstream(g_folder + "/cursor") << ++next;
      Answer(reply);
    } else if (letter == 'Q') {
      if (!ignoreQuit) return 0;
      Hang();
    } else if (letter != 'C') {
      return 2;
    }
  }
}
