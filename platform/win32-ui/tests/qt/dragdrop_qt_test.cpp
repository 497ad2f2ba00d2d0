// Drops reaching a registered window's IDropTarget through Qt's real
// drag-and-drop on a private X server, driven by XTest pointer input: a
// file list, and a list in a registered clipboard format read as a stream.
#include <com/globalmem.h>
#include <com/object.h>
#include <win32/thread.h>
#include <win32ui/loop_hook.h>
#include <win32ui/ole_dragdrop.h>
#include <win32ui/window_pos.h>

#include "temp_folder.h"
#include "ui_test_support.h"
#include "xtest_input.h"
#include "xvfb_display.h"

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char16_t kFormatName[] = u"ContentInfoXML";
const char16_t kXml[] = u"<ContentInfoList><Content Files=\"a.jpg\"/></ContentInfoList>";

// What one drop delivered. The two flags tell a format that was missing from one that came with no
// content.
struct DropRecord {
  std::vector<std::u16string> files;
  std::u16string xml;
  bool hadXml = false;
  bool hadFiles = false;
};

class RecordingTarget final : public ComObject<RecordingTarget, IDropTarget> {
 public:
  std::vector<DropRecord> drops;
  int enters = 0;
  int overs = 0;
  // Decided once in DragEnter and repeated by DragOver, which gets no data object to look at.
  DWORD lastEnterEffect = 0;

  STDMETHODIMP DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    ++enters;
    lastEnterEffect = Accepts(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    *effect = lastEnterEffect;
    return S_OK;
  }
  STDMETHODIMP DragOver(DWORD, POINTL, DWORD* effect) override {
    ++overs;
    *effect = lastEnterEffect;
    return S_OK;
  }
  STDMETHODIMP DragLeave() override { return S_OK; }
  STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    DropRecord record;
    FORMATETC files{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (SUCCEEDED(data->GetData(&files, &medium))) {
      // Records that the data came in the medium that was asked for, and not just that the call
      // succeeded.
      record.hadFiles = medium.tymed == TYMED_HGLOBAL;
      // Index 0xFFFFFFFF asks for the number of files instead of a name.
      const UINT count = DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // With no buffer the call returns the length without the terminator, so one unit is added
        // for it. The second call returns the length copied, and the resize cuts the terminator
        // off again: a path of 20 units gets a buffer of 21 and ends at 20.
        std::u16string path(DragQueryFileW(medium.hGlobal, i, nullptr, 0) + 1, u'\0');
        path.resize(DragQueryFileW(medium.hGlobal, i, path.data(), static_cast<UINT>(path.size())));
        record.files.push_back(path);
      }
      ReleaseStgMedium(&medium);
    }
    // Registering a known name again returns the same ID, so this matches the format Accepts asked
    // for.
    FORMATETC xml{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kFormatName)), nullptr, DVASPECT_CONTENT, -1,
                  TYMED_ISTREAM};
    if (SUCCEEDED(data->GetData(&xml, &medium))) {
      record.hadXml = medium.tymed == TYMED_ISTREAM;
      STATSTG stat{};
      medium.pstm->Stat(&stat, STATFLAG_NONAME);
      // The stream's size is in bytes and the buffer's in 16-bit units. The extra unit keeps the
      // buffer from being empty when the stream is.
      std::vector<char16_t> buffer(static_cast<size_t>(stat.cbSize.QuadPart / 2) + 1, u'\0');
      ULONG read = 0;
      medium.pstm->Read(buffer.data(), static_cast<ULONG>(stat.cbSize.QuadPart), &read);
      // A short read leaves xml empty, so the comparison in the test fails instead of passing on
      // part of the text.
      if (read == stat.cbSize.QuadPart) record.xml.assign(buffer.data(), read / 2);
      // Releases the stream that GetData handed over; medium can then be used again.
      ReleaseStgMedium(&medium);
    }
    drops.push_back(record);
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  // Uses QueryGetData, which answers whether a format is on offer without fetching it. Either
  // format is enough.
  static bool Accepts(IDataObject* data) {
    FORMATETC files{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    FORMATETC xml{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kFormatName)), nullptr, DVASPECT_CONTENT, -1,
                  TYMED_ISTREAM};
    return data->QueryGetData(&files) == S_OK || data->QueryGetData(&xml) == S_OK;
  }
};

// Another program's drag source: it starts a drag when pressed.
class DragSource final : public QWidget {
 public:
  // Written by the input thread and read by the GUI thread in mousePressEvent, hence atomic. 0
  // drags the files, any other value the registered format.
  std::atomic<int> mode{0};
  std::vector<QString> paths;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* mime = new QMimeData();
    if (mode == 0) {
      QList<QUrl> urls;
      for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
      mime->setUrls(urls);
    } else {
      const QString type =
          QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QString::fromUtf16(kFormatName));
      // The 2 bytes taken off are the UTF-16 terminator, so the stream holds just the text and
      // compares equal to kXml later.
      mime->setData(type, QByteArray(reinterpret_cast<const char*>(kXml), static_cast<qsizetype>(sizeof kXml - 2)));
    }
    QDrag drag(this);
    drag.setMimeData(mime);
    // Does not return until the drag is over. The target's callbacks run while this handler is
    // still on the stack.
    drag.exec(Qt::CopyAction);
  }
};

