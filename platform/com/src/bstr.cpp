/*
 * Builds length-prefixed strings: one malloc block holds a 32-bit byte count, the data and a zero
 * OLECHAR, and callers get a pointer just past the count. The allocators all go through
 * AllocateBytes, while the length and free functions step back from the pointer to the prefix. A
 * non-null pointer from any other source must therefore not be passed to them.
 */
#include <com/bstr.h>
#include <win32/unicode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Byte lengths stay below 2 GiB, so the prefix and every size computed from
// it fit their 32-bit fields.
constexpr uint64_t kMaxBytes = 0x7FFFFFF0u;
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kTerminator = sizeof(OLECHAR);

uint32_t* PrefixOf(BSTR bstr) { return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(bstr) - kPrefix); }

BSTR AllocateBytes(const void* source, uint64_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // For 3 bytes the block is 4 + 3 + 2 = 9 bytes, and the terminator then starts at an odd offset,
  // which memset can fill where an OLECHAR store would be misaligned.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + kTerminator));
  if (block == nullptr) return nullptr;
  const uint32_t length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  if (source != nullptr) {
    std::memcpy(block + kPrefix, source, bytes);
  } else {
    std::memset(block + kPrefix, 0, bytes);
  }
  std::memset(block + kPrefix + bytes, 0, kTerminator);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return AllocateBytes(psz, static_cast<uint64_t>(win32::WideLength(psz)) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* psz, UINT ui) {
  return AllocateBytes(psz, static_cast<uint64_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocateBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (pbstr == nullptr) return FALSE;
  const BSTR fresh = psz == nullptr ? SysAllocStringLen(nullptr, 0) : SysAllocString(psz);
  if (fresh == nullptr) return FALSE;
  // Freed only after the copy is made, since psz may point into the old string.
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t length;
  std::memcpy(&length, PrefixOf(bstr), kPrefix);
  return length;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(PrefixOf(bstr));
}
