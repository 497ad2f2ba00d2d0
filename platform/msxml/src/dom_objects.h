// The COM objects behind msxml/dom.h: one document object owning the DOM
// core's document, and light node objects that keep it alive.
#pragma once

#include <msxml/dom.h>
#include <msxml/dom_document.h>

#include <com/object.h>

#include <cstdint>
#include <memory>

namespace msxml {

// Found by QueryInterface on every node object of this layer, so that
// appendChild can reach the core node behind an IXMLDOMNode.
RAVELIN_DEFINE_GUID(IID_IDomNodeAccess, 0x6b1d3f60, 0x2c4e, 0x4a8e, 0x9d, 0x1f, 0x5a, 0x7e, 0x20, 0x41, 0xc3, 0x11);
struct IDomNodeAccess : IUnknown {
  // False when the node is stale (its document loaded again).
  virtual bool GetCoreNode(DomNode* node) = 0;

 protected:
  ~IDomNodeAccess() = default;
};

class DocumentObject;

class DocumentObject final : public ComObject<DocumentObject, IXMLDOMDocument, IDomNodeAccess> {
 public:
  DocumentObject();

  bool IsUsable() const { return core_ != nullptr; }
  DomDocument& Core() { return *core_; }
  // Changes with every load: node objects of an older load are stale.
  uint64_t Generation() const { return generation_; }

  // IXMLDOMNode
  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP get_nodeType(DOMNodeType* type) override;
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override;
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override;
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override;
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override;
  STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override;
  STDMETHODIMP get_text(BSTR* text) override;
  STDMETHODIMP get_xml(BSTR* xml) override;

  // IXMLDOMDocument
  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override;
  STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override;
  STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override;
  STDMETHODIMP load(VARIANT source, VARIANT_BOOL* isSuccessful) override;
  STDMETHODIMP loadXML(BSTR text, VARIANT_BOOL* isSuccessful) override;
  STDMETHODIMP save(VARIANT destination) override;
  STDMETHODIMP put_async(VARIANT_BOOL isAsync) override;
  STDMETHODIMP put_validateOnParse(VARIANT_BOOL validate) override;
  STDMETHODIMP put_resolveExternals(VARIANT_BOOL resolve) override;
  STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL preserve) override;

  // IDomNodeAccess
  bool GetCoreNode(DomNode* node) override;

 private:
  [[nodiscard]] HRESULT LoadResult(bool loaded, VARIANT_BOOL* isSuccessful);

  std::unique_ptr<DomDocument> core_;
  uint64_t generation_ = 0;
};

// Creation function of the class table entry.
[[nodiscard]] HRESULT CreateDocumentObject(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Shared helpers of the node and document objects.
[[nodiscard]] HRESULT ReturnBstr(const std::u16string& text, BSTR* out);
[[nodiscard]] HRESULT ReturnNode(DocumentObject* document, DomNode node, IXMLDOMNode** out);
[[nodiscard]] HRESULT AppendTo(DocumentObject* document, DomNode parent, IXMLDOMNode* newChild,
                               IXMLDOMNode** outNewChild);

}  // namespace msxml

RAVELIN_COM_INTERFACE(msxml::IDomNodeAccess, IUnknown, msxml::IID_IDomNodeAccess);
