// An INI ("profile") file held in memory and saved whole.
//
// Rules, those of the Windows profile functions the settings rely on:
// - section and key names match without regard to ASCII case; names and
//   values are trimmed of blanks and tabs; the first match wins;
// - a missing file, section or key yields the caller's default; a key that is
//   present with an empty value yields the empty text;
// - a value enclosed in matching single or double quotes loses them; a
//   value written with blanks at either end, or enclosed in quotes itself,
//   is written in double quotes, so every value reads back as written;
// - a line ends at LF, at a run of CRs, or at a run of CRs followed by LF,
//   so no value ever holds a CR (which a write refuses) and a value reads
//   the same before and after any number of saves;
// - a value ends at its first NUL, as a C string would;
// - a read returns at most 2047 characters;
// - writing an existing key replaces its line in place (the key keeps its
//   spelling); a new key follows the last key of its section, a new section
//   goes to the end of the file; comments, unknown keys and other lines stay.
// - a UTF-8 byte-order mark at the start of the text (as many editors save
//   one) is no part of the first line; a save writes it back, so a file
//   keeps the mark it came with and never gains one.
// Save() replaces the file atomically with mode 0600. Not thread-safe.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  static constexpr size_t kMaxReadLength = 2047;

  // Reads the file when it exists; throws IniError when it exists but
  // cannot be read.
  explicit IniFile(std::string path);
  // The same rules on text in memory; path() is empty and Save() fails.
  static IniFile FromText(std::string_view text);

  const std::string& path() const { return path_; }
  // Whether the file existed when it was read.
  bool existed() const { return existed_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // ReadString, then ParseIniInteger; the default for a text that is no integer.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const;
  // ReadInteger with default 1 or 0; true when not 0.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Throws IniError for a value holding CR, LF or NUL, or a section or key
  // name that could not be read back as written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // The file's text as Save() writes it.
  std::string Text() const;
  // Replaces the file atomically (mode 0600); throws IniError on failure,
  // leaving the old file untouched.
  void Save() const;

 private:
  // Index of the section's header line, or -1.
  long FindSection(std::string_view section) const;
  // Index of the key's line in the section starting at `header`, or -1.
  long FindKey(long header, std::string_view key) const;

  IniFile() = default;
  void Parse(std::string_view text);

  std::string path_;
  bool existed_ = false;
  bool byte_order_mark_ = false;
  std::vector<std::string> lines_;
};

}  // namespace ostrel::platform
