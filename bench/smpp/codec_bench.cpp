// Figures for the SMPP codec: building an alarm's submit_sm, framing and
// parsing a delivery receipt, and 7-bit packing.
#include <benchmark/benchmark.h>

#include <string>

#include "smpp/gsm_alphabet.h"
#include "smpp/smsc_message_smpp.h"
#include "smpp/tcp_client.h"

namespace {

using namespace ostrel::smpp;

// The text is a UTF-16 string of that many 'a' units (16 or 160 here), and one message object is
// rebuilt in place each iteration. The byte rate uses the size of the last PDU built, which is the
// same for every iteration of one run.
void BM_BuildSubmit(benchmark::State& state) {
  const std::u16string text(static_cast<size_t>(state.range(0)), u'a');
  TtcSMSCMessageSMPP m;
  for (auto _ : state) {
    m.BuildSubmit("447700900123", 1, 1, "4470", 5, 0, text, et7BitText, "", 1, 0, 0, "", "", true);
    benchmark::DoNotOptimize(m.Data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.Data.size()));
}
BENCHMARK(BM_BuildSubmit)->Arg(16)->Arg(160);

// Fields follow deliver_sm order after the header: service_type, source ton, npi and address,
// destination ton, npi and address, three flag bytes, two empty times, four more flag bytes,
// sm_length and the receipt text.
TByteDynArray Receipt() {
  const std::string text =
      "id:42 sub:001 dlvrd:001 submit date:2612121300 done date:"
      "2612121301 stat:DELIVRD err:000 text:Alarm";
  TtcSMSCMessageSMPP m;
  m.WriteHeader({0, kDeliverSm, 0, 7});
  m.WriteCString("");
  m.AppendByte(1);
  m.AppendByte(1);
  m.WriteCString("447700900123");
  m.AppendByte(1);
  m.AppendByte(1);
  m.WriteCString("4470");
  for (uint8_t b : {0x04, 0, 0}) m.AppendByte(b);
  m.WriteCString("");
  m.WriteCString("");
  for (uint8_t b : {0, 0, 0, 0}) m.AppendByte(b);
  // The receipt text is 99 bytes, so its length fits the single sm_length byte.
  m.AppendByte(static_cast<uint8_t>(text.size()));
  m.AppendString(text);
  // Only the low byte of the header's length is patched after all fields are written, which holds
  // while the whole PDU stays below 256 bytes.
  m.Data[3] = static_cast<uint8_t>(m.Data.size());
  return m.Data;
}

// Each iteration appends one whole PDU to the client's receive buffer and then frames it and
// parses it, as if one PDU arrived per read.
void BM_FrameAndParseReceipt(benchmark::State& state) {
  const TByteDynArray pdu = Receipt();
  TtcTcpClient client;
  TtcSMSCMessageSMPP in;
  TDeliverFields f;
  for (auto _ : state) {
    client.Buffer().Append(pdu.data(), static_cast<int>(pdu.size()));
    in.TakePdu(client);
    in.ParseDeliver(f);
    benchmark::DoNotOptimize(f.MessageID.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pdu.size()));
}
BENCHMARK(BM_FrameAndParseReceipt);

// The byte rate counts the 160 input characters, not the packed output.
void BM_PackSeptets(benchmark::State& state) {
  const std::string text(160, 'a');
  TByteDynArray out;
  int count = 0;
  for (auto _ : state) {
    PackSeptets(text, count, 1, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 160);
}
BENCHMARK(BM_PackSeptets);

}  // namespace

BENCHMARK_MAIN();
