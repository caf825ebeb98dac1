// The UDP server counts the datagrams the parse sees only the start of.
#include <gtest/gtest.h>

#include <string>

#include "syslog/udp_server.h"
#include "udp_test_util.h"

namespace ostrel::syslog {
namespace {

using testing::Collector;
using testing::LoopbackSocket;

TEST(SyslogServerCut, CountsDatagramsLongerThanTheParseOrTheBuffer) {
  struct Case {
    int buffer_size;
    std::size_t length;
    bool cut;
  } cases[] = {{8192, 1024, false}, {8192, 1025, true}, {8192, 65000, true},
               {100, 100, false},   {100, 500, true},   {0, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "buffer " << c.buffer_size << ", " << c.length << " bytes");
    Collector collector;
    TIdSyslogServer server;
    server.SetBindAddress("127.0.0.1");
    server.SetDefaultPort(0);
    server.SetBufferSize(c.buffer_size);
    server.SetOnSyslog(collector.Handler());
    server.SetActive(true);
    const std::string head = "<13>Oct  5 12:00:00 h ";
    LoopbackSocket peer;
    // Two of a kind, then one short one: the count covers every datagram.
    ASSERT_TRUE(peer.SendTo(server.BoundPort(), head + std::string(c.length - head.size(), 'x')));
    ASSERT_TRUE(peer.SendTo(server.BoundPort(), head + std::string(c.length - head.size(), 'y')));
    ASSERT_TRUE(peer.SendTo(server.BoundPort(), head + "short"));
    ASSERT_EQ(collector.WaitFor(3).size(), 3u);
    EXPECT_EQ(server.CutDatagrams(), c.cut ? 2u : 0u);
    server.SetActive(false);
    EXPECT_EQ(server.CutDatagrams(), c.cut ? 2u : 0u);  // kept after the stop
  }
}

}  // namespace
}  // namespace ostrel::syslog
