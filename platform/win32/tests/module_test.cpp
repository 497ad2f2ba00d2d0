/*
 * Tests how Windows module names, handles and exports map onto shared objects. A requested name is
 * first translated to a file name, then loaded, and the results are compared with what dlopen,
 * dlsym and /proc/self/exe report independently. The tests share one process and one test module,
 * so every successful load must be balanced by FreeLibrary: later tests expect the module to be
 * unmapped when they start. Last errors are often reset to 0 before a call, so that the code read
 * afterwards must come from that call.
 */
#include <win32/error.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <bit>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

using testing_support::TempFolder;

namespace fs = std::filesystem;

const std::string kTestsDir = RAVELIN_TEST_BIN_DIR;
const std::string kModulePath = kTestsDir + "/Win32TestModule.so";

std::u16string W(const std::string& text) { return win32::Utf8ToUtf16(text); }

// True while the loader still has the module mapped.
bool IsMapped(const std::string& path) {
  // RTLD_NOLOAD gives a handle just for an object that is already loaded, but that handle counts
  // as a reference. Closing it at once leaves the module's count as it was.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// Returns the module's path in native form, or an empty string when the lookup fails. The returned
// length excludes the terminator, so it is the exact length of the string built here.
std::string ModuleFileName(HMODULE module) {
  char16_t buffer[1024];
  const DWORD n = GetModuleFileNameW(module, buffer, 1024);
  return n == 0 ? std::string() : win32::PathToNative(std::u16string(buffer, n));
}

// Casts an export to the function type F. A missing export gives a null pointer, so a caller must
// check before calling unless the export is known to exist.
template <class F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

// The last extension decides: .dll and .ax become .so in either case, .exe is dropped, and
// notes.dll.txt stays as it is because its last extension is .txt. Bare system names are looked up
// whole and get a versioned file name instead.
TEST(ModuleNameMap, NamesMapToThisPlatformsFiles) {
  const struct {
    std::u16string_view requested;
    std::u16string_view mapped;
  } cases[] = {
      {u"Tesvane.dll", u"Tesvane.so"},
      {u"Quillmere.ax", u"Quillmere.so"},
      {u"Varnhold.DLL", u"Varnhold.so"},
      {u"DkMoviePlugin.dll", u"DkMoviePlugin.so"},
      {u"Dk*Plugin.dll", u"Dk*Plugin.so"},
      {u"QVLMPThumb.exe", u"QVLMPThumb"},
      {u"libtiff.dll", u"libtiff.so.6"},
      {u"LibTiff.DLL", u"libtiff.so.6"},
      {u"giflib.dll", u"libgif.so.7"},
      {u"/opt/suite/Quillmere.ax", u"/opt/suite/Quillmere.so"},
      {u"/opt/suite/libtiff.dll", u"/opt/suite/libtiff.so"},  // system names only when bare
      {u"/opt/suite.dll/Tool", u"/opt/suite.dll/Tool"},       // the folder is never rewritten
      {u"odd\\name.dll", u"odd\\name.so"},                    // '\' is an ordinary character
      {u"libfoo.so.3", u"libfoo.so.3"},
      {u"notes.dll.txt", u"notes.dll.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::MapModuleName(c.requested), c.mapped) << win32::Utf16ToUtf8(c.requested);
  }
  // Names of Windows system libraries lead to the one platform library, given as an absolute path.
  // Different names, here kernel32.dll and MSXML4.dll, therefore give the same result.
  const std::u16string platform = win32::MapModuleName(u"kernel32.dll");
  EXPECT_EQ(platform.front(), u'/');
  EXPECT_TRUE(platform.ends_with(u"/libplatform.so")) << win32::Utf16ToUtf8(platform);
  EXPECT_EQ(win32::MapModuleName(u"MSXML4.dll"), platform);
}

TEST(Modules, LoadCountsReferencesAndFindsOnlyOwnExports) {
  // A reference left over from elsewhere would keep the module mapped and make the unload check
  // below fail.
  ASSERT_FALSE(IsMapped(kModulePath));
  HMODULE first = LoadLibraryW(u"Win32TestModule.dll");
  ASSERT_NE(first, nullptr) << GetLastError();
  // The second load returns the same handle but adds a reference, so two FreeLibrary calls are
  // needed before the module goes away.
  HMODULE second = LoadLibraryExW(u"Win32TestModule.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(second, first);

  auto answer = Proc<int (*)()>(first, "Win32TestModuleAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // A data export comes back as a FARPROC: reinterpret its bits, as a cast
  // between function and object pointers is only conditionally supported.
  auto* counter = std::bit_cast<int*>(GetProcAddress(first, "Win32TestModuleCounter"));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*counter, 7);
  EXPECT_EQ(Proc<HMODULE (*)()>(first, "Win32TestModuleSelf")(), first);

  // Reachable through the module's dependencies, but not its own.
  ASSERT_NE(::dlsym(first, "malloc"), nullptr);
  // dlsym on a handle also searches the module's dependencies, which is why it finds malloc.
  // GetProcAddress has to reject such a symbol although the lookup itself succeeds.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(first, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // A small integer in place of the name pointer is how Win32 asks for an export by ordinal. It
  // must be reported as not found and never read as a string address.
  EXPECT_EQ(GetProcAddress(first, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(12))), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  EXPECT_EQ(ModuleFileName(first), fs::canonical(kModulePath).string());

  EXPECT_TRUE(FreeLibrary(first));
  // One of the two references is left, so the code stays mapped and the function pointer can still
  // be called.
  EXPECT_TRUE(IsMapped(kModulePath));
  EXPECT_EQ(answer(), 42);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(IsMapped(kModulePath));

  // The handle is stale now. It has to be recognised as unknown rather than passed on to the
  // loader, and so does the address of a local variable below.
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(first, "Win32TestModuleAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&local), "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Modules, ModuleHandlesTakeNoReference) {
  SetLastError(0);
  // Asking for a handle does not load the module, so a name that is not loaded yet fails.
  EXPECT_EQ(GetModuleHandleW(u"Win32TestModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE loaded = LoadLibraryW(u"Win32TestModule.dll");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"Win32TestModule.dll"), loaded);
  HMODULE counted = nullptr;
  // With flags 0 the Ex form does take a reference. Together with the load that makes two, matched
  // by the two FreeLibrary calls; the plain GetModuleHandleW call above needs none.
  ASSERT_TRUE(GetModuleHandleExW(0, u"Win32TestModule.dll", &counted));
  EXPECT_EQ(counted, loaded);
  EXPECT_TRUE(FreeLibrary(counted));
  EXPECT_TRUE(FreeLibrary(loaded));
  EXPECT_FALSE(IsMapped(kModulePath));

  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(ModuleFileName(program), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(ModuleFileName(nullptr), fs::read_symlink("/proc/self/exe").string());
  HMODULE fromAddress = nullptr;
  // Static, so that its address lies in the program's own image; the address of a stack variable
  // would belong to no module.
  static int programVariable = 0;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&programVariable), &fromAddress));
  EXPECT_EQ(fromAddress, program);

  HMODULE platform = GetModuleHandleW(u"kernel32.dll");
  ASSERT_NE(platform, nullptr);
  // A function's address identifies its module too, and it must be the module that the name
  // kernel32.dll gives.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 std::bit_cast<LPCWSTR>(&GetLastError), &fromAddress));
  EXPECT_EQ(fromAddress, platform);
  EXPECT_TRUE(ModuleFileName(platform).ends_with("/libplatform.so"));
  EXPECT_EQ(GetProcAddress(platform, "HeapSetInformation"), nullptr);
  EXPECT_EQ(GetProcAddress(platform, "malloc"), nullptr);
  EXPECT_EQ(GetProcAddress(program, "malloc"), nullptr);
}

TEST(Modules, ModuleFileNameTruncatesWithTerminator) {
  const std::u16string full = win32::PathFromNative(fs::read_symlink("/proc/self/exe").string());
  const DWORD length = static_cast<DWORD>(full.size());
  // The '#' filler in the spare units shows how far a call has written.
  std::u16string buffer(length + 8, u'#');

  SetLastError(0);
  // length + 1 is the smallest size that holds the path and its terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), length + 1), length);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(buffer.substr(0, length + 1), full + u'\0');

  buffer.assign(length + 8, u'#');
  // One unit short: the call returns the size it was given, not the size needed. For a path of 10
  // characters and a size of 10, the buffer gets 9 characters and a terminator, and the unit at
  // index 10 stays '#'.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), length), length);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer.substr(0, length), full.substr(0, length - 1) + u'\0');
  EXPECT_EQ(buffer[length], u'#');

  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  int local = 0;
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&local), buffer.data(), length + 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, BareNamesComeOnlyFromTrustedFolders) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  // One copy lies in the folder that becomes current and one below it, so the refusals that follow
  // are not due to missing files.
  fs::copy_file(kModulePath, folder.Path() + "/Win32TestCopy.so");
  fs::create_directory(folder.Path() + "/sub");
  fs::copy_file(kModulePath, folder.Path() + "/sub/Win32TestCopy.so");
  const fs::path previous = fs::current_path();
  fs::current_path(folder.Path());

  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"Win32TestCopy.dll"), nullptr);  // the current folder is not searched
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A relative path with a folder part is refused as a bad argument, unlike a bare name, which is
  // searched for and not found.
  EXPECT_EQ(LoadLibraryW(u"sub/Win32TestCopy.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadLibraryW(u"./Win32TestCopy.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The folder is passed with a trailing slash, yet the module's file name below contains a single
  // one.
  ASSERT_TRUE(SetDllDirectoryW(W(folder.Path() + "/").c_str()));
  HMODULE copy = LoadLibraryW(u"Win32TestCopy.dll");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ModuleFileName(copy), folder.Path() + "/Win32TestCopy.so");
  EXPECT_EQ(Proc<int (*)()>(copy, "Win32TestModuleAnswer")(), 42);
  EXPECT_TRUE(FreeLibrary(copy));

  // Null takes the added folder away again, so the name that has just loaded fails once more.
  ASSERT_TRUE(SetDllDirectoryW(nullptr));
  EXPECT_EQ(LoadLibraryW(u"Win32TestCopy.dll"), nullptr);
  SetLastError(0);
  EXPECT_FALSE(SetDllDirectoryW(u"relative/folder"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SetDllDirectoryW(u""));

  // An absolute path loads as given.
  HMODULE absolute = LoadLibraryW(W(folder.Path() + "/sub/Win32TestCopy.dll").c_str());
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(ModuleFileName(absolute), folder.Path() + "/sub/Win32TestCopy.so");
  EXPECT_TRUE(FreeLibrary(absolute));
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(previous);
}

TEST(Modules, LoadFailuresSayWhy) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  // Written as .so because the request for Garbage.dll is mapped to that name before the file is
  // opened.
  std::ofstream(folder.Path() + "/Garbage.so") << "not a shared object";
  const struct {
    std::u16string name;
    HANDLE file;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"NoSuchModule.dll", nullptr, 0, ERROR_MOD_NOT_FOUND},
      {W(folder.Path() + "/Missing.dll"), nullptr, 0, ERROR_MOD_NOT_FOUND},
      {W(folder.Path() + "/Garbage.dll"), nullptr, 0, ERROR_BAD_EXE_FORMAT},
      {W(folder.Path()), nullptr, 0, ERROR_MOD_NOT_FOUND},
      {u"", nullptr, 0, ERROR_INVALID_PARAMETER},
      {u"Win32TestModule.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_PARAMETER},
      {u"Win32TestModule.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES, ERROR_INVALID_PARAMETER},
      {u"Win32TestModule.dll", INVALID_HANDLE_VALUE, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.name.c_str(), c.file, c.flags), nullptr) << win32::Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << win32::Utf16ToUtf8(c.name);
  }
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Modules, SystemLibrariesLoadByTheirSonames) {
  const struct {
    const char16_t* name;
    const char* soname;
    const char* function;
  } cases[] = {{u"libtiff.dll", "libtiff.so.6", "TIFFClientOpen"}, {u"giflib.dll", "libgif.so.7", "DGifOpen"}};
  for (const auto& c : cases) {
    // The probe tells a missing library from a failing LoadLibraryW. It also keeps the library
    // open, and since dlopen returns the same handle for an object already loaded, the two handles
    // can be compared.
    void* probe = ::dlopen(c.soname, RTLD_NOW | RTLD_LOCAL);
    if (probe == nullptr) {
      ADD_FAILURE() << c.soname << " is not installed (tools/install-deps.sh installs it)";
      continue;
    }
    HMODULE module = LoadLibraryW(c.name);
    ASSERT_NE(module, nullptr) << c.soname;
    EXPECT_EQ(reinterpret_cast<void*>(module), probe);
    EXPECT_NE(GetProcAddress(module, c.function), nullptr) << c.function;
    EXPECT_TRUE(FreeLibrary(module));
    ::dlclose(probe);
  }
}
