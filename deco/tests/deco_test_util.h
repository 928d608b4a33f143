// Test helpers: a decorator over a small set of variables and one test
// table expression, expressions parsed from text and decorated, and short
// printed forms of decorated types.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "ast/parser_base.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/walk_cast.h"
#include "emit/bblock.h"
#include "quarn/context.h"
#include "vm/vm.h"

namespace deco_test {

using ast::Token_primary;
using quarn::Err;
using quarn::IDataslot;

// "INT", "NUMERIC(12, 1)", "VARCHAR(4)", "CHAR(10)", "VARBINARY(3)".
inline std::string Type_text(const IDataslot* s) {
  // CHAR is not a datatype of its own here but a VARCHAR with the fixed-length flag set.
  switch (s->Datatype()) {
    case quarn::VARCHAR:
      return quarn::Sprintf("%s(%d)", deco::Slot_fixlen(*s) ? "CHAR" : "VARCHAR", deco::Slot_precision(*s));
    case quarn::VARBINARY: return quarn::Sprintf("VARBINARY(%d)", deco::Slot_precision(*s));
    case quarn::NUMERIC: return quarn::Sprintf("NUMERIC(%d, %d)", deco::Slot_precision(*s), deco::Slot_scale(*s));
    default: return quarn::String(s->Datatype());
  }
}

// A table expression of fixed columns: name -> (slot, collation).
class Test_xtable : public ast::Xtable {
 public:
  // The slot is appended first, so its index, size() - 1, is the column number that Lookup_name
  // reports. An empty collation suits columns that are not text.
  void Add(const std::string& name, quarn::Datatype_t t, uint16_t p = 0, uint16_t s = 0, bool fixlen = false,
           std::string collation = "") {
    slots_.push_back(data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, t, p, s, fixlen));
    cols_[name] = {static_cast<uint16_t>(slots_.size() - 1), collation};
  }
  // An unknown name throws from at(), so a misspelt column ends the test at once.
  IDataslot* Slot(const std::string& name) { return slots_[cols_.at(name).first].get(); }

  // Star expansion is not modelled: the list comes back unchanged.
  std::tuple<std::vector<ast::Column*>, bool, Err> Append_star_columns(std::vector<ast::Column*> cols,
                                                                       std::string_view, std::string_view,
                                                                       std::string_view) override {
    return {std::move(cols), false, nullptr};
  }
  int Col_count() const override { return static_cast<int>(slots_.size()); }
  csr::Cursor* Cursor() override { return nullptr; }
  // An empty qualifier matches anything; a given one must be t, dbo or db. A miss returns the
  // default result without an error, leaving it to the caller to act on the name not being found,
  // and Owner is set only on a hit.
  std::pair<ast::Lookup_name_result, Err> Lookup_name(std::string_view database, std::string_view schema,
                                                      std::string_view table, std::string_view column) override {
    ast::Lookup_name_result r;
    if (!table.empty() && table != "t") return {r, nullptr};
    if (!schema.empty() && schema != "dbo") return {r, nullptr};
    if (!database.empty() && database != "db") return {r, nullptr};
    auto it = cols_.find(std::string(column));
    if (it == cols_.end()) return {r, nullptr};
    r.Owner = this;
    r.Col_no = it->second.first;
    r.Slot = slots_[it->second.first].get();
    r.Collation = it->second.second;
    return {r, nullptr};
  }
  std::pair<ast::Xtable_table*, Err> Lookup_table(ast::Lookup_table_mode_t, std::string_view, std::string_view,
                                                  std::string_view) override {
    return {nullptr, nullptr};
  }
  Err Put_in_map(ast::Tbl_map&) override { return nullptr; }
  ast::Xt_type_t Type() const override { return ast::XT_TABLE; }

 private:
  std::vector<std::unique_ptr<IDataslot>> slots_;
  std::map<std::string, std::pair<uint16_t, std::string>> cols_;
};

// Sets up a decorator that can resolve the variables and columns used by the tests. For a value at
// run time, decorate the text without folding, call run on the tree, then read the root's
// dataslot.
class Deco_fixture {
 public:
  std::unique_ptr<deco::Decorator> d = std::make_unique<deco::Decorator>();
  Test_xtable table;

