// The session folder of published windows and the entries in it.
//
// Each published window has two files named by its key: "<key>.sock", the
// socket its process listens on for it, and "<key>.win", a record with the
// process and thread ids, the class name and the title. The folder is the
// user's own (mode 0700, owner checked on every use).
#pragma once

#include <win32/types.h>

#include <string>

namespace win32ui {

struct WindowRecord {
  DWORD processId = 0;
  DWORD threadId = 0;
  std::u16string className;
  std::u16string title;
};

// The folder (made when missing); false with the last error set.
bool SessionWindowFolder(std::string& folder);

// A key no other window of this or another process has.
std::string MakeWindowKey(uintptr_t windowId);

// Writes the record atomically (temporary file, then rename).
bool WriteWindowRecord(const std::string& path, const WindowRecord& record);
// Reads and checks a record; false for anything malformed, foreign or too
// large.
bool ReadWindowRecord(const std::string& path, WindowRecord& record);

}  // namespace win32ui
