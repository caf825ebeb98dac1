/*
 * Configures an SMTP client, builds the alarm e-mail and runs one connect, log-in and send
 * exchange, returning a SendOutcome that names the first step that failed. Each step runs through
 * Attempt under its own SendStep, and a later step runs only while the outcome still reports
 * Sent(). Disconnect runs after every path, a null message included.
 */
#include "alarms/smtp_send.h"

#include "alarms/alarm_work_item.h"

namespace ostrel::alarms {

using platform::SmtpClient;

void ConfigureSmtp(SmtpClient& smtp, const SmtpSetup& setup) {
  smtp.SetHost(setup.host);
  smtp.SetPort(setup.port);
  smtp.SetMailAgent(setup.mail_agent);
  if (setup.use_auth) {
    smtp.SetUsername(setup.username);
    smtp.SetPassword(setup.password);
    smtp.SetAuthType(SmtpClient::AuthType::kLogin);
  } else {
    smtp.SetAuthType(SmtpClient::AuthType::kNone);
  }
  smtp.SetReadTimeout(AlarmTimeout(setup.read_timeout));
}

std::unique_ptr<platform::MailMessage> AlarmMail(const std::string& from,
                                                 const std::string& recipients,
                                                 std::vector<std::string> body) {
  auto message = std::make_unique<platform::MailMessage>();
  message->from = {"", from};
  // The reply-to list holds the sender itself, with an empty display name.
  message->reply_to = {message->from};
  message->SetRecipients(recipients);
  message->subject = "Alarming Message";
  message->body = std::move(body);
  return message;
}

SendOutcome SendMail(SmtpClient& smtp, const platform::MailMessage* message, int connect_timeout,
                     bool authenticate, const std::function<void()>& on_connected) {
  SendOutcome outcome =
      Attempt(SendStep::kConnect, [&] { smtp.Connect(AlarmTimeout(connect_timeout)); });
  // Connect can return without raising yet leave no connection; that case becomes kNotConnected
  // instead of passing as sent.
  if (outcome.Sent() && !smtp.Connected()) outcome.step = SendStep::kNotConnected;
  if (outcome.Sent()) {
    // on_connected runs only after a live connection and before any log-in.
    if (on_connected) on_connected();
    if (authenticate) outcome = Attempt(SendStep::kAuthenticate, [&] { smtp.Authenticate(); });
  }
  if (outcome.Sent()) {
    if (message == nullptr) {
      outcome.step = SendStep::kMissingText;
    } else {
      outcome = Attempt(SendStep::kSend, [&] { smtp.Send(*message); });
    }
  }
  // Reached on every path, so even a failed connect or a missing message ends with Disconnect.
  smtp.Disconnect();  // QUIT when connected; never raises
  return outcome;
}

}  // namespace ostrel::alarms
