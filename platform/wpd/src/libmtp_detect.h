// The raw detection under the libmtp device source, replaceable so that
// tests can play a bus that never answers.
#pragma once

#include <libmtp.h>

namespace wpd {

using LibmtpRawDetect = LIBMTP_error_number_t (*)(LIBMTP_raw_device_t** devices, int* count);

// Returns the one it replaces; NULL goes back to LIBMTP_Detect_Raw_Devices.
LibmtpRawDetect SetLibmtpRawDetect(LibmtpRawDetect detect);

}  // namespace wpd
