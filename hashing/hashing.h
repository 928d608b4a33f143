// Password hashes: the only form in which the server keeps a password.
//
// A stored hash is 48 characters of standard Base64 (RFC 4648, "+" and "/")
// over 36 bytes: a fresh 16-byte salt from the system's secure random
// source, then the SHA-1 digest of the salt followed by the password's
// UTF-8 bytes as received (no normalisation, trimming or case folding).
// The form is part of master.db's stored rows: it must not change.
//
// Both functions keep no state; any number of tasks may call them at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"

namespace hashing {

inline constexpr size_t SALT_LEN = 16;
inline constexpr size_t DIGEST_LEN = 20;
inline constexpr size_t HASH_TEXT_LEN = 48;  // Base64 of SALT_LEN + DIGEST_LEN bytes

// The stored form of a password.  Fails only when the random source fails:
// then the text is empty and the error names the source's failure.
std::pair<std::string, platform::Perr> Generate_hash_from_password(std::string_view password);

// Whether the text has the stored form: standard Base64 of exactly 36
// bytes (48 alphabet characters, no padding).
bool Is_hash_text(std::string_view hash);

// True exactly when the password matches the stored hash.  A stored text
// that is not standard Base64 of 36 bytes matches no password.  The digests
// are compared in constant time.
bool Compare_hash_and_password(std::string_view hash, std::string_view password);

}  // namespace hashing
