/*
 * These tests check loading and saving SysInit.ini through the settings table and both loaders.
 * LoadConfig reads every key, while LoadServiceConfig skips the keys marked manager_only.
 * ExpectedKeys gives each key a getter that renders the setting as text, a setter that stores a
 * sample, and the default and sample texts. Tests use it to prove that the table holds exactly
 * these keys, that a missing or unreadable file gives every default, and that a save then a load
 * returns every sample. Other tests cover clamping and parsing of stored numbers, the layout and
 * mode of the saved file, keeping lines the table does not know, refusing values with line breaks,
 * warnings for missing files and local-host fallbacks, and facility colours.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/config_io.h"
#include "foundation/local_host_info.h"
#include "foundation/settings_table.h"
#include "platform/host/local_host.h"
#include "tests/foundation/foundation_fixture.h"

namespace ostrel::foundation {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Every key with its default as the loaders must produce it, and a sample
// value that differs from the default and survives a save and a load.
struct Expected {
  const char* section;
  const char* key;
  // Renders the current value as text so it can be compared with default_text or sample_text
  // whatever its type.
  std::function<std::string(const Settings&)> get;
  // Stores a value that differs from the default, so a save then a load shows the key really
  // round-trips.
  std::function<void(Settings&)> set_sample;
  std::string default_text;
  std::string sample_text;
  // True for keys only LoadConfig reads. LoadServiceConfig leaves these untouched, so default
  // checks skip them for that loader.
  bool manager_only;
};

// Booleans are compared as "1"/"0", and the sample is always the negated default, so a sample can
// never equal its default.
#define B(sec, key, var, def, mgr)                                                     \
  Expected {                                                                           \
    sec, key, [](const Settings& s) { return std::string(s.var ? "1" : "0"); },        \
        [](Settings& s) { s.var = !(def); }, (def) ? "1" : "0", (def) ? "0" : "1", mgr \
  }
// Integers are compared through to_string, with an explicit sample value.
#define I(sec, key, var, def, sample, mgr)                                                    \
  Expected {                                                                                  \
    sec, key, [](const Settings& s) { return std::to_string(s.var); },                        \
        [](Settings& s) { s.var = sample; }, std::to_string(def), std::to_string(sample), mgr \
  }
// String settings are compared as stored, without conversion.
#define T(sec, key, var, def, sample, mgr)                                                       \
  Expected {                                                                                     \
    sec, key, [](const Settings& s) { return s.var; }, [](Settings& s) { s.var = sample; }, def, \
        sample, mgr                                                                              \
  }

// Built fresh on each call; tests call it more than once and rely on the same order and contents
// every time.
std::vector<Expected> ExpectedKeys() {
  std::vector<Expected> e = {
      B("System", "isDebug", isDebug, false, false),
      B("System", "InitStart", InitStart, true, false),
      B("System", "SysLogUDPEnable", SysLogUDPEnable, true, false),
      T("System", "SysLogPort", SysLogPort, "514", "1514", false),
      I("System", "SysLogBufferSize", SysLogBufferSize, 8192, 65535, false),
      I("System", "SysLogMessageIPType", SysLogMessageIPType, 1, 0, false),
      B("System", "SysLogTCPEnable", SysLogTCPEnable, false, false),
      T("System", "SysLogTCPPort", SysLogTCPPort, "1468", "6514", false),
      I("System", "SysLogTCPTimeout", SysLogTCPTimeout, 5000, 2500, false),
      I("System", "WindowWidth", WindowWidth, 800, 1024, true),
      I("System", "WindowHeight", WindowHeight, 600, 700, true),
      B("System", "ShowFunctionBar", ShowFunctionBar, true, true),
      B("System", "RunAsService", RunAsService, false, true),
      B("System", "RunAsWinService", RunAsWinService, false, true),
      B("System", "ShowWindowAlarmLog", ShowWindowAlarmLog, true, true),
      I("System", "ShowLogItem", ShowLogItem, 100, 0, true),
      T("System Log", "Filename", SystemLogFilename, "system_", "sys-", false),
      I("System Log", "HouseKeepDay", SystemLogHouseKeepDay, 7, 30, false),
      B("SysLog File Backup", "Enable", BackupEnable, false, false),
      // FilenamePath: its default is LogDir, checked separately.
      T("SysLog File Backup", "Filename", BackupFilename, "syslog_", "bak_", false),
      I("SysLog File Backup", "HouseKeepDay", BackupHouseKeepDay, 7, 14, false),
      I("Alarming", "NoConcurrentAlarm", NoConcurrentAlarm, 500, 50, false),
      I("Alarming", "NoQueuingAlarm", NoQueuingAlarm, 1000, 100, false),
      I("Alarming", "QueningSecond", QueningSecond, 600, 60, false),
      B("SMTP Alarm", "Enable", SmtpEnable, false, false),
      T("SMTP Alarm", "IP", SmtpIP, "", "10.0.0.1", false),
      I("SMTP Alarm", "Port", SmtpPort, 25, 587, false),
      T("SMTP Alarm", "EmailAddress", SmtpEmailAddress, "", "ops@example.org", false),
      T("SMTP Alarm", "MailAgent", SmtpMailAgent, "", "Ostrel", false),
      T("SMTP Alarm", "FromAddress", SmtpFromAddress, "", "ostrel@example.org", false),
      I("SMTP Alarm", "Authentication Type", SmtpAuthenticationType, 0, 1, false),
      T("SMTP Alarm", "Username", SmtpUsername, "", "smtp-user", false),
      T("SMTP Alarm", "Password", SmtpPassword, "", "p=ss;word", false),
      I("SMTP Alarm", "Timeout", SmtpTimeout, 5000, 1, false),
      I("SMTP Alarm", "ReadTimeout", SmtpReadTimeout, 5000, 7000, false),
      B("SMS Alarm", "Enable", SmsEnable, false, false),
      T("SMS Alarm", "IP", SmsIP, "", "10.0.0.2", false),
      I("SMS Alarm", "Port", SmsPort, 50111, 2775, false),
      T("SMS Alarm", "OA", SmsOA, "", "Ostrel", false),
      B("SMS Alarm", "Authentication Enable", SmsAuthenticationEnable, false, false),
      T("SMS Alarm", "Username", SmsUsername, "", "smpp", false),
      T("SMS Alarm", "Password", SmsPassword, "", "smpp-pw", false),
      I("SMS Alarm", "Version", SmsVersion, 34, 52, false),
      T("SMS Alarm", "SystemType", SmsSystemType, "TCP", "VMA", false),
      I("SMS Alarm", "TON", SmsTON, 1, 0, false),
      I("SMS Alarm", "NPI", SmsNPI, 1, 0, false),
      I("SMS Alarm", "DestTON", SmsDestTON, 1, 2, false),
      I("SMS Alarm", "DestNPI", SmsDestNPI, 1, 3, false),
      I("SMS Alarm", "OrigTON", SmsOrigTON, 1, 5, false),
      I("SMS Alarm", "OrigNPI", SmsOrigNPI, 1, 9, false),
      T("SMS Alarm", "Phone", SmsPhone, "", "+4912345", false),
      I("SMS Alarm", "Timeout", SmsTimeout, 5000, 9000, false),
      B("HTTP-SMS Alarm", "Enable", HttpSmsEnable, false, false),
      T("HTTP-SMS Alarm", "URL", HttpSmsURL, "", "http://gw/send?to=$MSISDN&t=$MESSAGE", false),
      I("HTTP-SMS Alarm", "Port", HttpSmsPort, 80, 8080, false),
      T("HTTP-SMS Alarm", "Method", HttpSmsMethod, "Get", "Post", false),
      B("HTTP-SMS Alarm", "Authentication Enable", HttpSmsAuthenticationEnable, false, false),
      T("HTTP-SMS Alarm", "Username", HttpSmsUsername, "", "hu", false),
      T("HTTP-SMS Alarm", "Password", HttpSmsPassword, "", "hp", false),
      T("HTTP-SMS Alarm", "ProxyServer", HttpSmsProxyServer, "", "proxy", false),
      I("HTTP-SMS Alarm", "ProxyPort", HttpSmsProxyPort, 0, 3128, false),
      T("HTTP-SMS Alarm", "ProxyUsername", HttpSmsProxyUsername, "", "pu", false),
      T("HTTP-SMS Alarm", "ProxyPassword", HttpSmsProxyPassword, "", "pp", false),
      T("HTTP-SMS Alarm", "MSISDN FieldName", HttpSmsMSISDNFieldName, "", "to", false),
      T("HTTP-SMS Alarm", "MSISDN FieldValue", HttpSmsMSISDNFieldValue, "", "$MSISDN", false),
      T("HTTP-SMS Alarm", "MESSAGE FieldName", HttpSmsMESSAGEFieldName, "", "text", false),
      T("HTTP-SMS Alarm", "Extra Field1 Name", HttpSmsExtraField1Name, "", "e1", false),
      T("HTTP-SMS Alarm", "Extra Field1 Value", HttpSmsExtraField1Value, "", "v1", false),
      T("HTTP-SMS Alarm", "Extra Field2 Name", HttpSmsExtraField2Name, "", "e2", false),
      T("HTTP-SMS Alarm", "Extra Field2 Value", HttpSmsExtraField2Value, "", "v2", false),
      I("HTTP-SMS Alarm", "Timeout", HttpSmsTimeout, 5000, 3000, false),
      I("HTTP-SMS Alarm", "ReadTimeout", HttpSmsReadTimeout, 5000, 4000, false),
      B("SysLog Alarm", "Enable", SysLogAlarmEnable, false, false),
      T("SysLog Alarm", "IP", SysLogAlarmIP, "", "10.0.0.3", false),
      I("SysLog Alarm", "Port", SysLogAlarmPort, 514, 10514, false),
      I("SysLog Alarm", "Timeout", SysLogAlarmTimeout, 5000, 1500, false),
      B("SNMP Alarm", "Enable", SnmpEnable, false, false),
      T("SNMP Alarm", "IP", SnmpIP, "", "10.0.0.4", false),
      I("SNMP Alarm", "Port", SnmpPort, 161, 1161, false),
      I("SNMP Alarm", "TrapPort", SnmpTrapPort, 162, 1162, false),
      T("SNMP Alarm", "LocalEngineID", SnmpLocalEngineID, "", "8000000001", false),
      T("SNMP Alarm", "Localhost", SnmpLocalhost, "", "10.0.0.9", false),
      I("SNMP Alarm", "Version", SnmpVersion, 1, 3, false),
      T("SNMP Alarm", "TrapOID", SnmpTrapOID, "", "1.3.6.1.4.1.1", false),
      T("SNMP Alarm", "Community", SnmpCommunity, "", "public", false),
      T("SNMP Alarm", "Enterprise", SnmpEnterprise, "", "1.3.6.1.4.1", false),
      T("SNMP Alarm", "Username", SnmpUsername, "", "su", false),
      T("SNMP Alarm", "Password", SnmpPassword, "", " s\"p ", false),
      B("SNPP Alarm", "Enable", SnppEnable, false, false),
      T("SNPP Alarm", "IP", SnppIP, "", "10.0.0.5", false),
      I("SNPP Alarm", "Port", SnppPort, 7777, 444, false),
      T("SNPP Alarm", "PagerID", SnppPagerID, "", "pager-1", false),
      I("SNPP Alarm", "Timeout", SnppTimeout, 5000, 6000, false),
      I("SNPP Alarm", "ReadTimeout", SnppReadTimeout, 5000, 6500, false),
  };
  // The 24 facility keys in index order: key i maps to FacilityColorName[i]. Each defaults to
  // "Black", takes the sample "Red" for odd i and "Teal" for even i, and is read only by
  // LoadConfig.
  static const char* kMessageKeys[24] = {
      "Kernel",         "UserLevel",    "MailSystem",  "SystemDaemon",  "SecurityOne",
      "Syslogd",        "LPR",          "NNTP",        "UUCP",          "ClockDaemonOne",
      "SecurityTwo",    "FTPDaemon",    "NTP",         "LogAudit",      "LogAlert",
      "ClockDaemonTwo", "LocalUseZero", "LocalUseOne", "LocalUseTwo",   "LocalUseThree",
      "LocalUseFour",   "LocalUseFive", "LocalUseSix", "LocalUseSeven",
  };
  for (int i = 0; i < 24; ++i) {
    e.push_back(Expected{"Message", kMessageKeys[i],
                         [i](const Settings& s) { return s.FacilityColorName[i]; },
                         [i](Settings& s) { s.FacilityColorName[i] = i % 2 ? "Red" : "Teal"; },
                         "Black", i % 2 ? "Red" : "Teal", true});
  }
  return e;
}

#undef B
#undef I
#undef T

class ConfigTest : public FoundationTest {};

TEST_F(ConfigTest, TableCoversEveryKeyOfTheLoaders) {
  std::set<std::string> expected;
  // Keys are compared as "section/key" strings in sets, so both a missing key and an extra key
  // fail the equality.
  for (const Expected& e : ExpectedKeys()) expected.insert(std::string(e.section) + "/" + e.key);
  // FilenamePath is added by hand because its default is the runtime log folder, not a fixed text.
  expected.insert("SysLog File Backup/FilenamePath");
  std::set<std::string> actual;
  for (const SettingKey& k : SettingKeys()) {
    actual.insert(std::string(k.section) + "/" + std::string(k.key));
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(ConfigTest, MissingFileLoadsEveryDefault) {
  // No file exists here, so every value comes from the defaults and no notice is shown.
  LoadConfig();
  SettingsSnapshot s = CurrentSettings();
  for (const Expected& e : ExpectedKeys()) {
    EXPECT_EQ(e.get(*s), e.default_text) << e.section << "/" << e.key;
  }
  EXPECT_EQ(s->BackupFilenamePath, LogDir());
  EXPECT_TRUE(s->IniMissing);
  // The service path is derived from the application folder even when the file is missing.
  EXPECT_EQ(s->ServiceExePath, app_.path() + "/bin/OstrelService");
  // The one cached local-host lookup.
  EXPECT_EQ(s->HostName, platform::LocalHostName());
  EXPECT_EQ(s->LocalIP, platform::LocalIPv4());
  // The local address is filled even without a file, from the same lookup the host name comes
  // from.
  EXPECT_FALSE(s->LocalIP.empty());
  EXPECT_TRUE(sink_->notices().empty());
}

// Lines of every system log file that end with `tail` after the time stamp.
int LoggedLines(const std::string& log_dir, const std::string& tail) {
  int n = 0;
  for (auto& f : std::filesystem::directory_iterator(log_dir)) {
    const std::string text = ReadFile(f.path());
    // The leading space matches the gap after the time stamp, and the trailing CRLF anchors the
    // tail at the end of a line. Moving one past each match keeps the search going so repeats are
    // counted.
    for (size_t at = 0; (at = text.find(" " + tail + "\r\n", at)) != std::string::npos; ++at) ++n;
  }
  return n;
}

// Each loader tells a missing file in one warning line naming the path it
// looked at; a file that is there, even empty or unreadable, is no such line.
TEST_F(ConfigTest, MissingFileIsToldInOneWarningLine) {
  const std::string line =
      "[WARMING] System init file " + IniPath() + " not found: the default settings are used.";
  LoadConfig();
  // Each loader adds exactly one such line for the same path.
  EXPECT_EQ(LoggedLines(LogDir(), line), 1);
  LoadServiceConfig();
  EXPECT_EQ(LoggedLines(LogDir(), line), 2);
  EXPECT_TRUE(sink_->notices().empty());  // a line, no box

  // An empty file counts as present, so neither loader adds a line.
  WriteFile(IniPath(), "");
  LoadConfig();
  LoadServiceConfig();
  std::filesystem::remove(IniPath());
  std::filesystem::create_directory(IniPath());
  // A folder at the ini path exists but cannot be read as a file. It gives a box and no new "not
  // found" line.
  LoadServiceConfig();  // ERR00203, not "not found"
  EXPECT_EQ(LoggedLines(LogDir(), line), 2);
  EXPECT_EQ(sink_->notices().size(), 1u);
}

// SysInit.ini as many Windows editors save it, with a UTF-8 byte-order mark
// before [System]: both loaders read it as without the mark, and a save keeps
// the mark.
TEST_F(ConfigTest, ByteOrderMarkedFileLoadsAndSavesLikeAnyOther) {
  const std::string bom = "\xEF\xBB\xBF";
  WriteFile(IniPath(), bom + "[System]\r\nSysLogPort=1514\r\nSysLogTCPPort=1600\r\n");
  LoadServiceConfig();
  EXPECT_EQ(CurrentSettings()->SysLogPort, "1514");
  LoadConfig();
  EXPECT_EQ(CurrentSettings()->SysLogTCPPort, "1600");
  UpdateSettings([](Settings& s) { s.SysLogPort = "2514"; });
  ASSERT_TRUE(SaveConfig(WindowSize{800, 600}));
  const std::string text = ReadFile(IniPath());
  // The save writes LF line ends even though the input used CRLF, and keeps the mark once at the
  // very start; the search from offset 1 shows there is no second copy.
  EXPECT_EQ(text.rfind(bom + "[System]\nSysLogPort=2514\nSysLogTCPPort=1600\n", 0), 0u)
      << text.substr(0, 80);
  EXPECT_EQ(text.find(bom, 1), std::string::npos);
  // Clearing the value in memory before reloading shows that 2514 really came from the saved file.
  UpdateSettings([](Settings& s) { s.SysLogPort.clear(); });
  LoadServiceConfig();
  EXPECT_EQ(CurrentSettings()->SysLogPort, "2514");
}

// A lookup that fell back is reported as the warning the socket layer's
// failure chooses.
TEST(LocalHostWarningsTest, EachFallbackChoosesItsWarning) {
  const std::string not_found = "Socket Error # 11001 Host not found.";
  const struct {
    int name_error;
    std::string address_error;
    std::vector<std::string> warnings;
  } cases[] = {
      {0, "", {}},
      {10036, "", {"ERR00304 : Network is in progress."}},
      {10050, "", {"ERR00303 : Network is down."}},
      {10093, "", {"ERR00302 : Winsock is not initialised."}},
      {10014, "", {}},  // any other code chooses none
      {0, not_found, {"ERR00305 : Network connection fail. : " + not_found}},
      {10050,
       not_found,
       {"ERR00303 : Network is down.", "ERR00305 : Network connection fail. : " + not_found}},
  };
  for (const auto& c : cases) {
    // An empty address error adds no warning. A non-empty one adds ERR00305 with the error text
    // appended, after any warning chosen by the name error.
    EXPECT_EQ(LocalHostWarnings({c.name_error, c.address_error}), c.warnings)
        << c.name_error << " " << c.address_error;
  }
}

TEST_F(ConfigTest, StoredValuesAreClampedAndParsed) {
  struct Case {
    const char* section;
    const char* key;
    const char* stored;
    std::function<int32_t(const Settings&)> get;
    int32_t expected;
  } cases[] = {
      {"System", "SysLogBufferSize", "4096", [](auto& s) { return s.SysLogBufferSize; }, 8192},
      {"System", "SysLogBufferSize", "8193", [](auto& s) { return s.SysLogBufferSize; }, 8193},
      {"System", "SysLogBufferSize", "65535", [](auto& s) { return s.SysLogBufferSize; }, 65535},
      {"System", "SysLogBufferSize", "65536", [](auto& s) { return s.SysLogBufferSize; }, 65535},
      {"System", "SysLogBufferSize", "2147483647", [](auto& s) { return s.SysLogBufferSize; },
       65535},
      {"System", "SysLogMessageIPType", "-5", [](auto& s) { return s.SysLogMessageIPType; }, 1},
      {"System", "SysLogMessageIPType", "0", [](auto& s) { return s.SysLogMessageIPType; }, 0},
      {"System", "SysLogMessageIPType", "7", [](auto& s) { return s.SysLogMessageIPType; }, 7},
      {"System", "SysLogTCPTimeout", "0", [](auto& s) { return s.SysLogTCPTimeout; }, 5000},
      {"System", "WindowWidth", "0", [](auto& s) { return s.WindowWidth; }, 0},
      {"System", "WindowWidth", "-1", [](auto& s) { return s.WindowWidth; }, 800},
      {"System", "WindowHeight", "-1", [](auto& s) { return s.WindowHeight; }, 600},
      {"System", "ShowLogItem", "0", [](auto& s) { return s.ShowLogItem; }, 0},
      {"System", "ShowLogItem", "-2", [](auto& s) { return s.ShowLogItem; }, 100},
      {"System Log", "HouseKeepDay", "0", [](auto& s) { return s.SystemLogHouseKeepDay; }, 7},
      {"SysLog File Backup", "HouseKeepDay", "-3", [](auto& s) { return s.BackupHouseKeepDay; }, 7},
      {"Alarming", "NoConcurrentAlarm", "0", [](auto& s) { return s.NoConcurrentAlarm; }, 500},
      {"Alarming", "NoQueuingAlarm", "0", [](auto& s) { return s.NoQueuingAlarm; }, 1000},
      {"Alarming", "QueningSecond", "0", [](auto& s) { return s.QueningSecond; }, 600},
      {"SMTP Alarm", "Timeout", "0", [](auto& s) { return s.SmtpTimeout; }, 5000},
      {"SMTP Alarm", "ReadTimeout", "-1", [](auto& s) { return s.SmtpReadTimeout; }, 5000},
      {"SMS Alarm", "Timeout", "0", [](auto& s) { return s.SmsTimeout; }, 5000},
      {"HTTP-SMS Alarm", "Timeout", "0", [](auto& s) { return s.HttpSmsTimeout; }, 5000},
      {"HTTP-SMS Alarm", "ReadTimeout", "0", [](auto& s) { return s.HttpSmsReadTimeout; }, 5000},
      {"SysLog Alarm", "Timeout", "0", [](auto& s) { return s.SysLogAlarmTimeout; }, 5000},
      {"SNMP Alarm", "Version", "0", [](auto& s) { return s.SnmpVersion; }, 1},
      {"SNMP Alarm", "Version", "-4", [](auto& s) { return s.SnmpVersion; }, 1},
      {"SNMP Alarm", "Version", "2", [](auto& s) { return s.SnmpVersion; }, 2},
      {"SNMP Alarm", "Version", "9", [](auto& s) { return s.SnmpVersion; }, 3},
      {"SNPP Alarm", "Timeout", "0", [](auto& s) { return s.SnppTimeout; }, 5000},
      {"SNPP Alarm", "ReadTimeout", "0", [](auto& s) { return s.SnppReadTimeout; }, 5000},
      {"SMTP Alarm", "Port", "0x1BB", [](auto& s) { return s.SmtpPort; }, 443},
      {"SMTP Alarm", "Port", "abc", [](auto& s) { return s.SmtpPort; }, 25},
      {"SMTP Alarm", "Port", "-25", [](auto& s) { return s.SmtpPort; }, -25},
      {"SMTP Alarm", "Enable", "2", [](auto& s) { return s.SmtpEnable ? 1 : 0; }, 1},
      {"SMTP Alarm", "Enable", "yes", [](auto& s) { return s.SmtpEnable ? 1 : 0; }, 0},
      {"System", "InitStart", "yes", [](auto& s) { return s.InitStart ? 1 : 0; }, 1},
      {"System", "InitStart", "0", [](auto& s) { return s.InitStart ? 1 : 0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.stored);
    // Each case writes a file holding only its own key, so every other key takes its default and
    // cannot affect the result.
    WriteFile(IniPath(), "[" + std::string(c.section) + "]\n" + c.key + "=" + c.stored + "\n");
    LoadConfig();
    EXPECT_EQ(c.get(*CurrentSettings()), c.expected);
  }
}

TEST_F(ConfigTest, SaveThenLoadGivesEveryValueBack) {
  UpdateSettings([](Settings& s) {
    // Every key gets its sample, and BackupFilenamePath gets a value unlike its log-folder
    // default.
    for (const Expected& e : ExpectedKeys()) e.set_sample(s);
    s.BackupFilenamePath = "/var/backup/";
  });
  SaveConfig(WindowSize{1024, 700});
  ASSERT_TRUE(sink_->notices().empty());
  UpdateSettings([](Settings& s) {
    // Settings are reset to defaults before the load, keeping only the three path fields the
    // loader needs to find the file, so every value checked below must come from the file.
    Settings fresh;
    fresh.AppPath = s.AppPath;
    fresh.LogDir = s.LogDir;
    fresh.IniPath = s.IniPath;
    s = fresh;
  });
  LoadConfig();
  SettingsSnapshot s = CurrentSettings();
  for (const Expected& e : ExpectedKeys()) {
    // isDebug is never written, so it loads its default.
    const std::string& want = std::string(e.key) == "isDebug" ? e.default_text : e.sample_text;
    EXPECT_EQ(e.get(*s), want) << e.section << "/" << e.key;
  }
  EXPECT_EQ(s->BackupFilenamePath, "/var/backup/");
  EXPECT_FALSE(s->IniMissing);
  // Colours are resolved from the loaded names: the even index holds "Teal", giving {0,128,128},
  // and the odd one "Red", giving {255,0,0}.
  EXPECT_EQ(s->FacilityColor[0], (Color{0, 128, 128}));
  EXPECT_EQ(s->FacilityColor[1], (Color{255, 0, 0}));
}

TEST_F(ConfigTest, SavedFileLayout) {
  // isDebug is set in memory and then reloaded from the missing file. The save below must still
  // leave it out.
  UpdateSettings([](Settings& s) { s.isDebug = true; });
  LoadConfig();  // defaults
  // The saved width comes from the WindowSize argument, not the settings, so 1 in memory is
  // written as 640.
  UpdateSettings([](Settings& s) { s.WindowWidth = 1; });
  SaveConfig(WindowSize{640, 480});
  const std::string text = ReadFile(IniPath());
  EXPECT_EQ(text.find("isDebug"), std::string::npos);
  // A key absent from the file is written with a lower-case first letter, as "runAsWinService".
  EXPECT_NE(text.find("\nrunAsWinService=0\n"), std::string::npos);
  EXPECT_NE(text.find("\nWindowWidth=640\nWindowHeight=480\n"), std::string::npos);
  EXPECT_NE(text.find("[System Log]\nHouseKeepDay=7\nFilename=system_\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[System]\n", 0), 0u);
  size_t last = 0;
  for (const char* section : {"[System]", "[System Log]", "[SysLog File Backup]", "[Alarming]",
                              "[SMTP Alarm]", "[SMS Alarm]", "[HTTP-SMS Alarm]", "[SysLog Alarm]",
                              "[SNMP Alarm]", "[SNPP Alarm]", "[Message]"}) {
    size_t at = text.find(std::string("\n") + section + "\n");
    // [System] opens the file, so it has no newline before it; the rfind above has already checked
    // that it is at offset 0.
    if (std::string(section) == "[System]") at = 0;
    ASSERT_NE(at, std::string::npos) << section;
    // Each section must start at or after the one before, which fixes the order in which sections
    // are written.
    EXPECT_GE(at, last) << section;
    last = at;
  }
  struct stat st {};
  ASSERT_EQ(stat(IniPath().c_str(), &st), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, SaveKeepsWhatTheTableDoesNotKnow) {
  WriteFile(IniPath(),
            "; written by hand\n[System]\nisDebug=1\nRunAsWinService=1\nCustom=keep me\n"
            "[Extra]\nA=b\n");
  LoadConfig();
  EXPECT_TRUE(SaveConfig(WindowSize{800, 600}));
  const std::string text = ReadFile(IniPath());
  // The comment, the existing keys with their own spelling, the unknown key and the unknown
  // section all survive in place.
  EXPECT_EQ(
      text.rfind("; written by hand\n[System]\nisDebug=1\nRunAsWinService=1\nCustom=keep me\n", 0),
      0u);
  EXPECT_NE(text.find("[Extra]\nA=b\n"), std::string::npos);
  // Because RunAsWinService already exists, no second, lower-cased copy is added.
  EXPECT_EQ(text.find("runAsWinService"), std::string::npos);
  // isDebug=1 in the file is loaded, even though a save never writes that key.
  EXPECT_TRUE(CurrentSettings()->isDebug);
}

TEST_F(ConfigTest, LineBreakInAValueSavesNothing) {
  WriteFile(IniPath(), "[SMTP Alarm]\nPassword=old\n");
  LoadConfig();
  UpdateSettings([](Settings& s) { s.SmtpPassword = "x\r\n[System]\r\nisDebug=1"; });
  // A value containing CR or LF makes the save return false and leaves the file byte for byte as
  // it was.
  EXPECT_FALSE(SaveConfig(WindowSize{800, 600}));
  EXPECT_EQ(ReadFile(IniPath()), "[SMTP Alarm]\nPassword=old\n");
  std::vector<Notice> notices = sink_->notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, platform::NoticeKind::kWarning);
  // The refusal is reported with the ERR00203 warning, the same text an unreadable file gives.
  EXPECT_EQ(notices[0].text.rfind("ERR00203 : System init file not found. : ", 0), 0u);
}

TEST_F(ConfigTest, FailedReadStillGivesDefaultsAndClamps) {
  std::filesystem::create_directory(IniPath());  // exists, but cannot be read as a file
  for (bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "LoadConfig" : "LoadServiceConfig");
    // Each pass resets settings to defaults, keeping only the path fields, and installs a new
    // sink, so every value and notice checked comes from this one load.
    UpdateSettings([](Settings& s) {
      Settings stale;
      stale.AppPath = s.AppPath;
      stale.LogDir = s.LogDir;
      stale.IniPath = s.IniPath;
      s = stale;
    });
    auto sink = std::make_shared<RecordingSink>();
    platform::SetNoticeSink(sink);
    manager ? LoadConfig() : LoadServiceConfig();
    SettingsSnapshot s = CurrentSettings();
    for (const Expected& e : ExpectedKeys()) {
      // The service loader leaves manager-only keys alone, so only the keys it reads must show
      // defaults.
      if (manager || !e.manager_only) {
        EXPECT_EQ(e.get(*s), e.default_text) << e.section << "/" << e.key;
      }
    }
    EXPECT_EQ(s->BackupFilenamePath, LogDir());
    EXPECT_FALSE(s->LocalIP.empty());
    if (manager) {
      EXPECT_EQ(s->ServiceExePath, app_.path() + "/bin/OstrelService");
      EXPECT_EQ(s->FacilityColor[5], (Color{0, 0, 0}));
    }
    std::vector<Notice> notices = sink->notices();
    // An unreadable file gives exactly one warning box per load.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::kWarning);
    EXPECT_EQ(notices[0].text.rfind("ERR00203 : System init file not found. : ", 0), 0u);
  }
  // The warnings also went to the system log at level 4.
  int logged = 0;
  for (auto& f : std::filesystem::directory_iterator(LogDir())) {
    const std::string text = ReadFile(f.path());
    for (size_t at = 0; (at = text.find(" [WARMING] ERR00203 : System init file not found. : ",
                                        at)) != std::string::npos;
         ++at) {
      ++logged;
    }
  }
  // One line per loader, two loads in all.
  EXPECT_EQ(logged, 2);
}

TEST_F(ConfigTest, StartUpSequenceOfAProgram) {
  PublishSettings(Settings{});
  const std::string app = app_.path() + "/install";
  std::filesystem::create_directory(app);
  setenv("OSTREL_APPPATH", app.c_str(), 1);
  std::string path;
  // The path is looked up from the environment variable, which is removed right after so no later
  // lookup uses it.
  GetAppPath(path);
  unsetenv("OSTREL_APPPATH");
  UpdateSettings([&](Settings& s) { s.AppPath = path; });
  ASSERT_TRUE(CheckLogDir());
  ASSERT_TRUE(CheckConfDir());
  WriteFile(app + "/conf/SysInit.ini",
            "[System]\nSysLogPort=1514\n[SysLog File Backup]\nEnable=1\n");
  LoadServiceConfig();
  WriteSystemLog("Application stops.", llInfo);
  SettingsSnapshot s = CurrentSettings();
  EXPECT_EQ(s->SysLogPort, "1514");
  EXPECT_TRUE(s->BackupEnable);
  // With no FilenamePath in the file, the backup folder defaults to the log folder created by
  // CheckLogDir.
  EXPECT_EQ(s->BackupFilenamePath, app + "/log/");
  int files = 0;
  for (auto& f : std::filesystem::directory_iterator(app + "/log")) {
    EXPECT_EQ(f.path().filename().string().rfind("system_", 0), 0u);
    EXPECT_NE(ReadFile(f.path()).find(" [INFO] Application stops.\r\n"), std::string::npos);
    ++files;
  }
  // Only the system log file exists, so backup writes made nothing during start-up.
  EXPECT_EQ(files, 1);
}

TEST_F(ConfigTest, ServiceReaderSkipsTheManagerKeys) {
  WriteFile(IniPath(),
            "[System]\nWindowWidth=1000\nShowLogItem=5\nSysLogPort=1514\n[Message]\nKernel=Red\n");
  LoadServiceConfig();
  SettingsSnapshot s = CurrentSettings();
  EXPECT_EQ(s->SysLogPort, "1514");
  // The manager keys in the file are skipped and keep the zero and empty values of Settings{}, not
  // the loader defaults.
  EXPECT_EQ(s->WindowWidth, 0);
  EXPECT_EQ(s->ShowLogItem, 0);
  EXPECT_EQ(s->FacilityColorName[0], "");
  // The service loader does not derive the service path.
  EXPECT_EQ(s->ServiceExePath, "");
  // The file is there, so the flag stays false.
  EXPECT_FALSE(s->IniMissing);
  EXPECT_FALSE(s->LocalIP.empty());
}

TEST_F(ConfigTest, EmptyLogPrefixLoadsAsSystem) {
  WriteFile(IniPath(), "[System Log]\nFilename=\n[SysLog File Backup]\nFilenamePath=\n");
  LoadConfig();
  // An empty prefix loads as "system_", while an empty backup folder is kept as empty.
  EXPECT_EQ(CurrentSettings()->SystemLogFilename, "system_");
  EXPECT_EQ(CurrentSettings()->BackupFilenamePath, "");  // empty stays empty
}

TEST_F(ConfigTest, IniMissingIsOnlyEverSetToTrue) {
  LoadConfig();
  EXPECT_TRUE(CurrentSettings()->IniMissing);
  WriteFile(IniPath(), "[System]\n");
  LoadConfig();
  // A load that finds the file does not clear the flag set by an earlier load.
  EXPECT_TRUE(CurrentSettings()->IniMissing);
}

TEST_F(ConfigTest, FacilityColoursFollowTheirNames) {
  WriteFile(IniPath(), "[Message]\nKernel=Red\nUserLevel=red\nUUCP=Aqua\n");
  LoadConfig();
  SettingsSnapshot s = CurrentSettings();
  EXPECT_EQ(s->FacilityColor[0], (Color{255, 0, 0}));
  // Names are matched case-sensitively: "red" is not recognised and gives black.
  EXPECT_EQ(s->FacilityColor[1], (Color{0, 0, 0}));
  // UUCP is index 8 in the facility order.
  EXPECT_EQ(s->FacilityColor[8], (Color{0, 255, 255}));
  UpdateSettings([](Settings& st) { st.FacilityColorName[2] = "Navy"; });
  // LoadFacilityColors recomputes the colours from the names already in the settings, without
  // reading the file.
  LoadFacilityColors();
  EXPECT_EQ(CurrentSettings()->FacilityColor[2], (Color{0, 0, 128}));
}

}  // namespace
}  // namespace ostrel::foundation
