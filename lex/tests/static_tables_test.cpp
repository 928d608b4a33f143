// The keyword and operator table as the lexer and the parsers use it.  Its
// sizes and numbering are held by the start-up check of Init_lex.
#include "lex/static_tables.h"

#include <gtest/gtest.h>

namespace {

// Symbols, special markers and words such as "max" have no entry in the map. "and" does have one,
// though its type is LEX_OPERATOR: being a word decides it, not being a keyword.
TEST(Keywords, MapHoldsKeywordsAndWordOperatorsOnly) {
  EXPECT_EQ(lex::Keyword_map_size(), 185u);
  const lex::Lexeme* select = lex::Find_keyword_or_operator("select");
  // An ASSERT, because the pointer is dereferenced next.
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(*select, (lex::Lexeme{lex::LEX_KEYWORD, 137, "select"}));
  EXPECT_EQ(*select, lex::LEXEME_KEYWORD_SELECT);
  const lex::Lexeme* and_op = lex::Find_keyword_or_operator("and");
  ASSERT_NE(and_op, nullptr);
  EXPECT_EQ(*and_op, lex::LEXEME_OPERATOR_LOGICAL_AND);
  EXPECT_EQ(and_op->Lex_type, lex::LEX_OPERATOR);
  // A miss gives null. The lookup folds no case, so "SELECT" misses while "select" is found.
  for (const char* w : {"+", "(", "<start_of_batch>", "is_null", "_@current_language", "SELECT", "",
                        "max", "nocount"}) {
    EXPECT_EQ(lex::Find_keyword_or_operator(w), nullptr) << w;
  }
}

// A constant is its type, number and text together. The numbers do not follow the alphabet
// throughout: SLEEP is 142 and SHRINK 143.
TEST(Keywords, ConstantsCarryTheirNumbers) {
  EXPECT_EQ(lex::LEXEME_INVALID, (lex::Lexeme{lex::LEX_INVALID, 0, ""}));
  EXPECT_EQ(lex::LEXEME_KEYWORD_ASSERT_, (lex::Lexeme{lex::LEX_KEYWORD, 2, "_assert_"}));
  EXPECT_EQ(lex::LEXEME_KEYWORD_SLEEP.Lex_subtype, 142u);
  EXPECT_EQ(lex::LEXEME_KEYWORD_SHRINK.Lex_subtype, 143u);
  EXPECT_EQ(lex::LEXEME_KEYWORD_IDENTITY_INSERT.Lex_subtype, 78u);
  EXPECT_EQ(lex::LEXEME_KEYWORD_IDENTITYCOL.Lex_subtype, 79u);
  EXPECT_EQ(lex::LEXEME_KEYWORD_TRUE.Lex_subtype, 157u);
  // The text "true" belongs to two constants, keyword 157 and display word 231, so text alone does
  // not identify a lexeme.
  EXPECT_EQ(lex::LEXEME_DISPLAYWORD_TRUE, (lex::Lexeme{lex::LEX_DISPLAYWORD, 231, "true"}));
  EXPECT_EQ(lex::LEXEME_DISPLAYWORD_EMPTY_STRING, (lex::Lexeme{lex::LEX_DISPLAYWORD, 222, ""}));
  EXPECT_EQ(lex::LEXEME_OPERATOR_ASSIGN_BIT_XOR, (lex::Lexeme{lex::LEX_OPERATOR, 209, "^="}));
  EXPECT_EQ(lex::LEXEME_EXCLAMATIONMARK, (lex::Lexeme{lex::LEX_EXCLAMATIONMARK, 219, "!"}));
  EXPECT_EQ(lex::LEXEME_END_OF_BATCH, (lex::Lexeme{lex::LEX_END_OF_BATCH, 221, "<end_of_batch>"}));
  EXPECT_EQ(lex::LEXEME_DISPLAYWORD_FIT_NO_TRUNCATE_VARCHAR.Lex_word, "fit_varchar_no_truncate");
  EXPECT_EQ(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP,
            (lex::Lexeme{lex::LEX_VARIABLE, lex::LEX_SUB_VARIABLE, "_@current_timestamp"}));
}

// The empty string passes because it holds no offending character. One character outside a-z is
// enough to fail, as the capital in "Like" does.
TEST(Keywords, OnlyLowercaseLetters) {
  EXPECT_TRUE(lex::init_contains_only_lowercase_a_z_letters(""));
  EXPECT_TRUE(lex::init_contains_only_lowercase_a_z_letters("between"));
  EXPECT_FALSE(lex::init_contains_only_lowercase_a_z_letters("<>"));
  EXPECT_FALSE(lex::init_contains_only_lowercase_a_z_letters("Like"));
  EXPECT_FALSE(lex::init_contains_only_lowercase_a_z_letters("é"));
}

// EXPECT_DEATH runs the statement in a child process and matches its error output against a
// regular expression, hence the escaped parentheses.
TEST(KeywordsDeathTest, UpperCaseEntryStopsTheStartUp) {
  EXPECT_DEATH(lex::init_create_Lexeme(lex::LEX_KEYWORD, 137, "Select"),
               "lex.init\\(\\): lexeme \"Select\" is not in lowercase");
  // The rule reaches past ASCII: this word is refused although it has no letter in A-Z.
  EXPECT_DEATH(lex::init_create_Lexeme(lex::LEX_DISPLAYWORD, 222, "\xC3\x89t\xC3\xA9"), "is not in lowercase");
}

}  // namespace
