// The maker's portable player, seen through an outside probe library
// ("plessick.dll": IsLuteboxConnected() gives the number of players,
// GetNextLutebox() one value per player, its USB vendor id in the high 16
// bits and its product id in the low 16), matched against the USB devices
// attached. The dialog asks IsPortablePlayerAttached() after a device change
// while no drive is available; what it then tells the user is its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One attached USB device: its class name and its hardware id
// ("USB\VID_054C&PID_0A1B&REV_0100").
struct UsbDevice {
  std::string className;
  std::string hardwareId;
};

// The probe's players; 0 and none when the library or one of its two calls
// is missing.
uint32_t EnumPortablePlayers(std::vector<uint32_t>* players);

// The USB devices under sysRoot + "/sys/bus/usb/devices" ("" for the
// running system).
std::vector<UsbDevice> EnumUsbDevices(const std::string& sysRoot = "");

// A device whose VID_ and PID_ fields name the player's ids (hexadecimal,
// in either case).
bool MatchesPortablePlayer(const std::string& hardwareId, uint32_t player);

// One of the probe's players is attached.
bool IsPortablePlayerAttached(const std::string& sysRoot = "");
