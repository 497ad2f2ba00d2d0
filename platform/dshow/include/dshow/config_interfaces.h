// Configuration interfaces of the stock encoder, multiplexer and writers,
// and the property bags the multiplexer loads its INFO entries from.
#pragma once

#include <com/variant.h>
#include <dshow/interfaces.h>

// --- Property bags ----------------------------------------------------------

struct tagEXCEPINFO;

// The braces of an interface start with abstract methods in vtable order, after those of its base.
// Inserting or reordering one shifts the slots behind it, so implementers and callers must be
// rebuilt together.
RAVELIN_DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
struct IErrorLog : IUnknown {
  // tagEXCEPINFO is just forward-declared above, so the pointer can be passed along, but code that
  // reads its fields needs the full type.
  STDMETHOD(AddError)(LPCOLESTR pszPropName, tagEXCEPINFO* pExcepInfo) = 0;

 protected:
  // Protected and non-virtual: deleting through an IErrorLog pointer does not compile, so a holder
  // gives up its reference with Release(). The other interfaces here follow this pattern.
  ~IErrorLog() = default;
};
RAVELIN_COM_INTERFACE(IErrorLog, IUnknown, IID_IErrorLog);

RAVELIN_DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
struct IPropertyBag : IUnknown {
  // pVar is read as well as written: its vt on entry names the wanted type, and VT_EMPTY takes the
  // value as stored. Initialise it before the call and clear it afterwards, since the result may
  // own a string. pErrorLog may be NULL.
  STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) = 0;

 protected:
  ~IPropertyBag() = default;
};
RAVELIN_COM_INTERFACE(IPropertyBag, IUnknown, IID_IPropertyBag);

