// What a spawned program said, printed when the test that drove it failed:
// the tail of its system log and of its captured stdout/stderr.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace ostrel::test {

// The last `count` lines of a file, each prefixed for the test's output.
inline std::string FileTail(const std::filesystem::path& file, std::size_t count = 40) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "  (no " + file.string() + ")\n";
  std::deque<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.pop_front();
  }
  std::string out =
      "  --- " + file.string() + " (last " + std::to_string(lines.size()) + " lines)\n";
  for (const auto& l : lines) out += "  | " + l + "\n";
  return out;
}

// The day files of the system log ("system_*") in log_dir, in name order.
inline std::vector<std::filesystem::path> SystemLogFiles(const std::filesystem::path& log_dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(log_dir, ec))
    if (e.path().filename().string().rfind("system_", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Prints the files' tails when the current test has failed so far.
inline void PrintOnFailure(const std::string& program,
                           const std::vector<std::filesystem::path>& files) {
  if (!::testing::Test::HasFailure()) return;
  std::string text = "[ what " + program + " said ]\n";
  for (const auto& f : files) text += FileTail(f);
  std::cout << text << std::flush;
}

}  // namespace ostrel::test
