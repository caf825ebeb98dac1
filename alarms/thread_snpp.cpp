/*
 * Runs one SNPP page. The constructor configures the owned client, and Execute claims one
 * descriptor, calls SendPagerMessage, maps its step to a result text, then frees the client.
 */
#include "alarms/thread_snpp.h"

#include "alarms/snpp_send.h"

namespace ostrel::alarms {

ThreadSNPP::ThreadSNPP(std::unique_ptr<TIdSNPP> snpp, const std::string& host, int port,
                       int connect_timeout, int read_timeout, std::string pager_id,
                       std::string text)
    : SNPP(std::move(snpp)), PagerId(std::move(pager_id)), Text(std::move(text)) {
  ConfigureSnpp(*SNPP, host, port, read_timeout);
  SNPP->SetCancelSignal(Canceller());
  ConnectTimeout = AlarmTimeout(connect_timeout);
}

void ThreadSNPP::Execute() {
  Begin();
  const platform::DescriptorClaim descriptors = RunDescriptors(kRunDescriptors);
  // With no descriptor no connection is attempted, and NoDescriptorOutcome takes the place of the
  // send's outcome.
  const SendOutcome sent =
      descriptors ? SendPagerMessage(*SNPP, ConnectTimeout, PagerId, Text) : NoDescriptorOutcome();
  switch (sent.step) {
    case SendStep::kSent:
      Succeed("[SNPP Alarm Sent Succeed]");
      break;
    case SendStep::kConnect:
      Fail(sent.ConnectionFailure(SNPP->Host(), SNPP->Port(), "SNPP"));
      break;
    case SendStep::kNotConnected:
    // kAuthenticate gets the same plain connection-error text as kNotConnected.
    case SendStep::kAuthenticate:
      Fail("[" + SNPP->Host() + ":" + std::to_string(SNPP->Port()) +
           " SNPP Alarm Connection Error]");
      break;
    case SendStep::kMissingId:
      Fail("[ERR00901 : SNPP Pager ID required]");
      break;
    case SendStep::kMissingText:
      Fail("[ERR00902 : SNPP Message required]");
      break;
    case SendStep::kSend:
      Fail("[SNPP Alarm Sent Error:" + sent.Message() + "]");
      break;
  }
  // Frees the client when the run ends; the Host() and Port() calls above come before this, while
  // it still exists.
  SNPP.reset();
}

}  // namespace ostrel::alarms
