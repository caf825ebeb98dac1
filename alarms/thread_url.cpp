#include "alarms/thread_url.h"

#include "platform/inet/connection_failure.h"

namespace ostrel::alarms {

ThreadURL::ThreadURL(std::unique_ptr<platform::HttpClient> http, THttpAlarmRequest r)
    : HTTP(std::move(http)) {
  MethodKind = r.Method == "Get" ? 1 : 2;
  URL = r.URL;
  Port = r.Port;
  HTTP->SetHandleRedirects(true);
  HTTP->SetCancelSignal(Canceller());
  HTTP->SetRedirectMax(r.RedirectMax > 0 ? r.RedirectMax : 5);
  ConnectTimeout = AlarmTimeout(r.ConnectTimeout);
  HTTP->SetConnectTimeout(ConnectTimeout);
  HTTP->SetReadTimeout(AlarmTimeout(r.ReadTimeout));
  if (MethodKind == 2) PostParams = std::move(r.PostParams);
  if (!r.ProxyServer.empty() && r.ProxyPort != 0) {
    HTTP->SetProxy(r.ProxyServer, r.ProxyPort, r.ProxyUsername, r.ProxyPassword);
  }
  if (!r.Username.empty() || !r.Password.empty()) HTTP->SetBasicAuth(r.Username, r.Password);
  Cookie = r.Cookie;
  platform::HttpRequestHeaders& h = HTTP->Request();
  h.custom = r.CustomHeaders;
  auto set = [](std::string& field, const std::string& value) {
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

void ThreadURL::Execute() {
  Begin();
  ResponseCode = 200;
  try {
    if (!Cookie.empty()) HTTP->SetCookie(Cookie);
    if (MethodKind == 1) {
      HTTP->Get(URL);
    } else {
      HTTP->Post(URL, PostParams);
    }
    ResponseCode = HTTP->ResponseCode();
    Succeed("[HTTP Alarm Sent Succeed]");
  } catch (const std::exception& e) {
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
