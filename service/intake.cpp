#include "service/intake.h"

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "foundation/code_tables.h"
#include "foundation/line_folder.h"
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

// The message's time stamp as "yyyy-MM-dd HH:mm:ss" (FormatDateTime cut
// to 19 characters), written into a buffer of its own: the general
// formatter cost as much as the backup line itself.
class TimeText {
 public:
  explicit TimeText(const syslog::TIdSysLogMessage& m) {
    const syslog::LocalDateTime& t = m.TimeStamp();
    if (!Fits(t.year, 10000) || !Fits(t.month, 100) || !Fits(t.day, 100) || !Fits(t.hour, 100) ||
        !Fits(t.minute, 100) || !Fits(t.second, 100)) {
      fallback_ = syslog::FormatDateTime(t).substr(0, 19);
      view_ = fallback_;
      return;
    }
    char* p = text_;
    p = Digits(p, t.year, 4);
    *p++ = '-';
    p = Digits(p, t.month, 2);
    *p++ = '-';
    p = Digits(p, t.day, 2);
    *p++ = ' ';
    p = Digits(p, t.hour, 2);
    *p++ = ':';
    p = Digits(p, t.minute, 2);
    *p++ = ':';
    p = Digits(p, t.second, 2);
    view_ = std::string_view(text_, static_cast<std::size_t>(p - text_));
  }
  TimeText(const TimeText&) = delete;
  TimeText& operator=(const TimeText&) = delete;
  std::string_view view() const { return view_; }

 private:
  static char* Digits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    return out + width;
  }
  char text_[20];
  std::string fallback_;
  std::string_view view_;
};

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

bool AnyAlarmChannelEnabled() { return AnyAlarmChannelEnabled(*CurrentSettings()); }

bool AnyAlarmChannelEnabled(const foundation::Settings& s) {
  return s.SmtpEnable || s.SmsEnable || s.HttpSmsEnable || s.SysLogAlarmEnable || s.SnmpEnable ||
         s.SnppEnable;
}

void TSyslogIntake::Deliver(TIntakeBatch& batch, std::string_view time, const std::string& source,
                            std::string_view facility, std::string_view severity,
                            const std::string& text) {
  const foundation::Settings& s = batch.Settings();
  batch.Backup().Add(s, time, source, facility, severity, text);
  if ((alarm_batches_ || hooks_.SendAlarms) && AnyAlarmChannelEnabled(s)) {
    std::string alarm;
    // One more than the text: room for the ':' a syslog forward may put
    // before it in place.
    alarm.reserve(source.size() + facility.size() + severity.size() + text.size() + 4);
    alarm.append(source).append(" ").append(facility).append(" ").append(severity);
    alarm.append(" ").append(text);
    if (alarm_batches_) {
      batch.AddAlarm(alarm_batches_, source, std::move(alarm));
    } else {
      hooks_.SendAlarms(source, std::string(time), alarm);
    }
  }
  if (hooks_.AfterFanOut) {
    hooks_.AfterFanOut(
        IntakeRow{std::string(time), source, std::string(facility), std::string(severity), text});
  }
}

void TSyslogIntake::HandleDatagram(syslog::TIdSysLogMessage& m,
                                   const syslog::TIdSocketHandle& binding) {
  TIntakeBatch batch;
  HandleDatagram(m, binding, batch);
  batch.Flush();
}

