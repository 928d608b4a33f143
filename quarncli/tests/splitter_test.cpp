// The batch splitter: separator lines, repeats, quotes and comments, line
// numbers and malformed lines.
#include <gtest/gtest.h>

#include <random>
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

// Lets gtest print a batch in a failure message instead of its raw bytes. It has to stay in the
// namespace of Batch to be found.
std::ostream& operator<<(std::ostream& os, const Batch& b) {
  return os << "{\"" << b.text << "\", " << b.line << "}";
}

// The result of one run to its end. Batches handed out before an error are kept beside it, so a
// case can expect both, as "go negative" does.
struct Split {
  std::vector<Batch> batches;
  std::string error;  // empty: the script ended normally
};

// Calls Next_batch until it gives no batch or an error. The limit of 100 turns makes a splitter
// that stands still fail the test instead of hanging it. One turn is needed to see the end, so a
// script may give at most 99 batches here.
Split Take_batches(Script_splitter& sp) {
  Split out;
  for (int guard = 0; guard < 100; guard++) {
    auto [batch, err] = sp.Next_batch();
    if (err) {
      out.error = err->text;
      return out;
    }
    if (!batch) return out;
    // The text is copied so that the result can outlive the splitter and its script. The line
    // number is asked for now, before the next call moves on to another batch.
    out.batches.push_back({std::string(*batch), sp.Current_batch_line_no()});
  }
  ADD_FAILURE() << "splitter does not end";
  return out;
}

// Runs the splitter over a text held whole in memory. Such a text must carry a zero byte as its
// end mark, hence the copy by value and the push_back. The mark counts only as the last byte: the
// zero byte cases have others inside the script, and those are plain text.
Split Split_script(std::string script) {
  script.push_back('\0');
  Script_splitter sp("s.sql", script);
  return Take_batches(sp);
}

// A text handed over in pieces, as a pipe hands it over; counts the reads.
class Pieces final : public Text_source {
 public:
  // Without a failure the source ends normally. With one, the failure is handed over together with
  // the end, after the last piece.
  explicit Pieces(std::vector<std::string> pieces, platform::Perr failure = nullptr)
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}
  // Adds one piece to what out already holds. The end is told by a call of its own, so a source of
  // 5 pieces takes 6 reads to finish, and that last call is counted too. An empty piece adds
  // nothing yet returns false, which must not be taken for the end.
  std::pair<bool, platform::Perr> Read(std::string& out) override {
    reads++;
    if (next_ == pieces_.size()) return {true, failure_};
    out += pieces_[next_++];
    return {false, nullptr};
  }
  size_t reads = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  platform::Perr failure_;
};

// The script cut into pieces of 1 to max_piece bytes (0: one byte each),
// with an empty piece somewhere among them.
std::vector<std::string> Cut(const std::string& script, size_t max_piece, std::mt19937& rng) {
  std::vector<std::string> out;
  // The last piece may be shorter than n, since substr stops at the end of the script; i then runs
  // past the size and ends the loop.
  for (size_t i = 0; i < script.size();) {
    const size_t n = max_piece == 0 ? 1 : 1 + rng() % max_piece;
    out.push_back(script.substr(i, n));
    i += n;
  }
  // The place is drawn from 0 to size - 1 and the insertion goes before it, so the empty piece is
  // never the last one. An empty script gets no piece, and its first read is already the end.
  if (!out.empty()) out.insert(out.begin() + static_cast<long>(rng() % out.size()), "");
  return out;
}

// The counterpart of Split_script for a source. No end mark is added to the text here, as the
// source tells its own end. The source is declared first because the splitter reads from it until
// the last batch.
Split Split_streamed(const std::string& script, size_t max_piece, std::mt19937& rng) {
  Pieces source(Cut(script, max_piece, rng));
  Script_splitter sp("s.sql", source);
  return Take_batches(sp);
}

