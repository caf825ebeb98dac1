/*
 * Builds the ordered list of SettingKey records that loading and saving walk. Small helpers make
 * one key of each value type, and wrappers then add clamp bounds, the manager-only flag or per-key
 * write rules. Build appends the keys section by section, so the order of the push_back calls is
 * the order of the table. SettingKeys keeps the result in a function-local static, so the list is
 * built on the first call only and every later call returns the same vector.
 */
#include "foundation/settings_table.h"

namespace ostrel::foundation {
namespace {

using S = Settings;

SettingKey Make(std::string_view section, std::string_view key, SettingField field,
                std::variant<bool, int32_t, std::string_view> def) {
  SettingKey k;
  k.section = section;
  k.key = key;
  k.field = field;
  k.default_value = def;
  return k;
}

SettingKey B(std::string_view section, std::string_view key, bool S::*field, bool def) {
  return Make(section, key, field, def);
}
SettingKey I(std::string_view section, std::string_view key, int32_t S::*field, int32_t def) {
  return Make(section, key, field, def);
}
SettingKey T(std::string_view section, std::string_view key, std::string S::*field,
             std::string_view def) {
  return Make(section, key, field, def);
}
// Starts from the key's existing clamp, or from a fresh one, so Below and Above can be chained in
// either order. Alone, it leaves `above` at the int32 maximum, so only the low side ever triggers.
// Example: Below(..., 1, 5000) turns a loaded 0 or -3 into 5000 and keeps 1.
SettingKey Below(SettingKey k, int32_t below, int32_t value) {
  SettingClamp c = k.clamp.value_or(SettingClamp{});
  c.below = below;
  c.low_value = value;
  k.clamp = c;
  return k;
}
// Traced for SysLogBufferSize: 100 is below 8192 and becomes 8192, 70000 is above 65535 and
// becomes 65535, and 9000 is kept.
SettingKey Above(SettingKey k, int32_t above, int32_t value) {
  SettingClamp c = k.clamp.value_or(SettingClamp{});
  c.above = above;
  c.high_value = value;
  k.clamp = c;
  return k;
}
// Taken with the header's note on the table, this flag marks a key that only the manager reads and
// writes.
SettingKey Manager(SettingKey k) {
  k.manager_only = true;
  return k;
}

std::vector<SettingKey> Build() {
  // Section names as they stand in the ini file; several sections reuse the same key names, such
  // as Enable, IP and Port.
  constexpr std::string_view kSys = "System", kLog = "System Log", kBak = "SysLog File Backup",
                             kAlm = "Alarming", kSmtp = "SMTP Alarm", kSms = "SMS Alarm",
                             kHttp = "HTTP-SMS Alarm", kFwd = "SysLog Alarm", kSnmp = "SNMP Alarm",
                             kSnpp = "SNPP Alarm";
  std::vector<SettingKey> t;
  SettingKey debug = B(kSys, "isDebug", &S::isDebug, false);
  // isDebug is loaded like any other key but skipped when saving.
  debug.written = false;
  t.push_back(debug);
  t.push_back(B(kSys, "InitStart", &S::InitStart, true));
  t.push_back(B(kSys, "SysLogUDPEnable", &S::SysLogUDPEnable, true));
  t.push_back(T(kSys, "SysLogPort", &S::SysLogPort, "514"));
  // A datagram is at most 65535 bytes: more buffer only costs memory.
  t.push_back(Above(Below(I(kSys, "SysLogBufferSize", &S::SysLogBufferSize, 8192), 8192, 8192),
                    65535, 65535));
  // The bound is 0, so only negative values are replaced (by 1); 0 itself is kept.
  t.push_back(Below(I(kSys, "SysLogMessageIPType", &S::SysLogMessageIPType, 1), 0, 1));
  t.push_back(B(kSys, "SysLogTCPEnable", &S::SysLogTCPEnable, false));
  t.push_back(T(kSys, "SysLogTCPPort", &S::SysLogTCPPort, "1468"));
  t.push_back(Below(I(kSys, "SysLogTCPTimeout", &S::SysLogTCPTimeout, 5000), 1, 5000));
  // On save these two take their value from the main window's size, not from the Settings field.
  // On load a negative value becomes the default.
  SettingKey width = Manager(Below(I(kSys, "WindowWidth", &S::WindowWidth, 800), 0, 800));
  width.window = WindowDimension::kWidth;
  t.push_back(width);
  SettingKey height = Manager(Below(I(kSys, "WindowHeight", &S::WindowHeight, 600), 0, 600));
  height.window = WindowDimension::kHeight;
  t.push_back(height);
  t.push_back(Manager(B(kSys, "ShowFunctionBar", &S::ShowFunctionBar, true)));
  t.push_back(Manager(B(kSys, "RunAsService", &S::RunAsService, false)));
  SettingKey win_service = Manager(B(kSys, "RunAsWinService", &S::RunAsWinService, false));
  // Saved under this differently cased name, while loading uses "RunAsWinService".
  win_service.write_key = "runAsWinService";
  t.push_back(win_service);
  t.push_back(Manager(B(kSys, "ShowWindowAlarmLog", &S::ShowWindowAlarmLog, true)));
  t.push_back(Manager(Below(I(kSys, "ShowLogItem", &S::ShowLogItem, 100), 0, 100)));

  t.push_back(T(kLog, "Filename", &S::SystemLogFilename, "system_"));
  SettingKey log_days = Below(I(kLog, "HouseKeepDay", &S::SystemLogHouseKeepDay, 7), 1, 7);
  // On save this key is written just before the key in front of it in the table, here the Filename
  // of the same section.
  log_days.written_before_previous = true;
  t.push_back(log_days);

  t.push_back(B(kBak, "Enable", &S::BackupEnable, false));
  SettingKey backup_path = T(kBak, "FilenamePath", &S::BackupFilenamePath, "");
  // The flag makes the loader use LogDir as the default in place of the value given here.
  backup_path.default_is_log_dir = true;
  t.push_back(backup_path);
  t.push_back(T(kBak, "Filename", &S::BackupFilename, "syslog_"));
  t.push_back(Below(I(kBak, "HouseKeepDay", &S::BackupHouseKeepDay, 7), 1, 7));

  t.push_back(Below(I(kAlm, "NoConcurrentAlarm", &S::NoConcurrentAlarm, 500), 1, 500));
  t.push_back(Below(I(kAlm, "NoQueuingAlarm", &S::NoQueuingAlarm, 1000), 1, 1000));
  t.push_back(Below(I(kAlm, "QueningSecond", &S::QueningSecond, 600), 1, 600));

  t.push_back(B(kSmtp, "Enable", &S::SmtpEnable, false));
  t.push_back(T(kSmtp, "IP", &S::SmtpIP, ""));
  // Port and type keys with no clamp keep whatever integer is loaded.
  t.push_back(I(kSmtp, "Port", &S::SmtpPort, 25));
  t.push_back(T(kSmtp, "EmailAddress", &S::SmtpEmailAddress, ""));
  t.push_back(T(kSmtp, "MailAgent", &S::SmtpMailAgent, ""));
  t.push_back(T(kSmtp, "FromAddress", &S::SmtpFromAddress, ""));
  t.push_back(I(kSmtp, "Authentication Type", &S::SmtpAuthenticationType, 0));
  t.push_back(T(kSmtp, "Username", &S::SmtpUsername, ""));
  t.push_back(T(kSmtp, "Password", &S::SmtpPassword, ""));
  t.push_back(Below(I(kSmtp, "Timeout", &S::SmtpTimeout, 5000), 1, 5000));
  t.push_back(Below(I(kSmtp, "ReadTimeout", &S::SmtpReadTimeout, 5000), 1, 5000));

  t.push_back(B(kSms, "Enable", &S::SmsEnable, false));
  t.push_back(T(kSms, "IP", &S::SmsIP, ""));
  t.push_back(I(kSms, "Port", &S::SmsPort, 50111));
  t.push_back(T(kSms, "OA", &S::SmsOA, ""));
  t.push_back(B(kSms, "Authentication Enable", &S::SmsAuthenticationEnable, false));
  t.push_back(T(kSms, "Username", &S::SmsUsername, ""));
  t.push_back(T(kSms, "Password", &S::SmsPassword, ""));
  t.push_back(I(kSms, "Version", &S::SmsVersion, 34));
  t.push_back(T(kSms, "SystemType", &S::SmsSystemType, "TCP"));
  t.push_back(I(kSms, "TON", &S::SmsTON, 1));
  t.push_back(I(kSms, "NPI", &S::SmsNPI, 1));
  t.push_back(I(kSms, "DestTON", &S::SmsDestTON, 1));
  t.push_back(I(kSms, "DestNPI", &S::SmsDestNPI, 1));
  t.push_back(I(kSms, "OrigTON", &S::SmsOrigTON, 1));
  t.push_back(I(kSms, "OrigNPI", &S::SmsOrigNPI, 1));
  t.push_back(T(kSms, "Phone", &S::SmsPhone, ""));
  t.push_back(Below(I(kSms, "Timeout", &S::SmsTimeout, 5000), 1, 5000));

  t.push_back(B(kHttp, "Enable", &S::HttpSmsEnable, false));
  t.push_back(T(kHttp, "URL", &S::HttpSmsURL, ""));
  t.push_back(I(kHttp, "Port", &S::HttpSmsPort, 80));
  t.push_back(T(kHttp, "Method", &S::HttpSmsMethod, "Get"));
  t.push_back(B(kHttp, "Authentication Enable", &S::HttpSmsAuthenticationEnable, false));
  t.push_back(T(kHttp, "Username", &S::HttpSmsUsername, ""));
  t.push_back(T(kHttp, "Password", &S::HttpSmsPassword, ""));
  t.push_back(T(kHttp, "ProxyServer", &S::HttpSmsProxyServer, ""));
  t.push_back(I(kHttp, "ProxyPort", &S::HttpSmsProxyPort, 0));
  t.push_back(T(kHttp, "ProxyUsername", &S::HttpSmsProxyUsername, ""));
  t.push_back(T(kHttp, "ProxyPassword", &S::HttpSmsProxyPassword, ""));
  t.push_back(T(kHttp, "MSISDN FieldName", &S::HttpSmsMSISDNFieldName, ""));
  t.push_back(T(kHttp, "MSISDN FieldValue", &S::HttpSmsMSISDNFieldValue, ""));
  t.push_back(T(kHttp, "MESSAGE FieldName", &S::HttpSmsMESSAGEFieldName, ""));
  t.push_back(T(kHttp, "Extra Field1 Name", &S::HttpSmsExtraField1Name, ""));
  t.push_back(T(kHttp, "Extra Field1 Value", &S::HttpSmsExtraField1Value, ""));
  t.push_back(T(kHttp, "Extra Field2 Name", &S::HttpSmsExtraField2Name, ""));
  t.push_back(T(kHttp, "Extra Field2 Value", &S::HttpSmsExtraField2Value, ""));
  t.push_back(Below(I(kHttp, "Timeout", &S::HttpSmsTimeout, 5000), 1, 5000));
  t.push_back(Below(I(kHttp, "ReadTimeout", &S::HttpSmsReadTimeout, 5000), 1, 5000));

  t.push_back(B(kFwd, "Enable", &S::SysLogAlarmEnable, false));
  t.push_back(T(kFwd, "IP", &S::SysLogAlarmIP, ""));
  t.push_back(I(kFwd, "Port", &S::SysLogAlarmPort, 514));
  t.push_back(Below(I(kFwd, "Timeout", &S::SysLogAlarmTimeout, 5000), 1, 5000));

  t.push_back(B(kSnmp, "Enable", &S::SnmpEnable, false));
  t.push_back(T(kSnmp, "IP", &S::SnmpIP, ""));
  t.push_back(I(kSnmp, "Port", &S::SnmpPort, 161));
  t.push_back(I(kSnmp, "TrapPort", &S::SnmpTrapPort, 162));
  t.push_back(T(kSnmp, "LocalEngineID", &S::SnmpLocalEngineID, ""));
  t.push_back(T(kSnmp, "Localhost", &S::SnmpLocalhost, ""));
  // Both bounds together keep the version in 1..3: 0 becomes 1, 4 becomes 3.
  t.push_back(Above(Below(I(kSnmp, "Version", &S::SnmpVersion, 1), 1, 1), 3, 3));
  t.push_back(T(kSnmp, "TrapOID", &S::SnmpTrapOID, ""));
  t.push_back(T(kSnmp, "Community", &S::SnmpCommunity, ""));
  t.push_back(T(kSnmp, "Enterprise", &S::SnmpEnterprise, ""));
  t.push_back(T(kSnmp, "Username", &S::SnmpUsername, ""));
  t.push_back(T(kSnmp, "Password", &S::SnmpPassword, ""));

  t.push_back(B(kSnpp, "Enable", &S::SnppEnable, false));
  t.push_back(T(kSnpp, "IP", &S::SnppIP, ""));
  t.push_back(I(kSnpp, "Port", &S::SnppPort, 7777));
  t.push_back(T(kSnpp, "PagerID", &S::SnppPagerID, ""));
  t.push_back(Below(I(kSnpp, "Timeout", &S::SnppTimeout, 5000), 1, 5000));
  t.push_back(Below(I(kSnpp, "ReadTimeout", &S::SnppReadTimeout, 5000), 1, 5000));

  // The position in this array becomes the FacilityColorSlot index, so reordering it moves colours
  // between names. The loop below depends on its length of 24.
  static constexpr std::string_view kMessageKeys[24] = {
      "Kernel",         "UserLevel",    "MailSystem",  "SystemDaemon",  "SecurityOne",
      "Syslogd",        "LPR",          "NNTP",        "UUCP",          "ClockDaemonOne",
      "SecurityTwo",    "FTPDaemon",    "NTP",         "LogAudit",      "LogAlert",
      "ClockDaemonTwo", "LocalUseZero", "LocalUseOne", "LocalUseTwo",   "LocalUseThree",
      "LocalUseFour",   "LocalUseFive", "LocalUseSix", "LocalUseSeven",
  };
  for (int i = 0; i < 24; ++i) {
    // Every colour key is manager-only and takes its default as text.
    t.push_back(
        Manager(Make("Message", kMessageKeys[i], FacilityColorSlot{i}, std::string_view("Black"))));
  }
  return t;
}

}  // namespace

// Callers hold a reference into the static, which lives until the program ends.
const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> keys = Build();
  return keys;
}

}  // namespace ostrel::foundation
