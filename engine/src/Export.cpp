// The library's one export.
#include "TesvaneEngineModule.h"

extern "C" TESVANE_API HRESULT CreateTesvaneEngine(ITesvaneEngine** out) {
  return tesvane::TesvaneEngineModule::Create(out);
}
