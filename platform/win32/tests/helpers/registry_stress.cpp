// Child process for the registry's cross-process tests.
//   registry_stress counter N LOCKFILE   adds 1 to HKCU\Software\Stress "Count"
//                                        N times, each read-modify-write under
//                                        an flock on LOCKFILE
//   registry_stress values PREFIX N      sets HKCU\Software\Stress PREFIX0..N-1
#include <win32/registry.h>
#include <win32/unicode.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HKEY OpenStress() {
  HKEY key = nullptr;
  const LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) std::fprintf(stderr, "create failed: %d\n", rc);
  return key;
}

int Counter(long count, const char* lockFile) {
  const int lock = ::open(lockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return 1;
  for (long i = 0; i < count; ++i) {
    if (::flock(lock, LOCK_EX) != 0) return 1;
    HKEY key = OpenStress();
    if (!key) return 1;
    DWORD value = 0, size = sizeof value, type = 0;
    LONG rc = RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
      value = 0;
    } else if (rc != ERROR_SUCCESS || type != REG_DWORD) {
      std::fprintf(stderr, "query failed: %d\n", rc);
      return 1;
    }
    ++value;
    rc = RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    ::flock(lock, LOCK_UN);
    // flock is not fair: without a pause one process would take every turn
    // and the two would never interleave.
    ::usleep(200);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "set failed: %d\n", rc);
      return 1;
    }
  }
  return 0;
}

int Values(const char* prefix, long count) {
  HKEY key = OpenStress();
  if (!key) return 1;
  for (long i = 0; i < count; ++i) {
    const std::u16string name = win32::Utf8ToUtf16(std::string(prefix) + std::to_string(i));
    const DWORD value = static_cast<DWORD>(i);
    const LONG rc =
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "set failed: %d\n", rc);
      return 1;
    }
  }
  RegCloseKey(key);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "counter") == 0) return Counter(std::atol(argv[2]), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "values") == 0) return Values(argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "usage: registry_stress counter N LOCKFILE | values PREFIX N\n");
  return 2;
}
