/*
 * Translates drag and drop between OLE's interfaces and Qt's events, and clipboard formats to and
 * from mime data. For an incoming drag, the widget's handlers call DragEnter, DragMove, DragLeave
 * and Drop, which ask the window's IDropTarget and turn its effect into a Qt drop action. The data
 * object shown at the enter is held in g_current until the drag leaves, drops or enters anew. For
 * an outgoing drag, RunDrag blocks in Qt's drag loop while a timer and a signal keep the
 * IDropSource informed.
 */
#include "qt_dragdrop.h"

#include "qt_backend.h"

#include <com/globalmem.h>
#include <com/object.h>
#include <win32ui/ole_dragdrop.h>
#include <win32ui/window_pos.h>

#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cstring>
#include <map>
#include <vector>

namespace win32ui::qt {

namespace {

// Builds a CF_HDROP block: a DROPFILES header, then each path with its NUL, then one more NUL to
// end the list. Paths /a and /b take 3 + 3 + 1 = 7 units, 14 bytes after the header. Links that
// are not local files are skipped; if none is left the result is empty.
std::vector<unsigned char> FileListBlock(const QList<QUrl>& urls) {
  std::u16string paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    paths.append(reinterpret_cast<const char16_t*>(path.utf16()), static_cast<size_t>(path.size()));
    paths += u'\0';
  }
  if (paths.empty()) return {};
  paths += u'\0';
  std::vector<unsigned char> block(sizeof(DROPFILES) + paths.size() * sizeof(char16_t));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, paths.data(), paths.size() * sizeof(char16_t));
  return block;
}

// Offers a copy of the mime data, made at construction, so the object stays usable after Qt has
// deleted its QMimeData.
class MimeDataObject final : public ComObject<MimeDataObject, IDataObject> {
 public:
  explicit MimeDataObject(const QMimeData& mime) : data_(FormatsOfMimeData(mime)) {}

  STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* medium) override {
    if (medium == nullptr) return E_INVALIDARG;
    // Cleared before the checks, so a caller that gets an error sees an empty medium.
    std::memset(medium, 0, sizeof *medium);
    const HRESULT hr = QueryGetData(f);
    if (FAILED(hr)) return hr;
    // QueryGetData has confirmed that the format is present, so at() cannot throw here.
    const auto& bytes = data_.at(f->cfFormat);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (block == nullptr) return E_OUTOFMEMORY;
    if (!bytes.empty()) {
      void* p = GlobalLock(block);
      std::memcpy(p, bytes.data(), bytes.size());
      GlobalUnlock(block);
    }
    // Global memory wins when the caller accepts both kinds. Either way the caller owns the medium
    // afterwards.
    if ((f->tymed & TYMED_HGLOBAL) != 0) {
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = block;
      return S_OK;
    }
    IStream* stream = nullptr;
    // TRUE makes the stream free the block with its last release; only if no stream was made is it
    // freed by hand.
    const HRESULT made = CreateStreamOnHGlobal(block, TRUE, &stream);
    if (FAILED(made)) {
      GlobalFree(block);
      return made;
    }
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = stream;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // The order of the tests decides the error: a wrong aspect is reported before an unknown format,
  // and that before an unsuitable medium.
  STDMETHODIMP QueryGetData(FORMATETC* f) override {
    if (f == nullptr) return E_INVALIDARG;
    if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (data_.count(f->cfFormat) == 0) return DV_E_FORMATETC;
    if ((f->tymed & (TYMED_HGLOBAL | TYMED_ISTREAM)) == 0) return DV_E_TYMED;
    return S_OK;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // The formats cannot be listed; a target has to ask for each one with QueryGetData.
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::map<UINT, std::vector<unsigned char>> data_;
};

}  // namespace

std::map<UINT, std::vector<unsigned char>> FormatsOfMimeData(const QMimeData& mime) {
  std::map<UINT, std::vector<unsigned char>> data;
  for (const QString& type : mime.formats()) {
    const std::u16string name(reinterpret_cast<const char16_t*>(type.utf16()), static_cast<size_t>(type.size()));
    const UINT format = ClipboardFormatOfMimeType(name);
    // Several mime types may stand for one format; the first that yields data is kept. Types
    // without a format are skipped.
    if (format == 0 || data.count(format) != 0) continue;
    if (format == CF_HDROP) {
      auto block = FileListBlock(mime.urls());
      if (!block.empty()) data[format] = std::move(block);
    } else if (format == CF_UNICODETEXT) {
      const QString text = mime.text();
      // One unit more than the text, zero-filled, gives the terminating NUL: "Hi" becomes (2 + 1)
      // * 2 = 6 bytes.
      std::vector<unsigned char> block((static_cast<size_t>(text.size()) + 1) * sizeof(char16_t), 0);
      std::memcpy(block.data(), text.utf16(), static_cast<size_t>(text.size()) * sizeof(char16_t));
      data[format] = std::move(block);
    } else {
      const QByteArray bytes = mime.data(type);
      data[format] = std::vector<unsigned char>(bytes.begin(), bytes.end());
    }
  }
  return data;
}

