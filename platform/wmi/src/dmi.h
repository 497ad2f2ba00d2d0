// The machine's DMI data as the management classes read it.
#pragma once

#include <optional>
#include <string>

namespace wmi {

// The folder in force (see SetDmiFolder).
std::string DmiFolder();

// Whether the folder can be listed at all.
bool DmiFolderReadable();

// The first line of a DMI attribute file (for example "sys_vendor"),
// without its line end; nothing when it cannot be read. Values are cut at
// 4 KiB and bytes that are not UTF-8 are kept by the path codec.
std::optional<std::u16string> ReadDmiValue(const char* name);

}  // namespace wmi
