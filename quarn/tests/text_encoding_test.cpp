// The WHATWG label table and its converters: labels name the standard's
// encodings (not ICU's converters of the same name), names outside the
// table name nothing, and text goes both ways.
#include "quarn/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

using namespace std::string_literals;

// The whole input decoded at once; "!" and the failure's text on failure.
std::string decoded(std::string_view label, std::string_view bytes, Invalid_input mode = Invalid_input::FAIL) {
  const Encoding* e = Find_encoding(label);
  if (e == nullptr) return "!no encoding";
  auto [d, err] = Text_decoder::Open(*e, mode);
  if (!d) return "!" + err;
  std::string out;
  if (std::string f = d->Decode(bytes, true, out); !f.empty()) return "!" + f;
  return out;
}

std::string encoded(std::string_view label, std::string_view utf8) {
  const Encoding* e = Find_encoding(label);
  if (e == nullptr) return "!no encoding";
  auto [enc, err] = Text_encoder::Open(*e);
  if (!enc) return "!" + err;
  std::string out = "<";
  if (std::string f = enc->Encode(utf8, out); !f.empty()) return "!" + f + out;
  if (std::string f = enc->Finish(out); !f.empty()) return "!" + f;
  return out.substr(1);
}

TEST(Text_encoding, Labels_name_the_standards_encodings) {
  struct Case {
    const char* label;
    const char* name;  // nullptr: not a label
  } cases[] = {
      {"latin1", "windows-1252"},     {"ISO-8859-1", "windows-1252"}, {"l1", "windows-1252"},
      {"ascii", "windows-1252"},      {" \tUS-ASCII\n", "windows-1252"}, {"utf-16", "UTF-16LE"},
      {"unicode", "UTF-16LE"},        {"dos-874", "windows-874"},     {"x-user-defined", "x-user-defined"},
      {"iso-2022-kr", "replacement"}, {"gb2312", "GBK"},              {"sjis", "Shift_JIS"},
      {"unicode-1-1-utf-8", "UTF-8"}, {"ibm-37", nullptr},            {"utf-7", nullptr},
      {"utf-32", nullptr},            {"scsu", nullptr},              {"cesu-8", nullptr},
      {"latin-1", nullptr},           {"ibm-5348_P100-1997", nullptr}, {"", nullptr},
      {"windows-1252x", nullptr},
  };
  for (const Case& c : cases) {
    const Encoding* e = Find_encoding(c.label);
    if (c.name == nullptr) {
      EXPECT_EQ(e, nullptr) << c.label;
    } else {
      ASSERT_NE(e, nullptr) << c.label;
      EXPECT_EQ(Encoding_name(*e), c.name) << c.label;
    }
  }
}

