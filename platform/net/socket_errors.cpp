/*
 * Maps POSIX errno values and getaddrinfo results onto Windows socket error numbers, and maps
 * those numbers onto fixed English texts. The resolver mapping hands EAI_SYSTEM to the errno
 * mapping, and the descriptor-shortage text is built from the number-to-text lookup. All three
 * lookups use the header's one set of numbers. Each function is a plain switch with no state.
 */
#include "platform/net/socket_errors.h"

#include <netdb.h>

#include <cerrno>

namespace ostrel::platform {

int WinsockErrorFromErrno(int err) noexcept {
  // Several errno values fold into one number where only one Windows code exists; EPERM and EACCES
  // both give 10013.
  switch (err) {
    case 0:
      return 0;
    case EINTR:
      return kWsaEintr;
    case EBADF:
      return kWsaEbadf;
    case EACCES:
    case EPERM:
      return kWsaEacces;
    case EFAULT:
      return kWsaEfault;
    case EINVAL:
      return kWsaEinval;
    case EMFILE:
    // ENFILE and EMFILE both give 10024, which DescriptorShortageText describes.
    case ENFILE:
      return kWsaEmfile;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK:
      return kWsaEwouldblock;
    case EINPROGRESS:
      return kWsaEinprogress;
    case EALREADY:
      return kWsaEalready;
    case ENOTSOCK:
      return kWsaEnotsock;
    case EDESTADDRREQ:
      return kWsaEdestaddrreq;
    case EMSGSIZE:
      return kWsaEmsgsize;
    case EPROTOTYPE:
      return kWsaEprototype;
    case ENOPROTOOPT:
      return kWsaEnoprotoopt;
    case EPROTONOSUPPORT:
      return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT:
      return kWsaEsocktnosupport;
    case EOPNOTSUPP:
      return kWsaEopnotsupp;
    case EPFNOSUPPORT:
      return kWsaEpfnosupport;
    case EAFNOSUPPORT:
      return kWsaEafnosupport;
    case EADDRINUSE:
      return kWsaEaddrinuse;
    case EADDRNOTAVAIL:
      return kWsaEaddrnotavail;
    case ENETDOWN:
      return kWsaEnetdown;
    case ENETUNREACH:
      return kWsaEnetunreach;
    case ENETRESET:
      return kWsaEnetreset;
    case ECONNABORTED:
      return kWsaEconnaborted;
    case ECONNRESET:
    // A write to a closed peer (EPIPE) is reported as a reset connection, 10054.
    case EPIPE:
      return kWsaEconnreset;
    case ENOBUFS:
    // ENOMEM is reported as the buffer shortage 10055.
    case ENOMEM:
      return kWsaEnobufs;
    case EISCONN:
      return kWsaEisconn;
    case ENOTCONN:
      return kWsaEnotconn;
    case ESHUTDOWN:
      return kWsaEshutdown;
    case ETOOMANYREFS:
      return kWsaEtoomanyrefs;
    case ETIMEDOUT:
      return kWsaEtimedout;
    case ECONNREFUSED:
      return kWsaEconnrefused;
    case ELOOP:
      return kWsaEloop;
    case ENAMETOOLONG:
      return kWsaEnametoolong;
    case EHOSTDOWN:
      return kWsaEhostdown;
    case EHOSTUNREACH:
      return kWsaEhostunreach;
    default:
      // Unmapped values pass through unchanged, so the caller can still tell which errno occurred;
      // WinsockErrorText gives them the unknown text.
      return err;
  }
}

int WinsockErrorFromResolver(int eai, int err) noexcept {
  // eai is the getaddrinfo result; err is the errno captured with it and is read only for
  // EAI_SYSTEM.
  switch (eai) {
    case 0:
      return 0;
    // A temporary name-server failure becomes 11002.
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
    // Each name-not-found variant becomes 11001; the #ifdef guards cover platforms that lack
    // EAI_NODATA or EAI_ADDRFAMILY.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kWsaHostNotFound;
    case EAI_MEMORY:
      return kWsaEnobufs;
    case EAI_FAMILY:
      return kWsaEafnosupport;
    case EAI_SOCKTYPE:
      return kWsaEsocktnosupport;
    case EAI_SERVICE:
      return kWsaEinval;
    case EAI_SYSTEM:
      // EAI_SYSTEM with errno 0 has nothing to translate, so it gives 11003 instead of a 0 that
      // would read as success.
      return err != 0 ? WinsockErrorFromErrno(err) : kWsaNoRecovery;
    default:
      // Any other resolver code, such as EAI_BADFLAGS, becomes 11003.
      return kWsaNoRecovery;
  }
}

std::string WinsockErrorText(int code) {
  // Texts are keyed by socket number, so all errno values that map to one number share its text.
  switch (code) {
    case kWsaEintr:
      return "Interrupted system call.";
    case kWsaEbadf:
      return "Bad file number.";
    case kWsaEacces:
      return "Access denied.";
    case kWsaEfault:
      return "Bad address.";
    case kWsaEinval:
      return "Invalid argument.";
    case kWsaEmfile:
      return "Too many open files.";
    case kWsaEwouldblock:
      return "Operation would block.";
    case kWsaEinprogress:
      return "Operation now in progress.";
    case kWsaEalready:
      return "Operation already in progress.";
    case kWsaEnotsock:
      return "Socket operation on non-socket.";
    case kWsaEdestaddrreq:
      return "Destination address required.";
    case kWsaEmsgsize:
      return "Message too long.";
    case kWsaEprototype:
      return "Protocol wrong type for socket.";
    case kWsaEnoprotoopt:
      return "Bad protocol option.";
    case kWsaEprotonosupport:
      return "Protocol not supported.";
    case kWsaEsocktnosupport:
      return "Socket type not supported.";
    case kWsaEopnotsupp:
      return "Operation not supported on socket.";
    case kWsaEpfnosupport:
      return "Protocol family not supported.";
    case kWsaEafnosupport:
      return "Address family not supported by protocol family.";
    case kWsaEaddrinuse:
      return "Address already in use.";
    case kWsaEaddrnotavail:
      return "Cannot assign requested address.";
    case kWsaEnetdown:
      return "Network is down.";
    case kWsaEnetunreach:
      return "Network is unreachable.";
    case kWsaEnetreset:
      return "Net dropped connection or reset.";
    case kWsaEconnaborted:
      return "Software caused connection abort.";
    case kWsaEconnreset:
      return "Connection reset by peer.";
    case kWsaEnobufs:
      return "No buffer space available.";
    case kWsaEisconn:
      return "Socket is already connected.";
    case kWsaEnotconn:
      return "Socket is not connected.";
    case kWsaEshutdown:
      return "Cannot send or receive after socket is closed.";
    case kWsaEtoomanyrefs:
      return "Too many references, cannot splice.";
    case kWsaEtimedout:
      return "Connection timed out.";
    case kWsaEconnrefused:
      return "Connection refused.";
    case kWsaEloop:
      return "Too many levels of symbolic links.";
    case kWsaEnametoolong:
      return "File name too long.";
    case kWsaEhostdown:
      return "Host is down.";
    case kWsaEhostunreach:
      return "No route to host.";
    // No errno maps here, but callers that pass this number directly still get a text.
    case kWsaNotinitialised:
      return "Successful WSAStartup not yet performed.";
    case kWsaHostNotFound:
      return "Host not found.";
    case kWsaTryAgain:
      return "Non-authoritative answer: host not found.";
    case kWsaNoRecovery:
      return "Non-recoverable error.";
    case kWsaNoData:
      return "Valid name, no data record of requested type.";
    default:
      // Errno values passed through unmapped also land here.
      return "Unknown socket error.";
  }
}

// Example result: "Socket Error # 10024 Too many open files. : no descriptor left within the open
// file limit".
std::string DescriptorShortageText() {
  return "Socket Error # " + std::to_string(kWsaEmfile) + " " + WinsockErrorText(kWsaEmfile) +
         " : no descriptor left within the open file limit";
}

}  // namespace ostrel::platform
