/*
 * Exercises DomDocument and DomNode: parsing text and files, refusing entities and malformed
 * input, building a tree, saving it and reading it back, and moving a node. The fixture gives each
 * test a fresh document and a temporary folder. Within a test the same document may be loaded
 * again and again, so a later load has to replace whatever the earlier one left. Tree checks
 * mostly go through a helper that lists a node's children in order, and file failures are checked
 * through GetLastError.
 */
#include <msxml/dom_document.h>

#include <win32/error.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdlib>
#include <fstream>

using msxml::DomDocument;
using msxml::DomNode;
using msxml::NodeType;

namespace {

class Dom : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp makes googletest skip the test body, so the tests can use
    // document_ without checking it for null.
    ASSERT_FALSE(folder_.Path().empty());
    document_ = DomDocument::Create();
    ASSERT_NE(document_, nullptr);
  }

  // Declared before document_ and therefore destroyed after it: the folder outlives the document
  // that reads from it.
  testing_support::TempFolder folder_;
  std::unique_ptr<DomDocument> document_;
};

// Follows the sibling links until a node tests false, so a childless node gives an empty vector.
// The result is a snapshot: moving nodes later does not change it.
std::vector<DomNode> Children(DomNode node) {
  std::vector<DomNode> children;
  for (DomNode child = node.FirstChild(); child; child = child.NextSibling()) children.push_back(child);
  return children;
}

}  // namespace

TEST_F(Dom, IndentedDocumentHasNoBlankTextNodes) {
  ASSERT_TRUE(document_->LoadText(
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      u"<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/PropertyList-1.0.dtd\">\n"
      u"<plist version=\"1.0\">\n"
      u"  <dict>\n"
      u"    <!-- note -->\n"
      u"    <key>Name</key>\n"
      u"    <string>  two  words </string>\n"
      u"    <data><![CDATA[raw <b>]]></data>\n"
      u"    <keep xml:space=\"preserve\">  </keep>\n"
      u"  </dict>\n"
      u"</plist>\n"))
      << document_->ParseError();
  DomNode root = document_->DocumentElement();
  EXPECT_EQ(root.Name(), u"plist");
  std::u16string version;
  EXPECT_TRUE(root.GetAttribute(u"version", &version));
  EXPECT_EQ(version, u"1.0");
  auto top = Children(root);
  // Kept line breaks would give the root three children here: blank text, dict, blank text.
  ASSERT_EQ(top.size(), 1u);
  auto entries = Children(top[0]);
  // Comment, key, string, data and keep. With the indentation kept there would be eleven, one
  // blank text before each entry and one after the last.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Type(), NodeType::Comment);
  EXPECT_EQ(entries[0].Value(), u" note ");
  EXPECT_EQ(entries[1].FirstChild().Type(), NodeType::Text);
  EXPECT_EQ(entries[1].FirstChild().Name(), u"#text");
  EXPECT_EQ(entries[2].FirstChild().Value(), u"  two  words ") << "text with words keeps its white space";
  EXPECT_EQ(entries[3].FirstChild().Type(), NodeType::CData);
  EXPECT_EQ(entries[3].FirstChild().Value(), u"raw <b>");
  // This text is blank too, but xml:space="preserve" keeps it.
  ASSERT_TRUE(entries[4].FirstChild());
  EXPECT_EQ(entries[4].FirstChild().Value(), u"  ");
  // Handles reached from above and from below must compare equal when they stand for the same
  // node.
  EXPECT_EQ(entries[1].Parent(), top[0]);
  EXPECT_EQ(document_->AsNode().Type(), NodeType::Document);
}

TEST_F(Dom, RefusesEntitiesDtdsAndOverDeepDocuments) {
  // A local DTD that would define an entity if it were loaded.
  folder_.Write("evil.dtd", "<!ENTITY secret \"SECRET\">");
  const std::u16string dtd = win32::Utf8ToUtf16(folder_.Native("evil.dtd"));
  ASSERT_TRUE(document_->LoadText(u"<!DOCTYPE a SYSTEM \"" + dtd + u"\"><a>x&secret;y</a>")) << document_->ParseError();
  EXPECT_EQ(document_->Xml().find(u"SECRET"), std::u16string::npos);

  // 5000 opening and 5000 closing tags match, so the text is well formed and only its depth can be
  // the ground for refusal.
  std::u16string deep;
  for (int i = 0; i < 5000; ++i) deep += u"<a>";
  for (int i = 0; i < 5000; ++i) deep += u"</a>";
  // The first three declare entities in an internal subset. The third never refers to its entity,
  // so the declaration alone has to be enough.
  const std::vector<std::u16string> refused = {
      u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
      u"<!DOCTYPE a [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;\">]><a>&l1;</a>",
      u"<!DOCTYPE a [<!ENTITY % p \"x\">]><a/>",
      deep,
      u"<a><b></a>",
      u"",
      u"text only",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(win32::Utf16ToUtf8(text.substr(0, 60)));
    EXPECT_FALSE(document_->LoadText(text));
    EXPECT_FALSE(document_->ParseError().empty());
    // The DTD load above succeeded and left a tree, so this also shows that a failed load does not
    // keep the old document.
    EXPECT_FALSE(document_->DocumentElement());
  }
}

