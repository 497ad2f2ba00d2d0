// The engine's interface as callers bind it: identifiers, slot order and
// record layout.
#include <tesvane/TesvaneEngine.h>

#include <com/guid.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// StringFromGUID2 counts the terminator, so a GUID in braces, 38 characters long, gives 39 and
// fits the 40-element buffer. The result goes to UTF-8 so it can be compared with the narrow
// literals in the table.
std::string Text(const GUID& guid) {
  char16_t buffer[40] = {};
  EXPECT_EQ(StringFromGUID2(guid, buffer, 40), 39);
  return win32::Utf16ToUtf8(buffer);
}

TEST(EngineInterface, IdentifiersMatchTheirPublishedTextForms) {
  const struct {
    const GUID& iid;
    const char* text;
  } cases[] = {
      {IID_IDraskell, "{281943FB-50CA-42F9-9D25-5E6CBA6904EA}"},
      {IID_IDraskell2, "{FA714EA2-DCC1-4073-8E63-A688437BDDB0}"},
      {IID_IDraskell3, "{6FF42E72-B48B-4232-98CC-7E2C9BE0B1C3}"},
      {IID_IDraskell4, "{1D9FCFD1-135B-4909-AE17-71993098DEE1}"},
      {IID_IDraskellInternals, "{D3A43462-276A-4BD0-8EFD-082E636CE7E5}"},
      {IID_ITesvaneEngine, "{710BCB61-0E0C-49E6-AFE0-B8723D807291}"},
      {IID_IDraskellEvents, "{B007B98D-84E3-4863-BA22-25D72FB576D5}"},
      {IID_IDraskellEvents2, "{030D27EE-0D7D-41A3-BF2A-F294CA666EE4}"},
      {IID_IDraskellProgress, "{D86DBED6-AC90-471A-A062-1F9C02594666}"},
      {IID_IDraskellPlugin, "{6FCFB00A-9E0B-4F5E-9E2F-6A0D685D15A3}"},
      {IID_IDraskellPluginControl, "{AED752FE-8022-4463-BDDE-F5A854E8C4C4}"},
      {IID_IDraskellPluginOptions, "{2003674A-67E1-444E-A34D-C558631CD1BF}"},
  };
  // Text returns a std::string, so the comparison is by content and not by pointer, and a mismatch
  // prints both forms.
  for (const auto& c : cases) EXPECT_EQ(Text(c.iid), c.text);
}

// The vtable slot of a virtual member function (Itanium C++ ABI: the
// pointer holds 1 + the byte offset in the table).
template <typename Member>
size_t SlotOf(Member member) {
  // A member pointer in this ABI is two words: the function word, then the adjustment to this.
  // Only the first is read below; the assertion stops the build where the layout has another size.
  static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof(raw));
  // With 8-byte pointers, slot 3 lies 24 bytes into the table, so raw[0] is 25 and (25 - 1) / 8
  // gives 3. This works for virtual functions only: for others the word is a plain address.
  return static_cast<size_t>(raw[0] - 1) / sizeof(void*);
}

TEST(EngineInterface, OperationsSitInTheirSlots) {
  using E = ITesvaneEngine;
  EXPECT_EQ(SlotOf(&E::QueryInterface), 0u);
  EXPECT_EQ(SlotOf(&E::Release), 2u);
  // Start is overloaded, so the cast has to name the signature; a bare &E::Start would leave the
  // template argument undeducible. The one-argument form sits at 3 and the form with a range at
  // 29.
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)(ConverterJobId*)>(&E::Start)), 3u);
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)()>(&E::Resume)), 6u);
  EXPECT_EQ(SlotOf(&E::Advise), 7u);
  EXPECT_EQ(SlotOf(&E::SetInputFileInfo), 12u);
  EXPECT_EQ(SlotOf(&E::SetOutputFolder), 16u);
  // The form without a job id is at 17, the one that takes an id at 33; GetProgress is split the
  // same way, 28 and 34.
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)(LPWSTR*)>(&E::GetOutputFilePath)), 17u);
  EXPECT_EQ(SlotOf(&E::SetOverwrite), 25u);
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)(LONG*)>(&E::GetProgress)), 28u);
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)(ConverterJobId*, LONGLONG, LONGLONG)>(&E::Start)), 29u);
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)(ConverterJobId, LPWSTR*)>(&E::GetOutputFilePath)), 33u);
  EXPECT_EQ(SlotOf(static_cast<HRESULT (E::*)(ConverterJobId, LONG*)>(&E::GetProgress)), 34u);
  EXPECT_EQ(SlotOf(&E::GetVideoCodec), 35u);
  EXPECT_EQ(SlotOf(&E::SetVideoQuality), 48u);
  EXPECT_EQ(SlotOf(&E::Reserved1), 49u);
  EXPECT_EQ(SlotOf(&E::Prepare), 53u);
  EXPECT_EQ(SlotOf(&E::DiscardPrepared), 54u);
  EXPECT_EQ(SlotOf(&E::AddVideoFilter), 55u);
  EXPECT_EQ(SlotOf(&E::GetSourceMode), 61u);
  EXPECT_EQ(SlotOf(&E::SetParameter), 62u);
  EXPECT_EQ(SlotOf(&IDraskellInternals::ConfigureFilter), 3u);

  // A separate interface has its own table, and its numbering starts again: IUnknown's three
  // methods fill slots 0 to 2, so the first method added is at 3.
  EXPECT_EQ(SlotOf(&IDraskellEvents2::OnEventHappened), 3u);
  EXPECT_EQ(SlotOf(&IDraskellEvents2::OnEventHappenedEx), 4u);
  EXPECT_EQ(SlotOf(&IDraskellProgress::OnProgress), 3u);
  EXPECT_EQ(SlotOf(&IDraskellPlugin::SetupEngine), 3u);
  EXPECT_EQ(SlotOf(&IDraskellPluginControl::Run), 4u);
  EXPECT_EQ(SlotOf(&IDraskellPluginControl::GetStatus), 7u);
  EXPECT_EQ(SlotOf(&IDraskellPluginOptions::SetSourceMode), 8u);
  EXPECT_EQ(SlotOf(&IDraskellFilterConfigurator::Configure), 3u);
}

TEST(EngineInterface, RecordsKeepTheirFieldOrder) {
  EXPECT_EQ(offsetof(InputFileInfo, fileType), sizeof(void*));
  // Only the order is checked here, because padding may come before date. The next two offsets are
  // measured from date and from each other, so they hold wherever date lands.
  EXPECT_LT(offsetof(InputFileInfo, fileType), offsetof(InputFileInfo, date));
  EXPECT_EQ(offsetof(InputFileInfo, aspectX), offsetof(InputFileInfo, date) + 8);
  EXPECT_EQ(offsetof(InputFileInfo, aspectY), offsetof(InputFileInfo, aspectX) + 4);
  // Width at 4 and framerate at 12 leave exactly four bytes for bitrate and eight for width and
  // height, so the record has no gaps.
  EXPECT_EQ(offsetof(OutputFileProperty, width), 4u);
  EXPECT_EQ(offsetof(OutputFileProperty, framerate), 12u);
  // These codes have the top bit set and are negative as a signed HRESULT; the cast lets them be
  // compared with the unsigned literals.
  EXPECT_EQ(static_cast<uint32_t>(CONV_E_NO_INPUT), 0xA0041100u);
  EXPECT_EQ(static_cast<uint32_t>(CONV_E_NOT_FOUND), 0xA0041108u);
  EXPECT_EQ(static_cast<uint32_t>(CONV_EV_UNKNOWN), 0xA00411C0u);
}

}  // namespace
