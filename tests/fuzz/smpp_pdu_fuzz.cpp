// Any byte stream from an SMSC, received in chunks of any size: framing
// takes whole PDUs only within their bounds or refuses the stream, and
// every parser reads a framed PDU without leaving it. The first byte sets
// the chunk size; a seed corpus of well-formed PDUs comes from
// tests/smpp/pdu_samples.h (-seed_pdus below writes it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "smpp/smsc_message_smpp.h"
#include "smpp/tcp_client.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/smpp/pdu_samples.h"

namespace {

using namespace ostrel::smpp;
using ostrel::fuzz::Check;

// Writes one seed file per sample PDU into the folder named by
// OSTREL_FUZZ_SEEDS, then carries on.
int WriteSeeds() {
  const char* dir = std::getenv("OSTREL_FUZZ_SEEDS");
  if (dir == nullptr) return 0;
  int n = 0;
  for (const TByteDynArray& pdu : testing::SamplePdus()) {
    std::ofstream out(std::string(dir) + "/pdu" + std::to_string(n++), std::ios::binary);
    out.put(static_cast<char>(7));
    out.write(reinterpret_cast<const char*>(pdu.data()), static_cast<std::streamsize>(pdu.size()));
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return WriteSeeds(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int chunk = 1 + data[0] * 37;  // 1 to 9436 octets per receive
  data += 1;
  size -= 1;
  TtcTcpClient client;
  TtcSMSCMessageSMPP in;
  std::size_t fed = 0;
  while (fed < size) {
    const int n = client.Buffer().Append(
        data + fed,
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), size - fed)));
    fed += static_cast<std::size_t>(n);
    for (;;) {
      const int before = client.BytesRead();
      const TFraming r = in.FramePdu(client);
      if (r == TFraming::kInvalid) {
        Check(before >= 16, "a stream refused before a whole header arrived");
        return 0;  // the connection is dropped here
      }
      if (r == TFraming::kIncomplete) {
        Check(client.BytesRead() == before, "an incomplete PDU was taken off the queue");
        Check(!client.Buffer().Full(), "a full queue holds no whole PDU");
        break;
      }
      Check(in.Data.size() >= 16 && in.Data.size() <= 8192, "framed PDU out of bounds");
      Check(static_cast<std::size_t>(in.PduLength()) == in.Data.size(),
            "framed PDU differs from its length");
      Check(client.BytesRead() == before - static_cast<int>(in.Data.size()),
            "framing took other than one PDU");
      Check(in.ClassifyPdu() <= 10, "unknown classification");
      TDeliverFields f;
      in.ParseDeliver(f);
      Check(f.ReportKind == 1 || f.ReportKind == 2, "report kind out of range");
      Check(f.OptionalParameters.size() % 2 == 0, "optional parameters not in hex pairs");
      Check(f.UserDataHeader.size() <= 2 * 255u, "user data header over 255 octets");
      in.ParseSubmitResp();
      Check(in.MessageID.size() < in.Data.size(), "message id longer than the PDU");
      in.ParseBindResp();
      in.ParseUnbindResp();
      in.ParseEnquireLinkResp();
      auto copy = in.CreateCopy();
      Check(copy->Data == in.Data, "copy differs");
      TtcSMSCMessageSMPP response;
      response.BuildResponse(*copy);
      Check(static_cast<std::size_t>(response.PduLength()) == response.Data.size(),
            "response length differs from its PDU");
    }
    if (n == 0) break;  // a full queue that framing could not drain
  }
  return 0;
}
