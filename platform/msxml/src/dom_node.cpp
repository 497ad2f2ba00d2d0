/*
 * Reads and edits a libxml2 tree through small handles, each a document pointer plus a node
 * pointer. Text is UTF-16 on the outside and UTF-8 in the tree, so strings are converted on every
 * way in and out. Navigation returns new handles with the same document pointer, and AppendChild
 * compares that pointer to keep nodes of different documents apart. An empty handle answers with
 * an empty result or false, so calls can be chained without checks. Nothing here frees a node.
 */
#include <msxml/dom_document.h>

#include <win32/unicode.h>

#include <libxml/tree.h>

namespace msxml {
namespace {

std::u16string Wide(const xmlChar* text) {
  return text ? win32::Utf8ToUtf16(reinterpret_cast<const char*>(text)) : std::u16string();
}

std::u16string QualifiedName(const xmlNode* node) {
  // libxml2 stores prefix and local name apart: "x:a" is name "a" with a namespace of prefix "x".
  // A default namespace has no prefix, and the bare name is returned.
  std::u16string name = Wide(node->name);
  if (node->ns && node->ns->prefix) name = Wide(node->ns->prefix) + u":" + name;
  return name;
}

// Other kinds can have a children pointer too, but for an entity reference it leads to the
// entity's declaration, and following it would leave the tree.
bool CanHoldChildren(const xmlNode* node) { return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE; }

}  // namespace

NodeType DomNode::Type() const {
  if (!node_) return NodeType::Other;
  switch (node_->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_ENTITY_REF_NODE: return NodeType::EntityReference;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE: return NodeType::Document;
    case XML_DTD_NODE: return NodeType::DocumentType;
    default: return NodeType::Other;
  }
}

std::u16string DomNode::Name() const {
  if (!node_) return {};
  switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return QualifiedName(node_);
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE: return u"#document";
    default: return Wide(node_->name);
  }
}

std::u16string DomNode::Value() const {
  if (!node_) return {};
  switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return Wide(node_->content);
    default: return {};
  }
}

std::u16string DomNode::Text() const {
  if (!node_) return {};
  if (!CanHoldChildren(node_)) return Value();
  std::u16string text;
  // Iterative walk: depth is bounded by the parser, but built trees are not.
  const xmlNode* at = node_->children;
  // For <a>x<b>y</b>z</a> this adds x, goes down into b, adds y, climbs back to b since y has no
  // next sibling, then adds z: "xyz". The climb stops at direct children of node_, so the siblings
  // of node_ itself are not visited. Comments add nothing.
  while (at) {
    if (at->type == XML_TEXT_NODE || at->type == XML_CDATA_SECTION_NODE) text += Wide(at->content);
    if (at->type == XML_ELEMENT_NODE && at->children) {
      at = at->children;
      continue;
    }
    while (at && !at->next && at->parent != node_) at = at->parent;
    at = at ? at->next : nullptr;
  }
  return text;
}

std::u16string DomNode::Xml() const {
  if (!node_) return {};
  if (node_->type == XML_DOCUMENT_NODE) return document_->Xml();
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) return {};
  std::u16string text;
  // Level 0 and format 0 add no indentation, so the markup shows just what the tree holds. A
  // negative result leaves text empty, and the buffer is freed on both paths.
  if (xmlNodeDump(buffer, node_->doc, node_, 0, 0) >= 0) {
    text = win32::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                               static_cast<size_t>(xmlBufferLength(buffer))));
  }
  xmlBufferFree(buffer);
  return text;
}

DomNode DomNode::FirstChild() const {
  if (!node_ || !CanHoldChildren(node_)) return {};
  return DomNode(document_, node_->children);
}

DomNode DomNode::NextSibling() const {
  if (!node_ || node_->type == XML_DOCUMENT_NODE) return {};
  return DomNode(document_, node_->next);
}

