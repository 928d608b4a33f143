// The frame of the function typing: the argument limit, checked before any
// argument is walked, and arguments left in place when they already fit.
#include <set>

#include "sysfunc_test_util.h"

namespace {

using namespace deco_test;

std::string call_of(const char* name, int n, const char* arg) {
  std::string text = std::string(name) + "(";
  for (int i = 0; i < n; i++) text += (i ? ", " : "") + std::string(arg);
  return text + ")";
}

TEST(SysfuncFrame, HundredArgumentsAndNoMore) {
  struct {
    const char* name;
    const char* arg;
    const char* type;
  } cases[] = {
      {"CONCAT", "'a'", "VARCHAR(102)"},
      {"COALESCE", "@i", "INT"},
      {"CHOOSE", "2", "INT"},
  };
  for (auto& c : cases) {
    Sysfunc_fixture f;
    const std::string text = call_of(c.name, 100, c.arg);
    auto [t, err] = f.decorate(text, false);
    ASSERT_EQ(err, nullptr) << c.name << ": " << Text(err);
    EXPECT_EQ(Type_text(t->Prim_dataslot), c.type) << c.name;
    Expect_runnable(t, c.name);
    f.run(t);

    // One more argument: refused before any argument is walked.
    Sysfunc_fixture g;
    Token_primary* node = g.parse(text);
    ASSERT_NE(node, nullptr);
    node->Prim_listexpr.push_back(node->Prim_listexpr[0]);
    Err e = g.d->Wacf_expression(node);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Error_short(), "Syntax error. Too many arguments in function.");
    EXPECT_EQ(node->Prim_listexpr[0]->Prim_dataslot, nullptr);
  }
}

// Arguments of the expected datatype stay the nodes they were; the others
// get one conversion node each.
TEST(SysfuncFrame, ConversionsOnlyWhereNeeded) {
  Sysfunc_fixture f;
  Token_primary* t = f.parse("STUFF(@v, @i, 1, 2)");
  Token_primary* text = t->Prim_listexpr[0];
  Token_primary* start = t->Prim_listexpr[1];
  ASSERT_EQ(f.d->Wacf_expression(t), nullptr);
  EXPECT_EQ(t->Prim_listexpr[0], text);
  EXPECT_EQ(t->Prim_listexpr[1], start);
  EXPECT_EQ(t->Prim_listexpr[2]->Prim_dataslot->Datatype(), quarn::INT);
  EXPECT_TRUE(t->Prim_listexpr[3]->Is(ast::TOK_PRIM_CAST) ||
              t->Prim_listexpr[3]->Prim_dataslot->Kind() == quarn::KIND_RO_LEAF);
  EXPECT_EQ(Type_text(t->Prim_listexpr[3]->Prim_dataslot), "VARCHAR(11)");
  EXPECT_EQ(Type_text(t->Prim_dataslot), "VARCHAR(23)");
}

// Every id reaches its family's entry: called without arguments, a call
// is typed or refused for its count; only the ids that have no typing
// (never implemented, rewritten by the parser, or internal with their code
// chosen already) give 1203.
TEST(SysfuncFrame, EveryIdHasItsEntry) {
  const std::set<int> without_entry = {20, 21, 26, 27, 30, 31, 32, 43, 44, 45, 74, 80, 81, 84, 87, 97, 105, 117};
  const std::set<int> without_arguments = {4, 5, 6, 7, 8, 9, 10, 11, 41, 59, 62};
  for (int id = 1; id <= 117; id++) {
    Sysfunc_fixture f;
    Token_primary* t = f.parse("PI()");
    ASSERT_NE(t, nullptr);
    // Volatile: typed only, never run here (@@IDENTITY needs a session).
    const ast::Sysfunc_description descr{static_cast<ast::Sysfunc_id_t>(id), ast::SYSFUNC_PROP_VOLATILE};
    t->Prim_sysfunc_descr = &descr;
    t->Prim_name = "f";
    Err err = f.d->Wacf_expression(t);
    if (without_entry.count(id)) {
      ASSERT_NE(err, nullptr) << id;
      EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED) << id;
    } else if (without_arguments.count(id)) {
      EXPECT_EQ(err, nullptr) << id << ": " << Text(err);
    } else {
      ASSERT_NE(err, nullptr) << id;
      EXPECT_NE(err->Message_id, quarn::ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED) << id;
    }
  }
}

}  // namespace
