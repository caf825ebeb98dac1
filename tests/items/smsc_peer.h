// The npm `smpp` server as the SMSC of the SMS item tests (smsc_items.js,
// using the package installed in tests/peers/smpp): started on 127.0.0.1 and
// a free port, stopped with the object. Every event it reports is one JSON
// line; Field() reads one value of a line.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/smpp/peer_process.h"

namespace ostrel::items_test {

inline std::string SourceDir() {
  const char* root = std::getenv("OSTREL_TEST_SOURCE_DIR");
  return root ? root : ".";
}

class SmscPeer {
 public:
  // bind_status: the bind_transmitter_resp status; submit: a status, or
  // "silent" for an SMSC that never answers a submit_sm.
  explicit SmscPeer(const std::string& bind_status = "0", const std::string& submit = "0")
      : process_(SourceDir() + "/tests/items",
                 {"env", "NODE_PATH=" + SourceDir() + "/tests/peers/smpp/node_modules", "node",
                  "smsc_items.js", bind_status, submit}) {
    std::string line;
    if (process_.Started() && process_.ReadLine(line))
      port_ = std::atoi(Field(line, "port").c_str());
  }

  int port() const { return port_; }

  // Reads lines until `count` of them have this command; false when the
  // peer ends or falls silent first. What was read is kept in lines().
  bool WaitFor(const std::string& command, int count = 1) {
    std::string line;
    while (Count(command) < count) {
      if (!process_.ReadLine(line)) return false;
      lines_.push_back(line);
    }
    return true;
  }

  // The first line read so far with this command ("" when none).
  std::string First(const std::string& command) const {
    for (const auto& l : lines_) {
      if (Field(l, "command") == command) return l;
    }
    return {};
  }
  int Count(const std::string& command) const {
    int n = 0;
    for (const auto& l : lines_) n += Field(l, "command") == command ? 1 : 0;
    return n;
  }
  const std::vector<std::string>& lines() const { return lines_; }

  // The value of "key" in a JSON line: a string's characters (escapes kept),
  // or a number's digits; "" when absent.
  static std::string Field(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    size_t at = line.find(tag);
    if (at == std::string::npos) return {};
    at += tag.size();
    if (at < line.size() && line[at] == '"') {
      std::string out;
      for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) out += line[i++];
        out += line[i];
      }
      return out;
    }
    const size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }

 private:
  smpp::testing::PeerProcess process_;
  int port_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace ostrel::items_test
