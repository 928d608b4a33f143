// Language names: the alias map, Normalize_language and the SHOW LANGUAGES
// text.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lang/lang.h"
#include "quarn/error.h"
#include "quarn/utf8.h"
#include "platform/test_data_dir.h"

namespace {

// Tests language names from three sides: the alias map against the culture table,
// Normalize_language over chosen spellings and over the key of each culture, and the display
// listing against a stored copy and against its column layout. Normalize_language returns a key
// and an error; success is the key with a null error, refusal an empty key with an error. Both
// maps have to be filled before the tests run, which main does through Init_lang.
TEST(Language_aliases, Sixty_four_lower_case_aliases_of_existing_keys) {
  const auto& aliases = lang::LANGUAGE_TO_TAG_MAP;
  EXPECT_EQ(aliases.size(), 64u);
  std::map<std::string, int> per_tag;
  int with_blank = 0, with_underscore = 0;
  for (const auto& [alias, tag] : aliases) {
    EXPECT_TRUE(lang::LANGINFO_MAP.count(tag)) << alias << " -> " << tag;
    // A name that was both alias and key would match in two places, and its meaning would hang on
    // which lookup came first.
    EXPECT_FALSE(lang::LANGINFO_MAP.count(alias)) << alias << " is also a key";
    // Lower case already: normalising an alias gives its own tag.
    auto [key, err] = lang::Normalize_language(alias);
    EXPECT_EQ(err, nullptr) << alias;
    EXPECT_EQ(key, tag) << alias;
    per_tag[tag]++;
    if (alias.find(' ') != std::string::npos) with_blank++;
    if (alias.find('_') != std::string::npos) with_underscore++;
  }
  EXPECT_EQ(per_tag.size(), 32u);
  // Together with the two counts this closes the sum: 32 tags with two aliases each make the 64
  // entries. A tag that gained a third alias while another lost one would keep the total but fail
  // here.
  for (const auto& [tag, n] : per_tag) EXPECT_EQ(n, 2) << tag;
  EXPECT_EQ(with_blank, 4);
  // This alias is us_english. It has to be looked up before '_' becomes '-', since the rewritten
  // us-english is a name that Normalize_language must refuse.
  EXPECT_EQ(with_underscore, 1);
}

// One row of the table below. An empty key also selects the branch that expects an error, so a row
// needs no separate flag.
struct Name_case {
  const char* name;
  const char* key;  // "" when the name designates no culture
};

TEST(Normalize_language, Names_aliases_and_the_underscore_rule) {
  const Name_case cases[] = {
      {"EN-US", "en-us"},
      {"en_US", "en-us"},
      {"En_Us", "en-us"},
      {"en-us", "en-us"},
      {"US_English", "en-us"},
      {"us_english", "en-us"},
      {"english", "en-us"},
      {"British English", "en-gb"},
      {"Français", "fr-fr"},
      {"FRANÇAIS", "fr-fr"},
      {"日本語", "ja-jp"},
      {"ΕΛΛΗΝΙΚΆ", "el-gr"},
      {"РУССКИЙ", "ru-ru"},
      {"Português (Brasil)", "pt-br"},
      {"sr_Latn_RS", "sr-latn-rs"},  // every '_', not only the first
      {"SR-LATN_RS", "sr-latn-rs"},
      {"en-029", "en-029"},
      {"EN_029", "en-029"},
      {"MN_MONG_CN", "mn-mong-cn"},
      // No culture: the alias has '_', and a '-' is never turned back.
      {"us-english", ""},
      {" en-us", ""},  // nothing is trimmed
      {"en-us ", ""},
      {"en", ""},  // a language without a region
      {"", ""},
      {"british_english", ""},
      {"en--us", ""},
      {"en\xff-us", ""},  // invalid UTF-8 stays invalid
      {"xx-yy", ""},
  };
  for (const Name_case& c : cases) {
    auto [key, err] = lang::Normalize_language(c.name);
    // Compared before the branch, so a refused name must also come back with an empty key and not
    // with a half-converted one such as british-english.
    EXPECT_EQ(key, c.key) << "'" << c.name << "'";
    if (*c.key != '\0') {
      EXPECT_EQ(err, nullptr) << c.name;
      continue;
    }
    // ASSERT rather than EXPECT, because the following lines dereference err; the first row that
    // lacks its error ends the whole test.
    ASSERT_NE(err, nullptr) << "'" << c.name << "'";
    EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_INVALID_LOCALE);
    EXPECT_EQ(err->Category_id, quarn::ERROR_ARITH);
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
    // The argument is the name exactly as it was given.
    ASSERT_EQ(err->Message_args.size(), 1u);
    EXPECT_EQ(err->Message_args[0].text(), c.name);
  }
}

// The capitals of US-English must survive into the message, so the text has to carry the caller's
// spelling and not the lower-cased form used for the lookup. An empty name still prints its pair
// of brackets.
TEST(Normalize_language, Error_text_shows_the_name_as_spelled) {
  auto [key, err] = lang::Normalize_language("US-English");
  EXPECT_EQ(key, "");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error_short(), "Bad LANGUAGE locale [US-English].");
  auto [key2, err2] = lang::Normalize_language("");
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Error_short(), "Bad LANGUAGE locale [].");
}

