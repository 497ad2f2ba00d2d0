/*
 * Carries clipboard contents between the layer's format map and Qt's mime data, as blocking calls
 * on the GUI thread.
 */
#include "qt_backend.h"
#include "qt_dragdrop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace win32ui::qt {

// The desktop's clipboard belongs to the GUI thread.
void QtBackend::ReadClipboard(std::map<UINT, std::vector<unsigned char>>* formats) {
  RunOnGuiThread([formats] {
    // Without mime data the caller's map stays untouched.
    if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData()) *formats = FormatsOfMimeData(*mime);
  });
}

void QtBackend::WriteClipboard(const std::map<UINT, std::vector<unsigned char>>& formats) {
  // The clipboard takes ownership of the new QMimeData.
  RunOnGuiThread([&formats] { QGuiApplication::clipboard()->setMimeData(MimeDataOfFormats(formats)); });
}

}  // namespace win32ui::qt
