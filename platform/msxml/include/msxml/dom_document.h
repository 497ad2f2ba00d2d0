// The XML document object model the property-list form uses, as plain C++
// on libxml2.
//
// Loading never touches the network, never loads a DTD and never expands an
// entity: a document that declares entities is refused, and libxml2's depth
// and size limits stay in force. As in the platform's DOM with white space
// not preserved, text nodes made only of white space (space, tab, CR, LF) are
// dropped unless an ancestor says xml:space="preserve".
//
// Nodes belong to their document: a DomNode is a light handle that stays
// valid until the document is destroyed or loads again. Nodes created but
// never appended are freed with the document.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace msxml {

// Node type numbers of the DOM.
enum class NodeType {
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  EntityReference = 5,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
  DocumentType = 10,
  Other = 0,
};

class DomDocument;

class DomNode {
 public:
  DomNode() = default;
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const DomNode& other) const { return node_ == other.node_; }

  NodeType Type() const;
  // The qualified name of an element; "#text", "#cdata-section", "#comment",
  // "#document" for the others.
  std::u16string Name() const;
  // The content of a text, CDATA, comment or processing-instruction node;
  // empty for elements and documents.
  std::u16string Value() const;
  // The text and CDATA content of the node and everything below it, in
  // document order; Value() for a text, CDATA, comment or instruction node.
  std::u16string Text() const;
  // The node and everything below it as markup (no declaration).
  std::u16string Xml() const;

  DomNode FirstChild() const;
  DomNode NextSibling() const;
  DomNode Parent() const;
  DomDocument* OwnerDocument() const { return document_; }

  // Appends child at the end of this node's children, moving it when it is
  // elsewhere in the tree. False when this node cannot hold children, when
  // child belongs to another document or is this node or one of its
  // ancestors. Adjacent text nodes are not merged.
  bool AppendChild(DomNode child);
  // Adds text at the end of a text, CDATA or comment node.
  bool AppendData(std::u16string_view text);

  // Attributes of an element.
  bool GetAttribute(std::u16string_view name, std::u16string* value) const;
  bool SetAttribute(std::u16string_view name, std::u16string_view value);
  std::vector<std::pair<std::u16string, std::u16string>> Attributes() const;

 private:
  friend class DomDocument;
  DomNode(DomDocument* document, _xmlNode* node) : document_(document), node_(node) {}
  DomDocument* document_ = nullptr;
  _xmlNode* node_ = nullptr;
};

class DomDocument {
 public:
  // Largest document accepted from a file or a text, in bytes.
  static constexpr size_t kMaxDocumentBytes = 64u << 20;

  // A new, empty document (nullptr when memory runs out).
  static std::unique_ptr<DomDocument> Create();
  ~DomDocument();
  DomDocument(const DomDocument&) = delete;
  DomDocument& operator=(const DomDocument&) = delete;

  // Loads a file (a native path) whose encoding is found from its byte-order
  // mark or declaration. False on a read or parse failure: the last error is
  // set from the file system for a file that cannot be read, and
  // ParseError() tells what was wrong. The document is then empty.
  bool LoadFile(const std::string& nativePath);
  // Loads text; a declared encoding is ignored.
  bool LoadText(std::u16string_view text);
  const std::string& ParseError() const { return parseError_; }
  // Keeps white-space-only text nodes in later loads (off by default).
  void SetPreserveWhiteSpace(bool preserve) { preserveWhiteSpace_ = preserve; }
  bool PreserveWhiteSpace() const { return preserveWhiteSpace_; }

  DomNode AsNode() { return DomNode(this, reinterpret_cast<_xmlNode*>(doc_)); }
  DomNode DocumentElement();

  // New nodes of this document, not yet in its tree. An element name that is
  // not an XML name gives an empty node.
  DomNode CreateElement(std::u16string_view name);
  DomNode CreateTextNode(std::u16string_view text);
  DomNode CreateCDataSection(std::u16string_view text);
  DomNode CreateComment(std::u16string_view text);

  // Writes the document as UTF-8 with a declaration that says so. False with
  // the last error set when the file cannot be written.
  bool SaveFile(const std::string& nativePath) const;
  // The document as text, with a declaration without encoding.
  std::u16string Xml() const;

 private:
  friend class DomNode;
  DomDocument() = default;
  bool Parse(const std::string& bytes, const char* encoding, int extraOptions);
  void Reset();
  DomNode Track(_xmlNode* node);  // empty node when node is null or cannot be kept

  _xmlDoc* doc_ = nullptr;
  std::vector<_xmlNode*> created_;  // may still be outside the tree
  std::string parseError_;
  bool preserveWhiteSpace_ = false;
};

}  // namespace msxml
