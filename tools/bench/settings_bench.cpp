// Settings files at size: a property list of 40,000 keys saved and loaded
// (beside xmllint reading the same file), and a registry text of 20,000
// values imported with ravelin-reg into an empty store. Best of several runs.
//
//   settings_bench [runs]
#include <ZuIniDict.h>
#include <ZuString.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

ZuString Path(const std::string& s) { return ZuString(ZuStringA(s.c_str())); }

std::string ToolPath() {
  // Goes up from the program to its folder and then to the folder above: /x/bin/bench/tool leads
  // to /x/bin/ravelin-reg. read_symlink throws if the link can't be read.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ravelin-reg").string();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char folder[] = "/tmp/settingsbench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string dir = folder;
  const std::string plist = dir + "/big.xml", regText = dir + "/many.reg";

  ZuIniDict* root = ZuIniDict::CreateRoot();
  if (root == nullptr) return 1;
  for (int i = 0; i < 40000; ++i) {
    char key[32];
    // Zero padding gives each key the same length, from key000000 to key039999, and no two are
    // alike. That is what lets the count be checked after loading.
    std::snprintf(key, sizeof key, "key%06d", i);
    root->Set(Path(key), ZuIniType_Int, i);
  }
  // The largest double stands for "not measured yet". xmllint keeps it if the program never
  // succeeds, and the report tests for that.
  double save = std::numeric_limits<double>::max(), load = save, xmllint = save, import = save;
  for (int run = 0; run < runs; ++run) {
    auto t0 = Clock::now();
    // Saving has to come first in each run, as both the load and xmllint read the file it writes.
    if (root->SaveToFile(Path(plist).GetString()) != ZU_OK) return 1;
    auto t1 = Clock::now();
    // A fresh root for each run means the load always fills an empty dictionary, and the count
    // then proves that all 40000 keys came back. It is destroyed after t2, so the teardown isn't
    // timed.
    ZuIniDict* back = ZuIniDict::CreateRoot();
    if (back->LoadFromFile(Path(plist).GetString()) != ZU_OK || back->GetCount() != 40000) return 1;
    auto t2 = Clock::now();
    ZuIniDict::DestroyRoot(back);
    save = std::min(save, Seconds(t0, t1));
    load = std::min(load, Seconds(t1, t2));
    t0 = Clock::now();
    // A missing xmllint makes the shell return a nonzero status, so the comparison is left out and
    // the benchmark carries on.
    const bool peer = std::system(("xmllint --noout " + plist + " 2>/dev/null").c_str()) == 0;
    t1 = Clock::now();
    if (peer) xmllint = std::min(xmllint, Seconds(t0, t1));
  }
  ZuIniDict::DestroyRoot(root);

  {
    // The scope closes the stream, which flushes the text to disk before the import tool opens it.
    std::ofstream out(regText, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Bench]\n";
    // Names are decimal and values hexadecimal: 255 is written as "value255"=dword:ff. Stream
    // bases stick, so without the switch back to decimal the later names would turn hexadecimal
    // too.
    for (int i = 0; i < 20000; ++i) out << "\"value" << i << "\"=dword:" << std::hex << i << std::dec << "\n";
  }
  const std::string store = dir + "/registry";
  ::setenv("RAVELIN_REGISTRY_DIR", store.c_str(), 1);
  for (int run = 0; run < runs; ++run) {
    // The store is deleted before the clock starts, so every import begins from nothing and the
    // deletion costs it no time. The tool inherits the store's location through the environment
    // set above.
    std::filesystem::remove_all(store);
    const auto t0 = Clock::now();
    if (std::system((ToolPath() + " import " + regText + " >/dev/null").c_str()) != 0) return 1;
    import = std::min(import, Seconds(t0, Clock::now()));
  }

  // The file size is read here, so the folder may be removed only after this report. Megabytes are
  // decimal, 1e6 bytes.
  std::printf("property list, 40000 keys: save %.3f s, load %.3f s (%.1f MB)\n", save, load,
              static_cast<double>(std::filesystem::file_size(plist)) / 1e6);
  if (xmllint != std::numeric_limits<double>::max())
    std::printf("  xmllint --noout of the same file: %.3f s\n", xmllint);
  std::printf("ravelin-reg import, 20000 values into an empty store: %.3f s\n", import);
  std::filesystem::remove_all(dir);
  return 0;
}
