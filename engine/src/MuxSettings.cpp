/*
 * Adds the AVI multiplexer to a graph and sets it up from the engine parameters and the input's
 * date. AddAviMuxer creates the filter and passes it to ConfigureAviMux, which sets mode,
 * interleaving and master stream in turn, logs the values used and finishes with the creation
 * date. The first failing step ends the sequence, and its code goes back to the caller.
 */
#include "MuxSettings.h"

#include "GraphNames.h"
#include "GraphUtilities.h"
#include "WideText.h"

#include <com/bstr.h>

namespace tesvane {

namespace {

constexpr int kDefaultInterleavingMode = INTERLEAVE_FULL;
// Counted in units of 100 ns: 2000000 * 100 ns = 0.2 s.
constexpr REFERENCE_TIME kDefaultInterleave = 2000000;  // 0.2 s

HRESULT Failed(HRESULT hr, int line) {
  TheLibraryState().LogFailure(hr, __FILE__, line);
  return hr;
}

HRESULT WriteCreationDate(IBaseFilter* muxer, const ConversionInput& input) {
  // Asked for before the date is looked at, so a muxer without this interface fails even when
  // there is no date to write.
  CComQIPtr<IPersistMediaPropertyBag> persist(muxer);
  if (!persist) return Failed(E_FAIL, __LINE__);
  const std::optional<std::u16string> text = CreationDateText(input.date);
  if (!text) return S_OK;  // no date known: no entry rather than a made-up one
  CComPtr<IMediaPropertyBag> bag;
  HRESULT hr = CoCreateInstance(CLSID_MediaPropertyBag, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaPropertyBag,
                                reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) return Failed(hr, __LINE__);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text->c_str());
  if (value.bstrVal == nullptr) return Failed(E_OUTOFMEMORY, __LINE__);
  hr = bag->Write(u"INFO/ICRD", &value);
  // The VARIANT owns the string, so it is cleared before the result of Write is tested; a failed
  // Write then leaks nothing.
  VariantClear(&value);
  if (FAILED(hr)) return Failed(hr, __LINE__);
  // The muxer takes the entry from the bag, so the bag has to be filled before this call.
  hr = persist->Load(bag, nullptr);
  if (FAILED(hr)) return Failed(hr, __LINE__);
  return S_OK;
}

}  // namespace

std::optional<std::u16string> CreationDateText(const ZuDateTime& date) {
  if (!date.IsValid()) return std::nullopt;
  const int32_t year = date.GetYear(), month = date.GetMonth(), day = date.GetDay();
  if (year == 1899 && month == 12 && day == 30) return std::nullopt;
  // 5 March 2007 becomes "2007-03-05" and a line feed.
  return FormatText(u"%04d-%02d-%02d\n", year, month, day);
}

HRESULT ConfigureAviMux(IBaseFilter* muxer, const ConversionInput& input, LibraryState& parameters) {
  CComQIPtr<IConfigInterleaving> interleaving(muxer);
  if (!interleaving) return Failed(E_FAIL, __LINE__);
  int mode = kDefaultInterleavingMode;
  parameters.GetIntParameter(u"_interleaving", &mode);
  HRESULT hr = interleaving->put_Mode(static_cast<InterleavingMode>(mode));
  if (FAILED(hr)) return Failed(hr, __LINE__);

  REFERENCE_TIME interleave = 0, preroll = 0;
  // Read for the sake of the preroll: the muxer's own value is written back unless _preroll
  // replaces it. The interleave read here is always overwritten below.
  hr = interleaving->get_Interleaving(&interleave, &preroll);
  if (FAILED(hr)) return Failed(hr, __LINE__);
  int value = 0;
  interleave = parameters.GetIntParameter(u"_interleave", &value) ? value : kDefaultInterleave;
  if (parameters.GetIntParameter(u"_preroll", &value)) preroll = value;
  hr = interleaving->put_Interleaving(&interleave, &preroll);
  if (FAILED(hr)) return Failed(hr, __LINE__);

  LONG master = 0;
  // This interface is optional, unlike IConfigInterleaving. Without it the _masterstrm parameter
  // is not read and the log shows stream 0.
  if (CComQIPtr<IConfigAviMux> avi(muxer); avi) {
    hr = avi->GetMasterStream(&master);
    if (FAILED(hr)) return Failed(hr, __LINE__);
    if (parameters.GetIntParameter(u"_masterstrm", &value)) {
      hr = avi->SetMasterStream(value);
      if (FAILED(hr)) return Failed(hr, __LINE__);
      master = value;
    }
  }
  if (parameters.IsLogOpen()) {
    parameters.LogText(FormatText(u"Interleave Mode : %d\r\nInterleave : %I64d\r\nPreroll : %I64d\r\nmaster strm : %d",
                                  mode, interleave, preroll, static_cast<int>(master)));
  }
  return WriteCreationDate(muxer, input);
}

HRESULT AddAviMuxer(IFilterGraph* graph, const ConversionInput& input, IBaseFilter** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CComPtr<IBaseFilter> muxer;
  HRESULT hr = AddFilterByClsid(graph, CLSID_AviDest, kAviMuxerName, &muxer);
  if (FAILED(hr)) return hr;
  // The caller's pointer is set only after this succeeds; on failure it stays null.
  hr = ConfigureAviMux(muxer, input, TheLibraryState());
  if (FAILED(hr)) return hr;
  *out = muxer.Detach();
  return S_OK;
}

}  // namespace tesvane
