// The hidden identity file the library writes on a volume that nothing else
// identifies ("PRIVATE/KELM/.KelmVID", read also as ".KelmVID" in the
// root): 128 bytes of text padded with NUL bytes, the identity being the
// text before the first NUL (all 128 bytes when there is none).
#pragma once

#include <ZuFile.h>

class ZuVIDFile : public ZuFile {
 public:
  explicit ZuVIDFile(const ZuString& path) : ZuFile(path) {}

  // ZU_E_FILE_INVALID unless the file holds exactly 128 bytes; on any error
  // id is empty.
  [[nodiscard]] ZuResult ReadID(ZuString& id);
  // Writes a new GUID text ("{XXXXXXXX-...}") as the identity and gives it
  // in id. The file is written beside and renamed over the old one, so that
  // a failure leaves the old identity, never a short file.
  [[nodiscard]] ZuResult WriteID(ZuString& id);
};
