/*
 * Decodes the first picture of a GIF into a 24-bit pixmap the size of its screen, and tells still
 * files from animated ones, using a giflib loaded at run time. Decoding and kind checks share
 * DecodeGif, which opens the input, paints the background and walks the records; ReadImageSize
 * only opens the input and takes the screen size. giflib pulls its bytes through ReadInput, which
 * advances the position kept in GifInput, so that object must outlive the open handle. The
 * library's module must be tested before its functions are called.
 */
#include <ZuByteReader.h>
#include <ZuImageIoGIF.h>
#include <ZuImageStreams.h>
#include <ZuPixmapOps.h>
#include <ZuSystem.h>

#include <win32/module.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Holds either every function or no module. Callers test module and not the single pointers,
// because after a partial load the library is released while pointers already found keep their old
// values.
struct GifLibFunctions {
  GifLibFunctions() {
    module = ZuLoadLibrary(ZuString(u"giflib.dll"));
    if (!module) return;
    bool all = true;
    // Each address is cast to the type of the field it fills, so a name paired with the wrong
    // field would compile and fail only when called.
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(module, name));
      all = all && fn != nullptr;
    };
    find(open, "DGifOpen");
    find(close, "DGifCloseFile");
    find(recordType, "DGifGetRecordType");
    find(imageDesc, "DGifGetImageDesc");
    find(line, "DGifGetLine");
    find(extension, "DGifGetExtension");
    find(extensionNext, "DGifGetExtensionNext");
    if (!all) {
      FreeLibrary(module);
      module = nullptr;
    }
  }
  ~GifLibFunctions() {
    if (module) FreeLibrary(module);
  }
  // A copy would free the same module a second time.
  GifLibFunctions(const GifLibFunctions&) = delete;
  GifLibFunctions& operator=(const GifLibFunctions&) = delete;

  HMODULE module = nullptr;
  decltype(&DGifOpen) open = nullptr;
  decltype(&DGifCloseFile) close = nullptr;
  decltype(&DGifGetRecordType) recordType = nullptr;
  decltype(&DGifGetImageDesc) imageDesc = nullptr;
  decltype(&DGifGetLine) line = nullptr;
  decltype(&DGifGetExtension) extension = nullptr;
  decltype(&DGifGetExtensionNext) extensionNext = nullptr;
};

// Loaded once per process, on first use, and freed at exit.
const GifLibFunctions& GifLib() {
  static const GifLibFunctions functions;
  return functions;
}

// giflib's user data: the stream and the next position to read.
struct GifInput {
  ZuByteReader reader;
  uint64_t pos;
};

// Returns the number of bytes delivered, with 0 for both the end and a failed read. With 10 bytes
// left and 255 wanted it gives 10, and the next call gives 0. The position moves only after a
// successful read.
int ReadInput(GifFileType* gif, GifByteType* buffer, int count) {
  GifInput* input = static_cast<GifInput*>(gif->UserData);
  if (count <= 0) return 0;
  // A read at the end delivers what is there.
  const uint64_t left = input->pos < input->reader.Size() ? input->reader.Size() - input->pos : 0;
  const uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(count));
  if (n == 0 || input->reader.Read(input->pos, buffer, n) != ZU_OK) return 0;
  input->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    // The close call requires a place for its error code, but at this point there is no one to
    // report it to.
    int error = 0;
    GifLib().close(gif, &error);
  }
};
typedef std::unique_ptr<GifFileType, GifCloser> GifFilePtr;

// Writes one line of the image at screen row y; pixels outside the screen,
// transparent pixels and indices past the colour map are left alone.
void PutLine(ZuPixmapBase* pixmap, const GifFileType* gif, const ColorMapObject* map, const GifPixelType* line,
             int64_t y, int transparent) {
  if (!map || !map->Colors || y < 0 || y >= pixmap->height) return;
  uint8_t* row = pixmap->bits + y * pixmap->GetPlane(0)->GetStride();
  const int64_t left = gif->Image.Left;
  for (int64_t x = 0; x < gif->Image.Width; ++x) {
    // Image columns are shifted to screen columns: with Left at 10, pixel 3 lands in column 13,
    // bytes 39 to 41. Columns outside the screen are skipped one by one, so a picture that
    // overhangs still shows its visible part.
    const int64_t sx = left + x;
    if (sx < 0 || sx >= pixmap->width) continue;
    const int index = line[x];
    // A transparent value of -1 matches no index, which is how a picture without transparency is
    // drawn.
    if (index == transparent || index >= map->ColorCount) continue;
    const GifColorType& c = map->Colors[index];
    row[3 * sx] = c.Blue;
    row[3 * sx + 1] = c.Green;
    row[3 * sx + 2] = c.Red;
  }
}

