// RyContentInfoWriter: builds a content-information list (the layout that
// RyContentInfoXML reads) and writes it as a UTF-8 or UTF-16LE file or as
// text, for the programs of the suite that hand selections over.
#pragma once

#include <RyContentInfoXML.h>

#include <ZuResult.h>
#include <ZuString.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One content of a list; fields left empty are not written.
struct RyContentInfoItem {
  std::vector<ZuString> files;  // full paths, in order of preference
  std::optional<ZuFormatType> contentType;
  std::optional<double> dateTimeOriginal;  // an automation date
  std::optional<int32_t> imageWidth, imageHeight, aspectX, aspectY;
};

enum class RyTextEncoding { Utf8, Utf16LE };

class RyContentInfoWriter {
 public:
  RyContentInfoWriter();
  ~RyContentInfoWriter();
  RyContentInfoWriter(const RyContentInfoWriter&) = delete;
  RyContentInfoWriter& operator=(const RyContentInfoWriter&) = delete;

  // Starts a new group; contents added later go into it.
  [[nodiscard]] ZuResult AddGroup();
  // Adds a content to the last group (a first group is made when none is).
  [[nodiscard]] ZuResult AddContent(const RyContentInfoItem& item);

  // Writes the whole list, replacing the file.
  [[nodiscard]] ZuResult SaveToFile(const ZuString& path, RyTextEncoding encoding);
  // The list as XML text.
  [[nodiscard]] ZuResult GetXMLString(ZuString& text);

 private:
  std::unique_ptr<RyContentInfoXML> root_;
};
