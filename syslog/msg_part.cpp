/*
 * Splits a syslog message part into a tag (a process name with an optional bracketed PID) and the
 * content after a qualifying first colon. Setting any piece rebuilds the text from all three.
 * Every getter rescans text_, so each setter reads the current Process, PID and Content before it
 * overwrites the text.
 */
#include "syslog/msg_part.h"

#include <cerrno>
#include <cstdlib>

#include "syslog/errors.h"

namespace ostrel::syslog {
namespace {

constexpr std::string::size_type kProcessFieldLength = 32;

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Integer conversion as the run-time library does it: optional blanks,
// optional sign, decimal digits, within 32 bits; anything else throws.
int ToInteger(const std::string& s) {
  // Only blanks are trimmed, not tabs: " 42 " parses as 42.
  std::string::size_type b = 0;
  std::string::size_type e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  const std::string t = s.substr(b, e - b);
  std::string::size_type i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // An empty string or a sign alone leaves no digits, so it throws.
  bool digits = i < t.size();
  for (std::string::size_type k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') digits = false;
  }
  if (digits) {
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    // Both an ERANGE result from strtoll and a value beyond 32 bits fall through to the throw.
    if (errno == 0 && v >= -2147483648LL && v <= 2147483647LL) return static_cast<int>(v);
  }
  throw EConvertError("'" + s + "' is not a valid integer value");
}

}  // namespace

// Only a tag ("sshd[42]", "postfix/smtpd", "%LINK-3-UPDOWN") is split off:
// a prose sentence or a time stamp before the first colon is the message.
std::string::size_type TIdSysLogMsgPart::SplitColon() const {
  const auto colon = text_.find(':');
  if (colon == std::string::npos || colon == 0) return std::string::npos;
  // A leading digit marks a time stamp such as "12:00:01", not a tag.
  if (text_[0] >= '0' && text_[0] <= '9') return std::string::npos;
  // A blank or tab before the colon marks prose.
  if (text_.find_first_of(" \t", 0) < colon) return std::string::npos;
  return colon;
}

std::string TIdSysLogMsgPart::Process() const {
  const auto colon = SplitColon();
  if (colon == std::string::npos) return {};
  const auto bracket = text_.find('[');
  // For "sshd[42]: up" the bracket at 4 comes before the colon at 8, giving "sshd".
  return text_.substr(0, bracket < colon ? bracket : colon);
}

int TIdSysLogMsgPart::PID() const {
  const auto colon = SplitColon();
  if (colon == std::string::npos) return -1;
  const auto open = text_.find('[');
  if (open == std::string::npos || open >= colon) return -1;
  const std::string::size_type from = open + 1;
  auto close = text_.find(']', from);
  // A missing "]" reads up to the colon: "a[7: x" gives 7.
  if (close == std::string::npos || close > colon) close = colon;
  // Empty brackets, as in "a[]: x", give -1 instead of throwing.
  if (close == from) return -1;
  return ToInteger(text_.substr(from, close - from));
}

std::string TIdSysLogMsgPart::Content() const {
  const auto colon = SplitColon();
  if (colon == std::string::npos) return text_;
  // The blank after the colon is kept: "sshd[42]: up" gives " up".
  return text_.substr(colon + 1);
}

std::string TIdSysLogMsgPart::FormatPIDTag(int pid) const {
  return pid_available_ ? "[" + std::to_string(pid) + "]:" : ":";
}

void TIdSysLogMsgPart::SetContent(const std::string& value) {
  // PID() reads the old text and may throw EConvertError, which leaves text_ unchanged.
  text_ = Process() + FormatPIDTag(PID()) + value;
}

void TIdSysLogMsgPart::SetPID(int value) { text_ = Process() + FormatPIDTag(value) + Content(); }

void TIdSysLogMsgPart::SetPIDAvailable(bool value) {
  const std::string process = Process();
  pid_available_ = value;
  std::string rebuilt = process + FormatPIDTag(PID()) + Content();
  // An empty part whose flag is turned off stays empty instead of becoming ":".
  if (!value && rebuilt == ":") rebuilt.clear();
  text_ = std::move(rebuilt);
}

void TIdSysLogMsgPart::SetProcess(const std::string& value) {
  const int pid = PID();
  const std::string tag = FormatPIDTag(pid);
  // The tag's length comes off the 32-character field: "[42]:" leaves 27 characters.
  const std::string::size_type max_length =
      tag.size() < kProcessFieldLength ? kProcessFieldLength - tag.size() : 0;
  std::string process = value.substr(0, max_length);
  std::string::size_type keep = 0;
  while (keep < process.size() && IsAsciiAlnum(process[keep])) ++keep;
  // Keeps the name only up to its first character that is not an ASCII letter or digit:
  // "postfix/smtpd" keeps "postfix".
  process.resize(keep);
  text_ = process + tag + Content();
}

}  // namespace ostrel::syslog
