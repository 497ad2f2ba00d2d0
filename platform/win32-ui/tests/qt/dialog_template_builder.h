// Builds dialog templates in memory, laid out as the resource compiler
// writes them.
#pragma once

#include <win32ui/dialog.h>

#include <cstring>
#include <string>
#include <vector>

namespace uitest {

// Appends header, strings and items to one byte vector, in the order in which the dialog manager
// reads them. Since the layout is sequential, items land in the order of the Item calls.
class TemplateBuilder {
 public:
  TemplateBuilder(DWORD style, DWORD exStyle, short x, short y, short cx, short cy, const char16_t* title,
                  WORD pointSize, const char16_t* face) {
    // DS_SETFONT is forced on because a point size and a face name always follow the title;
    // without the flag a reader would take them for the first item.
    DLGTEMPLATE t{style | DS_SETFONT, exStyle, 0, x, y, cx, cy};
    Raw(&t, sizeof t);
    Word(0);  // no menu
    Word(0);  // the dialog class
    String(title);
    Word(pointSize);
    String(face);
  }

  // classOrdinal: 0x80 button, 0x82 static, 0x85 combo box; or a class name.
  TemplateBuilder& Item(DWORD style, DWORD exStyle, short x, short y, short cx, short cy, WORD id, WORD classOrdinal,
                        const char16_t* className, const char16_t* text) {
    // Item headers start on a DWORD boundary, and the strings before them can end off it.
    Align();
    DLGITEMTEMPLATE item{style | WS_CHILD | WS_VISIBLE, exStyle, x, y, cx, cy, id};
    Raw(&item, sizeof item);
    if (classOrdinal != 0) {
      // 0xFFFF announces an ordinal in place of a class name string.
      Word(0xFFFF);
      Word(classOrdinal);
    } else {
      String(className);
    }
    String(text);
    Word(0);  // no creation data
    WORD count = 0;
    // The header's item count starts at 0 and grows with each item. It is copied out and back
    // because the header exists only as bytes in the vector.
    std::memcpy(&count, bytes_.data() + offsetof(DLGTEMPLATE, cdit), sizeof count);
    ++count;
    std::memcpy(bytes_.data() + offsetof(DLGTEMPLATE, cdit), &count, sizeof count);
    return *this;
  }

  // The pointer is good until the next Item call, which may move the vector's storage.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Word(WORD w) { Raw(&w, sizeof w); }
  void String(const char16_t* s) {
    for (; *s != 0; ++s) Word(static_cast<WORD>(*s));
    Word(0);
  }
  void Align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  std::vector<unsigned char> bytes_;
};

}  // namespace uitest
