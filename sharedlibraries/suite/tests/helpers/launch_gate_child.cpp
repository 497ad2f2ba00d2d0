// A suite program for the launch-gate tests.
//
//   launch_gate_child check FLAGS [APP [exit]]    asks the gate (FLAGS in hex), prints
//                                                 "result XXXX", then keeps the gate
//                                                 until stdin ends (with "exit": ends
//                                                 at once)
//   launch_gate_child hold NAME                   creates the named mutex owned, prints
//                                                 "held", holds it until stdin ends
//   launch_gate_child /browser /easymode          acts as the suite's settings tool:
//                                                 writes its arguments to
//                                                 $RY_SETTINGS_LOG, sets the first-run
//                                                 flag when $RY_SETTINGS_SET is 1 and
//                                                 exits with $RY_SETTINGS_EXIT
#include <RyAppLaunchController.h>
#include <RySuiteRegistry.h>

#include <win32/registry.h>
#include <win32/sync.h>
#include <win32/unicode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WaitForStdinEnd() {
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
}

int ActAsSettingsTool(int argc, char** argv) {
  if (const char* log = std::getenv("RY_SETTINGS_LOG")) {
    if (FILE* f = std::fopen(log, "w")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
      std::fclose(f);
    }
  }
  const char* set = std::getenv("RY_SETTINGS_SET");
  if (set != nullptr && std::strcmp(set, "1") == 0) {
    const ZuString path = RyGetConfigurationKeyPath(u"QVL", u"Browser", ZuString());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      const DWORD one = 1;
      RegSetValueExW(key, u"LaunchedFirstSetting", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
      RegCloseKey(key);
    }
  }
  const char* code = std::getenv("RY_SETTINGS_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "/browser") == 0) return ActAsSettingsTool(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    const std::u16string name = win32::Utf8ToUtf16(argv[2]);
    // Other programs may have the name open for a moment (a launch check of
    // their own): wait for ownership rather than insist on creating it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD waited = mutex != nullptr ? WaitForSingleObject(mutex, 10000) : WAIT_FAILED;
    std::printf("%s\n", waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? "held" : "failed");
    std::fflush(stdout);
    WaitForStdinEnd();
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "check") == 0) {
    const uint32_t flags = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    const std::u16string app = argc >= 4 ? win32::Utf8ToUtf16(argv[3]) : std::u16string();
    const bool exitAtOnce = argc >= 5 && std::strcmp(argv[4], "exit") == 0;
    RyAppLaunchController controller;
    uint32_t result = 0xFFFFFFFF;
    controller.CanLaunch(app.c_str(), &result, flags, false);
    std::printf("result %04X\n", result);
    std::fflush(stdout);
    if (!exitAtOnce) WaitForStdinEnd();
    return 0;
  }
  std::fprintf(stderr, "usage: launch_gate_child check FLAGS [APP [exit]] | hold NAME\n");
  return 2;
}
