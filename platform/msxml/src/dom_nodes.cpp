// The node objects: one per kind of node, each a light wrapper that holds
// its document object and checks that the node is still part of it.
#include "dom_objects.h"

#include <win32/error.h>

namespace msxml {
namespace {

// Shared behaviour of the node objects: Derived is the final class and Interface the COM interface
// it offers. Every method that uses node_ must check Live first, since after a new load node_ may
// point at freed memory.
template <class Derived, class Interface>
class NodeObjectBase : public ComObject<Derived, Interface, IDomNodeAccess> {
 public:
  NodeObjectBase(DocumentObject* document, DomNode node)
      : document_(document), node_(node), generation_(document->Generation()) {}

  STDMETHODIMP get_nodeName(BSTR* name) override {
    if (!Live()) return E_UNEXPECTED;
    return ReturnBstr(node_.Name(), name);
  }
  STDMETHODIMP get_nodeValue(VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    if (!Live()) return E_UNEXPECTED;
    // The out VARIANT counts as uninitialized, so it is set up without freeing any earlier
    // content. If the string allocation fails later, the caller gets an empty VARIANT.
    VariantInit(value);
    const NodeType type = node_.Type();
    if (type != NodeType::Text && type != NodeType::CData && type != NodeType::Comment &&
        type != NodeType::ProcessingInstruction) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    BSTR text = nullptr;
    const HRESULT hr = ReturnBstr(node_.Value(), &text);
    if (FAILED(hr)) return hr;
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }
  // The cast relies on NodeType and DOMNodeType using the same numbers, so a kind added to one
  // needs the same value in the other.
  STDMETHODIMP get_nodeType(DOMNodeType* type) override {
    if (type == nullptr) return E_POINTER;
    if (!Live()) return E_UNEXPECTED;
    *type = static_cast<DOMNodeType>(node_.Type());
    return S_OK;
  }
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override {
    if (!Live()) return Stale(parent);
    return ReturnNode(document_, node_.Parent(), parent);
  }
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override {
    if (!Live()) return Stale(child);
    return ReturnNode(document_, node_.FirstChild(), child);
  }
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override {
    if (!Live()) return Stale(sibling);
    return ReturnNode(document_, node_.NextSibling(), sibling);
  }
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override {
    if (document == nullptr) return E_POINTER;
    *document = nullptr;
    if (!Live()) return E_UNEXPECTED;
    // The caller receives its own reference and must release it.
    document_->AddRef();
    *document = document_;
    return S_OK;
  }
  STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
    if (!Live()) return Stale(outNewChild);
    return AppendTo(document_, node_, newChild, outNewChild);
  }
  STDMETHODIMP get_text(BSTR* text) override {
    if (!Live()) return E_UNEXPECTED;
    return ReturnBstr(node_.Text(), text);
  }
  STDMETHODIMP get_xml(BSTR* xml) override {
    if (!Live()) return E_UNEXPECTED;
    return ReturnBstr(node_.Xml(), xml);
  }

  bool GetCoreNode(DomNode* node) override {
    if (!Live()) return false;
    *node = node_;
    return true;
  }

 protected:
  // A node object made at generation 1 is live until a load raises the document to 2. It never
  // becomes live again, because the document's number only goes up.
  bool Live() const { return document_->Generation() == generation_; }
  static HRESULT Stale(IXMLDOMNode** out) {
    if (out != nullptr) *out = nullptr;
    return E_UNEXPECTED;
  }

  // A strong reference: the tree belongs to the document object, so a client that keeps just one
  // node keeps the whole tree alive.
  CComPtr<DocumentObject> document_;
  DomNode node_;
  uint64_t generation_;
};

// Base members are reached through this-> because the base depends on the template parameters, and
// plain names would not be looked up in it.
template <class Derived, class Interface>
class CharacterDataBase : public NodeObjectBase<Derived, Interface> {
 public:
  using NodeObjectBase<Derived, Interface>::NodeObjectBase;

  STDMETHODIMP get_data(BSTR* data) override {
    if (!this->Live()) return E_UNEXPECTED;
    return ReturnBstr(this->node_.Value(), data);
  }
  // Counts UTF-16 units: "a<é€" is 4, though it takes 7 bytes in the tree, and a character outside
  // the basic plane counts as 2.
  STDMETHODIMP get_length(LONG* length) override {
    if (length == nullptr) return E_POINTER;
    if (!this->Live()) return E_UNEXPECTED;
    *length = static_cast<LONG>(this->node_.Value().size());
    return S_OK;
  }
  STDMETHODIMP appendData(BSTR data) override {
    if (!this->Live()) return E_UNEXPECTED;
    // ReturnNode makes these objects just for text, CDATA and comment nodes, the kinds AppendData
    // accepts, so a wrong kind cannot be the cause of a failure here.
    return this->node_.AppendData(std::u16string_view(data ? data : u"", SysStringLen(data))) ? S_OK : E_OUTOFMEMORY;
  }
};

class ElementObject final : public NodeObjectBase<ElementObject, IXMLDOMElement> {
 public:
  using NodeObjectBase::NodeObjectBase;

