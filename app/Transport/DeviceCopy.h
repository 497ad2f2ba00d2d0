// Copying one file into a folder of the device.
//
// The target is created anew (never replacing a file of that name, never
// through a link), filled with copy_file_range where the file systems
// allow it (read and write otherwise, as on FUSE), given the source's
// access and modification times and flushed to the device, its folder
// too, before success is reported. A failed or cancelled copy removes what
// it created. The folder is an open descriptor, so the copy cannot stray to
// another volume mounted or unmounted meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Called before the first byte and after every chunk; true cancels.
using DeviceCopyProgress = std::function<bool(uint64_t done, uint64_t total)>;

// 0 on success, ECANCELED when cancelled, else the errno of the failure
// (EEXIST: the name is taken; EIO: the source changed size under the copy).
// The source must be a regular file. device: the st_dev the target must
// have (0: any).
int CopyFileIntoFolder(const std::string& source, int folder, const std::string& name, uint64_t device,
                       const DeviceCopyProgress& progress);
