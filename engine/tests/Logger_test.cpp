// The engine log: when it opens, what it holds and in which form.
#include "LibraryState.h"

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::TempFolder;

// UTF-16LE bytes of a text, as the engine log holds them.
std::string Utf16LeBytes(std::u16string_view text) {
  // Each unit goes out low byte first, so 'A' becomes 41 00. No byte-order mark is added, and a
  // character outside the basic plane takes two units.
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string text;
  // Works in pairs; an odd byte at the end is dropped rather than read past the string.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the casts to unsigned char, a low byte such as 0xE9 would be sign-extended and spoil
    // the high half of the unit.
    text.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text;
}

using tesvane::LibraryState;

// The lines of the log file, without their CR LF; every line must end so.
std::vector<std::string> LogLines(const TempFolder& folder) {
  const std::u16string text = FromUtf16LeBytes(folder.Read("tesvane.log"));
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find(u"\r\n", begin);
    // Records the failure without stopping, so the loop must break next; going on with npos would
    // set begin to a wrong place.
    EXPECT_NE(end, std::u16string::npos) << "unterminated line";
    if (end == std::u16string::npos) break;
    lines.push_back(win32::Utf16ToUtf8(text.substr(begin, end - begin)));
    // Skips CR and LF. An empty line still gives an entry, because then end equals begin.
    begin = end + 2;
  }
  return lines;
}

// "MM/DD/YY HH:MM:SS ".
bool HasDatePrefix(const std::string& line) {
  // A '0' here stands for any digit, and other characters must match exactly. The 18 characters
  // are the length of the prefix.
  const std::string shape = "00/00/00 00:00:00 ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  // The shape check has proved these positions to be digits, so stoi cannot throw. The hour starts
  // at 9, after "MM/DD/YY ". Day, minute and second are not checked for range.
  const int month = std::stoi(line.substr(0, 2));
  const int hour = std::stoi(line.substr(9, 2));
  return month >= 1 && month <= 12 && hour < 24;
}

// Cuts by length alone and does not check the prefix; substr throws if the line is shorter than
// that.
std::string Body(const std::string& line) { return line.substr(tesvane::Logger::kPrefixLength); }

TEST(EngineLog, OpensWithTheParametersInNameOrder) {
  TempFolder folder;
  // Must be gone afterwards, as flag 1 starts the file afresh.
  folder.Write("tesvane.log", "old content");
  LibraryState state(folder.WideFolder());
  state.LogText(u"lost: no log yet");
  // Set before the log opens, yet expected in it: opening writes out the parameters stored so far.
  state.SetParameter(u"zeta", u"last");
  state.SetParameter(u"Alpha", u"first");
  EXPECT_FALSE(state.IsLogOpen());
  state.SetParameter(u"_log", u"1");
  ASSERT_TRUE(state.IsLogOpen());
  state.SetParameter(u"_quality", u"0.9");
  state.SetParameter(u"_log", u"0");  // never closes it

  const std::string raw = folder.Read("tesvane.log");
  ASSERT_GE(raw.size(), 2u);
  EXPECT_NE(raw.substr(0, 2), "\xFF\xFE") << "no byte-order mark";
  const std::vector<std::string> lines = LogLines(folder);
  // The heading, three parameters present at opening and two set later.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) EXPECT_TRUE(HasDatePrefix(line)) << line;
  EXPECT_EQ(Body(lines[0]), "--- Parameters ---");
  // The order goes by character code: 'A' is 0x41, '_' is 0x5F and 'z' is 0x7A. The two later
  // changes follow in the order they were made.
  EXPECT_EQ(Body(lines[1]), "\"Alpha\" : \"first\"");
  EXPECT_EQ(Body(lines[2]), "\"_log\" : \"1\"");
  EXPECT_EQ(Body(lines[3]), "\"zeta\" : \"last\"");
  EXPECT_EQ(Body(lines[4]), "\"_quality\" : \"0.9\"");
  EXPECT_EQ(Body(lines[5]), "\"_log\" : \"0\"");
}

