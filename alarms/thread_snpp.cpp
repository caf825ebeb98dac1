#include "alarms/thread_snpp.h"

#include "platform/inet/connection_failure.h"

namespace ostrel::alarms {

ThreadSNPP::ThreadSNPP(std::unique_ptr<TIdSNPP> snpp, const std::string& host, int port,
                       int connect_timeout, int read_timeout, std::string pager_id,
                       std::string text)
    : SNPP(std::move(snpp)), PagerId(std::move(pager_id)), Text(std::move(text)) {
  SNPP->SetHost(host);
  SNPP->SetPort(port);
  SNPP->SetCancelSignal(Canceller());
  ConnectTimeout = AlarmTimeout(connect_timeout);
  SNPP->SetReadTimeout(AlarmTimeout(read_timeout));
}

void ThreadSNPP::Execute() {
  Begin();
  bool connected = false;
  try {
    SNPP->Connect(ConnectTimeout);
    connected = SNPP->Connected();
    if (!connected) {
      Fail("[" + SNPP->Host() + ":" + std::to_string(SNPP->Port()) +
           " SNPP Alarm Connection Error]");
    }
  } catch (const std::exception& e) {
    Fail(platform::ConnectionFailureText(SNPP->Host(), SNPP->Port(), "SNPP", e));
  }
  if (connected) {
    if (PagerId.empty()) {
      Fail("[ERR00901 : SNPP Pager ID required]");
    } else if (Text.empty()) {
      Fail("[ERR00902 : SNPP Message required]");
    } else {
      try {
        SNPP->SendPage(PagerId, Text);
        Succeed("[SNPP Alarm Sent Succeed]");
      } catch (const std::exception& e) {
        Fail("[SNPP Alarm Sent Error:" + platform::TrimMessage(e.what()) + "]");
      }
    }
  }
  try {  // clean-up: a failure here never changes the result
    SNPP->Disconnect();
  } catch (...) {
  }
  SNPP.reset();
}

}  // namespace ostrel::alarms
