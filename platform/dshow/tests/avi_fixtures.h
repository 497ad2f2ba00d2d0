// Sinks, a RIFF walker, a sine tone and the ffprobe/ffmpeg runners for the
// AVI writer tests.
#pragma once

#include "mux/avi_writer.h"

#define BOOST_BIND_GLOBAL_PLACEHOLDERS  // quiets a deprecation note of boost/bind.hpp
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fixtures {

// A file sink; positioned writes with pwrite.
class FileSink : public dshow::AviByteSink {
 public:
  explicit FileSink(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  HRESULT Write(ULONGLONG offset, const void* data, size_t size) override {
    const auto* p = static_cast<const char*>(data);
    while (size) {
      const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
      if (n <= 0) return E_FAIL;
      p += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<ULONGLONG>(n);
    }
    return S_OK;
  }

 private:
  int fd_;
};

// A sink in memory that can fail its n-th write (counting from 1) and records
// where each write went.
class MemorySink : public dshow::AviByteSink {
 public:
  HRESULT Write(ULONGLONG offset, const void* data, size_t size) override {
    ++writes;
    if (writes == failAt) return failure;
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, data, size);
    log.push_back({offset, size});
    return S_OK;
  }
  struct Entry {
    ULONGLONG offset;
    size_t size;
  };
  std::vector<uint8_t> bytes;
  std::vector<Entry> log;
  int writes = 0;
  int failAt = 0;
  HRESULT failure = static_cast<HRESULT>(0x80070070);  // disk full
};

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size()
             ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
             : 0;
}

inline uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  return U32At(b, at) | uint64_t(U32At(b, at + 4)) << 32;
}

inline std::string Fourcc(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(code >> (8 * i));
  return s;
}

// One chunk of the walked file; lists ("RIFF", "LIST") have a type and children.
struct Chunk {
  std::string id;
  std::string type;
  size_t offset = 0;  // of the header
  uint32_t size = 0;
  std::vector<Chunk> children;
  size_t DataOffset() const { return offset + 8 + (type.empty() ? 0 : 4); }
  const Chunk* Find(const std::string& what) const {
    for (const Chunk& c : children)
      if (c.id == what || c.type == what) return &c;
    return nullptr;
  }
  std::vector<const Chunk*> All(const std::string& what) const {
    std::vector<const Chunk*> found;
    for (const Chunk& c : children)
      if (c.id == what || c.type == what) found.push_back(&c);
    return found;
  }
};

// Walks chunks in [begin, end); false when a size runs past its parent.
inline bool Walk(const std::vector<uint8_t>& b, size_t begin, size_t end, std::vector<Chunk>* out, int depth = 0) {
  if (depth > 8) return false;
  size_t at = begin;
  while (at + 8 <= end) {
    Chunk c;
    c.offset = at;
    c.id = Fourcc(U32At(b, at));
    c.size = U32At(b, at + 4);
    const uint64_t next = uint64_t(at) + 8 + c.size + (c.size & 1);
    if (uint64_t(at) + 8 + c.size > end) return false;
    if (c.id == "RIFF" || c.id == "LIST") {
      if (c.size < 4) return false;
      c.type = Fourcc(U32At(b, at + 8));
      if (c.type != "movi" && !Walk(b, at + 12, at + 8 + c.size, &c.children, depth + 1)) return false;
    }
    out->push_back(std::move(c));
    at = static_cast<size_t>(std::min<uint64_t>(next, end));
  }
  return at == end;
}

// The chunks directly inside a movi list (ids, offsets and sizes).
inline std::vector<Chunk> MoviChunks(const std::vector<uint8_t>& b, const Chunk& movi) {
  std::vector<Chunk> chunks;
  size_t at = movi.offset + 12;
  const size_t end = movi.offset + 8 + movi.size;
  while (at + 8 <= end) {
    Chunk c;
    c.offset = at;
    c.id = Fourcc(U32At(b, at));
    c.size = U32At(b, at + 4);
    chunks.push_back(c);
    at += 8 + c.size + (c.size & 1);
  }
  return chunks;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// 16-bit stereo sine, `samples` sample frames from sample `first` on.
inline std::vector<uint8_t> Sine(uint32_t rate, size_t first, size_t samples, double hz = 440.0) {
  std::vector<uint8_t> pcm(samples * 4);
  for (size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * double(first + i) / rate));
    for (int ch = 0; ch < 2; ++ch) {
      pcm[i * 4 + ch * 2] = static_cast<uint8_t>(v);
      pcm[i * 4 + ch * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
  }
  return pcm;
}

inline WAVEFORMATEX Pcm16Stereo(uint32_t rate) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = rate * 4;
  return w;
}

inline bool HaveTool(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a shell command; its standard output, standard error (2>&1 when asked)
// and exit status.
struct RunResult {
  int status = -1;
  std::string output;
};

inline RunResult Run(const std::string& command) {
  RunResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// ffprobe's streams and format of a file, with packet counts.
inline bool Probe(const std::string& file, boost::property_tree::ptree* tree, std::string* error) {
  const RunResult r = Run("ffprobe -v error -count_packets -show_streams -show_format -of json '" + file + "' 2>&1");
  if (r.status != 0) {
    *error = r.output;
    return false;
  }
  try {
    std::istringstream in(r.output);
    boost::property_tree::read_json(in, *tree);
  } catch (const std::exception& e) {
    *error = std::string(e.what()) + ": " + r.output;
    return false;
  }
  return true;
}

// Decodes the whole file; empty when ffmpeg found nothing wrong.
inline std::string DecodeErrors(const std::string& file) {
  const RunResult r = Run("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
  if (r.status != 0 && r.output.empty()) return "ffmpeg failed with status " + std::to_string(r.status);
  return r.output;
}

}  // namespace fixtures
