// A movie-sized copy to the frame: a 1 GiB file copied to a tmpfs drive
// through the device transport, beside `cp` followed by `sync` on the same
// file, alternating, several rounds. Prints wall and CPU time of each and
// the ratio of the medians.
//
//   transport_copy_bench [rounds] [MiB]
#include <ChosenDrive.h>
#include <TransportMassStorage.h>

#include <win32/unicode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to the spawn call gives children the
// same environment as this process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Both fields are in seconds.
struct Cost {
  double wall = 0;
  double cpu = 0;
};

// Adds user and system time. The microsecond parts need no carry: 1.7 s and 1.6 s give 2 whole
// seconds plus 1300000 microseconds, which is 3.3.
double CpuOf(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs a program and returns its CPU time; -1 when it failed.
double Run(std::vector<std::string> args) {
  // The pointers refer into args, which was taken by value, so they are writable and stay valid
  // until the function returns. The list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp reports an error through its return value, a positive error number, so the test
  // is against 0 and not -1.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 yields the usage of this one child, where RUSAGE_CHILDREN would add up all children
  // waited for so far. A death by signal counts as failure, as does a nonzero exit status.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return CpuOf(usage);
}

// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper of the
// two middle values, the third smallest of four. The vector must not be empty, which holds because
// rounds is at least 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const long mib = argc > 2 ? std::max(1L, std::atol(argv[2])) : 1024;
  char base[] = "/dev/shm/ravelin-copybench-XXXXXX";
  if (::mkdtemp(base) == nullptr) return 1;
  const std::string dir = base, source = dir + "/movie.avi", drive = dir + "/FRAME";
  ::mkdir(drive.c_str(), 0755);
  ::setenv("RAVELIN_DRIVE_FOLDERS", drive.c_str(), 1);

  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1 << 20);
    for (long i = 0; i < mib; ++i) {
      // Touches one byte in every 4096, so successive blocks differ at little cost. As k is a
      // multiple of 4096, the byte is i modulo 256: block 3 carries a 3 at the start of each
      // stretch.
      for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i + k);
      // A failed open is caught here on the first pass, and a short write counts as a failure too.
      if (fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
    }
    ::close(fd);
  }

  const std::u16string root = win32::PathFromNative(drive + "/");
  win32::DriveIdentity identity;
  // The lookup relies on the environment variable set above, which names the folder to be taken
  // for a drive.
  const int slot = win32::DriveSlotOfPath(root);
  if (slot < 0 || !win32::GetDriveIdentity(slot, &identity)) {
    std::fprintf(stderr, "the bench folder is not seen as a drive\n");
    return 1;
  }
  CChosenDrive chosen;
  chosen.Set(ZuString(root.c_str()), identity);
  // The transport is given a pointer to chosen, which is declared first and therefore destroyed
  // after it.
  CTransportMassStorage transport(&chosen);
  const ZuString target(win32::PathFromNative(drive + "/movie.avi").c_str());
  const ZuString from(win32::PathFromNative(source).c_str());
  const std::string targetNative = drive + "/movie.avi";

  std::vector<double> ourWall, ourCpu, cpWall, cpCpu;
  for (int r = 0; r < rounds; ++r) {
    // Both methods run in each round, so a slow drift in the machine's load falls on both.
    // Removing the target and syncing before the clock starts gives each copy the same beginning,
    // with no earlier writes left to flush.
    for (int which = 0; which < 2; ++which) {
      ::unlink(targetNative.c_str());
      ::sync();
      const auto t0 = Clock::now();
      Cost cost;
      if (which == 0) {
        // RUSAGE_SELF covers all threads of this process since it started, so the cost of the copy
        // is the difference between two readings.
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        if (transport.CopyFile(&target, &from) != S_OK) {
          std::fprintf(stderr, "transport copy failed\n");
          return 1;
        }
        ::getrusage(RUSAGE_SELF, &after);
        cost.cpu = CpuOf(after) - CpuOf(before);
      } else {
        // The sync belongs to the measured cost, and its own process adds its CPU time to that of
        // cp. Both results are tested before they are added, as -1 marks a failure.
        const double cp = Run({"cp", source, targetNative});
        const double sync = Run({"sync"});
        if (cp < 0 || sync < 0) {
          std::fprintf(stderr, "cp or sync failed\n");
          return 1;
        }
        cost.cpu = cp + sync;
      }
      // Read after either branch, so the wall time of cp+sync also includes starting the two
      // programs.
      cost.wall = std::chrono::duration<double>(Clock::now() - t0).count();
      (which == 0 ? ourWall : cpWall).push_back(cost.wall);
      (which == 0 ? ourCpu : cpCpu).push_back(cost.cpu);
      std::printf("round %d %-10s wall %.3f s  cpu %.3f s\n", r + 1, which == 0 ? "transport" : "cp+sync", cost.wall,
                  cost.cpu);
    }
  }
  // The ratio divides the two medians rather than averaging the ratios of the rounds, so one
  // disturbed round has little effect. Below 1 the transport was quicker: 0.9 s against 1.2 s
  // prints 0.750.
  std::printf(
      "%ld MiB, median of %d: transport wall %.3f s cpu %.3f s | cp+sync wall %.3f s cpu %.3f s | "
      "wall ratio %.3f\n",
      mib, rounds, Median(ourWall), Median(ourCpu), Median(cpWall), Median(cpCpu), Median(ourWall) / Median(cpWall));
  ::unlink(targetNative.c_str());
  ::unlink(source.c_str());
  ::rmdir(drive.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
