/*
 * Keeps key bytes from outliving their use: copy and move assignment wipe the old contents first,
 * a move empties its source, and Wipe scrubs with OPENSSL_cleanse before clearing.
 */
#include "snmp/engine/secure_bytes.h"

#include <openssl/crypto.h>

namespace ostrel::snmp::engine {

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
  if (this != &other) {
    Wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecureBytes::Wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace ostrel::snmp::engine
