// Real volumes for tests: FAT images made with mkfs.vfat and mounted with
// fusefat, and tmpfs mounts, in a mount namespace of the test process's own
// (so that tests running side by side never see each other's drives).
// Needs root and /dev/fuse; MountSupport() names what is missing.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

inline bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Empty when mounting works here, else why not. The first call moves the
// process into a private mount namespace.
inline std::string MountSupport() {
  static const std::string answer = [] {
    if (::geteuid() != 0) return std::string("mounting needs root");
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private");
    return std::string();
  }();
  return answer;
}

inline std::string FatSupport() {
  std::string why = MountSupport();
  if (!why.empty()) return why;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (!HaveCommand("fusefat") || !HaveCommand("mkfs.vfat") || !HaveCommand("fusermount"))
    return "fusefat, mkfs.vfat or fusermount missing";
  return {};
}

// In this process's private mount namespace, unmounts what the machine and
// other tests mounted where drives are looked for (/mnt and its folders,
// /media, /run/media, FUSE and network volumes anywhere), so that a test sees
// only its own drives. Empty when done, else why not.
inline std::string HideOtherDrives() {
  const std::string why = MountSupport();
  if (!why.empty()) return why;
  const auto unescape = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 3 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  const auto under = [](const std::string& point, const std::string& folder) {
    return point == folder || point.rfind(folder + "/", 0) == 0;
  };
  std::ifstream info("/proc/self/mountinfo");
  std::vector<std::string> points;
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, fsType;
    fields >> id >> parent >> device >> root >> point;
    const size_t dash = line.find(" - ");
    if (dash != std::string::npos) std::istringstream(line.substr(dash + 3)) >> fsType;
    point = unescape(point);
    const bool remote = fsType.rfind("nfs", 0) == 0 || fsType == "cifs" || fsType == "smb3";
    const bool fuse = fsType == "fuse" || fsType == "fuseblk" || fsType.rfind("fuse.", 0) == 0;
    // /mnt and its folders, not deeper: those are no drives.
    const bool mnt = point == "/mnt" || (point.rfind("/mnt/", 0) == 0 && point.find('/', 5) == std::string::npos);
    if (mnt || under(point, "/media") || under(point, "/run/media") || remote || fuse) points.push_back(point);
  }
  // The deepest first, so that each is reachable.
  std::sort(points.begin(), points.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& point : points) ::umount2(point.c_str(), MNT_DETACH);
  return {};
}

// A folder under /mnt for one mount, removed again afterwards.
class MountPoint {
 public:
  explicit MountPoint(const std::string& name) {
    path_ = "/mnt/ravelin-" + std::to_string(::getpid()) + "-" + name;
    ::mkdir(path_.c_str(), 0755);
  }
  ~MountPoint() { ::rmdir(path_.c_str()); }
  MountPoint(const MountPoint&) = delete;
  MountPoint& operator=(const MountPoint&) = delete;
  const std::string& Path() const { return path_; }
  std::string Root() const { return path_ + "/"; }

 private:
  std::string path_;
};

// A FAT image file and its fusefat mount; unmounted on destruction.
class FatVolume {
 public:
  // serial: eight hex digits; label up to 11 characters.
  FatVolume(const std::string& imagePath, const std::string& label, const std::string& serial, int megabytes = 8)
      : image_(imagePath) {
    const std::string make = "rm -f '" + image_ + "' && truncate -s " + std::to_string(megabytes) + "M '" + image_ +
                             "' && mkfs.vfat -n '" + label + "' -i " + serial + " '" + image_ + "' >/dev/null 2>&1";
    made_ = std::system(make.c_str()) == 0;
  }
  ~FatVolume() {
    Unmount();
    std::remove(image_.c_str());
  }
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  // The image names itself as the mount's source, as a disk does.
  bool Mount(const std::string& folder) {
    if (!made_ || !folder_.empty()) return false;
    const std::string command =
        "fusefat -o rw+,fsname='" + image_ + "' '" + image_ + "' '" + folder + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    folder_ = folder;
    return true;
  }
  void Unmount() {
    if (folder_.empty()) return;
    std::system(("fusermount -u '" + folder_ + "' >/dev/null 2>&1").c_str());
    folder_.clear();
  }
  bool Made() const { return made_; }

 private:
  std::string image_;
  std::string folder_;
  bool made_ = false;
};

// A tmpfs mount; unmounted on destruction.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& folder) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~TmpfsMount() { Unmount(); }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  void Unmount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace testing_support