// The error is the whole expected text, or empty for a script that ends normally. The name only
// labels failures.
struct Case {
  const char* name;
  std::string script;
  std::vector<Batch> batches;
  std::string error;
};

// Each row goes through the splitter four times: once whole and three times in pieces. All four
// runs must agree with the one expected result.
TEST(Splitter, Table) {
  using namespace std::string_literals;
  // Blanks before a GO stay with the batch: "a\n  go\n" gives "a\n  ". A repeated batch keeps its
  // line, and an error names the line where its batch starts, not that of the bad GO: in
  // "a\ngo\nx\nGO -1\n" that is 3. Scripts with a zero byte need the s suffix, or they would be
  // cut there. The literals split before an e keep that letter from being read as one more hex
  // digit.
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
      // Texts as the server's lexer reads them: after the prefix e a
      // backslash escapes a quote or a backslash; nowhere else.
      {"escaped quote", "PRINT e'it\\'s one'\nGO\nPRINT 'two'\nGO\n",
       {{"PRINT e'it\\'s one'\n", 1}, {"PRINT 'two'\n", 3}}, ""},
      {"escaped quote hides a go", "e'a\\'\nGO\n'\nGO\nz", {{"e'a\\'\nGO\n'\n", 1}, {"z", 5}}, ""},
      {"escaped backslash before the end", "e'a\\\\'\nGO\nz", {{"e'a\\\\'\n", 1}, {"z", 3}}, ""},
      {"doubled quote keeps the escapes", "e'a''\\'\nGO\n'\nGO\nz", {{"e'a''\\'\nGO\n'\n", 1}, {"z", 5}}, ""},
      {"escaped quote then a doubled one", "e'\\''''\nGO\nz", {{"e'\\''''\n", 1}, {"z", 3}}, ""},
      {"escaped double quote", "e'\\\"'\nGO\nz", {{"e'\\\"'\n", 1}, {"z", 3}}, ""},
      {"e with double quotes", "e\"a\\\"\nGO\n\"\nGO\nz", {{"e\"a\\\"\nGO\n\"\n", 1}, {"z", 5}}, ""},
      {"other escapes end nothing", "e'\\n\\t\\u00e9'\nGO\nz", {{"e'\\n\\t\\u00e9'\n", 1}, {"z", 3}}, ""},
      {"plain text: a backslash is text", "'a\\'\nGO\nz", {{"'a\\'\n", 1}, {"z", 3}}, ""},
      {"N prefix: no escapes", "N'a\\'\nGO\nz", {{"N'a\\'\n", 1}, {"z", 3}}, ""},
      {"upper-case E is a name", "E'a\\'\nGO\nz", {{"E'a\\'\n", 1}, {"z", 3}}, ""},
      {"e ending a name", "name'a\\'\nGO\nz", {{"name'a\\'\n", 1}, {"z", 3}}, ""},
      {"e ending a variable", "@e'a\\'\nGO\nz", {{"@e'a\\'\n", 1}, {"z", 3}}, ""},
      {"e ending a word of a letter above ASCII", "\xC3\xA9" "e'a\\'\nGO\nz", {{"\xC3\xA9" "e'a\\'\n", 1}, {"z", 3}}, ""},
      {"e after a mark that joins a letter", "a\xCC\x81" "e'a\\'\nGO\nz", {{"a\xCC\x81" "e'a\\'\n", 1}, {"z", 3}}, ""},
      {"e after a dot", "x.e'a\\'\nGO\n'\nGO\nz", {{"x.e'a\\'\nGO\n'\n", 1}, {"z", 5}}, ""},
      {"e after a no-break space", "\xC2\xA0" "e'a\\'\nGO\n'\nGO\nz", {{"\xC2\xA0" "e'a\\'\nGO\n'\n", 1}, {"z", 5}}, ""},
      {"e after a closed text", "'x'e'a\\'\nGO\n'\nGO\nz", {{"'x'e'a\\'\nGO\n'\n", 1}, {"z", 5}}, ""},
      {"e first in a batch", "x\nGO\ne'a\\'\nGO\n'\nGO\nz", {{"x\n", 1}, {"e'a\\'\nGO\n'\n", 3}, {"z", 7}}, ""},
      {"backslash at the very end", "e'abc\\", {{"e'abc\\", 1}}, ""},
      {"continuation in a text", "'a\\\r\nGO\n'\nGO\nz", {{"'a\\\r\nGO\n'\n", 1}, {"z", 5}}, ""},
      {"quotes in a name", "[it's]\nGO\n[a\"b] 'c'\nGO\nz", {{"[it's]\n", 1}, {"[a\"b] 'c'\n", 3}, {"z", 5}}, ""},
  };
  // The cuts differ from run to run, and the trace adds the seed to a failure. To repeat one, set
  // that seed here and keep the table as it is: all rows draw from the same generator, so the cuts
  // of a row depend on the rows before it.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const auto& c : cases) {
    Split got = Split_script(c.script);
    EXPECT_EQ(got.batches, c.batches) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
    // Read a piece at a time, however cut, the same batches come out.
    for (size_t max_piece : {0, 3, 17}) {
      // With 0 the pieces are single bytes, so there is a cut inside every GO, CR LF pair, escape
      // and multibyte character. The sizes 3 and 17 mix cut and whole ones.
      Split streamed = Split_streamed(c.script, max_piece, rng);
      EXPECT_EQ(streamed.batches, c.batches) << c.name << ", pieces of at most " << max_piece;
      EXPECT_EQ(streamed.error, c.error) << c.name << ", pieces of at most " << max_piece;
    }
  }
}

