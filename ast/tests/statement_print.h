// A compact printed form of statement lists, for the statement tests.
#pragma once

#include <string>

#include "ast/statements.h"
#include "ast/tests/parse_util.h"
#include "quarn/sprintf.h"

namespace ast_test {

// Turns a parsed batch into one line of text, so that a test can compare a whole statement list
// with a string. Parse_batch attaches the text, runs the parser and prints either the error or the
// chain that starts at Batch_ast_anchor. Print_chain follows the Next links and calls Print_stmt
// for each node, which calls Print_chain again for the bodies of IF and WHILE; this mutual
// recursion is why the declaration comes first.
inline std::string Print_chain(const Token* first);

inline std::string Print_stmt(const Token* t) {
  switch (t->Category()) {
    case TOK_STMT_ASSIGNMENT: {
      auto* a = static_cast<const Token_stmt_ASSIGNMENT*>(t);
      // The clock refresh that the parser adds by itself is shortened to a tilde, so "COMMIT"
      // prints as "COMMIT; ~". Both names must match; an ordinary SET prints in full.
      if (a->Set_lvalue->Prim_name == "_@current_timestamp" && a->Set_rvalue->Prim_name == "getutcdate") return "~";
      return "SET " + Print(a->Set_lvalue) + "=" + Print(a->Set_rvalue);
    }
    case TOK_STMT_DECLARE_VARIABLE: {
      auto* d = static_cast<const Token_stmt_DECLARE_variable*>(t);
      const Token_primary* v = d->Decl_variable;
      // The node holds just the variable and its type. The initial value, or null, follows as a
      // separate SET in the chain.
      return "DECL " + v->Prim_name + ":" +
             quarn::Datatype_shortdef(v->Prim_sql_datatype, v->Prim_sql_precision, v->Prim_sql_scale,
                                      v->Prim_sql_fixlen_flag);
    }
    case TOK_STMT_IF: {
      auto* i = static_cast<const Token_stmt_IF*>(t);
      std::string s = "IF " + Print(i->If_cond) + " {" + Print_chain(i->If_then) + "}";
      if (i->If_else) s += " ELSE {" + Print_chain(i->If_else) + "}";
      return s;
    }
    case TOK_STMT_WHILE: {
      auto* w = static_cast<const Token_stmt_WHILE*>(t);
      return "WHILE " + Print(w->While_cond) + " {" + Print_chain(w->While_body) + "}";
    }
    case TOK_STMT_BREAK: return "BREAK";
    case TOK_STMT_CONTINUE: return "CONTINUE";
    case TOK_STMT_RETURN: return "RETURN " + Print(static_cast<const Token_stmt_RETURN*>(t)->Ret_expression);
    case TOK_STMT_GOTO: return "GOTO " + static_cast<const Token_stmt_GOTO*>(t)->Gt_label;
    case TOK_STMT_LABEL: return static_cast<const Token_stmt_LABEL*>(t)->Lab_label + ":";
    case TOK_STMT_PRINT: {
      std::string s = "PRINT(";
      auto& l = static_cast<const Token_stmt_PRINT*>(t)->Pr_listexpr;
      for (size_t i = 0; i < l.size(); i++) s += (i ? ", " : "") + Print(l[i]);
      return s + ")";
    }
    case TOK_STMT_USE: return "USE " + static_cast<const Token_stmt_USE*>(t)->Use_database_name;
    case TOK_STMT_THROW: {
      auto* th = static_cast<const Token_stmt_THROW*>(t);
      // Severity is printed third although the statement's text has no such argument: "THROW
      // 50000, 'x %s %d', 1" prints 16 there.
      return "THROW(" + Print(th->Th_error_number) + ", " + Print(th->Th_message) + ", " + Print(th->Th_severity) +
             ", " + Print(th->Th_state) + ")";
    }
    case TOK_STMT_BEGIN_TRANSACTION: return "BEGIN TRAN";
    case TOK_STMT_COMMIT_TRANSACTION: return "COMMIT";
    case TOK_STMT_ROLLBACK_TRANSACTION: return "ROLLBACK";
    case TOK_STMT_ASSERT_: return "ASSERT(" + Print(static_cast<const Token_stmt_ASSERT_*>(t)->As_expr) + ")";
    case TOK_STMT_ASSERT_NULL_:
      return "ASSERT_NULL(" + Print(static_cast<const Token_stmt_ASSERT_NULL_*>(t)->As_expr) + ")";
    case TOK_STMT_ASSERT_ERROR_: {
      auto* a = static_cast<const Token_stmt_ASSERT_ERROR_*>(t);
      return "ASSERT_ERROR(" + Print(a->As_expr) + ", " + Print(a->As_error_suffix) + ")";
    }
    case TOK_STMT_SLEEP: return quarn::Sprintf("SLEEP %g", static_cast<const Token_stmt_SLEEP*>(t)->Sl_duration);
    case TOK_STMT_SHUTDOWN:
      return static_cast<const Token_stmt_SHUTDOWN*>(t)->Sd_nowait ? "SHUTDOWN NOWAIT" : "SHUTDOWN";
    case TOK_STMT_SET_NOCOUNT:
      return static_cast<const Token_stmt_SET_NOCOUNT*>(t)->Sc_nocount ? "NOCOUNT ON" : "NOCOUNT OFF";
    case TOK_STMT_SET_LEXER_OR_PARSER_OPTION: return "OPTION";
    // A category without a case shows its number, so it cannot drop out of the list unnoticed.
    default: return "?" + std::to_string(static_cast<int>(t->Category()));
  }
}

// The statements of a chain joined by "; "; a broken back link shows.
inline std::string Print_chain(const Token* first) {
  std::string s;
  const Token* prev = nullptr;
  for (const Token* t = first; t != nullptr; prev = t, t = t->Next()) {
    // The first node must have a null Prev, also in a body, where it must not point back to the IF
    // or WHILE.
    if (t->Prev() != prev) s += "<bad link>";
    if (!s.empty()) s += "; ";
    s += Print_stmt(t);
  }
  return s;
}

// Parses a batch: its printed list, or "error <id> @line:pos: <text>".
inline std::string Parse_batch(Parser& p, const std::string& text) {
  if (quarn::Err err = p.Attach_batch(text)) return "attach error";
  if (quarn::Err err = p.Parse_all_AST()) {
    return quarn::Sprintf("error %d @%d:%d: %s", static_cast<uint32_t>(err->Message_id), err->Batch_line_no,
                          err->Batch_line_pos, err->Error_short());
  }
  // An empty batch has a null anchor and prints as an empty string.
  return Print_chain(p.Batch_ast_anchor);
}

inline std::string Parse_batch(const std::string& text) {
  // The parser stays local to this overload. A test that inspects nodes or parser fields creates
  // its own and calls the other one.
  auto [p, err] = New_parser("en_cs_as", "MyDb", OPTION_ANSI_NULL_DFLT_ON, nullptr);
  EXPECT_EQ(err, nullptr);
  return Parse_batch(*p, text);
}

}  // namespace ast_test
