// The lexer as the parser sees it: batch texts in, lexemes, written forms,
// coordinates and errors out.
#include "lex/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lex/static_tables.h"
#include "lex_test_util.h"

namespace {

using lex_test::Render;
using lex_test::Scan;

// Checks the lexer through two tables and a set of single tests. Scan runs a text to its end or
// first error and hands back lexemes, written forms, coordinates and the error; the table tests
// compare the rendered lexemes, or the error with its place. Tests about state between calls drive
// a Lexer directly: attach first, then eat one lexeme per call, and stop at the end lexeme,
// because one more call aborts the process. Limits are tested from both sides, the longest
// accepted text in one test and one byte or digit more in the error table.
struct Lex_case {
  const char* name;
  std::string text;
  // Lexemes are joined by one blank, each as a kind, for some kinds a number, a colon and the
  // word. Blanks inside a word are not escaped, so [a b] gives "id:a b". The end lexeme is not
  // rendered, which is why an empty batch wants an empty string.
  std::string want;  // rendered lexemes (lex_test::Render)
  // Decides what double quotes mean: when off, "x" is a string literal; when on, it is a delimited
  // identifier like [x].
  bool quoted_identifier = false;
};

// Counts repeats, not bytes: Repeat("é", 65) is 130 bytes long, which matters because the
// identifier limit is in bytes.
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// GoogleTest finds this overload by argument-dependent lookup. Without it a parameter would be
// printed as a raw byte dump of the struct.
void PrintTo(const Lex_case& c, std::ostream* os) { *os << c.name; }

class Lexemes : public ::testing::TestWithParam<Lex_case> {};

TEST_P(Lexemes, Sequence) {
  const Lex_case& c = GetParam();
  auto r = Scan(c.text, c.quoted_identifier);
  // Stops here on an error, since comparing a partly filled list would only blur the cause. The
  // streamed message is evaluated only when the assertion fails, so a null err is not
  // dereferenced.
  ASSERT_EQ(r.err, nullptr) << r.err->Error_full();
  EXPECT_EQ(Render(r.lexemes), c.want);
}

const Lex_case LEX_CASES[] = {
    // Keywords and word operators, in any case.
    {"keywords_any_case", "SELECT Select select", "kw137:select kw137:select kw137:select"},
    {"word_operators", "a AND b or NOT c Is Like eScApE between in some any all",
     "id:a op176:and id:b op177:or op178:not id:c op179:is op180:like op181:escape op182:between "
     "op183:in op184:some op185:any op186:all"},
    {"true_false_are_keywords", "true FALSE", "kw157:true kw61:false"},
    {"display_words_are_identifiers", "is_null utc_to_local firstdayofweek",
     "id:is_null id:utc_to_local id:firstdayofweek"},
    {"assert_words", "_assert _assert_ _ASSERT_NULL_ _assert_error_",
     "id:_assert kw2:_assert_ kw3:_assert_null_ kw4:_assert_error_"},
    {"table_order", "sleep shrink shutdown identity_insert identitycol writetext",
     "kw142:sleep kw143:shrink kw144:shutdown kw78:identity_insert kw79:identitycol kw175:writetext"},
    {"internal_variable_name_is_an_identifier", "_@current_language",
     "id:_@current_language"},
    // Identifiers.
    {"identifiers", "Foo #tmp _x a$b@c été ÉTÉ x1", "id:foo id:#tmp id:_x id:a$b@c id:été id:été id:x1"},
    {"identifier_with_hash_inside", "#a# ##b", "id:#a# id:##b"},
    {"identifier_ascii_then_letter_above_127", "AbcÉd ###é x", "id:abcéd id:###é id:x"},
    {"identifier_of_128_bytes_then_more", Repeat("A", 128) + " x", "id:" + Repeat("a", 128) + " id:x"},
    {"identifier_of_127_bytes_and_a_letter", Repeat("b", 126) + "é", "id:" + Repeat("b", 126) + "é"},
    {"keyword_prefix_is_identifier", "selectx selec select_", "id:selectx id:selec id:select_"},
    {"delimited_brackets", "[select] [a b] [#x] [A-B!] [é1]",
     "id:select id:a b id:#x id:a-b! id:é1"},
    {"delimited_double_quotes_with_option", "\"Select\" \"a b\"", "id:select id:a b", true},
    {"brackets_with_option", "[x]", "id:x", true},
    {"digit_above_127_inside", "a١ [١a]", "id:a١ id:١a"},
    // Variables and @@names.
    {"variables", "@x @1 @Été @a#$@_ @@version @@DATEFIRST @@_x1",
     "var:@x var:@1 var:@été var:@a#$@_ at:@@version at:@@datefirst at:@@_x1"},
    // Operators, simple and compound.
    {"operators", "+,-,*,/,%,&,|,^,~,=,>,<,>=,<=,<>",
     "op187:+ pu214:, op188:- pu214:, op189:* pu214:, op190:/ pu214:, op191:% pu214:, op192:& pu214:, "
     "op193:| pu214:, op194:^ pu214:, op195:~ pu214:, op196:= pu214:, op197:> pu214:, op198:< pu214:, "
     "op199:>= pu214:, op200:<= pu214:, op201:<>"},
    {"blank_joins_less_and_greater", "< >", "op201:<>"},
    {"assign_operators", "+= -= *= /= %= &= |= ^=",
     "op202:+= op203:-= op204:*= op205:/= op206:%= op207:&= op208:|= op209:^="},
    {"not_operators", "!< != !> ! x", "op199:>= op201:<> op200:<= pu219:! id:x"},
    {"operator_split_by_blank", "< =", "op200:<="},
    {"operator_split_by_comment", "</* c */=", "op200:<="},
    {"operator_split_by_line", "<\n=", "op200:<="},
    {"not_then_greater_split", "! \t >", "op200:<="},
    {"minus_blank_line_comment_equal", "- -- c\n=", "op203:-="},
    {"three_minus_are_comment", "a---b\nc", "id:a id:c"},
    {"double_equal_is_two", "==", "op196:= op196:="},
    {"tilde_equal_is_two", "~=", "op195:~ op196:="},
    {"slash_then_comment", "//*c*/=", "op205:/="},
    {"operators_glued", "a+b*-c", "id:a op187:+ id:b op189:* op188:- id:c"},
    // Punctuation.
    {"punctuation", "( ) { } , . ; : ?",
     "pu210:( pu211:) pu212:{ pu213:} pu214:, pu215:. pu216:; pu217:: pu218:?"},
    {"qualified_name", "db.dbo.t", "id:db pu215:. id:dbo pu215:. id:t"},
    // Numbers.
    {"integral", "0 7 007 000 123", "num241:0 num241:7 num241:7 num241:0 num241:123"},
    {"numeric_leading_zeros", "0012.50 .5 5. 0.0", "num243:12.50 num243:0.5 num243:5. num243:0.0"},
    {"float_exponent", "1E+007 1e5 1.5e-03 2e0 1e-0",
     "num244:1e7 num244:1e5 num244:1.5e-3 num244:2e0 num244:1e-0"},
    {"suffixes", "1e5d 2f 3d 1.5f 4.d", "num243:1e5 num244:2 num243:3 num244:1.5 num243:4."},
    {"money", "$ -3 $12.5 $+4 $.5 $0", "num242:-3 num242:12.5 num242:4 num242:0.5 num242:0"},
    {"number_then_punctuation", "1,2)3;", "num241:1 pu214:, num241:2 pu211:) num241:3 pu216:;"},
    {"number_then_dot_number", "1.2.3", "num243:1.2 num243:0.3"},
    {"number_max_text", Repeat("1", 128), "num241:" + Repeat("1", 128)},
    {"number_leading_zeros_not_counted", Repeat("0", 500) + "5", "num241:5"},
    // Hexadecimal strings.
    {"hexastrings", "0X1aF 0x 0xABCD 0x0", "hex:0x01af hex:0x hex:0xabcd hex:0x00"},
    {"hexastring_then_operator", "0xff+1", "hex:0xff op187:+ num241:1"},
    // Strings.
    {"string_doubled_quote", "'it''s'", "str:it's"},
    {"string_empty", "'' ''''", "str: str:'"},
    {"string_escape_tab", "e'a\\tb'", "str:a\tb"},
    {"string_no_escape_without_prefix", "'a\\tb'", "str:a\\tb"},
    {"string_unknown_escape", "e'\\q'", "str:q"},
    {"string_simple_escapes", "e'\\n\\r\\\\\\'\\\"'", "str:\n\r\\'\""},
    {"string_u_escape", "e'\\u00e9'", "str:é"},
    {"string_u_escape_composes", "e'e\\u0301'", "str:é"},
    {"string_big_u_escape", "e'\\U0001F600'", "str:\xF0\x9F\x98\x80"},
    {"string_surrogate_escape", "e'\\uD800'", "str:\xEF\xBF\xBD"},
    {"string_negative_escape", "e'\\U80000000'", "str:\xEF\xBF\xBD"},
    {"string_escape_at_end_of_value", "e'a\\''", "str:a'"},  // the escaped quote never closes
    {"string_N_prefix", "N'x'", "str:x"},
    {"string_lower_n_is_identifier", "n'x'", "id:n str:x"},
    {"string_upper_E_is_identifier", "E'x'", "id:e str:x"},
    {"string_continuation", "'a\\\nb'", "str:ab"},
    {"string_continuation_crlf", "'a\\\r\nb'", "str:ab"},
    {"string_continuation_e", "e'a\\\nb\\tc'", "str:ab\tc"},
    {"string_backslash_cr_alone", "e'a\\\rb'", "str:a\rb"},
    {"string_line_break_kept", "'a\nb'", "str:a\nb"},
    {"string_double_quotes", "\"say \"\"hi\"\"\" e\"\\\"\" N\"x\"", "str:say \"hi\" str:\" str:x"},
    {"string_keeps_case_and_comment_marks", "'SeLeCt -- /*'", "str:SeLeCt -- /*"},
    {"string_max_value", "'" + Repeat("x", 32000) + "'", "str:" + Repeat("x", 32000)},
    {"string_max_value_assembled", "'" + Repeat("x", 31998) + "''" + "'", "str:" + Repeat("x", 31998) + "'"},
    // Blanks and comments.
    {"nested_comment", "/* a /* b */ c */ x", "id:x"},
    {"line_comment", "-- x\ny", "id:y"},
    {"line_comment_in_block", "/* -- */ z", "id:z"},
    {"block_in_line_comment", "-- /* \nw", "id:w"},
    {"comment_between_lexemes", "a/**/b", "id:a id:b"},
    {"unicode_spaces", "a\u00A0b\u3000c\u2028d", "id:a id:b id:c id:d"},
    {"empty", "", ""},
    {"blanks_and_comments_only", " \t\r\n/* x */ -- y", ""},
};

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lexer, Lexemes, ::testing::ValuesIn(LEX_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- errors -------------------------------------------------------------------

struct Error_case {
  const char* name;
  std::string text;
  quarn::Message_id_t id;
  std::string message;
  lex::Coord_t at;  // Info_line when the error is returned
};

void PrintTo(const Error_case& c, std::ostream* os) { *os << c.name; }

class Lex_errors : public ::testing::TestWithParam<Error_case> {};

TEST_P(Lex_errors, TextAndPlace) {
  const Error_case& c = GetParam();
  auto r = Scan(c.text);
  // A scan that wrongly succeeds stops here and shows what it found; the checks below dereference
  // err and need it non-null.
  ASSERT_NE(r.err, nullptr) << "lexemes: " << Render(r.lexemes);
  EXPECT_EQ(r.err->Message_id, c.id);
  EXPECT_EQ(r.err->Category_id, quarn::ERROR_SQL_SYNTAX);
  EXPECT_EQ(r.err->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(r.err->Error_short(), c.message);
  // Line and position are compared apart, so that a failure shows which of the two is off, as
  // plain numbers.
  EXPECT_EQ(r.end_coord.No, c.at.No);
  EXPECT_EQ(r.end_coord.Pos, c.at.Pos);
  EXPECT_EQ(r.err->Batch_line_no, 0u);  // the lexer stamps nothing
}

// The too-long entries go just past a limit, and what counts towards it differs. The @ marks
// count: "@" with 128 letters is 129 bytes, one over. Letters count by their bytes: 127 ASCII
// letters and one é also make 129. A number counts all its parts: 60 digits, a dot, 60 digits,
// "e-" and 6 digits are 129. A string counts its value: 31999 letters and two \t escapes make
// 32001, and 32001 doubled quotes make 32001 as well.
const Error_case ERROR_CASES[] = {
    {"1121_at_attach", "/* x", quarn::ERROR_MISSING_END_COMMENT_MARK,
     "Syntax error. Invalid comment: missing \"*/\" end mark.", {0, 0}},
    {"1121_after_lexeme", "a\n  /* x /* y */", quarn::ERROR_MISSING_END_COMMENT_MARK,
     "Syntax error. Invalid comment: missing \"*/\" end mark.", {1, 1}},
    {"1121_nested_needs_two", "x /* a /* b */", quarn::ERROR_MISSING_END_COMMENT_MARK,
     "Syntax error. Invalid comment: missing \"*/\" end mark.", {1, 1}},
    {"1122", "a @#x", quarn::ERROR_VARIABLE_INVALID_START_CHAR,
     "Syntax error. Invalid @variable name: bad first character.", {1, 3}},
    {"1122_at_end", "@", quarn::ERROR_VARIABLE_INVALID_START_CHAR,
     "Syntax error. Invalid @variable name: bad first character.", {1, 1}},
    {"1123", "@" + Repeat("a", 128), quarn::ERROR_VARIABLE_INVALID_TOO_LONG,
     "Syntax error. Invalid @variable name: too long.", {1, 1}},
    {"1124", "@@1", quarn::ERROR_ATFUNC_INVALID_START_CHAR,
     "Syntax error. Invalid @@function name: bad first character.", {1, 1}},
    {"1125", "@@" + Repeat("a", 127), quarn::ERROR_ATFUNC_INVALID_TOO_LONG,
     "Syntax error. Invalid @@function name: too long.", {1, 1}},
    {"1127", Repeat("a", 129), quarn::ERROR_IDENTPART_INVALID_TOO_LONG,
     "Syntax error. Invalid identifier: too long.", {1, 1}},
    {"1127_then_blank", Repeat("a", 129) + " ", quarn::ERROR_IDENTPART_INVALID_TOO_LONG,
     "Syntax error. Invalid identifier: too long.", {1, 1}},
    {"1127_ascii_then_letter", Repeat("a", 127) + "é", quarn::ERROR_IDENTPART_INVALID_TOO_LONG,
     "Syntax error. Invalid identifier: too long.", {1, 1}},
    {"1127_multibyte", Repeat("é", 65), quarn::ERROR_IDENTPART_INVALID_TOO_LONG,
     "Syntax error. Invalid identifier: too long.", {1, 1}},
    {"1127_delimited", "x [" + Repeat("a", 129) + "]", quarn::ERROR_IDENTPART_INVALID_TOO_LONG,
     "Syntax error. Invalid identifier: too long.", {1, 3}},
    {"1128", "###", quarn::ERROR_IDENTPART_INVALID_HASHSIGN_ONLY,
     "Syntax error. Invalid identifier: contains only # signs.", {1, 1}},
    {"1128_delimited", "[##]", quarn::ERROR_IDENTPART_INVALID_HASHSIGN_ONLY,
     "Syntax error. Invalid identifier: contains only # signs.", {1, 1}},
    {"1129", "[]", quarn::ERROR_IDENTPART_DELIMITED_EMPTY, "Syntax error. Invalid identifier: is empty.",
     {1, 1}},
    {"1130_dot", "[.a]", quarn::ERROR_IDENTPART_DELIMITED_INVALID_START_CHAR,
     "Syntax error. Invalid identifier: bad first character.", {1, 1}},
    {"1130_space", "[ a]", quarn::ERROR_IDENTPART_DELIMITED_INVALID_START_CHAR,
     "Syntax error. Invalid identifier: bad first character.", {1, 1}},
    {"1130_at", "[@a]", quarn::ERROR_IDENTPART_DELIMITED_INVALID_START_CHAR,
     "Syntax error. Invalid identifier: bad first character.", {1, 1}},
    {"1131_dot", "[a.b]", quarn::ERROR_IDENTPART_DELIMITED_INVALID_CONTINUE_CHAR,
     "Syntax error. Invalid identifier: bad continuing character.", {1, 1}},
    {"1131_line_break", "[a\nb]", quarn::ERROR_IDENTPART_DELIMITED_INVALID_CONTINUE_CHAR,
     "Syntax error. Invalid identifier: bad continuing character.", {1, 1}},
    {"1131_bracket_inside", "[a[b]", quarn::ERROR_IDENTPART_DELIMITED_INVALID_CONTINUE_CHAR,
     "Syntax error. Invalid identifier: bad continuing character.", {1, 1}},
    {"1132", "[abc", quarn::ERROR_IDENTPART_DELIMITED_INVALID_DELIMITER_MISSING,
     "Syntax error. Invalid identifier: missing closing delimiter.", {1, 1}},
    {"1132_bracket_alone", "[", quarn::ERROR_IDENTPART_DELIMITED_INVALID_DELIMITER_MISSING,
     "Syntax error. Invalid identifier: missing closing delimiter.", {1, 1}},
    {"1133_letter", "$ x", quarn::ERROR_LITERAL_NUMBER_MONEY_INVALID, "Syntax error. Invalid MONEY literal.",
     {1, 1}},
    {"1133_tab", "$\t5", quarn::ERROR_LITERAL_NUMBER_MONEY_INVALID, "Syntax error. Invalid MONEY literal.",
     {1, 1}},
    {"1133_sign_blank", "$- 5", quarn::ERROR_LITERAL_NUMBER_MONEY_INVALID,
     "Syntax error. Invalid MONEY literal.", {1, 1}},
    {"1134", "$5d", quarn::ERROR_LITERAL_NUMBER_MONEY_SUFFIX_FORBIDDEN,
     "Syntax error. Invalid MONEY literal: suffix forbidden.", {1, 1}},
    {"1135", "1e+ 2", quarn::ERROR_LITERAL_NUMBER_EXPONENT_PART_MISSING,
     "Syntax error. Invalid number literal: missing exponent.", {1, 1}},
    {"1136", Repeat("1", 129), quarn::ERROR_LITERAL_NUMBER_INVALID_TOO_LONG,
     "Syntax error. Invalid number literal: too long.", {1, 1}},
    {"1136_parts", Repeat("1", 60) + "." + Repeat("2", 60) + "e-" + Repeat("3", 6),
     quarn::ERROR_LITERAL_NUMBER_INVALID_TOO_LONG, "Syntax error. Invalid number literal: too long.", {1, 1}},
    {"1137_letters", "12abc", quarn::ERROR_LITERAL_NUMBER_FOLLOWED_BY_IDENTCHAR,
     "Syntax error. Invalid number literal: cannot be immediately followed by an identifier character.",
     {1, 1}},
    {"1137_upper_suffix", "1D", quarn::ERROR_LITERAL_NUMBER_FOLLOWED_BY_IDENTCHAR,
     "Syntax error. Invalid number literal: cannot be immediately followed by an identifier character.",
     {1, 1}},
    {"1137_digit_after_suffix", "x 1d2", quarn::ERROR_LITERAL_NUMBER_FOLLOWED_BY_IDENTCHAR,
     "Syntax error. Invalid number literal: cannot be immediately followed by an identifier character.",
     {1, 3}},
    {"1137_underscore", "1_", quarn::ERROR_LITERAL_NUMBER_FOLLOWED_BY_IDENTCHAR,
     "Syntax error. Invalid number literal: cannot be immediately followed by an identifier character.",
     {1, 1}},
    {"1138", "0x" + Repeat("a", 17999), quarn::ERROR_LITERAL_HEXASTRING_INVALID_TOO_LONG,
     "Syntax error. Invalid hexa string literal: too long.", {1, 1}},
    {"1139", "0x1g", quarn::ERROR_LITERAL_HEXASTRING_FOLLOWED_BY_IDENTCHAR,
     "Syntax error. Invalid hexa string literal: cannot be immediately followed by an identifier "
     "character.",
     {1, 1}},
    {"1140_at_end", "e'\\u12'", quarn::ERROR_LITERAL_STRING_UHEXACODE_INVALID,
     "Syntax error. Invalid string literal: escaped \\u or \\U value \"12'?\" is invalid.", {1, 1}},
    {"1140_big_u", "x e'\\U1234567' ", quarn::ERROR_LITERAL_STRING_UHEXACODE_INVALID,
     "Syntax error. Invalid string literal: escaped \\u or \\U value \"1234567'\" is invalid.", {1, 3}},
    {"1140_control_byte", "e'\\u1\t'", quarn::ERROR_LITERAL_STRING_UHEXACODE_INVALID,
     "Syntax error. Invalid string literal: escaped \\u or \\U value \"1?'?\" is invalid.", {1, 1}},
    {"1141", "'abc", quarn::ERROR_LITERAL_STRING_ENDING_QUOTE_MISSING,
     "Syntax error. Invalid string literal: ending quote is missing.", {1, 1}},
    {"1141_escaped_quote", "e'abc\\'", quarn::ERROR_LITERAL_STRING_ENDING_QUOTE_MISSING,
     "Syntax error. Invalid string literal: ending quote is missing.", {1, 1}},
    {"1141_backslash_at_end", "e'abc\\", quarn::ERROR_LITERAL_STRING_ENDING_QUOTE_MISSING,
     "Syntax error. Invalid string literal: ending quote is missing.", {1, 1}},
    {"1142", "'" + Repeat("x", 32001) + "'", quarn::ERROR_LITERAL_STRING_INVALID_TOO_LONG,
     "Syntax error. Invalid string literal: too long.", {1, 1}},
    {"1142_by_escapes", "e'" + Repeat("x", 31999) + "\\t\\t'", quarn::ERROR_LITERAL_STRING_INVALID_TOO_LONG,
     "Syntax error. Invalid string literal: too long.", {1, 1}},
    {"1142_by_doubled_quotes", "'" + Repeat("''", 32001) + "'", quarn::ERROR_LITERAL_STRING_INVALID_TOO_LONG,
     "Syntax error. Invalid string literal: too long.", {1, 1}},
    {"1142_huge_piece", "'a''" + Repeat("x", 100000) + "'", quarn::ERROR_LITERAL_STRING_INVALID_TOO_LONG,
     "Syntax error. Invalid string literal: too long.", {1, 1}},
    {"1143_backquote", "a `", quarn::ERROR_INVALID_CHARACTER_IN_BATCH,
     "Syntax error. Invalid character \"`\" found in batch.", {1, 3}},
    {"1143_symbol_after_multibyte", "é €", quarn::ERROR_INVALID_CHARACTER_IN_BATCH,
     "Syntax error. Invalid character \"€\" found in batch.", {1, 4}},
    {"1143_backslash", "\\", quarn::ERROR_INVALID_CHARACTER_IN_BATCH,
     "Syntax error. Invalid character \"\\\" found in batch.", {1, 1}},
    {"1143_invalid_utf8", "a \xFF", quarn::ERROR_INVALID_CHARACTER_IN_BATCH,
     "Syntax error. Invalid character \"\xEF\xBF\xBD\" found in batch.", {1, 3}},
    {"1143_surrogate_bytes", "\xED\xA0\x80", quarn::ERROR_INVALID_CHARACTER_IN_BATCH,
     "Syntax error. Invalid character \"\xEF\xBF\xBD\" found in batch.", {1, 1}},
    {"1144_bom", "\xEF\xBB\xBFselect 1", quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT,
     "Syntax error. Invalid code point (65279) found in batch.", {1, 1}},
    {"1144_vertical_tab", "a\vb", quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT,
     "Syntax error. Invalid code point (11) found in batch.", {1, 2}},
    {"1144_form_feed", "\f", quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT,
     "Syntax error. Invalid code point (12) found in batch.", {1, 1}},
    {"1144_del", "x\n\x7F", quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT,
     "Syntax error. Invalid code point (127) found in batch.", {2, 1}},
    {"1144_nul", std::string("a \0 b", 5), quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT,
     "Syntax error. Invalid code point (0) found in batch.", {1, 3}},
};

// Names begin with the message number, so a filter such as *TextAndPlace/1127* runs the entries
// for one error.
INSTANTIATE_TEST_SUITE_P(Lexer, Lex_errors, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- limits that are accepted ------------------------------------------------

TEST(Lexer, LimitsAcceptedAtTheirBound) {
  // With the @ this is 128 bytes, the longest name accepted; entry 1123 has one letter more and
  // fails.
  auto var = Scan("@" + Repeat("a", 127));
  ASSERT_EQ(var.err, nullptr);
  EXPECT_EQ(var.lexemes.at(0).Lex_word.size(), 128u);
  // Both @ signs count too: 2 + 126 = 128.
  auto at = Scan("@@" + Repeat("a", 126));
  ASSERT_EQ(at.err, nullptr);
  auto id = Scan(Repeat("A", 128));
  ASSERT_EQ(id.err, nullptr);
  // Folding changes the lexeme alone; the written form in originals keeps the capitals.
  EXPECT_EQ(id.lexemes.at(0).Lex_word, Repeat("a", 128));
  EXPECT_EQ(id.originals.at(0).Lex_word, Repeat("A", 128));
  // The brackets are outside the limit: 130 bytes of text hold a name of 128.
  auto delimited = Scan("[" + Repeat("b", 128) + "]");
  ASSERT_EQ(delimited.err, nullptr);
  // The 0x prefix counts: 2 + 17998 digits give a word of 18000 characters.
  auto hex = Scan("0x" + Repeat("F", 17998));
  ASSERT_EQ(hex.err, nullptr);
  EXPECT_EQ(hex.lexemes.at(0).Lex_word, "0x" + Repeat("f", 17998));
  // An odd count of digits gets a leading zero after 0x, and that zero takes room as well: 2 + 1 +
  // 17997 = 18000.
  auto hex_odd = Scan("0x" + Repeat("1", 17997));
  ASSERT_EQ(hex_odd.err, nullptr);
  EXPECT_EQ(hex_odd.lexemes.at(0).Lex_word.size(), 18000u);
  // The limit holds for the value, not for its spelling. The text between the quotes has 31998 + 4
  // = 32002 characters, but each \t is one tab, so the value has exactly 32000.
  auto escaped = Scan("e'" + Repeat("x", 31998) + "\\t\\t'");
  ASSERT_EQ(escaped.err, nullptr);
  EXPECT_EQ(escaped.lexemes.at(0).Lex_word.size(), 32000u);
}

// --- written forms -------------------------------------------------------------

TEST(Lexer, WrittenFormOnlyForIdentifiers) {
  auto r = Scan("SELECT Foo [Bar Baz] \"Q\" 1 @V");
  ASSERT_EQ(r.err, nullptr);
  // Guards the indexing below. Six words in the batch give six lexemes, and the end lexeme is not
  // among them.
  ASSERT_EQ(r.lexemes.size(), 6u);
  // originals runs parallel to lexemes, with LEXEME_INVALID filling the places of lexemes that
  // have no written form. Keywords are among those, so the capitals of SELECT are not kept.
  EXPECT_EQ(r.originals[0], lex::LEXEME_INVALID);
  // The extra parentheses keep the macro from taking the commas inside the braces as argument
  // separators.
  EXPECT_EQ(r.originals[1], (lex::Lexeme{lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, "Foo"}));
  // The written form leaves out the brackets and keeps case and inner blanks.
  EXPECT_EQ(r.originals[2].Lex_word, "Bar Baz");
  EXPECT_EQ(r.lexemes[3], (lex::Lexeme{lex::LEX_LITERAL_STRING, lex::LEX_SUB_STRING, "Q"}));
  EXPECT_EQ(r.originals[3], lex::LEXEME_INVALID);
  EXPECT_EQ(r.originals[4], lex::LEXEME_INVALID);
  EXPECT_EQ(r.originals[5], lex::LEXEME_INVALID);
}

// --- coordinates ---------------------------------------------------------------

TEST(Lexer, EndOfBatchCoordinate) {
  struct {
    std::string text;
    lex::Coord_t at;
  } cases[] = {
      {"", {1, 1}},
      {"  \n  ", {2, 3}},
      {"-- c", {1, 5}},
      {"a\n/* x\ny */ ", {3, 6}},
      {"x\r\n", {2, 1}},
  };
  for (const auto& c : cases) {
    auto r = Scan(c.text);
    ASSERT_EQ(r.err, nullptr) << c.text;
    EXPECT_EQ(r.end_coord, c.at) << c.text;
  }
}

TEST(Lexer, LineAndPositionOfEachLexeme) {
  struct {
    std::string text;
    std::vector<lex::Coord_t> at;
  } cases[] = {
      {"a\r\nb", {{1, 1}, {2, 1}}},                 // CR LF counts once
      {"a\rb c", {{1, 1}, {1, 3}, {1, 5}}},          // a lone CR never
      {"é x", {{1, 1}, {1, 4}}},                     // positions count bytes
      {"'a\\\nb' c", {{1, 1}, {2, 4}}},              // a continuation counts its line
      {"'a\nbc' d", {{1, 1}, {2, 5}}},               // so does a line break in a string
      {"a\u2028b", {{1, 1}, {1, 5}}},                // a line separator is no line
      {"x /* 1\n2\n */ y -- z\n w", {{1, 1}, {3, 5}, {4, 2}}},
      {"<\n= a", {{1, 1}, {2, 3}}},                  // a split operator starts at its first char
  };
  for (const auto& c : cases) {
    auto r = Scan(c.text);
    ASSERT_EQ(r.err, nullptr) << c.text;
    // A wrong count has to end the test here, because the loop below indexes coords by the length
    // of the expected list.
    ASSERT_EQ(r.coords.size(), c.at.size()) << c.text;
    for (size_t i = 0; i < c.at.size(); i++) {
      EXPECT_EQ(r.coords[i].No, c.at[i].No) << c.text << " lexeme " << i;
      EXPECT_EQ(r.coords[i].Pos, c.at[i].Pos) << c.text << " lexeme " << i;
    }
  }
}

TEST(Lexer, InfoLineAndOldLine) {
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(std::string("  a\n b")), nullptr);
  // Attaching eats no lexeme. Until the first Eat_next_lexeme the current lexeme is the start
  // marker and Info_line is {0, 0}, which no real lexeme can have, since lines and positions count
  // from 1.
  EXPECT_EQ(lx.Current_lexeme, lex::LEXEME_START_OF_BATCH);
  EXPECT_EQ(lx.Info_line, (lex::Coord_t{0, 0}));
  EXPECT_EQ(lx.Rune0, 'a');  // leading blanks are skipped on attach
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(lx.Rune0, 'b');  // the look-ahead stands on the next lexeme
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  // The text puts a at {1, 3} and b at {2, 2}. Each lexeme eaten moves the current place into
  // Current_line_old, so after b the old place is that of a.
  EXPECT_EQ(lx.Current_line, (lex::Coord_t{2, 2}));
  EXPECT_EQ(lx.Current_line_old, (lex::Coord_t{1, 3}));
  // Points Info_line at the previous lexeme without moving the scan; Info_line_update then brings
  // it back to the current one.
  lx.Info_line_put_old();
  EXPECT_EQ(lx.Info_line, (lex::Coord_t{1, 3}));
  lx.Info_line_update();
  EXPECT_EQ(lx.Info_line, (lex::Coord_t{2, 2}));
}

// --- options, snapshots, end of batch ---------------------------------------------

TEST(Lexer, QuotedIdentifierOptionActsOnLaterLexemes) {
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(std::string("\"a\" \"b\" e\"c\"")), nullptr);
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(lx.Current_lexeme.Lex_type, lex::LEX_LITERAL_STRING);
  // By now the look-ahead already stands on the quote that opens "b". The new setting still
  // applies to it, which shows that the meaning of the quote is chosen when the lexeme is eaten,
  // not when the look-ahead reaches it.
  lx.Set_option_quoted_identifier(true);
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(lx.Current_lexeme.Lex_type, lex::LEX_IDENTPART);
  EXPECT_EQ(lx.Current_lexeme.Lex_word, "b");
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);  // e then "c": an identifier, then another
  EXPECT_EQ(Render(lx.Current_lexeme), "id:e");
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(Render(lx.Current_lexeme), "id:c");
}

TEST(Lexer, SnapshotRestoresTheScan) {
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(std::string("a\nb 'c' d")), nullptr);
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  lex::Lexer_bak bak;
  // Both ways of saving are taken at the same point, just after a: an explicit snapshot in bak and
  // a plain copy of the lexer. The copy must stay there while lx runs on to the end.
  lx.Memorize_to(bak);
  lex::Lexer copy = lx;
  std::vector<std::string> first;
  std::vector<lex::Coord_t> first_at;
  while (lx.Eat_next_lexeme() == nullptr && lx.Current_lexeme.Lex_type != lex::LEX_END_OF_BATCH) {
    first.push_back(Render(lx.Current_lexeme));
    first_at.push_back(lx.Info_line);
  }
  // lx stands on the end lexeme here, where another call to eat would be fatal; restoring makes it
  // usable again.
  lx.Restore_from(bak);
  EXPECT_EQ(Render(lx.Current_lexeme), "id:a");
  for (lex::Lexer* l : {&lx, &copy}) {
    for (size_t i = 0; i < first.size(); i++) {
      ASSERT_EQ(l->Eat_next_lexeme(), nullptr);
      EXPECT_EQ(Render(l->Current_lexeme), first[i]);
      EXPECT_EQ(l->Info_line, first_at[i]);
    }
  }
  // Pins down the recorded list itself. The first loop also stops on an error, and a list cut
  // short, or even empty, would still agree with the replays.
  EXPECT_EQ(first, (std::vector<std::string>{"id:b", "str:c", "id:d"}));
}