RAVELIN_DEFINE_GUID(IID_IMediaPropertyBag, 0x6025A880, 0xC0D5, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
// Adds access by index to the access by name of IPropertyBag, so a loader can find entries it does
// not know. With two entries, 0 and 1 succeed and 2 ends the loop.
struct IMediaPropertyBag : IPropertyBag {
  // The iProperty-th entry (from 0): name as VT_BSTR, and its value; E_INVALIDARG past the end.
  STDMETHOD(EnumProperty)(ULONG iProperty, VARIANT* pvarPropertyName, VARIANT* pvarPropertyValue) = 0;

 protected:
  ~IMediaPropertyBag() = default;
};
RAVELIN_COM_INTERFACE(IMediaPropertyBag, IPropertyBag, IID_IMediaPropertyBag);

RAVELIN_DEFINE_GUID(IID_IPersistMediaPropertyBag, 0x5738E040, 0xB67F, 0x11D0, 0xBD, 0x4D, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                    0x86);
struct IPersistMediaPropertyBag : IPersist {
  // InitNew and Load are alternative starts: defaults without a bag, or values taken from one.
  STDMETHOD(InitNew)() = 0;
  STDMETHOD(Load)(IMediaPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
  // fClearDirty marks the object as unmodified after the save; with fSaveAllProperties FALSE,
  // values still at their defaults may be left out.
  STDMETHOD(Save)(IMediaPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) = 0;

 protected:
  ~IPersistMediaPropertyBag() = default;
};
RAVELIN_COM_INTERFACE(IPersistMediaPropertyBag, IPersist, IID_IPersistMediaPropertyBag);

// --- Video compression ------------------------------------------------------

constexpr LONG CompressionCaps_CanQuality = 0x01;
// These are bits to be combined: quality plus key-frame control is 0x01 | 0x04 = 0x05. Test them
// with &, not ==.
constexpr LONG CompressionCaps_CanCrunch = 0x02;
constexpr LONG CompressionCaps_CanKeyFrame = 0x04;
constexpr LONG CompressionCaps_CanBFrame = 0x08;
constexpr LONG CompressionCaps_CanWindow = 0x10;

RAVELIN_DEFINE_GUID(IID_IAMVideoCompression, 0xC6E13343, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                    0x56);
struct IAMVideoCompression : IUnknown {
  STDMETHOD(put_KeyFrameRate)(LONG KeyFrameRate) = 0;
  STDMETHOD(get_KeyFrameRate)(LONG* pKeyFrameRate) = 0;
  // Counts the P frames between two key frames. With a key frame every 12 frames and 3 P frames,
  // the other 12 - 1 - 3 = 8 are B frames.
  STDMETHOD(put_PFramesPerKeyFrame)(LONG PFramesPerKeyFrame) = 0;
  STDMETHOD(get_PFramesPerKeyFrame)(LONG* pPFramesPerKeyFrame) = 0;
  // 0.0 .. 1.0; E_INVALIDARG outside.
  STDMETHOD(put_Quality)(double Quality) = 0;
  STDMETHOD(get_Quality)(double* pQuality) = 0;
  STDMETHOD(put_WindowSize)(ULONGLONG WindowSize) = 0;
  STDMETHOD(get_WindowSize)(ULONGLONG* pWindowSize) = 0;
  // pcbVersion / pcbDescription: buffer sizes in bytes on entry, bytes used on return.
  // Any pointer may be NULL.
  STDMETHOD(GetInfo)
  (LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription, LONG* pDefaultKeyFrameRate,
   LONG* pDefaultPFramesPerKey, double* pDefaultQuality, LONG* pCapabilities) = 0;
  // Acts on the one frame numbered here, on top of the regular spacing set by put_KeyFrameRate.
  STDMETHOD(OverrideKeyFrame)(LONG FrameNumber) = 0;
  STDMETHOD(OverrideFrameSize)(LONG FrameNumber, LONG Size) = 0;

 protected:
  ~IAMVideoCompression() = default;
};
RAVELIN_COM_INTERFACE(IAMVideoCompression, IUnknown, IID_IAMVideoCompression);

// --- AVI multiplexer --------------------------------------------------------

typedef enum _InterleavingMode {
  // Separate values rather than bits: 3 is a mode of its own, not INTERLEAVE_CAPTURE |
  // INTERLEAVE_FULL.
  INTERLEAVE_NONE = 0,
  INTERLEAVE_CAPTURE = 1,
  INTERLEAVE_FULL = 2,
  INTERLEAVE_NONE_BUFFERED = 3,
} InterleavingMode;

RAVELIN_DEFINE_GUID(IID_IConfigInterleaving, 0xBEE3D220, 0x157B, 0x11D0, 0xBD, 0x23, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                    0x86);
struct IConfigInterleaving : IUnknown {
  STDMETHOD(put_Mode)(InterleavingMode mode) = 0;
  STDMETHOD(get_Mode)(InterleavingMode* pMode) = 0;
  // Both times are in 100 ns units, passed by pointer: half a second is 5000000.
  STDMETHOD(put_Interleaving)(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) = 0;
  STDMETHOD(get_Interleaving)(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) = 0;

 protected:
  ~IConfigInterleaving() = default;
};
RAVELIN_COM_INTERFACE(IConfigInterleaving, IUnknown, IID_IConfigInterleaving);

RAVELIN_DEFINE_GUID(IID_IConfigAviMux, 0x5ACD6AA0, 0xF482, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
struct IConfigAviMux : IUnknown {
  STDMETHOD(SetMasterStream)(LONG iStream) = 0;  // -1: none
  STDMETHOD(GetMasterStream)(LONG* pStream) = 0;
  STDMETHOD(SetOutputCompatibilityIndex)(BOOL fOldIndex) = 0;
  STDMETHOD(GetOutputCompatibilityIndex)(BOOL* pfOldIndex) = 0;

 protected:
  ~IConfigAviMux() = default;
};
RAVELIN_COM_INTERFACE(IConfigAviMux, IUnknown, IID_IConfigAviMux);

// --- Windows Media writer (declared; the placeholder writer may refuse it) -

struct IWMProfile;

RAVELIN_DEFINE_GUID(IID_IConfigAsfWriter, 0x45086030, 0xF7E4, 0x486A, 0xB5, 0x04, 0x82, 0x6B, 0xB5, 0x79, 0x2A, 0x3B);
struct IConfigAsfWriter : IUnknown {
  // Profile id, profile GUID and profile object are three ways to make the same choice.
  STDMETHOD(ConfigureFilterUsingProfileId)(DWORD dwProfileId) = 0;
  STDMETHOD(GetCurrentProfileId)(DWORD* pdwProfileId) = 0;
  STDMETHOD(ConfigureFilterUsingProfileGuid)(REFGUID guidProfile) = 0;
  STDMETHOD(GetCurrentProfileGuid)(GUID* pProfileGuid) = 0;
  STDMETHOD(ConfigureFilterUsingProfile)(IWMProfile* pProfile) = 0;
  // By the COM rule for returned interfaces, the caller owns a reference to *ppProfile. Releasing
  // it needs the full IWMProfile type, which is just forward-declared here.
  STDMETHOD(GetCurrentProfile)(IWMProfile** ppProfile) = 0;
  STDMETHOD(SetIndexMode)(BOOL bIndexFile) = 0;
  STDMETHOD(GetIndexMode)(BOOL* pbIndexFile) = 0;

 protected:
  ~IConfigAsfWriter() = default;
};
RAVELIN_COM_INTERFACE(IConfigAsfWriter, IUnknown, IID_IConfigAsfWriter);
