/*
 * Turns an ASF file on disk into header attributes and stream settings, with libavformat doing the
 * parsing. ReadAsfFile checks the path with stat, opens it with the demuxer pinned to ASF, then
 * fills a local result: the duration, four texts through AddText, and an entry for each stream
 * that VideoStream or AudioStream accepts. The caller's struct is assigned only after all of that
 * has succeeded, so a failed read leaves it untouched. The stream helpers throw std::bad_alloc
 * when a format block can't be stored, and ReadAsfFile turns that into E_OUTOFMEMORY.
 */
#include "asf_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <win32/unicode.h>

namespace wmf {

namespace {

// A stream wider or taller than this is left out of the result; the file as a whole still opens.
constexpr int kMaxPictureSide = 16384;

// Closes the input on every return after the open. A failed avformat_open_input leaves the pointer
// null, which avformat_close_input accepts.
struct FormatCloser {
  AVFormatContext* format = nullptr;
  ~FormatCloser() { avformat_close_input(&format); }
};

[[nodiscard]] HRESULT OpenError(int err) {
  if (err == ENOENT || err == ENOTDIR) return NS_E_FILE_NOT_FOUND;
  if (err == EACCES || err == EPERM) return E_ACCESSDENIED;
  if (err == ENOMEM) return E_OUTOFMEMORY;
  return NS_E_INVALID_DATA;
}

bool VideoStream(const AVStream* stream, StreamSettings* out) {
  const AVCodecParameters* par = stream->codecpar;
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxPictureSide || par->height > kMaxPictureSide)
    return false;
  VIDEOINFOHEADER vih{};
  vih.rcSource = RECT{0, 0, par->width, par->height};
  vih.rcTarget = vih.rcSource;
  // A bit rate that is unknown or too large for a DWORD becomes 0 instead of being truncated.
  vih.dwBitRate = par->bit_rate > 0 && par->bit_rate <= 0xFFFFFFFF ? static_cast<DWORD>(par->bit_rate) : 0;
  const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  // Frame time in 100 ns units, rounded to nearest: 30000/1001 frames per second gives 10000000 *
  // 1001 / 30000 = 333667. It stays 0 when neither rate is usable.
  if (rate.num > 0 && rate.den > 0) vih.AvgTimePerFrame = av_rescale(10000000, rate.den, rate.num);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = par->width;
  vih.bmiHeader.biHeight = par->height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = par->codec_tag;
  // Subtypes of this family differ only in Data1, so placing the codec tag there gives the subtype
  // without a lookup table.
  const GUID subtype = {par->codec_tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  CMediaType& mt = out->mediaType;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetVariableSize();
  mt.SetTemporalCompression(TRUE);
  // Throwing keeps the bool result for one meaning only: whether the stream is usable.
  if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih)) throw std::bad_alloc();
  out->streamType = WMMEDIATYPE_Video;
  out->bitrate = vih.dwBitRate;
  return true;
}

bool AudioStream(const AVStream* stream, StreamSettings* out) {
  const AVCodecParameters* par = stream->codecpar;
  const int channels = par->ch_layout.nb_channels;
  if (par->sample_rate <= 0 || channels <= 0 || channels > 0xFFFF) return false;
  WAVEFORMATEX wf{};
  wf.wFormatTag = static_cast<WORD>(par->codec_tag);
  wf.nChannels = static_cast<WORD>(channels);
  wf.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
  wf.nAvgBytesPerSec = par->bit_rate > 0 && par->bit_rate / 8 <= 0xFFFFFFFF ? static_cast<DWORD>(par->bit_rate / 8) : 0;
  wf.nBlockAlign = par->block_align > 0 && par->block_align <= 0xFFFF ? static_cast<WORD>(par->block_align) : 0;
  wf.wBitsPerSample = par->bits_per_coded_sample > 0 ? static_cast<WORD>(par->bits_per_coded_sample) : 16;
  const GUID subtype = {par->codec_tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  CMediaType& mt = out->mediaType;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(wf.nBlockAlign);
  if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf)) throw std::bad_alloc();
  out->streamType = WMMEDIATYPE_Audio;
  // Taken from the byte rate after its division rounded down, so it can be slightly below the
  // demuxer's figure: 128004 gives 16000 bytes and then 128000 bits.
  out->bitrate = wf.nAvgBytesPerSec * 8;
  return true;
}

