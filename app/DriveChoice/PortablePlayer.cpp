/*
 * Finds out whether a player reported by the probe library is on the USB bus.
 * IsPortablePlayerAttached() asks the probe first and stops if it names no player; otherwise it
 * reads the bus from sysfs and compares the devices with the players. The ids pass between the two
 * steps as text, so the format written by EnumUsbDevices() and the parsing in Field() must stay in
 * step.
 */
#include <PortablePlayer.h>

#include <win32/module.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace {

typedef int (*CountFunction)();
typedef uint32_t (*NextFunction)();

// A file that is missing or cannot be read gives an empty string, which EnumUsbDevices() counts
// on.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The hexadecimal number after a field name ("VID_") up to '&' or the end.
bool Field(const std::string& id, const char* name, uint32_t* value) {
  const size_t at = id.find(name);
  if (at == std::string::npos) return false;
  const size_t start = at + std::char_traits<char>::length(name);
  const size_t end = id.find('&', start);
  const std::string digits = id.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Four digits at most keep the value within 16 bits, the size of each half of a player value.
  if (digits.empty() || digits.size() > 4) return false;
  char* stop = nullptr;
  *value = static_cast<uint32_t>(std::strtoul(digits.c_str(), &stop, 16));
  // strtoul() stops at the first character that is no hexadecimal digit: "05G1" stops at the G and
  // fails, though *value has by then been set to 5.
  return *stop == '\0';
}

const char* ClassName(unsigned deviceClass) {
  switch (deviceClass) {
    case 0x01: return "Media";
    case 0x03: return "HIDClass";
    case 0x06: return "Image";
    case 0x08: return "USB";  // mass storage shows under its disk
    case 0x09: return "USB";
    case 0xFF: return "Vendor";
  }
  return "USB";
}

}  // namespace

uint32_t EnumPortablePlayers(std::vector<uint32_t>* players) {
  players->clear();
  HMODULE probe = LoadLibraryW(u"plessick.dll");
  if (!probe) return 0;
  const auto count = reinterpret_cast<CountFunction>(GetProcAddress(probe, "IsLuteboxConnected"));
  const auto next = reinterpret_cast<NextFunction>(GetProcAddress(probe, "GetNextLutebox"));
  if (count && next) {
    // The count is asked for before the first value; zero or less adds no players.
    const int n = count();
    // A count far beyond what a bus holds is the probe's fault, not players.
    for (int i = 0; i < n && i < 128; ++i) players->push_back(next());
  }
  FreeLibrary(probe);
  return static_cast<uint32_t>(players->size());
}

std::vector<UsbDevice> EnumUsbDevices(const std::string& sysRoot) {
  std::vector<UsbDevice> devices;
  const std::string folder = sysRoot + "/sys/bus/usb/devices";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return devices;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string base = folder + "/" + entry->d_name;
    const std::string vendor = FirstLine(base + "/idVendor"), product = FirstLine(base + "/idProduct");
    if (vendor.empty() || product.empty()) continue;  // interfaces and hubs' ports
    // A missing revision or class file reads as 0, which gives REV_0000 and the class name "USB".
    const unsigned rev = static_cast<unsigned>(std::strtoul(FirstLine(base + "/bcdDevice").c_str(), nullptr, 16));
    const unsigned cls = static_cast<unsigned>(std::strtoul(FirstLine(base + "/bDeviceClass").c_str(), nullptr, 16));
    char id[64];
    // The masks keep each field to the four digits Field() accepts, and the whole text to 30
    // characters.
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_%04X",
                  static_cast<unsigned>(std::strtoul(vendor.c_str(), nullptr, 16)) & 0xFFFFu,
                  static_cast<unsigned>(std::strtoul(product.c_str(), nullptr, 16)) & 0xFFFFu, rev & 0xFFFFu);
    devices.push_back({ClassName(cls), id});
  }
  ::closedir(dir);
  return devices;
}

bool MatchesPortablePlayer(const std::string& hardwareId, uint32_t player) {
  uint32_t vendor = 0, product = 0;
  return Field(hardwareId, "VID_", &vendor) && Field(hardwareId, "PID_", &product) && vendor == (player >> 16) &&
         product == (player & 0xFFFFu);
}

bool IsPortablePlayerAttached(const std::string& sysRoot) {
  std::vector<uint32_t> players;
  if (EnumPortablePlayers(&players) == 0) return false;
  for (const UsbDevice& device : EnumUsbDevices(sysRoot))
    for (uint32_t player : players)
      if (MatchesPortablePlayer(device.hardwareId, player)) return true;
  return false;
}
