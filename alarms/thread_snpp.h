// ThreadSNPP: one alarm to one pager over SNPP.
//
// Results: the connection-failure text with "SNPP" (a greeting other than
// 220 gives its text as detail), "[ERR00901 : SNPP Pager ID required]",
// "[ERR00902 : SNPP Message required]", "[SNPP Alarm Sent Error:" + the
// failure, trimmed, + "]" (a refused PAGE or MESS carries the server's
// reply), or "[SNPP Alarm Sent Succeed]". QUIT is said at the end. A run
// holds one descriptor of the alarms' share (alarm_work_item.h), its
// connection's.
#pragma once

#include <memory>
#include <string>

#include "alarms/alarm_work_item.h"
#include "alarms/id_snpp.h"

namespace ostrel::alarms {

class ThreadSNPP : public TAlarmWorkItem {
 public:
  ThreadSNPP(std::unique_ptr<TIdSNPP> snpp, const std::string& host, int port, int connect_timeout,
             int read_timeout, std::string pager_id, std::string text);

  std::unique_ptr<TIdSNPP> SNPP;
  std::string PagerId;
  std::string Text;
  static constexpr std::size_t kRunDescriptors = 1;
  int ConnectTimeout = 5000;

 protected:
  void Execute() override;
};

}  // namespace ostrel::alarms
