/*
 * Implements device contexts, brushes, fonts and bitmaps on top of the toolkit's painter and
 * images. Each handle is a key into one locked table of shared objects; calls look the object up
 * by handle and kind and work on the reference they get. A DC draws through a painter that is
 * either borrowed from a running window paint or its own, on a scratch image or the selected
 * bitmap. A DC without a painter accepts drawing calls and draws nothing. PushPaint must precede
 * the BeginPaint that is to reach the window.
 */
#include "gdi_objects.h"

#include <win32/error.h>
#include <win32ui/window_pos.h>

#include "../ui_backend.h"
#include "../window_table.h"
#include "qt_app.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace win32ui::gdi {

namespace {

// Guards the table and g_next, not the fields of the objects. Insert, Find and Release take it
// themselves, so none of them may be called with it held.
std::mutex g_lock;
std::map<uintptr_t, std::shared_ptr<Object>> g_objects;
// Handles run 0x40000, 0x40004 and so on, far above the values 1 to 31 that stand for system
// colours in place of a brush.
uintptr_t g_next = 0x40000;

// One window paint in progress. The painter is borrowed and must stay valid until the matching
// PopPaint.
struct PaintEntry {
  HWND hwnd;
  QPainter* painter;
  bool used;  // BeginPaint took it: the window counts as painted
};
// A stack, since painting one window can lead to painting another on the same thread; the
// innermost paint is last.
thread_local std::vector<PaintEntry> t_paints;

int ScreenDpi() {
  if (QGuiApplication::instance() != nullptr) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      return std::max(1, static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
    }
  }
  // Used before the application exists or when it has no screen.
  return 96;
}

// count is in UTF-16 units and the text needs no NUL; the string gets its own copy.
QString ToQString(const char16_t* text, int count) { return QString(reinterpret_cast<const QChar*>(text), count); }

