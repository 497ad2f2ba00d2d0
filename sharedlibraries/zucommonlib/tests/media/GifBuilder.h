// GIF files for tests, written with giflib's own encoder.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  int delay = -1;        // -1: no graphic control extension
  int transparent = -1;  // -1: none
  // An empty map means no local colour table, so the frame uses the global one.
  std::vector<GifColorType> localMap;
  // Rows in display order; written in the interlaced order when flagged.
  std::vector<std::vector<GifPixelType>> rows;
};

// Palette entry i is (i, 255 - i, 2 i) unless given.
inline std::vector<GifColorType> Ramp(int n) {
  std::vector<GifColorType> map(n);
  // The casts keep the low eight bits: entry 200 gets blue 400 - 256 = 144.
  for (int i = 0; i < n; ++i)
    map[i] =
        GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(2 * i)};
  return map;
}

inline bool WriteGif(const std::string& path, int width, int height, const std::vector<GifColorType>& global,
                     int background, const std::vector<GifFrame>& frames) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  // Graphic control extensions belong to GIF89, so the version is set before the screen descriptor
  // goes out with the header.
  EGifSetGifVersion(gif, true);
  // giflib makes a map only for a power of two of entries and returns null otherwise.
  ColorMapObject* map = global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
  bool ok = EGifPutScreenDesc(gif, width, height, 8, background, map) == GIF_OK;
  // The encoder keeps its own copy of the map, so this one can go right away.
  GifFreeMapObject(map);
  for (const GifFrame& f : frames) {
    if (f.delay >= 0 || f.transparent >= 0) {
      // Flag byte with the transparency bit, delay low byte first, transparent index: a delay of
      // 300 gives 0x2C, 0x01.
      GifByteType gce[4] = {static_cast<GifByteType>(f.transparent >= 0 ? 1 : 0),
                            static_cast<GifByteType>(f.delay > 0 ? f.delay & 0xFF : 0),
                            static_cast<GifByteType>(f.delay > 0 ? f.delay >> 8 : 0),
                            static_cast<GifByteType>(f.transparent >= 0 ? f.transparent : 0)};
      ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_OK;
    }
    ColorMapObject* local =
        f.localMap.empty() ? nullptr : GifMakeMapObject(static_cast<int>(f.localMap.size()), f.localMap.data());
    ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local) == GIF_OK;
    GifFreeMapObject(local);
    std::vector<int> order;
    if (f.interlace) {
      // Start row and step of the four passes: ten rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int r = start[p]; r < f.height; r += step[p]) order.push_back(r);
    } else {
      for (int r = 0; r < f.height; ++r) order.push_back(r);
    }
    for (int r : order) {
      // EGifPutLine takes a writable pointer and the frames are const, so it gets a copy.
      std::vector<GifPixelType> row = f.rows[r];
      ok = ok && EGifPutLine(gif, row.data(), f.width) == GIF_OK;
    }
  }
  // The close stands first in the condition, so it runs even after an earlier failure.
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

inline GifFrame SolidFrame(int left, int top, int width, int height, GifPixelType index) {
  GifFrame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.rows.assign(height, std::vector<GifPixelType>(width, index));
  return f;
}
