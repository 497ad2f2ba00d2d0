// The property-list XML form of the value tree: the DOM document obtained
// for one load or save, and the reader and writer over it.
#pragma once

#include <ZuIniDict.h>

#include <msxml/dom.h>
#include <win32/types.h>

// The DOM document of one load or save, from the version-specific parser
// module when it offers one, else from the version-independent class. COM
// is initialised on the calling thread for the object's lifetime.
class ZuXmlParser {
 public:
  ZuXmlParser();
  ~ZuXmlParser();
  ZuXmlParser(const ZuXmlParser&) = delete;
  ZuXmlParser& operator=(const ZuXmlParser&) = delete;

  // ZU_OK, ZU_E_COM_INIT or ZU_E_XML_NO_DOCUMENT.
  [[nodiscard]] ZuResult Status() const { return status_; }
  IXMLDOMDocument* Document() const { return document_; }

 private:
  HMODULE module_ = nullptr;
  bool comInitialised_ = false;
  IXMLDOMDocument* document_ = nullptr;
  ZuResult status_ = ZU_OK;
};

// Reads the document's plist root into dict (which the caller has cleared).
// probePath is the loaded file (empty for a text), probed when the document
// has no root element.
[[nodiscard]] ZuResult ZuIniReadPlist(IXMLDOMDocument* document, ZuIniDict* dict, const char16_t* probePath);

// Builds the document of dict in a fresh parser document.
[[nodiscard]] ZuResult ZuIniWritePlist(IXMLDOMDocument* document, ZuIniDict* dict);

// The result for a failed load or save, found by opening the target: the
// open's failure code, else fallback. forWriting opens read/write without
// changing the content (and removes a file that only the probe created).
[[nodiscard]] ZuResult ZuIniProbeTarget(const char16_t* path, bool forWriting, ZuResult fallback);
