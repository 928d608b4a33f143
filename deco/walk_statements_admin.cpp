// Decoration of SHOW INFO and BULK INSERT.
//
// SHOW INFO binds its five variable nodes to the batch's session
// variables, so the statement reads, when it runs, the values those
// variables hold then (a USE or SET LANGUAGE earlier in the batch shows).
// BULK INSERT binds its target in the catalogue (never a table variable),
// checks the identity options against it, and takes the session language
// under which the file's dates and times are read.
#include "ast/statements_admin.h"
#include "deco/decorator_base.h"
#include "dict/dict.h"

namespace deco {

using quarn::Err;

Err Decorator::wacf_Token_stmt_SHOW_INFO(ast::Token_stmt_SHOW_INFO* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_SHOW_INFO);
  for (ast::Token_primary* v : {t->Shinf_login, t->Shinf_current_user, t->Shinf_current_database,
                                t->Shinf_current_schema, t->Shinf_current_language}) {
    ast::assert_(v != nullptr && v->Is(ast::TOK_PRIM_VARIABLE));
    if (Err err = Wacf_expression(v)) return err;
  }
  return nullptr;
}

Err Decorator::wacf_Token_stmt_BULK_INSERT(ast::Token_stmt_BULK_INSERT* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_BULK_INSERT);
  auto [g, err] = dict::MASTER.Get_gtabledef(t->Bi_table_qname);
  if (err) return err;
  if (g->Identity_increment != 0 && t->Bi_opt_keepidentity == t->Bi_opt_newidentity) {
    return ast::Syntax_error(quarn::ERROR_BULK_INSERT_MISSING_IDENTITIY_OPTION);
  }
  t->Bi_gtabledef = std::move(g);
  auto [lang, lerr] = new_syslanguage_node(t->Tok_batch_line);
  if (lerr) return lerr;
  t->Bi_syslanguage = lang;
  return nullptr;
}

}  // namespace deco
