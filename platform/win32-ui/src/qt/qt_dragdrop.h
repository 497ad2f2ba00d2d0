// Qt's drag events delivered to a window's drop target (private to the
// layer).
#pragma once

#include <win32/types.h>

class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMimeData;
class QWidget;
struct IDataObject;

#include <map>
#include <vector>

namespace win32ui::qt {

// What the layer can carry of MIME data, by clipboard format; and back.
std::map<UINT, std::vector<unsigned char>> FormatsOfMimeData(const QMimeData& mime);
QMimeData* MimeDataOfFormats(const std::map<UINT, std::vector<unsigned char>>& formats);

// A data object over a copy of the MIME data (what the layer can carry:
// files, text and registered formats).
IDataObject* MakeMimeDataObject(const QMimeData& mime);

void DragEnter(HWND hwnd, QWidget* widget, QDragEnterEvent* event);
void DragMove(HWND hwnd, QWidget* widget, QDragMoveEvent* event);
void DragLeave(HWND hwnd, QDragLeaveEvent* event);
void Drop(HWND hwnd, QWidget* widget, QDropEvent* event);

}  // namespace win32ui::qt
