/*
 * Reads the facts of a volume from libblkid and sysfs. ProbeFileSystem looks into the device or
 * image itself, while IsRemovableBlockDevice and DiskNumber follow the sys/dev/block link to the
 * device's real folder and read the small files there. Nothing is cached, and a failure comes back
 * as an empty Probe, false or 0.
 */
#include "volume_table.h"

#include <blkid/blkid.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace win32::volume {
namespace {

// The value belongs to the probe, so it is copied into a string before the probe is freed.
std::string Lookup(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &value, &length) != 0 || !value) return {};
  // The length counts the terminating NUL.
  return std::string(value, length && value[length - 1] == '\0' ? length - 1 : length);
}

// A missing file gives an empty string, which callers simply see as not "1" or not a number.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

Probe ProbeFileSystem(const std::string& nativeDevicePath) {
  Probe result;
  struct stat st {};
  // Only devices and image files: a FIFO or socket would block the probe.
  if (::stat(nativeDevicePath.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return result;
  blkid_probe probe = blkid_new_probe_from_filename(nativeDevicePath.c_str());
  if (!probe) return result;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  // Only 0 means one clear match; nothing found, an ambiguous result and an error all leave found
  // false.
  if (blkid_do_safeprobe(probe) == 0) {
    result.found = true;
    result.label = Lookup(probe, "LABEL");
    result.uuid = Lookup(probe, "UUID");
    result.type = Lookup(probe, "TYPE");
    result.version = Lookup(probe, "VERSION");
  }
  blkid_free_probe(probe);
  return result;
}

bool IsRemovableBlockDevice(uint32_t major, uint32_t minor) {
  const std::string link = SystemPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  char resolved[PATH_MAX];
  if (!::realpath(link.c_str(), resolved)) return false;
  std::string device(resolved);
  // The resolved path names every bus on the way, so a disk behind USB counts as removable even if
  // its own flag says 0.
  if (device.find("/usb") != std::string::npos) return true;
  if (FirstLine(device + "/removable") == "1") return true;
  // A partition: the disk above it says.
  const size_t slash = device.rfind('/');
  return slash != std::string::npos && FirstLine(device.substr(0, slash) + "/removable") == "1";
}

uint32_t DiskNumber(uint32_t major, uint32_t minor) {
  const std::string link = SystemPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  char resolved[PATH_MAX];
  if (major == 0 || !::realpath(link.c_str(), resolved)) return 0;
  std::string device(resolved);
  // A partition has a "partition" file; its disk is the folder above.
  struct stat st {};
  // For partition 8:17 on disk 8:16 the path moves up to the disk's folder, "dev" there reads
  // "8:16", and the result is 8 * 256 + 16 = 2064.
  if (::stat((device + "/partition").c_str(), &st) == 0) device = device.substr(0, device.rfind('/'));
  const std::string dev = FirstLine(device + "/dev");
  unsigned diskMajor = 0, diskMinor = 0;
  if (std::sscanf(dev.c_str(), "%u:%u", &diskMajor, &diskMinor) != 2) return 0;
  return (diskMajor << 8) | (diskMinor & 0xFFu);
}

}  // namespace win32::volume
