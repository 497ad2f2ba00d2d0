// The program ravelin.
#include "StartUp.h"

#include <win32/module.h>

// Joining leaves out argv[0], so only real arguments are handed over.
int main(int argc, char** argv) { return RavelinMain(GetModuleHandleW(nullptr), JoinCommandLine(argc, argv)); }
