/*
 * Reads a content list from a file or an XML string and turns it into keyed items for a job.
 * BuildContentList counts the contents first, then walks the groups, lets FindSource pick a file
 * that matches the declared type, and asks NeedsConversion how that type is to be treated. A
 * content without a usable file or type stays in the result, marked unsupported, while a list that
 * cannot be read ends the whole run. DecideIntake then weighs the result against what is already
 * queued.
 */
#include "ContentIntake.h"

#include <ZuFileOperation.h>
#include <ZuFormatChecker.h>
#include <ZuPath.h>

#include <memory>
#include <new>

namespace {

// Dividing 4 by 3 as doubles gives this same value, so a 4 by 3 aspect does not count as wide,
// while 16 by 9 (about 1.78) does.
constexpr double kFourByThree = 1.3333333333333333;

// A missing key and an unreadable number both give 0, which the callers take as not known: the
// size test in NeedsConversion and the aspect test for wide both ask for positive values.
int IntOf(ZuIniElement* content, const char16_t* key) {
  ZuIniElement* element = content->Get(key);
  int32_t value = 0;
  if (element == nullptr || element->GetInt32(&value) != ZU_OK) return 0;
  return value;
}

// The first listed file that is a regular file of the declared type.
bool FindSource(ZuIniElement* content, ZuFormatType declared, ZuString& source) {
  const int32_t count = RyContentInfoXML::GetFileCount(content);
  for (int32_t i = 0; i < count; ++i) {
    ZuString path;
    if (RyContentInfoXML::GetFile(content, i, path) != ZU_OK) continue;
    // A regular file only: a pipe or a device named in the list must not
    // hang the window while its format is read.
    if (RyCheckContentFilePath(path) != ZU_OK) continue;
    if (ZuFormatChecker::CheckFormat(path) == declared) {
      source = path;
      return true;
    }
  }
  return false;
}

}  // namespace

bool NeedsConversion(ZuFormatType type, int width, int height, int& isMovie, int& needsConversion) {
  if (type == 0 || type == FormatType_Unknown || type == FormatType_UnknownMovie) return false;
  // The top four bits decide: codes from 0x20000000 to 0x2FFFFFFF count as movies.
  isMovie = (type & 0xF0000000u) == 0x20000000u ? 1 : 0;
  if (!isMovie) {
    needsConversion = 0;
  } else if (type != FormatType_AviMotionJpeg) {
    needsConversion = 1;
  } else {
    // The limits are inclusive: 720 x 540 gives 0, 721 x 540 gives 1, and so does a side of 0.
    needsConversion = (width < 1 || height < 1 || width > 720 || height > 540) ? 1 : 0;
  }
  return true;
}

bool CountContents(RyContentInfoXML& list, int64_t& total) {
  total = 0;
  const int32_t groups = list.GetContentsGroupCount();
  for (int32_t g = 0; g < groups; ++g) {
    ZuIniElement* group = list.GetContentsGroup(g);
    if (group == nullptr) return false;
    const int32_t contents = RyContentInfoXML::GetContentsCount(group);
    // A negative count is left out, so it cannot pull the total back under the cap.
    if (contents > 0) total += contents;
  }
  return true;
}

