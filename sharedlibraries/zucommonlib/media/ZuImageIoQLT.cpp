/*
 * Reads TIFF-based raw files by way of the JPEG preview stored in them; the raw picture data
 * itself is not decoded. The tag tree gives the preview's place and the orientation, DecodePreview
 * has the JPEG codec decode it, and the public decoders then turn and shrink the result. The path
 * overloads set makerNoteMode from the file type first, because it governs how tags are loaded.
 * Changes to date, orientation and GPS data are made in place, and only for file types and models
 * that pass a check beforehand.
 */
#include <ZuByteReader.h>
#include <ZuColourConvert.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoJpeg.h>
#include <ZuImageIoQLT.h>
#include <ZuImageStreams.h>
#include <ZuPath.h>
#include <ZuPixmapOps.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr char kEditableSoftware[] = "TRQM-K220 v";

// A prefix test: the 11 characters are the whole constant without its terminator, so "TRQM-K220
// v1" matches too. The number must change along with the constant.
bool SoftwareIsEditable(const ZuTiffTagIFD* ifd0) {
  const ZuTiffTagDataBase* software = ifd0 ? ifd0->FindTag(0x0131, false) : nullptr;
  if (!software || software->GetType() != kZuTiffAscii) return false;
  return std::strncmp(static_cast<const char*>(software->GetDataPtr()), kEditableSoftware, 11) == 0;
}

// The tag tree of a raw file at position 0 with an explicit maker-note mode.
ZuTiffTagManagerPtr LoadTags(const ZuString& path, uint32_t mode) {
  ZuFileByteSource file;
  if (file.Open(ZuNativePath(path), false) != ZU_OK) return ZuTiffTagManagerPtr();
  ZuTiffTagManagerPtr tags(new (std::nothrow) ZuTiffTagManager());
  if (!tags || !tags->Load(file, 0, mode)) return ZuTiffTagManagerPtr();
  return tags;
}

// JPEGInterchangeFormat and its length from IFD0, else from IFD1.
ZuResult PreviewLocation(const ZuTiffTagManager& tags, uint32_t* outOffset, uint32_t* outLength) {
  const ZuTiffTagIFD* ifd = tags.GetIFD(0);
  if (!ifd) return ZU_E_IMAGE_NOT_FOUND;
  // Offset and length are taken from the same IFD: once IFD0 has the offset, a missing length
  // there is an error and IFD1 isn't asked.
  if (!ifd->HasTag(0x0201, false)) ifd = tags.GetIFD(1);
  if (!ifd) return ZU_E_IMAGE_NOT_FOUND;
  ZuResult r = ZuReadLongTag(*ifd, 0x0201, outOffset);
  if (r == ZU_OK && outLength) r = ZuReadLongTag(*ifd, 0x0202, outLength);
  return r;
}

// Ignores case for ASCII letters only. The wanted text must be in lower case and include the dot:
// ".DNV" matches u".dnv".
bool IsExtension(const ZuString& path, const char16_t* ext) {
  const ZuString e = ZuPathGetExtension(path);
  const int32_t n = static_cast<int32_t>(std::char_traits<char16_t>::length(ext));
  if (e.GetLength() != n) return false;
  for (int32_t i = 0; i < n; ++i) {
    char16_t c = e.GetAt(i);
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != ext[i]) return false;
  }
  return true;
}

}  // namespace

// Types other than these three leave the mode as it was, so the setting of an earlier file can
// remain. The overloads that get just a stream have no path to judge by and use the mode as they
// find it.
void ZuImageIoQLT::SetModeFromPath(const ZuString& path) {
  const ZuFormatType type = ZuFormatChecker::CheckFormatQuick(path);
  if (type == FormatType_Qlt) makerNoteMode = kZuMakerNoteRaw;
  if (type == FormatType_Qlw || type == FormatType_Dnv) makerNoteMode = kZuMakerNoteAlwaysIfd;
}

ZuResult ZuImageIoQLT::GetImageSize(const ZuString& path, ZuSize* out) {
  SetModeFromPath(path);
  return ZuImageIo::GetImageSize(path, out);
}

ZuResult ZuImageIoQLT::GetStoredImageSize(const ZuString& path, ZuSize* out) {
  SetModeFromPath(path);
  return ZuImageIo::GetStoredImageSize(path, out);
}

ZuTiffTagManagerPtr ZuImageIoQLT::GetTiffTagManagerByPathname(const ZuString& path) {
  SetModeFromPath(path);
  return ZuImageIo::GetTiffTagManagerByPathname(path);
}

