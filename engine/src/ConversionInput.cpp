/*
 * Checks and stores the input a caller names, and derives the shape of its pixels. SetFileInfo
 * supplies the display aspect; ComputePixelAspect combines it with sourceWidth and sourceHeight,
 * so it must run once the source size is known. ResetSourceValues clears that size and puts the
 * pixel aspect back to 1:1.
 */
#include "ConversionInput.h"

#include "EnginePaths.h"
#include "LibraryState.h"
#include "WideText.h"

#include <win32/shell.h>

#include <new>
#include <numeric>

namespace tesvane {

void ReduceRatio(int32_t& x, int32_t& y) {
  if (x == 0 || y == 0) {
    x = 1;
    y = 1;
    return;
  }
  const int64_t divisor = std::gcd(static_cast<int64_t>(x), static_cast<int64_t>(y));
  x = static_cast<int32_t>(x / divisor);
  y = static_cast<int32_t>(y / divisor);
}

HRESULT ConversionInput::SetFileInfo(const InputFileInfo& info) {
  try {
    std::u16string qualified;
    if (!QualifyPath(ViewOf(info.pFilePath), &qualified) || !PathFileExistsW(qualified.c_str())) {
      return E_INVALIDARG;
    }
    path = std::move(qualified);
    fileType = info.fileType;
    date = ZuDateTime(info.date);
    aspectX = info.aspectX;
    aspectY = info.aspectY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  if (IsLogOpen()) {
    LogText(FormatText(u"--- Input file ---\r\n%s\r\n[aspect ratio] %d : %d\r\n[file type] %x\r\n", path.c_str(),
                       aspectX, aspectY, static_cast<uint32_t>(fileType)));
  }
  return S_OK;
}

HRESULT ConversionInput::GetFileInfo(InputFileInfo* info) const {
  // The path is copied first, so a failed copy leaves the caller's fileType as it was.
  const HRESULT hr = CopyToTaskMem(path, &info->pFilePath);
  if (FAILED(hr)) return hr;
  info->fileType = fileType;
  return S_OK;
}

// Pixel aspect is display aspect times height over width. For 16:9 at 1440x1080 that is
// 17280:12960, reduced by 4320 to 4:3; with halfWidth the first term is halved, giving 2:3. The
// products are 64-bit because they can exceed 32 bits before the reduction.
void ConversionInput::ComputePixelAspect() {
  int64_t x = static_cast<int64_t>(aspectX) * sourceHeight;
  int64_t y = static_cast<int64_t>(aspectY) * sourceWidth;
  if (x == 0 || y == 0) {
    x = 1;
    y = 1;
  } else {
    const int64_t divisor = std::gcd(x, y);
    x /= divisor;
    y /= divisor;
  }
  pixelAspectX = static_cast<int32_t>(x);
  pixelAspectY = static_cast<int32_t>(y);
  if (halfWidth) pixelAspectX = static_cast<int32_t>(static_cast<uint32_t>(pixelAspectX) >> 1);
}

void ConversionInput::ResetSourceValues() {
  duration = 0;
  sourceWidth = 0;
  sourceHeight = 0;
  effectiveDuration = 0;
  pixelAspectX = 1;
  pixelAspectY = 1;
}

}  // namespace tesvane
