// ThreadURL: one SMS alarm through an HTTP gateway (GET of a URL, or a form
// POST of "name=value" lines).
//
// Success: "[HTTP Alarm Sent Succeed]" with the reply's status in
// ResponseCode. Failure: the connection-failure text with the URL as host,
// Port, and "HTTP"; ResponseCode is the reply's status (-1 when none came).
// An item refused or cancelled before it ran heard no reply either, so it
// keeps -1. A run holds three descriptors of the alarms' share
// (alarm_work_item.h): the transfer's socket and the pair the library wakes
// itself with, or, before that pair is made, the socket a host-name lookup's
// wait sleeps on and the one the resolver opens. A lookup that a cancel left
// running keeps the three until the resolver returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_work_item.h"
#include "platform/inet/http_client.h"

namespace ostrel::alarms {

// What the fan-out and the test send put into ThreadURL, in the order of the
// constructor's parameters.
struct THttpAlarmRequest {
  std::string Method;  // "Get" exactly is GET; anything else is POST
  std::string URL;
  int Port = 80;  // shows only in failure texts; the URL's port decides
  int RedirectMax = 0;
  int ConnectTimeout = 0;
  int ReadTimeout = 0;
  std::vector<std::string> PostParams;  // POST only
  std::string ProxyServer;
  int ProxyPort = 0;
  std::string ProxyUsername, ProxyPassword;
  std::string Username, Password;  // basic authentication when either is set
  std::string Cookie;
  std::vector<std::string> CustomHeaders;
  std::string Accept, AcceptCharSet, AcceptEncoding, AcceptLanguage, ContentEncoding,
      ContentLanguage, ContentType, ContentVersion, Referer, UserAgent;
};

class ThreadURL : public TAlarmWorkItem {
 public:
  ThreadURL(std::unique_ptr<platform::HttpClient> http, THttpAlarmRequest request);

  std::unique_ptr<platform::HttpClient> HTTP;
  std::uint8_t MethodKind = 1;  // 1 GET, 2 POST
  std::vector<std::string> PostParams;
  std::string Cookie;
  int ConnectTimeout = 5000;
  std::string URL;
  int Port = 0;
  int ResponseCode = -1;  // no reply yet
  static constexpr std::size_t kRunDescriptors = 3;

 protected:
  void Execute() override;
};

}  // namespace ostrel::alarms
