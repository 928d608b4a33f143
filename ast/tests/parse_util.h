// Test helpers: a parser over one text, and a compact printed form of
// expression trees.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ast/parser_base.h"
#include "lex/static_tables.h"

namespace ast_test {

using namespace ast;

// Operators print as their subtype name without "TOK_PRIM_OPERATOR_",
// e.g. PLUS(1, MULT(2, 3)); literals as their text ('...' for strings,
// 0x.. as written); names with their prefix parts; functions as
// name[datepart](args); casts as cast:TYPE(p,s)(operand[, style]).
inline std::string Print(const Token_primary* t) {
  // A missing node prints as a visible mark instead of being dereferenced, so a gap in a tree
  // shows up as a text difference.
  if (t == nullptr) return "<null>";
  std::string s;
  auto list = [&](const std::vector<Token_primary*>& l) {
    std::string r;
    // The separator goes before each element but the first: nodes 1, 2 and 3 give "1, 2, 3".
    for (size_t i = 0; i < l.size(); i++) r += (i ? ", " : "") + Print(l[i]);
    return r;
  };
  switch (t->Prim_type) {
    case TOK_PRIM_OPERATOR: {
      // Cuts the first 18 characters off the subtype's name. substr throws when the name is
      // shorter than that, so operator nodes need a subtype of the TOK_PRIM_OPERATOR_ family.
      std::string name = String(t->Prim_subtype).substr(std::string("TOK_PRIM_OPERATOR_").size());
      s = name + "(";
      if (t->Prim_left) s += Print(t->Prim_left);
      // The comma belongs to the right operand, so a node that has only a right one prints as
      // NAME(, x) and its empty left side stays visible.
      if (t->Prim_right) s += ", " + Print(t->Prim_right);
      // List operands follow a semicolon, which keeps them apart from left and right: a left
      // operand x with the list 1, 2 prints as NAME(x; 1, 2).
      if (!t->Prim_listexpr.empty()) s += "; " + list(t->Prim_listexpr);
      s += ")";
      // For ANY and ALL the comparison is held in a field of its own and not in the subtype, so it
      // is appended after a slash.
      if (t->Prim_subtype == TOK_PRIM_OPERATOR_ANY || t->Prim_subtype == TOK_PRIM_OPERATOR_ALL) {
        s += "/" + String(t->Prim_any_all_comp_operator_subtype);
      }
      break;
    }
    case TOK_PRIM_LITERAL_STRING: s = "'" + t->Prim_name + "'"; break;
    case TOK_PRIM_LITERAL_NUMBER:
      s = t->Prim_name;
      // The suffix tells literals of equal text apart by type: 5n is numeric, 5f is float, and an
      // integral 5 has no suffix.
      if (t->Prim_subtype == TOK_PRIM_LITERAL_NUMBER_MONEY) s += "$";
      if (t->Prim_subtype == TOK_PRIM_LITERAL_NUMBER_NUMERIC) s += "n";
      if (t->Prim_subtype == TOK_PRIM_LITERAL_NUMBER_FLOAT) s += "f";
      break;
    case TOK_PRIM_IDENTIFIER:
      if (!t->Prim_database_name.empty()) s += t->Prim_database_name + ".";
      // With a database but no schema the empty part keeps its dot, so d, nothing, t and c print
      // as d..t.c and cannot be confused with schema d.
      if (!t->Prim_schema_name.empty() || !t->Prim_database_name.empty()) s += t->Prim_schema_name + ".";
      if (!t->Prim_table_name.empty()) s += t->Prim_table_name + ".";
      s += t->Prim_name;
      break;
    case TOK_PRIM_SYSFUNC:
      s = t->Prim_name;
      if (t->Prim_sql_datepartfield != DATEPARTFIELD_NONE) s += "[" + String(t->Prim_sql_datepartfield) + "]";
      s += "(" + list(t->Prim_listexpr) + ")";
      break;
    case TOK_PRIM_UFUNC:
      s = "ufunc:" + (t->Prim_database_name.empty() ? "" : t->Prim_database_name + ".") + t->Prim_schema_name + "." +
          t->Prim_name + "(" + list(t->Prim_listexpr) + ")";
      break;
    case TOK_PRIM_CAST:
      // Only VARCHAR, VARBINARY and NUMERIC hand their precision on. Other types pass 0, whatever
      // the node holds, so expectations for them do not depend on that field.
      s = t->Prim_name + ":" +
          quarn::Datatype_shortdef(t->Prim_sql_datatype, t->Prim_sql_datatype == quarn::VARCHAR ||
                                                                  t->Prim_sql_datatype == quarn::VARBINARY ||
                                                                  t->Prim_sql_datatype == quarn::NUMERIC
                                                              ? t->Prim_sql_precision
                                                              : 0,
                                   t->Prim_sql_scale, t->Prim_sql_fixlen_flag) +
          "(" + Print(t->Prim_left) + (t->Prim_right ? ", " + Print(t->Prim_right) : "") + ")";
      break;
    case TOK_PRIM_CASE: s = "CASE(" + list(t->Prim_listexpr) + ")"; break;
    case TOK_PRIM_PLACEHOLDER: s = "?" + t->Prim_name; break;
    default: s = t->Prim_name; break;  // NULL, boolean, variable, hexadecimal, collator
  }
  // Comes after the switch because a collate clause can sit on a node of any kind.
  if (!t->Prim_sql_collate.empty()) s += " collate " + t->Prim_sql_collate;
  return s;
}

// A parser attached to one text; aggregates allowed when asked.
struct Text_parser {
  std::unique_ptr<Parser> p;
  quarn::Err attach_err;

  // Builds a parser with fixed settings and attaches the text, after which the first lexeme is
  // already current. The lower-case mydb in many expectations comes from the MyDb given here.
  // EXPECT is used because GoogleTest's fatal assertions cannot stand in a constructor.
  explicit Text_parser(const std::string& text, bool aggregates = false) {
    auto [parser, err] = New_parser("en_cs_as", "MyDb", OPTION_ANSI_NULL_DFLT_ON, nullptr);
    EXPECT_EQ(err, nullptr);
    p = std::move(parser);
    // Has to be set before an expression is read, as the flag decides whether aggregates are
    // accepted while parsing.
    p->aggregate_func_allowed_flag = aggregates;
    attach_err = p->Attach_batch(text);
    EXPECT_EQ(attach_err, nullptr) << text;
  }
  Parser* operator->() { return p.get(); }
  bool At_end() const { return p->Current_lexeme.Lex_type == lex::LEX_END_OF_BATCH; }
};

// The printed tree of one whole expression, or "error <id>: <text>".
inline std::string Parse_expression(const std::string& text, bool aggregates = false) {
  Text_parser tp(text, aggregates);
  auto [t, err] = tp->Eat_expression();
  if (err) return quarn::Sprintf("error %d: %s", static_cast<uint32_t>(err->Message_id), err->Error_short());
  // Text left over after a complete expression is reported with its first lexeme: "1 2" gives
  // "trailing: 2" instead of passing as 1.
  if (!tp.At_end()) return "trailing: " + tp->Current_lexeme.Lex_word;
  // A finished parse must leave the depth counter at zero, or later expressions on the same parser
  // would start deeper; the root must also have no neighbours left from the parser's working
  // chain.
  EXPECT_EQ(tp->expression_recursivity_depth, 0);
  EXPECT_EQ(t->Tok_prev, nullptr);
  EXPECT_EQ(t->Tok_next, nullptr);
  return Print(t);
}

}  // namespace ast_test
