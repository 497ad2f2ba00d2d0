// Small files and content lists for the intake tests: a JPEG and a
// Motion-JPEG AVI the format checker recognises, and lists written with the
// suite's own writer.
#pragma once

#include <RyContentInfoWriter.h>
#include <ZuFormatType.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace intaketest {

inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}
inline std::string Chunk(const std::string& id, const std::string& data) {
  std::string c = id + Le32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() % 2) c += '\0';
  return c;
}
inline std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

// The start of a JPEG: enough for the checker's plain-JPEG answer.
inline std::string JpegBytes() {
  return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
}
constexpr ZuFormatType kJpegType = FormatType_JpegPlain;

// An AVI header whose one video stream is Motion-JPEG.
inline std::string MjpegAviBytes() {
  std::string strh = "vidsMJPG";
  strh.resize(56, '\0');
  const std::string hdrl = Chunk("avih", std::string(56, '\0')) + List("strl", Chunk("strh", strh));
  return Chunk("RIFF", "AVI " + List("hdrl", hdrl) + List("movi", ""));
}

struct Content {
  std::vector<std::string> files = {};  // native paths
  std::optional<ZuFormatType> type = {};
  std::optional<double> date = {};
  std::optional<int32_t> width = {}, height = {}, aspectX = {}, aspectY = {};
};

// One group per inner vector.
inline void Fill(RyContentInfoWriter& writer, const std::vector<std::vector<Content>>& groups) {
  for (const auto& group : groups) {
    EXPECT_EQ(writer.AddGroup(), ZU_OK);
    for (const Content& c : group) {
      RyContentInfoItem item;
      for (const std::string& f : c.files) item.files.push_back(ZuString(win32::Utf8ToUtf16(f).c_str()));
      item.contentType = c.type;
      item.dateTimeOriginal = c.date;
      item.imageWidth = c.width;
      item.imageHeight = c.height;
      item.aspectX = c.aspectX;
      item.aspectY = c.aspectY;
      EXPECT_EQ(writer.AddContent(item), ZU_OK);
    }
  }
}

// The list as UTF-16 XML text.
inline std::u16string ListText(const std::vector<std::vector<Content>>& groups) {
  RyContentInfoWriter writer;
  Fill(writer, groups);
  ZuString text;
  EXPECT_EQ(writer.GetXMLString(text), ZU_OK);
  return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// A list of count contents whose files do not exist.
inline std::u16string ListOfMissing(int count) {
  std::vector<Content> group(static_cast<size_t>(count), Content{{"/nonexistent/a.jpg"}, kJpegType});
  return ListText({group});
}

// The list as a UTF-8 file, as the suite leaves it for the program.
inline void WriteList(const std::string& path, const std::vector<std::vector<Content>>& groups) {
  RyContentInfoWriter writer;
  Fill(writer, groups);
  EXPECT_EQ(writer.SaveToFile(ZuString(win32::Utf8ToUtf16(path).c_str()), RyTextEncoding::Utf8), ZU_OK);
}

}  // namespace intaketest
