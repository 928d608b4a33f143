// The constant table and the constant walk.
#include <gtest/gtest.h>

#include "data/literals.h"
#include "data/slots.h"
#include "data/text.h"
#include "deco/dictionary_CONSTANTS.h"

namespace {

using deco::Dictionary_CONSTANT;

// Owns the slots that the tests hand to the table as raw pointers. Growing the vector moves only
// the unique_ptrs, so earlier pointers stay valid. Each test declares it before the table, so the
// slots are destroyed after it.
struct Slots {
  std::vector<std::unique_ptr<quarn::IDataslot>> owned;
  quarn::IDataslot* num(const char* text) {
    auto [s, err] = data::New_literal_INT_BIGINT_or_NUMERIC(text);
    EXPECT_EQ(err, nullptr);
    owned.push_back(std::move(s));
    return owned.back().get();
  }
  quarn::IDataslot* str(const char* text) {
    auto [s, err] = data::New_literal_VARCHAR(text);
    EXPECT_EQ(err, nullptr);
    owned.push_back(std::move(s));
    return owned.back().get();
  }
};

// Sharing needs the same datatype and scale, not just an equal number. Seven slots go in and five
// stay: 7, 7.0, 1.0, 1.00 and 'a'; the second 7 and the second 'a' resolve to the first.
TEST(Constants, EqualValuesShareOneSlot) {
  Slots s;
  Dictionary_CONSTANT c;
  c.Initialize();
  quarn::IDataslot* seven = s.num("7");
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(seven).first, seven);
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(s.num("7")).first, seven);
  quarn::IDataslot* seven_n = s.num("7.0");
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(seven_n).first, seven_n);
  quarn::IDataslot* one_1 = s.num("1.0");
  quarn::IDataslot* one_2 = s.num("1.00");
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(one_1).first, one_1);
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(one_2).first, one_2);
  quarn::IDataslot* a = s.str("a");
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(a).first, a);
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(s.str("a")).first, a);
  EXPECT_EQ(c.Count(), 5u);
}

TEST(Constants, ErrorsAreNeverShared) {
  Slots s;
  Dictionary_CONSTANT c;
  c.Initialize();
  quarn::IDataslot* e1 = s.num("1");
  quarn::IDataslot* e2 = s.num("1");
  e1->Set_Error(quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_INVALID_SYNTAX_STATEMENT_EXPECTED,
                                 quarn::ERROR_BATCH_ABORT));
  // Both slots have the same value and the same error object, yet each lookup must return the slot
  // it was given.
  e2->Set_Error(e1->Error());
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(e1).first, e1);
  EXPECT_EQ(c.Get_RO_LEAF_Data_XXX(e2).first, e2);
}

TEST(Constants, WalkInternsLeavesAndStopsAtVariables) {
  Slots s;
  Dictionary_CONSTANT c;
  c.Initialize();
  quarn::IDataslot* first = s.num("7");
  quarn::IDataslot* second = s.num("7");
  quarn::IDataslot* var = s.num("7");
  // The variable also holds 7, so only its kind can keep the walk from replacing it with the
  // shared constant.
  var->Set_kind(quarn::KIND_VAR_LEAF);
  quarn::IDataslot* tmp = s.num("0");
  tmp->Set_kind(quarn::KIND_TMP);
  ast::Token_primary l, r, v, op;
  l.Prim_dataslot = first;
  r.Prim_dataslot = second;
  v.Prim_dataslot = var;
  op.Prim_type = ast::TOK_PRIM_OPERATOR;
  // The cardinality tells the walk that both Prim_left and the list are in use.
  op.Prim_cardinality = ast::CARD_LEFT_LIST;
  op.Prim_dataslot = tmp;
  op.Prim_left = &v;
  op.Prim_listexpr = {&l, &r};
  c.Const_walk_Token_primary(&op);
  EXPECT_EQ(l.Prim_dataslot, first);
  // The list is walked in order, so l enters its slot first and r is redirected to it.
  EXPECT_EQ(r.Prim_dataslot, first);
  EXPECT_EQ(v.Prim_dataslot, var);
  EXPECT_EQ(op.Prim_dataslot, tmp);
}

}  // namespace
