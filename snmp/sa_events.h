// Event types of TsaSNMPAgent: the component first, then the engine's
// arguments in the engine's order; references are the var parameters written
// back to the engine. Packets and engine IDs are byte strings.
#pragma once

#include <functional>
#include <string>

namespace ostrel::snmp {

// Declared here only so that each event type can name the component that raises it as its first
// argument. In every type the arguments keep the positions the engine passes them in, and only the
// reference parameters carry a value back: DispatchEvent copies the engine's value into a member
// field, hands the handler a reference to that field and then writes the field back into the
// engine's argument array. The flags travel back as 1 or 0, the error index and status as
// integers, and the password as a pointer to text the agent keeps.
class TsaSNMPAgent;

using TBadPacketEvent = std::function<void(
    TsaSNMPAgent& sender, const std::string& packet, const std::string& source_address,
    int source_port, int error_code, const std::string& error_description, bool& report)>;
using TDiscoveryRequestEvent =
    std::function<void(TsaSNMPAgent& sender, const std::string& engine_id, int engine_boots,
                       int engine_time, const std::string& user, int security_level,
                       const std::string& source_address, int source_port, bool& respond)>;
using TErrorEvent =
    std::function<void(TsaSNMPAgent& sender, int error_code, const std::string& description)>;
using TGetBulkRequestEvent = std::function<void(
    TsaSNMPAgent& sender, int request_id, int snmp_version, const std::string& community,
    const std::string& user, int security_level, const std::string& source_address, int source_port,
    int non_repeaters, int max_repetitions, int& error_index, int& error_status,
    const std::string& error_description)>;
using TRequestEvent = std::function<void(
    TsaSNMPAgent& sender, int request_id, int snmp_version, const std::string& community,
    const std::string& user, int security_level, const std::string& source_address, int source_port,
    int& error_index, int& error_status, const std::string& error_description)>;
using TGetNextRequestEvent = TRequestEvent;
using TGetRequestEvent = TRequestEvent;
using TSetRequestEvent = TRequestEvent;
using TReportEvent = std::function<void(
    TsaSNMPAgent& sender, int request_id, int snmp_version, const std::string& community,
    const std::string& user, int security_level, const std::string& source_address, int source_port,
    int error_index, int error_status, const std::string& error_description)>;
using TGetUserPasswordEvent = std::function<void(TsaSNMPAgent& sender, int password_type,
                                                 const std::string& user, std::string& password)>;
using TPacketTraceEvent =
    std::function<void(TsaSNMPAgent& sender, const std::string& packet, int direction,
                       const std::string& packet_address, int packet_port)>;

}  // namespace ostrel::snmp
