/*
 * Keeps one process-wide list of named byte spans behind a mutex. Each ResourceRegistration
 * appends to the list, and FindResource scans it from the newest entry with an ASCII
 * case-insensitive comparison, so the latest registration of a name wins.
 */
#include "platform/dynlib/resource_table.h"

#include <mutex>
#include <string>
#include <vector>

namespace ostrel::platform {

namespace {

struct Entry {
  std::string name;
  std::span<const unsigned char> bytes;
};

struct Table {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// Being a function-local static, the table is built on first use, even when a registration's
// static initialiser runs before this file's own.
Table& TheTable() {
  static Table table;
  return table;
}

// Only 'A' to 'Z' are folded, by adding 32; every other byte, UTF-8 included, must match exactly.
// For example, "Foo" matches "fOO" but not "Foo ".
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

ResourceRegistration::ResourceRegistration(const char* name, const unsigned char* begin,
                                           const unsigned char* end) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Only the pointers are kept, so the block must outlive every look-up; the name is copied into
  // the entry.
  table.entries.push_back(
      Entry{name, std::span<const unsigned char>(begin, static_cast<std::size_t>(end - begin))});
}

std::optional<std::span<const unsigned char>> FindResource(std::string_view name) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
    if (SameName(it->name, name)) return it->bytes;
  }
  return std::nullopt;
}

}  // namespace ostrel::platform
