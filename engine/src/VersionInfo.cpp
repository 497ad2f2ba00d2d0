// The library's version, kept in a section of its file so that the program
// can check it without loading the library (see win32/version.h). Kept by
// the linker although nothing refers to it.
__attribute__((section(".ravelin.version"), used, retain)) const char kTesvaneVersionInfo[] =
    "FileVersion=1.0.0.1\0ProductVersion=1.0.0.1\0Translation=040904B0";
