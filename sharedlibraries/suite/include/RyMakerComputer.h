// Whether this computer was made by the maker: the management data's
// "Manufacturer" of the computer system, trailing blanks removed, equal
// (case-sensitively) to the maker's corporate name.
#pragma once

#include <ZuString.h>

#include <win32/types.h>

// The thread argument of IsMakerComputer.
struct RyMakerComputerTest {
  ZuString makerName;     // the setting to compare with, e.g. "Kelm Corporation"
  bool answered = false;  // the manufacturer could be read
  bool isMakerComputer = false;
  ZuString manufacturer;  // what was read, trailing blanks removed
};

// The thread procedure: runs the test in a multithreaded COM apartment,
// stores the outcome in *param (a RyMakerComputerTest) and returns 0.
DWORD WINAPI IsMakerComputer(LPVOID param);