// Reads the current image's lines (in the interlaced order when flagged);
// a failed line ends the image.
void ReadImage(GifFileType* gif, ZuPixmapBase* pixmap, int transparent) {
  // With a null pixmap the lines are still read and dropped, because giflib has to get past the
  // picture data before the next record can be read.
  const int width = gif->Image.Width, height = gif->Image.Height;
  if (width <= 0 || height <= 0) return;
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  // The picture's own colour map wins over the global one. If both are missing, PutLine draws
  // nothing.
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  auto readRow = [&](int row) {
    if (GifLib().line(gif, line.data(), width) != GIF_OK) return false;
    if (pixmap) PutLine(pixmap, gif, map, line.data(), int64_t(gif->Image.Top) + row, transparent);
    return true;
  };
  if (!gif->Image.Interlace) {
    for (int row = 0; row < height; ++row)
      if (!readRow(row)) return;
    return;
  }
  // Lines arrive in four passes. For a height of 10 the rows come as 0, 8, then 4, then 2, 6, then
  // 1, 3, 5, 7, 9.
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int row = kStart[pass]; row < height; row += kStep[pass])
      if (!readRow(row)) return;
}

}  // namespace

// With bKindOnly set, no pixmap is made and the null return is normal; the answer is in outKind.
// Otherwise the caller owns the returned pixmap. A file cut off in the middle still succeeds with
// the lines read so far over the background.
ZuPixmapBase* ZuImageIoGIF::DecodeGif(ZuByteSource& stream, uint64_t offset, bool bKindOnly, ZuFormatType* outKind) {
  *outKind = FormatType_Unknown;
  if (!GifLib().module) {
    lastError = ZU_E_IMAGE_DECODER;
    return nullptr;
  }
  // Declared before the handle, so it is destroyed after it; giflib keeps a pointer to it as user
  // data.
  GifInput input{ZuByteReader(stream), offset};
  int error = 0;
  GifFilePtr gif(GifLib().open(&input, ReadInput, &error));
  if (!gif) return nullptr;
  *outKind = FormatType_Gif;
  std::unique_ptr<ZuPixmapBase> pixmap;
  if (!bKindOnly) {
    pixmap.reset(new (std::nothrow) ZuPixmap24());
    if (!pixmap) {
      lastError = ZU_E_OUT_OF_MEMORY;
      return nullptr;
    }
    // An empty screen has nothing to show; the one pixel cap decides
    // before anything is allocated.
    if (gif->SWidth <= 0 || gif->SHeight <= 0) {
      lastError = ZU_E_IMAGE_FORMAT;
      return nullptr;
    }
    lastError = pixmap->Create(gif->SWidth, gif->SHeight);
    if (lastError) return nullptr;
    // Without a usable global map or with an index outside it, the background stays black.
    const ColorMapObject* global = gif->SColorMap;
    GifColorType background{0, 0, 0};
    if (global && global->Colors && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < global->ColorCount)
      background = global->Colors[gif->SBackGroundColor];
    // The pixmap starts zeroed: only another colour needs filling, one row
    // by pixels and the others as copies of it.
    const int32_t stride = pixmap->GetPlane(0)->GetStride();
    if (pixmap->bits && (background.Red || background.Green || background.Blue)) {
      for (int32_t x = 0; x < pixmap->width; ++x) {
        pixmap->bits[3 * x] = background.Blue;
        pixmap->bits[3 * x + 1] = background.Green;
        pixmap->bits[3 * x + 2] = background.Red;
      }
      for (int32_t y = 1; y < pixmap->height; ++y)
        std::memcpy(pixmap->bits + int64_t(y) * stride, pixmap->bits, static_cast<size_t>(stride));
    }
  }
  // The transparent index comes from an extension that precedes the picture, so it is carried from
  // one record to the next.
  int images = 0, transparent = -1;
  bool done = false;
  while (!done) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (GifLib().recordType(gif.get(), &type) != GIF_OK) break;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        // A second picture record is enough to settle the kind. Counting it brings images to 2,
        // which keeps the animated answer from being withdrawn after the loop.
        if (images > 0) {
          ++images;  // only the first picture is decoded
          done = true;
          break;
        }
        // giflib itself replaces (and owns) the previous local colour map.
        if (GifLib().imageDesc(gif.get()) == GIF_OK) {
          ReadImage(gif.get(), pixmap.get(), transparent);
          ++images;
        }
        // A control block applies to one picture, so its index must not carry over.
        transparent = -1;
        break;
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (GifLib().extension(gif.get(), &code, &block) != GIF_OK) {
          done = true;
          break;
        }
        // All sub-blocks are read, whatever the extension code, until giflib returns null; only
        // then does the next record start at the right place.
        while (block) {
          // A graphic control block shorter than its four bytes is ignored.
          if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
            // block[0] is the length, and bytes 2 and 3 hold the frame delay. Any delay other than
            // zero marks the file as animated for now, and bit 0 of the flags tells whether byte 4
            // is a transparent index.
            if (block[2] || block[3]) *outKind = FormatType_GifAnimated;
            if (block[1] & 1) transparent = block[4];
          }
          if (GifLib().extensionNext(gif.get(), &block) != GIF_OK) {
            done = true;
            break;
          }
        }
        break;
      }
      default: done = true; break;
    }
  }
  // A delay on a lone picture does not make an animation, so the kind goes back to plain GIF.
  if (images == 1 && *outKind == FormatType_GifAnimated) *outKind = FormatType_Gif;
  if (!bKindOnly) lastError = ZU_OK;
  return pixmap.release();
}

