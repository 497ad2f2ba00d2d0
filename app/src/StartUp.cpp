/*
 * Runs start-up as a row of gates, each of which can end the process with exit code 0. The text
 * table is loaded first because the later warnings take their words from it. The launch controller
 * and a named mutex then decide whether this process goes on, hands its command line to the
 * running instance, or stops. A process that goes on fills the shared StartupState, checks suite
 * browser, suite version and engine library in that order, and then runs the main dialog. The
 * hand-over goes through a file and a window message, so sender and receiver must agree on the
 * file's path.
 */
#include "StartUp.h"

#include "AppHelpers.h"
#include "CDLLVersion.h"
#include "CLogger.h"
#include "ConvertLog.h"
#include "MainDialog.h"
#include "UiStrings.h"

#include <RyAppLaunchController.h>
#include <RyRegistry.h>
#include <RySuiteRegistry.h>
#include <ZuFileOperation.h>
#include <com/unknown.h>
#include <win32/errormode.h>
#include <win32/error.h>
#include <win32/handle.h>
#include <win32/module.h>
#include <win32/pathfolders.h>
#include <win32/sync.h>
#include <win32/unicode.h>
#include <win32ui/dialog.h>
#include <win32ui/messagebox.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char16_t kForwardingFileName[] = u"KelmQVLLbExporterTemp.dat";
// The Global prefix makes the name visible across login sessions, so an instance in another
// session counts as well.
constexpr char16_t kInstanceMutex[] = u"Global\\Kelm_QVL_Ravelin";
constexpr uint32_t kLaunchChecks = 0x10000071;
// A first instance that does not answer within this time keeps the file.
constexpr UINT kForwardTimeoutMs = 10000;

std::u16string Text(const ZuString& s) { return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength())); }

void Warn(const std::u16string& text) {
  MessageBoxW(nullptr, text.c_str(), UiString(Str_MainTitle).c_str(), MB_ICONEXCLAMATION);
}

std::u16string InstallerText() { return FormatWithText(UiString(Str_DiaLaunchInstaller), UiString(Str_MainTitle)); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The text is passed as an argument to "%s", so percent signs inside it are printed and not read
// as formats.
void WriteConvertLogLine(const char* source, int line, const char* function, const char* text) {
  CLogger::GetInstance()->Log(source, line, function, "%s", text);
}

}  // namespace

StartupState& GetStartupState() {
  static StartupState state;
  return state;
}

// Starts at argument 1, leaving out the program's own path. An empty argument becomes a pair of
// quotes and so keeps its place. For example, the arguments /input and a b.jpg give /input "a
// b.jpg".
std::string JoinCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!line.empty()) line += ' ';
    // The switches stay bare; every other argument is quoted, so a list
    // path always follows a double quote as the intake reads it.
    if (arg == "/browser" || arg == "/input") {
      line += arg;
      continue;
    }
    line += '"';
    // Length of the current run of backslashes. They are held back until the next character is
    // known, because they need doubling only before a quote: one backslash and a quote become
    // three backslashes and a quote, while C:\x stays as it is.
    size_t slashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      if (c == '"')
        line.append(slashes * 2 + 1, '\\');
      else
        line.append(slashes, '\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::u16string GetForwardingFilePath() {
  std::u16string folder = GetShellFolderPath(nullptr, CSIDL_APPDATA);
  if (folder.empty()) return folder;
  if (folder.back() != u'/') folder += u'/';
  return folder + kForwardingFileName;
}

bool FindSuiteBrowser(std::u16string* path, std::u16string* exeName) {
  // Both outputs are cleared first and set only after the file check, so a false result leaves
  // them empty.
  path->clear();
  exeName->clear();
  ZuSharedPtr<RyRegistry> key = RyRegistry::OpenShared(RyGetProductKeyPath(ZuString(u"Browser")), 1);
  if (!key) return false;
  const std::u16string folder = Text(key->GetString(ZuString(u"InstalledLocation")));
  const std::u16string name = Text(key->GetString(ZuString(u"ExeName")));
  if (folder.empty() || name.empty()) return false;
  std::u16string joined = folder;
  if (joined.back() != u'/' && joined.back() != u'\\') joined += u'/';
  joined += name;
  if (!ZuFileOperation::IsFile(ZuString(joined.c_str()))) return false;
  *path = joined;
  *exeName = name;
  return true;
}

// The fixed length and dot positions let the digits be read by index. "5.6.00.12345" passes,
// "5.5.99.99999" has the right shape but is too old, and a two-digit major fails at index 1.
bool IsSuiteVersionAccepted(const std::u16string& text) {
  if (text.size() != 12) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dot = i == 1 || i == 3 || i == 6;
    if (dot ? text[i] != u'.' : !IsDigit(text[i])) return false;
  }
  const unsigned major = static_cast<unsigned>(text[0] - u'0');
  const unsigned minor = static_cast<unsigned>(text[2] - u'0');
  return major > 5 || (major == 5 && minor >= 6);
}

std::u16string EngineLibraryPath(const std::u16string& folder) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'/') path += u'/';
  return win32::MapModuleName(path + u"Tesvane.dll");
}

