/*
 * Drives the DOM through its COM interfaces as a client would, judging each call by its HRESULT
 * together with its out parameter. Small helpers free returned strings, check result codes and
 * turn "no node" into a null pointer. Each fixture test starts with a new document and a temporary
 * folder, while the creation test sets up COM itself and goes through the module and class table.
 * The rest cover walking, building and saving, failed loads, refused input and blank text.
 */
#include <msxml/dom.h>

#include <com/apartment.h>
#include <com/classtable.h>
#include <com/ptr.h>
#include <win32/error.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Takes ownership: the BSTR is freed here, so it may be passed in just once. A null one gives an
// empty string.
std::u16string Take(BSTR text) {
  std::u16string copy(text ? text : u"", SysStringLen(text));
  SysFreeString(text);
  return copy;
}

// The result must not go to VariantClear, which would free a string that path frees again. A
// temporary path works as long as the VARIANT is used within the same full expression, as in
// load(PathVariant(Path("missing.xml")), &ok).
VARIANT PathVariant(const CComBSTR& path) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = path.m_str;  // borrowed: the caller keeps the string
  return v;
}

std::u16string NameOf(IXMLDOMNode* node) {
  BSTR name = nullptr;
  EXPECT_EQ(node->get_nodeName(&name), S_OK);
  return Take(name);
}

DOMNodeType TypeOf(IXMLDOMNode* node) {
  // Starts out as an invalid type, so a failed call cannot pass for a real kind of node.
  DOMNodeType type = NODE_INVALID;
  EXPECT_EQ(node->get_nodeType(&type), S_OK);
  return type;
}

// The result code is not checked, because S_FALSE is the normal answer for a node without
// children; callers test the pointer instead.
CComPtr<IXMLDOMNode> First(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  return child;
}

CComPtr<IXMLDOMNode> Next(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> sibling;
  node->get_nextSibling(&sibling);
  return sibling;
}

class DomCom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&doc_)),
              S_OK);
  }
  void TearDown() override { doc_.Release(); }
  bool LoadXml(const std::u16string& text) {
    CComBSTR bstr(static_cast<UINT>(text.size()), text.data());
    // Starts as true, so a failed load has to write false itself. The check below ties the two
    // results together: S_OK goes with true, S_FALSE with false.
    VARIANT_BOOL ok = VARIANT_TRUE;
    const HRESULT hr = doc_->loadXML(bstr, &ok);
    EXPECT_EQ(hr, ok == VARIANT_TRUE ? S_OK : S_FALSE);
    return ok == VARIANT_TRUE;
  }
  CComBSTR Path(const std::string& name) { return CComBSTR(folder_.Wide(name).c_str()); }

  testing_support::TempFolder folder_;
  CComPtr<IXMLDOMDocument> doc_;
};

}  // namespace

// The creation path of the property-list code: the version-specific module
// first, then the version-independent class.
TEST(DomComCreation, ModuleHasNoClassExportSoTheClassTableServesTheDocument) {
  // SUCCEEDED also accepts S_FALSE, which COM returns when this thread was already initialized.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  HMODULE module = LoadLibraryW(u"msxml4.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(GetProcAddress(module, "DllGetClassObject"), nullptr);
  // Any non-null address will do: the check for null below then proves that the failing call
  // cleared the pointer.
  void* factory = &factory;
  EXPECT_EQ(ComGetClassObjectFromModule(module, CLSID_DOMDocument40, IID_IClassFactory, &factory),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(CoGetClassObject(CLSID_DOMDocument40, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory),
            REGDB_E_CLASSNOTREG);

  CComPtr<IXMLDOMDocument> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&doc)),
            S_OK);
  // The document answers for IXMLDOMNode, the base of its own interface, but must not claim to be
  // an element.
  CComQIPtr<IXMLDOMNode> asNode(doc);
  EXPECT_TRUE(asNode);
  CComQIPtr<IXMLDOMElement> notElement(doc);
  EXPECT_FALSE(notElement);
  std::u16string name;
  EXPECT_TRUE(ComGetClassName(CLSID_DOMDocument, &name));
  EXPECT_EQ(name, u"DOMDocument");
  // The object has to go before its module is freed and COM is shut down, so this cannot wait for
  // the end of the scope.
  doc.Release();
  EXPECT_TRUE(FreeLibrary(module));
  CoUninitialize();
}

