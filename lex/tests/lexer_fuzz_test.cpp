// Random byte strings and random mutations of valid batches through the
// lexer: it never crashes or loops, every lexeme consumes text, and every
// failure is an error record of the lexer's own (1121 to 1144).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lex/lexer.h"
#include "lex/static_tables.h"

namespace {

// Feeds seeded pseudo-random texts to a fresh lexer per case and checks how each scan ends. Both
// tests build a text and call Check_batch, which attaches it and eats lexemes until the end lexeme
// or the first error; either outcome passes if its checks hold. The seed comes from
// QUARN_FUZZ_SEED or a fixed default, so runs repeat. One generator serves the whole run of a
// test, so replaying case 500 means drawing cases 0 to 499 first.
uint64_t Seed() {
  if (const char* s = std::getenv("QUARN_FUZZ_SEED")) return std::strtoull(s, nullptr, 10);
  return 20261215;
}

// Scans text to its end and checks the lexer's promises on the way.
void Check_batch(const std::string& text, bool quoted_identifier) {
  lex::Lexer lx;
  lx.Set_option_quoted_identifier(quoted_identifier);
  // Attaching can already fail, for example on an unclosed leading comment; the loop is then
  // skipped and the error goes straight to the checks below it.
  quarn::Err err = lx.Attach_batch(text);
  const auto length = lx.Batch_length();
  // Bounds the loop: n bytes allow at most n lexemes before the end, so a lexer that returns
  // without moving fails the count instead of hanging the test.
  size_t eaten = 0;
  while (err == nullptr) {
    err = lx.Eat_next_lexeme();
    if (err != nullptr) break;
    ASSERT_GE(lx.Info_line.No, 1u);
    ASSERT_GE(lx.Info_line.Pos, 1);
    // The end lexeme may stand one past the last byte: an empty batch has length 0 and ends at
    // position 1.
    ASSERT_LE(lx.Info_line.Pos, length + 1);
    const lex::Lexeme& l = lx.Current_lexeme;
    if (l.Lex_type == lex::LEX_END_OF_BATCH) return;
    ASSERT_NE(l.Lex_type, lex::LEX_INVALID);
    if (l.Lex_type == lex::LEX_LITERAL_STRING) {
      ASSERT_LE(l.Lex_word.size(), 32000u);
    }
    if (l.Lex_type == lex::LEX_LITERAL_NUMBER) {
      ASSERT_LE(l.Lex_word.size(), 128u);
    }
    // Every lexeme but the end consumes at least one byte.
    ASSERT_LE(++eaten, static_cast<size_t>(length)) << "no progress";
  }
  ASSERT_EQ(err->Category_id, quarn::ERROR_SQL_SYNTAX);
  ASSERT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  ASSERT_GE(err->Message_id, quarn::ERROR_MISSING_END_COMMENT_MARK);
  ASSERT_LE(err->Message_id, quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT);
  ASSERT_FALSE(err->Error_short().empty());
}

// Pieces that steer the scanners into their corners.
const std::string_view PIECES[] = {
    " ", "\n", "\r\n", "\t", "'", "''", "\"", "[", "]", "@", "@@", "$", "0x", "e'", "N'", "\\",
    "\\\n", "\\u", "\\U", "/*", "*/", "--", "-", "/", "!", "<", ">", "=", ".", "1", "9e", "e+",
    "d", "f", "#", "_", "a", "Z", "select", "and", "é", "e\xCC\x81", "\xCC\x81", "\xFF", "\xC3",
    "\xE2\x82", "\xED\xA0\x80", "\xEF\xBB\xBF", "\xC2\xA0", "\xE2\x80\xA8", "\x7F", std::string_view("\0", 1),
    "(", ")", ",", ";", "`", "\xF0\x9F\x98\x80",
};

const char* const VALID[] = {
    "SELECT a, b + 1 FROM db.dbo.t WHERE x <= 10 AND y <> 'it''s' -- done\n",
    "DECLARE @v INT = 0x1F; SET @v += $ -3.5; PRINT e'a\\tb\\u00e9';",
    "/* nested /* comment */ */ IF @@rowcount !> 0 BEGIN SELECT [my col] FROM #tmp END",
    "INSERT INTO t VALUES (1e5d, .5, 2f, 0012.50, N'x', \"q\"), (NULL, 'a\\\nb', 0xABC)",
    "UPDATE t SET c = c * 2 WHERE k BETWEEN 1 AND 9 OR k IN (3, 4) ; SELECT 1",
};

TEST(LexerFuzz, RandomBytes) {
  const uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set QUARN_FUZZ_SEED to replay)");
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 20000; i++) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; k++) {
      if (rng() % 4 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        // Appending a string_view keeps the one-byte NUL piece, whose length is given explicitly;
        // as a C string it would add nothing.
        text += PIECES[rng() % std::size(PIECES)];
      }
    }
    SCOPED_TRACE("case " + std::to_string(i));
    Check_batch(text, (i & 1) != 0);
    // An ASSERT that fails inside Check_batch leaves just that function, so the test has to ask
    // for it and stop.
    if (HasFatalFailure()) return;
  }
}

TEST(LexerFuzz, MutatedValidBatches) {
  const uint64_t seed = Seed() + 1;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set QUARN_FUZZ_SEED to replay)");
  std::mt19937_64 rng(seed);
  for (const char* v : VALID) {
    Check_batch(v, false);  // the originals scan cleanly
    // Check_batch also accepts a lexer error as a good outcome, so this second scan insists that
    // the entry has none.
    lex::Lexer lx;
    ASSERT_EQ(lx.Attach_batch(std::string(v)), nullptr);
    for (;;) {
      ASSERT_EQ(lx.Eat_next_lexeme(), nullptr) << v;
      if (lx.Current_lexeme.Lex_type == lex::LEX_END_OF_BATCH) break;
    }
  }
  for (int i = 0; i < 20000; i++) {
    std::string text = VALID[rng() % std::size(VALID)];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An earlier edit can empty the text, by truncating at 0 for instance, and rng() % text.size()
    // would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); e++) {
      const size_t at = rng() % text.size();
      switch (rng() % 5) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        case 2: text.erase(at, 1 + rng() % 3); break;
        case 3: text.insert(at, PIECES[rng() % std::size(PIECES)]); break;
        default: text.resize(at); break;
      }
    }
    SCOPED_TRACE("case " + std::to_string(i));
    Check_batch(text, (i & 1) != 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