void AddText(AttributeStore* store, const AVDictionary* metadata, const char* key, LPCWSTR name) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
  // Absent and empty texts are not stored, so looking them up reports "not found" rather than an
  // empty string.
  if (!entry || !entry->value || !*entry->value) return;
  const std::vector<BYTE> value = StringValue(win32::Utf8ToUtf16(entry->value));
  // Longer texts are dropped whole, not cut. The size is even and includes the terminator, so the
  // longest text kept has 32766 UTF-16 units (65534 bytes).
  if (value.size() > 0xFFFF) return;
  (void)store->Set(0, name, WMT_TYPE_STRING, value.data(), static_cast<DWORD>(value.size()));
}

}  // namespace

HRESULT ReadAsfFile(LPCWSTR path, AsfFileInfo* info) {
  if (!path || !info) return E_INVALIDARG;
  const std::string native = win32::PathToNative(path);
  if (native.empty()) return NS_E_FILE_NOT_FOUND;
  struct stat st {};
  // The missing-file case has to be settled here, because the open below tells only memory and
  // access errors apart from bad data.
  if (stat(native.c_str(), &st) != 0) return OpenError(errno);
  if (!S_ISREG(st.st_mode)) return NS_E_INVALID_DATA;

  // The libavutil log level is process-wide, so it is set once however many threads read files.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

  const AVInputFormat* asf = av_find_input_format("asf");
  if (!asf) return NS_E_INVALID_DATA;
  FormatCloser closer;
  AVDictionary* options = nullptr;
  // With the "file:" prefix this keeps the open on local files: a colon in the path is not taken
  // for a URL scheme, and other protocols are refused.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + native;
  // Forcing the ASF demuxer makes any other format fail its header check.
  const int err = avformat_open_input(&closer.format, url.c_str(), asf, &options);
  // libavformat leaves unconsumed options in the dictionary, so it is freed on success and failure
  // alike.
  av_dict_free(&options);
  if (err < 0)
    return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : err == AVERROR(EACCES) ? E_ACCESSDENIED : NS_E_INVALID_DATA;
  AVFormatContext* format = closer.format;
  if (avformat_find_stream_info(format, nullptr) < 0) return NS_E_INVALID_DATA;
  // An unknown or negative duration must be refused before the cast to unsigned below.
  if (format->nb_streams == 0 || format->duration == AV_NOPTS_VALUE || format->duration < 0) return NS_E_INVALID_DATA;

  try {
    AsfFileInfo read;
    const QWORD duration = static_cast<QWORD>(format->duration) * 10;  // microseconds to 100 ns
    if (FAILED(read.attributes.Set(0, g_wszWMDuration, WMT_TYPE_QWORD, reinterpret_cast<const BYTE*>(&duration),
                                   sizeof duration))) {
      return E_UNEXPECTED;
    }
    AddText(&read.attributes, format->metadata, "title", g_wszWMTitle);
    AddText(&read.attributes, format->metadata, "author", g_wszWMAuthor);
    AddText(&read.attributes, format->metadata, "copyright", g_wszWMCopyright);
    AddText(&read.attributes, format->metadata, "comment", g_wszWMDescription);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* stream = format->streams[i];
      StreamSettings settings;
      bool known = false;
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) known = VideoStream(stream, &settings);
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) known = AudioStream(stream, &settings);
      // Other stream kinds and refused streams are skipped, so the list may be shorter than
      // nb_streams, or empty, and the call still succeeds.
      if (!known) continue;
      // The ASF demuxer keeps the stream number as the stream's id.
      settings.number = stream->id >= 1 && stream->id <= 127 ? static_cast<WORD>(stream->id) : static_cast<WORD>(i + 1);
      read.streams.push_back(std::move(settings));
    }
    *info = std::move(read);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace wmf
