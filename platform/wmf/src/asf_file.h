// Reads the header of an ASF file through libavformat: the play duration,
// the content description and each stream with its media type.
#pragma once

#include <wmf/wmsdk.h>

#include <string>
#include <vector>

#include <wmf/attribute_store.h>
#include "stream_config.h"

namespace wmf {

struct AsfFileInfo {
  AttributeStore attributes;            // "Duration" (QWORD, 100 ns) and the description texts on stream 0
  std::vector<StreamSettings> streams;  // in file order
};

// NS_E_FILE_NOT_FOUND for a missing file, E_ACCESSDENIED, NS_E_INVALID_DATA
// for anything that is not a readable ASF file (another format included).
[[nodiscard]] HRESULT ReadAsfFile(LPCWSTR path, AsfFileInfo* info);

}  // namespace wmf
