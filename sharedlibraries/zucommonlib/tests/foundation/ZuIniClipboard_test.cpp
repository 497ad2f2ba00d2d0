/*
 * Copies a dictionary to the clipboard and pastes it back, and also feeds the paste with blocks
 * the dictionary did not write. The tree travels as XML text under a registered clipboard format,
 * which the fixture registers before each test. A paste first has to get hold of the block and
 * then loads it; failing in the first step leaves the dictionary as it was.
 */
#include <ZuIniDict.h>
#include <ZuIniValues.h>

#include <com/globalmem.h>
#include <win32ui/clipboard.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

// A root made by CreateRoot is given back through DestroyRoot, so the smart pointer must not fall
// back on plain delete.
struct RootDeleter {
  void operator()(ZuIniDict* dict) const { ZuIniDict::DestroyRoot(dict); }
};
using Root = std::unique_ptr<ZuIniDict, RootDeleter>;

Root NewRoot() { return Root(ZuIniDict::CreateRoot()); }

// The marker text tells an absent or non-string element from an empty string.
std::u16string TextAt(ZuIniDict* dict, const char16_t* path) {
  ZuIniElement* element = dict->Get(path);
  ZuString text;
  if (element == nullptr || element->GetString(&text) != ZU_OK) return u"<none>";
  return std::u16string(text.GetString(), text.GetLength());
}

// Puts raw bytes on the clipboard as another program would.
void PutBlock(UINT format, const void* data, size_t bytes) {
  // The clipboard takes a movable block, and once SetClipboardData succeeds the system owns it, so
  // it is not freed here.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), data, bytes);
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_NE(SetClipboardData(format, block), nullptr);
  CloseClipboard();
}

class ZuIniClipboard : public ::testing::Test {
 protected:
  void SetUp() override { format_ = RegisterClipboardFormatW(u"RavelinTestValueTree"); }
  UINT format_ = 0;
};

TEST_F(ZuIniClipboard, CopiedTreeIsPastedBackWhole) {
  Root source = NewRoot();
  ASSERT_EQ(source->Set(u"name", ZuIniType_String, ZuIniStringValue(u"holiday \u00e9 & <friends>")), ZU_OK);
  ASSERT_EQ(source->Set(u"inner", ZuIniType_Dict, 0), ZU_OK);
  ASSERT_EQ(source->Set(u"inner/count", ZuIniType_Int, 42), ZU_OK);
  ASSERT_EQ(source->CopyToClipboard(format_ | 0xABCD0000u), ZU_OK) << "only the low 16 bits name the format";
  EXPECT_TRUE(IsClipboardFormatAvailable(format_));

  Root target = NewRoot();
  ASSERT_EQ(target->Set(u"stale", ZuIniType_Int, 1), ZU_OK);
  ASSERT_EQ(target->PasteFromClipboard(format_), ZU_OK);
  EXPECT_EQ(target->Get(u"stale"), nullptr) << "pasting replaces the dictionary";
  EXPECT_EQ(TextAt(target.get(), u"name"), u"holiday \u00e9 & <friends>");
  int64_t count = 0;
  ASSERT_NE(target->Get(u"inner/count"), nullptr);
  EXPECT_EQ(target->Get(u"inner/count")->GetInt64(&count), ZU_OK);
  EXPECT_EQ(count, 42);
}

TEST_F(ZuIniClipboard, NothingToPasteLeavesTheDictionaryUnchanged) {
  Root dict = NewRoot();
  ASSERT_EQ(dict->Set(u"kept", ZuIniType_Int, 7), ZU_OK);

  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  CloseClipboard();
  EXPECT_EQ(dict->PasteFromClipboard(format_), ZU_E_FAIL) << "format not on the clipboard";

  // The clipboard held open by another thread cannot be opened here.
  PutBlock(format_, u"<plist/>", sizeof(u"<plist/>"));
  // Two promises fix the order: the paste is tried only after the thread has opened the clipboard,
  // and the thread closes it only after the paste has returned.
  std::promise<bool> opened;
  std::promise<void> release;
  std::thread holder([&] {
    opened.set_value(OpenClipboard(nullptr) != FALSE);
    release.get_future().wait();
    CloseClipboard();
  });
  ASSERT_TRUE(opened.get_future().get());
  EXPECT_EQ(dict->PasteFromClipboard(format_), ZU_E_FAIL);
  release.set_value();
  holder.join();
  // Loading clears the dictionary first, so the surviving key shows that neither failed paste got
  // as far as loading.
  EXPECT_NE(dict->Get(u"kept"), nullptr);
}

TEST_F(ZuIniClipboard, TextWithoutTerminatorIsReadUpToTheBlockEnd) {
  const std::u16string xml =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\"><dict>"
      u"<key>k</key><string>v</string></dict></plist>";
  PutBlock(format_, xml.data(), xml.size() * sizeof(char16_t));  // no 0 unit at the end
  Root dict = NewRoot();
  ASSERT_EQ(dict->PasteFromClipboard(format_), ZU_OK);
  EXPECT_EQ(TextAt(dict.get(), u"k"), u"v");
}

TEST_F(ZuIniClipboard, BrokenClipboardTextFailsTheLoad) {
  // The dict and plist elements are never closed, so the text is found but cannot be parsed.
  PutBlock(format_, u"<plist><dict>", sizeof(u"<plist><dict>"));
  Root dict = NewRoot();
  EXPECT_NE(dict->PasteFromClipboard(format_), ZU_OK);
}

}  // namespace
