// Password hashes: the stored form, its comparison, and a check of the
// bytes by Python's hashlib and base64.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hashing/hashing.h"

namespace {

using hashing::Compare_hash_and_password;
using hashing::Generate_hash_from_password;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
// After a failure the test runs on with the empty text.
std::string Must_hash(const std::string& pw) {
  auto [h, err] = Generate_hash_from_password(pw);
  EXPECT_EQ(err, nullptr);
  return h;
}

TEST(Password_hash, Form_is_48_base64_characters_and_salt_is_fresh) {
  for (const std::string& pw : std::vector<std::string>{"", "plumwire", "pässwörd", std::string(1000, 'x')}) {
    const std::string a = Must_hash(pw);
    const std::string b = Must_hash(pw);
    ASSERT_EQ(a.size(), 48u);
    // '=' is left out of the set on purpose: 36 bytes divide evenly by 3, so the encoding has no
    // padding.
    EXPECT_EQ(a.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos)
        << a;
    EXPECT_NE(a, b) << "two hashes of one password share a salt";
    EXPECT_TRUE(Compare_hash_and_password(a, pw));
    EXPECT_TRUE(Compare_hash_and_password(b, pw));
    EXPECT_FALSE(Compare_hash_and_password(a, pw + "x"));
  }
}

TEST(Password_hash, Case_and_normalisation_form_count) {
  const std::string h = Must_hash("Secret\xC3\xA9");  // "Secreté" precomposed
  EXPECT_TRUE(Compare_hash_and_password(h, "Secret\xC3\xA9"));
  EXPECT_FALSE(Compare_hash_and_password(h, "secret\xC3\xA9"));
  // The same visible text, but "e" plus U+0301 is 65 CC 81 where the hashed form has C3 A9, so the
  // digests differ.
  EXPECT_FALSE(Compare_hash_and_password(h, "Secrete\xCC\x81"));  // decomposed
  EXPECT_FALSE(Compare_hash_and_password(h, "SECRET\xC3\x89"));
}

TEST(Password_hash, Malformed_stored_text_matches_nothing) {
  const std::string good = Must_hash("pw");
  // The first four entries fail on length alone. The last four are exactly 48 characters long, so
  // only the alphabet check can turn them away.
  const std::string cases[] = {
      "",
      "-----(qrdtmfu dlwfrupj)------",  // the placeholder of a new master.db
      good.substr(0, 44),               // Base64 of 33 bytes
      good + "AAAA",                    // Base64 of 39 bytes
      good.substr(0, 46) + "==",        // padded: 34 bytes
      good.substr(0, 20) + " " + good.substr(21),  // a blank inside
      good.substr(0, 47) + "*",         // outside the alphabet
      good.substr(0, 47) + "_",         // URL-safe alphabet is not standard
  };
  for (const std::string& h : cases) {
    EXPECT_FALSE(Compare_hash_and_password(h, "pw")) << h;
    EXPECT_FALSE(Compare_hash_and_password(h, "")) << h;
  }
}

// The stored form checked by an independent implementation.
TEST(Password_hash, Python_hashlib_agrees) {
  const std::string pw = "pl\xC3\xBCmwire 42";
  const std::string h = Must_hash(pw);
  std::string hex_pw;
  // The unsigned type matters: a negative char would be sign-extended, and 0xC3 would print as
  // "ffffffc3", cut to "ff" by the buffer.
  for (unsigned char c : pw) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex_pw += buf;
  }
  // The password travels as hex because it holds a blank and non-ASCII bytes. Hex digits and the
  // Base64 alphabet need no shell quoting, so both arguments stand bare. Python splits the decoded
  // bytes at 16, salt before digest.
  const std::string cmd =
      "/usr/bin/python3 -c \"import base64,hashlib,sys; r=base64.b64decode(sys.argv[1], "
      "validate=True); pw=bytes.fromhex(sys.argv[2]); "
      "print('ok' if len(r)==36 and hashlib.sha1(r[:16]+pw).digest()==r[16:] else 'bad')\" " +
      h + " " + hex_pw;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[16] = {};
  const size_t n = std::fread(out, 1, sizeof out - 1, p);
  pclose(p);
  // If Python fails to run, the output is empty and this comparison fails too.
  EXPECT_EQ(std::string(out, n), "ok\n");
}

}  // namespace
