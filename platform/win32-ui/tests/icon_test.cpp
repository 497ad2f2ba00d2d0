// Icon resources: which image LoadImageW picks, what it refuses, sharing,
// and the icons a window is given.
#include <gtest/gtest.h>

#include <win32/error.h>
#include <win32ui/icon.h>

#include <cstring>
#include <vector>

namespace {

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// A 32-bit icon image of side x side (twice the height, AND mask after).
std::vector<unsigned char> IconImage(int side, int bits = 32, int heightFactor = 2) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = side;
  // An icon's header counts the colour rows and the mask rows together, hence the factor of 2. A
  // factor of 4 claims more rows than the buffer below is sized for.
  h.biHeight = side * heightFactor;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biCompression = BI_RGB;
  // The length depends on side alone, not on bits or heightFactor. For side 16 it is 40 for the
  // header, 16 * 16 * 4 = 1024 for the colours and 64 for the mask, whose rows are padded to 4
  // bytes: 1128 in all.
  std::vector<unsigned char> bytes(sizeof h + static_cast<size_t>(side * side * 4 + (side + 31) / 32 * 4 * side), 0x80);
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

// count goes into the head as given, apart from the number of entries, so that a test can build a
// directory that claims more than it holds.
std::vector<unsigned char> Directory(const std::vector<std::pair<int, WORD>>& entries, WORD count) {
  std::vector<unsigned char> bytes(sizeof(GRPICONDIR));
  const GRPICONDIR head{0, 1, count};
  std::memcpy(bytes.data(), &head, sizeof head);
  for (const auto& [side, id] : entries) {
    // Each entry says 32 bits and a byte size of 0, whatever the image really is. A wrong depth
    // can therefore only be found in the image's own header.
    const GRPICONDIRENTRY e{static_cast<BYTE>(side), static_cast<BYTE>(side), 0, 0, 1, 32, 0, id};
    const auto* p = reinterpret_cast<const unsigned char*>(&e);
    bytes.insert(bytes.end(), p, p + sizeof e);
  }
  return bytes;
}

// The address of a static serves as the module handle: it is unique in the process and the same on
// every call, so resources added under it are found again.
HMODULE Module() {
  static int anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

void Add(LPCWSTR type, WORD id, const std::vector<unsigned char>& bytes) {
  ASSERT_TRUE(win32ui::AddResource(Module(), type, MAKEINTRESOURCEW(id), bytes.data(), bytes.size()));
}

class IconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 10: three sizes; 20: a count past its bytes; 30: an image that is
    // missing; 40: 24-bit; 50: a height that is not doubled and cut short.
    Add(RT_ICON, 11, IconImage(16));
    Add(RT_ICON, 12, IconImage(32));
    Add(RT_ICON, 13, IconImage(48));
    // Each pair is a side and the RT_ICON id that holds the image of that side.
    Add(RT_GROUP_ICON, 10, Directory({{16, 11}, {32, 12}, {48, 13}}, 3));
    Add(RT_GROUP_ICON, 20, Directory({{16, 11}}, 5));
    // No image 39 is ever added, so the directory is sound but leads nowhere.
    Add(RT_GROUP_ICON, 30, Directory({{16, 39}}, 1));
    Add(RT_ICON, 41, IconImage(16, 24));
    Add(RT_GROUP_ICON, 40, Directory({{16, 41}}, 1));
    std::vector<unsigned char> cut = IconImage(16, 32, 4);
    // 1128 bytes become 564. After the header 524 are left, fewer than the 1024 that the colours
    // of a 16 x 16 image take.
    cut.resize(cut.size() / 2);
    Add(RT_ICON, 51, cut);
    Add(RT_GROUP_ICON, 50, Directory({{16, 51}}, 1));
  }
};

TEST_F(IconTest, BrokenResourcesAreRefused) {
  struct Case {
    const char* what;
    WORD id;
    DWORD error;
  } cases[] = {{"no such icon", 99, ERROR_RESOURCE_NAME_NOT_FOUND},
               {"count past the directory", 20, ERROR_INVALID_DATA},
               {"image missing", 30, ERROR_RESOURCE_NAME_NOT_FOUND},
               {"24-bit image", 40, ERROR_INVALID_DATA},
               {"image cut short", 50, ERROR_INVALID_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the last error keeps a code left by the case before from passing for this one.
    SetLastError(0);
    EXPECT_EQ(LoadIconW(Module(), MAKEINTRESOURCEW(c.id)), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  // Icon 10 is a good one, so the refusal can only come from the image type 7.
  EXPECT_EQ(LoadImageW(Module(), MAKEINTRESOURCEW(10), 7, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(IconTest, SharedIconsAreOneHandleThatStays) {
  HICON shared = LoadIconW(Module(), MAKEINTRESOURCEW(10));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LoadIconW(Module(), MAKEINTRESOURCEW(10)), shared);
  EXPECT_TRUE(DestroyIcon(shared));
  EXPECT_TRUE(DestroyIcon(shared));  // still there

  // Without LR_SHARED the caller gets an icon of its own, even from the same resource. That one
  // really goes with the first DestroyIcon, so the second call fails, unlike for the shared handle
  // above.
  auto own = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(10), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, shared);
  EXPECT_TRUE(DestroyIcon(own));
  SetLastError(0);
  EXPECT_FALSE(DestroyIcon(own));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(IconTest, AWindowKeepsItsBigAndSmallIcons) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = u"IconTest";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND window = CreateWindowExW(0, u"IconTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HICON big = LoadIconW(Module(), MAKEINTRESOURCEW(10));
  auto small = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(10), IMAGE_ICON, 16, 16, LR_SHARED));
  ASSERT_NE(small, nullptr);
  // The class was registered without icons and the window has been given none, so there is nothing
  // to fall back on.
  EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL2, 0), 0);
  EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  // Without a small icon, ICON_SMALL2 answers the big one.
  EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(big));
  // WM_SETICON answers the icon that was there before. The 0 shows that the fallback to the big
  // icon was only an answer and was not stored as the small one.
  EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  // Setting one answers the one it replaces.
  EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(window);
  UnregisterClassW(u"IconTest", nullptr);
}

}  // namespace
