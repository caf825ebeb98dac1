// ThreadSMTP: one alarm by e-mail.
//
// Connect, log in (when UseAuth is not 0) and send are separate steps, each
// with its own result text: the connection-failure text with "SMTP",
// "[SMTP Alarm Authentication Error:" + the server's reply + "]",
// "[SMTP Alarm Sent Error:" + reply + "]", "[ERR01001 : SMTP Message required]",
// or "[SMTP Alarm Sent Succeed]". The client says QUIT at the end. A run
// holds one descriptor of the alarms' share (alarm_work_item.h), its
// connection's.
#pragma once

#include <memory>
#include <string>

#include "alarms/alarm_work_item.h"
#include "platform/inet/mail_message.h"
#include "platform/inet/smtp_client.h"

namespace ostrel::alarms {

class ThreadSMTP : public TAlarmWorkItem {
 public:
  ThreadSMTP(std::unique_ptr<platform::SmtpClient> smtp,
             std::unique_ptr<platform::MailMessage> message, const std::string& host, int port,
             const std::string& mail_agent, const std::string& username,
             const std::string& password, int use_auth, int connect_timeout, int read_timeout);

  std::unique_ptr<platform::SmtpClient> SMTP;
  std::unique_ptr<platform::MailMessage> Message;
  int ConnectTimeout = 5000;
  int UseAuth = 0;
  static constexpr std::size_t kRunDescriptors = 1;

 protected:
  void Execute() override;
};

}  // namespace ostrel::alarms
