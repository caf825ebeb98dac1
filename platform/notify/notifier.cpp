/*
 * Shows notices through a sink that can be replaced, by default one that writes a captioned line
 * to stderr. Each kind allows at most one open notice: an atomic flag per kind is set when a
 * notice starts and cleared by the sink's closed callback.
 */
#include "platform/notify/notifier.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ostrel::platform {
namespace {

class StderrSink : public NoticeSink {
 public:
  void Present(NoticeKind kind, const std::string& text, std::function<void()> closed) override {
    std::string line = std::string(NoticeCaption(kind)) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Closed runs before Present returns, so with this sink the kind is free again at once.
    closed();
  }
};

std::mutex g_sink_mutex;
std::shared_ptr<NoticeSink> g_sink;
std::atomic<bool> g_open[3];

std::shared_ptr<NoticeSink> CurrentSink() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  // Created on first use; after SetNoticeSink(nullptr), the next notice creates a fresh stderr
  // sink.
  if (!g_sink) g_sink = std::make_shared<StderrSink>();
  return g_sink;
}

}  // namespace

std::string_view NoticeCaption(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::kError:
      return "Error";
    case NoticeKind::kWarning:
      return "Warning";
    case NoticeKind::kInformation:
      return "Information";
  }
  return "Information";
}

bool Notify(NoticeKind kind, const std::string& text) {
  std::atomic<bool>& open = g_open[static_cast<int>(kind)];
  // A notice of a kind that is already open is dropped and returns false.
  if (open.exchange(true)) return false;
  // Shared by the callback and the catch, so the flag is cleared once even if the sink calls
  // closed twice or calls it and then throws.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  try {
    CurrentSink()->Present(kind, text, [&open, closed] {
      if (!closed->exchange(true)) open.store(false);
    });
  } catch (...) {
    // A sink that failed to show the box must not keep the kind blocked.
    if (!closed->exchange(true)) open.store(false);
    return false;
  }
  return true;
}

void SetNoticeSink(std::shared_ptr<NoticeSink> sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

}  // namespace ostrel::platform
