// The intake side of the main window: content lists dropped on it, named
// on the command line, or handed over by a second start.
#include "AppHelpers.h"
#include "CLogger.h"
#include "ContentIntake.h"
#include "MainDialog.h"
#include "StartUp.h"
#include "UiStrings.h"

#include <win32/unicode.h>
#include <win32ui/window_pos.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Brings content lists from three sources into one path: dropped XML, the program's own command
// line and a line handed over in a file. Both kinds of command line must start with the prefix
// below and go through ProcessBrowserInput, which finds the list file. TakeContentList then builds
// the items and either starts a job or shows why it did not. DropAccepted is asked before a list
// is built, so a refused list changes nothing and its file stays.
constexpr std::u16string_view kBrowserInput = u"/browser /input";
// A hand-over is one command line; anything longer is not one.
constexpr uint32_t kMaxForwardedBytes = 64u << 10;

void SetOwnerButtonEnabled(HWND dialog, bool enabled) {
  HWND button = GetDlgItem(dialog, kIdOwnerButton);
  EnableWindow(button, enabled ? TRUE : FALSE);
  InvalidateRect(button, nullptr, TRUE);
}

// Compares case and spacing exactly. A text shorter than the prefix does not match, since compare
// stops at its end.
bool StartsWithBrowserInput(const std::u16string& text) {
  return text.compare(0, kBrowserInput.size(), kBrowserInput) == 0;
}

}  // namespace

bool MainAppState::DropAccepted() const {
  return window_ != nullptr && IsWindowEnabled(window_) && driveAvailable && suiteBrowserRunning && !closing;
}

void MainAppState::TakeContentList(const ZuString& listPath, const char16_t* xml) {
  // During a job the button is left as it is, here and at the end.
  if (!jobRunning) SetOwnerButtonEnabled(window_, false);
  // The count goes into the reading and the decision, so the cap covers queued items and new ones
  // together.
  const unsigned alreadyQueued = JobTotalCount();
  ContentItemMap items;
  bool overCap = false;
  const bool read = BuildContentList(listPath, xml, static_cast<int>(alreadyQueued), items, overCap);
  size_t unsupported = 0;
  for (const auto& entry : items) unsupported += entry.second.unsupported != 0 ? 1 : 0;
  const char* how = read ? "read" : overCap ? "over the cap" : "not read";
  RAVELIN_LOG("content list %s: %zu items (%zu unsupported), %s", xml != nullptr ? "dropped" : "named", items.size(),
              unsupported, how);
  switch (DecideIntake(read, items.size(), overCap, alreadyQueued)) {
    // Returns past the last line, so the owner button stays disabled once items go to a job.
    case IntakeOutcome::kStart: StartConversion(items); return;
    case IntakeOutcome::kCountOver:
      ShowStatusMessage(UiString(jobRunning ? Str_MainAddFileCountOver : Str_MainFileCountOver), false, true);
      break;
    case IntakeOutcome::kTypeError: ShowStatusMessage(UiString(Str_MainTypeErr), false, false); break;
  }
  if (!jobRunning) SetOwnerButtonEnabled(window_, true);
}

void MainAppState::OnContentInfoDropped(const char16_t* xml, LPARAM) {
  if (xml == nullptr || !DropAccepted()) return;
  TakeContentList(ZuString(), xml);
}

void MainAppState::ProcessBrowserInput(const std::u16string& commandLine) {
  const std::u16string path = ListPathOfCommandLine(commandLine);
  if (path.empty()) return;
  const std::string native = win32::Utf16ToUtf8(path);
  struct stat st {};
  // Directories, pipes and devices are turned away before anything is opened, and a refused list
  // returns before the unlink below.
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !DropAccepted()) return;
  TakeContentList(ZuString(path.c_str()), nullptr);
  // The suite's lists are temporary files left for the program to remove;
  // whatever else the command line names is the user's and stays.
  if (IsContentListFile(ZuString(path.c_str()))) unlink(native.c_str());
}

void MainAppState::OnForwardedCommandLine() {
  if (!driveAvailable) return;
  const std::u16string path = GetForwardingFilePath();
  if (path.empty()) return;
  const uint32_t size = GetFileSizeOfPath(path);
  // 0xFFFFFFFF is the size reported on failure. A file of 65536 bytes is still taken, one of 65537
  // is not.
  if (size == 0xFFFFFFFFu || size > kMaxForwardedBytes) return;
  FILE* file = fopen(win32::Utf16ToUtf8(path).c_str(), "re");
  if (file == nullptr) return;
  // The zeroed surplus leaves room for the terminator fgets writes. fgets stops after the first
  // newline, so further lines are ignored, and an empty file yields nothing.
  std::vector<char> line(static_cast<size_t>(size) + 1024, '\0');
  const bool got = fgets(line.data(), static_cast<int>(line.size()), file) != nullptr;
  fclose(file);
  if (!got) return;
  const std::u16string text = win32::Utf8ToUtf16(line.data());
  RAVELIN_LOG("command line handed over: %s", line.data());
  if (StartsWithBrowserInput(text)) ProcessBrowserInput(text);
}

void MainAppState::TakeStartCommandLine() {
  const std::u16string& commandLine = GetStartupState().commandLine;
  if (StartsWithBrowserInput(commandLine) && driveAvailable) ProcessBrowserInput(commandLine);
}