// The file starts with its TIFF header, so the position is the offset itself. Only the byte-order
// mark, II or MM, is checked here.
ZuResult ZuImageIoQLT::FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) {
  ZuByteReader reader(stream);
  uint8_t order[2];
  const ZuResult r = reader.Read(offset, order, 2);
  if (r) return r;
  if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return ZU_E_IMAGE_FORMAT;
  *outHeaderPos = offset;
  return ZU_OK;
}

// Fetches the preview at full size; scaling and the turn by the raw file's orientation are left to
// the callers. The orientation is handed out before the preview is looked for, so it can be known
// even when null is returned. The caller owns the pixmap.
ZuPixmapBase* ZuImageIoQLT::DecodePreview(ZuByteSource& stream, uint64_t offset, uint16_t* outOrientation,
                                          bool bToSrgb) {
  lastError = ZU_E_IMAGE_NOT_FOUND;
  *outOrientation = 0;
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  if (!tags || !tags->GetIFD(0)) {
    lastError = ZU_E_IMAGE_NOT_FOUND;
    return nullptr;
  }
  const bool adobe = tags->IsAdobeRGB();
  *outOrientation = tags->GetIFD(0)->GetShort(0x0112, false);
  uint32_t previewOffset = 0;
  lastError = PreviewLocation(*tags, &previewOffset, nullptr);
  if (lastError) return nullptr;
  // Offset 0 is where the TIFF header lies, so it can't be a preview.
  if (previewOffset == 0) {
    lastError = ZU_E_IMAGE_NOT_FOUND;
    return nullptr;
  }
  // The codec turns the preview by its own orientation and makes a marked
  // Adobe RGB preview sRGB.
  ZuImageIoJpeg jpeg;
  ZuPixmapBase* pixmap = jpeg.Decode(stream, previewOffset, 1, nullptr, true, true, nullptr);
  lastError = jpeg.GetLastError();
  if (!pixmap) {
    // Makes sure that a null result comes with an error, even if the codec gave none.
    if (!lastError) lastError = ZU_E_IMAGE_DECODER;
    return nullptr;
  }
  if (bToSrgb && adobe) ZuAdobeRgbToSrgb(pixmap);
  return pixmap;
}

ZuPixmapBase* ZuImageIoQLT::DecodeOriented(ZuByteSource& stream, uint64_t offset, bool bApplyOrientation,
                                           uint32_t* outTurns, bool bToSrgb) {
  uint16_t orientation = 0;
  ZuPixmapBase* pixmap = DecodePreview(stream, offset, &orientation, bToSrgb);
  // Set even if no picture could be decoded; the orientation is 0 when the tags could not be
  // loaded.
  if (outTurns) *outTurns = ZuOrientationToQuarterTurns(orientation);
  // Orientation 1 is upright and 0 means none was given, so neither needs a turn. The pointer must
  // be replaced by the returned one, which may be another pixmap or null.
  if (pixmap && bApplyOrientation && orientation > 1) pixmap = ZuApplyOrientation(orientation, pixmap, this);
  return pixmap;
}

ZuPixmapBase* ZuImageIoQLT::Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver*,
                                   bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) {
  // Must come before the divisions below, which would otherwise divide by zero.
  if (scale < 1) {
    lastError = ZU_E_IMAGE_BAD_PARAM;
    return nullptr;
  }
  ZuPixmapBase* pixmap = DecodeOriented(stream, offset, bApplyOrientation, outTurns, bToSrgb);
  if (!pixmap) return nullptr;
  // Limits the factor so that the cast can't turn it negative.
  const int32_t s = static_cast<int32_t>(std::min<uint32_t>(scale, INT32_MAX));
  // Whole-number division: 1616 by 1080 at scale 4 becomes 404 by 270. If a side would shrink to
  // 0, the picture is returned unscaled.
  if (s != 1 && pixmap->width / s > 0 && pixmap->height / s > 0) {
    lastError = ZuResizePixmap(pixmap, pixmap->width / s, pixmap->height / s);
    if (lastError) {
      delete pixmap;
      return nullptr;
    }
  }
  return pixmap;
}