QString FaceOrFallback(const char16_t* face) {
  const QString family = QString::fromUtf16(face);
  if (!family.isEmpty() && QFontDatabase::hasFamily(family)) return family;
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont MakeFont(const LOGFONTW& lf) {
  qt::EnsureApplication();
  QFont font(FaceOrFallback(lf.lfFaceName));
  // A negative height is the character height and becomes the pixel size directly; 0 picks the
  // default of 12 pixels.
  const int height = lf.lfHeight == 0 ? -12 : static_cast<int>(lf.lfHeight);
  font.setPixelSize(std::max(1, std::abs(height)));
  if (height > 0) {
    // A positive height is the cell height: shrink the character height to fit.
    const int cell = QFontMetrics(font).height();
    // Scales by the ratio of wanted to actual cell: height 16 with a cell of 20 gives 16 * 16 / 20
    // = 12 pixels.
    if (cell > height) font.setPixelSize(std::max(1, height * height / cell));
  }
  // Reduced to three weights: 1 to 399 is light, 700 and up is bold, and 0 or anything between is
  // normal.
  font.setWeight(lf.lfWeight >= FW_BOLD ? QFont::Bold
                                        : (lf.lfWeight > 0 && lf.lfWeight < FW_NORMAL ? QFont::Light : QFont::Normal));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  font.setStyleStrategy(lf.lfQuality == 3 /* NONANTIALIASED */ ? QFont::NoAntialias : QFont::PreferAntialias);
  return font;
}

LOGFONTW DefaultGuiLogFont() {
  LOGFONTW lf{};
  lf.lfHeight = -12;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  const char16_t face[] = u"Sans Serif";
  // std::end lies behind the literal's NUL, so the terminator is copied too.
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  return lf;
}

std::shared_ptr<Object> Stock(int index);

// Find for the calls that take a DC: it also sets the last error, so they can just return their
// failure value.
std::shared_ptr<Object> Dc(HDC hdc) {
  auto dc = Find(hdc, Kind::kDc);
  if (!dc) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Ends the DC's own painter, so its bitmap can be reselected or read.
void EndOwnPainter(Object& dc) {
  // A borrowed painter is left alone, since ownPainter is empty then. dc.painter is cleared with
  // the owned one because it would otherwise dangle.
  if (dc.ownPainter) {
    dc.ownPainter->end();
    dc.ownPainter.reset();
    dc.painter = nullptr;
  }
}

void StartOwnPainter(Object& dc, QImage& target) {
  // The old painter must end first: the toolkit allows one active painter on an image, and target
  // may be the image already in use.
  EndOwnPainter(dc);
  if (target.isNull()) return;
  dc.ownPainter = std::make_unique<QPainter>(&target);
  dc.painter = dc.ownPainter.get();
}

// Builds a DC for a window. With a painter it draws into the running paint; without one it draws
// on a white scratch image of the client size, which GetPixel and the blits can read back.
HDC MakeWindowDc(HWND hwnd, QPainter* painter) {
  auto dc = std::make_shared<Object>();
  dc->kind = Kind::kDc;
  dc->hwnd = hwnd;
  dc->dpi = ScreenDpi();
  dc->selectedBrush = GetStockObject(WHITE_BRUSH);
  dc->selectedFont = GetStockObject(SYSTEM_FONT);
  if (painter != nullptr) {
    dc->painter = painter;
  } else {
    // The 1 x 1 default stands if the client size cannot be had, and the clamps below keep an
    // empty client area from giving a null image.
    RECT r{0, 0, 1, 1};
    GetClientRect(hwnd, &r);
    dc->scratch = QImage(std::max<int>(1, r.right), std::max<int>(1, r.bottom), QImage::Format_RGB32);
    dc->scratch.fill(Qt::white);
    StartOwnPainter(*dc, dc->scratch);
  }
  return static_cast<HDC>(Insert(dc));
}

}  // namespace

// Takes the object out of the table, then cleans up outside the lock because the Find below locks
// it again. A caller that still holds a reference keeps the object alive, but the handle is dead
// at once.
void Release(HGDIOBJ handle) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_objects.end()) return;
    object = it->second;
    g_objects.erase(it);
  }
  if (object->kind == Kind::kDc) {
    EndOwnPainter(*object);
    for (HGDIOBJ h : {object->selectedBitmap}) {
      // The bitmap no longer counts as selected here, which lets DeleteObject remove it.
      if (auto bitmap = Find(h, Kind::kBitmap)) --bitmap->selections;
    }
  }
}

namespace {

struct StockEntry {
  HGDIOBJ handle = nullptr;
  std::shared_ptr<Object> object;
};

// Makes each stock object on first use and keeps it, so an index gives the same handle every time.
// An unknown index yields an empty entry and is not remembered. Its lock is taken before g_lock,
// through Insert.
StockEntry StockObject(int index) {
  static std::mutex lock;
  static std::map<int, StockEntry> made;
  std::lock_guard<std::mutex> guard(lock);
  auto it = made.find(index);
  if (it != made.end()) return it->second;
  auto object = std::make_shared<Object>();
  object->stock = true;
  switch (index) {
    case WHITE_BRUSH: object->color = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: object->color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: object->color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: object->color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: object->color = RGB(0, 0, 0); break;
    case NULL_BRUSH: object->hollow = true; break;
    case DEFAULT_GUI_FONT:
    case SYSTEM_FONT:
      object->kind = Kind::kFont;
      object->logFont = DefaultGuiLogFont();
      break;
    default: return StockEntry{};
  }
  StockEntry entry{Insert(object), object};
  made[index] = entry;
  return entry;
}

std::shared_ptr<Object> Stock(int index) { return StockObject(index).object; }

}  // namespace

HGDIOBJ Insert(std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> guard(g_lock);
  const uintptr_t id = g_next;
  g_next += 4;
  g_objects.emplace(id, std::move(object));
  return reinterpret_cast<HGDIOBJ>(id);
}

// Null for an unknown handle and for one of another kind, so callers may probe kinds in turn. The
// result stays usable even if the handle is deleted meanwhile.
std::shared_ptr<Object> Find(HGDIOBJ handle, Kind kind) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == g_objects.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

