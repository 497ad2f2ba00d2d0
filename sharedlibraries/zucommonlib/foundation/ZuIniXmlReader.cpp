// Reading a property-list document into a dictionary.
#include <ZuIniArray.h>
#include <ZuIniValues.h>
#include <ZuIniXml.h>
#include <ZuSystem.h>

#include <com/ptr.h>
#include <win32/wcrt.h>

#include <string>
#include <vector>

namespace {

// What a node stands for in the document.
enum NodeCode {
  kInteger = 1,
  kReal = 2,
  kString = 3,
  kData = 4,
  kDate = 5,
  kArray = 6,
  kDict = 7,
  kKey = 8,
  kTrue = 9,
  kFalse = 10,
  kComment = 11,
  kText = 12,
  kPlist = 14,
  kOther = 15,
};

// Takes over a string the DOM handed out: copies it, then frees it, so the caller must not use
// text afterwards. Null gives an empty string, since SysStringLen reads null as length 0 and
// SysFreeString ignores it.
std::u16string TakeBstr(BSTR text) {
  std::u16string copy(text != nullptr ? text : u"", SysStringLen(text));
  SysFreeString(text);
  return copy;
}

// Element names are compared exactly, case included. A DOM call that fails is reported as kOther,
// so callers treat such a node like an unknown one.
NodeCode Classify(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  if (FAILED(node->get_nodeType(&type))) return kOther;
  if (type == NODE_COMMENT) return kComment;
  if (type == NODE_TEXT || type == NODE_CDATA_SECTION) return kText;
  if (type != NODE_ELEMENT) return kOther;
  BSTR name = nullptr;
  if (FAILED(node->get_nodeName(&name))) return kOther;
  static const struct {
    const char16_t* name;
    NodeCode code;
  } kNames[] = {{u"integer", kInteger}, {u"real", kReal},   {u"string", kString}, {u"data", kData},
                {u"date", kDate},       {u"array", kArray}, {u"dict", kDict},     {u"key", kKey},
                {u"true", kTrue},       {u"false", kFalse}, {u"plist", kPlist}};
  const std::u16string text = TakeBstr(name);
  for (const auto& entry : kNames) {
    if (text == entry.name) return entry.code;
  }
  return kOther;
}

// The DOM answers S_FALSE, which counts as success, when there is no such node. Hence the test
// against S_OK; the null result ends the callers' loops.
CComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> child;
  if (node->get_firstChild(&child) != S_OK) child.Release();
  return child;
}

CComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> sibling;
  if (node->get_nextSibling(&sibling) != S_OK) sibling.Release();
  return sibling;
}

