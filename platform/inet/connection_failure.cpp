#include "platform/inet/connection_failure.h"

#include <typeinfo>

#include "platform/inet/inet_errors.h"
#include "platform/net/socket_errors.h"

namespace ostrel::platform {

std::string TrimMessage(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string ConnectionFailureDetail(const std::exception& failure) {
  // Exact class, not "is a": a subclass of a socket error is no socket error here.
  const std::type_info& kind = typeid(failure);
  if (kind == typeid(EIdHostRequired)) return "ERR10001 Host/IP required]";
  if (kind == typeid(EIdPortRequired)) return "ERR10002 Port required]";
  if (kind == typeid(EIdSocketError)) {
    // A cancelled attempt, or one that found no descriptor, says so rather
    // than blaming the address.
    const int code = static_cast<const EIdSocketError&>(failure).Code();
    if (code == kWsaEintr) return TrimMessage(failure.what()) + "]";
    if (code == kWsaEmfile) return DescriptorShortageText() + "]";
    return "ERR10003 Invalid Host/IP]";
  }
  if (kind == typeid(EIdConnectTimeout)) return "ERR10004 Invalid Port]";
  return TrimMessage(failure.what()) + "]";
}

std::string ConnectionFailureText(std::string_view host, int port, std::string_view word,
                                  const std::exception& failure) {
  std::string text = "[";
  text += host;
  text += ":";
  text += std::to_string(port);
  text += " ";
  text += word;
  text += " Alarm Connection Error:";
  text += ConnectionFailureDetail(failure);
  return text;
}

}  // namespace ostrel::platform
