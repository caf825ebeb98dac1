/*
 * Builds and sends the HTTP-SMS gateway request. HttpSmsRequest turns form values and the text
 * into a THttpAlarmRequest. ConfigureHttpAlarm copies that request's redirect limit, time-outs,
 * proxy, credentials and headers onto a client. SendHttpAlarm then issues the GET or POST on that
 * client, so configuring must come first.
 */
#include "alarms/http_sms_send.h"

#include "alarms/alarm_work_item.h"
#include "foundation/text_helpers.h"
#include "platform/inet/inet_errors.h"
#include "platform/inet/url_encode.h"

namespace ostrel::alarms {
namespace {

std::string WithoutLineBreaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

THttpAlarmRequest HttpSmsRequest(const HttpSmsForm& f, const std::string& text,
                                 HttpSmsOptions options) {
  THttpAlarmRequest r;
  const std::string url = WithoutLineBreaks(f.url);
  // The comparison is case-sensitive, so "GET" or "get" takes the POST branch.
  if (f.method == "Get") {
    r.Method = "Get";
    // When add_http_prefix is set, the prefix is added before the placeholders are filled. Both
    // values are URL-encoded first, so a '&' or a blank in the text cannot split the query string.
    r.URL = foundation::FillSmsUrl(options.add_http_prefix ? foundation::AddHttpPrefix(url) : url,
                                   platform::UrlEncodeValue(f.msisdn_value),
                                   platform::UrlEncodeValue(text));
  } else {
    r.Method = "Post";
    r.URL = url;
    // Values go as they are; the client encodes them in the form body.
    r.PostParams = {f.msisdn_name + "=" + f.msisdn_value, f.message_name + "=" + text};
    auto extra = [&](const std::string& name, const std::string& value) {
      // With all_post_lines set, an empty pair is still appended, as "=".
      if (options.all_post_lines || (!name.empty() && !value.empty())) {
        r.PostParams.push_back(name + "=" + value);
      }
    };
    extra(f.extra1_name, f.extra1_value);
    extra(f.extra2_name, f.extra2_value);
  }
  r.Port = f.port;
  // The limit is fixed at 10 here; ConfigureHttpAlarm's fallback of 5 applies only to 0 or
  // negative values.
  r.RedirectMax = 10;
  r.ConnectTimeout = f.connect_timeout;
  r.ReadTimeout = f.read_timeout;
  r.ProxyServer = f.proxy_server;
  r.ProxyPort = f.proxy_port;
  r.ProxyUsername = f.proxy_username;
  r.ProxyPassword = f.proxy_password;
  // With authentication off, Username and Password stay empty, so ConfigureHttpAlarm sets no basic
  // credentials.
  if (f.use_auth) {
    r.Username = f.username;
    r.Password = f.password;
  }
  r.Accept = "text/html, */*";
  r.ContentType = "text/html";
  r.Referer = "Mozilla/3.0";
  return r;
}

void ConfigureHttpAlarm(platform::HttpClient& http, const THttpAlarmRequest& r) {
  http.SetHandleRedirects(true);
  http.SetRedirectMax(r.RedirectMax > 0 ? r.RedirectMax : 5);
  http.SetConnectTimeout(AlarmTimeout(r.ConnectTimeout));
  http.SetReadTimeout(AlarmTimeout(r.ReadTimeout));
  // Both a server and a non-zero port are needed; otherwise SetProxy is not called at all.
  if (!r.ProxyServer.empty() && r.ProxyPort != 0) {
    http.SetProxy(r.ProxyServer, r.ProxyPort, r.ProxyUsername, r.ProxyPassword);
  }
  if (!r.Username.empty() || !r.Password.empty()) http.SetBasicAuth(r.Username, r.Password);
  platform::HttpRequestHeaders& h = http.Request();
  // The custom header list is replaced as a whole, not merged with the client's existing one.
  h.custom = r.CustomHeaders;
  auto set = [](std::string& field, const std::string& value) {
    // An empty value leaves the client's current header as it was rather than clearing it.
    if (!value.empty()) field = value;
  };
  set(h.accept, r.Accept);
  set(h.accept_charset, r.AcceptCharSet);
  set(h.accept_encoding, r.AcceptEncoding);
  set(h.accept_language, r.AcceptLanguage);
  set(h.content_encoding, r.ContentEncoding);
  set(h.content_language, r.ContentLanguage);
  set(h.content_type, r.ContentType);
  set(h.content_version, r.ContentVersion);
  set(h.referer, r.Referer);
  set(h.user_agent, r.UserAgent);
}

std::string SendHttpAlarm(platform::HttpClient& http, std::uint8_t method_kind,
                          const std::string& url, const std::vector<std::string>& post_params,
                          const std::string& cookie) {
  if (!cookie.empty()) http.SetCookie(cookie);
  // Any method_kind other than 1 posts, including 0 and 3.
  std::string reply = method_kind == 1 ? http.Get(url) : http.Post(url, post_params);
  // The client returns a redirect that ends the chain; the gateway took no message.
  const int code = http.ResponseCode();
  // A 204 with an empty body counts as success; for example a final 404 raises with code 404.
  if (code < 200 || code > 299) throw platform::EIdHTTPProtocolException(code, http.ResponseText());
  return reply;
}

}  // namespace ostrel::alarms