// Read as it goes, a batch comes out as soon as the line that ends it is
// read: before any more of the text, so a pipe is served as it is written.
TEST(Splitter, EachBatchOnceItsLineIsRead) {
  // The first GO is complete only with read 3. That piece ends in another GO, which may not be
  // acted on yet: read 4 brings its count of 2, and the repeat then needs no read. "print 3" has
  // no separator, so it comes out only after read 5 brought it and read 6 told the end.
  Pieces source({"print 1\n", "G", "O\nprint 2\nGO", " 2\n", "print 3"});
  Script_splitter sp("s.sql", source);
  // The number of reads is the total since the start, not the reads made for this batch.
  struct Step {
    std::string batch;
    size_t reads;
  };
  const std::vector<Step> want = {{"print 1\n", 3}, {"print 2\n", 4}, {"print 2\n", 4}, {"print 3", 6}};
  for (const Step& w : want) {
    auto [batch, err] = sp.Next_batch();
    ASSERT_EQ(err, nullptr);
    ASSERT_TRUE(batch);
    EXPECT_EQ(*batch, w.batch);
    EXPECT_EQ(source.reads, w.reads) << w.batch;
  }
  EXPECT_FALSE(sp.Next_batch().first);
}

// Nothing after an EXIT or QUIT line is read, and a failed read comes
// after the batches before it.
TEST(Splitter, StreamEndsAndFailures) {
  {
    // The second piece is a malformed GO, which would give an error if it were looked at. The
    // count of 1 shows that even the call after the last batch asks the source for nothing more.
    Pieces source({"a\nQUIT\n", "GO;\n"});
    Script_splitter sp("s.sql", source);
    EXPECT_EQ(*sp.Next_batch().first, "a\n");
    EXPECT_FALSE(sp.Next_batch().first);
    EXPECT_EQ(source.reads, 1u);
  }
  {
    // The text "b\n" has been read but no separator closed it. When the read fails it is not
    // handed out as a last batch; the error comes in its place.
    Pieces source({"a\nGO\nb\n"}, platform::Make_perr("read failed"));
    Script_splitter sp("s.sql", source);
    EXPECT_EQ(*sp.Next_batch().first, "a\n");
    auto [batch, err] = sp.Next_batch();
    EXPECT_FALSE(batch);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->text, "read failed");
  }
}

