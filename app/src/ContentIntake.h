// The suite's content list turned into content items: which file of each
// content is used, whether it is a movie, whether it needs converting, and
// the cap on how many contents one job may hold.
#pragma once

#include <ContentItem.h>
#include <RyContentInfoXML.h>
#include <ZuString.h>

#include <cstdint>
#include <string>

// Contents one job may hold in all.
constexpr int64_t kMaxJobContents = 10000;

// Reads the list from listPath (when not empty), else from xmlText (when not
// null), and fills items with one item per content, keyed from firstKey on
// in list order. True when the list was read (items may be empty); false
// when it could not be loaded, a group or content could not be read, or a
// content lacks "Files" or "ContentType" (items then keeps what was made so
// far). overCap is set when the list holds more than kMaxJobContents.
[[nodiscard]] bool BuildContentList(const ZuString& listPath, const char16_t* xmlText, int firstKey,
                                    ContentItemMap& items, bool& overCap);

// False for a type that is not taken (unknown ones). Otherwise isMovie tells
// a movie code, and needsConversion is set for every movie but a Motion-JPEG
// AVI of at most 720 x 540 with a known size.
[[nodiscard]] bool NeedsConversion(ZuFormatType type, int width, int height, int& isMovie, int& needsConversion);

// The contents of all groups; false at the first group that cannot be read.
[[nodiscard]] bool CountContents(RyContentInfoXML& list, int64_t& total);

// The list file a "/browser /input" command line names: what follows its
// first double quote, at most 260 units, without one closing quote. Empty
// when the line has no double quote.
std::u16string ListPathOfCommandLine(const std::u16string& commandLine);

// A regular file that loads as a content list (what the suite leaves for
// the program to delete after reading it).
bool IsContentListFile(const ZuString& path);

// What becomes of a list that BuildContentList has read (or not): its items
// start a job, or the window says why nothing was taken.
enum class IntakeOutcome {
  kStart,      // the items go to the job
  kCountOver,  // too many with what is queued already
  kTypeError,  // nothing usable was read
};
IntakeOutcome DecideIntake(bool read, size_t itemCount, bool overCap, uint64_t alreadyQueued);