  // With with_table false, no table expression is pushed, so the c_ names have nothing to resolve
  // against.
  explicit Deco_fixture(bool with_table = true) {
    // Server collation en_cs_as and database db. The database name has to agree with the one
    // Test_xtable accepts, and the collation is what casts to text are expected to carry.
    EXPECT_EQ(d->Parser::Initialize("en_cs_as", "db", 0, nullptr), nullptr);
    d->CONSTANTS.Initialize();
    d->aggregate_func_allowed_flag = true;
    auto [lang, err] = data::New_VARIABLE_SYSLANGUAGE_value("english");
    EXPECT_EQ(err, nullptr);
    // CONVERT between text and dates binds to this variable for its language, so it must exist
    // before such an expression is decorated.
    EXPECT_EQ(d->VARIABLES.Put_owned("_@current_language", std::move(lang)), nullptr);
    var("@i", quarn::INT);
    var("@t", quarn::TINYINT);
    var("@s", quarn::SMALLINT);
    var("@bi", quarn::BIGINT);
    var("@b", quarn::BIT);
    var("@m", quarn::MONEY);
    var("@f", quarn::FLOAT);
    var("@n", quarn::NUMERIC, 5, 2);
    var("@v", quarn::VARCHAR, 10);
    var("@v20", quarn::VARCHAR, 20);
    // Same length as @v but fixed, which makes it a CHAR(10).
    var("@c10", quarn::VARCHAR, 10, 0, true);
    var("@v6000", quarn::VARCHAR, 6000);
    var("@vb", quarn::VARBINARY, 10);
    var("@d", quarn::DATE);
    var("@tm", quarn::TIME);
    var("@dt", quarn::DATETIME);
    table.Add("c_int", quarn::INT);
    table.Add("c_int2", quarn::INT);
    table.Add("c_tiny", quarn::TINYINT);
    table.Add("c_n2", quarn::NUMERIC, 10, 2);
    table.Add("c_n0", quarn::NUMERIC, 10, 0);
    // The text columns have collations other than the server's, so a test can tell whether a
    // result took its collation from the column or from the server.
    table.Add("c_vc", quarn::VARCHAR, 20, 0, false, "en_ci_as");
    table.Add("c_vc10", quarn::VARCHAR, 10, 0, false, "en_ci_as");
    table.Add("c_vc_fr", quarn::VARCHAR, 20, 0, false, "fr_cs_as");
    table.Add("c_vb", quarn::VARBINARY, 10);
    table.Add("c_dt", quarn::DATETIME);
    table.Add("c_d", quarn::DATE);
    if (with_table) d->Xtable_object_stack.Push(&table);
  }

  // Takes the raw pointer before ownership moves to VARIABLES; it is valid as long as the
  // decorator keeps the variable. The slot starts as NULL.
  IDataslot* var(const std::string& name, quarn::Datatype_t t, uint16_t p = 0, uint16_t s = 0, bool f = false) {
    auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, t, p, s, f);
    IDataslot* raw = slot.get();
    EXPECT_EQ(d->VARIABLES.Put_owned(name, std::move(slot)), nullptr);
    return raw;
  }
  IDataslot* var_slot(const std::string& name) { return d->VARIABLES.Get_symbol_entry(name).first; }

  // Returns the tree as parsed, with no types set yet. Each call attaches a new batch, and
  // failures are recorded with EXPECT, so the caller still gets a pointer back, possibly null.
  Token_primary* parse(const std::string& text) {
    EXPECT_EQ(d->Attach_batch(text), nullptr) << text;
    auto [t, err] = d->Eat_expression();
    EXPECT_EQ(err, nullptr) << text << ": " << (err ? err->Error_short() : "");
    return t;
  }

  // Parsed, walked, folded (unless fold is false) and interned.
  std::pair<Token_primary*, Err> decorate(const std::string& text, bool fold = true) {
    // The switch stays as set after the call and so also governs later direct calls on the
    // decorator.
    d->Debug_disable_constant_folding_flag = !fold;
    Token_primary* t = parse(text);
    // The failure was already recorded by parse, so the pair carries no error of its own.
    if (t == nullptr) return {nullptr, nullptr};
    // Simplification can change what the root is: for CAST(c_int AS INT) the caller finds the
    // column in t and no cast.
    Err e = d->Wacf_expression(t);
    return {t, e};
  }

  // Emits the tree and runs it as the machine would at run time.
  void run(Token_primary* t) {
    // The block and context are new for each run. The emitted code works on the dataslots of the
    // tree, which is why the result can be read from t afterwards.
    quarn::Basicblock bb;
    emit::BBlock(bb).Instr_walk_Token_primary(t);
    quarn::Context ctx;
    auto [v, err] = vm::Execute_basicblock(ctx, bb);
    (void)v;
    ASSERT_EQ(err, nullptr);
  }
};

// The error's text, or "" when there is none.
inline std::string Text(const Err& e) { return e ? e->Error_short() : ""; }

}  // namespace deco_test
