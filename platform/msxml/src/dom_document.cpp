/*
 * Loads, edits and saves XML through libxml2, converting between the UTF-16 of the interface and
 * the UTF-8 of the library. Files and texts both end in Parse, which discards the old tree,
 * parses, rejects entity declarations and drops blank text. A failed load leaves an empty document
 * and a message in parseError_. New nodes are entered in created_ through Track, so that Reset can
 * free those that never joined the tree. Reset frees the whole tree as well, so handles from
 * before a load must not be used after it.
 */
#include <msxml/dom_document.h>

#include <win32/error.h>
#include <win32/unicode.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace msxml {
namespace {

// No network, no DTD loading or validation, no entity substitution, no
// XInclude, and libxml2's limits kept (no XML_PARSE_HUGE).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void InitLibrary() {
  // Documents may be created on several threads, and the library's global setup must run once
  // before the first use.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// A null or empty string counts as blank.
bool IsXmlBlank(const xmlChar* text) {
  for (; text && *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  }
  return true;
}

// Drops white-space-only text nodes outside xml:space="preserve".
void DropBlankText(xmlNode* parent) {
  for (xmlNode* node = parent->children; node;) {
    // Fetched first because node may be freed below.
    xmlNode* next = node->next;
    // The library looks up the ancestors for the nearest xml:space, and 1 means preserve; default
    // and unset both let the blank go. CDATA sections have another node type and are kept even
    // when blank.
    if (node->type == XML_TEXT_NODE && IsXmlBlank(node->content) && xmlNodeGetSpacePreserve(parent) != 1) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    } else if (node->type == XML_ELEMENT_NODE) {
      DropBlankText(node);
    }
    node = next;
  }
}

// Checks general and parameter entities in both subsets. A DOCTYPE that declares neither passes.
bool DeclaresEntities(const xmlDoc* doc) {
  for (const xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
    if (dtd && (dtd->entities || dtd->pentities)) return true;
  }
  return false;
}

// Reads a whole file into bytes, refusing one above the size limit.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    win32::SetLastErrorFromErrnoAtPath(errno, path.c_str());
    *problem = "the file cannot be opened";
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A directory passes fstat without setting errno, so EISDIR is supplied by hand. If fstat
    // fails, the zeroed st is not a directory and errno is used. This comes before close, which
    // could overwrite errno.
    win32::SetLastErrorFromErrnoAtPath(S_ISDIR(st.st_mode) ? EISDIR : errno, path.c_str());
    ::close(fd);
    *problem = "the file cannot be read";
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      win32::SetLastErrorFromErrno(errno);
      ::close(fd);
      *problem = "the file cannot be read";
      return false;
    }
    if (n == 0) break;
    // Counts the bytes really read instead of trusting the size from fstat, so a file that grows
    // or a pipe is bounded too. Exactly 67108864 bytes still pass; one more is refused.
    if (bytes->size() + static_cast<size_t>(n) > DomDocument::kMaxDocumentBytes) {
      ::close(fd);
      SetLastError(ERROR_FILE_INVALID);
      *problem = "the file is too large";
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

std::unique_ptr<DomDocument> DomDocument::Create() {
  InitLibrary();
  std::unique_ptr<DomDocument> document(new (std::nothrow) DomDocument);
  if (!document) return nullptr;
  document->doc_ = xmlNewDoc(BAD_CAST "1.0");
  // The destructor copes with a null doc_, so returning here frees the object properly.
  if (!document->doc_) return nullptr;
  return document;
}

DomDocument::~DomDocument() { Reset(); }

void DomDocument::Reset() {
  // Created nodes that never joined the tree (directly or below another
  // such node) belong to nobody else.
  // Find them all before freeing any: freeing one frees those below it.
  std::vector<xmlNode*> loose;
  for (xmlNode* node : created_) {
    // If b was appended to a and a never joined the tree, only a is loose, and freeing it frees b.
    // Nodes with a parent go with that parent or with the document.
    if (!node->parent) loose.push_back(node);
  }
  // Loose nodes go before the document, since they still point to it and may share its string
  // dictionary.
  for (xmlNode* node : loose) xmlFreeNode(node);
  created_.clear();
  if (doc_) xmlFreeDoc(doc_);
  doc_ = nullptr;
}

// Takes ownership of node at once: if the list cannot grow, the node is freed here and the caller
// gets an empty handle.
DomNode DomDocument::Track(_xmlNode* node) {
  if (!node) return {};
  try {
    created_.push_back(node);
  } catch (...) {
    xmlFreeNode(node);
    return {};
  }
  return DomNode(this, node);
}

bool DomDocument::Parse(const std::string& bytes, const char* encoding, int extraOptions) {
  // The old tree goes first, so it is lost even when the new text turns out to be bad.
  Reset();
  parseError_.clear();
  xmlDoc* parsed = nullptr;
  // Texts reach this limit only here. It also keeps the size within an int for the cast below.
  if (bytes.size() > kMaxDocumentBytes) {
    parseError_ = "the document is too large";
  } else if (xmlParserCtxt* context = xmlNewParserCtxt()) {
    parsed = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding,
                               kParseOptions | extraOptions);
    if (!parsed) {
      // The error belongs to the context, so its text is copied before the context is freed. The
      // library ends messages with a newline, which is trimmed before the line number is put in
      // front.
      const xmlError* error = xmlCtxtGetLastError(context);
      parseError_ = error && error->message ? error->message : "the document is not well-formed";
      while (!parseError_.empty() && parseError_.back() == '\n') parseError_.pop_back();
      if (error) parseError_ = "line " + std::to_string(error->line) + ": " + parseError_;
    }
    xmlFreeParserCtxt(context);
  } else {
    parseError_ = "out of memory";
  }
  // Declarations are known only after parsing, so even a well-formed document can still be refused
  // here.
  if (parsed && DeclaresEntities(parsed)) {
    xmlFreeDoc(parsed);
    parsed = nullptr;
    parseError_ = "documents that declare entities are not accepted";
  }
  if (!parsed) {
    // An empty document takes the place of the failed one, so that later calls have something to
    // work on.
    doc_ = xmlNewDoc(BAD_CAST "1.0");
    return false;
  }
  doc_ = parsed;
  if (!preserveWhiteSpace_) DropBlankText(reinterpret_cast<xmlNode*>(doc_));
  return true;
}

