// Profiles: an ordered list of stream configurations. The same list serves
// the reader, which answers IWMProfile with the open file's streams.
#pragma once

#include <com/ptr.h>
#include <wmf/wmsdk.h>

#include <vector>

#include "stream_config.h"

namespace wmf {

class StreamList {
 public:
  [[nodiscard]] HRESULT GetStreamCount(DWORD* count) const;
  [[nodiscard]] HRESULT GetStream(DWORD index, IWMStreamConfig** config) const;
  [[nodiscard]] HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) const;
  [[nodiscard]] HRESULT AddStream(IWMStreamConfig* config);
  void Add(StreamSettings settings) { m_streams.push_back(std::move(settings)); }
  void Clear() { m_streams.clear(); }

 private:
  std::vector<StreamSettings> m_streams;
};

CComPtr<IWMProfile> MakeEmptyProfile(WMT_VERSION version);

}  // namespace wmf