void TSyslogIntake::HandleDatagram(syslog::TIdSysLogMessage& m,
                                   const syslog::TIdSocketHandle& binding, TIntakeBatch& batch) {
  try {
    const std::string* source =
        batch.Settings().SysLogMessageIPType == 1 ? &m.Hostname() : &binding.PeerIP;
    if (Blank(*source)) source = &binding.PeerIP;
    std::string text;
    try {
      text = StripLineEnd(m.Msg().Content());
    } catch (...) {
      text.clear();
    }
    if (hooks_.BeforeTime) hooks_.BeforeTime();
    const TimeText time(m);
    Deliver(batch, time.view(), *source, foundation::FacilityName(m.Facility()),
            foundation::SeverityName(m.Severity()), text);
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
  Stream(TSyslogIntake& intake, std::string peer, TIntakeBatch& batch)
      : intake_(intake), peer_(std::move(peer)), batch_(batch) {}

  // Adds one read; handles every message it completes. True when it
  // completed one.
  bool Add(const std::string& bytes) {
    const std::uint64_t before = handled_;
    // The usual read starts with a whole message: it is cut where it lies.
    std::string_view text = bytes;
    if (!pending_.empty()) {
      pending_ += bytes;
      text = pending_;
    }
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
      HandleFrame(text.substr(start, lf - start), true);
    HandleFrame(text.substr(start), false);
    return handled_ != before;
  }

  bool HasPending() const { return !pending_.empty(); }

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
    std::string_view rest = frame, first, next;
    std::string_view tail;
    while (syslog::SplitSysLogText(rest, first, next)) {
      if (!complete && next.empty() && rest.size() < kMaxPendingBytes) {
        tail = rest;
        break;
      }
      HandlePiece(first);
      rest = next;
    }
    if (!complete) pending_ = std::string(tail);  // may view pending_ itself
  }

  void HandlePiece(std::string_view piece) {
    while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n' || piece.back() == '\0'))
      piece.remove_suffix(1);
    if (piece.empty()) return;  // blank lines are no progress
    ++handled_;
    message_.SetRawMessage(piece);
    if (intake_.hooks_.BeforeTime) intake_.hooks_.BeforeTime();
    const TimeText time(message_);
    intake_.Deliver(batch_, time.view(), peer_, foundation::FacilityName(message_.Facility()),
                    foundation::SeverityName(message_.Severity()), message_.Msg().Text());
  }

  TSyslogIntake& intake_;
  const std::string peer_;
  TIntakeBatch& batch_;
  syslog::TIdSysLogMessage message_;
  std::string pending_;
  std::uint64_t handled_ = 0;
};

// A stream the stop cut mid-way ends in a torn message: not written. Asked
// only when a message is waiting for its end, as the answer may take a while.
void TSyslogIntake::FlushUnlessCut(Stream& stream, platform::TcpConnection& c) {
  if (stream.HasPending() && !c.CutByStop()) stream.Flush();
}

void TSyslogIntake::HandleConnection(platform::TcpConnection& c) {
  try {
    TIntakeBatch batch;  // one per read: its lines are written together
    Stream stream(*this, c.PeerIP(), batch);
    const int timeout = CurrentSettings()->SysLogTCPTimeout;
    bool report = false;  // ended by a time-out or a failure
    for (;;) {
      std::string bytes;
      bool overdue = false;
      try {
        if (!c.Connected()) break;
        if (timeout > 0 && !c.Stopping()) {
          // The time-out runs from the last complete message (or the accept),
          // not from the last byte, so a sender dripping bytes that never end
          // a line cannot hold the connection. Once it has run out, only bytes
          // already here are taken, and only while they complete messages. A
          // stop's drain has its own bound.
          const std::int64_t left = c.LastProgressMs() + timeout - platform::TcpConnection::NowMs();
          overdue = left <= 0;
          c.SetReadTimeout(overdue ? 1 : static_cast<int>(left));
        }
        bytes = c.ReadCurrentBuffer();
      } catch (const std::exception& e) {
        report = !QuietEnd(e);  // what arrived before still counts
        break;
      }
      const bool progress = !bytes.empty() && stream.Add(bytes);
      batch.Flush();
      if (progress) {
        c.MarkProgress();
      } else if (overdue && c.Connected()) {
        report = true;
        break;
      }
    }
    FlushUnlessCut(stream, c);
    batch.Flush();
    if (report) ReportClosedWhileReceiving();
  } catch (...) {
    ReportClosedWhileReceiving();
  }
  c.Disconnect();
  FlushReports();  // the count of a storm that has ended
}

namespace {

void WriteFolded(const std::vector<foundation::LineFolder::Folded>& folded,
                 std::int64_t interval_ms) {
  std::string_view what = kErr90006;
  if (!what.empty() && what.back() == '.') what.remove_suffix(1);
  for (const auto& f : folded)
    foundation::WriteSystemLog(foundation::FoldedSummary(what, f.count, interval_ms),
                               foundation::llError);
}

}  // namespace

void TSyslogIntake::ReportClosedWhileReceiving() {
  std::vector<foundation::LineFolder::Folded> ended;
  const bool write = reports_.Admit(kErr90006, &ended);
  WriteFolded(ended, reports_.IntervalMs());
  if (write) foundation::WriteSystemLog(kErr90006, foundation::llError);
}

void TSyslogIntake::FlushReports() { WriteFolded(reports_.Flush(), reports_.IntervalMs()); }

void TSyslogIntake::FlushAllReports() { WriteFolded(reports_.FlushAll(), reports_.IntervalMs()); }

TSyslogIntake::~TSyslogIntake() {
  try {
    FlushAllReports();
  } catch (...) {
  }
}

void TSyslogIntake::HandleConnectionException(platform::TcpConnection& c) { c.Disconnect(); }

}  // namespace ostrel::service
