/*
 * Parses a received BSD syslog text into priority, time stamp, host name and message part, and
 * writes a message back out as wire text. ParseRawText runs ParsePriority, ParseHeader and
 * ParseBody over one shared position. Each step moves the position past what it accepted, or
 * leaves it where it was when it falls back. Failures are only recorded, so PriError and
 * TimestampError build their texts on demand. SetPri derives facility and severity from Pri, and
 * SetFacility or SetSeverity recompute Pri through UpdatePri.
 */
#include "syslog/message.h"

#include <cstdio>

#include "platform/host/local_host.h"
#include "syslog/errors.h"
#include "syslog/header_time.h"

namespace ostrel::syslog {
namespace {

// User level (code 1) times 8 plus notice (code 5): 1 * 8 + 5 = 13.
constexpr int kDefaultPri = 13;
constexpr std::size_t kHeaderLength = 16;
// The PRI section holds "<", at most four digits and ">".
constexpr std::size_t kPriScanLimit = 5;

// Plain ASCII test that does not depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The cast keeps bytes 128 to 255 from reading as negative where char is signed.
void MaskNonAscii(std::string& text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 128) c = '?';
  }
}

TIdSysLogMessage::TIdSysLogMessage(LocalClock clock) : clock_(std::move(clock)) {
  // An empty clock is replaced by LocalNow, so clock_ can always be called.
  if (!clock_) clock_ = LocalNow;
  // Goes through SetHostname, so an address holding a blank would throw here.
  SetHostname(platform::LocalIPv4());
}

void TIdSysLogMessage::Assign(const TIdSysLogMessage& source) {
  SetPri(source.Pri());
  SetHostname(source.Hostname());
  msg_.Assign(source.Msg());
  time_stamp_ = source.TimeStamp();
}

void TIdSysLogMessage::SetPri(int value) {
  // An equal value returns early without deriving facility and severity again, which is why
  // UpdatePri derives them itself in that case.
  if (value == pri_) return;
  if (value < 0 || value > 191) {
    throw EInvalidSyslogMessage(std::string(kIncorrectPriNumber) + "\"" + std::to_string(value) +
                                "\"");
  }
  pri_ = static_cast<TIdSyslogPRI>(value);
  // Example: 165 gives facility code 20 and severity code 5.
  facility_ = FacilityFromCode(value / 8);
  severity_ = SeverityFromCode(value % 8);
}

void TIdSysLogMessage::SetFacility(TIdSyslogFacility value) {
  if (value == facility_) return;
  facility_ = value;
  UpdatePri();
}

void TIdSysLogMessage::SetSeverity(TIdSyslogSeverity value) {
  if (value == severity_) return;
  severity_ = value;
  UpdatePri();
}

void TIdSysLogMessage::UpdatePri() {
  // Example: facility code 4 and severity code 2 give 4 * 8 + 2 = 34.
  const int pri = FacilityToCode(facility_) * 8 + SeverityToCode(severity_);
  if (pri == pri_) {
    // Pri unchanged, yet the stored values may be off-range: derive them again.
    facility_ = FacilityFromCode(pri / 8);
    severity_ = SeverityFromCode(pri % 8);
    return;
  }
  SetPri(pri);
}

void TIdSysLogMessage::SetHostname(std::string value) {
  if (value.find(' ') != std::string::npos) {
    throw EInvalidSyslogMessage(
        "Invalid host name. A SYSLOG host name cannot contain any space (\"" + value + "\")+");
  }
  hostname_ = std::move(value);
}

void TIdSysLogMessage::LoadFromDatagram(std::string_view datagram, std::string peer) {
  // The cut comes before parsing, so the raw text, header and body never exceed kMaxMessageLength.
  if (datagram.size() > kMaxMessageLength) datagram = datagram.substr(0, kMaxMessageLength);
  // Stored before the parse because ParseHeader's fallback host name reads peer_address_.
  peer_address_ = std::move(peer);
  SetRawMessage(datagram);
}

void TIdSysLogMessage::SetRawMessage(std::string_view text) {
  raw_message_.assign(text);
  ParseRawText();
}

void TIdSysLogMessage::ParseRawText() {
  std::size_t pos = 0;
  ParsePriority(pos);
  ParseHeader(pos);
  ParseBody(pos);
}

