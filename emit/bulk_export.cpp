// Emission of BULK EXPORT (see bulk_export.h).
//
// The table expression's code goes into the blocks its cursors own, which
// only the cursors run, row by row; the statement's own block gets nothing
// but the instruction.  The options travel unchanged: the parser already
// applied their defaults.
#include "emit/bulk_export.h"

#include "ast/statements_admin.h"
#include "emit/emitters.h"
#include "emit/queries.h"
#include "vm/instrcodes.h"

namespace emit {

quarn::Basicblock* instr_walk_Token_stmt_BULK_EXPORT(BBlock& b, ast::Tokener t) {
  ast::assert_(t != nullptr && t->Category() == ast::TOK_STMT_BULK_EXPORT);
  const auto* e = static_cast<const ast::Token_stmt_BULK_EXPORT*>(t);
  ast::Xtable* x = e->Be_xtable;
  ast::assert_(x != nullptr && x->Cursor() != nullptr);
  instr_walk_xtable(x);
  quarn::Bulk_export_params p;
  p.Be_opt_codepage = e->Be_opt_codepage;
  p.Be_opt_rowterminator = e->Be_opt_rowterminator;
  p.Be_opt_fieldterminator = e->Be_opt_fieldterminator;
  p.Be_opt_date_format = e->Be_opt_date_format;
  p.Be_opt_time_format = e->Be_opt_time_format;
  p.Be_opt_datetime_format = e->Be_opt_datetime_format;
  b.Block().Bb_instr3ac_list.push_back(Stmt_instr(
      *e, vm::INSTR_BULK_EXPORT, {x->Cursor(), quarn::Op_text(e->Be_filename), quarn::Op_value(std::move(p))}));
  return &b.Block();
}

}  // namespace emit
