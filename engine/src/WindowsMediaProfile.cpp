#include "WindowsMediaProfile.h"

#include "LibraryState.h"

namespace tesvane {

HRESULT ApplyWindowsMediaProfile(IBaseFilter*, const ConversionInput&, const ConversionSettings&) {
  TESVANE_LOG_FAILURE(E_NOTIMPL);
  return E_NOTIMPL;
}

}  // namespace tesvane
