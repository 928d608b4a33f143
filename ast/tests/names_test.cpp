// Expectations of keywords, punctuation, identifiers, literals and
// qualified names.
#include <gtest/gtest.h>

#include "ast/tests/parse_util.h"

namespace ast_test {
namespace {

TEST(Expectations, KeywordsAndPunctuation) {
  {
    // A keyword that matches is consumed, so x is current straight after FROM; WITH is then asked
    // for while x is current, and the message names the missing word.
    Text_parser tp("FROM x");
    EXPECT_EQ(tp->Eat_keyword(lex::LEXEME_KEYWORD_FROM.Lex_subtype), nullptr);
    EXPECT_EQ(tp->Current_lexeme.Lex_word, "x");
    quarn::Err err = tp->Eat_keyword(lex::LEXEME_KEYWORD_WITH.Lex_subtype);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error_short(), "Syntax error. WITH keyword expected.");
    EXPECT_EQ(tp->Current_lexeme.Lex_word, "x");  // nothing consumed
  }
  const struct {
    lex::Lex_type_t kind;
    uint32_t id;
  } punct[] = {{lex::LEX_LPAREN, 1147}, {lex::LEX_RPAREN, 1148}, {lex::LEX_COMMA, 1251}, {lex::LEX_COLON, 1252}};
  // A fresh parser for each row keeps the rows independent. The identifier x is none of the four
  // marks, so each call must fail, and with the id of the mark it wanted.
  for (const auto& c : punct) {
    Text_parser tp("x");
    quarn::Err err = tp->Eat_punctuation(c.kind);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, c.id);
  }
  // The lexemes stand in the order of the calls below: the equal sign, ON, off, TRUE, false. Mixed
  // case shows that these words match in any spelling.
  Text_parser tp("= ON off TRUE false x");
  EXPECT_EQ(tp->Eat_equal_symbol(), nullptr);
  EXPECT_EQ(tp->Eat_keyword_ON_OFF(), std::make_pair(true, quarn::Err()));
  EXPECT_EQ(tp->Eat_keyword_ON_OFF(), std::make_pair(false, quarn::Err()));
  EXPECT_EQ(tp->Eat_keyword_TRUE_FALSE(), std::make_pair(true, quarn::Err()));
  EXPECT_EQ(tp->Eat_keyword_TRUE_FALSE(), std::make_pair(false, quarn::Err()));
  // The text ends in x, which fits none of the last three calls, so each must answer with its own
  // error.
  EXPECT_EQ(tp->Eat_keyword_ON_OFF().second->Message_id, 1261u);
  EXPECT_EQ(tp->Eat_keyword_TRUE_FALSE().second->Message_id, 1262u);
  EXPECT_EQ(tp->Eat_equal_symbol()->Error_short(), "Syntax error. Equal '=' symbol expected.");
}

TEST(Expectations, Auxwords) {
  // Brackets and upper case make no difference to the match, but a quoted string is no identifier
  // and is refused with 1254 even though its text is the same.
  EXPECT_EQ(Text_parser("[Name]")->Eat_auxword("name"), nullptr);
  EXPECT_EQ(Text_parser("NAME")->Eat_auxword("name"), nullptr);
  EXPECT_EQ(Text_parser("'name'")->Eat_auxword("name")->Message_id, 1254u);
  // The whole word is compared, so the shorter nam does not pass for name. The message shows the
  // wanted word in upper case although the caller passes it in lower case.
  EXPECT_EQ(Text_parser("nam")->Eat_auxword("name")->Error_short(), "Syntax error. NAME word is expected.");
  EXPECT_EQ(Text_parser("x")->Eat_auxword("shrink_file")->Error_short(),
            "Syntax error. SHRINK_FILE word is expected.");
}

