// Strips of whole MCU rows, each a JPEG of its own in memory, joined into
// one scan with restart markers.
#include <ZuJpegBinding.h>
#include <ZuJpegStrips.h>
#include <ZuPixmapBands.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

// MCUs of the Y 2x1 sampling used for every picture: 16 x 8 pixels.
constexpr int32_t kMcuWidth = 16, kMcuHeight = 8;
constexpr int32_t kMaxStrips = 4;
constexpr int64_t kMinStripPixels = int64_t{1} << 20;
constexpr int32_t kMaxRestartInterval = 65535;

struct Strip {
  int32_t top = 0;
  int32_t rows = 0;
  ZuVectorByteSink bytes;
  ZuResult result = ZU_OK;
};

void EncodeStrip(const ZuPixmapBase* pixels, int quality, Strip* strip, IZuImageIoProgressObserver* observer,
                 const std::atomic<bool>* stop) {
  try {
    ZuJpegCompressor jc(strip->bytes);
    jc.SetPictureDefaults(static_cast<uint32_t>(pixels->width), static_cast<uint32_t>(strip->rows), quality);
    jpeg_start_compress(&jc.cinfo, TRUE);
    const int32_t stride = pixels->GetPlane(0)->GetStride();
    uint32_t lastPercent = 0;
    for (int32_t r = 0; r < strip->rows; ++r) {
      if (stop->load(std::memory_order_relaxed)) {
        strip->result = ZU_E_IMAGE_CANCELLED;
        return;
      }
      JSAMPROW row = pixels->bits + static_cast<int64_t>(strip->top + r) * stride;
      jpeg_write_scanlines(&jc.cinfo, &row, 1);
      const uint32_t percent = static_cast<uint32_t>(int64_t(r) * 100 / strip->rows);
      if (observer && percent - lastPercent >= 5) {
        if (observer->OnProgress(percent)) {
          strip->result = ZU_E_IMAGE_CANCELLED;
          return;
        }
        lastPercent = percent;
      }
    }
    jpeg_finish_compress(&jc.cinfo);
  } catch (const ZuJpegFailure& f) {
    strip->result = f.code ? f.code : ZU_E_IMAGE_DECODER;
  } catch (const std::bad_alloc&) {
    strip->result = ZU_E_OUT_OF_MEMORY;
  }
}

// Where the scan's data begin (behind the SOS header) in a JPEG libjpeg
// wrote, and where the SOF0 segment is; false if the layout is not that.
bool FindScan(const std::vector<uint8_t>& j, size_t* sof, size_t* sos, size_t* data) {
  size_t pos = 2;
  *sof = 0;
  while (pos + 4 <= j.size() && j[pos] == 0xFF) {
    const uint8_t marker = j[pos + 1];
    const size_t length = size_t(j[pos + 2]) << 8 | j[pos + 3];
    if (marker == 0xC0) *sof = pos;
    if (marker == 0xDA) {
      *sos = pos;
      *data = pos + 2 + length;
      return *sof && *data + 2 <= j.size() && j[j.size() - 2] == 0xFF && j[j.size() - 1] == 0xD9;
    }
    pos += 2 + length;
  }
  return false;
}

}  // namespace

bool ZuJpegWorthStrips(const ZuPixmapBase* pixels) {
  return int64_t{pixels->width} * pixels->height >= 2 * kMinStripPixels && std::thread::hardware_concurrency() > 1 &&
         pixels->height >= 2 * kMcuHeight;
}

ZuResult ZuJpegEncodeStrips(const ZuPixmapBase* pixels, int quality, IZuImageIoProgressObserver* observer,
                            ZuByteSink& out) {
  const int64_t mcusAcross = (int64_t{pixels->width} + kMcuWidth - 1) / kMcuWidth;
  const int64_t mcuRows = (int64_t{pixels->height} + kMcuHeight - 1) / kMcuHeight;
  const int64_t pixelsPerMcuRow = int64_t{pixels->width} * kMcuHeight;
  int64_t count = std::clamp<int64_t>(mcuRows * pixelsPerMcuRow / kMinStripPixels, 1, kMaxStrips);
  // A restart interval counts MCUs and has 16 bits.
  int64_t stripMcuRows = (mcuRows + count - 1) / count;
  stripMcuRows = std::min<int64_t>(stripMcuRows, std::max<int64_t>(1, kMaxRestartInterval / mcusAcross));
  if (stripMcuRows * mcusAcross > kMaxRestartInterval) return ZU_E_IMAGE_BAD_PARAM;
  count = (mcuRows + stripMcuRows - 1) / stripMcuRows;
  std::vector<Strip> strips(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    strips[i].top = static_cast<int32_t>(i * stripMcuRows * kMcuHeight);
    strips[i].rows = static_cast<int32_t>(std::min<int64_t>(pixels->height - strips[i].top, stripMcuRows * kMcuHeight));
  }

  // Strip 0 on this thread with the observer; the others on helpers, each
  // taking the next strip not yet taken.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> next{1};
  auto helper = [&] {
    for (int64_t i; (i = next.fetch_add(1)) < count;) EncodeStrip(pixels, quality, &strips[i], nullptr, &stop);
  };
  std::vector<std::thread> helpers;
  const int64_t wanted = std::min<int64_t>(count - 1, kMaxStrips - 1);
  for (int64_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(helper);
    } catch (...) {
      break;
    }
  }
  EncodeStrip(pixels, quality, &strips[0], observer, &stop);
  if (strips[0].result) stop = true;
  helper();  // whatever no helper took
  for (std::thread& t : helpers) t.join();
  for (const Strip& s : strips)
    if (s.result) return s.result;

  // Tables and frame header of strip 0 with the whole height, the restart
  // interval, then each strip's data behind the next restart marker.
  const std::vector<uint8_t>& first = strips[0].bytes.bytes;
  size_t sof = 0, sos = 0, data = 0;
  if (!FindScan(first, &sof, &sos, &data)) return ZU_E_IMAGE_DECODER;
  std::vector<uint8_t> head(first.begin() + 2, first.begin() + static_cast<ptrdiff_t>(sos));
  head[sof - 2 + 5] = static_cast<uint8_t>(pixels->height >> 8);
  head[sof - 2 + 6] = static_cast<uint8_t>(pixels->height);
  const uint32_t interval = static_cast<uint32_t>(stripMcuRows * mcusAcross);
  const uint8_t dri[6] = {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)};
  head.insert(head.end(), dri, dri + 6);
  ZuResult r = out.Append(head.data(), head.size());
  if (!r) r = out.Append(first.data() + sos, first.size() - 2 - sos);
  for (int64_t i = 1; i < count && !r; ++i) {
    const std::vector<uint8_t>& j = strips[i].bytes.bytes;
    size_t jsof = 0, jsos = 0, jdata = 0;
    if (!FindScan(j, &jsof, &jsos, &jdata)) return ZU_E_IMAGE_DECODER;
    const uint8_t rst[2] = {0xFF, static_cast<uint8_t>(0xD0 + ((i - 1) & 7))};
    r = out.Append(rst, 2);
    if (!r) r = out.Append(j.data() + jdata, j.size() - 2 - jdata);
  }
  if (r) return r;
  const uint8_t eoi[2] = {0xFF, 0xD9};
  return out.Append(eoi, 2);
}
