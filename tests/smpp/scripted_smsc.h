// A scripted SMSC on 127.0.0.1 for relay tests: accepts any number of
// connections, frames what each sends, records every PDU and lets the test's
// handler answer, stay silent, split, delay or drop the connection. Stopping
// (or destruction) shuts every socket down and joins every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "smpp/smsc_message_smpp.h"

namespace ostrel::smpp::testing {

struct ReceivedPdu {
  int connection = 0;
  TSmppHeader header;
  TByteDynArray data;  // the whole PDU
};

class ScriptedSmsc {
 public:
  class Session {
   public:
    Session(int fd, int index) : fd_(fd), index_(index) {}
    int index() const { return index_; }
    bool Send(const TByteDynArray& bytes);
    // A response to Request with the given status and body.
    bool Respond(const ReceivedPdu& Request, uint32_t Status, const TByteDynArray& Body = {});
    // Sends in pieces with a pause between them, to split PDUs across reads.
    bool SendInPieces(const TByteDynArray& bytes, size_t pieces);
    void Close();  // shuts the connection down
    int fd() const { return fd_; }

   private:
    int fd_;
    int index_;
  };

  // Called on the connection's thread for every framed PDU, after recording it.
  using Handler = std::function<void(Session&, const ReceivedPdu&)>;

  // Answers bind (system_id "SMSC"), submit_sm (message_id "id-<sequence>"),
  // unbind and enquire_link with status 0; everything else is ignored.
  static void DefaultHandler(Session& s, const ReceivedPdu& pdu);

  explicit ScriptedSmsc(Handler handler = DefaultHandler);
  ~ScriptedSmsc();
  ScriptedSmsc(const ScriptedSmsc&) = delete;
  ScriptedSmsc& operator=(const ScriptedSmsc&) = delete;

  uint16_t port() const { return port_; }
  void Stop();

  std::vector<ReceivedPdu> Received() const;
  size_t CountOf(uint32_t commandId) const;
  // Waits (bounded by `limit`) until a recorded PDU matches; false otherwise.
  bool WaitFor(const std::function<bool(const ReceivedPdu&)>& match,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool WaitForCommand(uint32_t commandId, size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The session of connection `index` once it exists (bounded wait), else null.
  Session* WaitForSession(int index, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  void AcceptLoop();
  void ServeLoop(Session* session);

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ReceivedPdu> received_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace ostrel::smpp::testing