// The reverse of FormatsOfMimeData. The caller gets a new object and owns it until a clipboard or
// drag takes it over.
QMimeData* MimeDataOfFormats(const std::map<UINT, std::vector<unsigned char>>& formats) {
  auto* mime = new QMimeData();
  for (const auto& [format, bytes] : formats) {
    if (format == CF_UNICODETEXT) {
      // Up to the first NUL.
      size_t units = bytes.size() / sizeof(char16_t);
      std::u16string text(units, u'\0');
      std::memcpy(text.data(), bytes.data(), units * sizeof(char16_t));
      // Without a NUL, find returns npos and min keeps the full length. Units H, i, NUL, x give
      // find = 2, so "Hi" remains.
      text.resize(std::min(text.size(), text.find(u'\0')));
      mime->setText(QString::fromStdU16String(text));
    } else if (format == CF_HDROP) {
      // DragQueryFileW reads from a global block, so the bytes are copied into a temporary one,
      // freed after the paths are read.
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      if (block == nullptr) continue;
      std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
      GlobalUnlock(block);
      QList<QUrl> urls;
      const UINT count = DragQueryFileW(block, 0xFFFFFFFFu, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // The first call returns the length without the NUL, hence the + 1; the second returns the
        // units copied, and resizing to that cuts the NUL off. For /a that is 2, a buffer of 3,
        // then 2 again.
        std::u16string path(DragQueryFileW(block, i, nullptr, 0) + 1, u'\0');
        path.resize(DragQueryFileW(block, i, path.data(), static_cast<UINT>(path.size())));
        urls << QUrl::fromLocalFile(QString::fromStdU16String(path));
      }
      GlobalFree(block);
      mime->setUrls(urls);
    } else {
      const std::u16string type = ClipboardFormatMimeType(format);
      // A format with no mime type cannot be expressed in Qt and is left out.
      if (type.empty()) continue;
      mime->setData(QString::fromStdU16String(type),
                    QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
  }
  return mime;
}

namespace {

// The data of the drag under way (a drag enters one window at a time).
CComPtr<IDataObject> g_current;

DWORD Effects(Qt::DropActions actions) {
  DWORD effects = DROPEFFECT_NONE;
  if (actions & Qt::CopyAction) effects |= DROPEFFECT_COPY;
  if (actions & Qt::MoveAction) effects |= DROPEFFECT_MOVE;
  if (actions & Qt::LinkAction) effects |= DROPEFFECT_LINK;
  return effects;
}

// The same key bits as for mouse messages, but read from the drop event, as the widget gets no
// mouse events during a drag.
DWORD KeyState(const QDropEvent* e) {
  DWORD keys = 0;
  if (e->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
  if (e->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
  if (e->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (e->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
  return keys;
}

// Qt gives the position relative to the widget, while OLE's drop targets expect screen
// coordinates.
POINTL ScreenPoint(QWidget* widget, const QDropEvent* e) {
  const QPoint p = widget->mapToGlobal(e->position().toPoint());
  return POINTL{p.x(), p.y()};
}

// The target's choice among the actions the source offers.
void Answer(QDropEvent* e, DWORD effect) {
  // Only actions that the source also offers count, tried in the order copy, move, link. A target
  // answering copy | move to a source offering move | link gets move. With nothing in common the
  // event is ignored.
  const DWORD allowed = effect & Effects(e->possibleActions());
  if ((allowed & DROPEFFECT_COPY) != 0) {
    e->setDropAction(Qt::CopyAction);
  } else if ((allowed & DROPEFFECT_MOVE) != 0) {
    e->setDropAction(Qt::MoveAction);
  } else if ((allowed & DROPEFFECT_LINK) != 0) {
    e->setDropAction(Qt::LinkAction);
  } else {
    e->ignore();
    return;
  }
  e->accept();
}

}  // namespace

IDataObject* MakeMimeDataObject(const QMimeData& mime) {
  CComPtr<MimeDataObject> object = MimeDataObject::Make(mime);
  IDataObject* out = object.p;
  // The smart pointer gives up its reference at the end of the function, so the caller's own is
  // added first. Callers take it with Attach, which adds none.
  if (out != nullptr) out->AddRef();
  return out;
}

void DragEnter(HWND hwnd, QWidget* widget, QDragEnterEvent* event) {
  CComPtr<IDropTarget> target;
  // Attach takes over the reference DropTargetOf returned, so the target is released on every way
  // out.
  target.Attach(DropTargetOf(hwnd));
  if (!target || event->mimeData() == nullptr) {
    event->ignore();
    return;
  }
  g_current.Release();
  g_current.Attach(MakeMimeDataObject(*event->mimeData()));
  // The effect goes in as what the source allows and comes back as the target's choice; a failed
  // call counts as a refusal.
  DWORD effect = Effects(event->possibleActions());
  if (!g_current || FAILED(target->DragEnter(g_current, KeyState(event), ScreenPoint(widget, event), &effect))) {
    effect = DROPEFFECT_NONE;
  }
  // Qt asks again with every move, so an enter that refuses still gets
  // DragOver and DragLeave as OLE's target would.
  Answer(event, effect);
  // Overrides the ignore() that Answer makes on a refusal, so that moves keep coming; the action
  // is then set to none.
  event->accept();
  if (effect == DROPEFFECT_NONE) event->setDropAction(Qt::IgnoreAction);
}

// Asks the target afresh on each move, since its answer may depend on the position or the keys.
// OLE's DragOver takes no data object; the target knows it from the enter.
void DragMove(HWND hwnd, QWidget* widget, QDragMoveEvent* event) {
  CComPtr<IDropTarget> target;
  target.Attach(DropTargetOf(hwnd));
  if (!target) {
    event->ignore();
    return;
  }
  DWORD effect = Effects(event->possibleActions());
  if (FAILED(target->DragOver(KeyState(event), ScreenPoint(widget, event), &effect))) effect = DROPEFFECT_NONE;
  Answer(event, effect);
}

void DragLeave(HWND hwnd, QDragLeaveEvent*) {
  CComPtr<IDropTarget> target;
  target.Attach(DropTargetOf(hwnd));
  if (target) target->DragLeave();
  // Released only after the target was told, and also when there is no longer a target.
  g_current.Release();
}

void Drop(HWND hwnd, QWidget* widget, QDropEvent* event) {
  CComPtr<IDropTarget> target;
  target.Attach(DropTargetOf(hwnd));
  if (!target || event->mimeData() == nullptr) {
    event->ignore();
    return;
  }
  // The data as it is at the drop (a source may change it while dragging).
  CComPtr<IDataObject> data;
  data.Attach(MakeMimeDataObject(*event->mimeData()));
  // A drop ends the drag without a DragLeave, so the enter's object is let go here; the target
  // gets the new one.
  g_current.Release();
  DWORD effect = Effects(event->possibleActions());
  if (!data || FAILED(target->Drop(data, KeyState(event), ScreenPoint(widget, event), &effect))) {
    effect = DROPEFFECT_NONE;
  }
  Answer(event, effect);
}

// How long a finished drag's data stays for a target that reads it late.
constexpr int kDragDataKeptMs = 30000;

// The source is asked on a timer whether the drag goes on; the toolkit ends
// it on the button's release or Escape itself.
DWORD QtBackend::RunDrag(const std::map<UINT, std::vector<unsigned char>>& formats, DWORD okEffects,
                         IDropSource* source) {
  // Needs the GUI thread and a source; these and an empty set of effects return before any drag
  // object is made.
  if (!IsGuiThread() || source == nullptr) return DROPEFFECT_NONE;
  Qt::DropActions actions;
  if (okEffects & DROPEFFECT_COPY) actions |= Qt::CopyAction;
  if (okEffects & DROPEFFECT_MOVE) actions |= Qt::MoveAction;
  if (okEffects & DROPEFFECT_LINK) actions |= Qt::LinkAction;
  if (!actions) return DROPEFFECT_NONE;
  // Another program takes the data after the drop, when exec has returned
  // already: the drag and its data stay until the toolkit lets them go.
  auto* drag = new QDrag(context_);
  // The drag owns the mime data from here on, so both live equally long.
  drag->setMimeData(MimeDataOfFormats(formats));
  const QMetaObject::Connection feedback =
      QObject::connect(drag, &QDrag::actionChanged, context_, [source](Qt::DropAction action) {
        // IgnoreAction becomes an empty set, which Effects turns into DROPEFFECT_NONE.
        source->GiveFeedback(Effects(action == Qt::IgnoreAction ? Qt::DropActions() : Qt::DropActions(action)));
      });
  QTimer ask;
  ask.setInterval(50);
  QObject::connect(&ask, &QTimer::timeout, context_, [source] {
    DWORD keys = 0;
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
    if (modifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) keys |= MK_CONTROL;
    // Only a cancel is acted on. A request to drop changes nothing here, since Qt recognises the
    // button's release itself.
    if (source->QueryContinueDrag(FALSE, keys) == DRAGDROP_S_CANCEL) QDrag::cancel();
  });
  ask.start();
  Qt::DropAction result = Qt::IgnoreAction;
  {
    // exec runs its own event loop; the scope keeps the layer's messages moving meanwhile.
    ModalScope scope;
    // Copy is proposed if offered; otherwise IgnoreAction leaves the default to Qt.
    result = drag->exec(actions, (actions & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction);
  }
  ask.stop();
  // The source is not asked any more once exec returns.
  QObject::disconnect(feedback);
  // Qt may delete the drag before the time is up; the QPointer is then null and the timer does
  // nothing.
  QPointer<QDrag> kept(drag);
  QTimer::singleShot(kDragDataKeptMs, context_, [kept] {
    if (kept) kept->deleteLater();
  });
  return result == Qt::IgnoreAction ? DROPEFFECT_NONE : Effects(Qt::DropActions(result));
}

}  // namespace win32ui::qt
