/*
 * Matches the start of a file against container signatures. ProbeMovieFile does the I/O: it fills
 * a stack buffer from a regular file and hands over what it got, while ProbeMovieBytes works on
 * memory alone and keeps no state. The signature tests run in order and the first match wins.
 */
#include "content_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <dshow/errors.h>
#include <win32/error.h>
#include <win32/unicode.h>

namespace dshow {

namespace {

bool Has(const unsigned char* data, size_t size, size_t offset, const char* text) {
  const size_t n = std::strlen(text);
  return offset + n <= size && std::memcmp(data + offset, text, n) == 0;
}

// Transport packets are 188 bytes (192 in Blu-ray style files with a 4-byte
// time code before each); a few sync bytes in a row tell them apart from chance.
bool LooksLikeTransport(const unsigned char* data, size_t size) {
  // Example: a 400-byte input with sync bytes at 0, 188 and 376 gives seen = 3 and passes. A
  // 300-byte input has room only for those at 0 and 188, so it passes by the second clause, as 0 +
  // 2 * 188 reaches past its end.
  for (size_t stride : {size_t{188}, size_t{192}}) {
    const size_t first = stride == 192 ? 4 : 0;
    size_t seen = 0;
    for (size_t at = first; at < size; at += stride, ++seen) {
      if (data[at] != 0x47) break;
    }
    if (seen >= 3 || (seen >= 1 && first + seen * stride >= size)) return true;
  }
  return false;
}

bool IsIsoBox(const unsigned char* data, size_t size) {
  static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
  for (const char* box : kBoxes) {
    // The box type follows a 4-byte box size, hence offset 4.
    if (Has(data, size, 4, box)) return true;
  }
  return false;
}

}  // namespace

MovieContainer ProbeMovieBytes(const unsigned char* data, size_t size) {
  if (!data || size < 12) return MovieContainer::Unknown;
  if (Has(data, size, 0, "RIFF") && (Has(data, size, 8, "AVI ") || Has(data, size, 8, "AVIX"))) {
    return MovieContainer::Avi;
  }
  static const unsigned char kAsf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (size >= 16 && std::memcmp(data, kAsf, 16) == 0) return MovieContainer::Asf;
  if (data[0] == 0 && data[1] == 0 && data[2] == 1) {
    if (data[3] == 0xBA) return MovieContainer::MpegProgram;
    if (data[3] == 0xB3) return MovieContainer::MpegVideo;
  }
  if (IsIsoBox(data, size)) return MovieContainer::IsoMedia;
  // Tested last because it rests on one repeated byte value, where the tests above match longer
  // signatures.
  if (LooksLikeTransport(data, size)) return MovieContainer::MpegTransport;
  return MovieContainer::Unknown;
}

HRESULT ProbeMovieFile(std::u16string_view path, MovieContainer* out) {
  if (!out) return E_POINTER;
  *out = MovieContainer::Unknown;
  const std::string native = win32::PathToNative(path);
  if (native.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // O_NONBLOCK lets the open of a pipe without a writer return, so that fstat below can reject it.
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return HRESULT_FROM_WIN32(win32::Win32ErrorFromErrnoAtPath(errno, native.c_str()));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a pipe or device could block or never end
    close(fd);
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  unsigned char buffer[kProbeBytes];
  size_t got = 0;
  // One read may return fewer bytes than asked for. End of file or a read error ends the loop, and
  // the bytes gathered so far are judged; fewer than 12 come out as Unknown.
  while (got < sizeof buffer) {
    const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  *out = ProbeMovieBytes(buffer, got);
  return *out == MovieContainer::Unknown ? VFW_E_UNKNOWN_FILE_TYPE : S_OK;
}

}  // namespace dshow
