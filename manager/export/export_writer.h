// Writing an export file whole.
//
// WriteLinesReplacing writes every line followed by CR LF (no byte-order
// mark) to a new temporary file in the folder of `path`, flushes it to disk
// and renames it to `path`, replacing a file of that name. On any failure
// the temporary file is removed and std::runtime_error says why; whatever
// was at `path` before is left as it was, never half-written.
#pragma once

#include <string>
#include <vector>

namespace ostrel::manager {

void WriteLinesReplacing(const std::string& path, const std::vector<std::string>& lines);

}  // namespace ostrel::manager
