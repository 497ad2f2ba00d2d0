/*
 * Cuts slash-separated paths into parts and joins them, working on the text alone without asking
 * the file system. The folder part keeps its final slash and the extension its dot, so folder,
 * title and extension put together give the path back, less one trailing slash.
 */
#include <ZuPath.h>

namespace {

constexpr char16_t kSeparator = u'/';

int32_t LastIndexOf(const ZuString& text, char16_t ch) { return text.ReverseFind(ch); }

ZuString Mid(const ZuString& text, int32_t start) { return text.Right(text.GetLength() - start); }

ZuString Slice(const ZuString& text, int32_t start, int32_t end) { return Mid(text.Left(end), start); }

}  // namespace

// Splits "a/b.tar.gz/" into "a/", "b.tar" and ".gz". Outputs passed as null are skipped.
void ZuPathSplit(const ZuString& path, ZuString* folder, ZuString* title, ZuString* extension) {
  ZuString p = path;
  if (p.GetLength() > 1 && p.GetAt(p.GetLength() - 1) == kSeparator) p = p.Left(p.GetLength() - 1);
  const int32_t slash = LastIndexOf(p, kSeparator);
  const int32_t nameStart = slash + 1;
  int32_t dot = LastIndexOf(p, u'.');
  // A dot inside a folder name, as in "a.b/c", starts no extension.
  if (dot <= slash) dot = -1;
  if (folder) *folder = p.Left(nameStart);
  if (title) *title = Slice(p, nameStart, dot < 0 ? p.GetLength() : dot);
  if (extension) *extension = dot < 0 ? ZuString() : Mid(p, dot);
}

ZuString ZuPathGetFolder(const ZuString& path) {
  ZuString folder;
  ZuPathSplit(path, &folder, nullptr, nullptr);
  return folder;
}

ZuString ZuPathGetFileTitle(const ZuString& path) {
  ZuString title;
  ZuPathSplit(path, nullptr, &title, nullptr);
  return title;
}

// Unlike ZuPathSplit, drops every trailing slash: "a/b//" gives "b", and "/" gives an empty name.
ZuString ZuPathGetFileName(const ZuString& path) {
  ZuString p = path;
  while (p.GetLength() > 0 && p.GetAt(p.GetLength() - 1) == kSeparator) p = p.Left(p.GetLength() - 1);
  const int32_t slash = LastIndexOf(p, kSeparator);
  return slash < 0 ? p : Mid(p, slash + 1);
}

ZuString ZuPathGetExtension(const ZuString& path) {
  const int32_t slash = LastIndexOf(path, kSeparator);
  const int32_t dot = LastIndexOf(path, u'.');
  return dot > slash ? Mid(path, dot) : ZuString();
}

ZuString ZuPathCombine(const ZuString& folder, const ZuString& name) {
  ZuString result = folder;
  if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) != kSeparator) result += u"/";
  // Keeps the joint to one slash: "a/" and "/b" give "a/b".
  if (!name.IsEmpty() && name.GetAt(0) == kSeparator) {
    result += Mid(name, 1);
  } else {
    result += name;
  }
  return result;
}

void ZuPathRemoveTrailingBackslash(ZuString& path) {
  if (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) == kSeparator) path = path.Left(path.GetLength() - 1);
}

// The extension is passed without its dot: "a/b.txt" with "log" gives "a/b.log".
ZuString ZuPathChangeExtension(const ZuString& path, const ZuString& extension) {
  ZuString folder;
  ZuString title;
  ZuPathSplit(path, &folder, &title, nullptr);
  return ZuPathCombine(folder, title) + u"." + extension;
}

// Gives "/" for "/x" and "a/" for "a/b"; a path that starts with a dot or has no slash has no
// root.
ZuString ZuPathGetRoot(const ZuString& path) {
  if (path.IsEmpty()) return ZuString();
  if (path.GetAt(0) == kSeparator) return ZuString(u"/");
  if (path.GetAt(0) == u'.') return ZuString();
  for (int32_t i = 1; i < path.GetLength(); ++i) {
    if (path.GetAt(i) == kSeparator) return path.Left(i + 1);
  }
  return ZuString();
}
