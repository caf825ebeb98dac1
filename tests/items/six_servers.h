// The six real servers of the all-channel tests, each on 127.0.0.1 and a free
// port, started by the constructor and stopped with the object: aiosmtpd,
// the recording HTTP server, a UDP receiver for forwarded syslog, snmptrapd
// (accepting the community "alarmers"), Net::SNPP::Server and the npm smpp
// server. What each received is read back from `dir` and the peers.
#pragma once

#include <string>

#include "tests/alarms/udp_receiver.h"
#include "tests/inet/support/peer_process.h"
#include "tests/items/smsc_peer.h"
#include "tests/snmp/snmptrapd_peer.h"

namespace ostrel::items_test {

struct SixServers {
  SixServers()
      : dir(testing::MakeTempDir()),
        smtp({"/usr/bin/python3", testing::SourceDir() + "/tests/peers/smtp/smtp_peer.py", "--out",
              dir + "/mail"}),
        http({"/usr/bin/python3", testing::SourceDir() + "/tests/peers/http/http_peer.py", "--out",
              dir + "/http"}),
        snpp({"/usr/bin/perl", testing::SourceDir() + "/tests/peers/snpp/snpp_peer.pl", "--out",
              dir + "/pages"}),
        trapd("authCommunity log alarmers\n") {}
  std::string dir;
  testing::PeerProcess smtp, http, snpp;
  testing::UdpReceiver syslog;
  snmp::test::SnmptrapdPeer trapd;
  SmscPeer smsc;
};

}  // namespace ostrel::items_test
