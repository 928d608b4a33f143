/*
 * Turns the statements that change the catalogue or server settings into instructions, without
 * looking up or changing the catalogue itself. Instr_walk_catalogue_statement selects an emitter
 * by the token's category; the emitter checks that category again, gathers operands from the node
 * and appends one instruction to the caller's block. Short statements pass their names as separate
 * operands, while those with many settings pack them into a dict parameter struct. CREATE TABLE is
 * the exception: it may append nothing.
 */
#include "emit/catalogue.h"

#include <string>
#include <utility>
#include <vector>

#include "ast/constants_token_category.h"
#include "dict/dict.h"
#include "quarn/panic.h"
#include "vm/instrcodes.h"

namespace emit {

using quarn::Op_text;
using quarn::Op_value;
using quarn::Operand;

namespace {

// The category check every method starts with.
void expect(const ast::Token* t, ast::Tok_category_t c) { quarn::Assert(t != nullptr && t->Tok_category == c); }

// One instruction at the statement's line and position.
void append(BBlock& bb, const ast::Token* t, quarn::Instrcode_t code, std::initializer_list<Operand> ops) {
  // The casts keep the low 32 bits of the position; the line number is passed on as it is.
  bb.Block().Bb_instr3ac_list.push_back(quarn::New_instr3ac(
      t->Tok_batch_line.No, static_cast<uint32_t>(static_cast<uint64_t>(t->Tok_batch_line.Pos)), code, ops));
}

Operand qname(const quarn::Object_qname_t& q) { return Op_value(q); }
// The template argument is spelled out so that the operand holds a quarn::Text_list, the type an
// instruction must ask for when it reads the names back.
Operand names(const std::vector<std::string>& l) { return Op_value<quarn::Text_list>(l); }

}  // namespace

void instr_walk_Token_stmt_ALTER_SERVER_PARAMETER(BBlock& bb, const ast::Token_stmt_ALTER_SERVER_PARAMETER* t) {
  // The dispatcher has already matched the category, but each emitter can also be called directly,
  // and then this is the only check on the node.
  expect(t, ast::TOK_STMT_ALTER_SERVER_PARAMETER);
  // The parameter is converted by its number, so the parser's enumeration and
  // dict::Server_parameter_t must agree value for value. The integer and the text value both go
  // in; no choice between them is made here.
  append(bb, t, vm::INSTR_ALTER_SERVER_PARAMETER,
         {static_cast<dict::Server_parameter_t>(t->Asp_param), t->Asp_value_int, Op_text(t->Asp_value_string)});
}

void instr_walk_Token_stmt_CREATE_LOGIN(BBlock& bb, const ast::Token_stmt_CREATE_LOGIN* t) {
  expect(t, ast::TOK_STMT_CREATE_LOGIN);
  // Login_params is filled by position and shared with ALTER LOGIN. The last member is the disable
  // option, which CREATE LOGIN does not have, so it is an empty string here.
  dict::Login_params p{t->Cl_login_name, t->Cl_password_hash, t->Cl_default_database, t->Cl_default_language, ""};
  append(bb, t, vm::INSTR_CREATE_LOGIN, {Op_text(t->Cl_login_name), Op_value(std::move(p))});
}

void instr_walk_Token_stmt_ALTER_LOGIN(BBlock& bb, const ast::Token_stmt_ALTER_LOGIN* t) {
  expect(t, ast::TOK_STMT_ALTER_LOGIN);
  // Here the struct's first member is the new name, while the first operand below names the login
  // to change. In CREATE LOGIN both hold the same name.
  dict::Login_params p{t->Al_change_name, t->Al_change_password_hash, t->Al_change_default_database,
                       t->Al_change_default_language, t->Al_change_disable_option};
  append(bb, t, vm::INSTR_ALTER_LOGIN, {Op_text(t->Al_login_name), Op_value(std::move(p))});
}

void instr_walk_Token_stmt_DROP_LOGIN(BBlock& bb, const ast::Token_stmt_DROP_LOGIN* t) {
  expect(t, ast::TOK_STMT_DROP_LOGIN);
  append(bb, t, vm::INSTR_DROP_LOGIN, {Op_text(t->Dl_login_name)});
}

void instr_walk_Token_stmt_CREATE_USER(BBlock& bb, const ast::Token_stmt_CREATE_USER* t) {
  expect(t, ast::TOK_STMT_CREATE_USER);
  // User and role statements put the database first, then the principal's name; further names come
  // after these two.
  append(bb, t, vm::INSTR_CREATE_USER,
         {Op_text(t->Cu_database_name), Op_text(t->Cu_user_name), Op_text(t->Cu_login_name)});
}

void instr_walk_Token_stmt_ALTER_USER(BBlock& bb, const ast::Token_stmt_ALTER_USER* t) {
  expect(t, ast::TOK_STMT_ALTER_USER);
  // The first two operands find the user, and the last two are the changes. Both changes are
  // always present as operands, so the operand count does not depend on which of them the
  // statement asked for.
  append(bb, t, vm::INSTR_ALTER_USER,
         {Op_text(t->Au_database_name), Op_text(t->Au_user_name), Op_text(t->Au_change_name),
          Op_text(t->Au_change_login)});
}

void instr_walk_Token_stmt_DROP_USER(BBlock& bb, const ast::Token_stmt_DROP_USER* t) {
  expect(t, ast::TOK_STMT_DROP_USER);
  append(bb, t, vm::INSTR_DROP_USER, {Op_text(t->Du_database_name), Op_text(t->Du_user_name)});
}

void instr_walk_Token_stmt_CREATE_ROLE(BBlock& bb, const ast::Token_stmt_CREATE_ROLE* t) {
  expect(t, ast::TOK_STMT_CREATE_ROLE);
  append(bb, t, vm::INSTR_CREATE_ROLE, {Op_text(t->Cr_database_name), Op_text(t->Cr_role_name)});
}

// The new name comes third, before the members: the executor's order, not
// the node's.
void instr_walk_Token_stmt_ALTER_ROLE(BBlock& bb, const ast::Token_stmt_ALTER_ROLE* t) {
  expect(t, ast::TOK_STMT_ALTER_ROLE);
  append(bb, t, vm::INSTR_ALTER_ROLE,
         {Op_text(t->Ar_database_name), Op_text(t->Ar_role_name), Op_text(t->Ar_change_name),
          Op_text(t->Ar_add_member_name), Op_text(t->Ar_drop_member_name)});
}

void instr_walk_Token_stmt_DROP_ROLE(BBlock& bb, const ast::Token_stmt_DROP_ROLE* t) {
  expect(t, ast::TOK_STMT_DROP_ROLE);
  append(bb, t, vm::INSTR_DROP_ROLE, {Op_text(t->Dr_database_name), Op_text(t->Dr_role_name)});
}

void instr_walk_Token_stmt_GRANT(BBlock& bb, const ast::Token_stmt_GRANT* t) {
  expect(t, ast::TOK_STMT_GRANT);
  // GRANT, DENY and REVOKE share their first three operands: object, permission, principal names.
  // A single instruction covers the whole list of principals.
  append(bb, t, vm::INSTR_GRANT,
         {qname(t->Gr_object_qname), t->Gr_permission, names(t->Gr_list_of_principal_names)});
}

void instr_walk_Token_stmt_DENY(BBlock& bb, const ast::Token_stmt_DENY* t) {
  expect(t, ast::TOK_STMT_DENY);
  append(bb, t, vm::INSTR_DENY,
         {qname(t->De_object_qname), t->De_permission, names(t->De_list_of_principal_names)});
}

void instr_walk_Token_stmt_REVOKE(BBlock& bb, const ast::Token_stmt_REVOKE* t) {
  expect(t, ast::TOK_STMT_REVOKE);
  // REVOKE alone has a fourth operand, Re_from_all, which is passed along with the list and not
  // expanded into names here.
  append(bb, t, vm::INSTR_REVOKE,
         {qname(t->Re_object_qname), t->Re_permission, names(t->Re_list_of_principal_names), t->Re_from_all});
}

void instr_walk_Token_stmt_CREATE_DATABASE(BBlock& bb, const ast::Token_stmt_CREATE_DATABASE* t) {
  expect(t, ast::TOK_STMT_CREATE_DATABASE);
  append(bb, t, vm::INSTR_CREATE_DATABASE, {Op_text(t->Cd_database_name)});
}

void instr_walk_Token_stmt_ALTER_DATABASE(BBlock& bb, const ast::Token_stmt_ALTER_DATABASE* t) {
  expect(t, ast::TOK_STMT_ALTER_DATABASE);
  // The members go by position: new name, status, mode, access. The database being altered is not
  // among them; it is the separate first operand below.
  dict::Database_params p{t->Ad_change_name, t->Ad_status, t->Ad_mode, t->Ad_access};
  append(bb, t, vm::INSTR_ALTER_DATABASE, {Op_text(t->Ad_database_name), Op_value(std::move(p))});
}

void instr_walk_Token_stmt_DROP_DATABASE(BBlock& bb, const ast::Token_stmt_DROP_DATABASE* t) {
  expect(t, ast::TOK_STMT_DROP_DATABASE);
  append(bb, t, vm::INSTR_DROP_DATABASE, {Op_text(t->Dd_database_name)});
}

void instr_walk_Token_stmt_CREATE_TABLE(BBlock& bb, const ast::Token_stmt_CREATE_TABLE* t) {
  expect(t, ast::TOK_STMT_CREATE_TABLE);
  // The durability test below reads through both pointers, so they are checked first.
  quarn::Assert(t->Ct_gtabledef != nullptr && t->Ct_gtabledef->Base != nullptr);
  // A table that is not permanent gets no instruction from this function. The dispatcher still
  // returns true for it, so a caller must not take true to mean that the block has grown.
  if (t->Ct_gtabledef->Base->Td_durability != quarn::DURABILITY_PERMANENT) return;
  append(bb, t, vm::INSTR_CREATE_TABLE,
         {Op_text(t->Ct_database_name), Op_text(t->Ct_schema_name), t->Ct_gtabledef});
}

void instr_walk_Token_stmt_ALTER_TABLE(BBlock& bb, const ast::Token_stmt_ALTER_TABLE* t) {
  expect(t, ast::TOK_STMT_ALTER_TABLE);
  // One struct serves the table rename, the column rename and the nullability change, filled by
  // position. Each new name comes with its _original counterpart right after it, and swapping the
  // two would still compile if they share a type. The nullability is converted by number, so both
  // enumerations must keep the same values.
  dict::Table_params p{t->At_table_qname,
                       t->At_change_table_name,
                       t->At_change_table_name_original,
                       t->At_column_name,
                       t->At_change_column_name,
                       t->At_change_column_name_original,
                       static_cast<dict::Alter_column_nullability_t>(t->At_change_column_nullability)};
  // The table's qualified name is the first member of the struct, so no separate name operand is
  // needed.
  append(bb, t, vm::INSTR_ALTER_TABLE, {Op_value(std::move(p))});
}

void instr_walk_Token_stmt_DROP_TABLE(BBlock& bb, const ast::Token_stmt_DROP_TABLE* t) {
  expect(t, ast::TOK_STMT_DROP_TABLE);
  append(bb, t, vm::INSTR_DROP_TABLE, {qname(t->Dt_table_qname)});
}

void instr_walk_Token_stmt_CREATE_INDEX(BBlock& bb, const ast::Token_stmt_CREATE_INDEX* t) {
  expect(t, ast::TOK_STMT_CREATE_INDEX);
  // Filled by position as well: table, the two forms of the index name, index type, cluster type,
  // then the column names in the order the node lists them.
  dict::Index_params p{t->Ci_table_qname,  t->Ci_index_name,   t->Ci_index_name_original,
                       t->Ci_index_type,   t->Ci_cluster_type, t->Ci_colname_list};
  append(bb, t, vm::INSTR_CREATE_INDEX, {Op_value(std::move(p))});
}

void instr_walk_Token_stmt_ALTER_INDEX(BBlock& bb, const ast::Token_stmt_ALTER_INDEX* t) {
  expect(t, ast::TOK_STMT_ALTER_INDEX);
  // No struct is used here: the table and the current index name find the index, and the two forms
  // of the new name follow.
  append(bb, t, vm::INSTR_ALTER_INDEX,
         {qname(t->Ai_table_qname), Op_text(t->Ai_index_name), Op_text(t->Ai_change_index_name),
          Op_text(t->Ai_change_index_name_original)});
}

void instr_walk_Token_stmt_DROP_INDEX(BBlock& bb, const ast::Token_stmt_DROP_INDEX* t) {
  expect(t, ast::TOK_STMT_DROP_INDEX);
  // The index is identified by its table's qualified name together with its own name, the same
  // leading pair as in ALTER INDEX.
  append(bb, t, vm::INSTR_DROP_INDEX, {qname(t->Di_table_qname), Op_text(t->Di_index_name)});
}

void instr_walk_Token_stmt_ALTER_AUTHORIZATION(BBlock& bb, const ast::Token_stmt_ALTER_AUTHORIZATION* t) {
  expect(t, ast::TOK_STMT_ALTER_AUTHORIZATION);
  append(bb, t, vm::INSTR_ALTER_AUTHORIZATION,
         {Op_text(t->Aa_database_name), Op_text(t->Aa_change_owner_login)});
}

// Returns false and leaves the block untouched for a category not listed, so the caller can try
// other emitters. The token is read at once and must not be null.
bool Instr_walk_catalogue_statement(BBlock& bb, const ast::Token* t) {
// NAME is pasted into the category, the emitter and the node type, so the cast cannot disagree
// with the case label. CASE(GRANT), for example, joins TOK_STMT_GRANT, instr_walk_Token_stmt_GRANT
// and Token_stmt_GRANT. A new statement must follow this naming in all three places.
#define CASE(NAME)                                                               \
  case ast::TOK_STMT_##NAME:                                                     \
    instr_walk_Token_stmt_##NAME(bb, static_cast<const ast::Token_stmt_##NAME*>(t)); \
    return true;
  // Every expansion ends in a return, so no case falls into the next. A statement with an emitter
  // above but no entry in this list would end in the default and be reported as not handled.
  switch (t->Tok_category) {
    CASE(ALTER_SERVER_PARAMETER)
    CASE(CREATE_LOGIN)
    CASE(ALTER_LOGIN)
    CASE(DROP_LOGIN)
    CASE(CREATE_USER)
    CASE(ALTER_USER)
    CASE(DROP_USER)
    CASE(CREATE_ROLE)
    CASE(ALTER_ROLE)
    CASE(DROP_ROLE)
    CASE(GRANT)
    CASE(DENY)
    CASE(REVOKE)
    CASE(CREATE_DATABASE)
    CASE(ALTER_DATABASE)
    CASE(DROP_DATABASE)
    CASE(CREATE_TABLE)
    CASE(ALTER_TABLE)
    CASE(DROP_TABLE)
    CASE(CREATE_INDEX)
    CASE(ALTER_INDEX)
    CASE(DROP_INDEX)
    CASE(ALTER_AUTHORIZATION)
    default: return false;
  }
#undef CASE
}

}  // namespace emit
