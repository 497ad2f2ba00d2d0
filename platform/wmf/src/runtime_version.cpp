// The version this library answers for as the Windows Media runtime
// ("wmvcore.dll" is this library): the format calls it provides are those
// of runtime 12. Read from the file by GetFileVersionInfoW (win32/version.h),
// so it applies to the platform library as a whole.
__attribute__((section(".ravelin.version"), used, retain)) const char kMediaRuntimeVersionInfo[] =
    "FileVersion=12.0.0.1\0ProductVersion=12.0.0.1\0Translation=040904B0";