TEST(EngineLog, AppendKeepsTheOldContent) {
  TempFolder folder;
  // Uses the log's own encoding so that LogLines can split old and new content in one go.
  const std::string old = Utf16LeBytes(u"earlier run\r\n");
  folder.Write("tesvane.log", old);
  LibraryState state(folder.WideFolder());
  state.SetParameter(u"_log", u"3");
  state.LogText(u"new");
  const std::string raw = folder.Read("tesvane.log");
  ASSERT_EQ(raw.substr(0, old.size()), old);
  const std::vector<std::string> lines = LogLines(folder);
  // Compared without Body, because the older line has no date prefix.
  EXPECT_EQ(lines.front(), "earlier run");
  EXPECT_EQ(Body(lines.back()), "new");
}

TEST(EngineLog, FrameBitAloneOpensNothing) {
  TempFolder folder;
  LibraryState state(folder.WideFolder());
  // The frame bit does not open a log, and without an open log the frame log counts as off too.
  // The 5 below is this bit together with the opening bit 1.
  state.SetParameter(u"_log", u"4");
  EXPECT_FALSE(state.IsLogOpen());
  EXPECT_FALSE(state.IsFrameLogEnabled());
  EXPECT_FALSE(std::filesystem::exists(folder.Native("tesvane.log")));
  state.SetParameter(u"_log", u"5");
  EXPECT_TRUE(state.IsLogOpen());
  EXPECT_TRUE(state.IsFrameLogEnabled());
  state.SetParameter(u"_log", u"1");  // read at each use
  EXPECT_FALSE(state.IsFrameLogEnabled());
}

TEST(EngineLog, MessageLinesAndTheirPrefixes) {
  TempFolder folder;
  LibraryState state(folder.WideFolder());
  state.SetParameter(u"_log", u"1");
  // Opening has already written the parameter list, so the new lines are counted from here.
  const size_t before = LogLines(folder).size();
  state.LogText(u"--- Input file ---\r\n/media/in.mp4\r\n[file type] 20001301\r\n");
  // An empty message adds no line at all, whereas the empty line inside the next message is kept.
  state.LogText(u"");
  // A bare LF separates lines as well, and the file still gets CR LF, which LogLines demands.
  state.LogText(u"one\n\ntwo");
  state.LogText(std::u16string(3000, u'x'));

  const std::vector<std::string> lines = LogLines(folder);
  // 3 + 0 + 3 + 1: the CR LF at the end of the first message does not start a fourth line.
  ASSERT_EQ(lines.size(), before + 7);
  // Only the first line of a message carries the date; the following ones are indented by the same
  // width so that the text lines up.
  const std::string blanks(tesvane::Logger::kPrefixLength, ' ');
  EXPECT_TRUE(HasDatePrefix(lines[before]));
  EXPECT_EQ(Body(lines[before]), "--- Input file ---");
  EXPECT_EQ(lines[before + 1], blanks + "/media/in.mp4");
  EXPECT_EQ(lines[before + 2], blanks + "[file type] 20001301");
  EXPECT_EQ(Body(lines[before + 3]), "one");
  EXPECT_EQ(lines[before + 4], blanks);
  EXPECT_EQ(lines[before + 5], blanks + "two");
  // Of the 3000 characters only the first kMaxPiece are kept, and the rest does not continue on
  // another line.
  EXPECT_EQ(Body(lines[before + 6]), std::string(tesvane::Logger::kMaxPiece, 'x'));
}

TEST(EngineLog, LongParameterPairsAreCut) {
  TempFolder folder;
  LibraryState state(folder.WideFolder());
  state.SetParameter(u"_log", u"1");
  state.SetParameter(u"long", std::u16string(2000, u'v').c_str());
  const std::string last = Body(LogLines(folder).back());
  // The opening part takes 10 characters, leaving room for 1013 of the 2000 v's; the closing quote
  // is lost in the cut.
  EXPECT_EQ(last.size(), 1023u);
  EXPECT_EQ(last.substr(0, 11), "\"long\" : \"v");
}

