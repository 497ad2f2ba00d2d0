// The Windows Media Format runtime as far as the program and the engine use
// it: the metadata editor and the reader (a file's header attributes and its
// streams' media types), the profile manager with its codec catalogue, and
// profiles and stream configurations for an ASF writer.
//
// Files are read through libavformat; like the runtime, the editor and the
// reader open ASF files only and answer any other file with
// NS_E_INVALID_DATA. The codec catalogue lists what the ASF writer can encode
// here: Windows Media Audio 1 and 2.
#pragma once

#include <dshow/formats.h>
#include <dshow/guids.h>
#include <dshow/mediatype.h>

typedef AM_MEDIA_TYPE WM_MEDIA_TYPE;

// --- Result codes ------------------------------------------------------------

#define NS_E_FILE_NOT_FOUND static_cast<HRESULT>(0xC00D001A)
#define NS_E_INVALID_REQUEST static_cast<HRESULT>(0xC00D002B)
#define NS_E_INVALID_DATA static_cast<HRESULT>(0xC00D002F)
#define NS_E_INVALID_STREAM static_cast<HRESULT>(0xC00D0034)
#define NS_E_MSAUDIO_NOT_INSTALLED static_cast<HRESULT>(0xC00D0BB9)
#define NS_E_UNEXPECTED_MSAUDIO_ERROR static_cast<HRESULT>(0xC00D0BBA)
#define NS_E_INVALID_OUTPUT_FORMAT static_cast<HRESULT>(0xC00D0BBB)
#define NS_E_AUDIO_CODEC_NOT_INSTALLED static_cast<HRESULT>(0xC00D0BBC)
#define NS_E_VIDEO_CODEC_NOT_INSTALLED static_cast<HRESULT>(0xC00D0BBD)
#define ASF_E_NOTFOUND static_cast<HRESULT>(0xC00D07F0)
#define ASF_E_BUFFERTOOSMALL static_cast<HRESULT>(0xC00D07D2)

// --- Enumerations --------------------------------------------------------------

typedef enum WMT_ATTR_DATATYPE {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,  // UTF-16 with its terminator
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,  // 4 bytes
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
} WMT_ATTR_DATATYPE;

typedef enum WMT_STATUS {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_CLOSED = 13,
} WMT_STATUS;

typedef enum WMT_VERSION {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000,
} WMT_VERSION;

// Stream types are the media major types.
inline constexpr const GUID& WMMEDIATYPE_Video = MEDIATYPE_Video;
inline constexpr const GUID& WMMEDIATYPE_Audio = MEDIATYPE_Audio;

RAVELIN_FOURCC_GUID(WMMEDIASUBTYPE_WMAudioV2, 0x00000160);  // Windows Media Audio 1
RAVELIN_FOURCC_GUID(WMMEDIASUBTYPE_WMAudioV8, 0x00000161);  // Windows Media Audio 2
RAVELIN_FOURCC_GUID(WMMEDIASUBTYPE_WMV1, 0x31564D57);
RAVELIN_FOURCC_GUID(WMMEDIASUBTYPE_WMV2, 0x32564D57);
RAVELIN_FOURCC_GUID(WMMEDIASUBTYPE_WMV3, 0x33564D57);
RAVELIN_FOURCC_GUID(WMMEDIASUBTYPE_WVC1, 0x31435657);

// Header attribute and setting names.
inline constexpr const WCHAR* g_wszWMDuration = u"Duration";
inline constexpr const WCHAR* g_wszWMTitle = u"Title";
inline constexpr const WCHAR* g_wszWMAuthor = u"Author";
inline constexpr const WCHAR* g_wszWMCopyright = u"Copyright";
inline constexpr const WCHAR* g_wszWMDescription = u"Description";
inline constexpr const WCHAR* g_wszWMAspectRatioX = u"AspectRatioX";
inline constexpr const WCHAR* g_wszWMAspectRatioY = u"AspectRatioY";
inline constexpr const WCHAR* g_wszDeinterlaceMode = u"DeinterlaceMode";
inline constexpr const WCHAR* g_wszFixedFrameRate = u"FixedFrameRate";
inline constexpr const WCHAR* g_wszDecoderComplexityProfile = u"_DECODERCOMPLEXITYPROFILE";

