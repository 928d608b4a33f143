// Password hashing over OpenSSL: RAND_bytes for the salt, SHA-1 through the
// EVP interface, EVP_EncodeBlock / EVP_DecodeBlock for Base64 and
// CRYPTO_memcmp for the comparison.
#include "hashing/hashing.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace hashing {

namespace {

constexpr size_t RAW_LEN = SALT_LEN + DIGEST_LEN;

// SHA-1 of salt then password into out; false on a library failure.
bool Digest(const uint8_t* salt, std::string_view password, uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  unsigned int len = 0;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt, SALT_LEN) == 1 &&
                  EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == DIGEST_LEN;
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool Is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::string Openssl_error_text(const char* what) {
  std::string text = what;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

}  // namespace

std::pair<std::string, platform::Perr> Generate_hash_from_password(std::string_view password) {
  std::array<uint8_t, RAW_LEN> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(SALT_LEN)) != 1)
    return {"", platform::Make_perr(Openssl_error_text("secure random source failed"))};
  if (!Digest(raw.data(), password, raw.data() + SALT_LEN))
    return {"", platform::Make_perr(Openssl_error_text("SHA-1 failed"))};
  std::array<unsigned char, HASH_TEXT_LEN + 1> text{};  // EVP_EncodeBlock adds a NUL
  const int n = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(RAW_LEN));
  if (n != static_cast<int>(HASH_TEXT_LEN))
    return {"", platform::Make_perr("Base64 encoding failed")};
  return {std::string(reinterpret_cast<const char*>(text.data()), HASH_TEXT_LEN), nullptr};
}

bool Is_hash_text(std::string_view hash) {
  // Standard Base64 of exactly 36 bytes is 48 alphabet characters with no
  // padding; anything else either fails to decode or decodes to another
  // length.
  if (hash.size() != HASH_TEXT_LEN) return false;
  for (char c : hash)
    if (!Is_base64_char(c)) return false;
  return true;
}

bool Compare_hash_and_password(std::string_view hash, std::string_view password) {
  // EVP_DecodeBlock alone would skip blanks and ignore padding, so the form
  // is checked first.
  if (!Is_hash_text(hash)) return false;
  std::array<uint8_t, RAW_LEN + 4> raw{};
  const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(hash.data()),
                                static_cast<int>(HASH_TEXT_LEN));
  if (n != static_cast<int>(RAW_LEN)) return false;
  std::array<uint8_t, DIGEST_LEN> digest{};
  if (!Digest(raw.data(), password, digest.data())) return false;
  return CRYPTO_memcmp(digest.data(), raw.data() + SALT_LEN, DIGEST_LEN) == 0;
}

}  // namespace hashing
