// The drawing objects behind the GDI handles (private to the layer).
#pragma once

#include <win32ui/gdi.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <memory>

namespace win32ui::gdi {

enum class Kind { kDc, kBrush, kFont, kBitmap, kIcon };

struct Object {
  Kind kind = Kind::kBrush;
  bool stock = false;
  // Brush.
  bool hollow = false;
  COLORREF color = 0;
  // Font.
  LOGFONTW logFont{};
  QFont font;
  // Bitmap, icon (with alpha).
  QImage image;
  int selections = 0;  // DCs it is selected into
  // DC.
  HWND hwnd = nullptr;
  bool memory = false;
  QPainter* painter = nullptr;  // where it draws (the paint event's or its own)
  std::unique_ptr<QPainter> ownPainter;
  QImage scratch;  // a window DC without a real window
  HGDIOBJ selectedFont = nullptr;
  HGDIOBJ selectedBitmap = nullptr;
  HGDIOBJ selectedBrush = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int dpi = 96;
};

HGDIOBJ Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(HGDIOBJ handle, Kind kind);
// Removes the object from the table (the handle becomes invalid).
void Release(HGDIOBJ handle);

// A DC drawing with an existing painter (a paint event's); the painter
// must outlive the DC.
HDC MakePaintDc(HWND hwnd, QPainter* painter, int dpi);

// The paint event running for a window on this thread: BeginPaint draws
// with its painter.
void PushPaint(HWND hwnd, QPainter* painter);
void PopPaint();

QColor ToColor(COLORREF c);
// The font of a DC (its selected font or the default GUI font).
QFont DcFont(const Object& dc);

}  // namespace win32ui::gdi
