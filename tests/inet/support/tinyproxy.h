// tinyproxy on loopback and a free port, requiring basic authentication
// (proxyuser / proxypass), started by the constructor and stopped with the
// object. With `via`, it names itself in a Via header of every request it
// passes on, so the server can tell proxied requests apart.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/inet/support/peer_process.h"

namespace ostrel::testing {

class Tinyproxy {
 public:
  explicit Tinyproxy(bool via = false) : dir_(MakeTempDir()), port_(PickFreePort()) {
    ::chmod(dir_.c_str(), 0777);  // tinyproxy drops to nobody when started as root
    std::string conf = dir_ + "/tinyproxy.conf";
    std::ofstream f(conf);
    f << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
      << "BasicAuth proxyuser proxypass\nLogFile \"" << dir_ << "/tinyproxy.log\"\n"
      << "LogLevel Info\nMaxClients 20\nDisableViaHeader " << (via ? "No" : "Yes") << "\n";
    if (::geteuid() == 0) f << "User nobody\nGroup nogroup\n";
    f.close();
    peer_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf});
    ready_ = WaitForListening(port_);
  }
  int Port() const { return port_; }
  bool Ready() const { return ready_; }

 private:
  std::string dir_;
  int port_;
  bool ready_ = false;
  std::unique_ptr<PeerProcess> peer_;
};

}  // namespace ostrel::testing
