// Constant folding through the machine: folded values, NULLs and errors
// equal those computed at run time; folded errors keep their own position.
#include "deco_test_util.h"
#include "emit/constfold.h"

namespace {

using namespace deco_test;

size_t emitted(Token_primary* t) {
  quarn::Basicblock bb;
  emit::BBlock(bb).Instr_walk_Token_primary(t);
  return bb.Bb_instr3ac_list.size();
}

TEST(ConstantFolding, WholeConstantTreeBecomesOneConstant) {
  Deco_fixture f;
  auto [t, err] = f.decorate("1 + 2 * 3");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  EXPECT_EQ(t->Prim_dataslot->String(), "INT: 7");
  EXPECT_EQ(emitted(t), 0u);

  auto [u, err2] = f.decorate("1 + 2", false);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(u->Prim_dataslot->Kind(), quarn::KIND_TMP);
  EXPECT_EQ(u->Prim_left->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  EXPECT_EQ(emitted(u), 1u);
}

TEST(ConstantFolding, ConstantPartsOfAVariableExpression) {
  Deco_fixture f;
  auto [t, err] = f.decorate("@i + (1 + 2)");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_TMP);
  EXPECT_EQ(t->Prim_right->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  EXPECT_EQ(t->Prim_right->Prim_dataslot->String(), "INT: 3");
  EXPECT_EQ(emitted(t), 1u);
  // Aggregates are not folded, their constant arguments are.
  auto [c, err2] = f.decorate("count(1 + 1)");
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(c->Prim_dataslot->Kind(), quarn::KIND_TMP);
  EXPECT_EQ(c->Prim_listexpr[0]->Prim_dataslot->String(), "INT: 2");
}

// A folded division by zero holds its error, stamped with the division's
// own line and position, and is raised only where a statement uses it.
TEST(ConstantFolding, FoldedErrorKeepsItsPosition) {
  Deco_fixture f;
  auto [t, err] = f.decorate("5 +\n   1 / 0");
  ASSERT_EQ(err, nullptr) << "no error at decoration";
  ASSERT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  const quarn::Err& e = t->Prim_dataslot->Error();
  ASSERT_NE(e, nullptr);
  const Token_primary* div = t->Prim_right;
  EXPECT_EQ(e->Batch_line_no, 2u);
  EXPECT_EQ(e->Batch_line_no, div->Tok_batch_line.No);
  EXPECT_EQ(e->Batch_line_pos, div->Tok_batch_line.Pos);

  // The same expression computed at run time gives the same error at the
  // same place.
  Deco_fixture g;
  auto [r, err2] = g.decorate("5 +\n   1 / 0", false);
  ASSERT_EQ(err2, nullptr);
  g.run(r);
  const quarn::Err& re = r->Prim_dataslot->Error();
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Message_id, e->Message_id);
  EXPECT_EQ(re->Error_short(), e->Error_short());
  EXPECT_EQ(re->Batch_line_no, e->Batch_line_no);
  EXPECT_EQ(re->Batch_line_pos, e->Batch_line_pos);

  // A constant carrying an error is never shared with another one.
  auto [two, err3] = f.decorate("(1 / 0) + (1 / 0)", false);
  ASSERT_EQ(err3, nullptr);
  EXPECT_NE(two->Prim_left->Prim_dataslot, two->Prim_right->Prim_dataslot);
}

// Folded results equal run-time results, over a table of constant
// expressions of every family.
TEST(ConstantFolding, FoldedEqualsRunTime) {
  const char* cases[] = {
      "1 + 2 * 3",
      "NULL + 1",
      "7 / 2",
      "-7 % 3",
      "2147483647 + 1",
      "1 + 2.5",
      "CAST(1 AS NUMERIC(10,2)) / CAST(3 AS NUMERIC(5,3))",
      "1.0 / 0",
      "$10.25 * 3",
      "1e0 / 3",
      "'ab' + 'cd'",
      "'5' + 3",
      "'x' + 3",
      "'a' = 'A'",
      "'a' = 'A' COLLATE en_ci_as",
      "'abc' LIKE 'a%'",
      "'abc' LIKE '_x%'",
      "3 IN (1, 2, 3)",
      "3 NOT IN (1, NULL)",
      "NOT (1 = 1) OR NULL = 1",
      "CASE WHEN 1 = 0 THEN 1 / 0 ELSE 5 END",
      "CASE WHEN 1 = 1 THEN 'a' ELSE 'abc' END",
      "-CAST(255 AS TINYINT)",
      "CAST(300 AS TINYINT)",
      "CAST('12.5' AS NUMERIC(5,1)) + 1",
      "CAST(CAST(9007199254740993 AS FLOAT) AS BIGINT)",
      "CAST(CAST(1.245 AS NUMERIC(10,2)) AS NUMERIC(10,1))",
      "12 & 10 | 1 ^ 3",
      "0x01 + 0x0203",
      "CAST(5 AS DATETIME) + 1",
      "CAST(1.5 AS BIT)",
  };
  for (const char* text : cases) {
    Deco_fixture folded, late;
    auto [a, e1] = folded.decorate(text, true);
    ASSERT_EQ(e1, nullptr) << text << ": " << Text(e1);
    auto [b, e2] = late.decorate(text, false);
    ASSERT_EQ(e2, nullptr) << text << ": " << Text(e2);
    late.run(b);
    EXPECT_EQ(a->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF) << text;
    EXPECT_EQ(a->Prim_dataslot->String(), b->Prim_dataslot->String()) << text;
    const quarn::Err &ea = a->Prim_dataslot->Error(), &eb = b->Prim_dataslot->Error();
    ASSERT_EQ(ea == nullptr, eb == nullptr) << text;
    if (ea) {
      EXPECT_EQ(ea->Error_short(), eb->Error_short()) << text;
      EXPECT_EQ(ea->Batch_line_pos, eb->Batch_line_pos) << text;
    }
  }
}

TEST(ConstantFolding, SpotValues) {
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"'5' + 3", "INT: 8"},
      {"NULL + 1", "INT: null"},
      {"'a' = 'A' COLLATE en_ci_as", "BOOLEAN: true"},
      {"CASE WHEN 1 = 0 THEN 1 / 0 ELSE 5 END", "INT: 5"},
      {"-CAST(255 AS TINYINT)", "SMALLINT: -255"},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text);
    ASSERT_EQ(err, nullptr) << c.text;
    EXPECT_EQ(t->Prim_dataslot->String().rfind(c.value, 0), 0u) << c.text << ": " << t->Prim_dataslot->String();
  }
}

}  // namespace
