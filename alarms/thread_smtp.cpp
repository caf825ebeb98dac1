#include "alarms/thread_smtp.h"

#include "platform/inet/connection_failure.h"

namespace ostrel::alarms {

using platform::SmtpClient;
using platform::TrimMessage;

ThreadSMTP::ThreadSMTP(std::unique_ptr<SmtpClient> smtp,
                       std::unique_ptr<platform::MailMessage> message, const std::string& host,
                       int port, const std::string& mail_agent, const std::string& username,
                       const std::string& password, int use_auth, int connect_timeout,
                       int read_timeout)
    : SMTP(std::move(smtp)), Message(std::move(message)) {
  SMTP->SetHost(host);
  SMTP->SetPort(port);
  SMTP->SetMailAgent(mail_agent);
  SMTP->SetCancelSignal(Canceller());
  UseAuth = use_auth;
  if (use_auth != 0) {
    SMTP->SetUsername(username);
    SMTP->SetPassword(password);
    SMTP->SetAuthType(SmtpClient::AuthType::kLogin);
  } else {
    SMTP->SetAuthType(SmtpClient::AuthType::kNone);
  }
  ConnectTimeout = AlarmTimeout(connect_timeout);
  SMTP->SetReadTimeout(AlarmTimeout(read_timeout));
}

void ThreadSMTP::Execute() {
  Begin();
  const std::string where = SMTP->Host() + ":" + std::to_string(SMTP->Port());
  bool connected = false;
  try {
    SMTP->Connect(ConnectTimeout);
    connected = SMTP->Connected();
  } catch (const std::exception& e) {
    Fail(platform::ConnectionFailureText(SMTP->Host(), SMTP->Port(), "SMTP", e));
  }
  if (connected) {
    bool logged_in = true;
    if (UseAuth != 0) {
      try {
        SMTP->Authenticate();
      } catch (const std::exception& e) {
        logged_in = false;
        Fail("[SMTP Alarm Authentication Error:" + TrimMessage(e.what()) + "]");
      }
    }
    if (logged_in && !Message) {
      Fail("[ERR01001 : SMTP Message required]");
    } else if (logged_in) {
      try {
        SMTP->Send(*Message);
        Succeed("[SMTP Alarm Sent Succeed]");
      } catch (const std::exception& e) {
        Fail("[SMTP Alarm Sent Error:" + TrimMessage(e.what()) + "]");
      }
    }
  } else if (Succeeded) {
    Fail("[" + where + " SMTP Alarm Connection Error]");
  }
  try {  // clean-up: a failure here never changes the result
    SMTP->Disconnect();
  } catch (...) {
  }
  SMTP.reset();
  Message.reset();
}

}  // namespace ostrel::alarms
