// Path utilities and special folders.
//
// The path functions work on text only and never touch the disk. The one
// separator is '/' ('\' is an ordinary character of a name); comparisons are
// by exact code unit. A folder part keeps its trailing separator; an
// extension includes its dot.
#pragma once

#include <ZuString.h>

#include <cstdint>

// Splits into folder ("/dir/"), title ("name") and extension (".ext"); each
// output may be null. One trailing separator is dropped first (not from "/").
void ZuPathSplit(const ZuString& path, ZuString* folder, ZuString* title, ZuString* extension);
ZuString ZuPathGetFolder(const ZuString& path);
ZuString ZuPathGetFileTitle(const ZuString& path);
// The last component with its extension; every trailing separator is
// dropped first.
ZuString ZuPathGetFileName(const ZuString& path);
// From the last '.' of the last component; a trailing separator is not
// dropped first ("/dir.x/" has none).
ZuString ZuPathGetExtension(const ZuString& path);
// folder, one separator when it is not empty and lacks one, then name
// without one leading separator.
ZuString ZuPathCombine(const ZuString& folder, const ZuString& name);
// Removes one trailing separator.
void ZuPathRemoveTrailingBackslash(ZuString& path);
// The extension is given without its dot.
ZuString ZuPathChangeExtension(const ZuString& path, const ZuString& extension);
// "/" for an absolute path, empty for one that starts with '.', else the
// first component with its separator ("a/" of "a/b"), or empty.
ZuString ZuPathGetRoot(const ZuString& path);

enum ZuSpecialFolder : uint32_t {
  ZuSpecialFolder_Temp = 0,
  ZuSpecialFolder_MyPictures = 1,
  ZuSpecialFolder_MyVideos = 2,
  ZuSpecialFolder_MyMusic = 3,
  ZuSpecialFolder_MyDocuments = 4,
  ZuSpecialFolder_Desktop = 5,
  ZuSpecialFolder_CommonPictures = 6,
  ZuSpecialFolder_CommonVideos = 7,
  ZuSpecialFolder_CommonMusic = 8,
  ZuSpecialFolder_CommonDocuments = 9,
  ZuSpecialFolder_CommonDesktop = 10,
  ZuSpecialFolder_AppData = 11,
  ZuSpecialFolder_ExeFolder = 12,
  ZuSpecialFolder_ExePath = 13,
  ZuSpecialFolder_UserProfile = 14,
  ZuSpecialFolder_CommonAppData = 15,
};

// The folder, empty on failure or for an unknown id. The temp folder (the
// user's private one) and the executable's folder end with '/'. With create
// set a missing folder is made, and one that cannot be made gives empty; the
// picture, video and music folders are made even without it.
ZuString ZuGetSpecialFolderPath(uint32_t id, bool create);

// A path held as a member of configuration classes.
class ZuPath {
 public:
  ZuPath() = default;
  explicit ZuPath(const ZuString& text) : path(text) {}
  virtual ~ZuPath() = default;
  ZuString path;
};
