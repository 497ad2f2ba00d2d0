/*
 * Connects libjpeg to the byte sources and sinks, and walks and classifies JPEG marker segments
 * without decoding. The decompressor and compressor wrappers install callbacks that move data in
 * blocks of 65536 bytes, and they report failure by throwing ZuJpegFailure, so code that drives
 * cinfo must catch it. The wrappers keep a pointer to the source or sink, which must outlive them.
 * The segment walk works on its own and gives positions and lengths, which callers use to read a
 * segment and have it classified.
 */
#include <ZuJpegBinding.h>

#include <algorithm>
#include <cstring>

namespace {

// ZU_OK here means that libjpeg itself failed and the catching code chooses the result. Failures
// of the sink carry their own code.
[[noreturn]] void ThrowLibraryError(j_common_ptr) { throw ZuJpegFailure{ZU_OK}; }
void Silent(j_common_ptr) {}

// Progressive pictures with endless scans are refused.
void CountScans(j_common_ptr cinfo) {
  // The common struct may be cast only after is_decompressor has shown which kind it is.
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kZuJpegMaxScans) {
    throw ZuJpegFailure{ZU_OK};
  }
}

constexpr size_t kBlock = 65536;
// An end-of-image marker, fed to libjpeg when the data runs out, so that a cut picture ends
// instead of waiting for more input.
const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

}  // namespace

const char kZuJpegXmpId[] = "http://ns.adobe.com/xap/1.0/";

ZuJpegErrorManager::ZuJpegErrorManager() : jpeg_error_mgr() {
  // jpeg_std_error fills in the whole table, so the two replacements must come after it.
  jpeg_std_error(this);
  error_exit = ThrowLibraryError;
  output_message = Silent;
}

ZuJpegDecompressor::ZuJpegDecompressor(ZuByteSource& source, uint64_t offset) {
  // The error manager must be in place before the create call, which can already report errors;
  // cinfo.mem exists only after it.
  cinfo.err = &errors;
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kZuJpegMaxWorkingMemory;
  progress.progress_monitor = CountScans;
  cinfo.progress = &progress;

  src.stream = &source;
  src.pos = offset;
  src.end = source.GetSize();
  src.next_input_byte = nullptr;
  src.bytes_in_buffer = 0;
  src.init_source = [](j_decompress_ptr) {};
  src.fill_input_buffer = [](j_decompress_ptr c) -> boolean {
    Source* s = static_cast<Source*>(c->src);
    const uint64_t left = s->pos < s->end ? s->end - s->pos : 0;
    // Reads stop at the end of the source: with 70000 bytes, the first fill takes 65536 and the
    // second 4464.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
    if (n > 0) {
      if (s->buffer.empty()) s->buffer.resize(kBlock);
      if (s->stream->ReadAt(s->pos, s->buffer.data(), n) == ZU_OK) {
        s->pos += n;
        s->next_input_byte = s->buffer.data();
        s->bytes_in_buffer = n;
        return TRUE;
      }
      s->end = s->pos;  // a failed read ends the data
    }
    s->next_input_byte = kFakeEnd;
    s->bytes_in_buffer = 2;
    return TRUE;
  };
  src.skip_input_data = [](j_decompress_ptr c, long count) {
    if (count <= 0) return;
    Source* s = static_cast<Source*>(c->src);
    const uint64_t n = static_cast<uint64_t>(count);
    if (n <= s->bytes_in_buffer) {
      s->next_input_byte += n;
      s->bytes_in_buffer -= n;
      return;
    }
    // A skip may run past the buffer: with 100 bytes buffered and 250 to skip, pos moves on by
    // 150. The emptied buffer makes libjpeg ask for a fill, and a skip beyond the end leads to the
    // made-up end marker.
    const uint64_t rest = n - s->bytes_in_buffer;
    s->bytes_in_buffer = 0;
    s->pos = rest < s->end - std::min(s->pos, s->end) ? s->pos + rest : s->end;
  };
  src.resync_to_restart = jpeg_resync_to_restart;
  src.term_source = [](j_decompress_ptr) {};
  cinfo.src = &src;
}

ZuJpegDecompressor::~ZuJpegDecompressor() { jpeg_destroy_decompress(&cinfo); }

ZuJpegCompressor::ZuJpegCompressor(ZuByteSink& sink) {
  cinfo.err = &errors;
  jpeg_create_compress(&cinfo);
  cinfo.mem->max_memory_to_use = kZuJpegMaxWorkingMemory;
  dest.sink = &sink;
  dest.init_destination = [](j_compress_ptr c) {
    Destination* d = static_cast<Destination*>(c->dest);
    // Runs when compression starts. Until then the buffer is empty, which FlushWritten takes as
    // nothing to write.
    d->buffer.resize(kBlock);
    d->next_output_byte = d->buffer.data();
    d->free_in_buffer = kBlock;
  };
  dest.empty_output_buffer = [](j_compress_ptr c) -> boolean {
    Destination* d = static_cast<Destination*>(c->dest);
    // libjpeg calls this with the buffer full and expects the whole of it to be written, whatever
    // free_in_buffer says.
    const ZuResult r = d->sink->Append(d->buffer.data(), kBlock);
    if (r) throw ZuJpegFailure{r};
    d->next_output_byte = d->buffer.data();
    d->free_in_buffer = kBlock;
    return TRUE;
  };
  dest.term_destination = [](j_compress_ptr c) {
    Destination* d = static_cast<Destination*>(c->dest);
    // Only the filled part goes out: with 65000 bytes free, that is 536.
    const ZuResult r = d->sink->Append(d->buffer.data(), kBlock - d->free_in_buffer);
    if (r) throw ZuJpegFailure{r};
  };
  cinfo.dest = &dest;
}

