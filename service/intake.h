// The message intake shared by the service and the manager.
//
// One received message becomes one backup line and, when any alarm channel
// is enabled, one call of the SendAlarms hook with Source, Time and the
// alarm text "Source Facility Severity Text" (or, with an alarm batch sink,
// one alarm of its batch, handed over with the batch's lines; the service's
// way). There is no filtering.
//
// HandleDatagram is the UDP server's OnSyslog (listener thread); it never
// raises, and a failure is logged as ERR90001 with its message. Given a
// batch, its backup line joins the batch, which the caller flushes at the
// end of each receive call; otherwise the line is written at once.
// HandleConnection is the TCP server's OnExecute (one thread per
// connection) and returns when the connection is over: reads are cut at LF
// (the framing byte is dropped) and in front of every further priority
// header; a message cut by the end of a read is completed by the next one
// and flushed when the connection closes, times out, fails or is ended by
// the server's stop, unless that stop cut the stream (CutByStop: a reset while
// stopping, or bytes left at the drain's bound). The TCP time-out
// (SysLogTCPTimeout) runs from the accept and from each read that completed a
// message, not from the last byte, so a sender that drips bytes without ending
// a line is closed after it (past it, bytes already waiting are still read
// while they complete messages; a stop's drain has its own bound); each such
// read marks the connection's progress, which the server's eviction of idle
// connections goes by. A
// time-out or other failure ends the connection with ERR90006 at level 5,
// except EIdConnectTimeout and EIdClosedSocketDisconnected; a close by the
// peer ends it quietly. ERR90006 lines are folded (LineFolder): a few a second
// are written, the rest come back as one count per second, written with the
// next such line, at the end of any connection, by FlushReports (a program's
// timer, at least once a second, so the count of a storm of time-outs that
// ended together is written too), and by FlushAllReports or the destructor.
//
// The manager's hooks run inside the same protection: BeforeTime before the
// time text of each message is made (it trims its list), AfterFanOut after
// the fan-out (it adds its row). Settings are read once per batch: a TCP
// read, a batch of datagrams, or a lone datagram; each read's backup lines
// are written together.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/line_folder.h"
#include "foundation/settings.h"
#include "platform/tcpserver/tcp_connection.h"
#include "service/intake_batch.h"
#include "syslog/message.h"
#include "syslog/udp_server.h"

namespace ostrel::service {

struct IntakeRow {
  std::string Time, Source, Facility, Severity, Text;
};

struct IntakeHooks {
  std::function<void(const std::string& source, const std::string& time,
                     const std::string& alarm_text)>
      SendAlarms;
  std::function<void()> BeforeTime;
  std::function<void(const IntakeRow& row)> AfterFanOut;
};

class TSyslogIntake {
 public:
  // A message still waiting for its end is handled as it stands once it
  // reaches this many bytes, so a sender without line ends cannot grow it.
  static constexpr std::size_t kMaxPendingBytes = 64 * 1024;

  // `alarm_batches`, when given, replaces SendAlarms: a batch's alarms are
  // handed over together by its Flush, after its backup lines.
  explicit TSyslogIntake(IntakeHooks hooks, AlarmBatchSink alarm_batches = {})
      : hooks_(std::move(hooks)), alarm_batches_(std::move(alarm_batches)) {}
  ~TSyslogIntake();
  TSyslogIntake(const TSyslogIntake&) = delete;
  TSyslogIntake& operator=(const TSyslogIntake&) = delete;

  void HandleDatagram(syslog::TIdSysLogMessage& message, const syslog::TIdSocketHandle& binding);
  void HandleDatagram(syslog::TIdSysLogMessage& message, const syslog::TIdSocketHandle& binding,
                      TIntakeBatch& batch);
  void HandleConnection(platform::TcpConnection& connection);
  // OnException of the TCP server: ends the connection.
  static void HandleConnectionException(platform::TcpConnection& connection);

  // Writes the folded ERR90006 counts whose second has ended / every one
  // (once no connection thread is left).
  void FlushReports();
  void FlushAllReports();

 private:
  class Stream;
  static void FlushUnlessCut(Stream& stream, platform::TcpConnection& connection);
  void ReportClosedWhileReceiving();
  void Deliver(TIntakeBatch& batch, std::string_view time, const std::string& source,
               std::string_view facility, std::string_view severity, const std::string& text);

  IntakeHooks hooks_;
  AlarmBatchSink alarm_batches_;
  foundation::LineFolder reports_;
};

// Whether any of the six alarm channels is enabled.
bool AnyAlarmChannelEnabled();
bool AnyAlarmChannelEnabled(const foundation::Settings& settings);

// Drops trailing CR, LF and NUL bytes.
std::string StripLineEnd(std::string text);

}  // namespace ostrel::service