TEST_F(DomCom, WalksNodesWithTheirTypesNamesAndValues) {
  // The line breaks and indentation matter: they would be text nodes if blank text were kept, and
  // First(root) would not be dict.
  ASSERT_TRUE(
      LoadXml(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\">\n  <dict>\n    <!--c-->\n"
              u"    <key>k &amp; l</key>\n    <data><![CDATA[<raw>]]></data>\n    <e/>\n  </dict>\n</plist>\n"));
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc_->get_documentElement(&root), S_OK);
  EXPECT_EQ(NameOf(root), u"plist");
  VARIANT version;
  ASSERT_EQ(root->getAttribute(CComBSTR(u"version"), &version), S_OK);
  EXPECT_EQ(std::u16string(version.bstrVal), u"1.0");
  // getAttribute allocated the string in the VARIANT, and this frees it.
  VariantClear(&version);

  CComPtr<IXMLDOMNode> dict = First(root);
  ASSERT_TRUE(dict);
  EXPECT_FALSE(Next(dict)) << "blank text between elements is dropped";
  CComPtr<IXMLDOMNode> comment = First(dict);
  ASSERT_TRUE(comment);
  // Siblings come in document order: the comment, key, data and e.
  CComPtr<IXMLDOMNode> key = Next(comment);
  CComPtr<IXMLDOMNode> data = Next(key);
  CComPtr<IXMLDOMNode> empty = Next(data);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(Next(empty));

  EXPECT_EQ(TypeOf(dict), NODE_ELEMENT);
  EXPECT_EQ(TypeOf(comment), NODE_COMMENT);
  CComPtr<IXMLDOMNode> keyText = First(key);
  CComPtr<IXMLDOMNode> cdata = First(data);
  EXPECT_EQ(TypeOf(keyText), NODE_TEXT);
  EXPECT_EQ(TypeOf(cdata), NODE_CDATA_SECTION);
  EXPECT_EQ(NameOf(keyText), u"#text");

  VARIANT value;
  ASSERT_EQ(keyText->get_nodeValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // The parser has already resolved &amp;, so the value is the plain character.
  EXPECT_EQ(std::u16string(value.bstrVal), u"k & l");
  VariantClear(&value);
  ASSERT_EQ(cdata->get_nodeValue(&value), S_OK);
  EXPECT_EQ(std::u16string(value.bstrVal), u"<raw>");
  VariantClear(&value);
  // An element has no value of its own. Its text sits in the child node, which is why keyText was
  // asked above.
  EXPECT_EQ(key->get_nodeValue(&value), S_FALSE);
  EXPECT_EQ(value.vt, VT_NULL);
  BSTR text = nullptr;
  ASSERT_EQ(dict->get_text(&text), S_OK);
  // Text of all descendants in document order, "k & l" followed by "<raw>". The comment's "c" is
  // left out.
  EXPECT_EQ(Take(text), u"k & l<raw>");

  // A borrowed pointer that is not null at the start, so the check below shows that the call nulls
  // it. No reference is taken, so none is released.
  IXMLDOMNode* none = &*key;
  EXPECT_EQ(empty->get_firstChild(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);

  CComPtr<IXMLDOMDocument> owner;
  ASSERT_EQ(keyText->get_ownerDocument(&owner), S_OK);
  // The same pointer, not just an equal document: nodes hold the document object itself.
  EXPECT_EQ(static_cast<IXMLDOMDocument*>(owner), static_cast<IXMLDOMDocument*>(doc_));
  CComQIPtr<IXMLDOMText> asText(keyText);
  EXPECT_TRUE(asText);
  CComQIPtr<IXMLDOMText> commentIsNoText(comment);
  EXPECT_FALSE(commentIsNoText);
  CComQIPtr<IXMLDOMCharacterData> commentData(comment);
  EXPECT_TRUE(commentData);
}

TEST_F(DomCom, BuildsSavesAndLoadsBack) {
  ASSERT_TRUE(LoadXml(u"<?xml version=\"1.0\" encoding=\"utf-8\" ?><plist version=\"1.0\"><dict/></plist>"));
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc_->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNode> dict = First(root);

  CComPtr<IXMLDOMElement> key;
  ASSERT_EQ(doc_->createElement(CComBSTR(u"key"), &key), S_OK);
  CComPtr<IXMLDOMText> text;
  ASSERT_EQ(doc_->createTextNode(CComBSTR(u"a<"), &text), S_OK);
  ASSERT_EQ(text->appendData(CComBSTR(u"\u00e9\u20ac")), S_OK);
  LONG length = 0;
  ASSERT_EQ(text->get_length(&length), S_OK);
  // "a<" and the two appended characters make 4 UTF-16 units; as UTF-8 bytes they would be 7.
  EXPECT_EQ(length, 4);
  CComPtr<IXMLDOMNode> returned;
  ASSERT_EQ(key->appendChild(text, &returned), S_OK);
  // appendChild gives back the object that was passed in.
  EXPECT_EQ(static_cast<IXMLDOMNode*>(returned), static_cast<IXMLDOMNode*>(text));
  // The out parameter is optional, and null means the caller does not want the node back.
  ASSERT_EQ(dict->appendChild(key, nullptr), S_OK);
  CComPtr<IXMLDOMElement> flag;
  ASSERT_EQ(doc_->createElement(CComBSTR(u"true"), &flag), S_OK);
  ASSERT_EQ(dict->appendChild(flag, nullptr), S_OK);

  CComPtr<IXMLDOMElement> bad;
  EXPECT_EQ(doc_->createElement(CComBSTR(u"two words"), &bad), E_FAIL);
  // key is already inside dict here, so this would close a loop.
  EXPECT_EQ(key->appendChild(dict, nullptr), E_INVALIDARG) << "an ancestor cannot become a child";
  EXPECT_EQ(text->appendChild(flag, nullptr), E_INVALIDARG) << "text holds no children";
  CComPtr<IXMLDOMDocument> other;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  CComPtr<IXMLDOMElement> foreign;
  ASSERT_EQ(other->createElement(CComBSTR(u"foreign"), &foreign), S_OK);
  // The element belongs to another document, and nodes are not moved between documents.
  EXPECT_EQ(dict->appendChild(foreign, nullptr), E_INVALIDARG);

  BSTR xml = nullptr;
  ASSERT_EQ(doc_->get_xml(&xml), S_OK);
  // Searched for rather than compared, since the output of the whole document has more around the
  // root, such as the XML declaration. The "<" typed into the text node must come out escaped.
  EXPECT_NE(Take(xml).find(u"<plist version=\"1.0\"><dict><key>a&lt;\u00e9\u20ac</key><true/></dict></plist>"),
            std::u16string::npos);
  ASSERT_EQ(key->get_xml(&xml), S_OK);
  EXPECT_EQ(Take(xml), u"<key>a&lt;\u00e9\u20ac</key>");

  const CComBSTR path = Path("out.xml");
  ASSERT_EQ(doc_->save(PathVariant(path)), S_OK);
  // Read as raw bytes to check the encoding on disk: é must be C3 A9 and € must be E2 82 AC, with
  // a declaration that says UTF-8.
  std::ifstream in(folder_.Native("out.xml"), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_NE(bytes.str().find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_NE(bytes.str().find("<key>a&lt;\xC3\xA9\xE2\x82\xAC</key>"), std::string::npos) << bytes.str();

  // Loading again makes the old node objects stale rather than dangling.
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc_->load(PathVariant(path), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(dict->get_firstChild(&returned), E_UNEXPECTED);
  // returned held the text node before the call, so null shows that a stale object clears the out
  // parameter as well as failing.
  EXPECT_EQ(returned, nullptr);
  EXPECT_EQ(text->appendData(CComBSTR(u"x")), E_UNEXPECTED);
  // root still wraps a node of the earlier load, so it has to be fetched again before use.
  root.Release();
  ASSERT_EQ(doc_->get_documentElement(&root), S_OK);
  BSTR all = nullptr;
  ASSERT_EQ(root->get_text(&all), S_OK);
  EXPECT_EQ(Take(all), u"a<\u00e9\u20ac");

  // The Win32 error behind the failed save reaches the caller as an HRESULT instead of a plain
  // E_FAIL.
  EXPECT_EQ(doc_->save(PathVariant(Path("no/such/folder/out.xml"))), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(DomCom, LoadFailuresLeaveAnEmptyDocument) {
  VARIANT_BOOL ok = VARIANT_TRUE;
  // Cleared first, so the code read below must come from this load.
  SetLastError(0);
  EXPECT_EQ(doc_->load(PathVariant(Path("missing.xml")), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CComPtr<IXMLDOMElement> root;
  EXPECT_EQ(doc_->get_documentElement(&root), S_FALSE);
  EXPECT_EQ(root, nullptr);

  // Refused like a missing file, with S_FALSE and a false flag, since the argument has the right
  // type.
  EXPECT_EQ(doc_->load(PathVariant(CComBSTR(u"http://example.invalid/list.xml")), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  // A VARIANT that is not a string is a wrong call rather than a failed load, so it gets an error
  // code.
  EXPECT_EQ(doc_->load(number, &ok), E_INVALIDARG);

  ASSERT_TRUE(LoadXml(u"<a/>"));
  // The good document loaded just before must not survive: after the malformed text there is no
  // root at all, not the old <a/>.
  EXPECT_FALSE(LoadXml(u"<a><b></a>"));
  EXPECT_EQ(doc_->get_documentElement(&root), S_FALSE);
}

// Outside text is untrusted: entities, external resources and runaway
// nesting are refused, and the refusal is quick (the billion-laughs text
// would need gigabytes if it were expanded).
TEST_F(DomCom, RefusesHostileDocuments) {
  // The marker to look for: if it shows up in any output, the parser has read the file.
  std::ofstream(folder_.Native("secret.txt")) << "SECRET";
  const std::u16string secret = folder_.Wide("secret.txt");
  std::u16string laughs = u"<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    // Each level refers ten times to the one below, and level 1 to the base entity "lol". Level 9
    // thus stands for 10^9 copies of three characters, about 3 GB, from a text of well under a
    // kilobyte per level.
    const std::u16string prev =
        u"&lol" + (level == 1 ? std::u16string() : win32::Utf8ToUtf16(std::to_string(level - 1))) + u";";
    std::u16string body;
    for (int i = 0; i < 10; ++i) body += prev;
    laughs += u"<!ENTITY lol" + win32::Utf8ToUtf16(std::to_string(level)) + u" \"" + body + u"\">";
  }
  laughs += u"]><lolz>&lol9;</lolz>";
  std::u16string deep;
  // Well-formed on purpose, so that the depth alone is the reason for refusing it.
  for (int i = 0; i < 100000; ++i) deep += u"<a>";
  for (int i = 0; i < 100000; ++i) deep += u"</a>";

  // One text for each reason to refuse: entity growth, an external entity in the content, an
  // external parameter entity in the DTD, and nesting depth.
  const std::u16string hostile[] = {
      laughs,
      u"<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + u"\">]><a>&x;</a>",
      u"<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://example.invalid/p.dtd\"> %p;]><a/>",
      deep,
  };
  for (const auto& text : hostile) {
    // Cut to 80 characters because the deep text is 100000 * 3 + 100000 * 4 = 700000 long.
    SCOPED_TRACE(win32::Utf16ToUtf8(text.substr(0, 80)));
    EXPECT_FALSE(LoadXml(text));
    BSTR xml = nullptr;
    // Reading the document still works after a refused load and gives a string that can be
    // searched.
    ASSERT_EQ(doc_->get_xml(&xml), S_OK);
    EXPECT_EQ(Take(xml).find(u"SECRET"), std::u16string::npos);
  }
  // An external DTD is never read: the document loads, the reference stays
  // unexpanded.
  ASSERT_TRUE(LoadXml(u"<!DOCTYPE a SYSTEM \"file://" + secret + u"\"><a>&x;</a>"));
  BSTR xml = nullptr;
  ASSERT_EQ(doc_->get_xml(&xml), S_OK);
  EXPECT_EQ(Take(xml).find(u"SECRET"), std::u16string::npos);

  // Just turning these options on is refused. Clients that set them to false, which matches what
  // the loader does, get S_OK.
  EXPECT_EQ(doc_->put_resolveExternals(VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(doc_->put_validateOnParse(VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(doc_->put_resolveExternals(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc_->put_validateOnParse(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc_->put_async(VARIANT_FALSE), S_OK);
}

TEST_F(DomCom, PreserveWhiteSpaceKeepsBlankText) {
  const std::u16string text = u"<r>\n  <a/>\n</r>";
  ASSERT_TRUE(LoadXml(text));
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc_->get_documentElement(&root), S_OK);
  // By default the blank text before <a/> is dropped, so the first child is the element.
  EXPECT_EQ(TypeOf(First(root)), NODE_ELEMENT);
  ASSERT_EQ(doc_->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
  // The same text is loaded again after the option is set, since the tree of the first load was
  // built without blank text.
  ASSERT_TRUE(LoadXml(text));
  root.Release();
  ASSERT_EQ(doc_->get_documentElement(&root), S_OK);
  // Now the first child is the line break and two spaces in front of <a/>.
  EXPECT_EQ(TypeOf(First(root)), NODE_TEXT);
}
