// AM_MEDIA_TYPE, the helpers that allocate and free it, and CMediaType, the
// owning C++ form the base classes pass around.
//
// Format blocks (pbFormat) are task memory (CoTaskMemAlloc). A type that
// carries pUnk holds one reference to it.
#pragma once

#include <com/unknown.h>
#include <dshow/formats.h>

typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

// Frees the format block and releases pUnk; the record itself stays (zeroed format fields).
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record itself (records from CreateMediaType
// and from IEnumMediaTypes::Next). NULL is ignored.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into *pmtTarget (whose old contents are not freed). E_OUTOFMEMORY leaves
// the target without a format block.
[[nodiscard]] HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A task-memory copy of *pSrc for callers that free it with DeleteMediaType; NULL on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  [[nodiscard]] HRESULT Set(const CMediaType& rt);
  [[nodiscard]] HRESULT Set(const AM_MEDIA_TYPE& rt);
  // Any fields set (not every GUID NULL); never true for a default type.
  bool IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;

  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block by a copy of cb bytes; false when out of memory.
  [[nodiscard]] BOOL SetFormat(const BYTE* pFormat, ULONG cb);
  // A zero-filled block of length bytes (the old one is freed); NULL when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  // Keeps the first min(old, length) bytes; NULL when out of memory.
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();

  void InitMediaType();
  // True when every non-NULL GUID of ptype equals ours (format compared only when
  // ptype names a format type).
  bool MatchesPartial(const CMediaType* ptype) const;
  // Major type or format type GUID_NULL (a template rather than a full type).
  bool IsPartiallySpecified() const;
};

// True when a and b have the same major type, subtype, format type and format bytes.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
