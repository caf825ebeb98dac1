// SendOutcome: where a channel's send routine stopped, and why.
//
// The send routines (smtp_send.h, snpp_send.h, syslog_send.h) are shared by
// the alarm items and the manager's test sends, so a test that passes proves
// what the alarm will do. Each caller turns the outcome into its own texts:
// the items into bracketed result texts, the tests into status-bar texts.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ostrel::alarms {

enum class SendStep {
  kSent,          // it went out
  kConnect,       // connecting raised
  kNotConnected,  // connecting returned without a connection
  kAuthenticate,  // the log-in was refused
  kMissingId,     // nothing to address (pager ID)
  kMissingText,   // nothing to send (message)
  kSend,          // sending raised
};

struct SendOutcome {
  SendStep step = SendStep::kSent;
  std::exception_ptr failure;  // what the step raised; null when it raised nothing

  bool Sent() const { return step == SendStep::kSent; }
  // The failure's message, trimmed (a socket error for want of a descriptor:
  // DescriptorShortageText); "Unknown error" for a failure that is no
  // std::exception, "" when nothing was raised.
  std::string Message() const;
  // The connection-failure text ("[host:port WORD Alarm Connection Error:...]")
  // chosen by the failure's exact class.
  std::string ConnectionFailure(std::string_view host, int port, std::string_view word) const;
};

// A connect that found no descriptor (10024).
SendOutcome NoDescriptorOutcome();

// Runs f; anything it raises becomes an outcome at `step`.
template <typename F>
SendOutcome Attempt(SendStep step, F&& f) {
  try {
    f();
    return {};
  } catch (...) {
    return {step, std::current_exception()};
  }
}

}  // namespace ostrel::alarms
