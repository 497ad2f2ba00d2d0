// The XML DOM as COM objects: a document class registered in the class table
// under CLSID_DOMDocument, over the DOM core of dom_document.h.
//
//   CComPtr<IXMLDOMDocument> doc;
//   CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)&doc);
//   VARIANT_BOOL ok; doc->loadXML(text, &ok);
//
// Loading is always synchronous and safe for outside text: no network, no
// DTD loading, no external or internal entities, libxml2's depth and size
// limits. put_resolveExternals(VARIANT_TRUE) and put_validateOnParse
// (VARIANT_TRUE) are refused with E_INVALIDARG rather than silently ignored.
// White space: text nodes made only of blanks are dropped on load unless
// preserveWhiteSpace is set.
//
// Node objects are wrappers made on demand: two calls may hand out
// different objects for the same node. A node stays usable while its
// document object lives and has not loaded another document; after that its
// methods fail with E_UNEXPECTED.
//
// Conventions of the getters: S_OK with the result; S_FALSE and NULL when
// there is no such node (no child, no sibling, no document element);
// E_POINTER for a NULL out-pointer.
#pragma once

#include <com/bstr.h>
#include <com/unknown.h>
#include <com/variant.h>

typedef enum tagDOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
} DOMNodeType;

RAVELIN_DEFINE_GUID(IID_IXMLDOMNode, 0x2933bf80, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60);
RAVELIN_DEFINE_GUID(IID_IXMLDOMDocument, 0x2933bf81, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60);
RAVELIN_DEFINE_GUID(IID_IXMLDOMCharacterData, 0x2933bf84, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e,
                    0x60);
RAVELIN_DEFINE_GUID(IID_IXMLDOMElement, 0x2933bf86, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60);
RAVELIN_DEFINE_GUID(IID_IXMLDOMText, 0x2933bf87, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60);

// The version-independent document class (served by the class table) and the
// version-specific one (served only by a module's DllGetClassObject; this
// platform has none).
RAVELIN_DEFINE_GUID(CLSID_DOMDocument, 0xf6d90f11, 0x9c73, 0x11d3, 0xb3, 0x2e, 0x00, 0xc0, 0x4f, 0x99, 0x0b, 0xb4);
RAVELIN_DEFINE_GUID(CLSID_DOMDocument40, 0x88d969c0, 0xf192, 0x11d4, 0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5);

struct IXMLDOMDocument;

struct IXMLDOMNode : IUnknown {
  // The element's qualified name; "#text", "#cdata-section", "#comment",
  // "#document" for the others.
  STDMETHOD(get_nodeName)(BSTR* name) = 0;
  // VT_BSTR for text, CDATA, comment and instruction nodes; VT_NULL for the
  // others.
  STDMETHOD(get_nodeValue)(VARIANT* value) = 0;
  STDMETHOD(get_nodeType)(DOMNodeType* type) = 0;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) = 0;
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) = 0;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) = 0;
  // S_FALSE and NULL for the document itself.
  STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) = 0;
  // Appends newChild (moving it when it is in the tree already) and hands it
  // back in *outNewChild when that is not NULL. E_INVALIDARG when newChild is
  // not a node of this document or cannot go here (a node below itself,
  // children of a text node, a second document element).
  STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
  // The text content of the node and everything below it.
  STDMETHOD(get_text)(BSTR* text) = 0;
  // The node as markup; for the document with an XML declaration.
  STDMETHOD(get_xml)(BSTR* xml) = 0;

 protected:
  ~IXMLDOMNode() = default;
};
RAVELIN_COM_INTERFACE(IXMLDOMNode, IUnknown, IID_IXMLDOMNode);

struct IXMLDOMCharacterData : IXMLDOMNode {
  STDMETHOD(get_data)(BSTR* data) = 0;
  STDMETHOD(get_length)(LONG* length) = 0;
  STDMETHOD(appendData)(BSTR data) = 0;

 protected:
  ~IXMLDOMCharacterData() = default;
};
RAVELIN_COM_INTERFACE(IXMLDOMCharacterData, IXMLDOMNode, IID_IXMLDOMCharacterData);

// Text and CDATA nodes.
struct IXMLDOMText : IXMLDOMCharacterData {
 protected:
  ~IXMLDOMText() = default;
};
RAVELIN_COM_INTERFACE(IXMLDOMText, IXMLDOMCharacterData, IID_IXMLDOMText);

struct IXMLDOMElement : IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* name) = 0;
  // VT_BSTR, or S_FALSE and VT_NULL when the attribute is missing.
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) = 0;
  // value must be VT_BSTR.
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) = 0;

 protected:
  ~IXMLDOMElement() = default;
};
RAVELIN_COM_INTERFACE(IXMLDOMElement, IXMLDOMNode, IID_IXMLDOMElement);

struct IXMLDOMDocument : IXMLDOMNode {
  // S_FALSE and NULL when the document is empty.
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) = 0;
  // New nodes of this document, outside its tree until appended. E_FAIL for
  // a name that is not an XML name.
  STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) = 0;
  STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) = 0;
  // Loads a file; source must be VT_BSTR holding a native path (a URL with a
  // scheme is refused). S_OK and VARIANT_TRUE, or S_FALSE and VARIANT_FALSE
  // with the document left empty; the thread's last error then tells why a
  // file could not be read.
  STDMETHOD(load)(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
  // Parses text; a declared encoding is ignored. S_OK/S_FALSE as load.
  STDMETHOD(loadXML)(BSTR text, VARIANT_BOOL* isSuccessful) = 0;
  // Writes the document as UTF-8 to a native path (VT_BSTR).
  // HRESULT_FROM_WIN32 of the file system's error when it cannot.
  STDMETHOD(save)(VARIANT destination) = 0;
  STDMETHOD(put_async)(VARIANT_BOOL isAsync) = 0;
  STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) = 0;
  STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) = 0;
  STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};
RAVELIN_COM_INTERFACE(IXMLDOMDocument, IXMLDOMNode, IID_IXMLDOMDocument);