ZuJpegCompressor::~ZuJpegCompressor() { jpeg_destroy_compress(&cinfo); }

// Pushes out what is buffered so far and empties the buffer, so the bytes are not written twice.
// Call it before jpeg_finish_compress, whose last append leaves the counts as they are.
ZuResult ZuJpegCompressor::FlushWritten() {
  if (dest.buffer.empty()) return ZU_OK;
  const ZuResult r = dest.sink->Append(dest.buffer.data(), kBlock - dest.free_in_buffer);
  dest.next_output_byte = dest.buffer.data();
  dest.free_in_buffer = kBlock;
  return r;
}

void ZuJpegCompressor::SetPictureDefaults(uint32_t width, uint32_t height, int quality) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  // Needs the input colour space set above, and resets the fields below, so those must follow it.
  jpeg_set_defaults(&cinfo);
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  // Colour is stored at half the width and full height of the brightness (4:2:2).
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  for (int i = 1; i < 3; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
}

namespace {

// The position of the next 0xFF byte at or after pos; the size when none.
uint64_t NextFF(ZuByteReader& reader, uint64_t pos) {
  uint8_t block[4096];
  while (pos < reader.Size()) {
    const uint64_t n = std::min<uint64_t>(sizeof block, reader.Size() - pos);
    // A failed read looks like the end of the data, which makes the walk fail.
    if (reader.Read(pos, block, n) != ZU_OK) return reader.Size();
    if (const void* hit = std::memchr(block, 0xFF, n)) return pos + (static_cast<const uint8_t*>(hit) - block);
    pos += n;
  }
  return reader.Size();
}

}  // namespace

// Lists APPn and comment segments up to the start of scan or the end of image. On failure, out
// still holds the segments found before the fault.
ZuResult ZuJpegWalkSegments(ZuByteSource& source, uint64_t offset, bool bAppOnly, std::vector<ZuJpegSegment>* out) {
  ZuByteReader reader(source, true);
  uint8_t soi[2];
  if (reader.Read(offset, soi, 2) != ZU_OK || soi[0] != 0xFF || soi[1] != 0xD8) return ZU_E_IMAGE_FORMAT;
  uint64_t pos = offset + 2;
  for (;;) {
    // Stray bytes between segments (padding some cameras and editors leave
    // behind a segment) are passed over up to the next marker, as libjpeg
    // does; fill bytes 0xFF before a marker too. Running out of data fails.
    uint8_t marker = 0;
    for (;;) {
      pos = NextFF(reader, pos);
      if (pos >= reader.Size()) return ZU_E_IMAGE_FORMAT;
      ++pos;
      // For FF FF E1, the loop passes the second FF and stops at E1, with pos just behind the
      // marker.
      do {
        if (!reader.ReadU8(pos++, &marker)) return ZU_E_IMAGE_FORMAT;
      } while (marker == 0xFF);
      if (marker != 0) break;  // FF 00 is data, not a marker
    }
    const bool isApp = marker >= 0xE0 && marker <= 0xEF;
    if (bAppOnly && !isApp) return ZU_OK;
    if (marker == 0xDA || marker == 0xD9) return ZU_OK;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    uint16_t length = 0;
    // The length counts its own two bytes, so anything below 2 is invalid. A length of 16 gives 14
    // bytes of data, starting at pos + 2.
    if (!reader.ReadU16(pos, &length) || length < 2 || !reader.Contains(pos, length)) return ZU_E_IMAGE_FORMAT;
    if ((isApp || marker == 0xFE) && out) {
      // Bounds the memory that a stream of tiny segments can take.
      if (out->size() >= 4096) return ZU_E_IMAGE_FORMAT;
      out->push_back(ZuJpegSegment{marker, pos + 2, static_cast<uint32_t>(length - 2)});
    }
    pos += length;
  }
}

ZuJpegSegmentKind ZuJpegClassify(uint8_t marker, const uint8_t* data, uint32_t length) {
  // The minimum length also covers header bytes behind the identifier, so a caller may cut off the
  // header of a match without another check. Empty data matches nothing.
  auto starts = [&](const char* id, uint32_t idLength, uint32_t minLength) {
    return length >= minLength && length >= idLength && std::memcmp(data, id, idLength) == 0;
  };
  if (marker == 0xE1) {
    if (starts("Exif\0", 5, kZuJpegExifHeader)) return ZuJpegSegmentKind::Exif;
    if (starts(kZuJpegXmpId, kZuJpegXmpIdLength, kZuJpegXmpIdLength)) return ZuJpegSegmentKind::Xmp;
  } else if (marker == 0xE2) {
    if (starts("ICC_PROFILE\0", 12, kZuJpegIccHeader)) return ZuJpegSegmentKind::Icc;
    if (starts("MPF\0", 4, kZuJpegMpfHeader)) return ZuJpegSegmentKind::Mpf;
  } else if (marker == 0xED) {
    if (starts("Photoshop 3.0\0", 14, kZuJpegPhotoshopHeader)) return ZuJpegSegmentKind::Photoshop;
  }
  return ZuJpegSegmentKind::Other;
}
