// Appending whole lines to the daily text files.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::foundation {

// Appends `line` with one write() on a file opened with O_APPEND (created
// when missing), so lines from threads and from both programs never
// interleave. Throws std::system_error naming the file on failure.
void AppendLine(const std::string& path, std::string_view line);

// `text` with every CR, LF and NUL replaced by a blank, so one entry stays
// one line.
std::string OneLine(std::string_view text);

}  // namespace ostrel::foundation