HDC MakePaintDc(HWND hwnd, QPainter* painter, int) { return MakeWindowDc(hwnd, painter); }

// Bracket a window's paint on this thread; BeginPaint finds the painter through this entry.
void PushPaint(HWND hwnd, QPainter* painter) { t_paints.push_back(PaintEntry{hwnd, painter, false}); }
void PopPaint() {
  if (!t_paints.empty()) t_paints.pop_back();
}

QColor ToColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// A selected font that has been deleted falls back to the default GUI font. The made font is
// stored in its object, so later calls through any DC reuse it.
QFont DcFont(const Object& dc) {
  auto font = Find(dc.selectedFont, Kind::kFont);
  if (!font) font = Stock(DEFAULT_GUI_FONT);
  // Fonts are made when first drawn with (they need the application).
  if (font->font.family().isEmpty() || font->font.pixelSize() <= 0) font->font = MakeFont(font->logFont);
  return font->font;
}

}  // namespace win32ui::gdi

using win32ui::gdi::Kind;
using win32ui::gdi::Object;

// Each call makes a new DC that stays in the table until ReleaseDC. It draws on a scratch image,
// not on the window itself. A null window is accepted.
HDC GetDC(HWND hWnd) {
  if (hWnd != nullptr && !win32ui::LookupWindow(hWnd)) return nullptr;
  return win32ui::gdi::MakeWindowDc(hWnd, nullptr);
}

int ReleaseDC(HWND, HDC hDC) {
  if (!win32ui::gdi::Find(hDC, Kind::kDc)) return 0;
  win32ui::gdi::Release(hDC);
  return 1;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  auto window = win32ui::LookupWindow(hWnd);
  if (!window || lpPaint == nullptr) return nullptr;
  QPainter* painter = nullptr;
  bool validated = false;
  // Searched from the innermost paint outwards, so a nested paint of the same window gets its own
  // painter.
  for (auto it = win32ui::gdi::t_paints.rbegin(); it != win32ui::gdi::t_paints.rend(); ++it) {
    if (it->hwnd == hWnd) {
      // A second BeginPaint in one paint (a subclass passing WM_PAINT on)
      // finds nothing left to paint.
      validated = it->used;
      if (!validated) painter = it->painter;
      it->used = true;
      break;
    }
  }
  *lpPaint = PAINTSTRUCT{};
  // Outside any paint there is no painter, so the DC draws on a scratch image, while rcPaint still
  // covers the client area. After an earlier BeginPaint in the same paint rcPaint stays empty.
  const HDC hdc = win32ui::gdi::MakeWindowDc(hWnd, painter);
  lpPaint->hdc = hdc;
  if (!validated) GetClientRect(hWnd, &lpPaint->rcPaint);
  if (validated) {
    // Draws nowhere.
    if (auto dc = win32ui::gdi::Find(hdc, Kind::kDc)) {
      win32ui::gdi::EndOwnPainter(*dc);
    }
  }
  // Erases only with a real painter, thus once per paint; a second pass would wipe what was
  // already drawn. A non-zero answer to WM_ERASEBKGND means the window did it.
  if (painter != nullptr &&
      CallWindowProcW(window->proc.load(), hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0) {
    // Not erased by the window: its class background.
    HBRUSH background = window->windowClass->background;
    const auto index = reinterpret_cast<uintptr_t>(background);
    // A class may give a colour index + 1 instead of a brush: 6 becomes index 5, COLOR_WINDOW,
    // which is white.
    if (index > 0 && index <= 31) background = GetSysColorBrush(static_cast<int>(index - 1));
    if (background != nullptr) FillRect(hdc, &lpPaint->rcPaint, background);
  }
  return hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
  if (lpPaint == nullptr) return FALSE;
  // A borrowed painter is not ended here, as the DC does not own it. The paint entry stays marked
  // as used until PopPaint.
  win32ui::gdi::Release(lpPaint->hdc);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return dc->dpi;
    case BITSPIXEL: return 32;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    default: return 0;
  }
}

