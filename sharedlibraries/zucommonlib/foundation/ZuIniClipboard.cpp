// The value tree on the clipboard: its property-list text as UTF-16 in a
// global block.
#include "ZuIniDict.h"

#include <com/bstr.h>
#include <com/globalmem.h>
#include <win32ui/clipboard.h>

#include <cstring>
#include <string>

namespace {

// Opened for one operation and always closed again.
class ClipboardSession {
 public:
  ClipboardSession() : open_(OpenClipboard(nullptr) != FALSE) {}
  ~ClipboardSession() {
    if (open_) CloseClipboard();
  }
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;
  bool IsOpen() const { return open_; }

 private:
  bool open_;
};

// The text of a block up to its first 0 unit, never past the block's end
// (the data may come from another program).
bool ReadBlockText(HANDLE block, std::u16string* text) {
  const SIZE_T bytes = GlobalSize(block);
  const void* data = GlobalLock(block);
  if (data == nullptr) return false;
  const SIZE_T units = bytes / sizeof(char16_t);
  text->resize(units);
  std::memcpy(text->data(), data, units * sizeof(char16_t));
  GlobalUnlock(block);
  const size_t end = text->find(u'\0');
  if (end != std::u16string::npos) text->resize(end);
  return true;
}

}  // namespace

ZuResult ZuIniDict::PasteFromClipboard(uint32_t format) {
  const UINT clipFormat = format & 0xFFFFu;
  if (!IsClipboardFormatAvailable(clipFormat)) return ZU_E_FAIL;
  std::u16string text;
  {
    ClipboardSession clipboard;
    if (!clipboard.IsOpen()) return ZU_E_FAIL;
    HANDLE block = GetClipboardData(clipFormat);
    if (block == nullptr || !ReadBlockText(block, &text)) return ZU_E_FAIL;
  }
  return LoadFromXMLString(text.c_str());
}

ZuResult ZuIniDict::CopyToClipboard(uint32_t format) {
  CComBSTR xml;
  if (const ZuResult made = GetXMLString(&xml.m_str); made != ZU_OK) return made;
  const UINT length = xml.Length();
  if (length == 0) return ZU_OK;
  const SIZE_T bytes = (static_cast<SIZE_T>(length) + 1) * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE, bytes);
  if (block == nullptr) return ZU_E_OUT_OF_MEMORY;
  void* data = GlobalLock(block);
  if (data == nullptr) {
    GlobalFree(block);
    return ZU_E_OUT_OF_MEMORY;
  }
  std::memcpy(data, xml.m_str, bytes);  // the text and its terminating 0 unit
  GlobalUnlock(block);
  ClipboardSession clipboard;
  if (!clipboard.IsOpen() || !EmptyClipboard() || SetClipboardData(format & 0xFFFFu, block) == nullptr) {
    GlobalFree(block);  // the clipboard did not take it
    return ZU_E_FAIL;
  }
  return ZU_OK;
}