ZuPixmapBase* ZuImageIoQLT::DecodeToFit(ZuByteSource& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                                        IZuImageIoProgressObserver*, bool bToSrgb, bool bApplyOrientation,
                                        uint32_t* outTurns) {
  ZuPixmapBase* pixmap = DecodeOriented(stream, offset, bApplyOrientation, outTurns, bToSrgb);
  if (!pixmap) return nullptr;
  // Pictures that already fit are returned as they are, never enlarged. The test comes after the
  // turn, so the limits apply to the picture as it will be shown when bApplyOrientation is set.
  if (pixmap->width > maxWidth || pixmap->height > maxHeight) {
    int32_t w = 0, h = 0;
    ZuFitSize(pixmap->width, pixmap->height, maxWidth, maxHeight, &w, &h);
    // Limits that leave no pixel, such as a width of 0, are a parameter error, and the decoded
    // picture is freed.
    lastError = w > 0 && h > 0 ? ZuResizePixmap(pixmap, w, h) : ZU_E_IMAGE_BAD_PARAM;
    if (lastError) {
      delete pixmap;
      return nullptr;
    }
  }
  return pixmap;
}

// Fits the preview into 160 by 120 before turning it, so there are fewer pixels to turn and an
// upright picture can come out as 120 by 160. Unlike DecodeOriented, it sets outTurns only on
// success.
ZuPixmapBase* ZuImageIoQLT::DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) {
  uint16_t orientation = 0;
  ZuPixmapBase* pixmap = DecodePreview(stream, offset, &orientation, true);
  if (!pixmap) return nullptr;
  int32_t w = 0, h = 0;
  ZuFitSize(pixmap->width, pixmap->height, 160, 120, &w, &h);
  if (w > 0 && h > 0 && (w != pixmap->width || h != pixmap->height)) {
    lastError = ZuResizePixmap(pixmap, w, h);
    if (lastError) {
      delete pixmap;
      return nullptr;
    }
  }
  if (orientation > 1) pixmap = ZuApplyOrientation(orientation, pixmap, this);
  if (pixmap && outTurns) *outTurns = ZuOrientationToQuarterTurns(orientation);
  return pixmap;
}

// Looks for the size in IFD0 first and in the sub-IFD and maker note only if IFD0 lacks it. Failed
// reads are ignored because they leave 0, which the check near the end refuses. out is written
// only on success.
ZuResult ZuImageIoQLT::ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) {
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  const ZuTiffTagIFD* ifd0 = tags ? tags->GetIFD(0) : nullptr;
  if (!ifd0) return ZU_E_IMAGE_FORMAT;
  uint32_t width = 0, height = 0;
  (void)ZuReadShortOrLongTag(*ifd0, 0x0100, &width);
  (void)ZuReadShortOrLongTag(*ifd0, 0x0101, &height);
  const ZuTiffTagIFD* maker = tags->GetMakerNoteIFD();
  if (width > 0 && height > 0) {
    const ZuTiffTagDataBase* model = ifd0->FindTag(0x0110, false);
    const char* name = model && model->GetType() == kZuTiffAscii ? static_cast<const char*>(model->GetDataPtr()) : "";
    // These two models get fixed sizes whatever IFD0 says: 3264 by 2448 for the first, 3072 by
    // 2304 for the second.
    if (std::strcmp(name, "TRQ-B515") == 0) {
      width = 0xCC0;
      height = 0x990;
    } else if (std::strcmp(name, "TRQ-M9") == 0) {
      width = 0xC00;
      height = 0x900;
    }
  } else if (const ZuTiffTagDataBase* sub = ifd0->FindTag(0x014A, false); sub && sub->GetType() == kZuTiffIfdHolder) {
    const ZuTiffTagDataIFD* holder = static_cast<const ZuTiffTagDataIFD*>(sub);
    // With several sub-IFDs it is unclear which one describes the main picture, so none is used.
    if (holder->GetIFDCount() == 1) {
      (void)ZuReadShortOrLongTag(*holder->GetIFD(0), 0x0100, &width);
      (void)ZuReadShortOrLongTag(*holder->GetIFD(0), 0x0101, &height);
      // Two maker-note values replace the sub-IFD's size: 2 gives 3888 by 2592 and 0x100 gives
      // 3872 by 2592.
      const uint16_t quirk = maker ? maker->GetShort(0xB001, false) : 0;
      if (quirk == 2) {
        width = 0xF30;
        height = 0xA20;
      } else if (quirk == 0x100) {
        width = 0xF20;
        height = 0xA20;
      }
    }
    // Comes last and so overrides the sub-IFD and the fixed sizes above. The height is stored
    // first: values 2592 and 3872 mean 3872 wide and 2592 high. Both must be above 0, or neither
    // is used.
    if (maker && maker->GetLong(0xB02B, false, 0) > 0 && maker->GetLong(0xB02B, false, 1) > 0) {
      height = maker->GetLong(0xB02B, false, 0);
      width = maker->GetLong(0xB02B, false, 1);
    }
  }
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return ZU_E_IMAGE_FORMAT;
  const uint16_t orientation = ifd0->GetShort(0x0112, true);
  // Orientations 5 to 8 include a quarter turn, so the shown size has its sides exchanged: 3872 by
  // 2592 becomes 2592 by 3872.
  if (!bStoredSize && orientation >= 5 && orientation <= 8) std::swap(width, height);
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  return ZU_OK;
}

