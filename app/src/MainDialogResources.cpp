// The main dialog's template and the drop area's pictures, made in code
// and registered as the program's resources.
#include "MainDialog.h"

#include <win32ui/dialog.h>
#include <win32ui/gdi.h>
#include <win32ui/icon.h>
#include <win32ui/ui_messages.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Builds the window's resources as bytes in memory, in the layouts that Windows resource loading
// expects. TemplateWriter writes the dialog template, Picture draws the drop area's bitmaps, and
// MarkAt with MarkImage computes the icon from formulas at each size. RegisterMainDialogResources
// runs all of them on its first call and registers the results under the ids the dialog uses.
// Field order, padding and row direction are part of these formats, so a change in one of the
// writers must keep them.
class TemplateWriter {
 public:
  // Writes the header with a control count of 0, which Control raises. DS_SETFONT is forced on
  // because the point size and face name at the end are read only with that style.
  TemplateWriter(DWORD style, DWORD exStyle, short cx, short cy, WORD points, const char16_t* face) {
    const DLGTEMPLATE head{style | DS_SETFONT, exStyle, 0, 0, 0, cx, cy};
    Put(&head, sizeof head);
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(u"");
    Word(points);
    Text(face);
  }
  // Appends one control. Each item must start on a multiple of 4 bytes, so the gap after the
  // previous text is filled first: after 70 bytes, 2 zeros follow. className counts only when
  // classOrdinal is 0.
  void Control(WORD classOrdinal, const char16_t* className, DWORD style, DWORD exStyle, short x, short y, short cx,
               short cy, WORD id) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    const DLGITEMTEMPLATE item{style | WS_CHILD, exStyle, x, y, cx, cy, id};
    Put(&item, sizeof item);
    if (classOrdinal != 0) {
      // 0xFFFF in place of a string's first character says that a predefined class number follows.
      Word(0xFFFF);
      Word(classOrdinal);
    } else {
      Text(className);
    }
    Text(u"");
    // No creation data follows the item.
    Word(0);
    WORD count;
    // The count lives only in the written header. It is copied out and back because the byte
    // buffer promises no alignment for a WORD.
    std::memcpy(&count, bytes_.data() + offsetof(DLGTEMPLATE, cdit), sizeof count);
    ++count;
    std::memcpy(bytes_.data() + offsetof(DLGTEMPLATE, cdit), &count, sizeof count);
  }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Word(WORD w) { Put(&w, sizeof w); }
  // Writes one WORD per UTF-16 unit and a closing zero, so an empty text is a single zero WORD.
  void Text(const char16_t* s) {
    for (; *s != 0; ++s) Word(static_cast<WORD>(*s));
    Word(0);
  }
  std::vector<unsigned char> bytes_;
};

// The system's own numbers for these window classes; the progress bar has none and goes by name.
constexpr WORD kButton = 0x80, kStatic = 0x82, kComboBox = 0x85;

std::vector<unsigned char> MainTemplate() {
  TemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE,
                   175, 147, 9, u"Segoe UI");
  t.Control(kStatic, nullptr, SS_LEFT | WS_VISIBLE, WS_EX_TRANSPARENT, 7, 7, 161, 20, kIdStatus);
  t.Control(kButton, nullptr, BS_OWNERDRAW | WS_VISIBLE, 0, 7, 30, 161, 72, kIdDropArea);
  t.Control(0, PROGRESS_CLASSW, WS_VISIBLE, 0, 7, 106, 161, 8, kIdProgress);
  // A combo box's height includes its dropped list, so 60 is the room for both.
  t.Control(kComboBox, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE, 0, 7, 120, 161, 60, kIdDrives);
  // Controls the window keeps hidden.
  const WORD hidden[] = {1054, 1055, 1056, 1061, 1070, 1081, 1083, 1090, 1091, 1092, 1093};
  for (WORD id : hidden) t.Control(kButton, nullptr, BS_OWNERDRAW | WS_VISIBLE, 0, 0, 0, 10, 10, id);
  t.Control(kStatic, nullptr, SS_LEFT, 0, 0, 0, 10, 10, kIdNeverShown);
  return t.Bytes();
}