TEST(Expectations, IdentifiersAndStrings) {
  // One parser reads the text from left to right, so the order of the calls must stay that of the
  // lexemes. The closing 5 is neither a string nor an identifier and serves the refusals.
  Text_parser tp("[MyName] 'AbC' 'XyZ' Ident 'Str' 5");
  // The first value is folded to lower case for lookups, the second keeps the spelling between the
  // brackets.
  auto [w, o, e] = tp->Eat_identpart_original();
  EXPECT_EQ(w, "myname");
  EXPECT_EQ(o, "MyName");
  EXPECT_EQ(tp->Eat_literal_stringval(), std::make_pair(std::string("AbC"), quarn::Err()));
  EXPECT_EQ(tp->Eat_literal_stringval_lowercase(), std::make_pair(std::string("xyz"), quarn::Err()));
  // The same call takes the bare word Ident and the quoted 'Str', and folds both to lower case.
  EXPECT_EQ(tp->Eat_literal_stringval_or_identpart_lowercase().first, "ident");
  EXPECT_EQ(tp->Eat_literal_stringval_or_identpart_lowercase().first, "str");
  // A refusal consumes nothing, so all three calls meet the same 5, each with its own error id,
  // and 5 is still current at the end.
  EXPECT_EQ(tp->Eat_identpart().second->Message_id, 1254u);
  EXPECT_EQ(tp->Eat_literal_stringval().second->Message_id, 1255u);
  EXPECT_EQ(tp->Eat_literal_stringval_or_identpart_lowercase().second->Message_id, 1256u);
  EXPECT_EQ(tp->Current_lexeme.Lex_word, "5");
}

TEST(Expectations, CollationsAndLanguages) {
  Text_parser tp("EN_CI_AI en_xx_ai En_Us");
  EXPECT_EQ(tp->Eat_identpart_collation_normalized().first, "en_ci_ai");
  auto [none, err] = tp->Eat_identpart_collation_normalized();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, 1387u);
  EXPECT_EQ(tp->Current_lexeme.Lex_word, "en_xx_ai");  // a refused name stays
  // The refused en_xx_ai has to be stepped over by hand; otherwise the language call would read it
  // instead of En_Us.
  ASSERT_EQ(tp->Eat_next_lexeme(), nullptr);
  // Normalizing a language also turns the underscore into a hyphen: En_Us becomes en-us.
  EXPECT_EQ(tp->Eat_identpart_language_normalized().first, "en-us");
}

TEST(Expectations, IntegerAndFloatLiterals) {
  {
    Text_parser tp("0 64 9223372036854775807 9223372036854775808");
    // 0 lies just below the lower limit and stays current after the refusal, which is why the next
    // lexeme is fetched by hand.
    auto [v, err] = tp->Eat_literal_integral_positive_int64_with_limits(1, 64);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error_short(), "Syntax error. Literal integer must be between 1 and 64.");
    EXPECT_EQ(tp->Current_lexeme.Lex_word, "0");
    ASSERT_EQ(tp->Eat_next_lexeme(), nullptr);
    // The upper limit is inclusive: 64 passes for the range 1 to 64.
    EXPECT_EQ(tp->Eat_literal_integral_positive_int64_with_limits(1, 64).first, 64);
    EXPECT_EQ(tp->Eat_literal_integral_positive_int64().first, INT64_MAX);
    // 9223372036854775808 is INT64_MAX + 1, the first value that no longer fits, and is refused
    // with 1258.
    EXPECT_EQ(tp->Eat_literal_integral_positive_int64().second->Message_id, 1258u);
  }
  {
    // INT64_MIN has a magnitude one above INT64_MAX, so its digits are acceptable only together
    // with the minus. The blank in "- 5" does not matter, as the sign is read apart from the
    // digits.
    Text_parser tp("-9223372036854775808 - 5 12 -x");
    EXPECT_EQ(tp->Eat_literal_integral_int64().first, INT64_MIN);
    EXPECT_EQ(tp->Eat_literal_integral_int64().first, -5);
    EXPECT_EQ(tp->Eat_literal_integral_int64().first, 12);
    EXPECT_EQ(tp->Eat_literal_integral_int64().second->Message_id, 1257u);
    EXPECT_EQ(tp->Current_lexeme.Lex_word, "x");  // the minus stays consumed
  }
  {
    Text_parser tp("5 1.5 2e3 $1");
    // Integer, decimal and exponent forms are all taken as floats. 5, 1.5 and 2000 have exact
    // binary forms, so plain equality is enough here.
    EXPECT_EQ(tp->Eat_literal_positive_float64().first, 5.0);
    EXPECT_EQ(tp->Eat_literal_positive_float64().first, 1.5);
    EXPECT_EQ(tp->Eat_literal_positive_float64().first, 2000.0);
    EXPECT_EQ(tp->Eat_literal_positive_float64().second->Message_id, 1260u);
  }
}

