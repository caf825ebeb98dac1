#include "platform/ini/ini_file.h"

#include <system_error>

#include "platform/fs/whole_file.h"
#include "platform/ini/ini_integer.h"
#include "platform/ini/ini_text.h"

namespace ostrel::platform {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The section name of a header line, or false when the line is none.
bool SectionName(std::string_view line, std::string_view* name) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = TrimBlanks(line.substr(1, close - 1));
  return true;
}

// Splits a "key=value" line; false for comments and lines without "=".
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = TrimBlanks(line.substr(0, eq));
  *value = TrimBlanks(line.substr(eq + 1));
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A value enclosed in matching quotes loses them, as profile files do.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return v;
}

// Quotes a value that would not read back as written: one with blanks at
// either end, or one that is itself enclosed in matching quotes.
std::string QuoteIfNeeded(std::string_view v) {
  if (TrimBlanks(v).size() != v.size() || Unquote(v).size() != v.size()) {
    return "\"" + std::string(v) + "\"";
  }
  return std::string(v);
}

bool HasBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

void CheckName(std::string_view what, std::string_view name, bool is_key) {
  bool bad = HasBreak(name) || name.empty() || TrimBlanks(name).size() != name.size() ||
             name.find(is_key ? '=' : ']') != name.npos ||
             (is_key && (name.front() == ';' || name.front() == '['));
  if (bad) throw IniError("Invalid " + std::string(what) + " name \"" + std::string(name) + "\"");
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::optional<std::string> text;
  try {
    text = ReadWholeFile(path_);
  } catch (const std::system_error& e) {
    throw IniError(e.what());
  }
  if (!text) return;
  existed_ = true;
  Parse(*text);
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile ini;
  ini.existed_ = true;
  ini.Parse(text);
  return ini;
}

void IniFile::Parse(std::string_view text) {
  // Left in, the mark would hide a section header on the first line.
  byte_order_mark_ = text.starts_with(kByteOrderMark);
  if (byte_order_mark_) text.remove_prefix(kByteOrderMark.size());
  // Stray CRs end the line with it: kept in the line, a save would write
  // them back before its own LF and the next read would drop one of them.
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    lines_.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    size_t next = text.find_first_not_of('\r', end);
    if (next == std::string_view::npos) break;
    if (text[next] == '\n' && (next > end || text[end] == '\n')) ++next;
    text.remove_prefix(next);
  }
}

long IniFile::FindSection(std::string_view section) const {
  std::string_view name;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (SectionName(lines_[i], &name) && EqualNoCaseAscii(name, TrimBlanks(section)))
      return static_cast<long>(i);
  }
  return -1;
}

long IniFile::FindKey(long header, std::string_view key) const {
  std::string_view name, k, v;
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i], &name)) break;
    if (KeyValue(lines_[i], &k, &v) && EqualNoCaseAscii(k, TrimBlanks(key)))
      return static_cast<long>(i);
  }
  return -1;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  std::string_view result = default_value;
  long header = FindSection(section);
  long line = header < 0 ? -1 : FindKey(header, key);
  if (line >= 0) {
    std::string_view k;
    KeyValue(lines_[static_cast<size_t>(line)], &k, &result);
    result = Unquote(result);
    result = result.substr(0, result.find('\0'));
  }
  return std::string(result.substr(0, kMaxReadLength));
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t default_value) const {
  return ParseIniInteger(ReadString(section, key, "")).value_or(default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckName("section", section, false);
  CheckName("key", key, true);
  if (HasBreak(value)) {
    throw IniError("The value of \"" + std::string(key) + "\" holds a line break");
  }
  const std::string stored = QuoteIfNeeded(value);
  long header = FindSection(section);
  if (header < 0) {
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + "=" + stored);
    return;
  }
  long line = FindKey(header, key);
  if (line >= 0) {
    std::string& old = lines_[static_cast<size_t>(line)];
    std::string_view k, v;
    KeyValue(old, &k, &v);
    old = std::string(k) + "=" + stored;
    return;
  }
  // Append after the section's last key, so blank lines and comments that
  // lead into the next section stay with it.
  size_t insert = static_cast<size_t>(header) + 1;
  std::string_view name, k, v;
  for (size_t i = insert; i < lines_.size() && !SectionName(lines_[i], &name); ++i) {
    if (KeyValue(lines_[i], &k, &v)) insert = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<long>(insert), std::string(key) + "=" + stored);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string IniFile::Text() const {
  std::string text(byte_order_mark_ ? kByteOrderMark : std::string_view());
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

void IniFile::Save() const {
  try {
    ReplaceFileAtomically(path_, Text(), 0600);
  } catch (const std::system_error& e) {
    throw IniError(e.what());
  }
}

}  // namespace ostrel::platform