TEST(Lexer, FailureKeepsThePreviousLexeme) {
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(std::string("foo [")), nullptr);
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  // The failing call moves Info_line to the bracket, byte 5 of the text, but leaves the current
  // lexeme and its written form at foo. After an error the two therefore describe different
  // places.
  ASSERT_NE(lx.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(Render(lx.Current_lexeme), "id:foo");
  EXPECT_EQ(lx.Current_lexeme_original.Lex_word, "foo");
  EXPECT_EQ(lx.Info_line, (lex::Coord_t{1, 5}));
}

// GoogleTest runs suites whose names end in DeathTest before the others, which lowers the risk of
// forking while threads are running.
TEST(LexerDeathTest, AskingPastTheEndOfBatchIsFatal) {
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(std::string("x")), nullptr);
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  // The second call yields the end lexeme, which is still a normal result without an error; it is
  // the third call that aborts.
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  ASSERT_EQ(lx.Current_lexeme, lex::LEXEME_END_OF_BATCH);
  // The statement runs in a child process, so the abort does not end the test run. The text is
  // matched as a pattern against the child's standard error.
  EXPECT_DEATH((void)lx.Eat_next_lexeme(), "You have already got end-of-batch lexeme.");
}

// --- normalisation ----------------------------------------------------------------

TEST(Lexer, AttachNormalisesOnlyWhenNeeded) {
  auto ascii = std::make_shared<const std::string>("select 1");
  lex::Lexer a;
  ASSERT_EQ(a.Attach_batch(ascii), nullptr);
  // Compares addresses, not contents: the lexer has to read from the very buffer that the shared
  // pointer holds.
  EXPECT_EQ(a.Batch_text().data(), ascii->data());  // no copy

  // Non-ASCII text alone is no reason to copy: this é is already composed, so the buffer is kept
  // here too.
  auto nfc = std::make_shared<const std::string>("select 'é'");
  lex::Lexer b;
  ASSERT_EQ(b.Attach_batch(nfc), nullptr);
  EXPECT_EQ(b.Batch_text().data(), nfc->data());

  lex::Lexer c;  // e + combining acute composes; positions count the NFC bytes
  // The raw text is five bytes with x at position 5. Composing turns the three bytes of e and its
  // accent into the two bytes of é, so x is reported at position 4 of the attached text.
  ASSERT_EQ(c.Attach_batch(std::string("e\xCC\x81 x")), nullptr);
  EXPECT_EQ(c.Batch_text(), "é x");
  ASSERT_EQ(c.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(c.Current_lexeme.Lex_word, "é");
  ASSERT_EQ(c.Eat_next_lexeme(), nullptr);
  EXPECT_EQ(c.Info_line, (lex::Coord_t{1, 4}));
}

TEST(Lexer, InvalidBytesAreNeverNormalised) {
  // A combining mark after an invalid byte stays as it is, and so does the
  // byte: the lexer meets it as U+FFFD and refuses it.
  const std::string text = "'\xFF\xCC\x81' e\xCC\x81";
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(text), nullptr);
  // Normalisation is not all or nothing: the second accent follows a valid e and is composed,
  // although the same batch holds an invalid byte.
  EXPECT_EQ(lx.Batch_text(), "'\xFF\xCC\x81' é");
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  // Inside a string literal the invalid byte and the mark after it reach the value unchanged.
  // Between lexemes such a byte is an error, as the entry 1143_invalid_utf8 shows.
  EXPECT_EQ(lx.Current_lexeme.Lex_word, "\xFF\xCC\x81");
}

TEST(Lexer, DeepNestingDoesNotRecurse) {
  // One call per open comment would need 200000 stack frames and could overflow the stack. The
  // closing marks match the opening ones exactly; one fewer would give error 1121. The parentheses
  // stay unclosed on purpose, since the lexer does not pair them: 1 + 200000 make the 200001
  // lexemes.
  auto r = Scan(Repeat("/*", 200000) + Repeat("*/", 200000) + " (" + Repeat("(", 200000));
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.lexemes.size(), 200001u);
}

}  // namespace

namespace {

TEST(Lexer, PrintInfoLine) {
  lex::Lexer lx;
  ASSERT_EQ(lx.Attach_batch(std::string("\n  x")), nullptr);
  ASSERT_EQ(lx.Eat_next_lexeme(), nullptr);
  ::testing::internal::CaptureStdout();
  lx.Print_Info_line();
  // Pushes out text still held in the stdio buffer, so that it is in the capture before that is
  // read.
  fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Info_line: 2:3\n");
}

}  // namespace