// Flattens a qualified name to database|schema|object|original spelling, so one string comparison
// checks all four parts and shows which were filled in. A failure becomes "error" and the id.
std::string qname(const std::string& text) {
  Text_parser tp(text);
  auto [q, err] = tp->Eat_object_qname();
  if (err) return quarn::Sprintf("error %d", static_cast<uint32_t>(err->Message_id));
  return q.Database_name + "|" + q.Schema_name + "|" + q.Object_name + "|" + q.Object_name_original;
}

TEST(Expectations, ObjectNames) {
  // Missing parts come from the parser's defaults: database MyDb, folded to mydb, and schema dbo.
  // The object name is folded too, while the last field keeps T.
  EXPECT_EQ(qname("T"), "mydb|dbo|t|T");
  EXPECT_EQ(qname("s.T"), "mydb|s|t|T");
  EXPECT_EQ(qname("d.s.t"), "d|s|t|t");
  // An empty part between or before dots counts as missing and takes its default: d..t gives
  // schema dbo, and .t gives both defaults.
  EXPECT_EQ(qname("d..t"), "d|dbo|t|t");
  EXPECT_EQ(qname(".t"), "mydb|dbo|t|t");
  EXPECT_EQ(qname("d . s . [My T]"), "d|s|my t|My T");
  // Four parts and five parts end in different errors, 1229 and 1158.
  EXPECT_EQ(qname("a.b.c.d"), "error 1229");
  EXPECT_EQ(qname("a.b.c.d.e"), "error 1158");
  EXPECT_EQ(qname("s.*"), "error 1228");
  EXPECT_EQ(qname("5"), "error 1228");
  // After a dot the kind of the unexpected lexeme decides the error: a number gives 1160, a quoted
  // string 1159.
  EXPECT_EQ(qname("t.5"), "error 1160");
  EXPECT_EQ(qname("a.'x'"), "error 1159");
  Text_parser tp("@TV");
  auto [q, err] = tp->Eat_variable_table_qname();
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(q.Is_variable_table());
  EXPECT_EQ(q.Object_name, "@tv");
}

TEST(Expectations, PrefixAndQualifiedStar) {
  {
    // The prefix reader takes "t ." and stops, leaving the star current for its caller; n counts
    // the prefix parts read, here one.
    Text_parser tp("t .*");
    auto [d, s, t, n, err] = tp->Eat_prefix();
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(t, "t");
    EXPECT_TRUE(tp->Cur_is_operator(lex::LEXEME_OPERATOR_MULT.Lex_subtype));
  }
  {
    // The probe only looks ahead. It says yes even to a prefix of four parts, and a is current
    // again afterwards, so the caller can still read the text from its start.
    Text_parser tp("a.b.c.d.*");
    EXPECT_EQ(tp->probe_for_qualified_star(), std::make_pair(true, quarn::Err()));
    EXPECT_EQ(tp->Current_lexeme.Lex_word, "a");
  }
  {
    Text_parser tp("t.c");
    EXPECT_EQ(tp->probe_for_qualified_star(), std::make_pair(false, quarn::Err()));
    EXPECT_EQ(tp->Current_lexeme.Lex_word, "t");
    // The lexer's read position is put back as well as the lexeme: the character after t is the
    // dot once more.
    EXPECT_EQ(tp->Rune0, '.');
  }
  {
    Text_parser tp("d.s.t.*");
    auto [star, err] = tp->Eat_placeholder_QUALIFIED_STAR();
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(star->Prim_subtype, TOK_PRIM_PLACEHOLDER_QUALIFIED_STAR);
    EXPECT_EQ(star->Prim_database_name + "|" + star->Prim_schema_name + "|" + star->Prim_table_name, "d|s|t");
    EXPECT_TRUE(tp.At_end());
  }
  // A prefix that leads to no star gives 1326; a star behind an empty part, as in a..*, gives
  // 1327.
  EXPECT_EQ(Text_parser("t.x")->Eat_placeholder_QUALIFIED_STAR().second->Message_id, 1326u);
  EXPECT_EQ(Text_parser("a..*")->Eat_placeholder_QUALIFIED_STAR().second->Message_id, 1327u);
  Text_parser star("*");
  auto [u, err] = star->Eat_placeholder_UNQUALIFIED_STAR();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(u->Prim_subtype, TOK_PRIM_PLACEHOLDER_UNQUALIFIED_STAR);
}

}  // namespace
}  // namespace ast_test
