// Name resolution over parsed table expressions: which table a column or a
// data change's target refers to, the shared value slots, ambiguity, and
// the model's own operations.
#include <gtest/gtest.h>

#include <deque>

#include "ast/tests/query_print.h"
#include "data/slots.h"

namespace ast_test {
namespace {

class Resolution : public Query_catalogue {
 protected:
  void SetUp() override {
    Query_catalogue::SetUp();
    // The column c is also in u, which gives the tests a name that clashes once both tables are in
    // scope. The base SetUp has to run first, as it creates database 901.
    Add(901, "w", {{"c", quarn::INT}, {"d", quarn::INT}});
  }

  // Parses one SELECT and stands in for the decorator's cursors: every
  // table gets an empty base-field row, every derived block a column facade
  // of INT slots, every derived union INT slots in its unified row.
  Xtable_select* Query(const std::string& text) {
    qp_ = std::make_unique<Query_parser>();
    std::string got = qp_->Parse(text);
    // A top-level block prints without parentheses, while a union begins with "(" and an error
    // with "error", so five characters are enough to tell them apart. The whole text is shown on
    // failure.
    EXPECT_EQ(got.substr(0, 5), "SELEC") << got;
    auto* s = static_cast<Token_stmt_SELECT_or_UNION*>(qp_->p->Batch_ast_anchor);
    // Callers must check for null, since the expectation above does not stop the test.
    if (s == nullptr || s->Su_xtable->Type() != XT_SELECT) return nullptr;
    Fake_cursors(s->Su_xtable);
    return static_cast<Xtable_select*>(s->Su_xtable);
  }

  void Fake_cursors(Xtable* x) {
    switch (x->Type()) {
      case XT_TABLE: {
        auto* t = static_cast<Xtable_table*>(x);
        // One null entry for each column, rowid included, so t gets three. They stay null until a
        // lookup refers to the column, which is what the slot sharing test relies on.
        rows_.emplace_back(t->Tbl_gtabledef->Base->Td_coldefs.size(), nullptr);
        t->Set_cursor(nullptr, nullptr, &rows_.back());
        break;
      }
      case XT_JOIN:
        Fake_cursors(static_cast<Xtable_join*>(x)->Jn_left);
        Fake_cursors(static_cast<Xtable_join*>(x)->Jn_right);
        break;
      case XT_FROM:
        for (Xtable* m : static_cast<Xtable_from*>(x)->Fr_list) Fake_cursors(m);
        break;
      case XT_SELECT: {
        auto* b = static_cast<Xtable_select*>(x);
        // The recursion has to finish before this block adds its own row, because rows_.back()
        // below must be this block's row and not that of a nested one.
        Fake_cursors(b->Sel_from);
        rows_.emplace_back();
        // One slot for each output column, so the slot index is the column number: the block
        // SELECT a AS b, a, a, 1 gets four.
        for (size_t i = 0; i < b->Sel_columns.size(); i++) rows_.back().push_back(New_slot());
        b->Set_cursor(nullptr, nullptr, &rows_.back());
        break;
      }
      case XT_UNION:
        for (Union_member* m : static_cast<Xtable_union*>(x)->Un_members) Fake_cursors(m->Xtbl);
        // A union gets no row here; its slots are set directly on the expressions of its unified
        // row.
        for (Token_primary* e : static_cast<Xtable_union*>(x)->Un_equalized_row) e->Prim_dataslot = New_slot();
        break;
      case XT_SINGLE: break;
    }
  }

  quarn::IDataslot* New_slot() {
    // The vector owns the slot and the caller gets a plain pointer. Growth of the vector moves
    // only the owning pointers, so slots handed out earlier stay where they are.
    slots_.push_back(data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, quarn::INT, 0, 0, false));
    return slots_.back().get();
  }

