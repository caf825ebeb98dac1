#include "service/program_body.h"

#include <memory>

#include "alarms/program_snmp_agent.h"
#include "foundation/app_paths.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "platform/host/open_files.h"
#include "platform/svchost/service_host.h"
#include "snmp/sa_engine_loader.h"

namespace ostrel::service {

int OstrelServiceMain(int argc, const char* const* argv, TOstrelOptions options) {
  // Before any thread: connections are sized by what this leaves (tcp_budget.h).
  platform::RaiseOpenFileLimit();
  options.LogOpenFileLimit = true;
  options.EndProcessOnStuckStop = true;
  foundation::InitAppPath();
  if (!foundation::CheckLogDir()) return 1;
  if (!foundation::CheckConfDir()) {
    foundation::WriteSystemLog(foundation::kErr00204, foundation::llError);
    return 1;
  }
  // The trap engine the program carries, loaded before any thread starts.
  auto engine = std::make_unique<snmp::SnmpEngineScope>(foundation::CurrentSettings()->AppPath);
  platform::ServiceHost host("Ostrel", "Ostrel");
  host.SetDescription(std::string(kApplicationTitle) +
                      ": syslog collector (UDP/TCP) with e-mail, SMS, HTTP, syslog, SNMP trap "
                      "and pager alarms");
  const int code = host.Main(argc, argv, [&] { return std::make_unique<TOstrel>(options); });
  // A trap alarm the stop left running may still call into the engine.
  alarms::KeepEngineForLeftRunningAlarms(engine);
  return code;
}

}  // namespace ostrel::service