ZuPixmapBase* ZuImageIoGIF::Decode(ZuByteSource& stream, uint64_t offset, uint32_t, IZuImageIoProgressObserver*, bool,
                                   bool, uint32_t*) {
  ZuFormatType kind = FormatType_Unknown;
  return DecodeGif(stream, offset, false, &kind);
}

// Decodes at full size and then resizes, as no reduced decoding is used here. A limit of 0 means
// no resizing.
ZuPixmapBase* ZuImageIoGIF::DecodeToFit(ZuByteSource& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                                        IZuImageIoProgressObserver*, bool, bool, uint32_t*) {
  ZuFormatType kind = FormatType_Unknown;
  ZuPixmapBase* pixmap = DecodeGif(stream, offset, false, &kind);
  if (!pixmap || maxWidth == 0 || maxHeight == 0) return pixmap;
  int32_t w = 0, h = 0;
  ZuFitSize(pixmap->width, pixmap->height, maxWidth, maxHeight, &w, &h);
  // A fit that rounds a side down to 0 is not applied: 600x2 in 100x100 would give 100x0, so the
  // picture keeps its size. Negative limits end the same way, since ZuFitSize answers 0x0.
  if (w > 0 && h > 0 && (w != pixmap->width || h != pixmap->height)) {
    lastError = ZuResizePixmap(pixmap, w, h);
    if (lastError) {
      delete pixmap;
      return nullptr;
    }
  }
  return pixmap;
}

ZuPixmapBase* ZuImageIoGIF::DecodeThumbnail(ZuByteSource&, uint64_t, uint32_t*) {
  lastError = ZU_E_IMAGE_UNSUPPORTED;
  return nullptr;
}

// The size is that of the screen, known once the file is open, so no picture data is decoded. The
// stored-size flag has no effect.
ZuResult ZuImageIoGIF::ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool) {
  if (!GifLib().module) return ZU_E_IMAGE_DECODER;
  GifInput input{ZuByteReader(stream), offset};
  int error = 0;
  GifFilePtr gif(GifLib().open(&input, ReadInput, &error));
  if (!gif) return ZU_E_IMAGE_FORMAT;
  out->width = gif->SWidth;
  out->height = gif->SHeight;
  return ZU_OK;
}

ZuFormatType ZuImageIoGIF::GetKind(ZuByteSource& stream) {
  ZuFormatType kind = FormatType_Unknown;
  // The call returns null in this mode, and deleting null does nothing.
  delete DecodeGif(stream, 0, true, &kind);
  return kind;
}

// A file that cannot be opened gives the unknown kind, with the reason in lastError.
ZuFormatType ZuImageIoGIF::CheckFormat(const ZuString& path) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return FormatType_Unknown;
  return GetKind(file);
}