  std::unique_ptr<Query_parser> qp_;
  // A deque, because tables and blocks keep pointers to its rows: adding at the end of a deque
  // leaves existing elements in place, while a vector could move them.
  std::deque<quarn::Row> rows_;
  std::vector<std::unique_ptr<quarn::IDataslot>> slots_;
};

// "<owner>#<column number>", "-" when not found, or "error <id>: <text>".
std::string Show(const std::pair<Lookup_name_result, quarn::Err>& r) {
  // The error is looked at first, so the lookup result beside it is not examined when there is
  // one.
  if (r.second) return quarn::Sprintf("error %d: %s", static_cast<uint32_t>(r.second->Message_id), r.second->Error_short());
  const Lookup_name_result& f = r.first;
  // Not found means that both owner and slot are null; a slot without an owner fails the test.
  if (f.Owner == nullptr) {
    EXPECT_EQ(f.Slot, nullptr);
    return "-";
  }
  EXPECT_NE(f.Slot, nullptr);
  EXPECT_EQ(f.Slot->Kind(), quarn::KIND_COL_LEAF);
  std::string owner;
  switch (f.Owner->Type()) {
    case XT_TABLE: {
      auto* t = static_cast<Xtable_table*>(f.Owner);
      owner = t->Tbl_qname.String() + (t->Tbl_alias.empty() ? "" : " " + t->Tbl_alias);
      // For a base table the returned slot must be the very one stored in the table's row at that
      // column number, so each successful table lookup also checks this.
      EXPECT_EQ(f.Slot, (*t->Base_fields())[f.Col_no]);
      break;
    }
    case XT_SELECT: owner = "select " + static_cast<Xtable_select*>(f.Owner)->Sel_alias; break;
    case XT_UNION: owner = "union " + static_cast<Xtable_union*>(f.Owner)->Un_alias; break;
    default: owner = "?";
  }
  // The collation is added only when there is one: b of t x gives "mydb.dbo.t x#2 en_ci_as", while
  // the INT column a gives "mydb.dbo.t x#1".
  return owner + "#" + std::to_string(f.Col_no) + (f.Collation.empty() ? "" : " " + f.Collation);
}

struct Ref {
  const char* db;
  const char* schema;
  const char* table;
  const char* column;
  const char* want;
};

TEST_F(Resolution, ColumnReferences) {
  struct Query_case {
    const char* query;
    std::vector<Ref> refs;
  };
  const std::vector<Query_case> cases = {
      {"SELECT 1 FROM t x",
       {{"", "", "t", "a", "-"}, {"", "", "x", "a", "mydb.dbo.t x#1"}, {"", "", "", "b", "mydb.dbo.t x#2 en_ci_as"},
        {"", "dbo", "x", "a", "-"}, {"", "", "x", "nope", "-"}}},
      {"SELECT 1 FROM t",
       {{"", "dbo", "t", "a", "mydb.dbo.t#1"}, {"", "other", "t", "a", "-"}, {"mydb", "dbo", "t", "a", "mydb.dbo.t#1"},
        {"db2", "dbo", "t", "a", "-"}, {"", "", "", "rowid", "mydb.dbo.t#0"}, {"mydb", "", "t", "a", "mydb.dbo.t#1"}}},
      {"SELECT 1 FROM t, u",
       {{"", "", "", "a", "error 1332: Syntax error. Column name \"a\" is ambiguous."},
        {"", "", "t", "a", "mydb.dbo.t#1"},
        {"", "", "", "c", "mydb.dbo.u#2"},
        {"mydb", "", "t", "a", "mydb.dbo.t#1"},
        {"", "dbo", "", "a", "error 1332: Syntax error. Column name \"dbo..a\" is ambiguous."},
        {"mydb", "", "", "a", "error 1332: Syntax error. Column name \"mydb...a\" is ambiguous."}}},
      {"SELECT 1 FROM t JOIN db2..t y ON 1 = 1, w",
       {{"", "", "", "z", "db2.dbo.t y#2"}, {"", "", "", "a", "error 1332: Syntax error. Column name \"a\" is ambiguous."},
        {"", "", "t", "a", "mydb.dbo.t#1"}, {"", "", "", "d", "mydb.dbo.w#2"}}},
      {"SELECT 1 FROM (SELECT a AS b, a, a, 1 FROM t) x",
       {{"", "", "x", "b", "select x#0"}, {"", "", "", "b", "select x#0"}, {"", "dbo", "x", "b", "-"},
        {"", "", "t", "b", "-"}, {"", "", "x", "rowid", "-"},
        {"", "", "x", "a", "error 1332: Syntax error. Column name \"x.a\" is ambiguous."},
        {"", "", "", "a", "error 1332: Syntax error. Column name \"a\" is ambiguous."}}},
      {"SELECT 1 FROM (SELECT a FROM t UNION ALL SELECT c FROM u) x",
       {{"", "", "x", "a", "union x#0"}, {"", "", "x", "c", "-"}, {"", "", "y", "a", "-"}}},
      {"SELECT 1", {{"", "", "", "a", "-"}}},
  };
  for (const auto& q : cases) {
    Xtable_select* s = Query(q.query);
    ASSERT_NE(s, nullptr) << q.query;
    for (const Ref& r : q.refs) {
      // The lookup starts at the FROM node, so the block's own output columns play no part. All
      // references of a case run on the same tree, and slots made by earlier ones are still there.
      EXPECT_EQ(Show(s->Sel_from->Lookup_name(r.db, r.schema, r.table, r.column)), r.want)
          << q.query << " / " << r.db << "." << r.schema << "." << r.table << "." << r.column;
    }
  }
}

// An ON condition sees only the tables joined so far: c is u's in the join,
// although the later member w has a column c too.
TEST_F(Resolution, OnConditionSeesOnlyItsJoin) {
  Xtable_select* s = Query("SELECT 1 FROM t JOIN u ON 1 = 1, w");
  ASSERT_NE(s, nullptr);
  // The FROM list has two members, the join of t and u and then w, so a lookup on the first member
  // cannot see w.
  Xtable* join = s->Sel_from->Fr_list[0];
  ASSERT_EQ(join->Type(), XT_JOIN);
  EXPECT_EQ(Show(join->Lookup_name("", "", "", "c")), "mydb.dbo.u#2");
  EXPECT_EQ(Show(s->Sel_from->Lookup_name("", "", "", "c")),
            "error 1332: Syntax error. Column name \"c\" is ambiguous.");
  // Each table counts three columns with rowid: two tables make 6 for the join, and w brings the
  // whole list to 9.
  EXPECT_EQ(join->Col_count(), 3 + 3);
  EXPECT_EQ(s->Sel_from->Col_count(), 3 + 3 + 3);
}

// Every reference to one column of one table node shares one slot, made by
// the first reference; another node of the same table has its own.
TEST_F(Resolution, ReferencesShareTheColumnSlot) {
  Xtable_select* s = Query("SELECT 1 FROM t, t x");
  ASSERT_NE(s, nullptr);
  auto* t = static_cast<Xtable_table*>(s->Sel_from->Fr_list[0]);
  EXPECT_EQ((*t->Base_fields())[2], nullptr);
  auto r1 = s->Sel_from->Lookup_name("", "", "t", "b");
  auto r2 = s->Sel_from->Lookup_name("mydb", "dbo", "t", "b");
  auto r3 = s->Sel_from->Lookup_name("", "", "x", "b");
  ASSERT_NE(r1.first.Slot, nullptr);
  EXPECT_EQ(r1.first.Slot, r2.first.Slot);
  EXPECT_NE(r1.first.Slot, r3.first.Slot);
  EXPECT_EQ((*t->Base_fields())[2], r1.first.Slot);
  EXPECT_EQ(r1.first.Slot->Datatype(), quarn::VARCHAR);
  EXPECT_TRUE(r1.first.Slot->NULL_flag());
  EXPECT_EQ(r1.first.Collation, "en_ci_as");
  EXPECT_EQ(t->Col_count(), 3);  // rowid counts
}

// Slots made before the decorator hands over the cursor's row move into it;
// later references find the same slot there.
TEST_F(Resolution, SlotsMadeBeforeTheCursorMoveIntoItsRow) {
  // The parser is used directly, not through Query, because Query would set a cursor row at once
  // and the state before that is what is tested.
  Query_parser qp;
  ASSERT_EQ(qp.Parse("SELECT 1 FROM t"), "SELECT 1 FROM mydb.dbo.t");
  auto* s = static_cast<Xtable_select*>(static_cast<Token_stmt_SELECT_or_UNION*>(qp.p->Batch_ast_anchor)->Su_xtable);
  auto* t = static_cast<Xtable_table*>(s->Sel_from->Fr_list[0]);
  EXPECT_EQ(t->Col_count(), 3);
  EXPECT_EQ(t->Cursor(), nullptr);
  auto before = s->Sel_from->Lookup_name("", "", "", "a");
  ASSERT_NE(before.first.Slot, nullptr);
  // The row needs one entry for each column of t, here rowid, a and b.
  quarn::Row cursor_row(3, nullptr);
  t->Set_cursor(nullptr, nullptr, &cursor_row);
  // The table now uses the given row itself and not a copy, so slots made later appear in
  // cursor_row as well.
  EXPECT_EQ(t->Base_fields(), &cursor_row);
  EXPECT_EQ(cursor_row[1], before.first.Slot);
  // No reference to b has been made yet, so only the slot of a has moved.
  EXPECT_EQ(cursor_row[2], nullptr);
  EXPECT_EQ(s->Sel_from->Lookup_name("", "", "t", "a").first.Slot, before.first.Slot);
  auto b = s->Sel_from->Lookup_name("", "", "", "b");
  EXPECT_EQ(cursor_row[2], b.first.Slot);
}

// By alias or name, t x answers to x and no longer to t. By object name the alias is ignored, so t
// x, t y makes t ambiguous, while db2..t finds the aliased table in db2. A derived table is not a
// target by its alias, and the table inside it is not reached from outside.
TEST_F(Resolution, TargetTables) {
  struct Case {
    const char* query;
    Lookup_table_mode_t mode;
    const char* db;
    const char* schema;
    const char* table;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT 1 FROM t x, t y", LOOKUP_BY_ALIAS_OR_NAME, "", "", "t", "-"},
      {"SELECT 1 FROM t x, t y", LOOKUP_BY_OBJECT_NAME, "", "", "t",
       "error 1345: Syntax error. The target table name \"t\" is ambiguous."},
      {"SELECT 1 FROM t x, t y", LOOKUP_BY_OBJECT_NAME, "", "dbo", "t",
       "error 1345: Syntax error. The target table name \"dbo.t\" is ambiguous."},
      {"SELECT 1 FROM t x JOIN t y ON 1 = 1", LOOKUP_BY_OBJECT_NAME, "mydb", "", "t",
       "error 1345: Syntax error. The target table name \"mydb..t\" is ambiguous."},
      {"SELECT 1 FROM t x, t y", LOOKUP_BY_ALIAS_OR_NAME, "", "", "y", "mydb.dbo.t y"},
      {"SELECT 1 FROM t x, t y", LOOKUP_BY_ALIAS_OR_NAME, "", "dbo", "y", "-"},
      {"SELECT 1 FROM t x, u", LOOKUP_BY_ALIAS_OR_NAME, "", "", "u", "mydb.dbo.u"},
      {"SELECT 1 FROM t, db2..t x", LOOKUP_BY_OBJECT_NAME, "db2", "", "t", "db2.dbo.t x"},
      {"SELECT 1 FROM t, u", LOOKUP_BY_OBJECT_NAME, "", "other", "t", "-"},
      {"SELECT 1 FROM (SELECT a FROM t) x", LOOKUP_BY_ALIAS_OR_NAME, "", "", "x", "-"},
      {"SELECT 1 FROM (SELECT a FROM t) x", LOOKUP_BY_OBJECT_NAME, "", "", "x", "-"},
      {"SELECT 1 FROM (SELECT a FROM t) x", LOOKUP_BY_OBJECT_NAME, "", "", "t", "-"},
  };
  for (const Case& c : cases) {
    Query_parser qp;
    ASSERT_EQ(qp.Parse(c.query).substr(0, 6), "SELECT") << c.query;
    auto* s = static_cast<Xtable_select*>(static_cast<Token_stmt_SELECT_or_UNION*>(qp.p->Batch_ast_anchor)->Su_xtable);
    auto [t, err] = s->Sel_from->Lookup_table(c.mode, c.db, c.schema, c.table);
    // An error comes before the table test; a null table without an error means not found and is
    // shown as "-".
    std::string got = err ? quarn::Sprintf("error %d: %s", static_cast<uint32_t>(err->Message_id), err->Error_short())
                          : t ? Print_x(t) : "-";
    EXPECT_EQ(got, c.want) << c.query << " " << int(c.mode) << " " << c.table;
  }
}

TEST(Model, KindsAndStack) {
  EXPECT_STREQ(Xt_type_String(XT_TABLE), "XT_TABLE");
  EXPECT_STREQ(Xt_type_String(XT_UNION), "XT_UNION");
  EXPECT_DEATH(Xt_type_String(static_cast<Xt_type_t>(7)), "impossible");
  Xtable_stack_t st;
  EXPECT_EQ(st.Top(), nullptr);
  EXPECT_FALSE(st.Is_SELECT_level());
  // The expected text is a regular expression, hence the escaped parentheses. A death test runs
  // its statement in a child process, so the stack here is unchanged afterwards.
  EXPECT_DEATH(st.Pop(), "Cannot Pop\\(\\). Xtable_stack is empty.");
  Xtable_select sel;
  Xtable_from from;
  st.Push(&from);
  EXPECT_FALSE(st.Is_SELECT_level());
  st.Push(&sel);
  // Only the top entry counts: with the FROM node alone the answer is false, and it turns true
  // once the block lies above it.
  EXPECT_TRUE(st.Is_SELECT_level());
  EXPECT_EQ(st.Pop(), &sel);
  EXPECT_EQ(st.Top(), &from);
  EXPECT_EQ(st.Count(), 1u);
  // Both helpers take a block or a union; a FROM node ends the process.
  EXPECT_DEATH(TOP_value_exists(&from), "impossible");
  EXPECT_DEATH(TOP_value_exists(nullptr), "impossible");
  EXPECT_DEATH(Get_first_SELECT(&from), "impossible");
}

TEST_F(Resolution, TopAndFirstSelectThroughNestedUnions) {
  Query_parser qp;
  ASSERT_EQ(qp.Parse("(SELECT a FROM t UNION ALL SELECT a FROM u) UNION ALL SELECT TOP (2) a FROM v").substr(0, 2), "((");
  Xtable* x = static_cast<Token_stmt_SELECT_or_UNION*>(qp.p->Batch_ast_anchor)->Su_xtable;
  ASSERT_EQ(x->Type(), XT_UNION);
  auto* outer = static_cast<Xtable_union*>(x);
  EXPECT_EQ(outer->Un_members[0]->Xtbl->Type(), XT_UNION);
  // The search goes down through first members: from the outer union to the inner one, and from
  // there to the block that reads t.
  Xtable_select* first = Get_first_SELECT(outer);
  EXPECT_EQ(Print_x(first->Sel_from), "mydb.dbo.t");
  // The TOP is in the last member, so the answer for the outer union cannot come from its first
  // member alone. The inner union has no TOP and gives false.
  EXPECT_TRUE(TOP_value_exists(outer));
  EXPECT_FALSE(TOP_value_exists(outer->Un_members[0]->Xtbl));
}

}  // namespace
}  // namespace ast_test
