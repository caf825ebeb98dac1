// Appending whole lines to the daily text files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::foundation {

// Appends `line` (one line, or the whole lines of a batch) with one write()
// on the file at `path`, opened with O_APPEND (created when missing, mode
// 0640), so lines from threads and from both programs never interleave;
// writers do not wait for each other's writes. The file stays open between calls (a few
// recently used paths; one idle for a few seconds is closed). Before each
// write the open file is checked: a file that has been deleted is opened
// again at its path at once, one whose path now names another file
// (renamed away or replaced) within a second, so lines never go into a
// file that is gone. A file found at opening (start, a reopen after
// SIGHUP, after a failed write) whose last byte is not LF was cut mid-line
// (a crash, a full disk): it is ended with CR LF (LF after a lone CR) before
// anything is added, so the next line is never glued onto the torn one. The
// end of a file that a write of this process is still going into is never
// taken for such a cut.
// One descriptor is kept in reserve and given up when an opening finds the
// process out of descriptors (EMFILE), so a line is not lost for want of one.
// Thread-safe. Throws LogWriteError naming the file on failure; the failing
// file is closed and opened afresh (and so ended) next time.
void AppendLine(const std::string& path, std::string_view line);

// A failed AppendLine: the error, and how many bytes of the line reached
// the file before it (a full disk can take part of a write).
class LogWriteError : public std::system_error {
 public:
  LogWriteError(int error, const std::string& what, std::size_t written)
      : std::system_error(error, std::generic_category(), what), written_(written) {}
  std::size_t written() const { return written_; }

 private:
  std::size_t written_;
};

// Closes every file AppendLine keeps open (shutdown, tests); the next line
// opens its file again. Thread-safe.
void CloseLogFiles();

// How many files AppendLine holds open now.
int OpenLogFileCount();

// `text` with every CR, LF and NUL replaced by a blank, so one entry stays
// one line.
std::string OneLine(std::string_view text);
// Appends OneLine(text) to `out` without a temporary.
void AppendOneLine(std::string& out, std::string_view text);

}  // namespace ostrel::foundation