TEST_F(Dom, LoadsFilesInTheirDeclaredEncoding) {
  // FF FE marks little-endian UTF-16, so the loop writes the low byte first: U+20AC becomes AC 20.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><s>\u00e9\u20ac</s>")) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  folder_.Write("utf16.xml", utf16);
  folder_.Write("latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s>\xE9</s>");
  folder_.Write("utf8.xml", "\xEF\xBB\xBF<s>\xC3\xA9</s>");
  for (const char* name : {"utf16.xml", "latin1.xml", "utf8.xml"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(document_->LoadFile(folder_.Native(name))) << document_->ParseError();
    // Just the first character is compared, because the UTF-16 file has a euro sign after it.
    EXPECT_EQ(document_->DocumentElement().FirstChild().Value().substr(0, 1), u"\u00e9");
  }
  // A text's declared encoding is ignored: the text is already decoded.
  ASSERT_TRUE(document_->LoadText(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s>\u20ac</s>"));
  EXPECT_EQ(document_->DocumentElement().FirstChild().Value(), u"\u20ac");

  // Cleared so that the code read below must come from LoadFile and not from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(document_->LoadFile(folder_.Native("missing.xml")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(document_->LoadFile(folder_.Native("no/such/dir.xml")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  folder_.Write("broken.xml", "<a>");
  EXPECT_FALSE(document_->LoadFile(folder_.Native("broken.xml")));
  EXPECT_NE(document_->ParseError().find("line 1"), std::string::npos) << document_->ParseError();
}

TEST_F(Dom, BuildsAndSavesADocument) {
  ASSERT_TRUE(
      document_->LoadText(u"<?xml version=\"1.0\" encoding=\"utf-8\" ?><plist version=\"1.0\"><dict/></plist>"));
  DomNode dict = document_->DocumentElement().FirstChild();
  ASSERT_EQ(dict.Name(), u"dict");
  DomNode key = document_->CreateElement(u"key");
  DomNode text = document_->CreateTextNode(u"a & <b>");
  // Text is given unescaped; the escapes appear when the document is written out.
  ASSERT_TRUE(text.AppendData(u" \u00e9"));
  ASSERT_TRUE(key.AppendChild(text));
  ASSERT_TRUE(dict.AppendChild(key));
  DomNode value = document_->CreateElement(u"string");
  ASSERT_TRUE(value.AppendChild(document_->CreateTextNode(u"one")));
  ASSERT_TRUE(value.AppendChild(document_->CreateTextNode(u"two")));
  EXPECT_EQ(Children(value).size(), 2u) << "appending does not merge text nodes";
  ASSERT_TRUE(dict.AppendChild(value));
  ASSERT_TRUE(dict.AppendChild(document_->CreateComment(u"c")));
  ASSERT_TRUE(dict.AppendChild(document_->CreateCDataSection(u"]x<")));
  EXPECT_TRUE(value.SetAttribute(u"lang", u"\"q\""));

  EXPECT_FALSE(key.AppendChild(dict)) << "an ancestor cannot become a child";
  EXPECT_FALSE(text.AppendChild(document_->CreateElement(u"x"))) << "text holds no children";
  EXPECT_FALSE(document_->AsNode().AppendChild(document_->CreateElement(u"second"))) << "one document element";
  // A refused name gives a node that tests false.
  EXPECT_FALSE(document_->CreateElement(u"bad name"));
  EXPECT_FALSE(document_->CreateElement(u""));
  auto other = DomDocument::Create();
  // A node can be appended only within the document that created it. A foreign child let in here
  // would also upset the count of four entries after reloading.
  EXPECT_FALSE(dict.AppendChild(other->CreateElement(u"foreign")));
  document_->CreateElement(u"never-appended").AppendChild(document_->CreateTextNode(u"freed with the document"));

  const std::string path = folder_.Native("out.xml");
  ASSERT_TRUE(document_->SaveFile(path));
  const std::string saved = folder_.Read("out.xml");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << saved;
  EXPECT_NE(saved.find("<key>a &amp; &lt;b&gt; \xC3\xA9</key><string lang=\"&quot;q&quot;\">onetwo</string>"
                       "<!--c--><![CDATA[]x<]]>"),
            std::string::npos)
      << saved;

  // A second document, so that these checks depend on the saved bytes alone.
  auto back = DomDocument::Create();
  ASSERT_TRUE(back->LoadFile(path)) << back->ParseError();
  auto entries = Children(back->DocumentElement().FirstChild());
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].FirstChild().Value(), u"a & <b> \u00e9");
  EXPECT_EQ(entries[3].Type(), NodeType::CData);
  const std::u16string xml = back->Xml();
  // Xml returns UTF-16 text and its declaration names no encoding, unlike the saved file's.
  EXPECT_EQ(xml.rfind(u"<?xml version=\"1.0\"?>", 0), 0u);
  EXPECT_NE(xml.find(u"<key>a &amp; &lt;b&gt; \u00e9</key>"), std::u16string::npos);

  SetLastError(0);
  EXPECT_FALSE(document_->SaveFile(folder_.Native("no/such/dir/out.xml")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Dom, AppendMovesANodeWithinTheTree) {
  ASSERT_TRUE(document_->LoadText(u"<r><a><x/></a><b/></r>"));
  auto top = Children(document_->DocumentElement());
  DomNode x = top[0].FirstChild();
  // x still has a parent here, so the append has to unlink it from the first element before
  // linking it to the second.
  ASSERT_TRUE(top[1].AppendChild(x));
  EXPECT_FALSE(top[0].FirstChild());
  EXPECT_EQ(top[1].FirstChild(), x);
  EXPECT_EQ(x.Parent(), top[1]);
  // Matching the whole root shows that x now occurs once, moved rather than copied.
  EXPECT_EQ(document_->Xml().find(u"<r><a/><b><x/></b></r>") != std::u16string::npos, true)
      << win32::Utf16ToUtf8(document_->Xml());
}