bool IsEngineLibraryAccepted(const std::u16string& folder) {
  if (folder.empty() || !ZuFileOperation::IsDirectory(ZuString(folder.c_str()))) return false;
  const std::u16string library = EngineLibraryPath(folder);
  if (!ZuFileOperation::IsFile(ZuString(library.c_str()))) return false;
  // A file that carries no version reads as major 0 and is refused here.
  return CDLLVersion(library).GetMajorVersion() >= 1;
}

bool ForwardCommandLine(const std::string& commandLine, const std::u16string& title) {
  if (commandLine.empty()) return false;
  // The window is looked up before anything is written, so no file is left behind when nobody is
  // there to read it.
  HWND window = FindWindowW(nullptr, title.c_str());
  if (window == nullptr) return false;
  const std::u16string path = GetForwardingFilePath();
  if (path.empty()) return false;
  // Created only when no hand-over is pending, never replacing one.
  const int fd = open(win32::Utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // One write may take fewer bytes than asked, so the loop goes on from what is done.
  while (done < commandLine.size()) {
    const ssize_t n = write(fd, commandLine.data() + done, commandLine.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // A partly written file is removed: it would give the receiver a cut list and block the next
  // hand-over, which needs the name to be free.
  if (done != commandLine.size()) {
    unlink(win32::Utf16ToUtf8(path).c_str());
    return false;
  }
  DWORD_PTR answer = 0;
  // The message carries no data; the file is complete and closed by the time it is sent. A nonzero
  // return means the window answered in time, and the answer's value is not used.
  return SendMessageTimeoutW(window, WM_USER + 1, 0, 0, SMTO_NORMAL, kForwardTimeoutMs, &answer) != 0;
}

int RavelinMain(HINSTANCE instance, const std::string& commandLine) {
  // The conversion client's library logs through the program's log.
  SetConvertLogWriter(&WriteConvertLogLine);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (FAILED(LoadUiStrings())) {
    // These words are fixed in the code because the table they would come from has just failed to
    // load.
    MessageBoxW(
        nullptr,
        u"Module required to start Ravelin for KVR-H300/H410 does not exist.\nRe-install Ravelin for KVR-H300/H410.",
        u"Ravelin for KVR-H300/H410", MB_ICONHAND);
    return 0;
  }

  RyAppLaunchController controller;
  uint32_t result = 0;
  if (!controller.CanLaunch(ZuString(u"Ravelin"), &result, kLaunchChecks, false)) {
    if (result & LaunchCheck_CameraViewer) {
      Warn(UiString(Str_DiaLaunchInitTool));
    } else if (result & LaunchCheck_SuiteInstaller) {
      Warn(InstallerText());
    }
    // A refusal ends the process unless its own instance is among the reasons; in that case it
    // goes on to hand over its command line.
    if (!(result & LaunchCheck_OwnInstance)) return 0;
  }

  HANDLE instanceMutex = CreateMutexW(nullptr, TRUE, kInstanceMutex);
  // GetLastError must be read straight after CreateMutexW, before another call can change it. An
  // existing mutex still yields a handle, which has to be closed.
  if (instanceMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && !(result & LaunchCheck_OwnInstance)) {
    CloseHandle(instanceMutex);
    Warn(InstallerText());
    return 0;
  }

  {
    ZuSharedPtr<RyRegistry> suite = RyRegistry::OpenShared(RyGetSuiteKeyPath(), 1);
    const std::u16string location = suite ? Text(suite->GetString(ZuString(u"InstalledLocation"))) : u"";
    if (!SetDllDirectoryW(location.c_str()))
      RAVELIN_LOG("the suite's folder is not searched for modules (error %lu)",
                  static_cast<unsigned long>(GetLastError()));
  }

  if (result & LaunchCheck_OwnInstance) {
    const bool forwarded = ForwardCommandLine(commandLine, UiString(Str_MainTitle));
    RAVELIN_LOG("another instance runs; command line %s", forwarded ? "handed over" : "not handed over");
    if (instanceMutex != nullptr) CloseHandle(instanceMutex);
    return 0;
  }

  // Only the first instance clears a hand-over left from an earlier run: a
  // later start must never delete one that is still on its way.
  const std::u16string forwarding = GetForwardingFilePath();
  if (!forwarding.empty()) unlink(win32::Utf16ToUtf8(forwarding).c_str());

  StartupState& state = GetStartupState();
  state.commandLine = win32::Utf8ToUtf16(commandLine);
  // Text ids start at 0, so -1 can mean that no check failed. The chain stops at the first
  // failure, so the user sees one message.
  int failure = -1;
  if (!FindSuiteBrowser(&state.suiteBrowserPath, &state.suiteBrowserExe)) {
    failure = Str_DiaNotSuite;
  } else if (!IsSuiteVersionAccepted(Text(RyGetSuiteVersion()))) {
    failure = Str_DiaSuiteVersionErr;
  } else if (!IsEngineLibraryAccepted(GetModuleFolder())) {
    failure = Str_DiaLowEngineVersion;
  }
  if (failure >= 0) {
    RAVELIN_LOG("start refused: message %d", failure);
    Warn(UiString(failure));
  } else {
    RunMainDialog(instance);
  }
  // The handle stays open while the dialog runs, which keeps the mutex name taken for later
  // starts.
  if (instanceMutex != nullptr) CloseHandle(instanceMutex);
  return 0;
}
