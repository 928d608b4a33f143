// Test helpers for queries and data changes: a small catalogue held in the
// process's catalogue object (memory only), a compact printed form of
// table expressions and of the statements that hold them, and a batch
// parser that also returns the lock registration.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ast/statements_query.h"
#include "ast/tests/statement_print.h"
#include "dict/dict.h"
#include "lk/registration.h"

namespace ast_test {

// One column of a hand-made table: name, type, autonumber kind.
struct Col_spec {
  const char* name;
  quarn::Datatype_t type;
  // The default lets an ordinary column be written as a pair such as {"a", INT}; a third value is
  // needed only for an autonumber column.
  quarn::Cd_autonum_t autonum = quarn::AUTONUM_NONE;
};

// A table keyed by rowid, with rowid at position 0 and the columns given.
inline quarn::GTabledef_ref Make_table(const std::string& name, const std::vector<Col_spec>& cols,
                                       int64_t dbid = 0) {
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gdbid = dbid;
  g->Gtable_name = g->Gtable_name_original = name;
  g->Base = std::make_shared<quarn::Tabledef>();
  // Putting rowid in front shifts the caller's columns by one. For t the list is rowid, a, b, so a
  // has number 1 and b has number 2, which are the numbers the resolution tests expect.
  std::vector<Col_spec> all = {{"rowid", quarn::BIGINT, quarn::AUTONUM_ROWID}};
  all.insert(all.end(), cols.begin(), cols.end());
  for (size_t i = 0; i < all.size(); i++) {
    auto cd = std::make_shared<quarn::Coldef>();
    cd->Cd_colname = cd->Cd_colname_original = all[i].name;
    cd->Cd_datatype = all[i].type;
    // A VARCHAR column gets precision 10 and a collation; for other types the precision is 0 and
    // the collation is left as constructed.
    cd->Cd_precision = all[i].type == quarn::VARCHAR ? 10 : 0;
    if (all[i].type == quarn::VARCHAR) cd->Cd_collation = "en_ci_as";
    cd->Cd_autonum = all[i].autonum;
    // The sequence number equals the index in Td_coldefs, so a column number can be used directly
    // as a position in a row of slots.
    cd->Cd_base_seqno = static_cast<uint16_t>(i);
    g->Base->Td_coldefs.push_back(cd);
    g->Colmap.emplace(cd->Cd_colname, cd);
    if (all[i].autonum == quarn::AUTONUM_IDENTITY) g->Identity_increment = 1;
  }
  // The key is taken from index 0, which holds rowid because it was put in front above. The list
  // is never empty, even when cols is.
  g->Base->Td_nk = {g->Base->Td_coldefs[0]};
  return g;
}

// The catalogue of these tests, put into the process's catalogue object:
// databases mydb (the parsers' default), db2 and trashdb, schema dbo in
// each; mydb.dbo.t (a INT, b VARCHAR), mydb.dbo.u (a INT, c INT),
// mydb.dbo.v (id IDENTITY, a INT), db2.dbo.t (a INT, z INT) and
// trashdb.dbo.t (a INT).
class Query_catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is raised before use, so the list order gives mydb 901, db2 902 and trashdb 903.
    // The Add calls below and the loop in TearDown use these numbers as literals and must change
    // together with the list.
    int64_t dbid = 900;
    for (const char* db : {"mydb", "db2", "trashdb"}) {
      auto d = std::make_shared<dict::Sysdatabase>();
      d->Db_dbid = ++dbid;
      d->Db_name = db;
      auto s = std::make_shared<dict::Sysschema>();
      s->Sch_dbid = dbid;
      s->Sch_name = "dbo";
      saved_dbs_.push_back(db);
      dm().dm_SYSDATABASES.name_map[db] = d;
      dm().dm_SYSSCHEMAS.name_map[dict::Sysschema_namekey_t{dbid, "dbo"}] = s;
    }
    Add(901, "t", {{"a", quarn::INT}, {"b", quarn::VARCHAR}});
    Add(901, "u", {{"a", quarn::INT}, {"c", quarn::INT}});
    Add(901, "v", {{"id", quarn::INT, quarn::AUTONUM_IDENTITY}, {"a", quarn::INT}});
    Add(902, "t", {{"a", quarn::INT}, {"z", quarn::INT}});
    Add(903, "t", {{"a", quarn::INT}});
  }
  // The catalogue object outlives the fixture, so what SetUp and Add put in has to be erased here
  // or later tests in the same process would still find it.
  void TearDown() override {
    for (auto& k : saved_tables_) dm().dm_SYSTABLES.name_map.erase(k);
    for (int64_t dbid = 901; dbid <= 903; dbid++) dm().dm_SYSSCHEMAS.name_map.erase(dict::Sysschema_namekey_t{dbid, "dbo"});
    for (auto& d : saved_dbs_) dm().dm_SYSDATABASES.name_map.erase(d);
  }
  static dict::Dictionary_manager& dm() { return dict::MASTER; }
  // Registers the table under its database number and name, which keeps the three tables named t
  // apart. The key is remembered for TearDown, so a derived fixture may add tables after the base
  // SetUp without cleaning up itself. A second call with the same key replaces the table.
  void Add(int64_t dbid, const std::string& name, const std::vector<Col_spec>& cols) {
    dict::Systable_namekey_t k{dbid, 0, name};
    dm().dm_SYSTABLES.name_map[k] = Make_table(name, cols, dbid);
    saved_tables_.push_back(k);
  }

 private:
  std::vector<std::string> saved_dbs_;
  std::vector<dict::Systable_namekey_t> saved_tables_;
};

