// Random sequences of expression lexemes: the parser either builds a tree
// or returns a syntax error; it never trips an internal check, and a tree
// it returns copies cleanly.  Seeded; the seed is printed on failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "ast/tests/parse_util.h"

namespace ast_test {
namespace {

const char* const WORDS[] = {
    "1", "-", "+", "~", "not", "(", ")", "a", "t.c", "d.s.t.c", "'x%'", "'ab'", "$2", "1.5", "2e3", "@v",
    "@@language", "*", "/", "%", "&", "|", "^", "=", "<>", ">=", "<=", "<", ">", "and", "or", "is", "null",
    "like", "escape", "between", "in", ",", "case", "when", "then", "else", "end", "cast", "as", "int",
    "varchar(3)", "convert", "collate", "en_ci_ai", "count", "sum", "avg", "nullif", "year", "datepart",
    "yy", "getdate", "current_timestamp", "current_user", "dbo.f", "left", "any", "all", "some", "exists",
    "select", "?", ".", "0x1f", "+=", "len", "db_name", "iif",
};

uint64_t Seed() {
  if (const char* s = std::getenv("QUARN_FUZZ_SEED")) return std::strtoull(s, nullptr, 10);
  return 20261215;
}

TEST(ExpressionFuzz, RandomLexemeSequences) {
  const uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set QUARN_FUZZ_SEED to replay)");
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> word(0, std::size(WORDS) - 1);
  std::uniform_int_distribution<int> len(1, 24);
  int trees = 0;
  for (int i = 0; i < 3000; i++) {
    std::string text;
    for (int n = len(rng); n > 0; n--) text += std::string(WORDS[word(rng)]) + " ";
    Text_parser tp(text, i % 2 == 0);
    if (tp.attach_err) continue;
    auto [t, err] = tp->Eat_expression();
    if (err) {
      EXPECT_EQ(err->Category_id, quarn::ERROR_SQL_SYNTAX) << text;
      continue;
    }
    trees++;
    ASSERT_NE(t, nullptr) << text;
    EXPECT_EQ(t->Prim_status, STATUS_COMPLETE) << text;
    EXPECT_EQ(tp->expression_recursivity_depth, 0) << text;
    auto [c, cerr] = tp->Clone(t);
    ASSERT_EQ(cerr, nullptr) << text;
    EXPECT_EQ(Print(c), Print(t)) << text;
  }
  EXPECT_GT(trees, 0);
}

}  // namespace
}  // namespace ast_test
