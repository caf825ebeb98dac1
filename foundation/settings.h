// The process-wide settings, published as immutable snapshots.
//
// Every field is named after its variable. Readers on any thread take the
// current snapshot with CurrentSettings() and read it without locks; it never
// changes under them. Writers (the loaders, the folder checks, the manager's
// options windows) go through UpdateSettings(), which copies the current
// snapshot, lets the caller change the copy and publishes it; concurrent
// updates are serialised, so none is lost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/code_tables.h"

namespace ostrel::foundation {

struct Settings {
  // Paths and derived values.
  std::string AppPath;
  std::string IniPath;
  std::string LogDir;
  std::string HelpFile;
  std::string ServiceExePath;
  bool IniMissing = false;
  std::string HostName;
  std::string LocalIP;
  std::array<Color, 24> FacilityColor{};

  // [System]
  bool isDebug = false;
  bool InitStart = false;
  bool SysLogUDPEnable = false;
  std::string SysLogPort;
  int32_t SysLogBufferSize = 0;
  int32_t SysLogMessageIPType = 0;
  bool SysLogTCPEnable = false;
  std::string SysLogTCPPort;
  int32_t SysLogTCPTimeout = 0;
  int32_t WindowWidth = 0;
  int32_t WindowHeight = 0;
  bool ShowFunctionBar = false;
  bool RunAsService = false;
  bool RunAsWinService = false;
  bool ShowWindowAlarmLog = false;
  int32_t ShowLogItem = 0;

  // [System Log]
  std::string SystemLogFilename;
  int32_t SystemLogHouseKeepDay = 0;

  // [SysLog File Backup]
  bool BackupEnable = false;
  std::string BackupFilenamePath;
  std::string BackupFilename;
  int32_t BackupHouseKeepDay = 0;

  // [Alarming]
  int32_t NoConcurrentAlarm = 0;
  int32_t NoQueuingAlarm = 0;
  int32_t QueningSecond = 0;

  // [SMTP Alarm]
  bool SmtpEnable = false;
  std::string SmtpIP;
  int32_t SmtpPort = 0;
  std::string SmtpEmailAddress;
  std::string SmtpMailAgent;
  std::string SmtpFromAddress;
  int32_t SmtpAuthenticationType = 0;
  std::string SmtpUsername;
  std::string SmtpPassword;
  int32_t SmtpTimeout = 0;
  int32_t SmtpReadTimeout = 0;

  // [SMS Alarm]
  bool SmsEnable = false;
  std::string SmsIP;
  int32_t SmsPort = 0;
  std::string SmsOA;
  bool SmsAuthenticationEnable = false;
  std::string SmsUsername;
  std::string SmsPassword;
  int32_t SmsVersion = 0;
  std::string SmsSystemType;
  int32_t SmsTON = 0;
  int32_t SmsNPI = 0;
  int32_t SmsDestTON = 0;
  int32_t SmsDestNPI = 0;
  int32_t SmsOrigTON = 0;
  int32_t SmsOrigNPI = 0;
  std::string SmsPhone;
  int32_t SmsTimeout = 0;

  // [HTTP-SMS Alarm]
  bool HttpSmsEnable = false;
  std::string HttpSmsURL;
  int32_t HttpSmsPort = 0;
  std::string HttpSmsMethod;
  bool HttpSmsAuthenticationEnable = false;
  std::string HttpSmsUsername;
  std::string HttpSmsPassword;
  std::string HttpSmsProxyServer;
  int32_t HttpSmsProxyPort = 0;
  std::string HttpSmsProxyUsername;
  std::string HttpSmsProxyPassword;
  std::string HttpSmsMSISDNFieldName;
  std::string HttpSmsMSISDNFieldValue;
  std::string HttpSmsMESSAGEFieldName;
  std::string HttpSmsExtraField1Name;
  std::string HttpSmsExtraField1Value;
  std::string HttpSmsExtraField2Name;
  std::string HttpSmsExtraField2Value;
  int32_t HttpSmsTimeout = 0;
  int32_t HttpSmsReadTimeout = 0;

  // [SysLog Alarm]
  bool SysLogAlarmEnable = false;
  std::string SysLogAlarmIP;
  int32_t SysLogAlarmPort = 0;
  int32_t SysLogAlarmTimeout = 0;

  // [SNMP Alarm]
  bool SnmpEnable = false;
  std::string SnmpIP;
  int32_t SnmpPort = 0;
  int32_t SnmpTrapPort = 0;
  std::string SnmpLocalEngineID;
  std::string SnmpLocalhost;
  int32_t SnmpVersion = 0;
  std::string SnmpTrapOID;
  std::string SnmpCommunity;
  std::string SnmpEnterprise;
  std::string SnmpUsername;
  std::string SnmpPassword;

  // [SNPP Alarm]
  bool SnppEnable = false;
  std::string SnppIP;
  int32_t SnppPort = 0;
  std::string SnppPagerID;
  int32_t SnppTimeout = 0;
  int32_t SnppReadTimeout = 0;

  // [Message]: colour names by facility, in the order of the facility names.
  std::array<std::string, 24> FacilityColorName;
};

using SettingsSnapshot = std::shared_ptr<const Settings>;

// The current snapshot; never null (all fields empty, false or 0 at start).
SettingsSnapshot CurrentSettings();

// Copies the current snapshot, applies `change` to the copy and publishes it.
// When `change` throws, nothing is published and the exception propagates.
void UpdateSettings(const std::function<void(Settings&)>& change);

// Publishes `settings` whole (the manager's Apply).
void PublishSettings(Settings settings);

}  // namespace ostrel::foundation