  STDMETHODIMP get_tagName(BSTR* name) override { return get_nodeName(name); }
  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    if (!Live()) return E_UNEXPECTED;
    VariantInit(value);
    std::u16string text;
    // A missing attribute gives VT_NULL and S_FALSE; one that is present but empty gives a VT_BSTR
    // of length 0 and S_OK.
    if (!node_.GetAttribute(std::u16string_view(name ? name : u"", SysStringLen(name)), &text)) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    BSTR copy = nullptr;
    const HRESULT hr = ReturnBstr(text, &copy);
    if (FAILED(hr)) return hr;
    value->vt = VT_BSTR;
    value->bstrVal = copy;
    return S_OK;
  }
  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override {
    if (!Live()) return E_UNEXPECTED;
    // No conversion is tried: numbers and other types must be turned into strings by the caller.
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    const std::u16string_view text(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
    return node_.SetAttribute(std::u16string_view(name ? name : u"", SysStringLen(name)), text) ? S_OK : E_FAIL;
  }
};

class TextObject final : public CharacterDataBase<TextObject, IXMLDOMText> {
 public:
  using CharacterDataBase::CharacterDataBase;
};

// Offers character data but not IXMLDOMText, so a client can tell a comment from text by
// QueryInterface. CDATA shares TextObject and is told apart by its node type.
class CommentObject final : public CharacterDataBase<CommentObject, IXMLDOMCharacterData> {
 public:
  using CharacterDataBase::CharacterDataBase;
};

// Takes the kinds without an interface of their own here, such as processing instructions and
// document types.
class PlainNodeObject final : public NodeObjectBase<PlainNodeObject, IXMLDOMNode> {
 public:
  using NodeObjectBase::NodeObjectBase;
};

// Detach passes the reference held by object to the caller, so no AddRef is needed. On failure out
// is not touched; ReturnNode has nulled it by then.
template <class T>
[[nodiscard]] HRESULT Hand(CComPtr<T> object, IXMLDOMNode** out) {
  if (!object) return E_OUTOFMEMORY;
  *out = static_cast<IXMLDOMNode*>(object.Detach());
  return S_OK;
}

}  // namespace

// An empty text still gives a non-null BSTR of length 0, so null can only mean that the allocation
// failed. The caller frees the string.
HRESULT ReturnBstr(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Every call makes a new wrapper, so two requests for one node give different pointers and clients
// cannot compare them for identity. "No such node" is S_FALSE, which passes SUCCEEDED, so callers
// have to look at the pointer.
HRESULT ReturnNode(DocumentObject* document, DomNode node, IXMLDOMNode** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!node) return S_FALSE;
  switch (node.Type()) {
    case NodeType::Document:
      // The document is the exception: it hands out itself, not a wrapper.
      document->AddRef();
      *out = document;
      return S_OK;
    case NodeType::Element: return Hand(ElementObject::Make(document, node), out);
    case NodeType::Text:
    case NodeType::CData: return Hand(TextObject::Make(document, node), out);
    case NodeType::Comment: return Hand(CommentObject::Make(document, node), out);
    default: return Hand(PlainNodeObject::Make(document, node), out);
  }
}

HRESULT AppendTo(DocumentObject* document, DomNode parent, IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
  if (outNewChild != nullptr) *outNewChild = nullptr;
  if (newChild == nullptr) return E_INVALIDARG;
  CComPtr<IDomNodeAccess> access;
  DomNode child;
  // Fails for a node object of another implementation, which lacks IDomNodeAccess, and for a stale
  // one, whose GetCoreNode returns false. Both count as a bad argument.
  if (FAILED(newChild->QueryInterface(IID_PPV_ARGS(&access))) || !access->GetCoreNode(&child)) {
    return E_INVALIDARG;
  }
  if (child.OwnerDocument() != &document->Core() || !parent.AppendChild(child)) return E_INVALIDARG;
  if (outNewChild != nullptr) {
    // Returns the object the caller passed in, not a fresh wrapper, so the pointer keeps its
    // identity.
    newChild->AddRef();
    *outNewChild = newChild;
  }
  return S_OK;
}

}  // namespace msxml