// Reads the size stored in the JPEG, then exchanges the sides by the raw file's orientation, not
// by the one inside the preview.
ZuResult ZuImageIoQLT::GetPreviewSize(const ZuString& path, ZuSize* out) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return lastError;
  ZuTiffTagManagerPtr tags = GetTiffTagManager(file, 0);
  if (!tags || !tags->GetIFD(0)) return lastError = ZU_E_IMAGE_NOT_FOUND;
  const uint16_t orientation = tags->GetIFD(0)->GetShort(0x0112, false);
  uint32_t previewOffset = 0;
  lastError = PreviewLocation(*tags, &previewOffset, nullptr);
  if (lastError) return lastError;
  if (previewOffset == 0) return lastError = ZU_E_IMAGE_NOT_FOUND;
  ZuImageIoJpeg jpeg;
  lastError = jpeg.ReadImageSize(file, previewOffset, out, true);
  if (lastError == ZU_OK && orientation >= 5 && orientation <= 8) std::swap(out->width, out->height);
  return lastError;
}

// Copies the JPEG bytes unchanged, so the orientation kept in the raw file's tags is not carried
// over.
ZuResult ZuImageIoQLT::ExtractPreview(ZuByteSource& stream, uint64_t offset, ZuByteSink* output) {
  if (!output) return lastError = ZU_E_IMAGE_BAD_PARAM;
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  if (!tags || !tags->GetIFD(0)) return lastError = ZU_E_IMAGE_NOT_FOUND;
  uint32_t previewOffset = 0, length = 0;
  lastError = PreviewLocation(*tags, &previewOffset, &length);
  if (lastError) return lastError;
  // The length comes from the file: it must lie inside it before it is used.
  ZuByteReader reader(stream);
  if (length == 0 || !reader.Contains(previewOffset, length)) return lastError = ZU_E_IMAGE_FORMAT;
  std::vector<uint8_t> chunk(64 * 1024);
  // The counter is 64 bits wide, so adding it to the 32-bit offset can't wrap. A length of 150000
  // is copied as 65536, 65536 and 18928 bytes.
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min<uint64_t>(chunk.size(), length - done);
    lastError = reader.Read(previewOffset + done, chunk.data(), n);
    if (lastError == ZU_OK) lastError = output->Append(chunk.data(), static_cast<size_t>(n));
    if (lastError) return lastError;
    done += n;
  }
  return lastError = output->Flush();
}

// Commit comes only after the whole preview has been written and flushed, so a failed copy is not
// put in place as the output.
ZuResult ZuImageIoQLT::ExtractPreview(ZuByteSource& stream, uint64_t offset, const ZuString& outputPath) {
  ZuReplacementFile output;
  lastError = output.Create(ZuNativePath(outputPath));
  if (lastError) return lastError;
  if (ExtractPreview(stream, offset, &output)) return lastError;
  return lastError = output.Commit();
}

// The file type and the extension decide whether a file may be changed, and a bare stream has
// neither. Editing is therefore offered only by the path overloads.
ZuResult ZuImageIoQLT::RotateOrientation(ZuByteSource&, uint64_t, int32_t) { return ZU_E_IMAGE_UNSUPPORTED; }

ZuResult ZuImageIoQLT::SetDateTimeOriginal(ZuByteSource&, uint64_t, ZuDateTime) { return ZU_E_IMAGE_UNSUPPORTED; }

// Accepts the Qlw type, or a .dnv file whose software text marks it as editable. The type is
// checked before the file is opened for writing.
ZuResult ZuImageIoQLT::RotateOrientation(const ZuString& path, int32_t quarterTurns) {
  SetModeFromPath(path);
  const ZuFormatType type = ZuFormatChecker::CheckFormatQuick(path);
  if (type != FormatType_Qlw && !IsEditableDnv(path)) return ZU_E_IMAGE_UNSUPPORTED;
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  ZuResult r = file.Open(native, true);
  if (r) return r;
  uint64_t header = 0;
  r = FindTiffHeader(file, 0, &header);
  return r ? r : ZuTiffTagManager::RotateOrientationInFile(file, header, quarterTurns);
}

