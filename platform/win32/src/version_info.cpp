// The version section is found through the ELF section headers; every
// offset and size from the file is checked before use.
#include <win32/error.h>
#include <win32/unicode.h>
#include <win32/version.h>

#include "module_search.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

constexpr char kSectionName[] = ".ravelin.version";
constexpr uint64_t kMaxSection = 4096;
constexpr DWORD kBlockMagic = 0x49565652;  // "RVVI"

// The data GetFileVersionInfoW copies out and VerQueryValueW returns pointers into. language and
// codePage must stay adjacent and in this order, because they are handed out together as one
// four-byte value.
struct Block {
  DWORD magic;
  DWORD size;
  VS_FIXEDFILEINFO fixed;
  WORD language;
  WORD codePage;
  char16_t fileVersion[128];
};

bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, void* out, uint64_t size) {
  // Comparing offset first keeps the subtraction from wrapping, so huge values from the file
  // cannot pass. A short read counts as a failure.
  if (offset > fileSize || size > fileSize - offset) return false;
  return pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The section's bytes; false when the file has none or is no readable ELF.
bool ReadSection(const std::string& path, std::string* contents, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  // The file exists from here on, so later failures report a missing resource instead of a missing
  // file.
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  Elf64_Ehdr header;
  if (!ReadAt(fd, fileSize, 0, &header, sizeof(header))) return false;
  // Accepts 64-bit little-endian ELF whose section headers have the expected size. The last test
  // also rejects an empty section table, so the name table's index is valid below.
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(fd, fileSize, header.e_shoff, sections.data(), uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
    return false;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  for (const Elf64_Shdr& section : sections) {
    // A NOBITS section has no bytes in the file. The offset test also keeps the subtraction below
    // from wrapping.
    if (section.sh_type == SHT_NOBITS || section.sh_name >= names.sh_size) continue;
    char name[sizeof(kSectionName)] = {};
    // A name near the end of the table may have fewer bytes left than the buffer holds; the rest
    // of the buffer stays zero.
    const uint64_t nameBytes = std::min<uint64_t>(sizeof(kSectionName), names.sh_size - section.sh_name);
    if (!ReadAt(fd, fileSize, names.sh_offset + section.sh_name, name, nameBytes)) continue;
    // The comparison includes the terminating zero, so a longer name with the same beginning does
    // not match.
    if (memcmp(name, kSectionName, sizeof(kSectionName)) != 0) continue;
    // The first section of this name decides; one of unusable size ends the search.
    if (section.sh_size == 0 || section.sh_size > kMaxSection) return false;
    contents->resize(section.sh_size);
    return ReadAt(fd, fileSize, section.sh_offset, contents->data(), section.sh_size);
  }
  return false;
}

// "a.b.c.d" as two DWORDs; false unless four numbers of 0..65535.
bool PackVersion(const std::string& text, DWORD* ms, DWORD* ls) {
  unsigned parts[4] = {};
  size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    // The limit is tested before each digit, so value cannot pass 655359 and cannot overflow. For
    // 70000 the loop ends with a value above 65535, which is rejected.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 65535)
      value = value * 10 + (text[i++] - '0');
    if (i == start || value > 65535) return false;
    parts[n] = value;
  }
  *ms = (parts[0] << 16) | parts[1];
  *ls = (parts[2] << 16) | parts[3];
  return i == text.size();
}

// A bare module name is found where LoadLibraryW finds it; a path is used
// as it stands.
std::string ModuleFile(const std::u16string& file) {
  if (file.find(u'/') != std::u16string::npos) return win32::Utf16ToUtf8(file);
  const win32::detail::ModuleCandidates found = win32::detail::FindModuleCandidates(file);
  for (const std::string& name : found.names) {
    // Candidates left to the system's own search are not tested here; the name is then used as
    // given.
    if (!found.searchBySystem && access(name.c_str(), F_OK) == 0) return name;
  }
  return win32::Utf16ToUtf8(file);
}

// Fills the block from the section's zero-separated key=value entries. The block is written just
// when the file version is usable, and error is set on failure.
bool BuildBlock(const std::u16string& file, Block* block, DWORD* error) {
  std::string contents;
  if (!ReadSection(ModuleFile(file), &contents, error)) return false;
  std::string fileVersion, productVersion, translation = "040904B0";
  for (size_t at = 0; at < contents.size();) {
    size_t end = contents.find('\0', at);
    // The last entry may lack its terminating zero; at then moves past the end and stops the loop.
    if (end == std::string::npos) end = contents.size();
    const std::string entry = contents.substr(at, end - at);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      // The value runs from the first equals sign, so it may contain more of them. A repeated key
      // takes its last value.
      const std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
      if (key == "FileVersion") fileVersion = value;
      if (key == "ProductVersion") productVersion = value;
      if (key == "Translation") translation = value;
    }
    at = end + 1;
  }
  const std::u16string text = win32::Utf8ToUtf16(fileVersion);
  // At most 127 units fit, since one place is kept for the terminating zero, which the cleared
  // block supplies.
  if (text.empty() || text.size() >= std::size(block->fileVersion) || translation.size() != 8) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  *block = Block{};
  block->magic = kBlockMagic;
  block->size = sizeof(Block);
  block->fixed.dwSignature = VS_FFI_SIGNATURE;
  block->fixed.dwStrucVersion = 0x10000;
  // The result is not needed: a version that is not four numbers still has its text, and its
  // numeric fields stay zero if parsing stopped early.
  PackVersion(fileVersion, &block->fixed.dwFileVersionMS, &block->fixed.dwFileVersionLS);
  // Without a well-formed product version the file version's numbers stand in, replacing anything
  // a failed parse stored.
  if (!PackVersion(productVersion.empty() ? fileVersion : productVersion, &block->fixed.dwProductVersionMS,
                   &block->fixed.dwProductVersionLS)) {
    block->fixed.dwProductVersionMS = block->fixed.dwFileVersionMS;
    block->fixed.dwProductVersionLS = block->fixed.dwFileVersionLS;
  }
  // The default 040904B0 splits into language 0x0409 and code page 0x04B0.
  const unsigned long code = strtoul(translation.c_str(), nullptr, 16);
  block->language = static_cast<WORD>(code >> 16);
  block->codePage = static_cast<WORD>(code & 0xFFFF);
  std::copy(text.begin(), text.end(), block->fileVersion);
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle != nullptr) *lpdwHandle = 0;
  if (lptstrFilename == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The size is the same for each file, but building the block shows whether this file has version
  // data at all.
  Block block;
  DWORD error = 0;
  if (!BuildBlock(lptstrFilename, &block, &error)) {
    SetLastError(error);
    return 0;
  }
  return sizeof(Block);
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (lptstrFilename == nullptr || lpData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Block block;
  DWORD error = 0;
  if (!BuildBlock(lptstrFilename, &block, &error)) {
    SetLastError(error);
    return FALSE;
  }
  // Tested after the block is built, so a missing file or section is reported ahead of a short
  // buffer.
  if (dwLen < sizeof(Block)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(lpData, &block, sizeof(Block));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) return FALSE;
  // The results point into the caller's block, so they last as long as that buffer does. The cast
  // is needed because they are returned through a non-const pointer.
  auto* block = static_cast<Block*>(const_cast<void*>(pBlock));
  // Turns away data that does not carry the mark and size written by BuildBlock.
  if (block->magic != kBlockMagic || block->size != sizeof(Block)) return FALSE;
  const std::u16string query = lpSubBlock;
  if (query == u"\\" || query.empty()) {
    *lplpBuffer = &block->fixed;
    if (puLen != nullptr) *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (win32::Utf16ToUtf8(query) == "\\VarFileInfo\\Translation") {
    *lplpBuffer = &block->language;
    // Four bytes cover language and the codePage that follows it.
    if (puLen != nullptr) *puLen = 4;
    return TRUE;
  }
  char expected[64];
  // The path must name the block's own translation, such as \StringFileInfo\040904B0\FileVersion.
  // Case is ignored in the comparison, so lower-case hex digits match too.
  snprintf(expected, sizeof(expected), "\\StringFileInfo\\%04X%04X\\FileVersion", block->language, block->codePage);
  if (strcasecmp(win32::Utf16ToUtf8(query).c_str(), expected) != 0) return FALSE;
  *lplpBuffer = block->fileVersion;
  if (puLen != nullptr) *puLen = static_cast<UINT>(std::char_traits<char16_t>::length(block->fileVersion) + 1);
  return TRUE;
}
