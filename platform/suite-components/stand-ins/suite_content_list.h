// What the suite's browser knows of a file it lists: its media type, its
// shooting date and, for a movie, the picture's size and display aspect.
#pragma once

#include <RyContentInfoWriter.h>

#include <string>
#include <vector>

RyContentInfoItem DescribeContentFile(const std::u16string& path);

// One content per file, in order; false when the writer refuses one.
bool AddContentFiles(RyContentInfoWriter& writer, const std::vector<std::u16string>& files);
