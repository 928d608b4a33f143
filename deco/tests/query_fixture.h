// A decorator over a table variable @t with a clustered primary key
// (a, b), a unique index on c and a non-unique index on v, in a scratch
// instance with a write cache; SELECTs over it are parsed and decorated.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ast/statements_query.h"
#include "csr/tests/csr_fixture.h"
#include "data/slots.h"
#include "deco/decorator_base.h"

namespace deco_query_test {

using ast::Token_primary;
using quarn::Err;

inline constexpr const char* DECLARE_T =
    "DECLARE @t TABLE (a INT NOT NULL, b INT NOT NULL, c INT NULL, v VARCHAR(10) COLLATE en_ci_ai NULL, d INT NULL, "
    "CONSTRAINT pk PRIMARY KEY CLUSTERED (a, b), CONSTRAINT uq_c UNIQUE (c), INDEX ix_v (v))";

inline std::string text(const Err& e) { return e ? e->Error_short() : ""; }

class Opt_test : public csr_test::Csr_test {
 protected:
  void SetUp() override {
    Csr_test::SetUp();
    auto d = new_decorator();
    ASSERT_EQ(d->Attach_batch(DECLARE_T), nullptr);
    Err e = d->Parse_all_AST();
    ASSERT_EQ(e, nullptr) << text(e);
    auto [g, ge] = d->Temptable_bag->Get("@t");
    ASSERT_EQ(ge, nullptr);
    gtd_ = g;
    declared_ = std::move(d);
  }

  std::unique_ptr<deco::Decorator> new_decorator() {
    auto d = std::make_unique<deco::Decorator>();
    EXPECT_EQ(d->Parser::Initialize("en_cs_as", "db", 0, nullptr), nullptr);
    d->CONSTANTS.Initialize();
    auto [lang, err] = data::New_VARIABLE_SYSLANGUAGE_value("english");
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(d->VARIABLES.Put_owned("_@current_language", std::move(lang)), nullptr);
    auto var = data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, quarn::INT, 0, 0, false);
    EXPECT_EQ(d->VARIABLES.Put_owned("@i", std::move(var)), nullptr);
    return d;
  }

  // Parses and decorates one SELECT over @t; the decorator stays in d_.
  std::pair<ast::Xtable_select*, Err> Query(const std::string& sql) {
    auto [s, e] = Statement(sql);
    if (s == nullptr || s->Su_xtable->Type() != ast::XT_SELECT) return {nullptr, e};
    return {static_cast<ast::Xtable_select*>(s->Su_xtable), e};
  }
  std::pair<ast::Token_stmt_SELECT_or_UNION*, Err> Statement(const std::string& sql) {
    d_ = new_decorator();
    EXPECT_EQ(d_->Temptable_bag->Put("@t", gtd_), nullptr);
    if (Err e = d_->Attach_batch(sql)) return {nullptr, e};
    if (Err e = d_->Parse_all_AST()) return {nullptr, e};
    ast::Token_stmt_SELECT_or_UNION* s = nullptr;
    for (ast::Tokener t = d_->Batch_ast_anchor; t != nullptr; t = t->Tok_next)
      if (t->Category() == ast::TOK_STMT_SELECT_OR_UNION) s = static_cast<ast::Token_stmt_SELECT_or_UNION*>(t);
    EXPECT_NE(s, nullptr) << sql;
    if (s == nullptr) return {nullptr, nullptr};
    Err e = d_->wacf_Token_stmt_SELECT_or_UNION(s);
    EXPECT_EQ(d_->Xtable_object_stack.Count(), 0u);
    return {s, e};
  }

  // Parses a batch over @t (and a table variable @u without key or index):
  // its first statement of category c, undecorated (null on a parse error,
  // which stays in parse_err_).
  ast::Token* Parse(const std::string& sql, ast::Tok_category_t c) {
    d_ = new_decorator();
    EXPECT_EQ(d_->Temptable_bag->Put("@t", gtd_), nullptr);
    parse_err_ = d_->Attach_batch(sql);
    if (!parse_err_) parse_err_ = d_->Parse_all_AST();
    if (parse_err_) return nullptr;
    for (ast::Tokener t = d_->Batch_ast_anchor; t != nullptr; t = t->Tok_next)
      if (t->Category() == c) return t;
    return nullptr;
  }
  Err parse_err_;

  // The table cursor of the i-th table of a SELECT's FROM chain (0 = leftmost).
  static csr::Cursor_table* Table_cursor(ast::Xtable_select* s, int i) {
    std::vector<ast::Xtable_table*> tables;
    std::function<void(ast::Xtable*)> walk = [&](ast::Xtable* x) {
      if (x->Type() == ast::XT_TABLE) tables.push_back(static_cast<ast::Xtable_table*>(x));
      if (x->Type() == ast::XT_JOIN) {
        walk(static_cast<ast::Xtable_join*>(x)->Jn_left);
        walk(static_cast<ast::Xtable_join*>(x)->Jn_right);
      }
    };
    walk(s->Sel_from->Fr_list[0]);
    return tables.at(static_cast<size_t>(i))->Tbl_cursor;
  }

  std::unique_ptr<deco::Decorator> declared_;
  std::unique_ptr<deco::Decorator> d_;
  quarn::GTabledef_ref gtd_;
};

}  // namespace deco_query_test
