/*
 * Implements the pool's version check: the constructor configures the owned HTTP client, Execute
 * fetches and parses the reply on a pool thread, and ShowsNewVersion judges the finished item on
 * the main thread.
 */
#include "manager/network/version_check.h"

#include "manager/network/version_reply.h"
#include "platform/inet/inet_errors.h"

namespace ostrel::manager {

ThreadURLVersionUpgrade::ThreadURLVersionUpgrade(std::string product_key,
                                                 std::unique_ptr<platform::HttpClient> http,
                                                 std::string url, int port,
                                                 VersionCheckTimeouts timeouts)
    : ProductKey(std::move(product_key)), URL(std::move(url)), Port(port), http_(std::move(http)) {
  http_->SetHandleRedirects(true);
  http_->SetRedirectMax(5);
  http_->SetConnectTimeout(timeouts.connect_ms);
  http_->SetReadTimeout(timeouts.read_ms);
  http_->SetMaxReplyBytes(kVersionReplyCap);
  // The check captures this; the client lives inside the item, so the pointer stays valid whenever
  // the client can call it.
  http_->SetAbortCheck([this] { return IsCanceled(); });
  platform::HttpRequestHeaders& h = http_->Request();
  h.accept = "text/html, */*";
  h.content_type = "text/html";
  h.user_agent = "Mozilla/3.0";
}

void ThreadURLVersionUpgrade::Execute() {
  Succeeded = false;
  LatestVersion.clear();
  try {
    const std::string body = http_->Get(URL);
    // A redirect beyond the limit returns normally; it is no answer.
    const int code = http_->ResponseCode();
    // Any final code outside 2xx becomes a failure, including a 3xx still standing when the
    // redirect limit is reached.
    if (code < 200 || code > 299) throw platform::EIdHTTPError(http_->ResponseText());
    LatestVersion = LatestVersionFromReply(body, ProductKey);
    Succeeded = true;
  } catch (...) {
    // Any failure, including a refused reply, leaves no answer.
    Succeeded = false;
    LatestVersion.clear();
  }
  try {
    http_->Disconnect();
  } catch (...) {
  }
  http_.reset();
}

bool ShowsNewVersion(const ThreadURLVersionUpgrade& item, std::string_view current_version) {
  return item.Status() == concurrency::wisCompleted && item.Succeeded &&
         !item.LatestVersion.empty() && item.LatestVersion != current_version;
}

}  // namespace ostrel::manager
