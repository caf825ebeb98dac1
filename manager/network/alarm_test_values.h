// The values on screen for one test send of the alarm options window, as
// the controls hold them: texts as typed (numbers included; a test converts
// them when it runs), the ticks of the check boxes and the texts of the
// lists. Multi-line boxes give their whole text, lines joined by "\n".
#pragma once

#include <string>

namespace ostrel::manager {

struct SmtpTestValues {
  std::string host, port, email_address, mail_agent, from_address;
  bool authentication = false;
  std::string username, password;
  std::string timeout, read_timeout;
  std::string message;
};

struct SmsTestValues {
  std::string host, port, phone, timeout;
  bool authentication = false;
  std::string username, password;
  std::string version, system_type, ton, npi;
  std::string oa, dest_ton, dest_npi, orig_ton, orig_npi;
  std::string message;
};

struct HttpSmsTestValues {
  std::string url, port, method, msisdn_value, timeout, read_timeout;
  std::string msisdn_field, message_field;
  std::string field1_name, field1_value, field2_name, field2_value;
  bool authentication = false;
  std::string username, password;
  std::string proxy_server, proxy_port, proxy_username, proxy_password;
  std::string message;
};

struct SysLogTestValues {
  std::string host, port, timeout;
  std::string facility, severity;  // display names, as the lists show them
  std::string message;
};

struct SnmpTestValues {
  std::string host, port, trap_port, local_engine_id, local_host;
  std::string version;  // "1", "2c" or "3"
  std::string trap_oid;
  std::string community;   // the community list's text
  std::string enterprise;  // version 1: the enterprise; version 3: the password
  std::string username;    // version 3
};

struct SnppTestValues {
  std::string host, port, pager_id, timeout, read_timeout;
  std::string message;
};

}  // namespace ostrel::manager
