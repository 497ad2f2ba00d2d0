// The document object: the COM face of the DOM core's document.
#include "dom_objects.h"

#include <win32/error.h>
#include <win32/unicode.h>

namespace msxml {
namespace {

// A null BSTR means an empty string in COM, so a literal stands in for the null pointer and
// SysStringLen gives 0. The view borrows the caller's memory and must not outlive the call.
std::u16string_view View(BSTR text) { return std::u16string_view(text ? text : u"", SysStringLen(text)); }

// "scheme://..." names a resource on the network, never a file here.
bool IsUrl(std::u16string_view name) {
  const size_t colon = name.find(u"://");
  if (colon == std::u16string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = name[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return false;
  }
  return true;
}

}  // namespace

DocumentObject::DocumentObject() : core_(DomDocument::Create()) {}

HRESULT CreateDocumentObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  // The local pointer holds one reference and QueryInterface adds the caller's own. If riid is not
  // supported, leaving this scope drops the only reference and the object goes away.
  CComPtr<DocumentObject> document = DocumentObject::Make();
  if (!document || !document->IsUsable()) return E_OUTOFMEMORY;
  return document->QueryInterface(riid, ppv);
}

static ComClassRegistration s_domDocumentClass(CLSID_DOMDocument, CreateDocumentObject, u"DOMDocument");

STDMETHODIMP DocumentObject::get_nodeName(BSTR* name) { return ReturnBstr(u"#document", name); }

STDMETHODIMP DocumentObject::get_nodeValue(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  value->vt = VT_NULL;
  return S_FALSE;
}

STDMETHODIMP DocumentObject::get_nodeType(DOMNodeType* type) {
  if (type == nullptr) return E_POINTER;
  *type = NODE_DOCUMENT;
  return S_OK;
}

// An empty DomNode makes ReturnNode null the out pointer and answer S_FALSE: a document has no
// parent, and below no sibling.
STDMETHODIMP DocumentObject::get_parentNode(IXMLDOMNode** parent) { return ReturnNode(this, DomNode(), parent); }

STDMETHODIMP DocumentObject::get_firstChild(IXMLDOMNode** child) {
  return ReturnNode(this, core_->AsNode().FirstChild(), child);
}

STDMETHODIMP DocumentObject::get_nextSibling(IXMLDOMNode** sibling) { return ReturnNode(this, DomNode(), sibling); }

STDMETHODIMP DocumentObject::get_ownerDocument(IXMLDOMDocument** document) {
  if (document == nullptr) return E_POINTER;
  *document = nullptr;
  return S_FALSE;
}

STDMETHODIMP DocumentObject::appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
  return AppendTo(this, core_->AsNode(), newChild, outNewChild);
}

STDMETHODIMP DocumentObject::get_text(BSTR* text) { return ReturnBstr(core_->AsNode().Text(), text); }

STDMETHODIMP DocumentObject::get_xml(BSTR* xml) { return ReturnBstr(core_->Xml(), xml); }

STDMETHODIMP DocumentObject::get_documentElement(IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  IXMLDOMNode* node = nullptr;
  // ReturnNode wraps an element in an ElementObject, which is what makes the downcast below valid.
  // With no root or on failure node stays null, and so does the result.
  const HRESULT hr = ReturnNode(this, core_->DocumentElement(), &node);
  *element = static_cast<IXMLDOMElement*>(node);  // the document element is always an element
  return hr;
}

STDMETHODIMP DocumentObject::createElement(BSTR tagName, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  *element = nullptr;
  const DomNode node = core_->CreateElement(View(tagName));
  // A name the core refuses, such as "two words", comes back as an empty node.
  if (!node) return E_FAIL;
  IXMLDOMNode* made = nullptr;
  const HRESULT hr = ReturnNode(this, node, &made);
  *element = static_cast<IXMLDOMElement*>(made);
  return hr;
}

STDMETHODIMP DocumentObject::createTextNode(BSTR data, IXMLDOMText** text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  const DomNode node = core_->CreateTextNode(View(data));
  if (!node) return E_OUTOFMEMORY;
  IXMLDOMNode* made = nullptr;
  const HRESULT hr = ReturnNode(this, node, &made);
  *text = static_cast<IXMLDOMText*>(made);
  return hr;
}

HRESULT DocumentObject::LoadResult(bool loaded, VARIANT_BOOL* isSuccessful) {
  *isSuccessful = loaded ? VARIANT_TRUE : VARIANT_FALSE;
  return loaded ? S_OK : S_FALSE;
}

STDMETHODIMP DocumentObject::load(VARIANT source, VARIANT_BOOL* isSuccessful) {
  if (isSuccessful == nullptr) return E_POINTER;
  *isSuccessful = VARIANT_FALSE;
  // Refused before the generation changes, so a call with the wrong type leaves the document and
  // its node objects usable.
  if (source.vt != VT_BSTR) return E_INVALIDARG;
  // Raised before the core touches the tree and whatever the outcome: a failed load also discards
  // the old nodes, so the objects that wrap them must turn stale too.
  ++generation_;
  const std::u16string_view name = View(source.bstrVal);
  if (IsUrl(name)) {
    core_->LoadText(u"");  // leaves the document empty, as every failed load does
    // Set after LoadText, so that nothing done in there can replace the error the caller reads.
    SetLastError(ERROR_INVALID_PARAMETER);
    return LoadResult(false, isSuccessful);
  }
  return LoadResult(core_->LoadFile(win32::PathToNative(name)), isSuccessful);
}

STDMETHODIMP DocumentObject::loadXML(BSTR text, VARIANT_BOOL* isSuccessful) {
  if (isSuccessful == nullptr) return E_POINTER;
  ++generation_;
  return LoadResult(core_->LoadText(View(text)), isSuccessful);
}

STDMETHODIMP DocumentObject::save(VARIANT destination) {
  if (destination.vt != VT_BSTR) return E_INVALIDARG;
  const std::u16string_view name = View(destination.bstrVal);
  if (name.empty() || IsUrl(name)) return E_INVALIDARG;
  if (core_->SaveFile(win32::PathToNative(name))) return S_OK;
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, which would report a failed save as a success, so a zero error
  // becomes E_FAIL.
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

STDMETHODIMP DocumentObject::put_async(VARIANT_BOOL) { return S_OK; }  // loads always finish before returning

STDMETHODIMP DocumentObject::put_validateOnParse(VARIANT_BOOL validate) {
  // Validation cannot be turned on. Asking for it is an error rather than being ignored, so the
  // caller learns that its document will not be validated.
  return validate == VARIANT_FALSE ? S_OK : E_INVALIDARG;
}

STDMETHODIMP DocumentObject::put_resolveExternals(VARIANT_BOOL resolve) {
  return resolve == VARIANT_FALSE ? S_OK : E_INVALIDARG;
}

STDMETHODIMP DocumentObject::put_preserveWhiteSpace(VARIANT_BOOL preserve) {
  // Any nonzero value counts as true, not just VARIANT_TRUE, which is -1.
  core_->SetPreserveWhiteSpace(preserve != VARIANT_FALSE);
  return S_OK;
}

// Needs no staleness check, because the node is fetched anew on each call. A document passed to
// appendChild gets through this step and is then refused by DomNode::AppendChild.
bool DocumentObject::GetCoreNode(DomNode* node) {
  *node = core_->AsNode();
  return true;
}

}  // namespace msxml
