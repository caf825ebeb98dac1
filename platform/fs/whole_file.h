// Whole-file reading and atomic whole-file replacement.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

namespace ostrel::platform {

// The bytes of the file; nullopt when it does not exist (ENOENT, ENOTDIR).
// Any other failure throws std::system_error naming the file.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file with `data` atomically: writes a temporary file in the
// same folder with `mode`, flushes it to disk and renames it over `path`.
// On failure the temporary file is removed, the old file is left untouched,
// and std::system_error naming the file is thrown.
void ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t mode);

}  // namespace ostrel::platform