TEST(Text_encoding, Decoding) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string utf8;  // "!" and a prefix of the failure's text
  } cases[] = {
      {"latin1", "\x80\xe9", "\xe2\x82\xac\xc3\xa9"},  // 0x80 is the euro sign, not U+0080
      {"ascii", "a\x80", "a\xe2\x82\xac"},
      {"windows-1252", "\x81", "\xc2\x81"},
      {"utf-16", "a\0\xac\x20"s, "a\xe2\x82\xac"},  // little-endian
      {"utf-16", "\xff\xfe" "a\0"s, "\xef\xbb\xbf" "a"},  // a byte-order mark is text
      {"utf-16be", "\0a"s, "a"},
      {"utf-16le", "=\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},  // a surrogate pair
      {"utf-16le", "\x00\xd8"s, "!0x00d8 is not text in UTF-16LE"},
      {"dos-874", "\xa1", "\xe0\xb8\x81"},
      {"x-user-defined", "a\x80\xff", "a\xef\x9e\x80\xef\x9f\xbf"},
      {"iso-8859-16", "\xa4\xaa\xe9", "\xe2\x82\xac\xc8\x98\xc3\xa9"},
      {"windows-1253", "a\xd2", "!0xd2 is not text in windows-1253"},
      {"shift_jis", "\x82", "!"},  // cut inside a character
      {"replacement", "", ""},
      {"replacement", "abc", "!the replacement encoding holds no text"},
      {"utf-8", "\xff", "!0xff is not text in UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string got = decoded(c.label, c.bytes);
    if (c.utf8.starts_with("!")) {
      EXPECT_EQ(got.substr(0, c.utf8.size()), c.utf8) << c.label << ": " << got;
    } else {
      EXPECT_EQ(got, c.utf8) << c.label;
    }
  }
  // A reader of scripts replaces what is not text instead.
  EXPECT_EQ(decoded("windows-1253", "a\xd2", Invalid_input::REPLACE), "a\xef\xbf\xbd");
  EXPECT_EQ(decoded("replacement", "abc", Invalid_input::REPLACE), "\xef\xbf\xbd");
}

TEST(Text_encoding, A_character_cut_between_pieces_waits) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"shift_jis", "x\x82\xa0y", "x\xe3\x81\x82y"},
      {"utf-16le", "=\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},
      {"gb18030", "\x81\x30\x81\x30", "\xc2\x80"},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      auto [d, err] = Text_decoder::Open(*Find_encoding(c.label), Invalid_input::FAIL);
      ASSERT_NE(d, nullptr) << err;
      std::string out;
      ASSERT_EQ(d->Decode(std::string_view(c.bytes).substr(0, cut), false, out), "") << c.label << " " << cut;
      ASSERT_EQ(d->Decode(std::string_view(c.bytes).substr(cut), false, out), "") << c.label << " " << cut;
      ASSERT_EQ(d->Decode("", true, out), "") << c.label << " " << cut;
      EXPECT_EQ(out, c.utf8) << c.label << " cut at " << cut;
    }
  }
}

TEST(Text_encoding, Encoding) {
  struct Case {
    const char* label;
    std::string utf8;
    std::string bytes;  // "!" and a prefix of the failure's text
  } cases[] = {
      {"latin1", "\xe2\x82\xac\xc3\xa9", "\x80\xe9"},
      {"utf-16", "a\xe2\x82\xac", "a\0\xac\x20"s},  // no byte-order mark
      {"utf-16be", "a", "\0a"s},
      {"x-user-defined", "a\xef\x9e\x80", "a\x80"},
      {"x-user-defined", "\xc3\xa9", "!U+00E9 cannot be written in x-user-defined"},
      {"iso-8859-16", "\xe2\x82\xac\xc8\x98", "\xa4\xaa"},
      {"iso-2022-jp", "\xe3\x81\x82", "\x1b$B$\"\x1b(B"},  // the state is reset at the end
      {"windows-1252", "a\xd0\x96", "!U+0416 cannot be written in windows-1252<"},  // nothing of it written
      {"windows-1252", "a\xff", "!the text is not valid UTF-8"},
      {"replacement", "a", "!the replacement encoding cannot be written"},
  };
  for (const Case& c : cases) {
    const std::string got = encoded(c.label, c.utf8);
    if (c.bytes.starts_with("!")) {
      EXPECT_EQ(got.substr(0, c.bytes.size()), c.bytes) << c.label << ": " << got;
    } else {
      EXPECT_EQ(got, c.bytes) << c.label;
    }
  }
}

// Every label of the table has a decoder, and an encoder unless the
// standard gives none, and both carry ASCII as it is (UTF-16 aside).
TEST(Text_encoding, Every_label_converts) {
  const std::vector<std::string_view> labels = Encoding_labels();
  EXPECT_GT(labels.size(), 200u);
  for (std::string_view label : labels) {
    const std::string_view name = Encoding_name(*Find_encoding(label));
    if (name == "replacement") continue;
    const std::string ascii = name == "UTF-16LE" ? "a\0b\0"s : name == "UTF-16BE" ? "\0a\0b"s : "ab"s;
    EXPECT_EQ(decoded(label, ascii), "ab") << label;
    EXPECT_EQ(encoded(label, "ab"), ascii) << label;
  }
}

}  // namespace
}  // namespace quarn
