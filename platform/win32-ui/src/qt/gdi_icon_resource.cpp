// Icons from a module's icon resources (see win32ui/icon.h); every count,
// offset and size from the resource is checked before use.
#include "gdi_objects.h"

#include <win32/error.h>
#include <win32ui/icon.h>
#include <win32ui/window_pos.h>

#include "../resources.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int64_t kMaxSide = 1024;

// One RT_ICON image: PNG, or a BITMAPINFOHEADER of twice the height with
// 32-bit BGRA pixels bottom-up (the AND mask after them is not needed when
// the pixels carry alpha).
QImage DecodeIconImage(std::span<const unsigned char> bytes) {
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    QImage png;
    // The side limit can only be applied after decoding. The conversion below gives PNG icons the
    // same pixel format as the uncompressed ones.
    if (!png.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG") || png.width() > kMaxSide ||
        png.height() > kMaxSide)
      return QImage();
    return png.convertToFormat(QImage::Format_ARGB32);
  }
  BITMAPINFOHEADER h{};
  if (bytes.size() < sizeof h) return QImage();
  std::memcpy(&h, bytes.data(), sizeof h);
  // The stored height counts the colour rows and the mask rows together, so a 32 x 32 icon says
  // 64. A negative height stays negative here and is rejected below.
  const int64_t width = h.biWidth, height = static_cast<int64_t>(h.biHeight) / 2;
  if (h.biSize < sizeof h || h.biSize > bytes.size() || width <= 0 || width > kMaxSide || height <= 0 ||
      height > kMaxSide || h.biBitCount != 32 || h.biCompression != BI_RGB)
    return QImage();
  // Pixels of 32 bits fill whole four-byte units, so no row padding is needed.
  const int64_t stride = width * 4;
  if (static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(h.biSize) < stride * height) return QImage();
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  if (image.isNull()) return QImage();
  for (int64_t y = 0; y < height; ++y) {
    const unsigned char* row = bytes.data() + h.biSize + (height - 1 - y) * stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
    for (int64_t x = 0; x < width; ++x) out[x] = qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
  }
  return image;
}

// The id of the directory's entry nearest to side x side (0: the first).
bool ChooseEntry(std::span<const unsigned char> directory, int side, WORD* id) {
  GRPICONDIR head{};
  if (directory.size() < sizeof head) return false;
  std::memcpy(&head, directory.data(), sizeof head);
  // The size test covers the whole entry table, which lets the loop copy entries without testing
  // each one.
  if (head.idReserved != 0 || head.idType != 1 || head.idCount == 0 ||
      directory.size() < sizeof head + uint64_t{head.idCount} * sizeof(GRPICONDIRENTRY))
    return false;
  int best = -1;
  for (WORD i = 0; i < head.idCount; ++i) {
    GRPICONDIRENTRY entry{};
    std::memcpy(&entry, directory.data() + sizeof head + i * sizeof entry, sizeof entry);
    // A byte cannot hold 256, so the format stores that width as 0.
    const int entrySide = entry.bWidth == 0 ? 256 : entry.bWidth;
    // The strict comparison below keeps the earlier entry on a tie: for side 40, entries of 32 and
    // 48 are both 8 away and the first one wins. With no side given, entry 0 gets distance 0 and
    // the others a larger one.
    const int distance = side <= 0 ? (i == 0 ? 0 : 1 << 20) : std::abs(entrySide - side);
    if (best < 0 || distance < best) {
      best = distance;
      *id = entry.nId;
    }
  }
  return true;
}

// Identifies a shared icon by the requested side, not the side of the entry found. Requests for 32
// and 33 therefore get separate handles even if both choose the same image.
struct SharedKey {
  HINSTANCE module;
  std::u16string name;
  int side;
  bool operator<(const SharedKey& o) const { return std::tie(module, name, side) < std::tie(o.module, o.name, o.side); }
};

// Guards g_shared, and is held through a whole load so that two threads asking for the same shared
// icon cannot both miss the map and create two handles.
std::mutex g_sharedLock;
std::map<SharedKey, HICON> g_shared;

std::u16string NameKey(LPCWSTR name) {
  // An integer id is not a readable pointer, so it becomes text: id 101 gives "#101". A real name
  // is copied, which frees the key from the caller's buffer.
  if (!IS_INTRESOURCE(name)) return name;
  const std::string digits = std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return u"#" + std::u16string(digits.begin(), digits.end());
}

// Looks up the cache if shared, then goes from group directory to chosen id to RT_ICON bytes to
// decoded image. Only a successful load is cached, so a failed one is tried again on the next
// call.
HICON LoadIconImage(HINSTANCE module, LPCWSTR name, int side, bool shared) {
  const SharedKey key{module, NameKey(name), side};
  std::lock_guard<std::mutex> guard(g_sharedLock);
  if (shared) {
    const auto found = g_shared.find(key);
    if (found != g_shared.end()) return found->second;
  }
  const auto directory = win32ui::ResourceBytes(module, RT_GROUP_ICON, name);
  if (directory.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  WORD id = 0;
  if (!ChooseEntry(directory, side, &id)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const auto bytes = win32ui::ResourceBytes(module, RT_ICON, MAKEINTRESOURCEW(id));
  auto icon = std::make_shared<win32ui::gdi::Object>();
  icon->kind = win32ui::gdi::Kind::kIcon;
  // Marks the icon so that DestroyIcon leaves it alone, since the cached handle is given out
  // again.
  icon->stock = shared;
  icon->image = DecodeIconImage(bytes);
  if (icon->image.isNull()) {
    // Empty bytes also decode to a null image, so this tells a missing RT_ICON from a malformed
    // one.
    SetLastError(bytes.empty() ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_DATA);
    return nullptr;
  }
  auto handle = static_cast<HICON>(static_cast<void*>(win32ui::gdi::Insert(icon)));
  if (shared) g_shared.emplace(key, handle);
  return handle;
}

}  // namespace

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  return LoadIconImage(hInstance, lpIconName, GetSystemMetrics(SM_CXICON), true);
}

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type == IMAGE_BITMAP) return LoadBitmapW(hInst, name);
  if (type != IMAGE_ICON || cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // One side stands for both: 16 x 32 asks for 32. Nothing is scaled, so the icon keeps the size
  // of its entry. A side still 0 after the default is applied selects the first entry.
  int side = std::max(cx, cy);
  if (side == 0 && (fuLoad & LR_DEFAULTSIZE) != 0) side = GetSystemMetrics(SM_CXICON);
  return LoadIconImage(hInst, name, side, (fuLoad & LR_SHARED) != 0);
}

BOOL DestroyIcon(HICON hIcon) {
  auto icon = win32ui::gdi::Find(hIcon, win32ui::gdi::Kind::kIcon);
  if (!icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Destroying a shared icon succeeds without effect, so its other users keep a valid handle.
  if (!icon->stock) win32ui::gdi::Release(hIcon);
  return TRUE;
}
