/*
 * Configures an SNPP client and sends one page: connect, check the pager ID and text, send, then
 * disconnect on every path. Because the checks follow the connect, an empty ID or text still opens
 * and closes a connection.
 */
#include "alarms/snpp_send.h"

#include "alarms/alarm_work_item.h"

namespace ostrel::alarms {

void ConfigureSnpp(TIdSNPP& snpp, const std::string& host, int port, int read_timeout) {
  snpp.SetHost(host);
  snpp.SetPort(port);
  snpp.SetReadTimeout(AlarmTimeout(read_timeout));
}

SendOutcome SendPagerMessage(TIdSNPP& snpp, int connect_timeout, const std::string& pager_id,
                             const std::string& text, const std::function<void()>& on_connected) {
  SendOutcome outcome =
      Attempt(SendStep::kConnect, [&] { snpp.Connect(AlarmTimeout(connect_timeout)); });
  if (outcome.Sent() && !snpp.Connected()) outcome.step = SendStep::kNotConnected;
  if (outcome.Sent()) {
    if (on_connected) on_connected();
    // The ID is checked before the text, so with both empty the outcome is kMissingId.
    if (pager_id.empty()) {
      outcome.step = SendStep::kMissingId;
    } else if (text.empty()) {
      outcome.step = SendStep::kMissingText;
    } else {
      outcome = Attempt(SendStep::kSend, [&] { snpp.SendPage(pager_id, text); });
    }
  }
  snpp.Disconnect();  // QUIT when connected; never raises
  return outcome;
}

}  // namespace ostrel::alarms