// A 32-bit picture drawn pixel by pixel, stored bottom-up as a bitmap
// resource.
class Picture {
 public:
  Picture(int w, int h) : w_(w), h_(h), pixels_(static_cast<size_t>(w * h), 0) {}
  void Fill(COLORREF top, COLORREF bottom) {
    for (int y = 0; y < h_; ++y) {
      // Runs from 0 in the first row to 1 in the last, so the height must be at least 2. In a
      // picture 127 high, row 63 gives 0.5, and a red going from 236 to 214 becomes 225 there.
      const double t = static_cast<double>(y) / (h_ - 1);
      const COLORREF c = RGB(Mix(GetRValue(top), GetRValue(bottom), t), Mix(GetGValue(top), GetGValue(bottom), t),
                             Mix(GetBValue(top), GetBValue(bottom), t));
      for (int x = 0; x < w_; ++x) Set(x, y, c);
    }
  }
  // Right and bottom lie just outside the shape, here and in Block: 103 to 183 is 80 pixels wide,
  // and a thickness of 6 leaves 68 free inside.
  void Box(int l, int t, int r, int b, int thickness, COLORREF c) {
    for (int y = t; y < b; ++y) {
      for (int x = l; x < r; ++x) {
        const bool edge = x < l + thickness || x >= r - thickness || y < t + thickness || y >= b - thickness;
        if (edge) Set(x, y, c);
      }
    }
  }
  void Block(int l, int t, int r, int b, COLORREF c) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) Set(x, y, c);
  }
  // A downward arrow: shaft and head, centred on cx.
  void Arrow(int cx, int top, int bottom, COLORREF c) {
    // The lower half is the head. From 10 to 70 the shaft fills rows 10 to 39 and the head starts
    // at row 40, 36 pixels wide. It narrows to 2 pixels in row 68; in row 69 the integer division
    // gives 0 and nothing is drawn.
    const int head = (bottom - top) / 2;
    Block(cx - 6, top, cx + 6, bottom - head, c);
    for (int y = bottom - head; y < bottom; ++y) {
      const int half = (bottom - y) * 18 / head;
      Block(cx - half, y, cx + half, y + 1, c);
    }
  }
  void Disc(int cx, int cy, int radius, COLORREF c) {
    for (int y = cy - radius; y <= cy + radius; ++y)
      for (int x = cx - radius; x <= cx + radius; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Set(x, y, c);
  }
  // A bitmap resource is the info header followed directly by the pixels, without a file header.
  // The positive height means bottom-up, hence the loop from the last row; at 32 bits a row needs
  // no padding.
  std::vector<unsigned char> Resource() const {
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = w_;
    info.biHeight = h_;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    std::vector<unsigned char> bytes(sizeof(info) + pixels_.size() * 4);
    std::memcpy(bytes.data(), &info, sizeof(info));
    unsigned char* out = bytes.data() + sizeof(info);
    for (int y = h_ - 1; y >= 0; --y) {
      for (int x = 0; x < w_; ++x) {
        // A COLORREF holds red in its lowest byte, the bitmap wants blue first, so the channels
        // are written one by one.
        const COLORREF c = pixels_[static_cast<size_t>(y * w_ + x)];
        *out++ = GetBValue(c);
        *out++ = GetGValue(c);
        *out++ = GetRValue(c);
        *out++ = 0xFF;
      }
    }
    return bytes;
  }

 private:
  static int Mix(int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); }
  void Set(int x, int y, COLORREF c) {
    // Clips here for all shapes, so these may reach past the picture's edges.
    if (x >= 0 && y >= 0 && x < w_ && y < h_) pixels_[static_cast<size_t>(y * w_ + x)] = c;
  }
  int w_, h_;
  std::vector<COLORREF> pixels_;
};

// The shapes below are centred on x = 143, half of this width; a new width means moving them.
constexpr int kArtWidth = 286, kArtHeight = 127;

