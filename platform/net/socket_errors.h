// Socket error numbers as the system's texts show them.
//
// Result texts quote socket failures with the Windows socket numbers
// ("Connection Failed : 10061"). These functions turn errno and resolver
// codes into those numbers and give the matching short English text.
#pragma once

#include <string>

namespace ostrel::platform {

// Windows socket numbers used in texts.
enum WinsockError : int {
  kWsaEintr = 10004,
  kWsaEbadf = 10009,
  kWsaEacces = 10013,
  kWsaEfault = 10014,
  kWsaEinval = 10022,
  kWsaEmfile = 10024,
  kWsaEwouldblock = 10035,
  kWsaEinprogress = 10036,
  kWsaEalready = 10037,
  kWsaEnotsock = 10038,
  kWsaEdestaddrreq = 10039,
  kWsaEmsgsize = 10040,
  kWsaEprototype = 10041,
  kWsaEnoprotoopt = 10042,
  kWsaEprotonosupport = 10043,
  kWsaEsocktnosupport = 10044,
  kWsaEopnotsupp = 10045,
  kWsaEpfnosupport = 10046,
  kWsaEafnosupport = 10047,
  kWsaEaddrinuse = 10048,
  kWsaEaddrnotavail = 10049,
  kWsaEnetdown = 10050,
  kWsaEnetunreach = 10051,
  kWsaEnetreset = 10052,
  kWsaEconnaborted = 10053,
  kWsaEconnreset = 10054,
  kWsaEnobufs = 10055,
  kWsaEisconn = 10056,
  kWsaEnotconn = 10057,
  kWsaEshutdown = 10058,
  kWsaEtoomanyrefs = 10059,
  kWsaEtimedout = 10060,
  kWsaEconnrefused = 10061,
  kWsaEloop = 10062,
  kWsaEnametoolong = 10063,
  kWsaEhostdown = 10064,
  kWsaEhostunreach = 10065,
  kWsaNotinitialised = 10093,  // no errno gives it; named for the messages that test it
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The Windows socket number for an errno value; 0 stays 0. An errno with
// no socket meaning is returned unchanged, so it is never lost.
int WinsockErrorFromErrno(int err) noexcept;

// The Windows number for a getaddrinfo() result (EAI_*); 0 stays 0.
// EAI_SYSTEM is resolved through the errno passed alongside.
int WinsockErrorFromResolver(int eai, int err) noexcept;

// Short English text for a Windows socket number, e.g. "Connection refused.";
// an unknown number gives "Unknown socket error.".
std::string WinsockErrorText(int code);

// What a result text says of a failure for want of a descriptor (10024, from
// EMFILE or ENFILE, or the alarms' share used up): the socket error and the
// limit it ran into, never an address or a port.
std::string DescriptorShortageText();

}  // namespace ostrel::platform