bool DomDocument::LoadFile(const std::string& nativePath) {
  std::string bytes;
  std::string problem;
  if (!ReadFileBytes(nativePath, &bytes, &problem)) {
    // Parse is not reached on this path, so the old tree is replaced by an empty one here.
    Reset();
    doc_ = xmlNewDoc(BAD_CAST "1.0");
    parseError_ = problem;
    return false;
  }
  return Parse(bytes, nullptr, 0);
}

bool DomDocument::LoadText(std::u16string_view text) {
  // The text is UTF-8 by now, so a declaration such as encoding="UTF-16" would mislead the parser;
  // the option makes it ignore that.
  return Parse(win32::Utf16ToUtf8(text), "UTF-8", XML_PARSE_IGNORE_ENC);
}

DomNode DomDocument::DocumentElement() { return DomNode(this, doc_ ? xmlDocGetRootElement(doc_) : nullptr); }

DomNode DomDocument::CreateElement(std::u16string_view name) {
  const std::string utf8 = win32::Utf16ToUtf8(name);
  // Zero means valid. "a:b" passes, while "1a" and "a b" do not. The prefix stays part of the
  // name, as the node is made without a namespace.
  if (name.empty() || xmlValidateQName(BAD_CAST utf8.c_str(), 0) != 0) return {};
  return Track(xmlNewDocNode(doc_, nullptr, BAD_CAST utf8.c_str(), nullptr));
}

DomNode DomDocument::CreateTextNode(std::u16string_view text) {
  const std::string utf8 = win32::Utf16ToUtf8(text);
  // The text is taken literally: an ampersand is stored as it is and escaped only when the
  // document is written.
  return Track(xmlNewDocTextLen(doc_, BAD_CAST utf8.data(), static_cast<int>(utf8.size())));
}

DomNode DomDocument::CreateCDataSection(std::u16string_view text) {
  const std::string utf8 = win32::Utf16ToUtf8(text);
  return Track(xmlNewCDataBlock(doc_, BAD_CAST utf8.data(), static_cast<int>(utf8.size())));
}

DomNode DomDocument::CreateComment(std::u16string_view text) {
  const std::string utf8 = win32::Utf16ToUtf8(text);
  return Track(xmlNewDocComment(doc_, BAD_CAST utf8.c_str()));
}

bool DomDocument::SaveFile(const std::string& nativePath) const {
  xmlChar* text = nullptr;
  int size = 0;
  // The whole document is built in memory before the file is opened, so a failure here leaves an
  // existing file untouched.
  xmlDocDumpMemoryEnc(doc_, &text, &size, "UTF-8");
  if (!text) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  if (!ok) win32::SetLastErrorFromErrnoAtPath(errno, nativePath.c_str());
  // A write may take fewer bytes than asked, so the loop goes on from done until the whole text is
  // out.
  for (int done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, text + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      win32::SetLastErrorFromErrno(errno);
      ok = false;
    } else {
      done += static_cast<int>(n);
    }
  }
  // Some file systems report write errors only on close, so a failing close fails the save. The
  // file is closed in either case, but an earlier error keeps its place as the last error.
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    win32::SetLastErrorFromErrno(errno);
    ok = false;
  }
  xmlFree(text);
  return ok;
}

std::u16string DomDocument::Xml() const {
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) return {};
  std::u16string result;
  // The library's own declaration is left out because the result is UTF-16; one without an
  // encoding is put in front instead.
  if (xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL)) {
    xmlSaveDoc(save, doc_);
    // Closing flushes the output into buffer, so the content can be read only after this.
    xmlSaveClose(save);
    result = u"<?xml version=\"1.0\"?>\n" +
             win32::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                                 static_cast<size_t>(xmlBufferLength(buffer))));
  }
  xmlBufferFree(buffer);
  return result;
}

}  // namespace msxml