bool BuildContentList(const ZuString& listPath, const char16_t* xmlText, int firstKey, ContentItemMap& items,
                      bool& overCap) {
  overCap = false;
  if (listPath.GetLength() == 0 && xmlText == nullptr) return false;
  items.clear();
  std::unique_ptr<RyContentInfoXML> list(new (std::nothrow) RyContentInfoXML);
  if (!list) return false;
  if (listPath.GetLength() != 0 && list->LoadFromFile(listPath.GetString()) != ZU_OK) return false;
  if (xmlText != nullptr && list->LoadFromXMLString(xmlText) != ZU_OK) return false;

  int64_t total = 0;
  // Counting comes before the item loop, so a list over the cap costs no file checks and leaves
  // items empty.
  if (!CountContents(*list, total)) return false;
  if (total > kMaxJobContents) {
    overCap = true;
    return false;
  }
  const int32_t groups = list->GetContentsGroupCount();
  int key = firstKey;
  for (int32_t g = 0; g < groups; ++g) {
    ZuIniElement* group = list->GetContentsGroup(g);
    if (group == nullptr) return false;
    const int32_t contents = RyContentInfoXML::GetContentsCount(group);
    for (int32_t c = 0; c < contents; ++c) {
      ZuIniElement* content = RyContentInfoXML::GetContents(group, c);
      if (content == nullptr) return false;
      ContentItem item;
      // Unsupported contents use up a key as well: three contents from firstKey 5 get 5, 6 and 7
      // whatever becomes of them.
      item.key = key++;
      (void)RyContentInfoXML::GetDateTimeOriginal(content, item.shootingDate);
      ZuFormatType declared = 0;
      // A type of the wrong kind reads as none: no file can match it.
      if (RyContentInfoXML::GetContentType(content, declared) == ZU_E_INI_NOT_FOUND) return false;

      ZuString source;
      if (!FindSource(content, declared, source)) {
        item.unsupported = 1;
        items[item.key] = item;
        continue;
      }
      item.declaredType = declared;
      const int width = IntOf(content, u"ImageWidth");
      const int height = IntOf(content, u"ImageHeight");
      if (!NeedsConversion(declared, width, height, item.isMovie, item.needsConversion)) {
        item.isMovie = 0;
        item.needsConversion = 0;
        item.unsupported = 1;
        items[item.key] = item;
        continue;
      }
      item.sourcePath = source;
      item.title = ZuPathGetFileTitle(source);
      const int64_t size = ZuGetFileSize(source.GetString());
      // Casting a negative size to the unsigned field would give a huge number, so it is stored as
      // 0.
      item.size = size > 0 ? static_cast<uint64_t>(size) : 0;
      item.aspectX = IntOf(content, u"AspectX");
      item.aspectY = IntOf(content, u"AspectY");
      // Both sides are needed: a zero or negative side says nothing.
      item.wide = item.isMovie && item.aspectX > 0 && item.aspectY > 0 &&
                          static_cast<double>(item.aspectX) / item.aspectY > kFourByThree
                      ? 1
                      : 0;
      item.unsupported = 0;
      items[item.key] = item;
    }
  }
  return true;
}

std::u16string ListPathOfCommandLine(const std::u16string& commandLine) {
  constexpr size_t kMaxListPathUnits = 260;
  const size_t quote = commandLine.find(u'"');
  if (quote == std::u16string::npos) return {};
  // The cut comes before the quote is looked for, so a path of exactly 260 units loses its closing
  // quote here and is returned whole.
  std::u16string path = commandLine.substr(quote + 1, kMaxListPathUnits);
  if (!path.empty() && path.back() == u'"') path.pop_back();
  return path;
}

bool IsContentListFile(const ZuString& path) {
  if (RyCheckContentFilePath(path) != ZU_OK) return false;
  std::unique_ptr<RyContentInfoXML> list(new (std::nothrow) RyContentInfoXML);
  return list && list->LoadFromFile(path.GetString()) == ZU_OK;
}

// With 9999 queued, one more item makes 10000 and starts, while two more are over. A list that was
// not read counts as over only when overCap says so; otherwise it is a type error.
IntakeOutcome DecideIntake(bool read, size_t itemCount, bool overCap, uint64_t alreadyQueued) {
  if (read && itemCount == 0) return IntakeOutcome::kTypeError;
  if (read && alreadyQueued + itemCount <= static_cast<uint64_t>(kMaxJobContents)) return IntakeOutcome::kStart;
  if (read || overCap) return IntakeOutcome::kCountOver;
  return IntakeOutcome::kTypeError;
}
