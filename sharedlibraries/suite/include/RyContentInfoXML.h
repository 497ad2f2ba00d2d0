// RyContentInfoXML: the content-information list that the suite's browser
// hands over, a property-list document of the value tree:
//
//   ContentsGroupList   array of groups, in order
//     ContentsList      array of contents of one group, in order
//       Files           array of strings: full paths, in order of preference
//       ContentType     integer: the declared media type code
//       DateTimeOriginal real: the shooting date (days since 1899-12-30)
//       ImageWidth, ImageHeight, AspectX, AspectY   integers
//
// Load a list with LoadFromFile or LoadFromXMLString (UTF-8 or UTF-16
// files; documents that declare entities, nest too deep or exceed the XML
// layer's size are refused). The accessors answer on missing keys with -1,
// 0, NULL or ZU_E_INI_NOT_FOUND, and pass on the typed getters' codes
// (ZU_E_INI_UNSUPPORTED for a key of another type, ZU_E_INI_RANGE for a
// number that does not fit).
#pragma once

#include <ZuDateTime.h>
#include <ZuIniDict.h>
#include <ZuResult.h>
#include <ZuString.h>

#include <cstdint>

// A media type code as the suite stores it.
using ZuFormatType = uint32_t;

class RyContentInfoXML : public ZuIniDict {
 public:
  RyContentInfoXML() = default;
  ~RyContentInfoXML() override;

  // Elements of "ContentsGroupList"; -1 when it is missing.
  int32_t GetContentsGroupCount();
  // NULL when the list is missing or index is outside it.
  ZuIniElement* GetContentsGroup(int32_t index);

  // Elements of the group's "ContentsList"; -1 for a NULL group or a
  // missing list.
  static int32_t GetContentsCount(ZuIniElement* group);
  static ZuIniElement* GetContents(ZuIniElement* group, int32_t index);

  // Elements of the content's "Files"; 0 when missing.
  static int32_t GetFileCount(ZuIniElement* content);
  // The path at index. ZU_E_INI_NOT_FOUND when "Files" or the element is
  // missing; an element that is not a string gives ZU_E_INI_UNSUPPORTED.
  // The output is cleared first, so it never keeps an earlier path.
  [[nodiscard]] static ZuResult GetFile(ZuIniElement* content, int32_t index, ZuString& path);

  // "ContentType" as a code (a negative number is taken by its bit
  // pattern). ZU_E_INI_NOT_FOUND when the content has no "Files" or no
  // type; the output is written only on success.
  [[nodiscard]] static ZuResult GetContentType(ZuIniElement* content, ZuFormatType& type);

  // "DateTimeOriginal". ZU_E_INI_NOT_FOUND when the content has no "Files"
  // or no date; on success the output holds the value, valid only inside
  // the automation-date range.
  [[nodiscard]] static ZuResult GetDateTimeOriginal(ZuIniElement* content, ZuDateTime& date);
};

// Whether a path taken from a list may be used as a content's file: an
// absolute path of an existing regular file. ZU_E_BAD_PATH for an empty or
// relative path or one holding a 0 unit, ZU_E_FILE_NOT_FOUND when nothing is
// there, ZU_E_FILE_INVALID for a folder or a device.
[[nodiscard]] ZuResult RyCheckContentFilePath(const ZuString& path);