// --- Header attributes -------------------------------------------------------

RAVELIN_DEFINE_GUID(IID_IWMHeaderInfo, 0x96406BDA, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMHeaderInfo : IUnknown {
  // *pcbLength: the buffer's size in bytes on entry (pValue NULL asks for
  // the size), the value's size on return. Stream 0 is the file.
  STDMETHOD(GetAttributeByName)
  (WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) = 0;
  STDMETHOD(SetAttribute)
  (WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue, WORD cbLength) = 0;

 protected:
  ~IWMHeaderInfo() = default;
};
RAVELIN_COM_INTERFACE(IWMHeaderInfo, IUnknown, IID_IWMHeaderInfo);

RAVELIN_DEFINE_GUID(IID_IWMMetadataEditor, 0x96406BD9, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMMetadataEditor : IUnknown {
  STDMETHOD(Open)(LPCWSTR pwszFilename) = 0;
  // Ends the session; attributes set since Open are not written to the file.
  STDMETHOD(Close)() = 0;

 protected:
  ~IWMMetadataEditor() = default;
};
RAVELIN_COM_INTERFACE(IWMMetadataEditor, IUnknown, IID_IWMMetadataEditor);

// --- Stream configurations and profiles --------------------------------------

RAVELIN_DEFINE_GUID(IID_IWMMediaProps, 0x96406BCE, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMMediaProps : IUnknown {
  STDMETHOD(GetType)(GUID* pguidType) = 0;
  // *pcbType: the buffer's size on entry (pType NULL asks for the size); the
  // format block follows the record in the same buffer.
  STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
  STDMETHOD(SetMediaType)(const WM_MEDIA_TYPE* pType) = 0;

 protected:
  ~IWMMediaProps() = default;
};
RAVELIN_COM_INTERFACE(IWMMediaProps, IUnknown, IID_IWMMediaProps);

RAVELIN_DEFINE_GUID(IID_IWMVideoMediaProps, 0x96406BCF, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMVideoMediaProps : IWMMediaProps {
  STDMETHOD(GetMaxKeyFrameSpacing)(LONGLONG* pllTime) = 0;  // 100 ns units
  STDMETHOD(SetMaxKeyFrameSpacing)(LONGLONG llTime) = 0;
  STDMETHOD(GetQuality)(DWORD* pdwQuality) = 0;  // 0 (smooth) .. 100 (sharp)
  STDMETHOD(SetQuality)(DWORD dwQuality) = 0;

 protected:
  ~IWMVideoMediaProps() = default;
};
RAVELIN_COM_INTERFACE(IWMVideoMediaProps, IWMMediaProps, IID_IWMVideoMediaProps);

RAVELIN_DEFINE_GUID(IID_IWMPropertyVault, 0x72995A79, 0x5090, 0x42A4, 0x9C, 0x8C, 0xD9, 0xD0, 0xB6, 0xD3, 0x4B, 0xE5);
struct IWMPropertyVault : IUnknown {
  STDMETHOD(GetPropertyCount)(DWORD* pdwCount) = 0;
  // Sizes as for IWMHeaderInfo::GetAttributeByName (DWORD here).
  STDMETHOD(GetPropertyByName)(LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
  STDMETHOD(SetProperty)(LPCWSTR pszName, WMT_ATTR_DATATYPE pType, const BYTE* pValue, DWORD dwSize) = 0;

 protected:
  ~IWMPropertyVault() = default;
};
RAVELIN_COM_INTERFACE(IWMPropertyVault, IUnknown, IID_IWMPropertyVault);

RAVELIN_DEFINE_GUID(IID_IWMStreamConfig, 0x96406BDC, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMStreamConfig : IUnknown {
  STDMETHOD(GetStreamType)(GUID* pguidStreamType) = 0;
  STDMETHOD(GetStreamNumber)(WORD* pwStreamNum) = 0;
  STDMETHOD(SetStreamNumber)(WORD wStreamNum) = 0;  // 1 .. 63
  // *pcchStreamName: the buffer's size in characters with the terminator.
  STDMETHOD(GetStreamName)(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
  STDMETHOD(SetStreamName)(LPCWSTR pwszStreamName) = 0;
  STDMETHOD(GetConnectionName)(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
  STDMETHOD(SetConnectionName)(LPCWSTR pwszInputName) = 0;
  STDMETHOD(GetBitrate)(DWORD* pdwBitrate) = 0;
  STDMETHOD(SetBitrate)(DWORD pdwBitrate) = 0;
  STDMETHOD(GetBufferWindow)(DWORD* pmsBufferWindow) = 0;
  STDMETHOD(SetBufferWindow)(DWORD msBufferWindow) = 0;  // 0xFFFFFFFF: the default

 protected:
  ~IWMStreamConfig() = default;
};
RAVELIN_COM_INTERFACE(IWMStreamConfig, IUnknown, IID_IWMStreamConfig);

RAVELIN_DEFINE_GUID(IID_IWMProfile, 0x96406BDB, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMProfile : IUnknown {
  STDMETHOD(GetVersion)(WMT_VERSION* pdwVersion) = 0;
  STDMETHOD(GetStreamCount)(DWORD* pcStreams) = 0;
  // A copy of the index-th stream's configuration (from 0).
  STDMETHOD(GetStream)(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
  STDMETHOD(GetStreamByNumber)(WORD wStreamNum, IWMStreamConfig** ppConfig) = 0;
  // An empty configuration of that stream type, not yet in the profile.
  STDMETHOD(CreateNewStream)(REFGUID guidStreamType, IWMStreamConfig** ppConfig) = 0;
  // Adds a copy; the stream number must be set, free, and a media type given.
  STDMETHOD(AddStream)(IWMStreamConfig* pConfig) = 0;

 protected:
  ~IWMProfile() = default;
};
RAVELIN_COM_INTERFACE(IWMProfile, IUnknown, IID_IWMProfile);

RAVELIN_DEFINE_GUID(IID_IWMProfileManager, 0xD16679F2, 0x6CA0, 0x472D, 0x8D, 0x31, 0x2F, 0x5D, 0x55, 0xAE, 0xE1, 0x55);
struct IWMProfileManager : IUnknown {
  STDMETHOD(CreateEmptyProfile)(WMT_VERSION dwVersion, IWMProfile** ppProfile) = 0;

 protected:
  ~IWMProfileManager() = default;
};
RAVELIN_COM_INTERFACE(IWMProfileManager, IUnknown, IID_IWMProfileManager);

// The codec catalogue of the profile manager, by stream type.
RAVELIN_DEFINE_GUID(IID_IWMCodecInfo, 0xA970F41E, 0x34DE, 0x4A98, 0xB3, 0xBA, 0xE4, 0xB3, 0xCA, 0x75, 0x28, 0xF0);
struct IWMCodecInfo : IUnknown {
  STDMETHOD(GetCodecInfoCount)(REFGUID guidType, DWORD* pcCodecs) = 0;
  STDMETHOD(GetCodecFormatCount)(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) = 0;
  // A new stream configuration holding that format.
  STDMETHOD(GetCodecFormat)
  (REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, IWMStreamConfig** ppIStreamConfig) = 0;

 protected:
  ~IWMCodecInfo() = default;
};
RAVELIN_COM_INTERFACE(IWMCodecInfo, IUnknown, IID_IWMCodecInfo);

RAVELIN_DEFINE_GUID(IID_IWMCodecInfo2, 0xAA65E273, 0xB686, 0x4056, 0x91, 0xEC, 0xDD, 0x76, 0x8D, 0x4D, 0xF7, 0x10);
struct IWMCodecInfo2 : IWMCodecInfo {
  // *pcchName: the buffer's size in characters with the terminator.
  STDMETHOD(GetCodecName)(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName, DWORD* pcchName) = 0;

 protected:
  ~IWMCodecInfo2() = default;
};
RAVELIN_COM_INTERFACE(IWMCodecInfo2, IWMCodecInfo, IID_IWMCodecInfo2);

RAVELIN_DEFINE_GUID(IID_IWMCodecInfo3, 0x7E51F487, 0x4D93, 0x4F98, 0x8A, 0xB4, 0x27, 0xD0, 0x56, 0x5A, 0xDC, 0x51);
struct IWMCodecInfo3 : IWMCodecInfo2 {
 protected:
  ~IWMCodecInfo3() = default;
};
RAVELIN_COM_INTERFACE(IWMCodecInfo3, IWMCodecInfo2, IID_IWMCodecInfo3);

// --- Reader ------------------------------------------------------------------

RAVELIN_DEFINE_GUID(IID_IWMStatusCallback, 0x6D7CDC70, 0x9888, 0x11D3, 0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF);
struct IWMStatusCallback : IUnknown {
  STDMETHOD(OnStatus)(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue, void* pvContext) = 0;

 protected:
  ~IWMStatusCallback() = default;
};
RAVELIN_COM_INTERFACE(IWMStatusCallback, IUnknown, IID_IWMStatusCallback);

struct INSSBuffer;

RAVELIN_DEFINE_GUID(IID_IWMReaderCallback, 0x96406BD8, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMReaderCallback : IWMStatusCallback {
  STDMETHOD(OnSample)
  (DWORD dwOutputNum, QWORD cnsSampleTime, QWORD cnsSampleDuration, DWORD dwFlags, INSSBuffer* pSample,
   void* pvContext) = 0;

 protected:
  ~IWMReaderCallback() = default;
};
RAVELIN_COM_INTERFACE(IWMReaderCallback, IWMStatusCallback, IID_IWMReaderCallback);

// Opens and closes asynchronously: Open returns at once, and the callback's
// OnStatus gets WMT_OPENED (with the open's result) and, after Close,
// WMT_CLOSED on the reader's own thread. The reader also answers IWMProfile
// with the open file's streams.
RAVELIN_DEFINE_GUID(IID_IWMReader, 0x96406BD6, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
struct IWMReader : IUnknown {
  STDMETHOD(Open)(LPCWSTR pwszURL, IWMReaderCallback* pCallback, void* pvContext) = 0;
  STDMETHOD(Close)() = 0;

 protected:
  ~IWMReader() = default;
};
RAVELIN_COM_INTERFACE(IWMReader, IUnknown, IID_IWMReader);

// --- Writer ------------------------------------------------------------------

RAVELIN_DEFINE_GUID(IID_IWMWriterAdvanced2, 0x962DC1EC, 0xC046, 0x4DB8, 0x9C, 0xC7, 0x26, 0xCE, 0xAE, 0x50, 0x08, 0x17);
struct IWMWriterAdvanced2 : IUnknown {
  // Settings of the writer's input (from 0, in the profile's stream order).
  STDMETHOD(GetInputSetting)
  (DWORD dwInputNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) = 0;
  STDMETHOD(SetInputSetting)
  (DWORD dwInputNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue, WORD cbLength) = 0;

 protected:
  ~IWMWriterAdvanced2() = default;
};
RAVELIN_COM_INTERFACE(IWMWriterAdvanced2, IUnknown, IID_IWMWriterAdvanced2);

RAVELIN_DEFINE_GUID(IID_IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA);
struct IServiceProvider : IUnknown {
  STDMETHOD(QueryService)(REFGUID guidService, REFIID riid, void** ppvObject) = 0;

 protected:
  ~IServiceProvider() = default;
};
RAVELIN_COM_INTERFACE(IServiceProvider, IUnknown, IID_IServiceProvider);

// --- Entry points ------------------------------------------------------------

[[nodiscard]] HRESULT WMCreateEditor(IWMMetadataEditor** ppEditor);
// pUnkCert and dwRights are accepted and not used: every file is readable.
[[nodiscard]] HRESULT WMCreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader);
[[nodiscard]] HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager);
