/*
 * Gives the media type structure value semantics: a type owns its format block, allocated with the
 * COM task allocator, and one counted reference in pUnk. The free functions copy, compare and
 * release the plain structure, and CMediaType wraps them so that construction, assignment and
 * destruction keep that ownership. Format blocks are replaced by allocating first and freeing
 * afterwards, so a failed allocation leaves the old block in place.
 */
#include <dshow/mediatype.h>

#include <com/taskmem.h>

#include <cstring>

// Leaves both owned pointers null, so a second call on the same structure does nothing. The
// structure itself is not freed; DeleteMediaType does that for heap ones.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites the target without releasing what it held, so the caller must pass an empty or raw
// structure. CreateMediaType relies on this by passing uninitialised memory.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
  if (pmtTarget == pmtSource) return S_OK;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
      pmtTarget->cbFormat = 0;
      // The pointer came over in the plain copy and has no AddRef yet; clearing it stops a later
      // FreeMediaType from releasing the source's reference.
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == nullptr) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

// Sample size, the fixed-size and compression flags and pUnk take no part, so types that differ in
// those alone compare equal.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) return false;
  if (a.cbFormat != b.cbFormat) return false;
  return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// --- CMediaType -------------------------------------------------------------

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : CMediaType() { majortype = *type; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE{} {
  const HRESULT hr = CopyMediaType(this, &rt);
  if (phr != nullptr && FAILED(hr)) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) { return *this = static_cast<const AM_MEDIA_TYPE&>(rt); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  // A copy that cannot be made leaves no type, never the old one looking assigned.
  if (FAILED(Set(rt))) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
  }
  return *this;
}

bool CMediaType::operator==(const CMediaType& rt) const { return MediaTypesEqual(*this, rt); }

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

// Builds the copy in a local before touching this object, so on failure the old type stays whole.
// The plain structure has no destructor, so assigning it hands over the block and the reference
// without a second AddRef.
HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == this) return S_OK;
  AM_MEDIA_TYPE copy{};
  const HRESULT hr = CopyMediaType(&copy, &rt);
  if (FAILED(hr)) return hr;
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = copy;
  return S_OK;
}

bool CMediaType::IsValid() const { return majortype != GUID_NULL; }

ULONG CMediaType::GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

// A null pFormat with a nonzero cb gives a zero-filled block. pFormat must lie outside this
// object's own block, which is freed before the copy.
BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG cb) {
  if (cb == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  BYTE* block = AllocFormatBuffer(cb);
  if (block == nullptr) return FALSE;
  if (pFormat != nullptr) std::memcpy(block, pFormat, cb);
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

// Keeps the leading bytes and zeroes the rest: growing 40 to 60 copies 40 and leaves 20 zero,
// shrinking 40 to 16 copies 16.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  formattype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 1;
  pUnk = nullptr;
}

// ptype is the pattern, and a GUID_NULL field in it matches anything. Its format block is compared
// only when it names a formattype and has a nonzero cbFormat.
bool CMediaType::MatchesPartial(const CMediaType* ptype) const {
  if (ptype->majortype != GUID_NULL && ptype->majortype != majortype) return false;
  if (ptype->subtype != GUID_NULL && ptype->subtype != subtype) return false;
  if (ptype->formattype != GUID_NULL) {
    if (ptype->formattype != formattype) return false;
    if (ptype->cbFormat != 0) {
      if (ptype->cbFormat != cbFormat) return false;
      if (std::memcmp(ptype->pbFormat, pbFormat, cbFormat) != 0) return false;
    }
  }
  return true;
}

// A null subtype alone does not count as partial, so CBasePin tries such a type directly instead
// of enumerating.
bool CMediaType::IsPartiallySpecified() const { return majortype == GUID_NULL || formattype == GUID_NULL; }
