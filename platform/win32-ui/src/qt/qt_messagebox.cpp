/*
 * Answers MessageBoxW with a QMessageBox built from the same type flags. QtMessageBox, once
 * installed as the backend, turns the UTF-16 arguments into QStrings and hands them to ShowBox on
 * the GUI thread, where the box runs its own nested event loop. The answer comes back as the Win32
 * id that each button carries as a property.
 */
#include "qt_messagebox.h"

#include <win32ui/messagebox.h>
#include <win32ui/window_pos.h>

#include "qt_backend.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace win32ui::qt {

namespace {

QString ButtonText(int id) {
  switch (id) {
    case IDOK: return QStringLiteral("OK");
    case IDCANCEL: return QStringLiteral("Cancel");
    case IDABORT: return QStringLiteral("&Abort");
    case IDRETRY: return QStringLiteral("&Retry");
    case IDIGNORE: return QStringLiteral("&Ignore");
    case IDYES: return QStringLiteral("&Yes");
    case IDNO: return QStringLiteral("&No");
    case IDTRYAGAIN: return QStringLiteral("&Try Again");
    case IDCONTINUE: return QStringLiteral("&Continue");
    default: return QStringLiteral("OK");
  }
}

// The role only tells Qt how to place and treat the button. It cannot give the answer, because OK,
// Yes and Retry share AcceptRole.
QMessageBox::ButtonRole Role(int id) {
  switch (id) {
    case IDOK:
    case IDYES:
    case IDRETRY:
    case IDTRYAGAIN:
    case IDCONTINUE: return QMessageBox::AcceptRole;
    case IDNO: return QMessageBox::NoRole;
    case IDCANCEL:
    case IDABORT: return QMessageBox::RejectRole;
    default: return QMessageBox::ActionRole;
  }
}

QMessageBox::Icon IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// On the GUI thread.
int ShowBox(HWND owner, const QString& text, const QString& caption, UINT type) {
  QtBackend* backend = QtBackend::Instance();
  QWidget* ownerWidget = owner != nullptr ? backend->WidgetOf(owner) : nullptr;
  QMessageBox box(IconOf(type), caption, text, QMessageBox::NoButton, ownerWidget);
  box.setObjectName(QStringLiteral("MessageBox"));
  if ((type & (MB_TOPMOST | MB_SYSTEMMODAL)) != 0 ||
      (owner != nullptr && (GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0)) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  // Room for three ids: MessageBoxButtons must not write more than that for any type.
  int ids[3];
  const int count = MessageBoxButtons(type, ids);
  const int defaultId = MessageBoxDefaultButton(type);
  for (int i = 0; i < count; ++i) {
    QPushButton* b = box.addButton(ButtonText(ids[i]), Role(ids[i]));
    b->setProperty("ravelinId", ids[i]);
    if (ids[i] == defaultId) box.setDefaultButton(b);
    // Escape (and the close box) answers Cancel where there is one, else the
    // only button.
    if (ids[i] == IDCANCEL || count == 1) box.setEscapeButton(b);
  }
  // The owner takes no input while its box is open.
  const bool disableOwner = owner != nullptr && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  {
    QtBackend::ModalScope scope;
    box.exec();
  }
  // Enabled again only if this call disabled it; an owner that was already disabled, say by
  // another box, stays so.
  if (disableOwner) EnableWindow(owner, TRUE);
  QAbstractButton* clicked = box.clickedButton();
  // The box closed without a button. Cancel answers if the box has it, then the only button, and
  // otherwise the default: a Yes/No box gives whichever id MessageBoxDefaultButton chose.
  if (clicked == nullptr) {
    for (int i = 0; i < count; ++i) {
      if (ids[i] == IDCANCEL) return IDCANCEL;
    }
    return count == 1 ? ids[0] : defaultId;
  }
  return clicked->property("ravelinId").toInt();
}

int QtMessageBox(HWND hWnd, const char16_t* text, const char16_t* caption, UINT uType) {
  QtBackend* backend = QtBackend::Instance();
  // Line ends as the desktop writes them.
  const QString body = QString::fromUtf16(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QString title = QString::fromUtf16(caption);
  int answer = 0;
  // The lambda holds references to locals and fills in the answer, so this relies on
  // RunOnGuiThread returning only after it has run.
  backend->RunOnGuiThread([&] { answer = ShowBox(hWnd, body, title, uType); });
  return answer;
}

}  // namespace

void InstallMessageBox() { SetMessageBoxBackend(&QtMessageBox); }

}  // namespace win32ui::qt
