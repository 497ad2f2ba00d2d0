// ZuIniDict: a dictionary of owned elements in the value tree, the root of
// a settings document and of its property-list XML form.
//
// Keys are unique and kept in unsigned UTF-16 code-unit order ('B' before
// 'a'); every walk by index, clearing and writing follows that order.
#pragma once

#include <ZuIniElement.h>

#include <com/bstr.h>

#include <map>
#include <memory>

// What GetKeyAt fills; value is borrowed from the tree.
struct ZuIniDictEntry {
  ZuString key;
  ZuIniElement* value = nullptr;
};

class ZuIniDict : public ZuIniElement {
 public:
  ~ZuIniDict() override;

  // A new empty root dictionary (NULL when out of memory), the only kind
  // that DestroyRoot deletes.
  static ZuIniDict* CreateRoot();
  // Deletes dict when CreateRoot made it; any other dictionary belongs to
  // its tree and is left alone. NULL is accepted.
  static void DestroyRoot(ZuIniDict* dict);

  ZuIniElementType GetType() override { return ZuIniType_Dict; }
  int32_t GetCount() override;
  ZuIniElement* Get(const ZuString& path) override;
  [[nodiscard]] ZuResult Remove(const ZuString& path) override;
  [[nodiscard]] ZuResult Set(const ZuString& path, ZuIniElementType type, int64_t value) override;
  // ZU_E_INI_NOT_FOUND when index >= count.
  [[nodiscard]] ZuResult GetKeyAt(uint32_t index, ZuIniDictEntry* out) override;
  // NULL when index >= count.
  virtual ZuIniElement* GetValueAt(uint32_t index);
  // Deletes every entry, in key order.
  void Clear();

  // The property-list form. Loading clears the dictionary first; entries
  // read before a failure stay. Saving writes the whole tree.
  [[nodiscard]] ZuResult LoadFromFile(const char16_t* path) override;
  [[nodiscard]] ZuResult SaveToFile(const char16_t* path) override;
  // The clipboard's text in that format (low 16 bits) as the document;
  // ZU_E_FAIL with the dictionary unchanged when there is none to read.
  [[nodiscard]] virtual ZuResult PasteFromClipboard(uint32_t format);
  // The document on the clipboard in that format (nothing for an empty one).
  [[nodiscard]] virtual ZuResult CopyToClipboard(uint32_t format);
  [[nodiscard]] virtual ZuResult LoadFromXMLString(const char16_t* text);
  // The document as a new BSTR the caller frees with SysFreeString.
  [[nodiscard]] virtual ZuResult GetXMLString(BSTR* out);

 protected:
  friend class ZuIniElement;
  friend struct ZuIniPlistWriter;
  ZuIniDict() = default;

 private:
  std::map<ZuString, std::unique_ptr<ZuIniElement>> entries_;
  bool owned_ = false;  // made by CreateRoot
};
