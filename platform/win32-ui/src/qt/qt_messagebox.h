// Message boxes as real modal boxes (private to the layer).
#pragma once

namespace win32ui::qt {

// Makes MessageBoxW show a real box (on the GUI thread; other threads' boxes
// are shown there while they wait).
void InstallMessageBox();

}  // namespace win32ui::qt
