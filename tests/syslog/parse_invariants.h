// Properties every parse and every split must keep, whatever the input.
// Shared by the bounded random-input test and the libFuzzer target; each
// check returns an empty text when it holds, else what went wrong.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syslog/errors.h"
#include "syslog/message.h"
#include "syslog/split_text.h"

namespace ostrel::syslog::testing {

inline const LocalDateTime kInvariantNow{2027, 1, 1, 0, 0, 30, 250};

inline bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

inline std::string CheckParse(std::string_view input) {
  TIdSysLogMessage m([] { return kInvariantNow; });
  m.LoadFromDatagram(input, "198.51.100.9");
  const std::string_view kept = input.substr(0, TIdSysLogMessage::kMaxMessageLength);
  if (m.RawMessage() != kept) return "raw message differs from the datagram";
  if (m.Pri() < 0 || m.Pri() > 191) return "PRI out of range";
  if (FacilityToCode(m.Facility()) != m.Pri() / 8) return "facility disagrees with PRI";
  if (SeverityToCode(m.Severity()) != m.Pri() % 8) return "severity disagrees with PRI";
  if (m.Msg().Text() != m.BodyText()) return "message part differs from body";
  if (!EndsWith(kept, m.BodyText())) return "body is not the end of the text";
  const LocalDateTime& t = m.TimeStamp();
  if (t == kInvariantNow) {
    if (m.Hostname() != "198.51.100.9") return "fallback time without fallback host";
  } else {
    if (!IsValidDate(t.year, t.month, t.day)) return "invalid date parsed";
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
        t.second > 59 || t.millisecond != 0) {
      return "time field out of range";
    }
    if (t.year != 2027 && t.year != 2026) return "year neither now nor last year";
    for (unsigned char c : m.Hostname()) {
      if (c == ' ' || c >= 128) return "host name holds a blank or a non-ASCII byte";
    }
  }
  const TIdSysLogMsgPart& part = m.Msg();
  if (!EndsWith(part.Text(), part.Content())) return "content is not the end of the text";
  if (part.Process().size() > part.Text().size()) return "process longer than the text";
  try {
    (void)part.PID();
  } catch (const EConvertError&) {
    // A bracket that holds no integer is reported to the reader.
  }
  std::string wire = m.EncodeWireText();
  if (wire.size() > TIdSysLogMessage::kMaxMessageLength) return "wire text longer than 1024";
  TIdSysLogMessage again([] { return kInvariantNow; });
  again.LoadFromDatagram(wire, "198.51.100.9");
  if (again.Pri() != m.Pri()) return "PRI lost by encode and parse";
  return {};
}

inline bool IsLineEndByte(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// "<" + 1 to 3 digits + ">" at `pos`, written apart from the library's own.
inline bool HeaderAt(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  if (i >= s.size() || s[i] != '<') return false;
  std::size_t digits = 0;
  while (++i < s.size() && s[i] >= '0' && s[i] <= '9') ++digits;
  return digits >= 1 && digits <= 3 && i < s.size() && s[i] == '>';
}

inline std::string CheckSplit(std::string_view input) {
  std::vector<std::string> pieces;
  std::string text(input), first, rest;
  while (SplitSysLogText(text, first, rest)) {
    if (first.empty()) return "empty piece returned";
    if (rest.size() >= text.size()) return "no progress";
    pieces.push_back(first);
    text = rest;
  }
  // Walk the input: every piece is the next run of bytes, cut only in front
  // of a priority header, with at most one line end dropped after it.
  const std::size_t n = input.size();
  std::size_t pos = 0;
  if (n > 0 && IsLineEndByte(input[0]) && (n == 1 || HeaderAt(input, 1))) pos = 1;
  for (const std::string& piece : pieces) {
    if (input.substr(pos, piece.size()) != piece) return "piece is not the next input bytes";
    for (std::size_t i = 1; i < piece.size(); ++i) {
      if (HeaderAt(input, pos + i)) return "piece runs over a priority header";
    }
    pos += piece.size();
    if (pos < n && IsLineEndByte(input[pos]) && (pos + 1 == n || HeaderAt(input, pos + 1))) {
      ++pos;
    }
    if (pos != n && !HeaderAt(input, pos)) return "cut not in front of a header";
  }
  if (pos != n) return "input bytes lost";
  return {};
}

}  // namespace ostrel::syslog::testing
