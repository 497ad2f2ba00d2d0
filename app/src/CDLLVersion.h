// The version of a library: from its own DllGetVersion export when it has
// one, otherwise from the FileVersion text of its version information.
#pragma once

#include <win32/types.h>

#include <string>

class CDLLVersion {
 public:
  explicit CDLLVersion(const std::u16string& path);
  virtual ~CDLLVersion() = default;

  DWORD GetMajorVersion() const { return major_; }
  DWORD GetMinorVersion() const { return minor_; }
  DWORD GetBuildNumber() const { return build_; }
  bool IsValid() const { return valid_; }
  const std::u16string& GetVersionText() const { return text_; }

  static bool Load(const std::u16string& path, DWORD* major, DWORD* minor, DWORD* build, std::u16string* text);
  static bool ReadVersionResource(const std::u16string& path, DWORD* major, DWORD* minor, DWORD* build,
                                  std::u16string* text);

 private:
  DWORD major_ = 0, minor_ = 0, build_ = 0;
  bool valid_ = false;
  std::u16string text_;
};

// The FileVersion text of the file's version information; empty when it has
// none.
std::u16string GetFileVersionText(const std::u16string& path);
// The first three of four numbers split at any of separators (runs count as
// one, leading ones are skipped); each number is unsigned decimal digits
// after optional blanks. False when fewer than four are there or one is not a
// number.
bool ParseVersionText(const std::u16string& text, DWORD* major, DWORD* minor, DWORD* build,
                      const std::u16string& separators);
