// Decoration of BULK EXPORT.
//
// The rows to export come from a table, a SELECT or a UNION.  Its table
// expression is decorated as any query's is, then the optimizer chooses its
// access paths.  A plain table is exported whole: its cursor reads every
// column but the rowid, whatever the statement names (it names none).
#include "ast/statements_admin.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/optimizer.h"

namespace deco {

using quarn::Err;

Err Decorator::wacf_Token_stmt_BULK_EXPORT(ast::Token_stmt_BULK_EXPORT* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_BULK_EXPORT);
  ast::Xtable* x = t->Be_xtable;
  ast::assert_(x != nullptr &&
               (x->Type() == ast::XT_TABLE || x->Type() == ast::XT_SELECT || x->Type() == ast::XT_UNION));
  if (Err err = wacf_Xtable(x)) return err;
  if (x->Type() == ast::XT_TABLE) {
    csr::Cursor_table* c = static_cast<ast::Xtable_table*>(x)->Tbl_cursor;
    ast::assert_(c != nullptr && c->Gtabledef != nullptr);
    const auto& cols = c->Gtabledef->Base->Td_coldefs;
    ast::assert_(c->Base_fields.size() == cols.size());
    for (size_t i = 0; i < cols.size(); i++) {
      const quarn::Coldef& col = *cols[i];
      if (col.Cd_autonum == quarn::AUTONUM_ROWID) continue;
      c->Base_fields[i] = Own(data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, col.Cd_datatype, col.Cd_precision,
                                                          col.Cd_scale, col.Cd_fixlen_flag));
    }
  }
  Optimizer opz(Arena);
  return opz.Optimize_all(x);
}

}  // namespace deco
