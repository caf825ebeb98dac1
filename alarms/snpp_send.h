// The one page send of the SNPP alarm item and the manager's SNPP test.
//
// ConfigureSnpp sets host, port and read time-out (0 or negative: 5000 ms).
// SendPagerMessage connects (time-out 0 or negative: 5000 ms; a greeting
// other than 220 raises), calls on_connected, checks that there is a pager
// ID and a text, sends the page (a PAGE, MESS or SEND the server refuses
// raises with its reply), and says QUIT in every case. Its outcome names the
// step that failed: kConnect, kNotConnected, kMissingId, kMissingText, kSend.
#pragma once

#include <functional>
#include <string>

#include "alarms/id_snpp.h"
#include "alarms/send_outcome.h"

namespace ostrel::alarms {

void ConfigureSnpp(TIdSNPP& snpp, const std::string& host, int port, int read_timeout);

SendOutcome SendPagerMessage(TIdSNPP& snpp, int connect_timeout, const std::string& pager_id,
                             const std::string& text,
                             const std::function<void()>& on_connected = {});

}  // namespace ostrel::alarms
