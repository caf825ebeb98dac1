// The one gateway request of the HTTP-SMS alarm item and the manager's
// HTTP-SMS test.
//
// HttpSmsRequest builds the request from the channel's values and a text:
// for the method "Get" exactly, a GET of the URL template with "$MSISDN" and
// "$MESSAGE" replaced by the URL-encoded phone number and text; for any other
// method a form POST of "name=value" lines to the URL as it is (the client
// URL-encodes the values), the extra lines only when name and value are both
// set. Basic credentials only with authentication on; redirects at most 10;
// Accept "text/html, */*", Content-Type "text/html", Referer "Mozilla/3.0".
// The test's differences are options. CR and LF never reach the URL.
//
// ConfigureHttpAlarm prepares a client for a request (redirects, connect and
// read time-outs, 0 or negative meaning 5000 ms, a proxy when server and port
// are set, basic credentials when either is set, the headers that are set).
// SendHttpAlarm performs it and returns the reply body; a failed connection,
// a time-out or a reply without a status line raises the client's error, and
// a final status outside 200 to 299 raises EIdHTTPProtocolException (code,
// status line), a 3xx that ends the chain (the redirect limit reached, or no
// Location) included: the gateway never took the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alarms/thread_url.h"
#include "platform/inet/http_client.h"

namespace ostrel::alarms {

struct HttpSmsForm {
  std::string url;
  int port = 80;
  std::string method;
  std::string msisdn_name, msisdn_value;
  std::string message_name;
  std::string extra1_name, extra1_value;
  std::string extra2_name, extra2_value;
  bool use_auth = false;
  std::string username, password;
  std::string proxy_server;
  int proxy_port = 0;
  std::string proxy_username, proxy_password;
  int connect_timeout = 0;
  int read_timeout = 0;
};

struct HttpSmsOptions {
  bool add_http_prefix = false;  // GET: "http://" in front of a URL without it
  bool all_post_lines = false;   // POST: always four lines, empty ones as "="
};

THttpAlarmRequest HttpSmsRequest(const HttpSmsForm& form, const std::string& text,
                                 HttpSmsOptions options = {});

void ConfigureHttpAlarm(platform::HttpClient& http, const THttpAlarmRequest& request);

// method_kind 1 is GET, 2 a form POST of post_params.
std::string SendHttpAlarm(platform::HttpClient& http, std::uint8_t method_kind,
                          const std::string& url, const std::vector<std::string>& post_params,
                          const std::string& cookie = {});

}  // namespace ostrel::alarms
