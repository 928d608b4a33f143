// The lexeme record and the character classes.
#include "lex/lexeme.h"

#include <gtest/gtest.h>

#include "lex/lexcharprop.h"
#include "lex/static_tables.h"

namespace {

using lex::Lexeme;

// Lower-casing goes by code point, not by byte: each "É" is two bytes in UTF-8 and still becomes
// "é". A variable's leading "@" has no lower-case form and passes through.
TEST(Lexeme, CreateLowerCasesAllButLiterals) {
  EXPECT_EQ(lex::Create_lexeme(lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "ÉTÉ").Lex_word, "été");
  EXPECT_EQ(lex::Create_lexeme(lex::LEX_VARIABLE, lex::LEX_SUB_VARIABLE, "@AbC").Lex_word, "@abc");
  // Simple per-code-point mapping: the dotted capital I lower-cases to a
  // plain i (one character), not to i and a combining dot.
  EXPECT_EQ(lex::Create_lexeme(lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "\xC4\xB0").Lex_word, "i");
  // Literals keep their spelling because their text is data. The subtype passed is 0 for all three
  // kinds, so the kind alone decides whether the word is folded.
  for (auto kind : {lex::LEX_LITERAL_STRING, lex::LEX_LITERAL_NUMBER, lex::LEX_LITERAL_HEXASTRING}) {
    EXPECT_EQ(lex::Create_lexeme(kind, 0, "ÉTÉ").Lex_word, "ÉTÉ");
  }
  // Bytes that are no UTF-8 stay as they are.
  EXPECT_EQ(lex::Create_lexeme(lex::LEX_IDENTPART, 0, "A\xFF" "B").Lex_word, "a\xFF" "b");
  // Create_lexeme_original is the counterpart that keeps the case for an identifier too. The
  // comparison covers the whole record: kind, subtype and word.
  Lexeme orig = lex::Create_lexeme_original(lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "ÉTÉ");
  EXPECT_EQ(orig, (Lexeme{lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "ÉTÉ"}));
}

// EXPECT_DEATH runs each call in a child process and matches its error output, so the abort does
// not end the test program.
TEST(LexemeDeathTest, KeywordsComeOnlyFromTheTable) {
  // Kind, subtype and word are exactly those of the table's row for "select", so the call is
  // refused for its kind and not for a mismatch.
  EXPECT_DEATH(lex::Create_lexeme(lex::LEX_KEYWORD, 137, "select"), "assertion failed");
  // Create_lexeme accepts a variable, as the test above shows, but Create_lexeme_original does
  // not.
  EXPECT_DEATH(lex::Create_lexeme_original(lex::LEX_VARIABLE, 245, "@x"), "assertion failed");
}

TEST(Lexeme, ToUint16) {
  struct {
    const char* word;
    uint16_t value;
    // When ok is false, value is 0, because the returned number is compared on failure as well.
    bool ok;
  } cases[] = {
      {"65535", 65535, true}, {"+7", 7, true},    {"-0", 0, true},   {"0", 0, true},
      {"007", 7, true},       {"65536", 0, false}, {"-1", 0, false}, {"1.5", 0, false},
      {"", 0, false},         {"+", 0, false},     {"1e3", 0, false}, {"99999999999999999999", 0, false},
      {" 1", 0, false},
  };
  for (const auto& c : cases) {
    // Every case carries the integral subtype, even "1.5" and "1e3", so the outcome depends on the
    // text of the word. The range ends at 65535, a sign is allowed if the result fits ("-0" but
    // not "-1"), and a number too long for 64 bits must fail rather than wrap round.
    Lexeme l{lex::LEX_LITERAL_NUMBER, lex::LEX_SUB_INTEGRAL, c.word};
    auto [v, err] = l.To_uint16();
    EXPECT_EQ(v, c.value) << c.word;
    if (c.ok) {
      EXPECT_EQ(err, nullptr) << c.word;
    } else {
      // ASSERT_NE leaves the test when err is null, since the lines after it dereference err.
      ASSERT_NE(err, nullptr) << c.word;
      EXPECT_EQ(err->Message_id, quarn::ERROR_LEXEME_TO_UINT16_FAILED);
      EXPECT_EQ(err->Category_id, quarn::ERROR_GENERAL);
      EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
      EXPECT_EQ(err->Error_short(),
                std::string("Conversion from lexeme \"") + c.word + "\" to uint32 has failed.");
    }
  }
}

TEST(Lexeme, StringAndPredicates) {
  // The quotes are added for display only: the inner quote is not doubled, so the result is not a
  // literal that could be scanned again.
  EXPECT_EQ((Lexeme{lex::LEX_LITERAL_STRING, lex::LEX_SUB_STRING, "it's"}).String(), "'it's'");
  // Needs Init_lex to have run, because the table constants hold an empty word until then.
  EXPECT_EQ(lex::LEXEME_KEYWORD_SELECT.String(), "select");
  EXPECT_EQ(lex::String(static_cast<const Lexeme*>(nullptr)), "");
  EXPECT_TRUE((Lexeme{lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "max"}).Is_identpart_max());
  EXPECT_FALSE((Lexeme{lex::LEX_LITERAL_STRING, lex::LEX_SUB_STRING, "max"}).Is_identpart_max());
  EXPECT_TRUE((Lexeme{lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "nocount"}).Is_auxword("nocount"));
  // The argument is compared as given, without folding, so callers must pass it in lower case.
  EXPECT_FALSE((Lexeme{lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "nocount"}).Is_auxword("NOCOUNT"));
  EXPECT_FALSE(lex::LEXEME_KEYWORD_SELECT.Is_auxword("select"));
}

TEST(Lexeme, TypeString) {
  EXPECT_EQ(lex::LEXEME_KEYWORD_SELECT.Type_string(), "LEX_KEYWORD");
  EXPECT_EQ(lex::LEXEME_INVALID.Type_string(), "LEX_INVALID");
  EXPECT_EQ(lex::LEXEME_END_OF_BATCH.Type_string(), "LEX_END_OF_BATCH");
  const char* numbers[] = {"LEX_LITERAL_NUMBER/_INTEGRAL", "LEX_LITERAL_NUMBER/_MONEY",
                           "LEX_LITERAL_NUMBER/_NUMERIC", "LEX_LITERAL_NUMBER/_FLOAT"};
  // The loop and the index rely on the four number subtypes being consecutive and in the order of
  // the array: the integral one gives index 0, the float one index 3.
  for (lex::Lex_subtype_t s = lex::LEX_SUB_INTEGRAL; s <= lex::LEX_SUB_FLOAT; s++) {
    EXPECT_EQ((Lexeme{lex::LEX_LITERAL_NUMBER, s, "1"}).Type_string(), numbers[s - lex::LEX_SUB_INTEGRAL]);
  }
}

TEST(LexemeDeathTest, TypeStringOfNoKind) {
  EXPECT_DEATH((Lexeme{lex::LEX_LITERAL_NUMBER, lex::LEX_SUB_STRING, "1"}).Type_string(),
               "unknown lex_subtype for LEX_LITERAL_NUMBER");
  // The values 1 and 6 are expected to be gaps in the numbering of the kinds, hence the casts.
  EXPECT_DEATH((Lexeme{static_cast<lex::Lex_type_t>(1), 0, ""}).Type_string(), "lex type unknown");
  EXPECT_DEATH((Lexeme{static_cast<lex::Lex_type_t>(6), 0, ""}).Type_string(), "lex type unknown");
}

TEST(CharClasses, AsciiTable) {
  using namespace lex;
  // The checks compare the whole property set, so an extra bit fails as well. The minus and the
  // slash must lack the visible bit that "!" has.
  EXPECT_EQ(G_ASCII_PROPERTIES[int('-')], ASCII_PROP_OPERATOR);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('/')], ASCII_PROP_OPERATOR);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('!')], ASCII_PROP_OPERATOR | ASCII_PROP_VISIBLE);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('7')], ASCII_PROP_DIGIT | ASCII_PROP_HEXDIGIT | ASCII_PROP_VISIBLE);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('#')], ASCII_PROP_SIGN | ASCII_PROP_VISIBLE);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('b')], ASCII_PROP_LETTER | ASCII_PROP_HEXDIGIT | ASCII_PROP_VISIBLE);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('g')], ASCII_PROP_LETTER | ASCII_PROP_VISIBLE);
  EXPECT_EQ(G_ASCII_PROPERTIES[int(' ')], ASCII_PROP_BLANK);
  EXPECT_EQ(G_ASCII_PROPERTIES[int('\r')], ASCII_PROP_NEWLINE);
  int without = 0;
  // Each comparison adds 1 for a character without any property.
  for (int c = 0; c < 128; c++) without += G_ASCII_PROPERTIES[c] == 0;
  // 0-8, 11, 12, 14-31, the backquote and DEL.
  EXPECT_EQ(without, 9 + 2 + 18 + 2);
  EXPECT_EQ(G_ASCII_PROPERTIES[96], 0);
  EXPECT_EQ(G_ASCII_PROPERTIES[127], 0);
}