void TIdSysLogMessage::ParsePriority(std::size_t& pos) {
  const std::string& raw = raw_message_;
  const std::size_t start = pos;
  // Cleared first, so a message parsed again does not report an earlier failure.
  pri_failure_ = PriFailure::kNone;
  auto fail = [&](PriFailure why) {
    pri_failure_ = why;
    SetPri(kDefaultPri);
    // Rewinding lets ParseHeader read the header from the text's start, as if there were no PRI
    // section.
    pos = start;
  };
  if (start >= raw.size() || raw[start] != '<') return fail(PriFailure::kSection);
  int value = 0;
  std::size_t digits = 0;
  std::size_t p = start;
  auto not_a_digit = [&] {
    // Kept as positions so PriError can quote the digits read before the bad character; for "<1x>"
    // it quotes "1".
    pri_digits_begin_ = start + 1;
    pri_digits_end_ = p;
    fail(PriFailure::kDigits);
  };
  for (;;) {
    ++p;
    if (p >= raw.size()) return not_a_digit();  // past the end reads as no digit
    const char c = raw[p];
    if (c == '>') break;
    if (!IsDigit(c)) return not_a_digit();
    value = value * 10 + (c - '0');
    ++digits;
    // The scan stops after a fifth character, and the check below refuses that character unless it
    // is ">", so at most four digits pass: "<0013>" gives 13, "<1234>" a value failure, "<12345>"
    // a section failure.
    if (p >= start + kPriScanLimit) break;
  }
  if (raw[p] != '>') return fail(PriFailure::kSection);
  if (digits == 0 || value > 191) {
    // -1 marks "<>", so PriError quotes "-1" for it.
    pri_failed_value_ = digits == 0 ? -1 : value;
    return fail(PriFailure::kValue);
  }
  // SetPri cannot throw here, since the value already lies within 0 to 191.
  SetPri(value);
  pos = p + 1;
}

std::string TIdSysLogMessage::PriError() const {
  switch (pri_failure_) {
    case PriFailure::kNone:
      return {};
    case PriFailure::kSection:
      return kIncorrectPriSection;
    case PriFailure::kDigits:
      return std::string(kIncorrectPriNumber) + "\"" +
             raw_message_.substr(pri_digits_begin_, pri_digits_end_ - pri_digits_begin_) + "\"";
    case PriFailure::kValue:
      return std::string(kIncorrectPriNumber) + "\"" + std::to_string(pri_failed_value_) + "\"";
  }
  return {};
}

std::string TIdSysLogMessage::TimestampError() const {
  if (!header_failed_) return {};
  const std::string_view header =
      header_pos_ < raw_message_.size()
          ? std::string_view(raw_message_).substr(header_pos_, kHeaderLength)
          : std::string_view();
  // Built from the saved position and clock reading, so the text names the same 16 characters and
  // year that the parse used.
  return HeaderTimeFailure(header, header_now_);
}

void TIdSysLogMessage::ParseHeader(std::size_t& pos) {
  const std::string& raw = raw_message_;
  // Takes up to 16 characters; a shorter rest fails the length check in DecodeHeaderTime.
  const std::string_view header =
      pos < raw.size() ? std::string_view(raw).substr(pos, kHeaderLength) : std::string_view();
  const LocalDateTime now = clock_();
  const auto stamp = DecodeHeaderTime(header, now);
  header_failed_ = !stamp;
  if (!stamp) {
    // The position is not advanced, so everything from here on becomes the body.
    header_pos_ = pos;
    header_now_ = now;
    time_stamp_ = now;
    // The peer address becomes the host name as it stands.
    hostname_ = peer_address_;
    return;
  }
  time_stamp_ = *stamp;
  pos += kHeaderLength;
  // The host name runs to the next blank, which is consumed; with no blank, the rest of the text
  // is the host name and the body is empty.
  const std::size_t blank = pos < raw.size() ? raw.find(' ', pos) : std::string::npos;
  if (blank == std::string::npos) {
    if (pos < raw.size()) {
      hostname_.assign(raw, pos);
    } else {
      hostname_.clear();
    }
    pos = raw.size();
  } else {
    hostname_.assign(raw, pos, blank - pos);
    pos = blank + 1;
  }
  MaskNonAscii(hostname_);
}

void TIdSysLogMessage::ParseBody(std::size_t pos) {
  if (pos < raw_message_.size()) {
    body_text_.assign(raw_message_, pos);
  } else {
    body_text_.clear();
  }
  // AssignText reuses the part's buffer, and the part's PID flag is left as it was.
  msg_.AssignText(body_text_);
}

std::string TIdSysLogMessage::FormatHeader() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalDateTime now = clock_();
  // The replacement stays in time_stamp_, so the message keeps it afterwards.
  if (time_stamp_.year != now.year) time_stamp_ = now;
  const LocalDateTime& t = time_stamp_;
  // An out-of-range month prints as "Jan" instead of indexing outside kMonths.
  const int month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
  char text[48];
  // The day is padded with a blank and the time fields with zeros: day 5 at 9:03:07 gives "Jan  5
  // 09:03:07 ".
  std::snprintf(text, sizeof text, "%s %2d %.2d:%.2d:%.2d ", kMonths[month - 1], t.day, t.hour,
                t.minute, t.second);
  return text + hostname_;
}

std::string TIdSysLogMessage::EncodeWireText() {
  // The blank after FormatHeader separates the host name from the message part.
  std::string text = "<" + std::to_string(pri_) + ">" + FormatHeader() + " " + msg_.Text();
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

}  // namespace ostrel::syslog