// Has no painter until a bitmap is selected, so drawing before that has no effect.
HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_shared<Object>();
  dc->kind = Kind::kDc;
  dc->memory = true;
  dc->dpi = win32ui::gdi::ScreenDpi();
  dc->selectedBrush = GetStockObject(WHITE_BRUSH);
  dc->selectedFont = GetStockObject(SYSTEM_FONT);
  return static_cast<HDC>(win32ui::gdi::Insert(dc));
}

BOOL DeleteDC(HDC hdc) {
  if (!win32ui::gdi::Dc(hdc)) return FALSE;
  win32ui::gdi::Release(hdc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc) return nullptr;
  // The kind of h decides what is replaced. The previous handle is returned so the caller can
  // select it back.
  if (auto font = win32ui::gdi::Find(h, Kind::kFont)) {
    return std::exchange(dc->selectedFont, h);
  }
  if (auto brush = win32ui::gdi::Find(h, Kind::kBrush)) {
    return std::exchange(dc->selectedBrush, h);
  }
  if (auto bitmap = win32ui::gdi::Find(h, Kind::kBitmap)) {
    if (!dc->memory) return nullptr;
    // Lowered before the new one is raised, so selecting the same bitmap again leaves its count as
    // it was.
    if (auto old = win32ui::gdi::Find(dc->selectedBitmap, Kind::kBitmap)) --old->selections;
    ++bitmap->selections;
    // Also ends the painter on the old bitmap, which frees that image for use by another DC.
    win32ui::gdi::StartOwnPainter(*dc, bitmap->image);
    HGDIOBJ before = std::exchange(dc->selectedBitmap, h);
    if (before == nullptr) {
      // A new memory DC holds a 1 x 1 bitmap of its own until one is selected.
      auto placeholder = std::make_shared<Object>();
      placeholder->kind = Kind::kBitmap;
      placeholder->image = QImage(1, 1, QImage::Format_RGB32);
      placeholder->image.fill(Qt::black);
      // The placeholder gets a real handle, so the usual step of selecting the old bitmap back
      // works.
      before = win32ui::gdi::Insert(placeholder);
    }
    return before;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ ho) {
  for (Kind kind : {Kind::kBrush, Kind::kFont, Kind::kBitmap}) {
    if (auto object = win32ui::gdi::Find(ho, kind)) {
      // Stock objects and bitmaps still selected in a DC are kept, yet the call reports success;
      // such a bitmap needs another DeleteObject once it is deselected. Fonts and brushes are not
      // counted and go at once.
      if (object->stock || object->selections > 0) return TRUE;
      win32ui::gdi::Release(ho);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HGDIOBJ GetStockObject(int i) { return win32ui::gdi::StockObject(i).handle; }

int GetObjectW(HANDLE h, int c, LPVOID pv) {
  if (auto bitmap = win32ui::gdi::Find(h, Kind::kBitmap)) {
    // Without a buffer the call reports the size needed; a buffer that is too small gets nothing
    // and 0.
    if (pv == nullptr) return static_cast<int>(sizeof(BITMAP));
    if (c < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = bitmap->image.width();
    bm.bmHeight = bitmap->image.height();
    bm.bmWidthBytes = static_cast<LONG>(bitmap->image.bytesPerLine());
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    *static_cast<BITMAP*>(pv) = bm;
    return static_cast<int>(sizeof(BITMAP));
  }
  if (auto font = win32ui::gdi::Find(h, Kind::kFont)) {
    if (pv == nullptr) return static_cast<int>(sizeof(LOGFONTW));
    if (c < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(pv) = font->logFont;
    return static_cast<int>(sizeof(LOGFONTW));
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc) return nullptr;
  if (type == OBJ_FONT) return dc->selectedFont;
  if (type == OBJ_BITMAP) return dc->selectedBitmap;
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<Object>();
  brush->kind = Kind::kBrush;
  // The top byte is dropped, leaving red, green and blue.
  brush->color = color & 0xFFFFFFu;
  return static_cast<HBRUSH>(win32ui::gdi::Insert(brush));
}

DWORD GetSysColor(int nIndex) {
  switch (nIndex) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    default: return RGB(240, 240, 240);
  }
}

// One brush per index, kept for good: it is marked as stock, so DeleteObject on a shared handle
// does not remove it for other users. An unknown index gets a brush of GetSysColor's default grey.
HBRUSH GetSysColorBrush(int nIndex) {
  static std::mutex lock;
  static std::map<int, HBRUSH> brushes;
  std::lock_guard<std::mutex> guard(lock);
  auto& brush = brushes[nIndex];
  if (brush == nullptr) {
    auto object = std::make_shared<Object>();
    object->kind = Kind::kBrush;
    object->stock = true;
    object->color = GetSysColor(nIndex);
    brush = static_cast<HBRUSH>(win32ui::gdi::Insert(object));
  }
  return brush;
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (lplf == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = std::make_shared<Object>();
  font->kind = Kind::kFont;
  font->logFont = *lplf;
  // The name is read up to its NUL later, so one is forced in case the caller filled the whole
  // array.
  font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
  font->font = win32ui::gdi::MakeFont(font->logFont);
  return static_cast<HFONT>(win32ui::gdi::Insert(font));
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  // Starts all zero; as the loop below copies at most LF_FACESIZE - 1 units, a long name is cut
  // and still ends in a NUL.
  LOGFONTW lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = static_cast<BYTE>(bItalic);
  lf.lfUnderline = static_cast<BYTE>(bUnderline);
  lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
  lf.lfCharSet = static_cast<BYTE>(iCharSet);
  lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  lf.lfQuality = static_cast<BYTE>(iQuality);
  lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  if (pszFaceName != nullptr) {
    for (int i = 0; i < LF_FACESIZE - 1 && pszFaceName[i] != 0; ++i) lf.lfFaceName[i] = pszFaceName[i];
  }
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc || lptm == nullptr) return FALSE;
  const QFontMetrics fm(win32ui::gdi::DcFont(*dc));
  *lptm = TEXTMETRICW{};
  lptm->tmAscent = fm.ascent();
  lptm->tmDescent = fm.descent();
  lptm->tmHeight = fm.ascent() + fm.descent();
  // A font may report negative leading, which is given as 0.
  lptm->tmExternalLeading = std::max(0, fm.leading());
  lptm->tmAveCharWidth = fm.averageCharWidth();
  lptm->tmMaxCharWidth = fm.maxWidth();
  lptm->tmWeight = win32ui::gdi::DcFont(*dc).bold() ? FW_BOLD : FW_NORMAL;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc || psizl == nullptr || c < 0 || (c > 0 && lpString == nullptr)) return FALSE;
  const QFontMetrics fm(win32ui::gdi::DcFont(*dc));
  // Measures one line as it stands: "&" marks count, and cy is the font's height even for empty
  // text.
  psizl->cx = fm.horizontalAdvance(win32ui::gdi::ToQString(lpString, c));
  psizl->cy = fm.height();
  return TRUE;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = win32ui::gdi::Dc(hdc);
  // The setters return the previous value so that it can be restored; CLR_INVALID stands for a bad
  // DC.
  return dc ? std::exchange(dc->textColor, color) : CLR_INVALID;
}
COLORREF GetTextColor(HDC hdc) {
  auto dc = win32ui::gdi::Dc(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = win32ui::gdi::Dc(hdc);
  return dc ? std::exchange(dc->bkColor, color) : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  auto dc = win32ui::gdi::Dc(hdc);
  // An unknown mode changes nothing; 0 is neither mode, so it can only mean failure.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bkMode, mode);
}
int GetBkMode(HDC hdc) {
  auto dc = win32ui::gdi::Dc(hdc);
  return dc ? dc->bkMode : 0;
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  auto dc = win32ui::gdi::Dc(hDC);
  auto brush = win32ui::gdi::Find(hbr, Kind::kBrush);
  if (!brush) {
    // A system colour index + 1 stands for its brush.
    const auto index = reinterpret_cast<uintptr_t>(hbr);
    // Real handles start far higher, so a value from 1 to 31 cannot be mistaken for one.
    if (index > 0 && index <= 31)
      brush = win32ui::gdi::Find(GetSysColorBrush(static_cast<int>(index - 1)), Kind::kBrush);
  }
  if (!dc || !brush || lprc == nullptr) return 0;
  // A hollow brush or a DC without a painter draws nothing and still counts as success.
  if (!brush->hollow && dc->painter != nullptr)
    dc->painter->fillRect(win32ui::gdi::ToQRect(*lprc), win32ui::gdi::ToColor(brush->color));
  return 1;
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  auto dc = win32ui::gdi::Dc(hDC);
  auto brush = win32ui::gdi::Find(hbr, Kind::kBrush);
  if (!dc || !brush || lprc == nullptr) return 0;
  if (!brush->hollow && dc->painter != nullptr) {
    const QRect r = win32ui::gdi::ToQRect(*lprc);
    if (r.width() <= 0 || r.height() <= 0) return 1;
    const QColor c = win32ui::gdi::ToColor(brush->color);
    // The toolkit's bottom() and right() are the last row and column inside: for a 10 x 5
    // rectangle at 0,0 the lines lie at y 4 and x 9, so the frame does not leave the rectangle.
    dc->painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    dc->painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    dc->painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    dc->painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
  }
  return 1;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc) return CLR_INVALID;
  auto bitmap = win32ui::gdi::Find(dc->selectedBitmap, Kind::kBitmap);
  // A DC on a borrowed painter has neither image, so its pixels cannot be read and the result is
  // CLR_INVALID.
  const QImage* image = bitmap ? &bitmap->image : (dc->scratch.isNull() ? nullptr : &dc->scratch);
  if (image == nullptr || !image->valid(x, y)) return CLR_INVALID;
  const QRgb p = image->pixel(x, y);
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc || dc->painter == nullptr) return CLR_INVALID;
  dc->painter->fillRect(QRect(x, y, 1, 1), win32ui::gdi::ToColor(color));
  return color;
}

namespace {

// Removes the "&" prefix marks ("&&" stands for "&").
QString StripPrefixes(const QString& text) {
  // The unit after a mark is copied unseen, which turns "&&" into one "&"; a mark at the very end
  // is dropped. "&&A&B&" becomes "&AB".
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
    } else if (i + 1 < text.size()) {
      out += text[++i];
    }
  }
  return out;
}

}  // namespace

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc || lprc == nullptr || lpchText == nullptr) {
    // For a bad DC the lookup has already set the last error.
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int count = cchText;
  // A negative count means the text ends at its NUL.
  if (count < 0) {
    count = 0;
    while (lpchText[count] != 0) ++count;
  }
  QString text = win32ui::gdi::ToQString(lpchText, count);
  // Done before anything is measured, so the marks take up no width.
  if ((format & DT_NOPREFIX) == 0) text = StripPrefixes(text);
  const QFont font = win32ui::gdi::DcFont(*dc);
  const QFontMetrics fm(font);
  const bool single = (format & DT_SINGLELINE) != 0;
  int flags = 0;
  flags |= (format & DT_CENTER) != 0 ? Qt::AlignHCenter : (format & DT_RIGHT) != 0 ? Qt::AlignRight : Qt::AlignLeft;
  // Vertical centring and bottom alignment apply to single-line text only; other text starts at
  // the top.
  if (single && (format & DT_VCENTER) != 0) {
    flags |= Qt::AlignVCenter;
  } else if (single && (format & DT_BOTTOM) != 0) {
    flags |= Qt::AlignBottom;
  } else {
    flags |= Qt::AlignTop;
  }
  if (single) flags |= Qt::TextSingleLine;
  if (!single && (format & DT_WORDBREAK) != 0) flags |= Qt::TextWordWrap;
  if ((format & DT_EXPANDTABS) != 0) flags |= Qt::TextExpandTabs;
  QRect rect = win32ui::gdi::ToQRect(*lprc);
  if ((format & DT_CALCRECT) != 0) {
    // The width limits only wrapped text; the rectangle keeps its top left.
    const QRect limit(rect.left(), rect.top(), (flags & Qt::TextWordWrap) != 0 ? std::max(rect.width(), 1) : 1 << 20,
                      1 << 20);
    // Measures only and draws nothing. Alignment is taken out so that the box is measured from the
    // top left, and 1 << 20 serves as no limit. Empty text is still given one line's height.
    const QRect needed =
        fm.boundingRect(limit, flags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom), text);
    lprc->right = lprc->left + needed.width();
    lprc->bottom = lprc->top + (text.isEmpty() ? fm.height() : needed.height());
    return lprc->bottom - lprc->top;
  }
  // Shortening works on one unwrapped run, so wrapped text is left whole. A path loses its middle,
  // keeping the start and the file name end; the rest loses its tail.
  if ((format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) != 0 &&
      (single || (flags & Qt::TextWordWrap) == 0)) {
    const Qt::TextElideMode mode = (format & DT_PATH_ELLIPSIS) != 0 ? Qt::ElideMiddle : Qt::ElideRight;
    text = fm.elidedText(text, mode, rect.width());
  }
  // Measured after shortening, as it sets both the opaque background and the returned height.
  const QRect bounds = fm.boundingRect(rect, flags, text);
  if (dc->painter != nullptr) {
    QPainter& p = *dc->painter;
    // The painter may be shared with the rest of the window's paint, so clip, font and pen must
    // not leak out. The clip is intersected, which keeps an outer clip in force.
    p.save();
    if ((format & DT_NOCLIP) == 0) p.setClipRect(rect, Qt::IntersectClip);
    if (dc->bkMode == OPAQUE) p.fillRect(bounds, win32ui::gdi::ToColor(dc->bkColor));
    p.setFont(font);
    p.setPen(win32ui::gdi::ToColor(dc->textColor));
    p.drawText(rect, flags, text);
    p.restore();
  }
  return bounds.height();
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  auto dc = win32ui::gdi::Dc(hdc);
  if (!dc || c < 0 || (c > 0 && lpString == nullptr)) return FALSE;
  const QFont font = win32ui::gdi::DcFont(*dc);
  const QString text = win32ui::gdi::ToQString(lpString, c);
  if (dc->painter != nullptr) {
    const QFontMetrics fm(font);
    QPainter& p = *dc->painter;
    p.save();
    if (dc->bkMode == OPAQUE)
      p.fillRect(QRect(x, y, fm.horizontalAdvance(text), fm.height()), win32ui::gdi::ToColor(dc->bkColor));
    p.setFont(font);
    p.setPen(win32ui::gdi::ToColor(dc->textColor));
    // y is the top of the text, but the toolkit wants the baseline: y 10 with an ascent of 12
    // draws at 22.
    p.drawText(QPoint(x, y + fm.ascent()), text);
    p.restore();
  }
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  if (!win32ui::gdi::Dc(hdc)) return nullptr;
  // Multiplied in 64 bits, as the int product could overflow. The limit is 2^28 pixels: 16384 x
  // 16384 just passes, 20000 x 20000 is refused.
  if (cx <= 0 || cy <= 0 || static_cast<int64_t>(cx) * cy > (int64_t{1} << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_shared<Object>();
  bitmap->kind = Kind::kBitmap;
  bitmap->image = QImage(cx, cy, QImage::Format_RGB32);
  if (bitmap->image.isNull()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->image.fill(Qt::black);
  return static_cast<HBITMAP>(win32ui::gdi::Insert(bitmap));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
  if (ppvBits != nullptr) *ppvBits = nullptr;
  if (pbmi == nullptr || usage != DIB_RGB_COLORS || hSection != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  const int64_t width = h.biWidth;
  // A negative height marks a top-down DIB. It is widened before the sign change, since the lowest
  // 32-bit value has no positive counterpart.
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (width <= 0 || height <= 0 || width * height > (int64_t{1} << 28) || h.biCompression != BI_RGB ||
      (h.biBitCount != 32 && h.biBitCount != 24)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Bottom-up DIBs are kept top-down: pixels are reached through the
  // toolkit's image, whose rows run downwards.
  auto bitmap = std::make_shared<Object>();
  bitmap->kind = Kind::kBitmap;
  // Both formats store blue, green, red in memory order and pad rows to 4 bytes, as DIB rows are.
  bitmap->image = QImage(static_cast<int>(width), static_cast<int>(height),
                         h.biBitCount == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
  if (bitmap->image.isNull()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->image.fill(0);
  // Points into the image's own buffer, so it lasts only as long as the bitmap. The image must not
  // be shared with another QImage: a write would then detach it and leave this pointer on the old
  // pixels.
  if (ppvBits != nullptr) *ppvBits = bitmap->image.bits();
  return static_cast<HBITMAP>(win32ui::gdi::Insert(bitmap));
}

namespace {

// The image a DC reads from: its selected bitmap or its scratch surface.
const QImage* SourceImage(const Object& dc) {
  // The pointer is borrowed. It outlives the local reference because the table holds the bitmap,
  // and DeleteObject leaves a selected one in place.
  if (auto bitmap = win32ui::gdi::Find(dc.selectedBitmap, Kind::kBitmap)) return &bitmap->image;
  return dc.scratch.isNull() ? nullptr : &dc.scratch;
}

// Common core of the three copy calls: scales from into to, with opacity 0 to 1 over the whole
// picture. perPixelAlpha has an effect only on 32-bit bitmaps.
[[nodiscard]] BOOL Blit(HDC hdcDest, QRect to, HDC hdcSrc, QRect from, double opacity, bool perPixelAlpha) {
  auto dst = win32ui::gdi::Dc(hdcDest);
  auto src = win32ui::gdi::Dc(hdcSrc);
  if (!dst || !src) return FALSE;
  const QImage* image = SourceImage(*src);
  // A source without pixels is a failure; an empty destination is a success with nothing to do.
  if (image == nullptr || to.width() == 0 || to.height() == 0) return image != nullptr;
  if (dst->painter == nullptr) return TRUE;
  QPainter& p = *dst->painter;
  p.save();
  p.setOpacity(opacity);
  // Stretching picks pixels, as the default stretch mode does.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The second image is a view of the same bytes read as another format, without a copy, so it
  // must not outlive the source image.
  if (perPixelAlpha && image->format() == QImage::Format_RGB32) {
    // The bitmap's fourth byte is its premultiplied alpha.
    const QImage alpha(image->constBits(), image->width(), image->height(), image->bytesPerLine(),
                       QImage::Format_ARGB32_Premultiplied);
    p.drawImage(to, alpha, from);
  } else if (src == dst) {
    // Copied first, because reading an image while painting on it could pick up pixels already
    // overwritten where the areas overlap.
    const QImage copy = image->copy(from);
    p.drawImage(to, copy);
  } else {
    p.drawImage(to, *image, from);
  }
  p.restore();
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // Only the plain copy is supported; any other raster operation fails before anything is drawn.
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(hdc, QRect(x, y, cx, cy), hdcSrc, QRect(x1, y1, cx, cy), 1.0, false);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(hdcDest, QRect(xDest, yDest, wDest, hDest), hdcSrc, QRect(xSrc, ySrc, wSrc, hSrc), 1.0, false);
}

BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
  // Negative sizes, which would mean mirroring, are refused.
  if (ftn.BlendOp != AC_SRC_OVER || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The constant alpha is mapped to an opacity: 255 gives 1.0 and 128 about 0.5. It applies on top
  // of the per-pixel alpha when AC_SRC_ALPHA is set.
  return Blit(hdcDest, QRect(xoriginDest, yoriginDest, wDest, hDest), hdcSrc, QRect(xoriginSrc, yoriginSrc, wSrc, hSrc),
              ftn.SourceConstantAlpha / 255.0, (ftn.AlphaFormat & AC_SRC_ALPHA) != 0);
}
