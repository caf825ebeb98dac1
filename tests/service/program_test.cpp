// The whole program through the service host and the local control
// back-end: INSTALL, start, messages from logger, stop, UNINSTALL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/svcctl/local_service_control.h"
#include "tests/service/local_service_guard.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"

namespace ostrel::service {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? lines.size() : static_cast<std::size_t>(it - lines.begin());
}

// A fresh installation: the program in <app>/bin, no AppPath anywhere in
// the registry, so the service finds its folder as ".." of its own.
// The environment a test set for the program is taken back also when an
// assertion ended the test early.
class OstrelServiceProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"OSTREL_REGISTRY_CURRENT_USER", "OSTREL_REGISTRY_LOCAL_MACHINE",
                             "OSTREL_SERVICE_BACKEND", "OSTREL_SERVICE_REGISTRY", "OSTREL_APPPATH"})
      ::unsetenv(name);
  }
};

TEST_F(OstrelServiceProgram, InstallStartReceiveStopUninstall) {
  test::CollectorFolder app;  // the installation folder (bin, conf, log)
  test::TempDir scratch;
  const fs::path registry = scratch.path() / "services";
  fs::create_directories(app.path() / "bin");
  const fs::path program = app.path() / "bin" / "OstrelService";
  fs::copy_file(FAST_SERVICE, program);
  ::unsetenv("OSTREL_APPPATH");
  ::setenv("OSTREL_REGISTRY_CURRENT_USER", (scratch.path() / "hkcu").c_str(), 1);
  ::setenv("OSTREL_REGISTRY_LOCAL_MACHINE", (scratch.path() / "hklm").c_str(), 1);
  ::setenv("OSTREL_SERVICE_BACKEND", "local", 1);
  ::setenv("OSTREL_SERVICE_REGISTRY", registry.c_str(), 1);
  const int udp = test::FreePort(SOCK_DGRAM), tcp = test::FreePort(SOCK_STREAM);
  test::WriteIni(app,
                 {.udp_port = std::to_string(udp), .tcp_port = std::to_string(tcp), .ip_type = 0});

  platform::LocalServiceControl control(registry);
  test::LocalServiceGuard guard(control, "Ostrel", app.path() / "log");
  const std::string bin = (app.path() / "bin").string();
  ASSERT_EQ(test::RunWithInput({program.string(), "/INSTALL", "/SILENT"}, "", bin), 0);
  ASSERT_EQ(control.Query("Ostrel"), platform::ServiceState::kStopped);
  ASSERT_TRUE(control.Start("Ostrel"));
  // One reading of the log: a second one may have grown meanwhile.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> log = app.SystemLog();
    return IndexOf(log, "[INFO] Ostrel starts.") < log.size();
  })) << ::testing::PrintToString(app.SystemLog());
  EXPECT_EQ(control.Query("Ostrel"), platform::ServiceState::kRunning);

  ASSERT_EQ(test::Logger(false, udp, "demo", "over udp\n"), 0);
  ASSERT_EQ(test::Logger(true, tcp, "demo", "over tcp\n"), 0);
  ASSERT_TRUE(WaitUntil([&] { return app.BackupLines().size() == 2; }));
  std::multiset<std::string> got;
  for (auto& l : app.BackupBodies()) got.insert(l);
  EXPECT_EQ(got,
            (std::multiset<std::string>{"[127.0.0.1] [Local Use Three] [Warning]  over udp",
                                        "[127.0.0.1] [Local Use Three] [Warning] demo: over tcp"}));

  ASSERT_TRUE(control.Stop("Ostrel"));
  // Stopped means finished: "Application stops." is already written.
  ASSERT_TRUE(
      WaitUntil([&] { return control.Query("Ostrel") == platform::ServiceState::kStopped; }));
  auto log = app.SystemLog();
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
  ASSERT_EQ(test::RunWithInput({program.string(), "-uninstall", "-silent"}, "", bin), 0);
  EXPECT_EQ(control.Query("Ostrel"), platform::ServiceState::kNotInstalled);

  const std::vector<std::string> in_order = {"[INFO] Window Service Application starts.",
                                             "[INFO] Window Service Application stops.",
                                             "[INFO] Ostrel stops.", "[INFO] Application stops."};
  std::size_t last = 0;
  for (const auto& line : in_order) {
    const std::size_t at = IndexOf(log, line);
    ASSERT_LT(at, log.size()) << line << " missing from " << ::testing::PrintToString(log);
    EXPECT_GE(at, last) << line;
    last = at;
  }
  EXPECT_LT(IndexOf(log, "[INFO] Ostrel starts."), IndexOf(log, in_order[1]));
  // With TCP listening the open-file limit and the connection cap it gives.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) {
                            return l.rfind("[INFO] Open file limit ", 0) == 0 &&
                                   l.find(" TCP SysLog connections at once") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
}

TEST_F(OstrelServiceProgram, MissingConfFolderThatCannotBeMadeEndsWithErr00204) {
  test::TempDir app;
  fs::create_directories(app.path() / "log");
  std::ofstream(app.path() / "conf") << "a file where the folder should be";
  ::setenv("OSTREL_APPPATH", app.path().c_str(), 1);
  EXPECT_NE(test::RunWithInput({FAST_SERVICE}), 0);
  std::ifstream in(app.path() / "log" /
                   ("system_" + syslog::FormatDateTime(syslog::LocalNow()).substr(0, 10) + ".log"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.substr(20), "[ERROR] ERR00204 : System init directory not found.\r");
}

}  // namespace
}  // namespace ostrel::service
