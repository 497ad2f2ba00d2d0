// Writing a dictionary as a property-list document.
#include <ZuIniArray.h>
#include <ZuIniValues.h>
#include <ZuIniXml.h>

#include <com/ptr.h>

#include <string>

namespace {

constexpr const char16_t* kTemplate =
    u"<?xml version=\"1.0\" encoding=\"utf-8\" ?><plist version=\"1.0\"><dict/></plist>";

// A new element, with one text node when text is given.
CComPtr<IXMLDOMElement> MakeElement(IXMLDOMDocument* document, const char16_t* name, const ZuString* text) {
  CComPtr<IXMLDOMElement> element;
  CComBSTR tag(name);
  if (!tag || document->createElement(tag, &element) != S_OK) return nullptr;
  if (text != nullptr) {
    CComBSTR content(static_cast<UINT>(text->GetLength()), text->GetString());
    CComPtr<IXMLDOMText> node;
    if (!content || document->createTextNode(content, &node) != S_OK) return nullptr;
    if (FAILED(element->appendChild(node, nullptr))) return nullptr;
  }
  return element;
}

ZuString HexText(ZuIniElement* chunk) {
  ZuMemoryFile bytes;
  chunk->GetData(bytes);
  static const char16_t kDigits[] = u"0123456789abcdef";
  const uint8_t* data = bytes.GetData();
  const uint64_t size = static_cast<uint64_t>(bytes.GetSize());
  std::u16string text;
  text.reserve(static_cast<size_t>(size) * 2);
  for (uint64_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return ZuString(text.c_str());
}

// The written text of a date; an invalid date has no fields to write and
// gets the empty text, which reads back as an invalid date.
ZuString DateText(ZuIniElement* element) {
  ZuDateTime date;
  element->GetDate(&date);
  ZuString text;
  if (!date.IsValid()) return text;
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, dayOfWeek = 0;
  date.GetComponents(year, month, day, hour, minute, second, dayOfWeek);
  text.Format(u"%04ld:%02ld:%02ldT%02ld:%02ld:%02ldZ", year, month, day, hour, minute, second);
  return text;
}

ZuResult WriteEntries(IXMLDOMDocument* document, IXMLDOMNode* parent, ZuIniDict* dict);

CComPtr<IXMLDOMElement> MakeValue(IXMLDOMDocument* document, ZuIniElement* element) {
  ZuString text;
  switch (element->GetType()) {
    case ZuIniType_Bool: {
      bool value = false;
      element->GetBool(&value);
      return MakeElement(document, value ? u"true" : u"false", nullptr);
    }
    case ZuIniType_Int: {
      int64_t value = 0;
      element->GetInt64(&value);
      text.Format(u"%I64d", value);
      return MakeElement(document, u"integer", &text);
    }
    case ZuIniType_Real: {
      double value = 0.0;
      element->GetReal(&value);
      text.Format(u"%.15f", value);
      return MakeElement(document, u"real", &text);
    }
    case ZuIniType_String:
      element->GetString(&text);
      return MakeElement(document, u"string", &text);
    case ZuIniType_MemChunk:
      text = HexText(element);
      return MakeElement(document, u"data", &text);
    case ZuIniType_Date:
      text = DateText(element);
      return MakeElement(document, u"date", &text);
    case ZuIniType_Array: {
      CComPtr<IXMLDOMElement> array = MakeElement(document, u"array", nullptr);
      if (!array) return nullptr;
      // What could be written of a nested value is kept.
      for (int32_t i = 0; i < element->GetCount(); ++i) {
        CComPtr<IXMLDOMElement> item = MakeValue(document, element->GetAt(i));
        if (!item || FAILED(array->appendChild(item, nullptr))) break;
      }
      return array;
    }
    case ZuIniType_Dict: {
      CComPtr<IXMLDOMElement> dict = MakeElement(document, u"dict", nullptr);
      if (dict) WriteEntries(document, dict, static_cast<ZuIniDict*>(element));
      return dict;
    }
  }
  return nullptr;
}

ZuResult WriteEntries(IXMLDOMDocument* document, IXMLDOMNode* parent, ZuIniDict* dict) {
  const int32_t count = dict->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    ZuIniDictEntry entry;
    if (dict->GetKeyAt(static_cast<uint32_t>(i), &entry) != ZU_OK) return ZU_E_OUT_OF_MEMORY;
    CComPtr<IXMLDOMElement> key = MakeElement(document, u"key", &entry.key);
    if (!key || FAILED(parent->appendChild(key, nullptr))) return ZU_E_OUT_OF_MEMORY;
    CComPtr<IXMLDOMElement> value = MakeValue(document, entry.value);
    if (!value || FAILED(parent->appendChild(value, nullptr))) return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

}  // namespace

ZuResult ZuIniWritePlist(IXMLDOMDocument* document, ZuIniDict* dict) {
  CComBSTR text(kTemplate);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (!text || FAILED(document->loadXML(text, &loaded)) || loaded != VARIANT_TRUE) return ZU_E_XML_IO;
  CComPtr<IXMLDOMElement> root;
  CComPtr<IXMLDOMNode> entries;
  if (document->get_documentElement(&root) != S_OK || root->get_firstChild(&entries) != S_OK) return ZU_E_XML_IO;
  return WriteEntries(document, entries, dict);
}
