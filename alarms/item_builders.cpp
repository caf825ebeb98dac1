/*
 * Builds the SMS item with a new SMPP relay it takes over, and the SNMP trap item with the
 * caller's agent pointer, from one settings snapshot.
 */
#include "alarms/item_builders.h"

namespace ostrel::alarms {

std::unique_ptr<ThreadSMS> MakeSmsAlarm(const foundation::Settings& s,
                                        const std::string& alarm_text) {
  // The TON, NPI and version values are passed as ints; narrowing them to bytes happens later, in
  // the send.
  return std::make_unique<ThreadSMS>(
      std::make_unique<smpp::TtcSMSCRelaySMPP>(), s.SmsIP, s.SmsPort, s.SmsAuthenticationEnable,
      s.SmsUsername, s.SmsPassword, s.SmsOA, s.SmsPhone, alarm_text, s.SmsVersion, s.SmsSystemType,
      s.SmsTON, s.SmsNPI, s.SmsDestTON, s.SmsDestNPI, s.SmsOrigTON, s.SmsOrigNPI, s.SmsTimeout);
}

std::unique_ptr<ThreadSNMP> MakeSnmpAlarm(const foundation::Settings& s,
                                          snmp::TsaSNMPAgent* agent) {
  // A null agent is forwarded unchanged; the failure is left to the item.
  return std::make_unique<ThreadSNMP>(agent, s.SnmpIP, s.SnmpPort, s.SnmpTrapPort, s.SnmpTrapOID,
                                      s.SnmpLocalEngineID, s.SnmpLocalhost, s.SnmpVersion,
                                      s.SnmpUsername, s.SnmpPassword, s.SnmpCommunity,
                                      s.SnmpEnterprise);
}

}  // namespace ostrel::alarms