TEST(EngineLog, FailureLineBlanksDotsCsAndPs) {
  // The folder is dropped, then dots and small c and p become blanks: "c00d002b" turns into "
  // 00d002b" and ".cpp" into four blanks. The capital C of the file name stays.
  EXPECT_EQ(LibraryState::FailureText(static_cast<HRESULT>(0xC00D002Bu), "/src/engine/src/ConversionSettings.cpp", 42),
            u"hr  00d002b\r\nConversionSettings    (42)");
  TempFolder folder;
  LibraryState state(folder.WideFolder());
  state.LogFailure(E_FAIL, "Graph.cpp", 7);  // before the log: lost
  state.SetParameter(u"_log", u"1");
  state.LogFailure(static_cast<HRESULT>(0x80040216u), "/x/GraphBuilder.cpp", 130);
  const std::vector<std::string> lines = LogLines(folder);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Body(lines[2]), "hr 80040216");
  // The p inside "Graph" is blanked too, so the rule covers the whole name and not just the
  // extension.
  EXPECT_EQ(lines[3], std::string(18, ' ') + "Gra hBuilder    (130)");
}

TEST(EngineLog, OnlyThePluginListWaitsForTheLog) {
  TempFolder folder;
  LibraryState state(folder.WideFolder());
  // Kept until the log opens and then written ahead of the parameters, unlike the text below,
  // which is dropped.
  state.LogPluginList(u"-- plugins --\r\n/opt/suite/DkMpegPlugin.dll\r\n");
  state.LogText(u"lost");
  state.SetParameter(u"_log", u"1");
  state.LogPluginList(u"-- plugins --\r\n/opt/suite/DkLatePlugin.dll\r\n");
  const std::vector<std::string> lines = LogLines(folder);
  // Two lines for the early list, two for the parameters and two for the late list, which goes
  // straight to the open log.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Body(lines[0]), "-- plugins --");
  EXPECT_EQ(lines[1], std::string(18, ' ') + "/opt/suite/DkMpegPlugin.dll");
  EXPECT_EQ(Body(lines[2]), "--- Parameters ---");
  EXPECT_EQ(Body(lines[4]), "-- plugins --");
  EXPECT_EQ(lines[5], std::string(18, ' ') + "/opt/suite/DkLatePlugin.dll");
}

TEST(EngineLog, APlantedLinkIsNeverFollowed) {
  // Covers both ways of opening, starting afresh and appending, with a new folder for each.
  for (const char16_t* flags : {u"1", u"3"}) {
    TempFolder folder;
    folder.Write("victim", "precious");
    ASSERT_EQ(::symlink(folder.Native("victim").c_str(), folder.Native("tesvane.log").c_str()), 0);
    LibraryState state(folder.WideFolder());
    state.SetParameter(u"_log", flags);
    EXPECT_FALSE(state.IsLogOpen());
    // With no log open this must do nothing; the victim's content below shows that neither the
    // attempt to open nor this line reached it.
    state.LogText(u"must not land anywhere");
    EXPECT_EQ(folder.Read("victim"), "precious");
  }
  // Nor is a FIFO opened (which would block).
  TempFolder folder;
  ASSERT_EQ(::mkfifo(folder.Native("tesvane.log").c_str(), 0600), 0);
  LibraryState state(folder.WideFolder());
  state.SetParameter(u"_log", u"1");
  EXPECT_FALSE(state.IsLogOpen());
}

TEST(EngineLog, TheFileIsPrivate) {
  TempFolder folder;
  LibraryState state(folder.WideFolder());
  state.SetParameter(u"_log", u"1");
  struct stat st {};
  ASSERT_EQ(::stat(folder.Native("tesvane.log").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. Owner read and write is all that may be
  // left, whereas a default creation mode would often let others read.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