DomNode DomNode::Parent() const {
  if (!node_ || node_->type == XML_DOCUMENT_NODE) return {};
  return DomNode(document_, node_->parent);
}

bool DomNode::AppendChild(DomNode child) {
  // A node linked into another document's tree would still name its old document as owner, so
  // nodes do not cross over.
  if (!node_ || !child.node_ || child.document_ != document_ || !CanHoldChildren(node_)) return false;
  xmlNode* c = child.node_;
  if (c->type == XML_DOCUMENT_NODE || c->type == XML_ATTRIBUTE_NODE || c->type == XML_DTD_NODE) return false;
  // Starts at node_ itself, so a node can be put neither under itself nor under one of its
  // descendants. Such a cycle would keep tree walks from ending.
  for (const xmlNode* at = node_; at; at = at->parent) {
    if (at == c) return false;
  }
  if (node_->type == XML_DOCUMENT_NODE) {
    // A document holds one element and no text.
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) return false;
    // The present root may be appended again, which moves it to the end, after a trailing comment
    // for example. A second element is refused.
    if (c->type == XML_ELEMENT_NODE && xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(node_)) && c->parent != node_) {
      return false;
    }
  }
  // Linked by hand: xmlAddChild would merge adjacent text nodes and free
  // the one a caller still holds.
  xmlUnlinkNode(c);
  c->parent = node_;
  c->next = nullptr;
  c->prev = node_->last;
  if (node_->last) {
    node_->last->next = c;
  } else {
    node_->children = c;
  }
  node_->last = c;
  return true;
}

bool DomNode::AppendData(std::u16string_view text) {
  if (!node_ ||
      (node_->type != XML_TEXT_NODE && node_->type != XML_CDATA_SECTION_NODE && node_->type != XML_COMMENT_NODE)) {
    return false;
  }
  const std::string utf8 = win32::Utf16ToUtf8(text);
  // The length is in UTF-8 bytes, not UTF-16 units: "é€" is 2 units but 2 + 3 = 5 bytes.
  return xmlTextConcat(node_, BAD_CAST utf8.data(), static_cast<int>(utf8.size())) == 0;
}

bool DomNode::GetAttribute(std::u16string_view name, std::u16string* value) const {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return false;
  const std::u16string wanted(name);
  for (const xmlAttr* attr = node_->properties; attr; attr = attr->next) {
    // Compared with the prefix, so an attribute written x:id is found as "x:id" and not as "id".
    if (QualifiedName(reinterpret_cast<const xmlNode*>(attr)) != wanted) continue;
    // The value is a list of text and entity reference nodes, joined here into a new string that
    // must go back through xmlFree. A null string becomes an empty value, and the result is still
    // true because the attribute exists.
    xmlChar* text = xmlNodeListGetString(node_->doc, attr->children, 1);
    *value = Wide(text);
    xmlFree(text);
    return true;
  }
  return false;
}

bool DomNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return false;
  const std::string n = win32::Utf16ToUtf8(name), v = win32::Utf16ToUtf8(value);
  // xmlValidateQName returns 0 for a valid name, and its second argument of 0 allows no blanks
  // around it. xmlSetProp replaces the value of an attribute that already exists.
  if (n.empty() || xmlValidateQName(BAD_CAST n.c_str(), 0) != 0) return false;
  return xmlSetProp(node_, BAD_CAST n.c_str(), BAD_CAST v.c_str()) != nullptr;
}

std::vector<std::pair<std::u16string, std::u16string>> DomNode::Attributes() const {
  std::vector<std::pair<std::u16string, std::u16string>> result;
  if (!node_ || node_->type != XML_ELEMENT_NODE) return result;
  for (const xmlAttr* attr = node_->properties; attr; attr = attr->next) {
    xmlChar* text = xmlNodeListGetString(node_->doc, attr->children, 1);
    result.emplace_back(QualifiedName(reinterpret_cast<const xmlNode*>(attr)), Wide(text));
    xmlFree(text);
  }
  return result;
}

}  // namespace msxml