TEST(CharClasses, Predicates) {
  using namespace lex;
  EXPECT_TRUE(uc_is_variable_start('7'));
  EXPECT_TRUE(uc_is_variable_start('_'));
  // These three may stand inside a variable name but not begin it.
  for (int32_t r : {'#', '$', '@'}) EXPECT_FALSE(uc_is_variable_start(r)) << char(r);
  for (int32_t r : {'#', '$', '@'}) EXPECT_TRUE(uc_is_variable_continue(r)) << char(r);
  EXPECT_FALSE(uc_is_atfunc_start('7'));
  EXPECT_TRUE(uc_is_atfunc_start('_'));
  EXPECT_TRUE(uc_is_identpart_start('#'));
  EXPECT_FALSE(uc_is_identpart_start('$'));
  EXPECT_FALSE(uc_is_identpart_start('@'));
  EXPECT_FALSE(uc_is_identpart_start('1'));
  EXPECT_FALSE(uc_is_identpart_start_extended(' '));
  EXPECT_TRUE(uc_is_identpart_continue_extended(' '));
  EXPECT_TRUE(uc_is_identpart_continue_extended('\t'));
  EXPECT_TRUE(uc_is_identpart_continue_extended('@'));
  EXPECT_FALSE(uc_is_identpart_start_extended('@'));
  for (int32_t r : {'.', ']', '[', '"', '\'', '`', '\n'}) {
    EXPECT_FALSE(uc_is_identpart_continue_extended(r)) << r;
  }
  EXPECT_TRUE(uc_is_identpart_start_extended('-'));
  EXPECT_TRUE(uc_is_identpart_start_extended('1'));
  // Above 127: a letter starts and continues every class; a decimal digit
  // continues every class and starts only a variable or a delimited name;
  // the no-break space, a mark and a symbol satisfy none.
  const int32_t e_acute = 0xE9, arabic_one = 0x661, nbsp = 0xA0, acute = 0x301, euro = 0x20AC;
  // Tables of function pointers let one loop put the same character to all four classes.
  bool (*const starts[])(int32_t) = {uc_is_variable_start, uc_is_atfunc_start, uc_is_identpart_start,
                                     uc_is_identpart_start_extended};
  bool (*const continues[])(int32_t) = {uc_is_variable_continue, uc_is_atfunc_continue,
                                        uc_is_identpart_continue, uc_is_identpart_continue_extended};
  for (auto* p : starts) EXPECT_TRUE(p(e_acute));
  for (auto* p : continues) EXPECT_TRUE(p(e_acute));
  for (auto* p : continues) EXPECT_TRUE(p(arabic_one));
  EXPECT_TRUE(uc_is_variable_start(arabic_one));
  EXPECT_TRUE(uc_is_identpart_start_extended(arabic_one));
  EXPECT_FALSE(uc_is_atfunc_start(arabic_one));
  EXPECT_FALSE(uc_is_identpart_start(arabic_one));
  for (int32_t r : {nbsp, acute, euro}) {
    for (auto* p : starts) EXPECT_FALSE(p(r)) << r;
    for (auto* p : continues) EXPECT_FALSE(p(r)) << r;
  }
  // Code point 0 belongs to no class, so a run of name characters stops at it.
  for (auto* p : starts) EXPECT_FALSE(p(0));
  for (auto* p : continues) EXPECT_FALSE(p(0));
}

TEST(CharClasses, PrintableAndWhiteSpace) {
  using namespace lex;
  EXPECT_TRUE(Uc_is_printable(' '));
  // The backquote is printable although its entry in the ASCII table is 0; the two classifications
  // are separate.
  EXPECT_TRUE(Uc_is_printable('`'));
  EXPECT_FALSE(Uc_is_printable(0x7F));
  EXPECT_TRUE(Uc_is_printable(0x301));   // a mark
  EXPECT_TRUE(Uc_is_printable(0xFFFD));  // a symbol
  EXPECT_FALSE(Uc_is_printable(0xFEFF));
  EXPECT_FALSE(Uc_is_printable(0xA0));   // a space other than ASCII's
  // The no-break space is white space without being printable, while U+FEFF is neither.
  EXPECT_TRUE(Uc_is_white_space(0xA0));
  EXPECT_TRUE(Uc_is_white_space(0x3000));
  EXPECT_TRUE(Uc_is_white_space(0x2028));
  EXPECT_FALSE(Uc_is_white_space(0xFEFF));
}

}  // namespace
