/*
 * Makes an object name from a prefix and 128 random bits in GUID form, and holds it by creating a
 * named mutex of that name; a non-null handle is what marks the token published. The constructor
 * publishes at once, so a token either holds its name or the constructor throws. NewTokenName
 * builds and drops a token, so its name is released again on return.
 */
#include "concurrency/zo_token.h"

#include <cstdio>
#include <random>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_security.h"
#include "concurrency/zo_sync_error.h"

namespace ostrel::concurrency {

std::string NewGuidText() {
  // One generator per thread, seeded once, so drawing needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  unsigned char bytes[16];
  // Two 64-bit draws fill the 16 bytes, low byte first.
  for (int i = 0; i < 16; i += 8) {
    const std::uint64_t word = generator();
    for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
  // 32 hex digits, 4 hyphens and the terminator make 37.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

TZoToken::TZoToken(const std::string& prefix) : name_(prefix + NewGuidText()) { Publish(); }

TZoToken::~TZoToken() {
  if (IsPublished()) CloseHandleAndZero(mutex_);
}

void TZoToken::Publish() {
  if (IsPublished()) throw EZoSync(ZoFormat("Already published: %s", {name_}));
  mutex_ = ZoCreateMutex(false, name_);
  if (mutex_ == platform::kNullHandle) platform::ThrowLastPlatformError();
  // Creating a mutex that already exists still succeeds and opens it; closing that handle leaves
  // the token unpublished.
  if (platform::GetLastErrorCode() == platform::kErrorAlreadyExists) {
    CloseHandleAndZero(mutex_);
    throw EZoSync(ZoFormat("Token with this name already exists: %s", {name_}));
  }
}

void TZoToken::Unpublish() {
  if (!IsPublished()) throw EZoSync(ZoFormat("Not published: %s", {name_}));
  CloseHandleAndZero(mutex_);
}

std::string TZoToken::NewTokenName(const std::string& prefix) {
  TZoToken token(prefix);
  return token.Name();
}

}  // namespace ostrel::concurrency