// No frame to write to: a grey frame outline on grey.
Picture IdleArt() {
  Picture p(kArtWidth, kArtHeight);
  p.Fill(RGB(236, 238, 241), RGB(214, 218, 223));
  p.Box(103, 28, 183, 88, 6, RGB(150, 156, 164));
  p.Block(135, 88, 151, 100, RGB(150, 156, 164));
  p.Block(117, 100, 169, 105, RGB(150, 156, 164));
  return p;
}

// Ready: an arrow into a white frame on blue.
Picture ReadyArt() {
  Picture p(kArtWidth, kArtHeight);
  p.Fill(RGB(88, 160, 230), RGB(36, 104, 186));
  p.Box(103, 52, 183, 108, 6, RGB(255, 255, 255));
  p.Block(135, 108, 151, 116, RGB(255, 255, 255));
  // Drawn after the frame, so that the arrow covers the frame's top edge where it enters.
  p.Arrow(143, 10, 70, RGB(255, 255, 255));
  return p;
}

// A message: an exclamation mark on amber.
Picture MessageArt() {
  Picture p(kArtWidth, kArtHeight);
  p.Fill(RGB(255, 204, 102), RGB(236, 150, 40));
  p.Disc(143, 63, 44, RGB(255, 255, 255));
  // The mark takes the background's bottom colour and must come after the white disc, which would
  // cover it.
  p.Block(137, 33, 149, 75, RGB(236, 150, 40));
  p.Disc(143, 88, 7, RGB(236, 150, 40));
  return p;
}

// The program's mark, drawn at any size: a rounded dark-blue picture frame
// with a white border around a small landscape, a yellow sun over a green
// hill. Colours with alpha (0xAARRGGBB) at a point of the unit square.
uint32_t MarkAt(double x, double y) {
  // Measures the distance to the rectangle left after taking off the corner radius; along the
  // straight sides one of dx and dy is 0. For inset 0.03 and radius 0.16 that rectangle runs from
  // 0.19 to 0.81: at (0.05, 0.05) both are 0.14, and 0.0392 exceeds 0.0256, so the point is
  // outside.
  const auto inRounded = [x, y](double inset, double radius) {
    const double l = inset + radius, r = 1 - inset - radius;
    const double dx = std::max({l - x, 0.0, x - r}), dy = std::max({l - y, 0.0, y - r});
    return x >= inset && x <= 1 - inset && y >= inset && y <= 1 - inset && dx * dx + dy * dy <= radius * radius;
  };
  // The layers are tested from the outside in and the first miss decides, so each later test may
  // assume a point within the earlier ones. 0 is fully transparent.
  if (!inRounded(0.03, 0.16)) return 0;
  if (!inRounded(0.13, 0.03)) return 0xFF1E3A78;  // the frame
  if (!inRounded(0.2, 0.0)) return 0xFFFFFFFF;    // the border
  const double sunX = x - 0.65, sunY = y - 0.38;
  if (sunX * sunX + sunY * sunY <= 0.09 * 0.09) return 0xFFFFCC33;
  // An ellipse centred at (0.36, 0.98), half as wide as the mark; its top is at y = 0.62 and the
  // border cuts it off at 0.8.
  const double hillX = (x - 0.36) / 0.5, hillY = (y - 0.98) / 0.36;
  if (hillX * hillX + hillY * hillY <= 1) return 0xFF3FA34D;
  return 0xFF9ED8F5;  // the sky
}

