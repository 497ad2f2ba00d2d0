// Photos for the tests of the working folder and of the content tests: JPEGs
// written by the library's own encoder with EXIF from a tag tree, and
// TIFF-structured files (a TIFF photo, a raw file with a JPEG preview) laid
// out by the tag manager itself.
#pragma once

#include <ZuImageIoJpeg.h>
#include <ZuPixmap.h>
#include <ZuString.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>
#include <win32/unicode.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace photo_test {

inline ZuString Z(const std::string& native) { return ZuString(win32::PathFromNative(native).c_str()); }
inline std::string Native(const ZuString& path) { return win32::PathToNative(path.GetString()); }

// A picture whose four quadrants differ (blue: left 30, right 220; green: top
// 40, bottom 200), so that turns show.
inline std::unique_ptr<ZuPixmapBase> Quadrants(int32_t width, int32_t height) {
  std::unique_ptr<ZuPixmapBase> p(new ZuPixmap24());
  if (p->Create(width, height) != ZU_OK) return nullptr;
  const int32_t stride = p->GetPlane(0)->GetStride();
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = p->bits + int64_t(y) * stride + 3 * x;
      px[0] = x >= width / 2 ? 220 : 30;
      px[1] = y >= height / 2 ? 200 : 40;
      px[2] = 128;
    }
  return p;
}

inline const uint8_t* Pixel(const ZuPixmapBase& p, int32_t x, int32_t y) {
  return p.bits + int64_t(y) * p.GetPlane(0)->GetStride() + 3 * x;
}

// The EXIF a camera writes, as far as the tests look at it. Empty texts and
// zero numbers leave the tag out.
struct PhotoTags {
  std::string date = "2021:06:07 08:09:10";
  std::string make = "Kelm";
  std::string model = "KV-10";
  uint16_t orientation = 1;
  ZuRational exposure{1, 125};
  ZuRational fNumber{28, 10};
  uint16_t iso = 0;
  uint16_t flash = 0xFFFF;  // 0xFFFF: no tag
  ZuRational focalLength{0, 0};
  std::string artist;
};

// The default tags with a change.
template <typename Change>
PhotoTags Tagged(Change change) {
  PhotoTags t;
  change(t);
  return t;
}

inline ZuTiffTagIFD* AddSubIfd(ZuTiffTagIFD& parent, uint16_t tag) {
  auto* holder = new ZuTiffTagDataIFD(tag, 1);
  auto* ifd = new ZuTiffTagIFD();
  holder->AddIFD(ifd);
  parent.AddOrReplace(holder);
  return ifd;
}

inline ZuTiffTagManagerPtr MakeTags(const PhotoTags& t) {
  ZuTiffTagManagerPtr tags(new ZuTiffTagManager());
  tags->Create();
  auto* ifd0 = new ZuTiffTagIFD();
  tags->root->AddIFD(ifd0);
  if (!t.make.empty()) ZuTiffSetAscii(*ifd0, 0x010F, t.make.c_str(), -1);
  if (!t.model.empty()) ZuTiffSetAscii(*ifd0, 0x0110, t.model.c_str(), -1);
  if (t.orientation) ZuTiffSetShort(*ifd0, 0x0112, t.orientation);
  if (!t.artist.empty()) ZuTiffSetAscii(*ifd0, 0x013B, t.artist.c_str(), -1);
  ZuTiffTagIFD* exif = AddSubIfd(*ifd0, 0x8769);
  if (t.exposure.den) ZuTiffSetRational(*exif, 0x829A, t.exposure.num, t.exposure.den);
  if (t.fNumber.den) ZuTiffSetRational(*exif, 0x829D, t.fNumber.num, t.fNumber.den);
  if (t.iso) ZuTiffSetShort(*exif, 0x8827, t.iso);
  // The writer fills in a missing shooting date with the current time: a
  // photo without one carries a text that is no date.
  ZuTiffSetAscii(*exif, 0x9003, t.date.empty() ? "unknown" : t.date.c_str(), -1);
  if (t.flash != 0xFFFF) ZuTiffSetShort(*exif, 0x9209, t.flash);
  if (t.focalLength.den) ZuTiffSetRational(*exif, 0x920A, t.focalLength.num, t.focalLength.den);
  return tags;
}

