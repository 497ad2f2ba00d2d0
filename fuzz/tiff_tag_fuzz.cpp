// Any bytes as TIFF data: read in every maker-note mode, navigate, write and
// read again, and patch a copy in place.
#include <ZuByteReader.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Sends one fuzzer input down two paths and checks no results, so a fault shows only as a crash,
// hang or sanitizer report. The first path gives each maker-note mode a fresh manager, calls its
// getters, prints its tags and loads its own output back. The second runs the static in-place
// functions, whether or not a load succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  for (uint32_t mode : {kZuMakerNoteBySignature, kZuMakerNoteRaw, kZuMakerNoteAlwaysIfd}) {
    ZuTiffTagManager m;
    // Rejected input skips only this mode, not the in-place calls below.
    if (!m.Load(source, 0, mode)) continue;
    ZuRational r;
    double f = 0;
    bool equal = false;
    uint32_t count = 0;
    m.GetShutterSpeedValue(&r);
    m.GetFNumber(&f);
    m.IsAdobeRGB();
    m.GetExifVersion();
    m.CompareMakerNoteDate(&equal);
    m.GetMakerNoteImageArea(&count);
    m.HasMakerNoteFlag1000();
    m.GetMakerNoteValue200C();
    m.GetMakerNoteB028IFD();
    m.FindTagData(0x9999, true);
    for (uint32_t i = 0; i < m.GetIFDCount(); ++i)
      for (uint32_t t = 0; t < m.GetIFD(i)->GetTagCount(); ++t) {
        ZuString text;
        m.GetIFD(i)->GetTag(t)->ToString(&text, 0);
      }
    std::vector<uint8_t> stored;
    m.Store(stored);
    // Store's result is ignored, so this wraps whatever stored holds, even nothing.
    ZuMemoryByteSource again(static_cast<const void*>(stored.data()), stored.size());
    ZuTiffTagManager second;
    second.Load(again, 0, mode);
  }
  // libFuzzer forbids modifying data, so the patches need their own buffer.
  std::vector<uint8_t> copy(data, data + size);
  ZuMemoryByteSource writable(static_cast<void*>(copy.data()), copy.size());
  const uint32_t value = 1;
  const ZuStringA date("2024:01:01 00:00:00");
  bool equal = false;
  // These calls share one buffer, so each sees the edits of those before it.
  ZuTiffTagManager::RotateOrientationInFile(writable, 0, 1);
  ZuTiffTagManager::SetDateTimeInFile(writable, 0, date);
  ZuTiffTagManager::SetDateTimeOriginalInFile(writable, 0, date);
  ZuTiffTagManager::CompareMakerNoteDateInFile(writable, 0, &equal);
  ZuTiffTagManager::SetMakerNote2002InFile(writable, 0, &value, true);
  ZuTiffTagManager::SetMakerNote2001InFile(writable, 4, 4);
  ZuTiffTagManager::RemoveGpsPointerInFile(writable, 0);
  return 0;
}
