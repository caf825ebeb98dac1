#include "service/intake.h"

#include <typeinfo>

#include "foundation/backup_log.h"
#include "foundation/code_tables.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/tcpserver/tcp_exceptions.h"
#include "service/service_messages.h"
#include "syslog/split_text.h"

namespace ostrel::service {
namespace {

using foundation::CurrentSettings;

bool Blank(const std::string& s) {
  for (unsigned char c : s)
    if (c > ' ') return false;
  return true;
}

bool Fits(int value, int limit) { return value >= 0 && value < limit; }

void AppendDigits(std::string& out, int value, int width) {
  char digits[4];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// FormatDateTime(...) cut to 19 characters; the general formatter cost as
// much as the backup line itself, so the usual fields are written here.
std::string TimeText(const syslog::TIdSysLogMessage& m) {
  const syslog::LocalDateTime& t = m.TimeStamp();
  if (!Fits(t.year, 10000) || !Fits(t.month, 100) || !Fits(t.day, 100) || !Fits(t.hour, 100) ||
      !Fits(t.minute, 100) || !Fits(t.second, 100)) {
    return syslog::FormatDateTime(t).substr(0, 19);
  }
  std::string text;
  text.reserve(19);
  AppendDigits(text, t.year, 4);
  text += '-';
  AppendDigits(text, t.month, 2);
  text += '-';
  AppendDigits(text, t.day, 2);
  text += ' ';
  AppendDigits(text, t.hour, 2);
  text += ':';
  AppendDigits(text, t.minute, 2);
  text += ':';
  AppendDigits(text, t.second, 2);
  return text;
}

// The exception classes after which a connection ends without a report.
bool QuietEnd(const std::exception& e) {
  return typeid(e) == typeid(platform::EIdConnectTimeout) ||
         typeid(e) == typeid(platform::EIdClosedSocketDisconnected);
}

}  // namespace

std::string StripLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '\0'))
    text.pop_back();
  return text;
}

bool AnyAlarmChannelEnabled() {
  auto s = CurrentSettings();
  return s->SmtpEnable || s->SmsEnable || s->HttpSmsEnable || s->SysLogAlarmEnable ||
         s->SnmpEnable || s->SnppEnable;
}

void TSyslogIntake::Deliver(const std::string& time, const std::string& source,
                            const std::string& facility, const std::string& severity,
                            const std::string& text) {
  foundation::WriteBackupLog(time, source, facility, severity, text);
  if (AnyAlarmChannelEnabled() && hooks_.SendAlarms)
    hooks_.SendAlarms(source, time, source + " " + facility + " " + severity + " " + text);
  if (hooks_.AfterFanOut) hooks_.AfterFanOut(IntakeRow{time, source, facility, severity, text});
}

void TSyslogIntake::HandleDatagram(syslog::TIdSysLogMessage& m,
                                   const syslog::TIdSocketHandle& binding) {
  try {
    std::string source =
        CurrentSettings()->SysLogMessageIPType == 1 ? m.Hostname() : binding.PeerIP;
    if (Blank(source)) source = binding.PeerIP;
    std::string text;
    try {
      text = StripLineEnd(m.Msg().Content());
    } catch (...) {
      text.clear();
    }
    const std::string facility(foundation::FacilityName(m.Facility()));
    const std::string severity(foundation::SeverityName(m.Severity()));
    if (hooks_.BeforeTime) hooks_.BeforeTime();
    Deliver(TimeText(m), source, facility, severity, text);
  } catch (const std::exception& e) {
    foundation::WriteSystemLog(std::string(kErr90001) + " : " + e.what(), foundation::llError);
  } catch (...) {
    foundation::WriteSystemLog(std::string(kErr90001) + " : Unknown exception.",
                               foundation::llError);
  }
}

// The bytes of one connection, cut into messages.
class TSyslogIntake::Stream {
 public:
  Stream(TSyslogIntake& intake, std::string peer) : intake_(intake), peer_(std::move(peer)) {}

  // Adds one read; handles every message it completes.
  void Add(const std::string& bytes) {
    pending_ += bytes;
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1)
      HandleFrame(std::string_view(pending_).substr(start, lf - start), true);
    pending_.erase(0, start);
    HandleFrame(pending_, false);
  }

  // The connection is over: what is left is handled as it stands.
  void Flush() {
    std::string rest;
    rest.swap(pending_);
    HandleFrame(rest, true);
  }

 private:
  // A frame holds no LF. When it is not known to be complete, its last
  // piece stays pending (unless it has grown too long).
  void HandleFrame(std::string_view frame, bool complete) {
    std::string rest(frame), first, next;
    std::string tail;
    while (syslog::SplitSysLogText(rest, first, next)) {
      if (!complete && next.empty() && rest.size() < kMaxPendingBytes) {
        tail = rest;
        break;
      }
      HandlePiece(StripLineEnd(std::move(first)));
      rest.swap(next);
    }
    if (!complete) pending_ = std::move(tail);
  }

  void HandlePiece(std::string piece) {
    if (piece.empty()) return;
    message_.SetRawMessage(std::move(piece));
    const std::string facility(foundation::FacilityName(message_.Facility()));
    const std::string severity(foundation::SeverityName(message_.Severity()));
    if (intake_.hooks_.BeforeTime) intake_.hooks_.BeforeTime();
    intake_.Deliver(TimeText(message_), peer_, facility, severity, message_.Msg().Text());
  }

  TSyslogIntake& intake_;
  const std::string peer_;
  syslog::TIdSysLogMessage message_;
  std::string pending_;
};

void TSyslogIntake::HandleConnection(platform::TcpConnection& c) {
  try {
    Stream stream(*this, c.PeerIP());
    c.SetReadTimeout(CurrentSettings()->SysLogTCPTimeout);
    for (;;) {
      std::string bytes;
      try {
        if (!c.Connected()) break;
        bytes = c.ReadCurrentBuffer();
      } catch (const std::exception& e) {
        // The read ended the connection: what arrived before still counts.
        if (!c.CutByStop()) stream.Flush();
        if (!QuietEnd(e)) foundation::WriteSystemLog(kErr90006, foundation::llError);
        c.Disconnect();
        return;
      }
      if (!bytes.empty()) stream.Add(bytes);
    }
    // A stream the stop cut mid-way ends in a torn message: not written.
    if (!c.CutByStop()) stream.Flush();
  } catch (...) {
    foundation::WriteSystemLog(kErr90006, foundation::llError);
  }
  c.Disconnect();
}

void TSyslogIntake::HandleConnectionException(platform::TcpConnection& c) { c.Disconnect(); }

}  // namespace ostrel::service
