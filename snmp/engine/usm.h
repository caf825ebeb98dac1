// User-based security model pieces for authenticated traps (RFC 3414):
// password to key, key localisation, the 12-octet HMAC, and a per-instance
// cache so the costly key derivation runs once per (protocol, password,
// engine ID). Passwords and keys live only in SecureBytes.
#pragma once

#include <cstdint>
#include <list>
#include <string_view>

#include "snmp/engine/ber.h"
#include "snmp/engine/secure_bytes.h"

namespace ostrel::snmp::engine {

enum class AuthProtocol { kMd5, kSha1 };

inline constexpr std::size_t kAuthParameterSize = 12;
inline constexpr std::size_t kMinPasswordLength = 8;

// Ku: the password hashed over one megabyte of its repetitions (RFC 3414 A.2).
// `password` must not be empty.
SecureBytes PasswordToKey(AuthProtocol protocol, std::string_view password);
// Kul = H(Ku || engineID || Ku).
SecureBytes LocalizeKey(AuthProtocol protocol, const SecureBytes& ku, const Bytes& engine_id);
// First 12 octets of HMAC(key, message).
Bytes AuthParameters(AuthProtocol protocol, const SecureBytes& key, const Bytes& message);

// Localised keys by (protocol, password, engine ID); only a digest of the three
// is kept as the look-up key. Not thread-safe: its owner serialises calls.
class LocalizedKeyCache {
 public:
  explicit LocalizedKeyCache(std::size_t capacity = 16) : capacity_(capacity) {}
  const SecureBytes& Get(AuthProtocol protocol, std::string_view password, const Bytes& engine_id);
  std::size_t derivations() const { return derivations_; }

 private:
  struct Entry {
    SecureBytes id;
    SecureBytes key;
  };
  std::size_t capacity_;
  std::size_t derivations_ = 0;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace ostrel::snmp::engine