// Follows the same admission rule as RotateOrientation. The date is formatted and checked before
// the file is opened for writing, so an invalid date leaves it untouched.
ZuResult ZuImageIoQLT::SetDateTimeOriginal(const ZuString& path, ZuDateTime date) {
  SetModeFromPath(path);
  const ZuFormatType type = ZuFormatChecker::CheckFormatQuick(path);
  if (type != FormatType_Qlw && !IsEditableDnv(path)) return ZU_E_IMAGE_UNSUPPORTED;
  const ZuStringA text = ZuTiffTagManager::FormatExifDate(date);
  // The Exif form has exactly 19 characters, as in "2001:02:03 04:05:06".
  if (text.GetLength() != 19) return ZU_E_INVALID_ARG;
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  ZuResult r = file.Open(native, true);
  if (r) return r;
  uint64_t header = 0;
  r = FindTiffHeader(file, 0, &header);
  if (r == ZU_OK) r = ZuTiffTagManager::SetDateTimeOriginalInFile(file, header, text);
  // Stamped only after the date was written, so a failed edit doesn't mark the file as modified.
  if (r == ZU_OK) StampModificationTime(file, header);
  return r;
}

// Open to models of class 0x302 and up. Files with the editable software text have class 0x100 and
// are turned away, as are files without a maker note, whose class is 0.
ZuResult ZuImageIoQLT::RemoveGps(const ZuString& path) {
  if (GetDnvModelClass(path) < 0x302) return lastError = ZU_E_IMAGE_NOT_FOUND;
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return lastError = ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  lastError = file.Open(native, true);
  if (lastError) return lastError;
  uint64_t header = 0;
  lastError = FindTiffHeader(file, 0, &header);
  if (lastError == ZU_OK) lastError = ZuTiffTagManager::RemoveGpsPointerInFile(file, header);
  if (lastError == ZU_OK) StampModificationTime(file, header);
  return lastError;
}

// Joins the first two bytes of the maker note's version tag into one number that can be compared:
// 3 and 2 give 0x302, 2 and 9 give 0x209. The software test comes first, so such a file gets 0x100
// whatever its maker note says.
uint32_t ZuImageIoQLT::GetDnvModelClass(const ZuString& path) {
  ZuTiffTagManagerPtr tags = LoadTags(path, kZuMakerNoteAlwaysIfd);
  if (!tags || !tags->GetIFD(0)) return 0;
  if (SoftwareIsEditable(tags->GetIFD(0))) return 0x100;
  const ZuTiffTagIFD* maker = tags->GetMakerNoteIFD();
  if (!maker) return 0;
  return uint32_t(maker->GetB000Byte(0)) << 8 | maker->GetB000Byte(1);
}

bool ZuImageIoQLT::IsEditableDnv(const ZuString& path) {
  // Checked first, so files with another extension aren't opened at all.
  if (!IsExtension(path, u".dnv")) return false;
  ZuTiffTagManagerPtr tags = LoadTags(path, kZuMakerNoteRaw);
  return tags && SoftwareIsEditable(tags->GetIFD(0));
}

