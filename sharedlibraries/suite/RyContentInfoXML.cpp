/*
 * Reads groups, contents and files out of a content-info tree by key and index, and checks that a
 * file path can be used. The small helpers pass a missing element on as null or -1, so a lookup
 * may start from an element that was not found. The getters for type and date leave their output
 * alone on failure, while GetFile empties it first.
 */
#include <RyContentInfoXML.h>

#include <win32/unicode.h>

#include <sys/stat.h>

namespace {

ZuIniElement* Child(ZuIniElement* element, const char16_t* key) {
  return element != nullptr ? element->Get(key) : nullptr;
}

// -1 means that there is no list at all, 0 that the list is empty.
int32_t CountOf(ZuIniElement* list) { return list != nullptr ? list->GetCount() : -1; }

ZuIniElement* ItemOf(ZuIniElement* list, int32_t index) { return list != nullptr ? list->GetAt(index) : nullptr; }

}  // namespace

RyContentInfoXML::~RyContentInfoXML() = default;

int32_t RyContentInfoXML::GetContentsGroupCount() { return CountOf(Get(u"ContentsGroupList")); }

ZuIniElement* RyContentInfoXML::GetContentsGroup(int32_t index) { return ItemOf(Get(u"ContentsGroupList"), index); }

int32_t RyContentInfoXML::GetContentsCount(ZuIniElement* group) { return CountOf(Child(group, u"ContentsList")); }

ZuIniElement* RyContentInfoXML::GetContents(ZuIniElement* group, int32_t index) {
  return ItemOf(Child(group, u"ContentsList"), index);
}

// Unlike the group and content counts, a missing list gives 0 here, so a loop over the files
// simply does nothing.
int32_t RyContentInfoXML::GetFileCount(ZuIniElement* content) {
  ZuIniElement* files = Child(content, u"Files");
  return files != nullptr ? files->GetCount() : 0;
}

ZuResult RyContentInfoXML::GetFile(ZuIniElement* content, int32_t index, ZuString& path) {
  path = ZuString();
  ZuIniElement* file = ItemOf(Child(content, u"Files"), index);
  if (file == nullptr) return ZU_E_INI_NOT_FOUND;
  ZuString text;
  const ZuResult read = file->GetString(&text);
  if (read == ZU_OK) path = text;
  return read;
}

ZuResult RyContentInfoXML::GetContentType(ZuIniElement* content, ZuFormatType& type) {
  // An entry without a Files list is not taken as a content, even if it has a type.
  if (Child(content, u"Files") == nullptr) return ZU_E_INI_NOT_FOUND;
  ZuIniElement* element = Child(content, u"ContentType");
  if (element == nullptr) return ZU_E_INI_NOT_FOUND;
  int32_t value = 0;
  const ZuResult read = element->GetInt32(&value);
  if (read == ZU_OK) type = static_cast<ZuFormatType>(value);
  return read;
}

ZuResult RyContentInfoXML::GetDateTimeOriginal(ZuIniElement* content, ZuDateTime& date) {
  if (Child(content, u"Files") == nullptr) return ZU_E_INI_NOT_FOUND;
  ZuIniElement* element = Child(content, u"DateTimeOriginal");
  if (element == nullptr) return ZU_E_INI_NOT_FOUND;
  double value = 0;
  const ZuResult read = element->GetReal(&value);
  if (read == ZU_OK) date = ZuDateTime(value);
  return read;
}

ZuResult RyCheckContentFilePath(const ZuString& path) {
  const int32_t length = path.GetLength();
  if (length == 0 || path.GetAt(0) != u'/') return ZU_E_BAD_PATH;
  for (int32_t i = 0; i < length; ++i) {
    // The native path ends at its first null character, so a path with one inside would be tested
    // as its shorter front part.
    if (path.GetAt(i) == u'\0') return ZU_E_BAD_PATH;
  }
  const std::string native = win32::PathToNative(std::u16string_view(path.GetString(), length));
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes. Any failure, not just a
  // missing file, is reported as not found.
  if (::stat(native.c_str(), &st) != 0) return ZU_E_FILE_NOT_FOUND;
  return S_ISREG(st.st_mode) ? ZU_OK : ZU_E_FILE_INVALID;
}
