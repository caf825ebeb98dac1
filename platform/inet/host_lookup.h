// The IPv4 address of a host, looked up on a thread of its own so that the
// asking thread can stop waiting at once.
//
// HostLookup::Find returns a dotted IPv4 address as it is. For a name it
// starts a detached thread that asks the system's resolver (getaddrinfo,
// IPv4), while the calling thread sleeps on one descriptor of its own, an
// unbound UDP socket registered with the cancel signal, until the answer
// comes, a Cancel() shuts the socket down or `until` passes; only with an
// `ask` check does it wake once a second to ask it. It never waits for the
// thread: a lookup outlives the wait that gave it up and ends on its own,
// holding `hold` (e.g. the descriptors it is counted for) until then.
//
// Descriptors while it waits: the waiting socket and what the resolver opens
// (one socket or file at a time); none once it has returned. A poll that
// fails (not interrupted) ends the wait as kWaitFailed, a failure of the
// wait and not of the name. Failures raise EIdSocketError: 10004 when
// cancelled, 10024 when no descriptor was left for the wait or the resolver,
// the resolver's own error otherwise (11001 for an unknown name).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/net/cancel_signal.h"
#include "platform/net/exchange_deadline.h"

namespace ostrel::platform {

class HostLookup {
 public:
  enum class Outcome { kFound, kTimedOut, kAsked, kWaitFailed };
  struct Result {
    Outcome outcome = Outcome::kFound;
    std::string address;  // dotted IPv4, when found
  };

  static Result Find(const std::string& host, const CancelSignalPtr& cancel,
                     ExchangeClock::time_point until, const std::function<bool()>* ask,
                     std::shared_ptr<void> hold);
};

}  // namespace ostrel::platform
