// The tag manager's life cycle, navigation and queries.
#include <ZuTiffTagManager.h>
#include <ZuTiffTags.h>

#include <ZuByteReader.h>
#include <ZuExifText.h>
#include <ZuIccProfile.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <string_view>

namespace {

// The first IFD of holder tag in ifd (no recursion), when it is a holder.
ZuTiffTagIFD* FirstSubIfd(const ZuTiffTagIFD* ifd, uint16_t tag) {
  // Accepts null so that the getters below can be chained: a missing level gives null at the end.
  if (!ifd) return nullptr;
  const ZuTiffTagDataBase* t = ifd->FindTag(tag, false);
  if (!t || t->GetType() != kZuTiffIfdHolder) return nullptr;
  return static_cast<const ZuTiffTagDataIFD*>(t)->GetIFD(0);
}

// The text of an ASCII value up to its first NUL (empty without one).
std::string_view AsciiText(const ZuTiffTagDataBase* t) {
  // The view points into the tag's own array and is valid as long as that tag lives.
  if (!t || t->GetType() != kZuTiffAscii) return {};
  const char* bytes = static_cast<const ZuTiffTagDataAscii*>(t)->values;
  const std::string_view all(bytes, t->m_count);
  const size_t nul = all.find('\0');
  return nul == std::string_view::npos ? std::string_view() : all.substr(0, nul);
}

}  // namespace

ZuTiffTagManager::ZuTiffTagManager() = default;

ZuTiffTagManager::~ZuTiffTagManager() { Close(); }

// Frees an earlier tree first. The new root holds no IFD, so IsValid stays false until one is
// added. Byte order, XMP and the other fields are left as they were.
bool ZuTiffTagManager::Create() {
  Close();
  root = new (std::nothrow) ZuTiffTagDataIFD;
  return root != nullptr;
}

void ZuTiffTagManager::Close() {
  delete root;
  // Lets Close run twice, as when the destructor follows an explicit call.
  root = nullptr;
}

