/*
 * Turns a send outcome's stored exception into result texts. Message rethrows the exception to
 * choose between the descriptor-shortage text and the trimmed exception message. ConnectionFailure
 * hands the exception to ConnectionFailureText. NoDescriptorOutcome builds the connect failure
 * that a run without descriptors reports.
 */
#include "alarms/send_outcome.h"

#include <stdexcept>
#include <typeinfo>

#include "platform/inet/connection_failure.h"
#include "platform/inet/inet_errors.h"
#include "platform/net/socket_errors.h"

namespace ostrel::alarms {

SendOutcome NoDescriptorOutcome() {
  // This is socket error 10024 at the connect step, which Message later maps to
  // DescriptorShortageText.
  return {SendStep::kConnect,
          std::make_exception_ptr(platform::EIdSocketError(platform::kWsaEmfile))};
}

std::string SendOutcome::Message() const {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const platform::EIdSocketError& e) {
    // The exact-type check means a subclass of EIdSocketError carrying code 10024 still yields its
    // own trimmed message.
    if (typeid(e) == typeid(platform::EIdSocketError) && e.Code() == platform::kWsaEmfile)
      return platform::DescriptorShortageText();
    return platform::TrimMessage(e.what());
  } catch (const std::exception& e) {
    return platform::TrimMessage(e.what());
  } catch (...) {
    return "Unknown error";
  }
}

std::string SendOutcome::ConnectionFailure(std::string_view host, int port,
                                           std::string_view word) const {
  try {
    // With no stored failure, a placeholder "Unknown error" is thrown, so the catch below still
    // passes a std::exception to ConnectionFailureText.
    if (failure) std::rethrow_exception(failure);
    throw std::runtime_error("Unknown error");
  } catch (const std::exception& e) {
    return platform::ConnectionFailureText(host, port, word, e);
  } catch (...) {
    // A non-std failure gets the same placeholder text.
    return platform::ConnectionFailureText(host, port, word, std::runtime_error("Unknown error"));
  }
}

}  // namespace ostrel::alarms
