/*
 * Works out a file's format code from its extension and, where the extension is not enough, from
 * its contents. CheckFormatQuick stops at the extension and returns broad codes, while CheckFormat
 * opens certain kinds of file to return finer ones. Transport streams take the longest path: find
 * the packet size, find a program map table, then look through its descriptors for a known
 * identifier. Files that cannot be opened or recognised there end as FormatType_Unknown.
 */
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoGIF.h>
#include <ZuImageIoJpeg.h>
#include <ZuImageIoMPO.h>
#include <ZuImageIoQLT.h>
#include <ZuImageStreams.h>
#include <ZuMp4Probe.h>
#include <ZuPath.h>
#include <ZuTiffTagData.h>

#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

namespace {

// Whole-extension comparison, ASCII case-insensitive (no locale).
bool ExtensionIs(const ZuString& ext, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const size_t n = std::strlen(name);
    if (static_cast<size_t>(ext.GetLength()) != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char16_t c = ext.GetAt(static_cast<int32_t>(i));
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      same = c == static_cast<char16_t>(name[i]);
    }
    if (same) return true;
  }
  return false;
}

bool IsFolder(const ZuString& path) {
  struct stat st {};
  // A path that stat cannot reach counts as no folder, so the callers go on to judge it by its
  // extension.
  return ::stat(ZuNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ZuFormatType CheckMpegPackHeader(const ZuString& path) {
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return FormatType_Unknown;
  ZuByteReader file(source);
  uint8_t b[5];
  if (file.Read(0, b, 5) != ZU_OK) return FormatType_Unknown;
  // An MPEG program stream opens with the pack start code 00 00 01 BA. The top bits of the next
  // byte tell the versions apart: 0x21 masks to 0x20 for MPEG-1, and 0x44 masks to 0x40 for
  // MPEG-2.
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return FormatType_Unknown;
  if ((b[4] & 0xF0) == 0x20) return FormatType_Mpeg1Ps;
  if ((b[4] & 0xC0) == 0x40) return FormatType_Mpeg2Ps;
  return FormatType_Unknown;
}

ZuFormatType CheckJpegMakerNote(const ZuString& path, bool bJpgExtension) {
  // Only .jpg files have their maker note examined; .jpeg and .jpe are reported as plain without
  // being opened.
  if (!bJpgExtension) return FormatType_JpegPlain;
  ZuImageIoJpeg jpeg;
  ZuTiffTagManagerPtr tags = jpeg.GetTiffTagManagerByPathname(path);
  if (!tags) return FormatType_JpegPlain;
  if (tags->HasMakerNoteFlag1000()) return FormatType_JpegMakerNote1000;
  // The presence of an image area is not enough. Its values must also agree with the picture's
  // size, or the file falls back to plain. The 1000 flag is tested earlier and so wins when both
  // apply.
  if (tags->HasMakerNoteImageArea() && ZuFormatChecker::IsMakerImageAreaValid(path))
    return FormatType_JpegMakerNote1003;
  return FormatType_JpegPlain;
}

ZuFormatType CheckDnv(const ZuString& path) {
  switch (ZuImageIoQLT::GetDnvModelClass(path)) {
    case 0x100: return FormatType_DnvModel100;
    case 0x300: return FormatType_DnvModel300;
    case 0x301:
    case 0x302: return FormatType_DnvModel301;
    default: return FormatType_Unknown;
  }
}

}  // namespace

ZuFormatType ZuFormatChecker::CheckFormatQuick(const ZuString& path) {
  // The folder test comes first because a folder's name may end in something like .jpg.
  return IsFolder(path) ? FormatType_Folder : CheckFormatByExtension(path);
}

ZuFormatType ZuFormatChecker::CheckFormatByExtension(const ZuString& path) {
  const ZuString ext = ZuPathGetExtension(path);
  if (ExtensionIs(ext, {".jpg", ".jpeg", ".jpe"})) return FormatType_Jpeg;
  if (ExtensionIs(ext, {".thm"})) return FormatType_Thm;
  if (ExtensionIs(ext, {".mpo"})) return FormatType_Mpo;
  if (ExtensionIs(ext, {".qlw"})) return FormatType_Qlw;
  if (ExtensionIs(ext, {".qlt"})) return FormatType_Qlt;
  if (ExtensionIs(ext, {".dnv"})) return FormatType_Dnv;
  if (ExtensionIs(ext, {".tiff", ".tif"})) return FormatType_Tiff;
  if (ExtensionIs(ext, {".gif"})) return FormatType_Gif;
  if (ExtensionIs(ext, {".mpg", ".mpeg"})) return FormatType_Mpeg;
  if (ExtensionIs(ext, {".m2p", ".m2t", ".mts", ".m2ts"})) return FormatType_Mpeg2;
  if (ExtensionIs(ext, {".mmv"})) return FormatType_Mmv;
  if (ExtensionIs(ext, {".mp4"})) return FormatType_Mp4;
  if (ExtensionIs(ext, {".avi"})) return FormatType_Avi;
  if (ExtensionIs(ext, {".wmv"})) return FormatType_Wmv;
  if (ExtensionIs(ext, {".modd", ".rodd"})) return FormatType_Modd;
  if (ExtensionIs(ext, {".moff"})) return FormatType_Moff;
  if (ExtensionIs(ext, {".vmlp"})) return FormatType_Vmlp;
  if (ExtensionIs(ext, {".vmlt"})) return FormatType_Vmlt;
  if (ExtensionIs(ext, {".vmlf"})) return FormatType_Vmlf;
  return FormatType_Unknown;
}

// The extension alone selects the test, so a file with the wrong extension is not recognised by
// its contents. Some branches return a code straight away; others open the file and may still
// answer FormatType_Unknown, as a .mpg without a pack header does.
ZuFormatType ZuFormatChecker::CheckFormat(const ZuString& path) {
  if (IsFolder(path)) return FormatType_Folder;
  const ZuString ext = ZuPathGetExtension(path);
  if (ExtensionIs(ext, {".jpg", ".jpeg", ".jpe"})) return CheckJpegMakerNote(path, ExtensionIs(ext, {".jpg"}));
  if (ExtensionIs(ext, {".mpo"})) {
    ZuImageIoMPO mpo;
    return mpo.CheckFormat(path);
  }
  if (ExtensionIs(ext, {".thm"})) return FormatType_Thm;
  if (ExtensionIs(ext, {".qlw"})) return FormatType_Qlw;
  if (ExtensionIs(ext, {".qlt"})) return FormatType_Qlt;
  if (ExtensionIs(ext, {".dnv"})) return CheckDnv(path);
  if (ExtensionIs(ext, {".tiff", ".tif"})) return FormatType_Tiff;
  if (ExtensionIs(ext, {".gif"})) {
    ZuImageIoGIF gif;
    return gif.CheckFormat(path);
  }
  if (ExtensionIs(ext, {".modd", ".rodd"})) return FormatType_Modd;
  if (ExtensionIs(ext, {".moff"})) return FormatType_Moff;
  if (ExtensionIs(ext, {".vmlp"})) return FormatType_Vmlp;
  if (ExtensionIs(ext, {".vmlt"})) return FormatType_Vmlt;
  if (ExtensionIs(ext, {".vmlf"})) return FormatType_Vmlf;
  if (ExtensionIs(ext, {".mpg", ".mpeg"})) return CheckMpegPackHeader(path);
  // Accepted by extension alone, whereas .mpg and .mpeg must show a pack header.
  if (ExtensionIs(ext, {".m2p"})) return FormatType_Mpeg2Ps;
  if (ExtensionIs(ext, {".m2t", ".mts", ".m2ts"})) return CheckTransportStream(path);
  if (ExtensionIs(ext, {".mmv"})) return FormatType_Mmv;
  if (ExtensionIs(ext, {".mp4"})) return GetMp4FormatType(path);
  if (ExtensionIs(ext, {".avi"})) return GetAviFormatType(path);
  if (ExtensionIs(ext, {".wmv"})) return FormatType_Wmv;
  return FormatType_Unknown;
}

bool ZuFormatChecker::IsMakerImageAreaValid(const ZuString& path) {
  ZuImageIoJpeg jpeg;
  ZuSize size;
  if (jpeg.GetImageSize(path, &size) != ZU_OK) return false;
  ZuTiffTagManagerPtr tags = jpeg.GetTiffTagManagerByPathname(path);
  if (!tags) return false;
  uint32_t width = static_cast<uint32_t>(size.width), height = static_cast<uint32_t>(size.height);
  // The displayed size back to the stored one: the area counts in stored pixels.
  const ZuTiffTagDataBase* orientation = tags->FindTagData(0x0112, true);
  if (orientation && orientation->GetType() == kZuTiffShort && orientation->m_count >= 1) {
    const uint16_t value = *static_cast<const uint16_t*>(orientation->GetDataPtr());
    // Orientations 6 and 8 turn the picture by a quarter. A stored 4000 x 3000 picture is
    // displayed as 3000 x 4000, and the swap restores 4000 x 3000 for the comparison below.
    if (value == 6 || value == 8) std::swap(width, height);
  }
  uint32_t count = 0;
  const uint32_t* v = tags->GetMakerNoteImageArea(&count);
  if (!v || count < 8) return false;  // the test needs all eight values
  // The first value must be non-zero and the next two must repeat the stored size. v[4] and v[5]
  // must lie strictly inside the picture, while v[6] and v[7] may equal its width and height. v[3]
  // is not tested.
  return v[0] != 0 && v[1] == width && v[2] == height && v[4] < width && v[6] <= width && v[5] < height &&
         v[7] <= height;
}

// Transport streams.

bool ZuFormatChecker::ProbeTsPacketSize(ZuByteReader& file, uint64_t start, uint32_t* outPacketSize,
                                        uint64_t* outFirstSync) {
  // The size covers the furthest access below: 575 + 384 = 959. The read is all or nothing, so
  // fewer than 960 bytes after start means no match.
  uint8_t b[960];
  if (file.Read(start, b, sizeof(b)) != ZU_OK) return false;
  for (uint32_t i = 0; i <= 575; ++i) {
    if (b[i] != 0x47) continue;
    // One 0x47 may be ordinary data, so three at equal distances are required. The 188-byte
    // spacing is tried first at each position.
    if (b[i + 188] == 0x47 && b[i + 376] == 0x47) {
      *outFirstSync = start + i;
      *outPacketSize = 188;
      return true;
    }
    // A 192-byte packet carries four bytes ahead of its sync byte, so a sync byte at an index
    // below 4 could not have its whole prefix in the buffer.
    if (i >= 4 && b[i + 192] == 0x47 && b[i + 384] == 0x47) {
      *outFirstSync = start + i;
      *outPacketSize = 192;
      return true;
    }
  }
  return false;
}

bool ZuFormatChecker::FindTsPmtPacket(ZuByteReader& file, uint64_t firstSync, uint32_t packetSize, uint8_t out[192],
                                      uint32_t* outOffset) {
  // Other sizes are refused because packetSize also sets how much is read into the 192-byte
  // buffer.
  if (packetSize != 188 && packetSize != 192) return false;
  constexpr uint64_t kSearchEnd = 409600;
  uint64_t pos = firstSync;
  uint8_t b[192];
  while (true) {
    // Zeroed so that a 188-byte packet never shows the previous one's tail.
    std::memset(b, 0, sizeof(b));
    if (file.Read(pos, b, packetSize) != ZU_OK) return false;
    // Advancing before the tests lets each continue below move on to the next packet. Because pos
    // starts on a sync byte, b[0] is the sync byte for both packet sizes, and with 192-byte
    // packets the next one's prefix falls at the end of b.
    pos += packetSize;
    if (pos >= kSearchEnd) return false;
    // The 0x40 bit marks a packet in which a new section begins; a table's header can be found
    // only there.
    if (b[0] != 0x47 || !(b[1] & 0x40)) continue;
    const uint32_t pid = uint32_t(b[1] & 0x1F) << 8 | b[2];
    if (pid != 0x0081 && pid != 0x0100) continue;
    const uint32_t control = (b[3] >> 4) & 3;
    uint32_t offset = 0;
    if (control == 1) {
      // With payload only, b[4] is the pointer field, which counts the bytes before the section.
      // The section then starts at 5 + offset.
      offset = b[4];
    } else if (control == 3) {
      const uint32_t adaptation = b[4];
      if (5 + adaptation >= 188) continue;
      // With an adaptation field the pointer field moves behind it. An adaptation length of 7 and
      // a pointer of 0 give offset 8, so the section starts at b[13].
      offset = adaptation + 1 + b[5 + adaptation];
    } else {
      continue;
    }
    // Table id 2 is the program map table. Its descriptors begin 12 bytes into the section, at 17
    // + offset, and that place must still lie in the buffer.
    if (5 + offset >= 192 || b[5 + offset] != 2 || 17 + offset >= 192) continue;
    std::memcpy(out, b, 192);
    *outOffset = offset;
    return true;
  }
}

ZuFormatType ZuFormatChecker::CheckTsRegistration(const uint8_t packet[192], uint32_t offset) {
  if (17 + offset >= 192) return FormatType_Unknown;
  // The length of the program descriptors has 12 bits, so it can reach far beyond this packet; the
  // loop therefore stops at 192 as well as at end.
  const uint32_t infoLength = uint32_t(packet[15 + offset] & 0x0F) << 8 | packet[16 + offset];
  const uint32_t end = 17 + offset + infoLength;
  for (uint32_t p = 17 + offset; p < end && p < 192;) {
    // A descriptor whose length or data would lie past the kept bytes cannot match.
    if (p + 6 > 192) break;
    const uint8_t tag = packet[p], length = packet[p + 1];
    const uint8_t* data = packet + p + 2;
    if (tag == 5 && length == 11 && std::memcmp(data, "TSHV", 4) == 0) return FormatType_Mpeg2TsTshv;
    if (tag == 5 && length == 4 && std::memcmp(data, "HDMV", 4) == 0) return FormatType_Mpeg2TsHdmv;
    // This identifier is accepted whatever the descriptor's tag and length are.
    if (std::memcmp(data, "HDPR", 4) == 0) return FormatType_Mpeg2TsHdmv;
    // The two header bytes are added even for an empty descriptor, so the walk always moves
    // forward.
    p += uint32_t(length) + 2;
  }
  return FormatType_Unknown;
}

ZuFormatType ZuFormatChecker::CheckTransportStream(ZuByteReader& file) {
  uint64_t start = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint32_t packetSize = 0;
    uint64_t firstSync = 0;
    // No sync position at all ends the search; a stream without a usable
    // PMT is tried again one byte past its first sync byte.
    if (!ProbeTsPacketSize(file, start, &packetSize, &firstSync)) return FormatType_Unknown;
    uint8_t packet[192];
    uint32_t offset = 0;
    if (FindTsPmtPacket(file, firstSync, packetSize, packet, &offset)) {
      const ZuFormatType type = CheckTsRegistration(packet, offset);
      // A table without a known identifier counts as a failed attempt too, since the packet may
      // have come from a false sync position.
      if (type != FormatType_Unknown) return type;
    }
    start = firstSync + 1;
  }
  return FormatType_Unknown;
}

ZuFormatType ZuFormatChecker::CheckTransportStream(const ZuString& path) {
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return FormatType_Unknown;
  ZuByteReader file(source);
  return CheckTransportStream(file);
}