TEST(DragAndDrop, FileListAndRegisteredFormatReachTheDropTarget) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  if (!uitest::XTestAvailable()) GTEST_SKIP() << "no XTest: real pointer input cannot be made";
  ASSERT_TRUE(win32ui::AttachToolkit());
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  testing_support::TempFolder folder;
  folder.Write("a.jpg", "x");
  folder.Write("b c.mov", "y");
  const std::string a = folder.Native("a.jpg");
  const std::string b = folder.Native("b c.mov");

  HWND hwnd = CreateWindowExW(0, uitest::RoutingClass(), u"Drop here", WS_POPUP | WS_VISIBLE, 400, 100, 300, 200,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  CComPtr<RecordingTarget> target = RecordingTarget::Make();
  ASSERT_EQ(RegisterDragDrop(hwnd, target), S_OK);
  EXPECT_EQ(RegisterDragDrop(hwnd, target), DRAGDROP_E_ALREADYREGISTERED);

  DragSource source;
  source.paths = {QString::fromStdString(a), QString::fromStdString(b)};
  source.setGeometry(50, 100, 200, 200);
  source.show();

  // Taken here because the lambda runs on another thread, where the same call would give that
  // thread's ID.
  const DWORD gui = GetCurrentThreadId();
  // Pointer input comes from its own thread because the GUI thread is busy in the message loop
  // and, during a drag, inside exec. The pauses give the windows time to appear and each step time
  // to be handled.
  std::thread input([&] {
    Sleep(500);
    for (int mode = 0; mode < 2; ++mode) {
      // Set before the button goes down, since the press is what reads it.
      source.mode = mode;
      uitest::PointerMoveTo(150, 200);
      Sleep(100);
      uitest::PointerButton(true);
      Sleep(150);
      // Starts inside the source, which spans x 50 to 250, and ends inside the target window,
      // which spans x 400 to 700. Both cover y 100 to 300.
      uitest::PointerGlide(150, 200, 550, 200, 25, 20);
      Sleep(150);
      uitest::PointerButton(false);
      Sleep(400);
    }
    // Makes GetMessageW return 0 on the GUI thread, which ends the loop below after both drags.
    PostThreadMessageW(gui, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  input.join();

  ASSERT_EQ(target->drops.size(), 2u) << "enters " << target->enters << ", overs " << target->overs;
  // At least one enter for each of the two drags; a pointer that leaves and comes back would add
  // more.
  EXPECT_GE(target->enters, 2);
  EXPECT_GT(target->overs, 0);
  const DropRecord& first = target->drops[0];
  EXPECT_TRUE(first.hadFiles);
  // Each drag carries a single kind of data, so the other format must be refused and not come back
  // empty.
  EXPECT_FALSE(first.hadXml);
  ASSERT_EQ(first.files.size(), 2u);
  EXPECT_EQ(first.files[0], std::u16string(QString::fromStdString(a).toStdU16String()));
  EXPECT_EQ(first.files[1], std::u16string(QString::fromStdString(b).toStdU16String()));
  const DropRecord& second = target->drops[1];
  EXPECT_FALSE(second.hadFiles);
  EXPECT_TRUE(second.hadXml);
  EXPECT_EQ(second.xml, kXml);

  // Revoked while the window still exists and OLE is still initialised. The second call shows that
  // the registration is really gone.
  EXPECT_EQ(RevokeDragDrop(hwnd), S_OK);
  EXPECT_EQ(RevokeDragDrop(hwnd), DRAGDROP_E_NOTREGISTERED);
  DestroyWindow(hwnd);
  OleUninitialize();
}

}  // namespace

namespace {

TEST(Clipboard, IsTheDesktopsClipboard) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  ASSERT_TRUE(win32ui::AttachToolkit());
  const UINT format = RegisterClipboardFormatW(kFormatName);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  const char16_t text[] = u"h\u00e9llo";
  // sizeof includes the terminator, which CF_UNICODETEXT needs to mark its end: 5 letters and a
  // zero make 12 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(block), text, sizeof text);
  GlobalUnlock(block);
  // A successful call hands the block to the clipboard, so it is not freed here.
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  // Exactly 4 bytes without a terminator; Qt has to see the same 4 bytes under the format's MIME
  // type.
  HGLOBAL xml = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(xml), "<a/>", 4);
  GlobalUnlock(xml);
  ASSERT_NE(SetClipboardData(format, xml), nullptr);
  ASSERT_TRUE(CloseClipboard());

  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), QString::fromUtf16(text));
  EXPECT_EQ(mime->data(QString::fromStdU16String(win32ui::ClipboardFormatMimeType(format))), QByteArray("<a/>"));

  // Setting text from Qt replaces the whole content, so the registered format placed above must
  // disappear along with the old text.
  QGuiApplication::clipboard()->setText(QStringLiteral("from Qt"));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(format));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle still belongs to the clipboard: it is locked and copied from before CloseClipboard,
  // and never freed.
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), u"from Qt");
  GlobalUnlock(got);
  CloseClipboard();
}

}  // namespace
