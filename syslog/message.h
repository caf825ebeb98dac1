// TIdSysLogMessage: one BSD syslog (RFC 3164) message.
//
// Parsing (LoadFromDatagram, SetRawMessage) never fails: the priority, the
// header and the body are each parsed or replaced by their fallback
// (priority 13 and the text from its start; time stamp now and host name
// the peer address). EncodeWireText builds the text sent when forwarding.
// Facility and Severity always agree with Pri. Used by one thread at a
// time; construction is safe from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "syslog/date_time.h"
#include "syslog/facility.h"
#include "syslog/msg_part.h"

namespace ostrel::syslog {

class TIdSysLogMessage {
 public:
  // Datagrams and wire texts longer than this are cut to it.
  static constexpr std::size_t kMaxMessageLength = 1024;

  // Pri 13 (user level, notice), Hostname the local IPv4 address, an empty
  // message part, TimeStamp zero. `clock` gives "now"; LocalNow by default.
  explicit TIdSysLogMessage(LocalClock clock = LocalNow);

  // Pri and Hostname through their writers, the message part's text and
  // the time stamp.
  void Assign(const TIdSysLogMessage& source);

  // Parses a received datagram cut to its first kMaxMessageLength bytes;
  // `peer` is the sender's address, the host name fallback.
  void LoadFromDatagram(std::string_view datagram, std::string peer);
  // Parses `text` whole (TCP path); PeerAddress is left as it is. A
  // message parsed again reuses its buffers.
  void SetRawMessage(std::string_view text);

  int Pri() const { return pri_; }
  // Throws EInvalidSyslogMessage outside 0 to 191.
  void SetPri(int value);
  TIdSyslogFacility Facility() const { return facility_; }
  void SetFacility(TIdSyslogFacility value);
  TIdSyslogSeverity Severity() const { return severity_; }
  void SetSeverity(TIdSyslogSeverity value);

  const std::string& Hostname() const { return hostname_; }
  // Throws EInvalidSyslogMessage when `value` holds a blank.
  void SetHostname(std::string value);

  const LocalDateTime& TimeStamp() const { return time_stamp_; }
  void SetTimeStamp(const LocalDateTime& value) { time_stamp_ = value; }

  TIdSysLogMsgPart& Msg() { return msg_; }
  const TIdSysLogMsgPart& Msg() const { return msg_; }
  // Copies the text of `value` into the owned part.
  void SetMsg(const TIdSysLogMsgPart& value) { msg_.Assign(value); }

  const std::string& RawMessage() const { return raw_message_; }
  const std::string& BodyText() const { return body_text_; }
  const std::string& PeerAddress() const { return peer_address_; }

  // Why the last parse fell back, in the texts its steps raise; empty when
  // the step parsed. PriError: "Invalid syslog message: incorrect PRI
  // section" or "... incorrect PRI number "<n>"". TimestampError: see
  // HeaderTimeFailure. The parse itself never reports them.
  std::string PriError() const;
  std::string TimestampError() const;

  // "Mmm dd hh:mm:ss host"; a time stamp from another year than now is
  // first replaced by now.
  std::string FormatHeader();
  // "<pri>" + FormatHeader() + " " + message part, cut to kMaxMessageLength.
  std::string EncodeWireText();

 private:
  void ParseRawText();
  void ParsePriority(std::size_t& pos);
  void ParseHeader(std::size_t& pos);
  void ParseBody(std::size_t pos);
  void UpdatePri();

  LocalClock clock_;
  TIdSysLogMsgPart msg_;
  TIdSyslogFacility facility_ = sfUserLevel;
  TIdSyslogSeverity severity_ = slNotice;
  std::string hostname_;
  std::string body_text_;
  LocalDateTime time_stamp_;
  std::string raw_message_;
  std::string peer_address_;
  TIdSyslogPRI pri_ = 13;

  // What the last parse refused, kept so the texts are made only on demand.
  enum class PriFailure : std::uint8_t { kNone, kSection, kDigits, kValue };
  PriFailure pri_failure_ = PriFailure::kNone;
  std::size_t pri_digits_begin_ = 0, pri_digits_end_ = 0;  // kDigits: digits read so far
  int pri_failed_value_ = 0;                               // kValue
  bool header_failed_ = false;
  std::size_t header_pos_ = 0;
  LocalDateTime header_now_;
};

// Replaces every byte of code 128 to 255 by "?".
void MaskNonAscii(std::string& text);

}  // namespace ostrel::syslog
