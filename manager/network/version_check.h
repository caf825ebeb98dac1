// ThreadURLVersionUpgrade: the manager's one check for a newer version, a
// work item of the alarm pool.
//
// The constructor takes the product key ("Ostrel"), the HTTP client (owned
// from then on), the address and the port, and prepares the client: at most
// 5 redirects, connect and read time-outs (10 s each unless given; the
// whole check, redirects included, ends by the connect time-out plus two
// read time-outs), a reply cap (kVersionReplyCap), Accept
// "text/html, */*", Content-Type "text/html", User-Agent "Mozilla/3.0", and
// an abort as soon as the pool cancels the item. Execute, on a pool thread,
// fetches the reply (only a final status in 200 to 299 counts), reads it with
// LatestVersionFromReply and frees the client. Succeeded is true only when
// all of that worked, so an item that never ran, was cancelled, failed or was
// refused never claims an answer; LatestVersion is then empty.
//
// ShowsNewVersion is the done handler's test on the main thread: the item
// completed, succeeded, named a non-empty version and it differs from the
// running one (byte-wise; any difference counts, not only a higher one).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "concurrency/zo_tp_work_item.h"
#include "platform/inet/http_client.h"

namespace ostrel::manager {

inline constexpr const char* kVersionProductKey = "Ostrel";

struct VersionCheckTimeouts {
  int connect_ms = 10000;
  int read_ms = 10000;
};

class ThreadURLVersionUpgrade : public concurrency::TZoTPWorkItem {
 public:
  ThreadURLVersionUpgrade(std::string product_key, std::unique_ptr<platform::HttpClient> http,
                          std::string url, int port, VersionCheckTimeouts timeouts = {});

  const std::string ProductKey;
  const std::string URL;
  const int Port;
  bool Succeeded = false;
  std::string LatestVersion;

 protected:
  void Execute() override;

 private:
  std::unique_ptr<platform::HttpClient> http_;
};

bool ShowsNewVersion(const ThreadURLVersionUpgrade& item, std::string_view current_version);

}  // namespace ostrel::manager
