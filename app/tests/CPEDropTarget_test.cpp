// The drop target with data objects of our own: what reaches the window
// from a stream, and when nothing does.
#include "CPEDropTarget.h"

#include "MainDialog.h"

#include <com/globalmem.h>
#include <com/object.h>
#include <com/stream.h>
#include <win32ui/clipboard.h>
#include <win32ui/window.h>
#include <win32ui/window_pos.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// WM_APP starts the range of message numbers left to applications, so no system message can be
// mistaken for the drop. The same number goes to the target's constructor below.
constexpr UINT kDropMessage = WM_APP + 0xD3;
// Global because a window procedure gets no pointer to the test. It outlives each test, so SetUp
// empties it.
std::vector<std::u16string> g_received;

// Stands in for the program's window. The text is copied while the message is being handled,
// because wParam is only a pointer lent by the sender. The copy ends at the first NUL, so "ab",
// NUL, "cd" is recorded as "ab".
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kDropMessage) {
    g_received.emplace_back(reinterpret_cast<const char16_t*>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A stream whose size and reads can disagree, as another program's may.
class FakeStream final : public ComObject<FakeStream, IStream> {
 public:
  // statSize is only what Stat reports; Read goes by the bytes themselves. With 16 bytes and a
  // statSize of 40, a reader that trusts Stat asks for 40 and gets 16.
  FakeStream(std::vector<unsigned char> bytes, uint64_t statSize) : bytes_(std::move(bytes)), statSize_(statSize) {}
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    // Bounded by what is left, so at_ never passes the end and a read there yields 0 bytes.
    const ULONG n = static_cast<ULONG>(std::min<size_t>(cb, bytes_.size() - at_));
    std::memcpy(pv, bytes_.data() + at_, n);
    at_ += n;
    if (read != nullptr) *read = n;
    // A short read is S_FALSE, which still passes SUCCEEDED; a caller has to compare the count to
    // notice it.
    return n == cb ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    // Zeroing leaves pwcsName null, so the caller has no name to free.
    std::memset(stat, 0, sizeof *stat);
    stat->cbSize.QuadPart = statSize_;
    return S_OK;
  }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<unsigned char> bytes_;
  uint64_t statSize_;
  size_t at_ = 0;
};

// Offers one clipboard format, as a stream only. The methods that answer E_NOTIMPL or
// OLE_E_ADVISENOTSUPPORTED are there because the interface demands them.
class FakeData final : public ComObject<FakeData, IDataObject> {
 public:
  FakeData(UINT format, std::vector<unsigned char> bytes, uint64_t statSize)
      : format_(format), bytes_(std::move(bytes)), statSize_(statSize) {}
  STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* medium) override {
    // Cleared before the format check, so a refused request leaves an empty medium that can be
    // released without harm.
    std::memset(medium, 0, sizeof *medium);
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    // A new stream for each request, so reading starts at the first byte however often the data is
    // asked for.
    CComPtr<FakeStream> stream = FakeStream::Make(bytes_, statSize_);
    medium->tymed = TYMED_ISTREAM;
    // Detach hands the reference over to the medium. pUnkForRelease is null from the memset, so
    // ReleaseStgMedium releases the stream itself.
    medium->pstm = stream.Detach();
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* f) override {
    // tymed is a set of bits: a caller may accept several media, and it is enough that a stream is
    // among them.
    return f->cfFormat == format_ && (f->tymed & TYMED_ISTREAM) != 0 ? S_OK : DV_E_FORMATETC;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  UINT format_;
  std::vector<unsigned char> bytes_;
  uint64_t statSize_;
};

// The text as UTF-16 bytes in memory order, without a terminating NUL. "<plist/>" has 8 characters
// and gives 16 bytes; one extra byte makes 17, which is no whole number of characters.
std::vector<unsigned char> Bytes(const std::u16string& text, size_t extraBytes = 0) {
  std::vector<unsigned char> b(text.size() * 2 + extraBytes, 'x');
  std::memcpy(b.data(), text.data(), text.size() * 2);
  return b;
}

class DropTargetTest : public testing::Test {
 protected:
  void SetUp() override {
    // A static local, so the class is registered once for the whole process; registering the same
    // name again for the next test would fail.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = RecordingProc;
      wc.lpszClassName = u"DropTargetTestWindow";
      return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    window = CreateWindowExW(0, u"DropTargetTestWindow", u"Ravelin", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // A message without effect, sent only so that the state learns its window.
    state.HandleMessage(window, WM_NULL, 0, 0);
    state.suiteBrowserRunning = true;
    ASSERT_TRUE(target.Attach(window, &state));
    target.SetEnabled(true);
    // Last, so that nothing from an earlier test or from this set-up counts as a drop.
    g_received.clear();
  }
  void TearDown() override { DestroyWindow(window); }

  // Enter, one move and the drop; the effects of the move and the drop.
  std::pair<DWORD, DWORD> DragAndDrop(IDataObject* data) {
    // Copy and move are both offered, so a plain copy in the answer is the target's own choice.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target.DragEnter(data, MK_LBUTTON, POINTL{5, 5}, &effect), S_OK);
    DWORD over = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target.DragOver(MK_LBUTTON, POINTL{6, 6}, &over), S_OK);
    // Starts as a copy, so DROPEFFECT_NONE afterwards shows that the target wrote it.
    DWORD dropped = DROPEFFECT_COPY;
    EXPECT_EQ(target.Drop(data, 0, POINTL{6, 6}, &dropped), S_OK);
    return {over, dropped};
  }

  // Registering a name that is already known returns the same number, so this matches the format
  // the target looks up for itself.
  const UINT format = RegisterClipboardFormatW(u"ContentInfoXML");
  HWND window = nullptr;
  MainAppState state;
  // Declared after state and therefore destroyed before it: the target keeps the pointer given to
  // Attach and reads the flags through it.
  CPEDropTarget target{kDropMessage};
};

TEST_F(DropTargetTest, TheStreamReachesTheWindowAsTextEndingWithTheData) {
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    // Without a value, Stat tells the true size. The 4 GiB case has 16, the true size, in its low
    // 32 bits, so it is refused only if the high half is looked at too.
    std::optional<uint64_t> statSize;
    // No value means that no message may come; an empty string means that one must come, with
    // empty text.
    std::optional<std::u16string> received;
  } cases[] = {
      {"no NUL", Bytes(u"<plist/>"), {}, u"<plist/>"},
      {"an odd last byte", Bytes(u"<plist/>", 1), {}, u"<plist/>"},
      {"a NUL inside", Bytes(std::u16string(u"ab\0cd", 5)), {}, u"ab"},
      {"empty", {}, {}, u""},
      {"shorter than its size says", Bytes(u"<plist/>"), 40, std::nullopt},
      {"larger than any list", Bytes(u"<plist/>"), uint64_t{CPEDropTarget::kMaxDropBytes} + 2, std::nullopt},
      {"larger than 4 GiB", Bytes(u"<plist/>"), (uint64_t{1} << 32) + 16, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_received.clear();
    CComPtr<FakeData> data = FakeData::Make(format, c.bytes, c.statSize.value_or(c.bytes.size()));
    const auto [over, dropped] = DragAndDrop(data);
    EXPECT_EQ(over, DROPEFFECT_COPY);
    // No effect is reported even when the text was delivered, so only g_received tells success
    // from refusal.
    EXPECT_EQ(dropped, DROPEFFECT_NONE);
    if (c.received) {
      // An assertion that ends the test, because the next line indexes the vector.
      ASSERT_EQ(g_received.size(), 1u);
      EXPECT_EQ(g_received[0], *c.received);
    } else {
      EXPECT_TRUE(g_received.empty());
    }
  }
}

TEST_F(DropTargetTest, NothingIsReadWhileDropsAreRefused) {
  const UINT other = RegisterClipboardFormatW(u"SomethingElse");
  // Each case breaks exactly one condition and keeps the others, so a refusal can be put down to
  // that one.
  struct {
    const char* what;
    UINT format;
    bool browser, drive, enabled;
  } cases[] = {
      {"another format", other, true, true, true},
      {"no suite browser", format, false, true, true},
      {"no drive", format, true, false, true},
      {"not enabled yet", format, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.suiteBrowserRunning = c.browser;
    state.driveAvailable = c.drive;
    target.SetEnabled(c.enabled);
    // 16 is the true size of the 8 characters, so the data itself gives no reason to refuse.
    CComPtr<FakeData> data = FakeData::Make(c.format, Bytes(u"<plist/>"), 16);
    const auto [over, dropped] = DragAndDrop(data);
    EXPECT_EQ(over, DROPEFFECT_NONE);
    EXPECT_EQ(dropped, DROPEFFECT_NONE);
    // Not cleared between the cases: a message that slipped through in one would fail the later
    // ones as well.
    EXPECT_TRUE(g_received.empty());
  }
  // A leave forgets the data: a drop without a new enter reads nothing.
  state.suiteBrowserRunning = true;
  state.driveAvailable = true;
  // The last case left drops disabled; without this the drop below would be refused for that
  // reason and prove nothing about the leave.
  target.SetEnabled(true);
  CComPtr<FakeData> data = FakeData::Make(format, Bytes(u"<plist/>"), 16);
  DWORD effect = DROPEFFECT_COPY;
  ASSERT_EQ(target.DragEnter(data, 0, POINTL{}, &effect), S_OK);
  ASSERT_EQ(target.DragLeave(), S_OK);
  ASSERT_EQ(target.Drop(data, 0, POINTL{}, &effect), S_OK);
  EXPECT_TRUE(g_received.empty());
  // A second registration of the window is refused and changes nothing.
  EXPECT_FALSE(target.Attach(window, &state));
  // A null window is refused as well.
  EXPECT_FALSE(target.Attach(nullptr, &state));
}

}  // namespace
