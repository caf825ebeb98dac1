/*
 * Implements the USM key steps with OpenSSL digests: a password is stretched to Ku, Ku is
 * localised with an engine ID, and the localised key yields a 12-octet HMAC. LocalizedKeyCache
 * puts the first two steps behind a small most-recently-used list keyed by a SHA-256 digest.
 * Repeated traps with the same credentials therefore skip the megabyte of hashing.
 */
#include "snmp/engine/usm.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

namespace ostrel::snmp::engine {

namespace {

// Any protocol other than kMd5 selects SHA-1.
const EVP_MD* Digest(AuthProtocol protocol) {
  return protocol == AuthProtocol::kMd5 ? EVP_md5() : EVP_sha1();
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx NewDigest(AuthProtocol protocol) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), Digest(protocol), nullptr) != 1) {
    throw std::runtime_error("digest initialisation failed");
  }
  return ctx;
}

// Sized to the largest digest, then shrunk to the real length: 16 octets for MD5, 20 for SHA-1.
SecureBytes Finish(EVP_MD_CTX* ctx) {
  SecureBytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1) throw std::runtime_error("digest failed");
  out.resize(length);
  return out;
}

}  // namespace

SecureBytes PasswordToKey(AuthProtocol protocol, std::string_view password) {
  if (password.empty()) throw std::invalid_argument("empty password");
  MdCtx ctx = NewDigest(protocol);
  SecureBytes block(64);
  std::size_t index = 0;
  // 1048576 bytes in 64-octet blocks is 16384 updates; index runs on across blocks, so an
  // 8-character password fills each block exactly eight times.
  for (std::size_t count = 0; count < 1048576; count += 64) {
    for (std::size_t i = 0; i < 64; ++i) {
      block.data()[i] = static_cast<std::uint8_t>(password[index++ % password.size()]);
    }
    if (EVP_DigestUpdate(ctx.get(), block.data(), 64) != 1)
      throw std::runtime_error("digest failed");
  }
  return Finish(ctx.get());
}

SecureBytes LocalizeKey(AuthProtocol protocol, const SecureBytes& ku, const Bytes& engine_id) {
  MdCtx ctx = NewDigest(protocol);
  if (EVP_DigestUpdate(ctx.get(), ku.data(), ku.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), engine_id.data(), engine_id.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), ku.data(), ku.size()) != 1) {
    throw std::runtime_error("digest failed");
  }
  return Finish(ctx.get());
}

Bytes AuthParameters(AuthProtocol protocol, const SecureBytes& key, const Bytes& message) {
  SecureBytes mac(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (HMAC(Digest(protocol), key.data(), static_cast<int>(key.size()), message.data(),
           message.size(), mac.data(), &length) == nullptr ||
      length < kAuthParameterSize) {
    throw std::runtime_error("HMAC failed");
  }
  // Only the first 12 octets are kept; a shorter HMAC has already thrown above.
  return Bytes(mac.data(), mac.data() + kAuthParameterSize);
}

const SecureBytes& LocalizedKeyCache::Get(AuthProtocol protocol, std::string_view password,
                                          const Bytes& engine_id) {
  // Look-up key: SHA-256 over protocol, engine ID length and bytes, password.
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("digest initialisation failed");
  }
  const std::uint8_t header[2] = {static_cast<std::uint8_t>(protocol),
                                  static_cast<std::uint8_t>(engine_id.size())};
  if (EVP_DigestUpdate(ctx.get(), header, sizeof header) != 1 ||
      EVP_DigestUpdate(ctx.get(), engine_id.data(), engine_id.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), password.data(), password.size()) != 1) {
    throw std::runtime_error("digest failed");
  }
  SecureBytes id = Finish(ctx.get());
  // A hit is moved to the front, which makes it the most recently used entry.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id == id) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().key;
    }
  }
  // A miss derives the key, counts the derivation and adds it at the front; beyond capacity the
  // least recently used entries drop off the back, so with the default 16 the 17th distinct key
  // evicts one. The returned reference stays valid until its entry is evicted.
  SecureBytes ku = PasswordToKey(protocol, password);
  Entry entry{std::move(id), LocalizeKey(protocol, ku, engine_id)};
  ++derivations_;
  entries_.push_front(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_back();
  return entries_.front().key;
}

}  // namespace ostrel::snmp::engine
