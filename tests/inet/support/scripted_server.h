// A TCP server on 127.0.0.1 that plays a script written in the test, for the
// replies a real server will not give (odd greetings, refusals, silence).
//
// Each accepted connection runs the script on the server's own thread, one
// connection at a time. Lines the script reads are also kept in Received().
// The destructor stops accepting, closes everything and joins the thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class ScriptedServer {
 public:
  class Conn {
   public:
    Conn(int fd, ScriptedServer& server) : fd_(fd), server_(server) {}
    // One line without CR LF; nullopt when the peer closed or after timeout_ms.
    std::optional<std::string> ReadLine(int timeout_ms = 5000);
    // Bytes up to and including "\r\n.\r\n"; nullopt on close or time-out.
    std::optional<std::string> ReadUntilDot(int timeout_ms = 5000);
    // False once the peer is gone.
    bool Send(const std::string& text);
    // Waits up to timeout_ms for the peer to close (what it sends is dropped);
    // true when it did, so a script pacing its bytes stops with its client.
    bool PeerClosed(int timeout_ms);
    // Waits until the peer closes (or timeout_ms), reading and keeping lines.
    void DrainUntilClosed(int timeout_ms = 5000);

   private:
    int fd_;
    ScriptedServer& server_;
    std::string pending_;
  };
  using Script = std::function<void(Conn&)>;

  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::vector<std::string> Received();
  int Connections() const { return connections_.load(); }

 private:
  void Run();
  void Keep(const std::string& line);

  Script script_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace ostrel::testing