// A long script of small batches read in pieces that cut lines: the line
// numbers run on across the text dropped behind the batches.
TEST(Splitter, LongStreamKeepsLineNumbers) {
  // Each batch takes three lines with its GO, 115 to 118 bytes, so the script has about 470,000
  // bytes and a piece of 1000 holds some eight batches and cuts another.
  constexpr int BATCHES = 4000;
  std::string script;
  for (int i = 0; i < BATCHES; i++) script += "print " + std::to_string(i) + "\n-- " + std::string(100, 'x') + "\nGO\n";
  std::vector<std::string> pieces;
  for (size_t i = 0; i < script.size(); i += 1000) pieces.push_back(script.substr(i, 1000));
  Pieces source(pieces);
  Script_splitter sp("s.sql", source);
  for (int i = 0; i < BATCHES; i++) {
    auto [batch, err] = sp.Next_batch();
    // These checks stop the test at the first wrong batch; going on would dereference an empty one
    // or report thousands of failures that follow from it.
    ASSERT_TRUE(batch) << i;
    ASSERT_EQ(*batch, "print " + std::to_string(i) + "\n-- " + std::string(100, 'x') + "\n");
    ASSERT_EQ(sp.Current_batch_line_no(), 1 + 3 * i);
  }
  EXPECT_FALSE(sp.Next_batch().first);
}

TEST(Splitter, TextMustEndWithTheEndMark) {
  // The zero byte that closes the literal is not part of the text passed, whose last byte is c.
  // The death check runs the call in a child process, so the abort does not end the test program.
  EXPECT_DEATH(Script_find_batch_endx_position("abc", 0), "assertion failed");
}

TEST(Splitter, CommandNames) {
  EXPECT_STREQ(String(BE_BATCH_GO), "BE_BATCH_GO");
  EXPECT_STREQ(String(BE_BATCH_EXIT), "BE_BATCH_EXIT");
  EXPECT_STREQ(String(BE_BATCH_QUIT), "BE_BATCH_QUIT");
  // String has no name for the value 3 and must end the process rather than return something.
  EXPECT_DEATH(String(static_cast<Batch_command_t>(3)), "impossible");
}

TEST(Splitter, StepOutcomes) {
  // The offsets are: GO at 0, x at 3, GO 0 at 5, the end mark at 10. The first step finds no text
  // before its GO, the second a batch to be run zero times; both give BATCH_NOTHING and the place
  // to go on from. The third starts at the end mark and gives BATCH_END.
  std::string t = std::string("GO\nx\nGO 0\n") + '\0';
  auto [rc, el] = Script_find_batch_endx_position(t, 0);
  EXPECT_EQ(rc, BATCH_NOTHING);
  EXPECT_EQ(el.Be_next_batch_start, 3u);
  auto [rc2, el2] = Script_find_batch_endx_position(t, 3);
  EXPECT_EQ(rc2, BATCH_NOTHING);
  auto [rc3, el3] = Script_find_batch_endx_position(t, el2.Be_next_batch_start);
  EXPECT_EQ(rc3, BATCH_END);
  EXPECT_EQ(el3.Be_batch_start, t.size() - 1);

  // The position returned is that of the first byte after the digits, so the caller can judge what
  // follows them.
  auto p = parse_int64(std::string("123x") + '\0', 0);
  EXPECT_EQ(p.pos, 3u);
  EXPECT_EQ(p.value, 123);
  // This is one more than the largest int64_t. On overflow the position stays at the start and the
  // value is 0, not a part of the number.
  auto big = parse_int64(std::string("9223372036854775808") + '\0', 0);
  EXPECT_NE(big.err, nullptr);
  EXPECT_EQ(big.pos, 0u);
  EXPECT_EQ(big.value, 0);
}

}  // namespace
}  // namespace quarncli