// The mark as an icon image: a 32-bit BGRA bitmap of twice the height
// (bottom-up) and its AND mask, each pixel sampled 4 x 4 times for smooth
// edges.
std::vector<unsigned char> MarkImage(int side) {
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = side;
  info.biHeight = 2 * side;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  // Mask rows hold one bit per pixel, rounded up to 4 bytes: 4 bytes for a side of 16 or 32, 8 for
  // 48.
  const size_t maskStride = static_cast<size_t>((side + 31) / 32 * 4);
  std::vector<unsigned char> bytes(sizeof(info) + static_cast<size_t>(side * side * 4) + maskStride * side, 0);
  std::memcpy(bytes.data(), &info, sizeof(info));
  unsigned char* pixels = bytes.data() + sizeof(info);
  unsigned char* mask = pixels + side * side * 4;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit in the middle of their quarter steps, at 0.125, 0.375, 0.625 and 0.875 of
          // the pixel.
          const uint32_t c = MarkAt((x + (sx + 0.5) / 4) / side, (y + (sy + 0.5) / 4) / side);
          const double alpha = (c >> 24) / 255.0;
          a += alpha;
          // Colours are weighted by alpha and divided by its sum below, so transparent samples do
          // not darken the edge. With 8 of 16 samples in the frame, red stays 0x1E and alpha
          // becomes 128.
          r += alpha * ((c >> 16) & 0xFF);
          g += alpha * ((c >> 8) & 0xFF);
          b += alpha * (c & 0xFF);
        }
      }
      unsigned char* out = pixels + ((side - 1 - y) * side + x) * 4;
      if (a > 0) {
        out[0] = static_cast<unsigned char>(std::lround(b / a));
        out[1] = static_cast<unsigned char>(std::lround(g / a));
        out[2] = static_cast<unsigned char>(std::lround(r / a));
      }
      out[3] = static_cast<unsigned char>(std::lround(a / 16 * 255));
      // Only a wholly transparent pixel gets a mask bit, the leftmost pixel in the highest bit: x
      // = 10 sets 0x20 in byte 1 of its row.
      if (a == 0) mask[(side - 1 - y) * maskStride + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
  }
  return bytes;
}

// Icon resource id: its images at 16, 32 and 48 pixels as RT_ICON
// resources id * 10 + n, and their directory.
void RegisterMarkIcon(HINSTANCE module, WORD id) {
  const int sides[] = {16, 32, 48};
  std::vector<unsigned char> directory(sizeof(GRPICONDIR));
  const GRPICONDIR head{0, 1, static_cast<WORD>(std::size(sides))};
  std::memcpy(directory.data(), &head, sizeof head);
  for (size_t n = 0; n < std::size(sides); ++n) {
    const std::vector<unsigned char> image = MarkImage(sides[n]);
    // Icon 102 uses image ids 1020 to 1022. Another icon's ten-fold range must not meet these, and
    // the result must fit a WORD.
    const WORD imageId = static_cast<WORD>(id * 10 + n);
    win32ui::AddResource(module, RT_ICON, MAKEINTRESOURCEW(imageId), image.data(), image.size());
    // In a resource directory the last field names the image's id, where an icon file would have
    // an offset. Width and height are single bytes, enough for these sizes.
    const GRPICONDIRENTRY entry{static_cast<BYTE>(sides[n]),
                                static_cast<BYTE>(sides[n]),
                                0,
                                0,
                                1,
                                32,
                                static_cast<DWORD>(image.size()),
                                imageId};
    const auto* e = reinterpret_cast<const unsigned char*>(&entry);
    directory.insert(directory.end(), e, e + sizeof entry);
  }
  win32ui::AddResource(module, RT_GROUP_ICON, MAKEINTRESOURCEW(id), directory.data(), directory.size());
}

}  // namespace

void RegisterMainDialogResources(HINSTANCE module) {
  // Registration happens once per process: a later call does nothing, even with another module.
  static bool done = false;
  if (done) return;
  done = true;
  const std::vector<unsigned char> dialog = MainTemplate();
  win32ui::AddResource(module, RT_DIALOG, MAKEINTRESOURCEW(kMainDialogResource), dialog.data(), dialog.size());
  const struct {
    UINT id;
    Picture picture;
  } art[] = {{kBitmapIdle, IdleArt()}, {kBitmapReady, ReadyArt()}, {kBitmapMessage, MessageArt()}};
  for (const auto& a : art) {
    const std::vector<unsigned char> bytes = a.picture.Resource();
    win32ui::AddResource(module, RT_BITMAP, MAKEINTRESOURCEW(a.id), bytes.data(), bytes.size());
  }
  RegisterMarkIcon(module, kIconMain);
}
