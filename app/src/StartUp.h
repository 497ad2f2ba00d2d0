// Start-up: which process may run, the hand-over of a command line to the
// instance that runs already, and the checks of what the program needs.
#pragma once

#include <win32/types.h>

#include <string>

// What the first instance found at start-up, for the main dialog.
struct StartupState {
  std::u16string commandLine;       // empty when the program got none
  std::u16string suiteBrowserPath;  // the suite browser's executable
  std::u16string suiteBrowserExe;   // its file name
};
StartupState& GetStartupState();

// The program's arguments joined into one command line: the switches
// "/browser" and "/input" as they are, every other argument quoted (the
// rules win32::SplitCommandLine reads).
std::string JoinCommandLine(int argc, char** argv);

// The hand-over file in the user's application data; empty when that folder
// is not known.
std::u16string GetForwardingFilePath();

// The suite browser's executable from its product key; false unless both
// its folder and its name are set and name an existing file.
bool FindSuiteBrowser(std::u16string* path, std::u16string* exeName);
// A suite version text "d.d.dd.ddddd" of 5.6 or later.
bool IsSuiteVersionAccepted(const std::u16string& text);
// The engine library in folder exists and is of version 1 or later.
bool IsEngineLibraryAccepted(const std::u16string& folder);
// The engine library's file name in folder.
std::u16string EngineLibraryPath(const std::u16string& folder);

// Hands commandLine to the running instance whose window has title: writes
// the hand-over file (only when none is there) and sends it WM_USER+1.
// False when nothing was handed over.
bool ForwardCommandLine(const std::string& commandLine, const std::u16string& title);

// The whole start: returns the process's exit code (0 on every path).
int RavelinMain(HINSTANCE instance, const std::string& commandLine);
