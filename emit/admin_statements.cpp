// Emission of SHOW, DUMP, BACKUP, RESTORE and BULK INSERT: one statement
// instruction each, at the statement's line and position, whose operands
// carry all the executor needs.
//
// SHOW INFO hands over the slots of the session variables themselves, not
// their values, so the executor sees what they hold when it runs.  SHOW
// and DUMP copy only the fields their kind uses; the others stay empty.
// BULK EXPORT is emitted with the queries, whose cursor code it needs.
#include "ast/statements_admin.h"
#include "emit/emitters.h"
#include "quarn/panic.h"
#include "vm/instrcodes.h"

namespace emit {

using quarn::Op_text;
using quarn::Op_value;

namespace {

// The static_cast checks nothing at run time, so the category assertion before it is the only
// guard: T and c must name the same statement type, and each caller passes both. A null token
// fails the assertion too, which lets callers dereference the result at once.
template <class T>
const T* node(ast::Tokener t, ast::Tok_category_t c) {
  ast::assert_(t != nullptr && t->Category() == c);
  return static_cast<const T*>(t);
}

// Adds one instruction at the end of the block's list and returns the address of that same block.
// No emitter built on it starts a new block, so the caller can go on appending where it was.
quarn::Basicblock* append(BBlock& b, const ast::Token& t, quarn::Instrcode_t code,
                          std::initializer_list<quarn::Operand> ops) {
  b.Block().Bb_instr3ac_list.push_back(Stmt_instr(t, code, ops));
  return &b.Block();
}

}  // namespace

quarn::Basicblock* instr_walk_Token_stmt_SHOW_COLLATIONS(BBlock& b, ast::Tokener t) {
  // With no operands, the instruction takes nothing from the node but what Stmt_instr reads from
  // the token. The node is still checked for its category first.
  return append(b, *node<ast::Token_stmt_SHOW_COLLATIONS>(t, ast::TOK_STMT_SHOW_COLLATIONS),
                vm::INSTR_SHOW_COLLATIONS, {});
}

quarn::Basicblock* instr_walk_Token_stmt_SHOW_LANGUAGES(BBlock& b, ast::Tokener t) {
  return append(b, *node<ast::Token_stmt_SHOW_LANGUAGES>(t, ast::TOK_STMT_SHOW_LANGUAGES), vm::INSTR_SHOW_LANGUAGES,
                {});
}

quarn::Basicblock* instr_walk_Token_stmt_SHOW_LOCKS(BBlock& b, ast::Tokener t) {
  return append(b, *node<ast::Token_stmt_SHOW_LOCKS>(t, ast::TOK_STMT_SHOW_LOCKS), vm::INSTR_SHOW_LOCKS, {});
}

quarn::Basicblock* instr_walk_Token_stmt_SHOW_WORKERS(BBlock& b, ast::Tokener t) {
  return append(b, *node<ast::Token_stmt_SHOW_WORKERS>(t, ast::TOK_STMT_SHOW_WORKERS), vm::INSTR_SHOW_WORKERS, {});
}

quarn::Basicblock* instr_walk_Token_stmt_SHOW_INFO(BBlock& b, ast::Tokener t) {
  const auto* s = node<ast::Token_stmt_SHOW_INFO>(t, ast::TOK_STMT_SHOW_INFO);
  // The pointer itself goes into the parameters, so both the variable's node and its slot must
  // exist by now. Asserting here ties a missing slot to this statement instead of to the later run
  // of the instruction.
  auto slot = [](const ast::Token_primary* v) {
    ast::assert_(v != nullptr && v->Prim_dataslot != nullptr);
    return v->Prim_dataslot;
  };
  quarn::Show_info_params p;
  // These two fields are taken from the node as they are; only the five session variables below go
  // through slot().
  p.Shinf_servername = s->Shinf_servername;
  p.Shinf_server_default_collation = s->Shinf_server_default_collation;
  p.Shinf_login = slot(s->Shinf_login);
  p.Shinf_current_user = slot(s->Shinf_current_user);
  p.Shinf_current_database = slot(s->Shinf_current_database);
  p.Shinf_current_schema = slot(s->Shinf_current_schema);
  p.Shinf_current_language = slot(s->Shinf_current_language);
  return append(b, *s, vm::INSTR_SHOW_INFO, {Op_value(std::move(p))});
}

quarn::Basicblock* instr_walk_Token_stmt_SHOW(BBlock& b, ast::Tokener t) {
  const auto* s = node<ast::Token_stmt_SHOW>(t, ast::TOK_STMT_SHOW);
  // The node already holds the instruction code to emit, so one function serves all SHOW kinds and
  // the code also decides which fields are copied.
  const quarn::Instrcode_t code = s->Sh_instruction_code;
  // The test relies on the SHOW codes being one unbroken range from TABLE to ROLE. A code inside
  // it that is not named below still passes and gets the common fields plus the object name, so a
  // new kind that needs more must be added to the conditions.
  if (code < ast::SHOW_CODE_TABLE || code > ast::SHOW_CODE_ROLE) quarn::Panic("impossible");
  const bool table = code == ast::SHOW_CODE_TABLE;
  const bool principal = code == ast::SHOW_CODE_USER || code == ast::SHOW_CODE_ROLE;
  quarn::Show_params p;
  p.Sh_output_type = s->Sh_output_type;
  p.Sh_template = s->Sh_template;
  p.Sh_option_ALL = s->Sh_option_ALL;
  p.Sh_LIKE = s->Sh_LIKE;
  p.Sh_LIKE_pattern = s->Sh_LIKE_pattern;
  p.Sh_server_default_collation = s->Sh_server_default_collation;
  // For example, USER gets the PERM option, the database name and the object name, while DATABASE
  // gets the database name alone. TABLE gets all of these and also the schema name and the unique
  // flag.
  if (table || principal) p.Sh_option_PERM = s->Sh_option_PERM;
  if (table || principal || code == ast::SHOW_CODE_DATABASE) p.Sh_database_name = s->Sh_database_name;
  if (table) {
    p.Sh_schema_name = s->Sh_schema_name;
    p.Sh_flag_unique = s->Sh_flag_unique;
  }
  // A database is named by Sh_database_name, copied above, so for that kind the object name keeps
  // its default.
  if (code != ast::SHOW_CODE_DATABASE) p.Sh_object_name = s->Sh_object_name;
  return append(b, *s, code, {Op_value(std::move(p))});
}

quarn::Basicblock* instr_walk_Token_stmt_DUMP(BBlock& b, ast::Tokener t) {
  const auto* d = node<ast::Token_stmt_DUMP>(t, ast::TOK_STMT_DUMP);
  const quarn::Instrcode_t code = d->Dp_instruction_code;
  // As with SHOW, the codes must stay contiguous from PARAMETERS to DATABASE, because only the two
  // ends are compared.
  if (code < ast::DUMP_CODE_PARAMETERS || code > ast::DUMP_CODE_DATABASE) quarn::Panic("impossible");
  quarn::Dump_params p;
  if (code == ast::DUMP_CODE_DATABASE) {
    p.Dp_database_name = d->Dp_database_name;
    p.Dp_option_DDL_ONLY = d->Dp_option_DDL_ONLY;
  }
  p.Dp_filename = d->Dp_filename;
  p.Dp_server_default_collation = d->Dp_server_default_collation;
  return append(b, *d, code, {Op_value(std::move(p))});
}

quarn::Basicblock* instr_walk_Token_stmt_BACKUP(BBlock& b, ast::Tokener t) {
  const auto* k = node<ast::Token_stmt_BACKUP>(t, ast::TOK_STMT_BACKUP);
  quarn::Backup_params p;
  p.Bk_server_default_collation = k->Bk_server_default_collation;
  // The database and file names are operands of their own and only the collation sits in the
  // parameter value. RESTORE keeps the same order: database, file, parameters.
  return append(b, *k, vm::INSTR_BACKUP,
                {Op_text(k->Bk_database_name), Op_text(k->Bk_filename), Op_value(std::move(p))});
}

quarn::Basicblock* instr_walk_Token_stmt_RESTORE(BBlock& b, ast::Tokener t) {
  const auto* r = node<ast::Token_stmt_RESTORE>(t, ast::TOK_STMT_RESTORE);
  // The three options are set by position, so their order must match Restore_params: replace,
  // no_user, verbose.
  quarn::Restore_params p{r->Rt_option_replace, r->Rt_option_no_user, r->Rt_option_verbose};
  return append(b, *r, vm::INSTR_RESTORE,
                {Op_text(r->Rt_database_name), Op_text(r->Rt_filename), Op_value(std::move(p))});
}

quarn::Basicblock* instr_walk_Token_stmt_BULK_INSERT(BBlock& b, ast::Tokener t) {
  const auto* i = node<ast::Token_stmt_BULK_INSERT>(t, ast::TOK_STMT_BULK_INSERT);
  // The language's slot is read through its node in the operand list below, so both pointers are
  // checked before anything is built.
  ast::assert_(i->Bi_gtabledef != nullptr && i->Bi_syslanguage != nullptr &&
               i->Bi_syslanguage->Prim_dataslot != nullptr);
  // NEWIDENTITY only decided the decorator's check; it does not travel.
  quarn::Bulk_insert_params p;
  p.Bi_opt_codepage = i->Bi_opt_codepage;
  p.Bi_opt_rowterminator = i->Bi_opt_rowterminator;
  p.Bi_opt_fieldterminator = i->Bi_opt_fieldterminator;
  p.Bi_opt_firstrow = i->Bi_opt_firstrow;
  p.Bi_opt_lastrow = i->Bi_opt_lastrow;
  p.Bi_opt_keepidentity = i->Bi_opt_keepidentity;
  p.Bi_opt_rtrim = i->Bi_opt_rtrim;
  // The operand order is fixed: table name, file name, options, table definition, language. The
  // language goes in as a slot, not as a value, so the instruction can read what the slot holds
  // when it runs.
  return append(b, *i, vm::INSTR_BULK_INSERT,
                {Op_value(i->Bi_table_qname), Op_text(i->Bi_filename), Op_value(std::move(p)), i->Bi_gtabledef,
                 quarn::Op_slot(i->Bi_syslanguage->Prim_dataslot)});
}

}  // namespace emit