// Replaces the values of an IFD without moving anything. The new IFD must match the old one in tag
// count, total size and each tag's type, count and data size. These comparisons run before the
// first write, so a block that doesn't match leaves the file as it was.
ZuResult ZuImageIoQLT::RewriteIfdInPlace(ZuFileByteSource* file, const ZuTiffTagIFD* old,
                                         const ZuTiffTagIFD* replacement, uint64_t position, bool bigEndian) {
  if (!file || !old || !replacement || position <= 1) return ZU_E_IMAGE_DECODER;
  const uint64_t size = old->GetSize(false);
  if (position + size > file->GetSize()) return ZU_E_IMAGE_FORMAT;
  // Works on a copy, so the tree the caller passed in isn't altered.
  std::unique_ptr<ZuTiffTagIFD> copy(old->Copy());
  if (!copy) return ZU_E_OUT_OF_MEMORY;
  if (copy->GetTagCount() != replacement->GetTagCount() || copy->GetSize(false) != replacement->GetSize(false))
    return ZU_E_IMAGE_NOT_FOUND;
  // The tag counts are known to be equal, so finding each new tag among the old ones also shows
  // that none is dropped.
  for (const ZuTiffTagDataBase* t : replacement->tags) {
    const ZuTiffTagDataBase* was = copy->FindTag(t->tag, false);
    if (!was) return ZU_E_IMAGE_NOT_FOUND;
    if (was->m_count != t->m_count || was->GetDataSize() != t->GetDataSize() || was->GetType() != t->GetType())
      return ZU_E_IMAGE_TAG_MISMATCH;
    // Version, datum and the method and area texts must stay as they are.
    const bool fixed = t->tag == 8 || t->tag == 18 || t->tag == 27 || t->tag == 28;
    if (fixed && std::memcmp(was->GetDataPtr(), t->GetDataPtr(), t->GetDataSize()) != 0) return ZU_E_IMAGE_TAG_MISMATCH;
  }
  for (const ZuTiffTagDataBase* t : replacement->tags) {
    ZuTiffTagDataBase* value = t->Clone();
    if (!value) return ZU_E_OUT_OF_MEMORY;
    copy->AddOrReplace(value);
  }
  // Confirms on the merged copy that the new values take up exactly the old space.
  if (copy->GetSize(false) != size) return ZU_E_IMAGE_DECODER;
  // Each value goes where the file keeps it now (inline or at its offset):
  // the file's own layout may differ from the writer's, and nothing around
  // the IFD may be touched.
  for (const ZuTiffTagDataBase* t : replacement->tags) {
    ZuTiffFileEntry entry;
    if (!ZuTiffTagManager::FindEntryInFile(*file, position, bigEndian, 0, t->tag, t->GetType(), t->GetType(),
                                           t->m_count, t->m_count, true, &entry))
      return ZU_E_IMAGE_DECODER;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(t->GetDataPtr()),
                               static_cast<const uint8_t*>(t->GetDataPtr()) + t->GetDataSize());
    // The values in memory have the low byte first, so for a big-endian file each component is
    // reversed by itself: 02 01 is written as 01 02. Single bytes and text need no change.
    const uint32_t unit = t->GetComponentSize();
    if (bigEndian && unit > 1)
      for (size_t i = 0; i + unit <= bytes.size(); i += unit) std::reverse(bytes.begin() + i, bytes.begin() + i + unit);
    // TIFF keeps up to 4 bytes inside the entry itself and longer data elsewhere: a 2-byte "N"
    // goes to valuePos, the 24 bytes of a latitude to dataPos.
    const uint64_t at = bytes.size() <= 4 ? entry.valuePos : entry.dataPos;
    // WriteAt refuses bytes outside the file.
    if (file->WriteAt(at, bytes.data(), bytes.size(), false) != ZU_OK) return ZU_E_IMAGE_DECODER;
  }
  return ZU_OK;
}

// Overwrites an existing GPS block and can't add one: without a GPS IFD and its pointer in IFD0 it
// fails. The new block must have the shape that RewriteIfdInPlace asks for.
ZuResult ZuImageIoQLT::WriteGpsIfd(const ZuString& path, ZuTiffTagIFD* gps) {
  lastError = ZU_E_IMAGE_DECODER;
  if (!gps) return ZU_E_IMAGE_BAD_PARAM;
  if (GetDnvModelClass(path) < 0x302) return ZU_E_IMAGE_NOT_FOUND;
  // old and pointer belong to this tree, so tags has to live until RewriteIfdInPlace has returned.
  ZuTiffTagManagerPtr tags = GetTiffTagManagerByPathname(path);
  const ZuTiffTagIFD* old = tags ? tags->GetGpsIFD() : nullptr;
  const ZuTiffTagDataBase* pointer = tags && tags->GetIFD(0) ? tags->GetIFD(0)->FindTag(0x8825, false) : nullptr;
  // The type check must come before the cast to ZuTiffTagDataIFD, and the count check before
  // values[0] is read.
  if (!old || !pointer || pointer->GetType() != kZuTiffIfdHolder || pointer->m_count < 1 ||
      static_cast<const ZuTiffTagDataIFD*>(pointer)->GetIFDCount() < 1)
    return lastError;
  // These files begin with their TIFF header: the pointer is a file offset.
  const uint64_t position = static_cast<const ZuTiffTagDataIFD*>(pointer)->values[0];
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return lastError = ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  const ZuResult opened = file.Open(native, true);
  // The exact reason is kept in lastError, while the caller gets the more general
  // ZU_E_IMAGE_FORMAT.
  if (opened) {
    lastError = opened;
    return ZU_E_IMAGE_FORMAT;
  }
  return lastError = RewriteIfdInPlace(&file, old, gps, position, tags->IsBigEndian());
}
