// The one e-mail send of the SMTP alarm item and the manager's SMTP test.
//
// ConfigureSmtp prepares a client: host, port, mail agent, LOGIN with the
// credentials when use_auth (else no log-in), read time-out (0 or negative:
// 5000 ms). AlarmMail builds the message: sender and reply-to `from`,
// recipients parsed from a comma list, subject "Alarming Message", the body
// lines. SendMail connects (time-out 0 or negative: 5000 ms), calls
// on_connected, logs in when asked, sends, and says QUIT in every case. Its
// outcome names the step that failed: kConnect, kNotConnected,
// kAuthenticate (only the log-in itself), kMissingText (no message), kSend.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/send_outcome.h"
#include "platform/inet/mail_message.h"
#include "platform/inet/smtp_client.h"

namespace ostrel::alarms {

struct SmtpSetup {
  std::string host;
  int port = 25;
  std::string mail_agent;
  bool use_auth = false;
  std::string username;
  std::string password;
  int read_timeout = 0;
};

void ConfigureSmtp(platform::SmtpClient& smtp, const SmtpSetup& setup);

std::unique_ptr<platform::MailMessage> AlarmMail(const std::string& from,
                                                 const std::string& recipients,
                                                 std::vector<std::string> body);

SendOutcome SendMail(platform::SmtpClient& smtp, const platform::MailMessage* message,
                     int connect_timeout, bool authenticate,
                     const std::function<void()>& on_connected = {});

}  // namespace ostrel::alarms