TEST(Normalize_language, Every_key_in_any_case_and_with_underscores) {
  for (const auto& [key, li] : lang::LANGINFO_MAP) {
    std::string underscored = li->Lng_locale_name;
    for (char& c : underscored)
      if (c == '-') c = '_';
    // The key, the locale name and the locale name with each '-' replaced by '_' must all lead to
    // the same key.
    for (const std::string& name : {key, li->Lng_locale_name, underscored}) {
      auto [got, err] = lang::Normalize_language(name);
      EXPECT_EQ(err, nullptr) << name;
      EXPECT_EQ(got, key) << name;
    }
  }
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check the
// size.
std::string Read_file(const std::string& path) {
  // Binary mode keeps line ends as stored; a translated line end would upset the byte count.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at '\n' without keeping it. A final newline adds no empty last element, so "a\nb\n" gives
// two lines, while an empty line in the middle is kept and a last line without a newline still
// counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Language_listing, Byte_exact) {
  const std::string& listing = lang::G_LIST_OF_QUARN_LANGUAGES_FOR_DISPLAY;
  EXPECT_EQ(listing.size(), 15617u);
  const std::string expected = Read_file(std::string(Quarn_test_data_dir()) + "/languages_listing.txt");
  // Stops here when the file is absent or has another length, so that missing data is not reported
  // as a wrong listing.
  ASSERT_EQ(expected.size(), 15617u) << "test data missing";
  EXPECT_EQ(listing, expected);
  if (listing != expected) {
    auto got = Lines(listing), want = Lines(expected);
    // Only the common lines are compared. If one text merely continues the other, no line is named
    // and the failure above stands alone.
    for (size_t i = 0; i < std::min(got.size(), want.size()); i++) {
      if (got[i] != want[i]) {
        ADD_FAILURE() << "first difference on line " << i + 1 << ":\n  got  [" << got[i] << "]\n  want ["
                      << want[i] << "]";
        break;
      }
    }
  }
}

TEST(Language_listing, Shape_of_the_lines) {
  const std::string& listing = lang::G_LIST_OF_QUARN_LANGUAGES_FOR_DISPLAY;
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.back(), '\n');
  auto lines = Lines(listing);
  // Two heading lines and 209 cultures. The fixed indexes up to 210 below rely on this assertion.
  ASSERT_EQ(lines.size(), 211u);
  EXPECT_EQ(lines[0], std::string("Description") + std::string(41, ' ') + " Language" +
                          std::string(8, ' ') + " Aliases");
  EXPECT_EQ(lines[1], std::string("-----------") + std::string(41, ' ') + " --------" +
                          std::string(8, ' ') + " -------");
  // A culture without aliases ends with its padded tag and one blank.
  EXPECT_EQ(lines[2], std::string("Afrikaans (South Africa)") + std::string(28, ' ') + " af-ZA" +
                          std::string(11, ' ') + " ");
  // Widths count characters: "Bokmål" has one two-byte letter.
  std::string nb = "Norwegian, Bokmål (Norway)";
  // The name has 26 characters but 27 bytes. Padding to 52 by characters takes 26 blanks; padding
  // by bytes would give 25 and shift the tag column.
  std::string nb_line = nb + std::string(26, ' ') + " nb-NO" + std::string(11, ' ') + " norsk, norwegian";
  EXPECT_NE(std::find(lines.begin(), lines.end(), nb_line), lines.end());
  std::string us_line = std::string("English (United States)") + std::string(29, ' ') + " en-US" +
                        std::string(11, ' ') + " english, us_english";
  EXPECT_NE(std::find(lines.begin(), lines.end(), us_line), lines.end());
  std::string ja_line = std::string("Japanese (Japan)") + std::string(36, ' ') + " ja-JP" +
                        std::string(11, ' ') + " japanese, 日本語";
  EXPECT_NE(std::find(lines.begin(), lines.end(), ja_line), lines.end());
  // The two descriptions with a small first letter come last.
  EXPECT_EQ(lines[209].substr(0, 23), "isiXhosa (South Africa)");
  EXPECT_EQ(lines[210].substr(0, 22), "isiZulu (South Africa)");
  // Every culture line: the description padded to 52 characters, the tag
  // to 16, in byte order of the descriptions.
  std::string previous;
  // Starts at 2 to pass over the two heading lines, which do not take part in the ordering.
  for (size_t i = 2; i < lines.size(); i++) {
    const std::string& l = lines[i];
    size_t chars = 0, pos = 0;
    while (pos < l.size() && chars < 52) {
      // Advances by the byte length of each character, so pos ends as the byte offset of the tag
      // column: 52 for a plain ASCII description, 53 for the Bokmål line.
      pos += quarn::Utf8_decode(std::string_view(l).substr(pos)).len;
      chars++;
    }
    ASSERT_EQ(chars, 52u) << l;
    // Requires at least 18 bytes after the description: a blank, the 16 of the tag and another
    // blank. A line without aliases meets this exactly, and the check keeps the index pos + 17
    // inside the string.
    ASSERT_LT(pos + 18, l.size() + 1) << l;
    EXPECT_EQ(l[pos], ' ') << l;
    EXPECT_EQ(l[pos + 17], ' ') << l;
    std::string description = l.substr(0, pos);
    while (!description.empty() && description.back() == ' ') description.pop_back();
    // Strictly less, so a repeated description fails as well. The comparison is by byte, which
    // places a small 'i' after the capital letters.
    EXPECT_LT(previous, description);
    previous = description;
  }
}

}  // namespace