// ---- Printing ----

inline std::string Print_x(const Xtable* x);

// An empty list gives an empty string and a filled one brings its own leading space, so callers
// append the result without a test.
inline std::string Print_orderby(const std::vector<Orderby_part*>& l) {
  if (l.empty()) return "";
  std::string s = " ORDER BY ";
  for (size_t i = 0; i < l.size(); i++) s += (i ? ", " : "") + Print(l[i]->Odr_expression);
  return s;
}

inline std::string Print_list(const std::vector<Token_primary*>& l) {
  std::string s;
  // A null entry stands for DEFAULT in a row of values, so it must be tested before Print is
  // called on it.
  for (size_t i = 0; i < l.size(); i++) s += (i ? ", " : "") + (l[i] ? Print(l[i]) : std::string("DEFAULT"));
  return s;
}

// table: db.schema.name[ alias][ hint(h)]; join: (l JOIN r ON c), with
// LEFT JOIN for left joins; the one-row source: <1>; a derived table or
// union: (query) alias.
inline std::string Print_x(const Xtable* x) {
  switch (x->Type()) {
    case XT_TABLE: {
      auto* t = static_cast<const Xtable_table*>(x);
      std::string s = t->Tbl_qname.String();
      if (!t->Tbl_alias.empty()) s += " " + t->Tbl_alias;
      if (!t->Tbl_hint_index.empty()) s += " hint(" + t->Tbl_hint_index + ")";
      return s;
    }
    case XT_JOIN: {
      auto* j = static_cast<const Xtable_join*>(x);
      // The parentheses make the nesting visible: a join whose left side is itself a join prints
      // as ((a JOIN b ON ..) JOIN c ON ..). Any type other than a left join prints as plain JOIN.
      return "(" + Print_x(j->Jn_left) + (j->Jn_type == JT_LEFT_JOIN ? " LEFT JOIN " : " JOIN ") +
             Print_x(j->Jn_right) + " ON " + Print(j->Jn_on) + ")";
    }
    case XT_SINGLE: return "<1>";
    case XT_FROM: {
      auto* f = static_cast<const Xtable_from*>(x);
      std::string s;
      for (size_t i = 0; i < f->Fr_list.size(); i++) s += (i ? ", " : "") + Print_x(f->Fr_list[i]);
      // The condition hangs on the FROM node, not on the SELECT block, so it is printed here and
      // lands before any GROUP BY.
      if (f->Fr_where) s += " WHERE " + Print(f->Fr_where);
      return s;
    }
    case XT_SELECT: {
      auto* b = static_cast<const Xtable_select*>(x);
      std::string s = "SELECT";
      // A negative value means no TOP, so TOP(0) is still printed.
      if (b->Sel_TOP_value >= 0) s += " TOP(" + std::to_string(b->Sel_TOP_value) + ")";
      if (!b->Sel_varlist.empty()) s += " [" + Print_list(b->Sel_varlist) + "]";
      for (size_t i = 0; i < b->Sel_columns.size(); i++) {
        const Column* c = b->Sel_columns[i];
        s += (i ? ", " : " ") + Print(c->Col_expression);
        if (!c->Col_label.empty()) s += " AS " + c->Col_label_original;
      }
      s += " FROM " + Print_x(b->Sel_from);
      if (b->Sel_grouping_explicit_GROUP_BY) {
        s += " GROUP BY " + Print_list(b->Sel_groupby_expressions);
      } else if (b->Sel_grouping_flag) {
        // Grouping without an explicit GROUP BY gets its own word so that tests can tell the two
        // apart. With no expressions the text still ends in a space after GROUPING.
        s += " GROUPING " + Print_list(b->Sel_groupby_expressions);
      }
      if (b->Sel_grouptable_having) s += " HAVING " + Print(b->Sel_grouptable_having);
      s += Print_orderby(b->Sel_orderby);
      // The alias wraps the finished text, so the ORDER BY of a derived table stands inside the
      // parentheses. For a union below it stands after them, ahead of the alias.
      if (!b->Sel_alias.empty()) s = "(" + s + ") " + b->Sel_alias;
      return s;
    }
    case XT_UNION: {
      auto* u = static_cast<const Xtable_union*>(x);
      std::string s = "(";
      for (size_t i = 0; i < u->Un_members.size(); i++) {
        // A member that is itself a union prints its own parentheses, so a union nested in first
        // place makes the text begin with "((".
        s += (i ? " UNION ALL " : "") + Print_x(u->Un_members[i]->Xtbl);
      }
      s += ")" + Print_orderby(u->Un_orderby);
      if (!u->Un_alias.empty()) s += " " + u->Un_alias;
      return s;
    }
  }
  return "?";
}

