// Helpers of the JPEG codec tests: patterned pixmaps, temporary folders,
// file bytes, outside tools, and small JPEG byte surgery.
#pragma once

#include <ZuImageStreams.h>
#include <ZuPixmap.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::TempFolder;

inline bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

#define REQUIRE_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A picture with smooth gradients and a distinct colour in each quadrant, so
// that turns and flips show.
inline std::unique_ptr<ZuPixmapBase> MakePattern(int32_t w, int32_t h) {
  std::unique_ptr<ZuPixmapBase> p(new ZuPixmap24());
  if (p->Create(w, h) != ZU_OK) return nullptr;
  const int32_t stride = p->GetPlane(0)->GetStride();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p->bits + int64_t(y) * stride + 3 * x;
      const bool right = x >= w / 2, bottom = y >= h / 2;
      px[0] = static_cast<uint8_t>(right ? 220 : 30);                // blue
      px[1] = static_cast<uint8_t>(bottom ? 200 : 40);               // green
      px[2] = static_cast<uint8_t>((x * 255) / std::max(w - 1, 1));  // red ramp
    }
  return p;
}

inline const uint8_t* PixelAt(const ZuPixmapBase* p, int32_t x, int32_t y) {
  return p->bits + int64_t(y) * p->GetPlane(0)->GetStride() + 3 * x;
}

// The binary PPM that djpeg writes, as BGR rows without padding.
inline bool ReadPpm(const std::vector<uint8_t>& ppm, int32_t* w, int32_t* h, std::vector<uint8_t>* bgr) {
  std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  if (magic != "P6" || maxval != 255) return false;
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  const size_t n = size_t(*w) * size_t(*h) * 3;
  if (ppm.size() < start + n) return false;
  bgr->resize(n);
  for (size_t i = 0; i < n; i += 3) {
    (*bgr)[i] = ppm[start + i + 2];
    (*bgr)[i + 1] = ppm[start + i + 1];
    (*bgr)[i + 2] = ppm[start + i];
  }
  return true;
}

inline std::vector<uint8_t> ToPpm(const ZuPixmapBase* p) {
  std::string head = "P6\n" + std::to_string(p->width) + " " + std::to_string(p->height) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < p->width; ++x) {
      const uint8_t* px = PixelAt(p, x, y);
      out.push_back(px[2]);
      out.push_back(px[1]);
      out.push_back(px[0]);
    }
  return out;
}

// Largest difference of any sample between a pixmap and packed BGR rows.
inline int MaxDifference(const ZuPixmapBase* p, const std::vector<uint8_t>& bgr) {
  int worst = 0;
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < p->width; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(PixelAt(p, x, y)[c] - bgr[(size_t(y) * p->width + x) * 3 + c]));
  return worst;
}

// A JPEG with a segment inserted right behind the SOI.
inline std::vector<uint8_t> InsertSegment(const std::vector<uint8_t>& jpeg, uint8_t marker,
                                          const std::vector<uint8_t>& data, size_t at = 2) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(at));
  const size_t length = data.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
  return out;
}

// From the first SOS marker to the first EOI after it: the scans.
inline std::vector<uint8_t> ScanData(const std::vector<uint8_t>& jpeg) {
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA)
    pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
  // The Huffman tables stand in front of the first scan; skip to it.
  for (size_t i = pos; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      pos = i;
      break;
    }
  size_t end = pos;
  for (size_t i = pos; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9) {
      end = i + 2;
      break;
    }
  return std::vector<uint8_t>(jpeg.begin() + static_cast<ptrdiff_t>(pos), jpeg.begin() + static_cast<ptrdiff_t>(end));
}
