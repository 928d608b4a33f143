// The batch splitter: separator lines, repeats, quotes and comments, line
// numbers and malformed lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarncli/splitter.h"

namespace quarncli {
namespace {

struct Batch {
  std::string text;
  int64_t line;
  bool operator==(const Batch&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Batch& b) {
  return os << "{\"" << b.text << "\", " << b.line << "}";
}

struct Split {
  std::vector<Batch> batches;
  std::string error;  // empty: the script ended normally
};

Split Split_script(std::string script) {
  script.push_back('\0');
  Script_splitter sp("s.sql", script);
  Split out;
  for (int guard = 0; guard < 100; guard++) {
    auto [batch, err] = sp.Next_batch();
    if (err) {
      out.error = err->text;
      return out;
    }
    if (!batch) return out;
    out.batches.push_back({std::string(*batch), sp.Current_batch_line_no()});
  }
  ADD_FAILURE() << "splitter does not end";
  return out;
}

struct Case {
  const char* name;
  std::string script;
  std::vector<Batch> batches;
  std::string error;
};

TEST(Splitter, Table) {
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"empty", "", {}, ""},
      {"only white space", " \n\t\n  \r\n", {}, ""},
      {"no separator", "select 1\nselect 2", {{"select 1\nselect 2", 1}}, ""},
      {"go alone", "a\nGO\nb\n", {{"a\n", 1}, {"b\n", 3}}, ""},
      {"go cases and blanks before", "a\n  go\nb\n\tGo\nc", {{"a\n  ", 1}, {"b\n\t", 3}, {"c", 5}}, ""},
      {"go 3", "x\nGO 3\n", {{"x\n", 1}, {"x\n", 1}, {"x\n", 1}}, ""},
      {"go 0 skips", "x\nGO 0\ny\n", {{"y\n", 3}}, ""},
      {"go 05", "x\ngo 05\n", std::vector<Batch>(5, Batch{"x\n", 1}), ""},
      {"tab before count", "x\ngo\t2\n", {{"x\n", 1}, {"x\n", 1}}, ""},
      {"go comment", "x\nGO -- done 5\ny\nGO--z\nw\ngo 2 -- twice\n",
       {{"x\n", 1}, {"y\n", 3}, {"w\n", 5}, {"w\n", 5}}, ""},
      {"go semicolon", "x\nGO;\n", {}, "GO syntax error for batch s.sql:1"},
      {"go negative", "a\ngo\nx\nGO -1\n", {{"a\n", 1}}, "GO syntax error for batch s.sql:3"},
      {"go two numbers", "x\nGO 1 2\n", {}, "GO syntax error for batch s.sql:1"},
      {"go number letter", "x\nGO 2x\n", {}, "GO syntax error for batch s.sql:1"},
      {"go single hyphen", "x\nGO -\n", {}, "GO syntax error for batch s.sql:1"},
      {"go too large", "x\nGO 99999999999999999999\n", {}, "GO syntax error for batch s.sql:1"},
      {"go digit is text", "x\nGO5\n", {{"x\nGO5\n", 1}}, ""},
      {"goto is text", "GOTO l\nx GO\n", {{"GOTO l\nx GO\n", 1}}, ""},
      {"go in string", "select 'a\nGO\nb'\nGO\nz", {{"select 'a\nGO\nb'\n", 1}, {"z", 5}}, ""},
      {"go in double quotes", "\"a\nGO\n\"", {{"\"a\nGO\n\"", 1}}, ""},
      {"go in block comment", "/* x\nGO\n*/\nGO\nz", {{"/* x\nGO\n*/\n", 1}, {"z", 5}}, ""},
      {"go behind line comment", "-- GO\nx", {{"-- GO\nx", 1}}, ""},
      {"go behind closed comment", "/* c */ GO\nx", {{"/* c */ GO\nx", 1}}, ""},
      {"nested comment", "/* a /* b */\nGO\n*/ x\nGO\nz", {{"/* a /* b */\nGO\n*/ x\n", 1}, {"z", 5}}, ""},
      {"go after go", "x\nGO\nGO\ny", {{"x\n", 1}, {"y", 4}}, ""},
      {"blank line between gos", "x\nGO\n\nGO\ny", {{"x\n", 1}, {"\n", 3}, {"y", 5}}, ""},
      {"exit ends script", "a\nb\nEXIT(select 1)\nc\nGO x y\n", {{"a\nb\nEXIT(select 1)\n", 1}}, ""},
      {"exit with blanks", "a\n  exit\nb", {{"a\n  exit\n", 1}}, ""},
      {"exits is text", "EXITS\nGO\n", {{"EXITS\n", 1}}, ""},
      {"quit first line", "x\nGO\nQUIT\ny\n", {{"x\n", 1}, {"", 3}}, ""},
      {"quit ends", "x\nquit -- bye\nGO;\n", {{"x\n", 1}}, ""},
      {"quit semicolon", "x\nQUIT;\n", {}, "QUIT syntax error for batch s.sql:1"},
      {"quit word", "x\nQUIT now\n", {}, "QUIT syntax error for batch s.sql:1"},
      {"quit paren is text", "QUIT(1)\n", {{"QUIT(1)\n", 1}}, ""},
      {"last go without lf", "x\nGO", {{"x\n", 1}}, ""},
      {"crlf", "x\r\nGO\r\ny\r\n", {{"x\r\n", 1}, {"y\r\n", 3}}, ""},
      {"unclosed quote", "x\nGO\n'abc\nGO\n", {{"x\n", 1}, {"'abc\nGO\n", 3}}, ""},
      {"unclosed comment", "/* abc\nGO\n", {{"/* abc\nGO\n", 1}}, ""},
      {"zero byte after go", "x\nGO\0y\nGO"s, {{"x\n", 1}, {"\0y\n"s, 2}}, ""},
      {"zero byte in text", "a\0b\nGO\n"s, {{"a\0b\n"s, 1}}, ""},
      {"leading blank lines", "x\nGO\n\n\ny\n", {{"x\n", 1}, {"\n\ny\n", 3}}, ""},
      {"multibyte text", "select 'é'\nGO\n€\n", {{"select 'é'\n", 1}, {"€\n", 3}}, ""},
      {"go as first byte", "GO\nx\n", {{"x\n", 2}}, ""},
      // A bracketed name ends at the first "]" of its line; what it holds
      // opens no comment nor quoted text.
      {"comment openers in a name", "CREATE ROLE [a/*b];\nGO\nCREATE ROLE [c--d]; GO\nGO\nx",
       {{"CREATE ROLE [a/*b];\n", 1}, {"CREATE ROLE [c--d]; GO\n", 3}, {"x", 5}}, ""},
      {"bracket in a comment or a quote", "-- [x\nGO\n'[' /* [ */\nGO\ny",
       {{"-- [x\n", 1}, {"'[' /* [ */\n", 3}, {"y", 5}}, ""},
      {"bracket without its end on the line", "select [a\n/* b]\nGO\n*/\nGO\nz",
       {{"select [a\n/* b]\nGO\n*/\n", 1}, {"z", 6}}, ""},
      {"bracket at the end", "x [", {{"x [", 1}}, ""},
  };
  for (const auto& c : cases) {
    Split got = Split_script(c.script);
    EXPECT_EQ(got.batches, c.batches) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

TEST(Splitter, TextMustEndWithTheEndMark) {
  EXPECT_DEATH(Script_find_batch_endx_position("abc", 0), "assertion failed");
}

TEST(Splitter, CommandNames) {
  EXPECT_STREQ(String(BE_BATCH_GO), "BE_BATCH_GO");
  EXPECT_STREQ(String(BE_BATCH_EXIT), "BE_BATCH_EXIT");
  EXPECT_STREQ(String(BE_BATCH_QUIT), "BE_BATCH_QUIT");
  EXPECT_DEATH(String(static_cast<Batch_command_t>(3)), "impossible");
}

TEST(Splitter, StepOutcomes) {
  std::string t = std::string("GO\nx\nGO 0\n") + '\0';
  auto [rc, el] = Script_find_batch_endx_position(t, 0);
  EXPECT_EQ(rc, BATCH_NOTHING);
  EXPECT_EQ(el.Be_next_batch_start, 3u);
  auto [rc2, el2] = Script_find_batch_endx_position(t, 3);
  EXPECT_EQ(rc2, BATCH_NOTHING);
  auto [rc3, el3] = Script_find_batch_endx_position(t, el2.Be_next_batch_start);
  EXPECT_EQ(rc3, BATCH_END);
  EXPECT_EQ(el3.Be_batch_start, t.size() - 1);

  auto p = parse_int64(std::string("123x") + '\0', 0);
  EXPECT_EQ(p.pos, 3u);
  EXPECT_EQ(p.value, 123);
  auto big = parse_int64(std::string("9223372036854775808") + '\0', 0);
  EXPECT_NE(big.err, nullptr);
  EXPECT_EQ(big.pos, 0u);
  EXPECT_EQ(big.value, 0);
}

}  // namespace
}  // namespace quarncli
