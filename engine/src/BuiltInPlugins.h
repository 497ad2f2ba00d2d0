// The two source plug-ins of the engine itself: the standard one lets the
// graph render the input; the Windows Media one does the same and then
// finishes the source set-up.
#pragma once

#include <tesvane/DraskellPlugin.h>

#include <com/ptr.h>

namespace tesvane {

CComPtr<IDraskellPlugin> CreateStandardPlugin();
CComPtr<IDraskellPlugin> CreateWmvPlugin();

}  // namespace tesvane
