// Parse throughput of typical RFC 3164 messages. The time column is the
// cost of one message (ns); items_per_second the messages per second.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "syslog/message.h"
#include "syslog/split_text.h"

namespace {

using ostrel::syslog::LocalDateTime;
using ostrel::syslog::TIdSysLogMessage;

const std::vector<std::string>& Typical() {
  static const std::vector<std::string> messages = {
      "<13>Oct  5 12:00:00 myhost sshd[42]: Accepted publickey for admin from 10.0.0.5 port 52144",
      "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8",
      "<165>Aug 24 05:34:00 10.1.1.1 %LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed state "
      "to up",
      "<86>Dec  1 08:30:12 web01 CRON[31337]: pam_unix(cron:session): session opened for user root",
      "<27>Jan 15 23:59:59 fw01 kernel: [UFW BLOCK] IN=eth0 OUT= SRC=203.0.113.9 DST=192.0.2.1",
  };
  return messages;
}

LocalDateTime FixedNow() { return LocalDateTime{2026, 12, 10, 10, 20, 30, 456}; }

// The UDP path: one new message object per datagram, as the server does.
void BM_ParseDatagramNewObject(benchmark::State& state) {
  const auto& msgs = Typical();
  std::size_t i = 0;
  for (auto _ : state) {
    TIdSysLogMessage m(FixedNow);
    m.LoadFromDatagram(msgs[i++ % msgs.size()], "192.0.2.10");
    benchmark::DoNotOptimize(m.Msg().Text().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDatagramNewObject);

// The TCP path: one object per connection, reused for every piece.
void BM_ParseReusedObject(benchmark::State& state) {
  const auto& msgs = Typical();
  TIdSysLogMessage m(FixedNow);
  std::size_t i = 0;
  for (auto _ : state) {
    m.SetRawMessage(msgs[i++ % msgs.size()]);
    benchmark::DoNotOptimize(m.Hostname().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseReusedObject);

// Parsing plus reading the message part's fields, as the receivers do.
void BM_ParseAndReadFields(benchmark::State& state) {
  const auto& msgs = Typical();
  TIdSysLogMessage m(FixedNow);
  std::size_t i = 0;
  for (auto _ : state) {
    m.SetRawMessage(msgs[i++ % msgs.size()]);
    benchmark::DoNotOptimize(m.Msg().Content());
    benchmark::DoNotOptimize(m.Msg().Process());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndReadFields);

// Real clock: adds the local time lookup of each parse.
void BM_ParseWithLocalClock(benchmark::State& state) {
  const auto& msgs = Typical();
  TIdSysLogMessage m;
  std::size_t i = 0;
  for (auto _ : state) {
    m.SetRawMessage(msgs[i++ % msgs.size()]);
    benchmark::DoNotOptimize(m.Pri());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseWithLocalClock);

void BM_EncodeWireText(benchmark::State& state) {
  TIdSysLogMessage m(FixedNow);
  m.SetRawMessage(Typical()[0]);
  for (auto _ : state) benchmark::DoNotOptimize(m.EncodeWireText());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeWireText);

// A TCP read of the five messages, split and parsed; items are messages.
void BM_SplitAndParseTcpRead(benchmark::State& state) {
  std::string read;
  for (const auto& m : Typical()) read += m + "\n";
  TIdSysLogMessage m(FixedNow);
  std::string first, rest;
  for (auto _ : state) {
    std::string text = read;
    while (ostrel::syslog::SplitSysLogText(text, first, rest)) {
      m.SetRawMessage(first);
      text.swap(rest);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Typical().size()));
}
BENCHMARK(BM_SplitAndParseTcpRead);

}  // namespace

BENCHMARK_MAIN();