// A JPEG of the quadrant picture with these tags, the orientation kept as
// given (the pixels are stored as they are, not turned).
inline bool WriteJpeg(const std::string& path, int32_t width, int32_t height, const PhotoTags& t) {
  std::unique_ptr<ZuPixmapBase> picture = Quadrants(width, height);
  ZuImageIoJpeg codec(92, ZuString(u"Camera firmware 1.0"));
  return picture && codec.Save(picture.get(), MakeTags(t), Z(path), nullptr, ZuRect(), false, false, false) == ZU_OK;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The tree laid out as a TIFF structure with payload behind it; the LONG
// tag offsetTag of IFD0 points at the payload.
inline std::vector<uint8_t> StoreWithPayload(ZuTiffTagManager& tags, uint16_t offsetTag,
                                             const std::vector<uint8_t>& payload) {
  ZuTiffSetLong(*tags.GetIFD(0), offsetTag, 0);
  std::vector<uint8_t> probe;
  const uint32_t length = tags.Store(probe);
  ZuTiffSetLong(*tags.GetIFD(0), offsetTag, length);
  std::vector<uint8_t> out;
  tags.Store(out);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline void SetShorts(ZuTiffTagIFD& ifd, uint16_t tag, const std::vector<uint16_t>& values) {
  auto* data = new ZuTiffTagDataShort(tag, static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) data->values[i] = values[i];
  ifd.AddOrReplace(data);
}

// An uncompressed RGB TIFF of the quadrant picture, with a shooting date
// when one is given.
inline bool WriteTiff(const std::string& path, int32_t width, int32_t height, const std::string& date) {
  std::unique_ptr<ZuPixmapBase> picture = Quadrants(width, height);
  if (!picture) return false;
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* px = Pixel(*picture, x, y);
      rgb.insert(rgb.end(), {px[2], px[1], px[0]});
    }
  ZuTiffTagManager tags;
  tags.Create();
  auto* ifd0 = new ZuTiffTagIFD();
  tags.root->AddIFD(ifd0);
  ZuTiffSetLong(*ifd0, 0x0100, static_cast<uint32_t>(width));
  ZuTiffSetLong(*ifd0, 0x0101, static_cast<uint32_t>(height));
  SetShorts(*ifd0, 0x0102, {8, 8, 8});
  ZuTiffSetShort(*ifd0, 0x0103, 1);
  ZuTiffSetShort(*ifd0, 0x0106, 2);
  ZuTiffSetShort(*ifd0, 0x0115, 3);
  ZuTiffSetLong(*ifd0, 0x0116, static_cast<uint32_t>(height));
  ZuTiffSetLong(*ifd0, 0x0117, static_cast<uint32_t>(rgb.size()));
  ZuTiffSetShort(*ifd0, 0x011C, 1);
  if (!date.empty()) ZuTiffSetAscii(*AddSubIfd(*ifd0, 0x8769), 0x9003, date.c_str(), -1);
  WriteFile(path, StoreWithPayload(tags, 0x0111, rgb));
  return true;
}

// A raw file of the maker's newer cameras: the camera class in its maker
// note (0x0300, 0x0301, ...) and a JPEG preview.
inline bool WriteRaw(const std::string& path, uint16_t cameraClass, const std::string& previewPath) {
  const std::vector<uint8_t> preview = ReadFile(previewPath);
  if (preview.empty()) return false;
  ZuTiffTagManager tags;
  tags.Create();
  auto* ifd0 = new ZuTiffTagIFD();
  tags.root->AddIFD(ifd0);
  ZuTiffSetLong(*ifd0, 0x0100, 64);
  ZuTiffSetLong(*ifd0, 0x0101, 48);
  ZuTiffSetLong(*ifd0, 0x0202, static_cast<uint32_t>(preview.size()));
  ZuTiffTagIFD* exif = AddSubIfd(*ifd0, 0x8769);
  ZuTiffTagIFD* maker = AddSubIfd(*exif, 0x927C);
  maker->makerNote = 1;
  const uint8_t cls[2] = {static_cast<uint8_t>(cameraClass >> 8), static_cast<uint8_t>(cameraClass)};
  auto* b000 = new ZuTiffTagData<ZuTiffTagTypeByte>(0xB000, 2);
  b000->values[0] = cls[0];
  b000->values[1] = cls[1];
  maker->AddOrReplace(b000);
  WriteFile(path, StoreWithPayload(tags, 0x0201, preview));
  return true;
}

}  // namespace photo_test
