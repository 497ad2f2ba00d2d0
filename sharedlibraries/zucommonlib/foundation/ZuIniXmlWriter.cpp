// Writing a dictionary as a property-list document.
#include <ZuIniArray.h>
#include <ZuIniValues.h>
#include <ZuIniXml.h>

#include <com/ptr.h>

#include <string>

namespace {

constexpr const char16_t* kTemplate =
    u"<?xml version=\"1.0\" encoding=\"utf-8\" ?><plist version=\"1.0\"><dict/></plist>";

// True when XML 1.0 can hold every character of text: tab, line breaks,
// U+0020-U+D7FF, U+E000-U+FFFD and whole surrogate pairs. Anything else
// would be written as a document the reader refuses.
bool XmlCanHold(const ZuString& text) {
  const char16_t* s = text.GetString();
  const int32_t length = text.GetLength();
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = s[i];
    if (c < 0x20) {
      if (c != u'\t' && c != u'\n' && c != u'\r') return false;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Builds the elements of one document. A text XML cannot hold makes the
// whole write fail, nested or not: a partial document would drop the value
// silently.
struct ZuIniPlistWriter {
  IXMLDOMDocument* document;
  ZuResult unwritable = ZU_OK;

  // A new element, with one text node when text is given.
  CComPtr<IXMLDOMElement> MakeElement(const char16_t* name, const ZuString* text) {
    CComPtr<IXMLDOMElement> element;
    CComBSTR tag(name);
    if (!tag || document->createElement(tag, &element) != S_OK) return nullptr;
    if (text != nullptr) {
      if (!XmlCanHold(*text)) {
        unwritable = ZU_E_XML_FORMAT;
        return nullptr;
      }
      CComBSTR content(static_cast<UINT>(text->GetLength()), text->GetString());
      CComPtr<IXMLDOMText> node;
      if (!content || document->createTextNode(content, &node) != S_OK) return nullptr;
      if (FAILED(element->appendChild(node, nullptr))) return nullptr;
    }
    return element;
  }

  CComPtr<IXMLDOMElement> MakeValue(ZuIniElement* element);
  ZuResult WriteEntries(IXMLDOMNode* parent, ZuIniDict* dict);
};

namespace {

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

}  // namespace

CComPtr<IXMLDOMElement> ZuIniPlistWriter::MakeValue(ZuIniElement* element) {
  ZuString text;
  switch (element->GetType()) {
    case ZuIniType_Bool: {
      bool value = false;
      element->GetBool(&value);
      return MakeElement(value ? u"true" : u"false", nullptr);
    }
    case ZuIniType_Int: {
      int64_t value = 0;
      element->GetInt64(&value);
      text.Format(u"%I64d", value);
      return MakeElement(u"integer", &text);
    }
    case ZuIniType_Real: {
      double value = 0.0;
      element->GetReal(&value);
      text.Format(u"%.15f", value);
      return MakeElement(u"real", &text);
    }
    case ZuIniType_String: element->GetString(&text); return MakeElement(u"string", &text);
    case ZuIniType_MemChunk: text = HexText(element); return MakeElement(u"data", &text);
    case ZuIniType_Date: text = DateText(element); return MakeElement(u"date", &text);
    case ZuIniType_Array: {
      CComPtr<IXMLDOMElement> array = MakeElement(u"array", nullptr);
      if (!array) return nullptr;
      // What could be written of a nested value is kept.
      for (int32_t i = 0; i < element->GetCount(); ++i) {
        CComPtr<IXMLDOMElement> item = MakeValue(element->GetAt(i));
        if (!item || FAILED(array->appendChild(item, nullptr))) break;
      }
      return array;
    }
    case ZuIniType_Dict: {
      CComPtr<IXMLDOMElement> dict = MakeElement(u"dict", nullptr);
      if (dict) WriteEntries(dict, static_cast<ZuIniDict*>(element));
      return dict;
    }
  }
  return nullptr;
}

// Walks the entries in place: finding each one by its index would make
// writing a large dictionary quadratic.
ZuResult ZuIniPlistWriter::WriteEntries(IXMLDOMNode* parent, ZuIniDict* dict) {
  for (const auto& [name, item] : dict->entries_) {
    CComPtr<IXMLDOMElement> key = MakeElement(u"key", &name);
    if (!key || FAILED(parent->appendChild(key, nullptr))) return ZU_E_OUT_OF_MEMORY;
    CComPtr<IXMLDOMElement> value = MakeValue(item.get());
    if (!value || FAILED(parent->appendChild(value, nullptr))) return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

ZuResult ZuIniWritePlist(IXMLDOMDocument* document, ZuIniDict* dict) {
  CComBSTR text(kTemplate);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (!text || FAILED(document->loadXML(text, &loaded)) || loaded != VARIANT_TRUE) return ZU_E_XML_IO;
  CComPtr<IXMLDOMElement> root;
  CComPtr<IXMLDOMNode> entries;
  if (document->get_documentElement(&root) != S_OK || root->get_firstChild(&entries) != S_OK) return ZU_E_XML_IO;
  ZuIniPlistWriter writer{document};
  const ZuResult written = writer.WriteEntries(entries, dict);
  return writer.unwritable != ZU_OK ? writer.unwritable : written;
}
