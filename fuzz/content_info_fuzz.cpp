// Content-information lists from outside: the first byte picks how the rest
// arrives (dropped text given as UTF-8 or as UTF-16 units, or a list file of
// any encoding); every group, content and field of what loads is read.
#include <RyContentInfoXML.h>

#include <win32/unicode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void Walk(RyContentInfoXML& list) {
  const int32_t groups = list.GetContentsGroupCount();
  for (int32_t g = -1; g <= groups; ++g) {
    ZuIniElement* group = list.GetContentsGroup(g);
    const int32_t contents = RyContentInfoXML::GetContentsCount(group);
    for (int32_t c = -1; c <= contents; ++c) {
      ZuIniElement* content = RyContentInfoXML::GetContents(group, c);
      const int32_t files = RyContentInfoXML::GetFileCount(content);
      for (int32_t f = -1; f <= files; ++f) {
        ZuString path;
        (void)RyContentInfoXML::GetFile(content, f, path);
      }
      ZuFormatType type = 0;
      (void)RyContentInfoXML::GetContentType(content, type);
      ZuDateTime date;
      (void)RyContentInfoXML::GetDateTimeOriginal(content, date);
    }
  }
}

std::string ListFile() {
  static const std::string path = "/tmp/content_info_fuzz." + std::to_string(::getpid()) + ".xml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  RyContentInfoXML list;
  ZuResult loaded = ZU_E_FAIL;
  if (mode == 0) {
    const std::u16string text = win32::Utf8ToUtf16(std::string_view(bytes, length));
    loaded = list.LoadFromXMLString(text.c_str());
  } else if (mode == 1) {
    std::u16string text(length / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    loaded = list.LoadFromXMLString(text.c_str());
  } else {
    if (FILE* f = std::fopen(ListFile().c_str(), "wb")) {
      std::fwrite(bytes, 1, length, f);
      std::fclose(f);
      loaded = list.LoadFromFile(win32::PathFromNative(ListFile()).c_str());
    }
  }
  // What loaded before a failure stays readable too.
  (void)loaded;
  Walk(list);
  return 0;
}