// Shares no tag objects with the source. When the XMP bytes or the root cannot be copied, the
// half-built copy is deleted and null returned. A new member has to be copied here by hand, or the
// clone keeps its default.
ZuTiffTagManager* ZuTiffTagManager::Clone() const {
  auto* copy = new (std::nothrow) ZuTiffTagManager;
  if (!copy) return nullptr;
  copy->bigEndian = bigEndian;
  copy->makerNote2001Offset = makerNote2001Offset;
  copy->makerNote2001Count = makerNote2001Count;
  copy->carriedSegments = carriedSegments;
  // Reading the bytes changes nothing; the memory file's getters are not const.
  ZuMemoryFile& packets = const_cast<ZuMemoryFile&>(xmp);
  if (packets.GetSize() > 0 && packets.GetData() &&
      copy->xmp.Write(packets.GetData(), static_cast<uint64_t>(packets.GetSize()), nullptr) != ZU_OK) {
    delete copy;
    return nullptr;
  }
  if (root) {
    copy->root = static_cast<ZuTiffTagDataIFD*>(root->Clone());
    if (!copy->root) {
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

bool ZuTiffTagManager::IsValid() const { return root && root->GetIFDCount() > 0; }

ZuTiffTagIFD* ZuTiffTagManager::GetIFD(uint32_t index) const { return root ? root->GetIFD(index) : nullptr; }

uint32_t ZuTiffTagManager::GetIFDCount() const { return root ? root->GetIFDCount() : 0; }

ZuTiffTagDataBase* ZuTiffTagManager::FindTagData(uint16_t tag, bool bRecursive) const {
  return root ? root->FindTagData(tag, bRecursive) : nullptr;
}

ZuTiffTagIFD* ZuTiffTagManager::GetExifIFD() const { return FirstSubIfd(GetIFD(0), kZuTagExifIfd); }

ZuTiffTagIFD* ZuTiffTagManager::GetGpsIFD() const { return FirstSubIfd(GetIFD(0), kZuTagGpsIfd); }

// Goes level by level, IFD0, Exif IFD, maker note, because a recursive FindTag does not enter
// maker notes.
ZuTiffTagIFD* ZuTiffTagManager::GetMakerNoteIFD() const { return FirstSubIfd(GetExifIFD(), kZuTagMakerNote); }

ZuTiffTagIFD* ZuTiffTagManager::GetMakerNoteB028IFD() const { return FirstSubIfd(GetMakerNoteIFD(), 0xB028); }

bool ZuTiffTagManager::HasMakerNoteFlag1000() const {
  const ZuTiffTagIFD* mn = GetMakerNoteIFD();
  const ZuTiffTagDataBase* t = mn ? mn->FindTag(0x1000, true) : nullptr;
  return t && t->GetType() == kZuTiffUndefined && t->m_count > 0 &&
         static_cast<const ZuTiffTagDataUndefined*>(t)->values[0] != 0;
}

// The pointer leads into the tag's own array and ends with it. A first value of 0 counts as no
// image area, and outCount is then 0 as for a missing tag.
const uint32_t* ZuTiffTagManager::GetMakerNoteImageArea(uint32_t* outCount) const {
  if (outCount) *outCount = 0;
  const ZuTiffTagIFD* mn = GetMakerNoteIFD();
  const ZuTiffTagDataBase* t = mn ? mn->FindTag(0x1003, true) : nullptr;
  if (!t || t->GetType() != kZuTiffLong || t->m_count == 0) return nullptr;
  const uint32_t* values = static_cast<const ZuTiffTagDataLong*>(t)->values;
  if (values[0] == 0) return nullptr;
  if (outCount) *outCount = t->m_count;
  return values;
}

bool ZuTiffTagManager::HasMakerNoteImageArea() const { return GetMakerNoteImageArea() != nullptr; }

// 0 is both a possible stored value and the answer for a missing or differently typed tag.
uint32_t ZuTiffTagManager::GetMakerNoteValue200C() const {
  const ZuTiffTagIFD* mn = GetMakerNoteIFD();
  const ZuTiffTagDataBase* t = mn ? mn->FindTag(0x200C, true) : nullptr;
  if (!t || t->GetType() != kZuTiffLong || t->m_count == 0) return 0;
  return static_cast<const ZuTiffTagDataLong*>(t)->values[0];
}

// Returns whether the block exists; equality is reported through outEqual alone. Unlike the
// in-file version, it ends both texts at their first NUL and does not call an empty DateTime
// equal.
bool ZuTiffTagManager::CompareMakerNoteDate(bool* outEqual) const {
  if (outEqual) *outEqual = false;
  const ZuTiffTagIFD* mn = GetMakerNoteIFD();
  const ZuTiffTagDataBase* t = mn ? mn->FindTag(0x3000, false) : nullptr;
  if (!t) return false;
  // The date text starts at byte 6 of the block; it must be there in full.
  if (outEqual && t->GetDataPtr() && t->GetDataSize() >= 26) {
    const std::string_view dateTime = AsciiText(GetIFD(0)->FindTag(kZuTagDateTime, false));
    const std::string_view block(static_cast<const char*>(t->GetDataPtr()) + 6, t->GetDataSize() - 6);
    const std::string_view makerDate = block.substr(0, block.find('\0'));
    *outEqual = !dateTime.empty() && ZuEqualsIgnoreAsciiCase(dateTime, makerDate);
  }
  return true;
}

// For the version bytes 0230, v runs through 0, 2 and 23 to 230; a missing tag gives 0.
int32_t ZuTiffTagManager::GetExifVersion() const {
  const ZuTiffTagDataBase* t = FindTagData(kZuTagExifVersion, true);
  if (!t) return 0;
  // As atoi reads it: leading digits, anything else ends the number.
  int32_t v = 0;
  ZuString text;
  t->ToString(&text, 0);
  for (const char16_t* c = text.GetString(); *c; ++c) {
    // The limit keeps v inside int32_t: the largest result is 100000000 * 10 + 9 = 1000000009.
    if (*c < u'0' || *c > u'9' || v > 100000000) break;
    v = v * 10 + (*c - u'0');
  }
  return v;
}

// A ColorSpace of 0xFFFF is needed in any case. Without an embedded profile that suffices; with
// one, its description has to match as well.
bool ZuTiffTagManager::IsAdobeRGB(const ZuTiffTagManager* manager) {
  if (!manager) return false;
  const ZuTiffTagIFD* exif = manager->GetExifIFD();
  const ZuTiffTagDataBase* colorSpace = exif ? exif->FindTag(kZuTagColorSpace, false) : nullptr;
  bool result = colorSpace && colorSpace->GetType() == kZuTiffShort && colorSpace->m_count > 0 &&
                static_cast<const ZuTiffTagDataShort*>(colorSpace)->values[0] == 0xFFFF;
  const ZuTiffTagIFD* ifd0 = manager->GetIFD(0);
  const ZuTiffTagDataBase* icc = ifd0 ? ifd0->FindTag(kZuTagIccProfile, false) : nullptr;
  if (result && icc) {
    // An embedded profile must say it is the Adobe RGB one; a profile whose
    // description cannot be read does not.
    ZuMemoryByteSource bytes(static_cast<const void*>(icc->GetDataPtr()), icc->GetDataSize());
    // ICC profiles are big-endian whatever the order of the TIFF data around them.
    ZuByteReader reader(bytes, true);
    icc_profile profile;
    ZuStringA description;
    if (profile.Read(reader) == ZU_OK) description = profile.GetTag("desc").textDescription.GetText();
    result = ZuEqualsIgnoreAsciiCase(description.GetString(), "Adobe RGB 1998 (Kelm Corporation)");
  }
  return result;
}

// Ordinary values give the 19 characters that the patchers' DateField copies, such as 2001:02:03
// 04:05:06. The numbers are padded but not range-checked.
ZuStringA ZuTiffTagManager::FormatExifDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                           int32_t second) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

ZuStringA ZuTiffTagManager::GetNowExifDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills our own struct and not a shared one. It counts years from 1900 and months
  // from 0, hence the additions below.
  localtime_r(&now, &local);
  return FormatExifDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

// The same as 2 to the power / 2: 4 gives 4, 3 gives about 2.83 and -2 gives 0.5.
double ZuTiffTagManager::Sqrt2Pow(double power) { return std::pow(std::sqrt(2.0), power); }
