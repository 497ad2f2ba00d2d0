// Stream configurations: one stream of a profile (type, number, names, bit
// rate, buffer window, media type, the video settings and the property
// vault). Audio configurations answer IWMMediaProps, video ones also
// IWMVideoMediaProps.
#pragma once

#include <com/ptr.h>
#include <wmf/wmsdk.h>

#include <string>

#include <wmf/attribute_store.h>

namespace wmf {

// What a configuration holds, so that a profile can copy it.
struct StreamSettings {
  GUID streamType = GUID_NULL;
  WORD number = 0;
  std::u16string name;
  std::u16string connection;
  DWORD bitrate = 0;
  DWORD bufferWindow = 0xFFFFFFFF;
  CMediaType mediaType;  // major type GUID_NULL until set
  LONGLONG maxKeyFrameSpacing = 0;
  DWORD quality = 0;
  AttributeStore properties;
};

class StreamConfigCore {
 public:
  virtual ~StreamConfigCore() = default;
  StreamSettings& Settings() { return m_settings; }
  const StreamSettings& Settings() const { return m_settings; }

 protected:
  StreamSettings m_settings;
};

// A new configuration of a stream type (audio or video); NULL for another type.
CComPtr<IWMStreamConfig> MakeStreamConfig(const GUID& streamType);
// A configuration with these settings (its type from settings.streamType).
CComPtr<IWMStreamConfig> MakeStreamConfig(const StreamSettings& settings);
// The settings of a configuration made by this layer; NULL for another object.
const StreamSettings* SettingsOf(IWMStreamConfig* config);

// A media type flattened into one caller buffer: the record, then its format.
[[nodiscard]] HRESULT CopyMediaTypeOut(const AM_MEDIA_TYPE& type, WM_MEDIA_TYPE* out, DWORD* size);

}  // namespace wmf
