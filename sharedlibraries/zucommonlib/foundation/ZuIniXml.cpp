// Loading and saving a dictionary in its property-list form.
#include <ZuFile.h>
#include <ZuIniXml.h>

#include <com/apartment.h>
#include <com/classtable.h>
#include <win32/file.h>
#include <win32/module.h>

namespace {

// Only borrows the string. The result must not be passed to VariantClear, which would free a
// string its CComBSTR still owns.
VARIANT PathVariant(BSTR path) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = path;
  return v;
}

}  // namespace

// Tries to obtain an XML document and records failure in status_, as a constructor returns
// nothing. Callers check Status() before they use Document().
ZuXmlParser::ZuXmlParser() {
  module_ = LoadLibraryW(u"msxml4.dll");
  const HRESULT init = CoInitialize(nullptr);
  // RPC_E_CHANGED_MODE means COM already runs on this thread under another threading model. It can
  // be used, but this call then owes no CoUninitialize.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    status_ = ZU_E_COM_INIT;
    return;
  }
  comInitialised_ = SUCCEEDED(init);
  if (module_ != nullptr) {
    IClassFactory* factory = nullptr;
    // Asks the loaded module directly for its class object, so this class need not be registered
    // on the system.
    if (SUCCEEDED(ComGetClassObjectFromModule(module_, CLSID_DOMDocument40, IID_IClassFactory,
                                              reinterpret_cast<void**>(&factory)))) {
      if (FAILED(factory->CreateInstance(nullptr, IID_IXMLDOMDocument, reinterpret_cast<void**>(&document_)))) {
        document_ = nullptr;
      }
      factory->Release();
    }
  }
  // Falls back to the registered document class when the module was not loaded or gave no
  // document.
  if (document_ == nullptr && FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER,
                                                      IID_IXMLDOMDocument, reinterpret_cast<void**>(&document_)))) {
    document_ = nullptr;
  }
  if (document_ == nullptr) status_ = ZU_E_XML_NO_DOCUMENT;
}

ZuXmlParser::~ZuXmlParser() {
  // The order matters: the document is released while COM is still up and before the module that
  // may hold its code is unloaded.
  if (document_ != nullptr) document_->Release();
  if (comInitialised_) CoUninitialize();
  if (module_ != nullptr) FreeLibrary(module_);
}

// Turns a vague XML failure into a precise one. If the target cannot be opened, that error is
// returned; if it can, the trouble lies elsewhere and fallback is returned. A file that opens but
// holds malformed XML thus gives ZU_E_XML_IO.
ZuResult ZuIniProbeTarget(const char16_t* path, bool forWriting, ZuResult fallback) {
  const ZuString target(path);
  // Noted before the open, so that a file which appears only through a write probe is deleted
  // again below.
  const bool existed = !target.IsEmpty() && GetFileAttributesW(target.GetString()) != INVALID_FILE_ATTRIBUTES;
  ZuFile file(target);
  const ZuResult opened = file.Open(forWriting ? ZuOpenMode_ReadWrite : ZuOpenMode_Read, ZuShare_Read);
  if (opened != ZU_OK) return opened;
  static_cast<void>(file.Close());  // only opened to see that it can be
  if (forWriting && !existed) DeleteFileW(target.GetString());
  return fallback;
}

namespace {

// Clears dict, then parses the document load brings in and reads it.
// probePath explains a failed load: the file, or "" for a text.
template <class Load>
ZuResult LoadDocument(ZuIniDict* dict, const char16_t* probePath, Load load) {
  // The former content is gone even when the load then fails.
  dict->Clear();
  ZuXmlParser parser;
  if (parser.Status() != ZU_OK) return parser.Status();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = load(parser.Document(), &loaded);
  if (hr == E_OUTOFMEMORY) return ZU_E_OUT_OF_MEMORY;
  // The parser can return a success code and still report through loaded that nothing was loaded,
  // so both are checked.
  if (FAILED(hr) || loaded != VARIANT_TRUE) return ZuIniProbeTarget(probePath, false, ZU_E_XML_IO);
  return ZuIniReadPlist(parser.Document(), dict, probePath);
}

}  // namespace

ZuResult ZuIniDict::LoadFromFile(const char16_t* path) {
  CComBSTR name(path != nullptr ? path : u"");
  // A null path is treated as an empty one. If the string could not be allocated, the probe path
  // still must not be null, and the callback reports E_OUTOFMEMORY.
  return LoadDocument(this, name.m_str ? name.m_str : u"", [&](IXMLDOMDocument* document, VARIANT_BOOL* loaded) {
    return name ? document->load(PathVariant(name), loaded) : E_OUTOFMEMORY;
  });
}

ZuResult ZuIniDict::LoadFromXMLString(const char16_t* text) {
  CComBSTR xml(text != nullptr ? text : u"");
  return LoadDocument(this, u"", [&](IXMLDOMDocument* document, VARIANT_BOOL* loaded) {
    return xml ? document->loadXML(xml, loaded) : E_OUTOFMEMORY;
  });
}

ZuResult ZuIniDict::SaveToFile(const char16_t* path) {
  ZuXmlParser parser;
  if (parser.Status() != ZU_OK) return parser.Status();
  // A document that could not be built completely is not saved: it would
  // replace a good file with part of the tree.
  if (const ZuResult written = ZuIniWritePlist(parser.Document(), this); written != ZU_OK) return written;
  CComBSTR name(path != nullptr ? path : u"");
  if (!name) return ZU_E_OUT_OF_MEMORY;
  // The write probe tells a target that cannot be written from a failure within the XML library.
  if (FAILED(parser.Document()->save(PathVariant(name)))) return ZuIniProbeTarget(name, true, ZU_E_XML_IO);
  return ZU_OK;
}

// On success the caller owns the string and frees it with SysFreeString, or lets a CComBSTR do so
// as CopyToClipboard does.
ZuResult ZuIniDict::GetXMLString(BSTR* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = nullptr;
  ZuXmlParser parser;
  if (parser.Status() != ZU_OK) return parser.Status();
  if (const ZuResult written = ZuIniWritePlist(parser.Document(), this); written != ZU_OK) return written;
  // A success code without a string counts as a failure too, so ZU_OK guarantees a non-null
  // result.
  if (FAILED(parser.Document()->get_xml(out)) || *out == nullptr) {
    *out = nullptr;
    return ZuIniProbeTarget(u"", true, ZU_E_XML_IO);
  }
  return ZU_OK;
}
