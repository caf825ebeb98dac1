/*
 * Sends one HTTP alarm with an owned client. The constructor copies the request fields it needs
 * and configures the client, and Execute claims descriptors, sends, records the response code and
 * frees the client.
 */
#include "alarms/thread_url.h"

#include <memory>

#include "alarms/http_sms_send.h"
#include "platform/inet/connection_failure.h"
#include "platform/inet/inet_errors.h"
#include "platform/net/socket_errors.h"

namespace ostrel::alarms {

ThreadURL::ThreadURL(std::unique_ptr<platform::HttpClient> http, THttpAlarmRequest r)
    : HTTP(std::move(http)) {
  // Only the exact text "Get" selects kind 1; any other method, "GET" included, becomes 2.
  MethodKind = r.Method == "Get" ? 1 : 2;
  URL = r.URL;
  Port = r.Port;
  ConfigureHttpAlarm(*HTTP, r);
  HTTP->SetCancelSignal(Canceller());
  ConnectTimeout = AlarmTimeout(r.ConnectTimeout);
  // Post parameters are kept only for kind 2.
  if (MethodKind == 2) PostParams = std::move(r.PostParams);
  Cookie = r.Cookie;
}

void ThreadURL::Execute() {
  Begin();
  // Shared with a host-name lookup, which may outlive the run when cancelled.
  auto descriptors = std::make_shared<platform::DescriptorClaim>(RunDescriptors(kRunDescriptors));
  try {
    // With no descriptor, a socket error carrying kWsaEmfile takes the same ConnectionFailureText
    // path as a real failure.
    if (!*descriptors) throw platform::EIdSocketError(platform::kWsaEmfile);
    HTTP->SetLookupHold(descriptors);
    SendHttpAlarm(*HTTP, MethodKind, URL, PostParams, Cookie);
    ResponseCode = HTTP->ResponseCode();
    Succeed("[HTTP Alarm Sent Succeed]");
  } catch (const std::exception& e) {
    // The response code is read on failure too, so the code the client last received is recorded.
    ResponseCode = HTTP->ResponseCode();
    Fail(platform::ConnectionFailureText(URL, Port, "HTTP", e));
  } catch (...) {
    ResponseCode = HTTP->ResponseCode();
    Fail(platform::ConnectionFailureText(URL, Port, "HTTP", std::runtime_error("Unknown error")));
  }
  try {
    HTTP->Disconnect();
  } catch (...) {
  }
  HTTP.reset();
  PostParams.clear();
}

}  // namespace ostrel::alarms
