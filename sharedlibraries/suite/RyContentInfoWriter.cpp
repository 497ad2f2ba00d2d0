/*
 * Builds a content-info document in memory and saves it as XML. The root holds an array of groups,
 * each group an array of contents, and each content its files and optional properties. AddGroup
 * starts a new group and AddContent appends to the last one, so the order of calls decides the
 * grouping. If the tree could not be set up, root_ is empty and the public operations answer
 * ZU_E_OUT_OF_MEMORY.
 */
#include <RyContentInfoWriter.h>

#include <win32/file.h>
#include <win32/handle.h>

#include <bit>
#include <new>
#include <string>

namespace {

// Appends by inserting at the current count, then looks the new element up so that the caller can
// fill it. made is set only on success.
ZuResult Insert(ZuIniElement* array, ZuIniElementType type, int64_t value, ZuIniElement** made) {
  const int32_t at = array->GetCount();
  if (const ZuResult r = array->InsertAt(at, type, value); r != ZU_OK) return r;
  *made = array->GetAt(at);
  return ZU_OK;
}

// A missing value writes no key and counts as success, so readers can tell unknown from zero.
ZuResult PutInt(ZuIniElement* content, const char16_t* key, const std::optional<int32_t>& value) {
  return value ? content->Set(key, ZuIniType_Int, *value) : ZU_OK;
}

}  // namespace

RyContentInfoWriter::RyContentInfoWriter() : root_(new (std::nothrow) RyContentInfoXML) {
  // A root without its group list is dropped, so the other methods need to test only root_.
  if (root_ && root_->Set(u"ContentsGroupList", ZuIniType_Array, 0) != ZU_OK) root_.reset();
}

RyContentInfoWriter::~RyContentInfoWriter() = default;

ZuResult RyContentInfoWriter::AddGroup() {
  if (!root_) return ZU_E_OUT_OF_MEMORY;
  ZuIniElement* group = nullptr;
  if (const ZuResult r = Insert(root_->Get(u"ContentsGroupList"), ZuIniType_Dict, 0, &group); r != ZU_OK) return r;
  return group->Set(u"ContentsList", ZuIniType_Array, 0);
}

ZuResult RyContentInfoWriter::AddContent(const RyContentInfoItem& item) {
  if (!root_) return ZU_E_OUT_OF_MEMORY;
  // The first content brings its own group when AddGroup was never called.
  if (root_->GetContentsGroupCount() <= 0) {
    if (const ZuResult r = AddGroup(); r != ZU_OK) return r;
  }
  ZuIniElement* group = root_->GetContentsGroup(root_->GetContentsGroupCount() - 1);
  ZuIniElement* content = nullptr;
  if (const ZuResult r = Insert(group->Get(u"ContentsList"), ZuIniType_Dict, 0, &content); r != ZU_OK) return r;
  // From here r keeps the first failure and every later step runs only while it is ZU_OK; files is
  // therefore used only if the array was made.
  ZuResult r = content->Set(u"Files", ZuIniType_Array, 0);
  ZuIniElement* files = content->Get(u"Files");
  for (const ZuString& file : item.files) {
    ZuIniElement* made = nullptr;
    if (r == ZU_OK) r = Insert(files, ZuIniType_String, ZuIniStringValue(file.GetString()), &made);
  }
  if (r == ZU_OK && item.contentType) {
    r = content->Set(u"ContentType", ZuIniType_Int, static_cast<int32_t>(*item.contentType));
  }
  if (r == ZU_OK && item.dateTimeOriginal) {
    // The element is created as a real with value 0 and then receives the date through SetReal.
    r = content->Set(u"DateTimeOriginal", ZuIniType_Real, 0);
    if (r == ZU_OK) r = content->Get(u"DateTimeOriginal")->SetReal(*item.dateTimeOriginal);
  }
  if (r == ZU_OK) r = PutInt(content, u"ImageWidth", item.imageWidth);
  if (r == ZU_OK) r = PutInt(content, u"ImageHeight", item.imageHeight);
  if (r == ZU_OK) r = PutInt(content, u"AspectX", item.aspectX);
  if (r == ZU_OK) r = PutInt(content, u"AspectY", item.aspectY);
  return r;
}

ZuResult RyContentInfoWriter::GetXMLString(ZuString& text) {
  if (!root_) return ZU_E_OUT_OF_MEMORY;
  BSTR xml = nullptr;
  const ZuResult r = root_->GetXMLString(&xml);
  if (r == ZU_OK) text = ZuString(xml != nullptr ? xml : u"");
  // SysFreeString accepts null, so this also covers a call that returned no text.
  SysFreeString(xml);
  return r;
}

ZuResult RyContentInfoWriter::SaveToFile(const ZuString& path, RyTextEncoding encoding) {
  if (!root_) return ZU_E_OUT_OF_MEMORY;
  // UTF-8 is left to the tree's own writer; any other encoding value is written below as UTF-16.
  if (encoding == RyTextEncoding::Utf8) return root_->SaveToFile(path.GetString());
  ZuString text;
  if (const ZuResult r = GetXMLString(text); r != ZU_OK) return r;
  // A byte-order mark, then the text as it is held: readers detect the
  // encoding from the mark (the declaration names none).
  std::u16string bytes = u"\uFEFF";
  bytes.append(text.GetString(), static_cast<size_t>(text.GetLength()));
  HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ZU_E_CREATE_FAILED;
  static_assert(std::endian::native == std::endian::little, "UTF-16LE is written as held");
  const char* at = reinterpret_cast<const char*>(bytes.data());
  uint64_t left = bytes.size() * 2;  // little-endian host: the units are the bytes
  bool ok = true;
  while (ok && left > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so pieces are capped at 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    // A write that succeeds with zero bytes counts as failure, because the loop would otherwise
    // never end.
    ok = WriteFile(file, at, chunk, &written, nullptr) && written > 0;
    at += written;
    left -= written;
  }
  CloseHandle(file);
  return ok ? ZU_OK : ZU_E_FILE;
}
