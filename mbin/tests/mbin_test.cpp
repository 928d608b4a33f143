// Byte strings: hexadecimal text in and out, big-endian integers.
#include "mbin/mbin.h"

#include <gtest/gtest.h>

namespace mbin {
namespace {

TEST(HexaDigit, Values) {
  // Both ends of each accepted range, where an off-by-one in a comparison would show.
  const std::pair<int32_t, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}};
  for (auto [cp, want] : cases) {
    auto [v, err] = Uc_hexa_digit_value(cp);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(v, want);
  }
  // Mostly neighbours of the accepted ranges: '/' and ':' surround the decimal digits, '@'
  // precedes 'A', and 'G' and 'g' follow the last letters. The last two are zeros of other Unicode
  // digit sets, which must not count as digits.
  for (int32_t cp : {int32_t{'g'}, int32_t{'G'}, int32_t{'/'}, int32_t{':'}, int32_t{'@'}, int32_t{-1},
                     int32_t{0x0660}, int32_t{0xFF10}}) {
    auto [v, err] = Uc_hexa_digit_value(cp);
    // Fatal, because err is dereferenced below.
    ASSERT_NE(err, nullptr) << cp;
    EXPECT_EQ(err->Message_id, quarn::ERROR_BAD_HEXA_DIGIT);
    EXPECT_EQ(err->Category_id, quarn::ERROR_ARITH);
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  }
  auto [v, err] = Uc_hexa_digit_value('g');
  EXPECT_EQ(err->Error_short(), "Conversion error. The character \"g\" is not a hexa digit.");
}

TEST(Hexa2bin, GoodTexts) {
  // The explicit lengths matter for "\0": a view built from the bare literal would stop at the
  // zero byte and be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0x", ""},
      {"0x0aFF", std::string_view("\x0a\xff", 2)},
      {"0x00", std::string_view("\0", 1)},
      {"0xDeadBeef", "\xde\xad\xbe\xef"},
  };
  // One string serves all the cases and starts non-empty, so each success must replace what was
  // there, including "0x", which must leave it empty.
  Mybin out = "previous content";
  for (auto [text, want] : cases) {
    EXPECT_EQ(Hexa2bin(out, text), nullptr) << text;
    EXPECT_EQ(out, want) << text;
  }
}

TEST(Hexa2bin, BadTexts) {
  struct Case {
    std::string_view text;
    quarn::Message_id_t id;
    std::string_view message;
  };
  // The last two cases put the bad digit in the low and then the high position, reaching both
  // error returns of the loop.
  const Case cases[] = {
      {"0X0A", quarn::ERROR_HEXASTRING_MUST_START_WITH_0x, "Bad hexa string. It must begins with prefix \"0x\"."},
      {"0", quarn::ERROR_HEXASTRING_MUST_START_WITH_0x, ""},
      {"", quarn::ERROR_HEXASTRING_MUST_START_WITH_0x, ""},
      {"x0", quarn::ERROR_HEXASTRING_MUST_START_WITH_0x, ""},
      {"0x0", quarn::ERROR_HEXASTRING_LENGTH_MUST_BE_EVEN,
       "Bad hexa string. Length must be an even number (two hexa digits per byte)."},
      {"0x0G", quarn::ERROR_BAD_HEXA_DIGIT, "Conversion error. The character \"G\" is not a hexa digit."},
      {"0xG0", quarn::ERROR_BAD_HEXA_DIGIT, ""},
  };
  for (const auto& c : cases) {
    Mybin out;
    quarn::Err err = Hexa2bin(out, c.text);
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Message_id, c.id) << c.text;
    EXPECT_EQ(err->Category_id, quarn::ERROR_ARITH);
    // An empty message means that the wording is not compared for this case; the id and category
    // still are.
    if (!c.message.empty()) {
      EXPECT_EQ(err->Error_short(), c.message);
    }
  }
  // A bad digit leaves the value at its full length, filled up to the digit.
  Mybin out;
  ASSERT_NE(Hexa2bin(out, "0xABCDzz12"), nullptr);
  // Eight digits give four bytes. AB and CD are stored before the first z stops the loop, so just
  // those two are compared.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out.substr(0, 2), "\xab\xcd");
}

TEST(Hexa2bin, NonAsciiIsNamedByItsFirstByte) {
  Mybin out;
  // The two bytes encode one accented letter in UTF-8. They pass the even-length check as if they
  // were two digits, so the failure comes from the digit lookup.
  quarn::Err err = Hexa2bin(out, "0x\xC3\xA9");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_BAD_HEXA_DIGIT);
  ASSERT_EQ(err->Message_args.size(), 1u);
  // The argument must be the unsigned value 195; a sign-extended char would give -61.
  EXPECT_EQ(err->Message_args[0].i(), 0xC3);
}

TEST(Bin2uint64, BigEndian) {
  // Literals containing zero bytes carry an explicit length, as the view would otherwise end at
  // the first of them.
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"", 0},
      {std::string_view("\x01", 1), 1},
      {std::string_view("\x01\x00", 2), 256},
      {"\xff\xff\xff\xff\xff\xff\xff\xff", UINT64_MAX},
      {std::string_view("\x80\x00\x00\x00\x00\x00\x00\x01", 8), 0x8000000000000001ull},
      {"\x12\x34\x56", 0x123456},
  };
  for (auto [bytes, want] : cases) {
    auto [v, err] = Bin2uint64(bytes);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(v, want);
  }
  // Nine zero bytes would fit as a number, but are refused for their count alone.
  auto [v, err] = Bin2uint64(std::string(9, '\0'));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_HEXASTRING_LENGTH_EXCEEDS_UINT64_SIZE);
  EXPECT_EQ(err->Error_short(), "Hexa string is too long and cannot be converted to integer value.");
}

TEST(AppendHexastring, LowerCaseNoPrefix) {
  std::string buf = "0x";
  // A zero byte must still give two digits, and the text already in the buffer stays in front.
  Append_hexastring(buf, std::string_view("\x00\xab\x10", 3));
  EXPECT_EQ(buf, "0x00ab10");
  std::string empty;
  EXPECT_EQ(Append_hexastring(empty, ""), "");
  // Round trip through Hexa2bin for every byte value.
  std::string all;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; b++) all += static_cast<char>(b);
  std::string text = "0x";
  Append_hexastring(text, all);
  Mybin back;
  // The text is 2 + 512 characters long and must come back as the same 256 bytes, zero byte
  // included.
  ASSERT_EQ(Hexa2bin(back, text), nullptr);
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace mbin
