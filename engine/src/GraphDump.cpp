/*
 * Turns a graph into readable text for the engine log. BuildFilterLines supplies the chains, each
 * is laid out with its links indented step by step, and a title and filter count frame the result.
 * An empty graph gets a short notice instead.
 */
#include "GraphDump.h"

#include "LibraryState.h"
#include "WideText.h"

#include <set>

namespace tesvane {

namespace {

// One line: the first filter, then every link as
//   <out pin>-
//   -          <in pin>[filter]
// with the input pin under the output pin it comes from.
std::u16string FormatLine(const FilterLine& line) {
  std::u16string text = FormatText(u"[%s]", line.firstFilter.c_str());
  size_t column = text.size();
  for (const FilterLink& link : line.links) {
    // The second row starts with a dash, so one blank fewer is needed. After "[Src]" the column is
    // 5 and the pad 4, which makes the pattern "<%s>-\r\n-%4s<%s>[%s]"; the empty argument fills
    // the four blanks.
    const int pad = static_cast<int>(column) - 1;
    // The pattern with the padding width filled in.
    const std::u16string pattern = FormatText(u"<%%s>-\r\n-%%%ds<%%s>[%%s]", pad);
    const std::u16string piece = FormatText(pattern.c_str(), link.upstreamPin.c_str(), u"", link.downstreamPin.c_str(),
                                            link.downstreamFilter.c_str());
    text += piece;
    const size_t lastBreak = text.rfind(u'\n');
    column = text.size() - (lastBreak == std::u16string::npos ? 0 : lastBreak + 1);
  }
  return text;
}

}  // namespace

std::u16string FormatFilterLines(const std::vector<FilterLine>& lines) {
  std::u16string text;
  const std::u16string* previousFirst = nullptr;
  for (const FilterLine& line : lines) {
    // Only neighbouring lines share a heading, so lines with the same first filter must come
    // together.
    if (previousFirst == nullptr || *previousFirst != line.firstFilter) {
      text += FormatText(u"<<< %s >>>\r\n", line.firstFilter.c_str());
    }
    previousFirst = &line.firstFilter;
    text += FormatLine(line);
    text += u"\r\n";
  }
  return text;
}

std::u16string FormatGraphDump(IFilterGraph* graph, const char16_t* title) {
  std::u16string text = FormatText(u"-- %s --\r\n", title);
  const std::vector<FilterLine> lines = BuildFilterLines(graph);
  if (lines.empty()) return text + u"\r\nno filters found\r\n";
  text += FormatFilterLines(lines);
  // A set of names counts a filter shared by several chains once.
  std::set<std::u16string> filters;
  for (const FilterLine& line : lines) {
    filters.insert(line.firstFilter);
    for (const FilterLink& link : line.links) filters.insert(link.downstreamFilter);
  }
  text += FormatText(u"--\r\n%d filters found", static_cast<int>(filters.size()));
  return text;
}

void DumpGraph(IFilterGraph* graph, const char16_t* title) {
  // Checked first to avoid walking the graph for nothing.
  if (!IsLogOpen()) return;
  LogText(FormatGraphDump(graph, title));
}

}  // namespace tesvane
