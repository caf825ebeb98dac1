/*
 * Runs one SMTP alarm. The constructor configures the owned client and keeps the message, and
 * Execute claims one descriptor, calls SendMail and maps the failed step to a result text. Client
 * and message are both released at the end of Execute.
 */
#include "alarms/thread_smtp.h"

#include "alarms/smtp_send.h"

namespace ostrel::alarms {

using platform::SmtpClient;

ThreadSMTP::ThreadSMTP(std::unique_ptr<SmtpClient> smtp,
                       std::unique_ptr<platform::MailMessage> message, const std::string& host,
                       int port, const std::string& mail_agent, const std::string& username,
                       const std::string& password, int use_auth, int connect_timeout,
                       int read_timeout)
    : SMTP(std::move(smtp)), Message(std::move(message)) {
  // use_auth is an int: any non-zero value turns on LOGIN, and UseAuth keeps the raw value for
  // Execute's log-in decision.
  ConfigureSmtp(*SMTP, {host, port, mail_agent, use_auth != 0, username, password, read_timeout});
  SMTP->SetCancelSignal(Canceller());
  UseAuth = use_auth;
  ConnectTimeout = AlarmTimeout(connect_timeout);
}

void ThreadSMTP::Execute() {
  Begin();
  const platform::DescriptorClaim descriptors = RunDescriptors(kRunDescriptors);
  // Without a descriptor SendMail is not called, and NoDescriptorOutcome is used as its result.
  const SendOutcome sent = descriptors
                               ? SendMail(*SMTP, Message.get(), ConnectTimeout, UseAuth != 0)
                               : NoDescriptorOutcome();
  switch (sent.step) {
    case SendStep::kSent:
      Succeed("[SMTP Alarm Sent Succeed]");
      break;
    case SendStep::kConnect:
      Fail(sent.ConnectionFailure(SMTP->Host(), SMTP->Port(), "SMTP"));
      break;
    case SendStep::kAuthenticate:
      Fail("[SMTP Alarm Authentication Error:" + sent.Message() + "]");
      break;
    // kMissingId gets the same message-required text as kMissingText.
    case SendStep::kMissingId:
    case SendStep::kMissingText:
      Fail("[ERR01001 : SMTP Message required]");
      break;
    case SendStep::kSend:
      Fail("[SMTP Alarm Sent Error:" + sent.Message() + "]");
      break;
    case SendStep::kNotConnected:
      Fail("[" + SMTP->Host() + ":" + std::to_string(SMTP->Port()) +
           " SMTP Alarm Connection Error]");
      break;
  }
  // Releases client and message as soon as the run ends, not when the item is destroyed.
  SMTP.reset();
  Message.reset();
}

}  // namespace ostrel::alarms