inline std::string Print_query_stmt(const Token* t) {
  switch (t->Category()) {
    case TOK_STMT_SELECT_OR_UNION: return Print_x(static_cast<const Token_stmt_SELECT_or_UNION*>(t)->Su_xtable);
    case TOK_STMT_INSERT_INTO: {
      auto* i = static_cast<const Token_stmt_INSERT_INTO*>(t);
      std::string s = "INSERT " + i->Ins_table_qname.String();
      if (!i->Ins_listcol.empty()) {
        s += " (";
        for (size_t k = 0; k < i->Ins_listcol.size(); k++) s += (k ? ", " : "") + i->Ins_listcol[k];
        s += ")";
      }
      // Rows come either from a query or from VALUES; a query ends the text here. Both forms close
      // with # and the instruction code.
      if (i->Ins_xtable) return s + " " + Print_x(i->Ins_xtable) + " #" + std::to_string(i->Ins_instruction_code);
      s += " VALUES";
      for (size_t r = 0; r < i->Ins_values_array.size(); r++) {
        // Two rows of two values print as VALUES (1, 2), (3, 4).
        s += (r ? ", (" : " (") + Print_list(i->Ins_values_array[r]) + ")";
      }
      return s + " #" + std::to_string(i->Ins_instruction_code);
    }
    case TOK_STMT_UPDATE: {
      auto* u = static_cast<const Token_stmt_UPDATE*>(t);
      std::string s = "UPDATE " + Print_x(u->Ud_target_table) + " SET ";
      for (size_t k = 0; k < u->Ud_set_list.size(); k++) {
        s += (k ? ", " : "") + u->Ud_set_list[k].St_colname + "=" + Print(u->Ud_set_list[k].St_expr);
      }
      return s + " FROM " + Print_x(u->Ud_from);
    }
    case TOK_STMT_DELETE: {
      auto* d = static_cast<const Token_stmt_DELETE*>(t);
      return "DELETE " + Print_x(d->De_target_table) + " FROM " + Print_x(d->De_from);
    }
    case TOK_STMT_TRUNCATE_TABLE: {
      auto* tt = static_cast<const Token_stmt_TRUNCATE_TABLE*>(t);
      return "TRUNCATE " + tt->Tt_table_qname.String() + (tt->Tt_shrink_file ? " SHRINK_FILE" : "");
    }
    case TOK_STMT_SHRINK_TABLE:
      return "SHRINK " + static_cast<const Token_stmt_SHRINK_TABLE*>(t)->Sk_table_qname.String();
    default: return Print_stmt(t);
  }
}

// Follows Next() from the first statement until null; a null start gives an empty string.
inline std::string Print_query_chain(const Token* first) {
  std::string s;
  for (const Token* t = first; t != nullptr; t = t->Next()) {
    if (!s.empty()) s += "; ";
    s += Print_query_stmt(t);
  }
  return s;
}

// A parser for one batch with its own registration.
struct Query_parser {
  // Declared before the parser, which is given its address: members are destroyed in reverse
  // order, so the registration outlives the parser.
  lk::Registration reg{0};
  std::unique_ptr<Parser> p;
  Query_parser() {
    auto [parser, err] = New_parser("en_cs_as", "MyDb", OPTION_ANSI_NULL_DFLT_ON, &reg);
    EXPECT_EQ(err, nullptr);
    p = std::move(parser);
  }
  // The printed statement list without the clock refreshes, or
  // "error <id> @line:pos: <text>".
  std::string Parse(const std::string& text) {
    p->disable_current_timestamp_update = true;
    if (p->Attach_batch(text)) return "attach error";
    if (quarn::Err err = p->Parse_all_AST()) {
      return quarn::Sprintf("error %d @%d:%d: %s", static_cast<uint32_t>(err->Message_id), err->Batch_line_no,
                            err->Batch_line_pos, err->Error_short());
    }
    return Print_query_chain(p->Batch_ast_anchor);
  }
  // The registration: "db:mode/perm" entries, then "db.schema.object:mode/perm".
  std::string Locks() const {
    std::string s;
    for (auto& d : reg.Reg_dbreslist.items) {
      s += (s.empty() ? "" : " ") + d.Db_name + ":" + std::to_string(static_cast<int>(d.lock_requested)) + "/" +
           std::to_string(static_cast<int>(d.Permissions_required));
    }
    for (auto& o : reg.Reg_objreslist.items) {
      // The test on s covers both loops, so the first object is set off from the last database by
      // one space, and nothing leads when there are no databases.
      s += (s.empty() ? "" : " ") + o.Db_name + "." + o.Schema_name + "." + o.Object_name + ":" +
           std::to_string(static_cast<int>(o.lock_requested)) + "/" +
           std::to_string(static_cast<int>(o.Permissions_required));
    }
    return s;
  }
};

// The parser is gone on return and only the text survives. A test that needs the tree or Locks()
// must hold a Query_parser itself.
inline std::string Parse_query(const std::string& text) {
  Query_parser qp;
  return qp.Parse(text);
}

}  // namespace ast_test