// The value of the element's first text child; empty when it has none.
std::u16string ElementText(IXMLDOMNode* element) {
  // Comments ahead of the text are skipped, and so are CDATA sections, because only NODE_TEXT
  // counts here. The first text node ends the search: text split by a comment, as in 12<!-- -->34,
  // gives "12".
  for (CComPtr<IXMLDOMNode> child = FirstChild(element); child; child = NextSibling(child)) {
    DOMNodeType type = NODE_INVALID;
    if (FAILED(child->get_nodeType(&type)) || type != NODE_TEXT) continue;
    VARIANT value;
    VariantInit(&value);
    std::u16string text;
    if (SUCCEEDED(child->get_nodeValue(&value)) && value.vt == VT_BSTR) {
      text.assign(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
    }
    // Frees the string inside the variant, so its characters must have been copied into text
    // before this.
    VariantClear(&value);
    return text;
  }
  return {};
}

// Gives 0 to 15 for any input, without an error case. Only the low byte counts, and a unit that is
// no hex digit yields its low four bits: 'g' (0x67) gives 7.
int HexDigit(char16_t unit) {
  const unsigned low = unit & 0xFF;
  if (low >= '0' && low <= '9') return static_cast<int>(low - '0');
  if (low >= 'A' && low <= 'F') return static_cast<int>(low - 'A' + 10);
  if (low >= 'a' && low <= 'f') return static_cast<int>(low - 'a' + 10);
  return static_cast<int>(low & 0x0F);
}

ZuResult ReadData(const std::u16string& text, ZuIniElement* element) {
  // An odd last digit is dropped: "4f6" has one pair and gives the single byte 0x4F. Text without
  // a pair leaves the element as it was placed.
  const size_t pairs = text.size() / 2;
  if (pairs == 0) return ZU_OK;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(pairs);
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < pairs; ++i) {
    bytes[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  }
  // The memory file only borrows the vector's storage, so bytes has to live until SetData has
  // returned.
  ZuMemoryFile source(bytes.data(), bytes.size());
  return element->SetData(source, 0, ~uint64_t{0});
}

// Six numbers, each followed by one separator of any kind; a field past the
// end of the text reads as 0.
ZuResult ReadDate(const std::u16string& text, ZuIniElement* element) {
  // The element has been placed by now, and ReadDict and ReadArray go on despite this result, so
  // an empty date stays in its container with its initial value.
  if (text.empty()) return ZU_E_XML_IO;
  int32_t fields[6] = {};
  size_t at = 0;
  for (int32_t& field : fields) {
    if (at >= text.size()) break;
    // The conversion stops at the first non-digit, and at then moves past the digits and one
    // separator. In "2024:01:02T03:04:05Z" the first field reads 2024 and at goes from 0 to 5,
    // where 01 begins.
    field = _wtoi(text.c_str() + at);
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
    if (at < text.size()) ++at;
  }
  ZuDateTime date;
  // With a year below 100 the date is stored just as its constructor left it.
  if (fields[0] >= 100) date.SetDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
  return element->SetDate(date);
}

// Works on its own copy because the separator is replaced in place; _wtof expects the decimal
// point of the current C locale.
double ReadReal(std::u16string text) {
  ZuReplaceDecimalSeparator(text.data());
  return _wtof(text.c_str());
}

// Declared ahead because the three readers call each other: ReadValue descends into containers,
// and these call ReadValue for their contents.
ZuResult ReadDict(IXMLDOMNode* node, ZuIniDict* dict);
ZuResult ReadArray(IXMLDOMNode* node, ZuIniArray* array);

// Makes the element for one value node and fills it. place makes an empty
// element of a type where it belongs and hands it back (NULL when it was
// refused, for example for a key that exists).
template <class Place>
ZuResult ReadValue(IXMLDOMNode* node, Place place) {
  ZuIniElement* element = nullptr;
  const NodeCode code = Classify(node);
  switch (code) {
    // Integers, strings and booleans are complete with the initial value passed to place, so
    // element is not used afterwards. Text that does not start with a number gives 0.
    case kInteger: return place(ZuIniType_Int, _wtoi64(ElementText(node).c_str()), &element);
    case kReal: {
      if (const ZuResult r = place(ZuIniType_Real, 0, &element); r != ZU_OK) return r;
      const double value = ReadReal(ElementText(node));
      // The element was placed with 0, so only another value has to be set.
      return value != 0.0 ? element->SetReal(value) : ZU_OK;
    }
    case kString: {
      // Held in a local so that the pointer made from it stays valid until place has returned.
      const std::u16string text = ElementText(node);
      return place(ZuIniType_String, ZuIniStringValue(text.c_str()), &element);
    }
    case kData:
      if (const ZuResult r = place(ZuIniType_MemChunk, 0, &element); r != ZU_OK) return r;
      return ReadData(ElementText(node), element);
    case kDate:
      if (const ZuResult r = place(ZuIniType_Date, 0, &element); r != ZU_OK) return r;
      return ReadDate(ElementText(node), element);
    case kArray:
      if (const ZuResult r = place(ZuIniType_Array, 0, &element); r != ZU_OK) return r;
      // The container is placed before its children are read, so they go straight into the final
      // tree. The cast relies on place having made the type it was asked for.
      return ReadArray(node, static_cast<ZuIniArray*>(element));
    case kDict:
      if (const ZuResult r = place(ZuIniType_Dict, 0, &element); r != ZU_OK) return r;
      return ReadDict(node, static_cast<ZuIniDict*>(element));
    case kTrue:
    case kFalse: return place(ZuIniType_Bool, code == kTrue ? 1 : 0, &element);
    case kComment: return ZU_OK;
    default: return ZU_E_XML_FORMAT;
  }
}

CComPtr<IXMLDOMNode> NextNonComment(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> next = NextSibling(node);
  while (next && Classify(next) == kComment) next = NextSibling(next);
  return next;
}

ZuResult ReadDict(IXMLDOMNode* node, ZuIniDict* dict) {
  for (CComPtr<IXMLDOMNode> child = FirstChild(node); child; child = NextSibling(child)) {
    const NodeCode code = Classify(child);
    if (code == kComment) continue;
    // Ends this dictionary at the first node that is not a key, but the entries read so far stay
    // in dict.
    if (code != kKey) return ZU_E_XML_FORMAT;
    const ZuString name(ElementText(child).c_str());
    if (name.IsEmpty()) return ZU_E_XML_FORMAT;
    CComPtr<IXMLDOMNode> value = NextNonComment(child);
    if (!value) return ZU_OK;  // a key without a value is dropped
    // A '/' would make the name a path into another entry; such a key
    // cannot be held, so its value is left out.
    if (name.ReverseFind(u'/') < 0) {
      // The result is not passed on: a refused key or an unreadable value affects this entry
      // alone, and reading continues with the next key.
      ReadValue(value, [&](ZuIniElementType type, int64_t initial, ZuIniElement** made) {
        const ZuResult result = dict->Set(name, type, initial);
        if (result == ZU_OK) *made = dict->Get(name);
        return result;
      });
    }
    // Steps onto the value so that the loop's NextSibling moves past it to the next key.
    child = value;
  }
  return ZU_OK;
}

ZuResult ReadArray(IXMLDOMNode* node, ZuIniArray* array) {
  for (CComPtr<IXMLDOMNode> child = FirstChild(node); child; child = NextSibling(child)) {
    if (Classify(child) == kComment) continue;
    ReadValue(child, [&](ZuIniElementType type, int64_t initial, ZuIniElement** made) {
      // Counted afresh for each value, so one that could not be placed leaves no hole: with two
      // elements held, the next goes to index 2.
      const int32_t at = array->GetCount();
      const ZuResult result = array->InsertAt(at, type, initial);
      if (result == ZU_OK) *made = array->GetAt(at);
      return result;
    });
  }
  return ZU_OK;
}

}  // namespace

// Fills dict from the first dict element under the plist root; other children before it are passed
// over and later ones are not looked at. Without a root element, the probe of probePath decides
// the result.
ZuResult ZuIniReadPlist(IXMLDOMDocument* document, ZuIniDict* dict, const char16_t* probePath) {
  CComPtr<IXMLDOMElement> root;
  if (document->get_documentElement(&root) != S_OK || !root) {
    return ZuIniProbeTarget(probePath, false, ZU_E_XML_NO_ROOT);
  }
  if (Classify(root) != kPlist) return ZU_E_XML_FORMAT;
  for (CComPtr<IXMLDOMNode> child = FirstChild(root); child; child = NextSibling(child)) {
    if (Classify(child) == kDict) return ReadDict(child, dict);
  }
  return ZU_E_XML_FORMAT;
}
