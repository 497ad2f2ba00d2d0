/*
 * Keeps a conversion's settings, checking most of them as they are set, and derives the output
 * size and path from them and a ConversionInput. ComputeOutputSize works on effective, which
 * starts as the caller's property or is replaced by a profile row, and writes the final size back
 * into it. ComposeOutputPath leaves its result in composedPath, where GetComposedPath reads it.
 * The two functions at the end read encoder values from the library parameters, with defaults.
 */
#include "ConversionSettings.h"

#include "EnginePaths.h"
#include "LibraryState.h"
#include "WideText.h"

#include <win32/file.h>
#include <win32/pathfolders.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <new>

namespace tesvane {

namespace {

// The bit rate of a target size is exact only in more than 64 bits.
__extension__ typedef unsigned __int128 Wide;

// The checks of a folder text: it ends with the separator, fits MAX_PATH
// with its terminator and names an existing folder.
HRESULT CheckFolder(std::u16string_view folder) {
  // back() needs a text that is not empty; both setters deal with the empty one before they call
  // this.
  if (folder.back() != kSeparator) return E_INVALIDARG;
  if (folder.size() + 1 > MAX_PATH) return E_FAIL;
  const std::u16string copy(folder);
  const DWORD attributes = GetFileAttributesW(copy.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return E_INVALIDARG;
  return S_OK;
}

HRESULT DefaultTempFolder(std::u16string* folder) {
  WCHAR buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so a
  // length above MAX_PATH means that the buffer holds no usable path.
  if (length == 0 || length > MAX_PATH) return E_FAIL;
  folder->assign(buffer, length);
  return S_OK;
}

// Drops a trailing "(n)" whose contents read completely as a decimal integer.
std::u16string_view WithoutNumberSuffix(std::u16string_view stem) {
  if (stem.empty() || stem.back() != u')') return stem;
  const size_t open = stem.rfind(u'(');
  if (open == std::u16string_view::npos) return stem;
  // The 2 stands for both parentheses: "clip(12)" has 8 units with the "(" at 4, which leaves 2
  // for the inner text.
  const std::u16string_view inner = stem.substr(open + 1, stem.size() - open - 2);
  std::string ascii;
  for (char16_t unit : inner) {
    if (unit >= 0x80) return stem;
    ascii.push_back(static_cast<char>(unit));
  }
  // Empty contents, stray characters and numbers too large for int all throw, so "clip()" and
  // "clip(a)" stay whole while "clip(3)" becomes "clip".
  try {
    (void)boost::lexical_cast<int>(ascii);
  } catch (const boost::bad_lexical_cast&) {
    return stem;
  }
  return stem.substr(0, open);
}

}  // namespace

HRESULT ConversionSettings::Init() { return DefaultTempFolder(&tempFolder); }

HRESULT ConversionSettings::SetOutputFileProperty(const OutputFileProperty& property) {
  if (property.bitrate <= 0 || property.width <= 0 || property.height <= 0 || property.framerate <= 0) {
    return E_INVALIDARG;
  }
  requested = property;
  // With a target size set, effective belongs to the profile choice in ComputeOutputSize; the
  // caller's values are then kept in requested alone.
  if (targetFileSize == 0) effective = property;
  return S_OK;
}

HRESULT ConversionSettings::SetOutputFolder(LPCWSTR folder) {
  const std::u16string_view text = ViewOf(folder);
  // An empty output folder is a valid setting: ComposeOutputPath then puts the output beside the
  // input. An empty temp folder, in contrast, brings back the system default.
  if (text.empty()) {
    outputFolder.clear();
    return S_OK;
  }
  const HRESULT hr = CheckFolder(text);
  if (FAILED(hr)) return hr;
  outputFolder.assign(text);
  return S_OK;
}

HRESULT ConversionSettings::SetTempFolder(LPCWSTR folder) {
  const std::u16string_view text = ViewOf(folder);
  if (text.empty()) return DefaultTempFolder(&tempFolder);
  const HRESULT hr = CheckFolder(text);
  if (FAILED(hr)) return hr;
  tempFolder.assign(text);
  return S_OK;
}

HRESULT ConversionSettings::SetOutputFileName(LPCWSTR name) {
  const std::u16string_view text = ViewOf(name);
  // A name that reaches into another folder would move the output there.
  if (HasSeparator(text) || text == u"." || text == u"..") return E_INVALIDARG;
  outputFileName.assign(text);
  return S_OK;
}

HRESULT ConversionSettings::GetComposedPath(LPWSTR* out) const {
  *out = nullptr;
  if (composedPath.empty()) return CONV_E_NO_OUTPUT_PATH;
  return CopyToTaskMem(composedPath, out);
}

HRESULT ConversionSettings::SetAttributeString(std::u16string_view name, std::u16string_view value) {
  // A name lives in one of the two maps at most. Setting it with the other type removes the old
  // entry, so the getter of the old type then answers CONV_E_NOT_FOUND.
  if (auto found = intAttributes.find(name); found != intAttributes.end()) intAttributes.erase(found);
  stringAttributes.insert_or_assign(std::u16string(name), std::u16string(value));
  return S_OK;
}

HRESULT ConversionSettings::SetAttributeInt(std::u16string_view name, int32_t value) {
  if (auto found = stringAttributes.find(name); found != stringAttributes.end()) stringAttributes.erase(found);
  intAttributes.insert_or_assign(std::u16string(name), value);
  return S_OK;
}

HRESULT ConversionSettings::GetAttributeString(std::u16string_view name, LPWSTR* value) const {
  *value = nullptr;
  const auto found = stringAttributes.find(name);
  if (found == stringAttributes.end()) return CONV_E_NOT_FOUND;
  // An attribute set to an empty text succeeds with a NULL pointer, so callers must allow for NULL
  // after S_OK.
  if (found->second.empty()) return S_OK;
  return CopyToTaskMem(found->second, value);
}

HRESULT ConversionSettings::GetAttributeInt(std::u16string_view name, LONG* value) const {
  *value = 0;
  const auto found = intAttributes.find(name);
  if (found == intAttributes.end()) return CONV_E_NOT_FOUND;
  *value = found->second;
  return S_OK;
}

HRESULT ConversionSettings::ComputeOutputSize(const ConversionInput& input) {
  const int64_t sourceW = input.sourceWidth;
  const int64_t sourceH = input.sourceHeight;
  // Beyond reporting a missing size, this keeps the later divisions by sourceH, ax and ay from
  // meeting a zero.
  if (sourceW <= 0 || sourceH <= 0) return kErrorNoSourceSize;
  // Without a display aspect the source's own proportions stand in; terms
  // that are not reduced would defeat the even-size step.
  int32_t ax = input.aspectX;
  int32_t ay = input.aspectY;
  if (ax <= 0 || ay <= 0) {
    ax = input.sourceWidth;
    ay = input.sourceHeight;
  }
  ReduceRatio(ax, ay);

  // The bit rate needs the duration; a pass before it is known sizes the
  // picture as if no target size were set.
  int64_t duration = input.duration;
  if (maxDuration > 0) duration = std::min(maxDuration, duration);
  const bool byTarget = targetFileSize > 0 && duration > 0;

  int64_t h;
  if (byTarget) {
    // Bytes times 8 bits times 10,000,000 units per second, over the duration: 10,000,000 bytes
    // for 60 s (600,000,000 units) give 1,333,333 bit/s.
    const Wide bitrate = static_cast<Wide>(targetFileSize) * 80000000u / static_cast<uint64_t>(duration);
    size_t rows = 0;
    // Counts the leading rows that fit the bit rate, so the last one counted is the choice. This
    // relies on the table being sorted by rising bit rate.
    while (rows < kOutputProfileTable.size() && static_cast<Wide>(kOutputProfileTable[rows].bitrate) <= bitrate) {
      ++rows;
    }
    if (rows == 0) {
      if (!fallbackToLowestProfile) return CONV_E_SIZE_TOO_SMALL;
      rows = 1;
    }
    // The whole row replaces effective, bit rate and frame rate included, not just the picture
    // size.
    effective = kOutputProfileTable[rows - 1];
    h = std::min<int64_t>(sourceH, effective.height);
  } else if (resizeMode == 1 || resizeMode == 3) {
    h = effective.height;
  } else {
    h = std::min<int64_t>(sourceH, effective.height);
  }

  int64_t w;
  if (!keepAspectRatio) {
    w = sourceW * h / sourceH;
  } else {
    const int64_t a = static_cast<int64_t>(ax) * h / ay;
    // Modes 2 and 3 let the width follow the height past effective.width. Otherwise the picture
    // must fit the box: 16:9 in 720x480 wants a width of 853, is cut to 720, and the height drops
    // to 405. Only mode 1 without a target size may also exceed the source's width at the display
    // aspect.
    if (!byTarget && (resizeMode == 2 || resizeMode == 3)) {
      w = a;
    } else {
      int64_t m = std::min<int64_t>(effective.width, a);
      if (byTarget || resizeMode != 1) m = std::min(m, sourceH * ax / ay);
      if (m < a) h = static_cast<int64_t>(ay) * m / ax;
      w = m;
    }
  }

  if (w % 2 != 0 || h % 2 != 0) {
    // Takes the largest multiple of twice the aspect terms that fits, which is even and keeps the
    // ratio exact: 720x405 at 16:9 gives k = 22 and so 704x396.
    const int64_t k = std::min(h / (2 * static_cast<int64_t>(ay)), w / (2 * static_cast<int64_t>(ax)));
    if (k > 0) {
      w = 2 * static_cast<int64_t>(ax) * k;
      h = 2 * static_cast<int64_t>(ay) * k;
    } else {
      // A box smaller than twice the aspect terms: the nearest even size.
      w &= ~int64_t{1};
      h &= ~int64_t{1};
    }
  }
  if (w <= 0 || h <= 0) return CONV_E_SIZE_TOO_SMALL;
  if (w > INT32_MAX || h > INT32_MAX) return E_INVALIDARG;
  effective.width = static_cast<INT>(w);
  effective.height = static_cast<INT>(h);
  return S_OK;
}

bool ConversionSettings::ComposeOutputPath(const ConversionInput& input) {
  // Cleared first, so that after a false return GetComposedPath reports CONV_E_NO_OUTPUT_PATH
  // instead of an earlier path.
  composedPath.clear();
  if (input.path.empty()) return false;
  std::u16string base;
  if (!outputFolder.empty()) {
    // Plain joining works because CheckFolder accepted only a folder that ends with the separator.
    base = outputFolder;
    base += outputFileName.empty() ? FileNameOf(input.path) : std::u16string_view(outputFileName);
  } else if (!outputFileName.empty()) {
    base = FolderOf(input.path);
    base += outputFileName;
  } else {
    base = input.path;
  }
  const std::u16string_view baseWithoutExtension = WithoutExtension(base);
  const std::u16string folder(FolderOf(base));
  const std::u16string_view stem = FileNameOf(baseWithoutExtension);

  std::u16string plain(baseWithoutExtension);
  plain += u".avi";
  const FolderStems names(folder);
  const bool taken = !overwrite && names.AnyNameWithStem(stem);
  // Never the input itself: the writer would truncate what it reads.
  if (!taken && !IsSameFile(plain, input.path)) {
    composedPath = std::move(plain);
    return true;
  }

  // Numbering restarts from the bare stem: when "clip(3)" is taken the first try is "clip(1)", not
  // "clip(3)(1)". These names are tested even with overwrite on, which happens when the plain path
  // is the input itself.
  const std::u16string_view baseStem = WithoutNumberSuffix(stem);
  for (int n = 1; n <= kMaxOutputNumber; ++n) {
    const std::u16string candidate = FormatText(u"%s(%d)", std::u16string(baseStem).c_str(), n);
    if (!names.AnyNameWithStem(candidate)) {
      composedPath = folder + candidate + u".avi";
      return true;
    }
  }
  return false;
}

void GetOutputFrameRate(const LibraryState& parameters, int* numerator, int* denominator) {
  int rate = 0;
  int base = 0;
  // A rate or base of 0 or below would give the filter no frame rate at all.
  if (parameters.GetIntParameter(u"_framerate", &rate) && parameters.GetIntParameter(u"_framerate_base", &base) &&
      rate > 0 && base > 0) {
    *numerator = rate;
    *denominator = base;
    return;
  }
  *numerator = 30000;
  *denominator = 1000;
}

double GetEncoderQuality(const LibraryState& parameters) {
  double quality = 0;
  return parameters.GetQualityParameter(&quality) ? quality : 0.75;
}

}  // namespace tesvane
