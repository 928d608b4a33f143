// Code of the catalogue statements: ALTER SERVER PARAMETER; CREATE, ALTER
// and DROP of logins, databases, users, roles, tables and indexes; GRANT,
// DENY, REVOKE; ALTER AUTHORIZATION.
//
// Each statement does all its work in one executor, so each becomes one
// instruction in the current block: its code selects the executor, its
// operands are plain values copied from the parsed node (texts, names,
// flags, the parameter records of the catalogue), never expression slots.
// Lists and the table definition are shared with the node, not copied.
// Nothing is evaluated or checked here; a node of the wrong category is an
// internal fault ("assertion failed").
#pragma once

#include "ast/statements_ddl.h"
#include "emit/bblock.h"

namespace emit {

void instr_walk_Token_stmt_ALTER_SERVER_PARAMETER(BBlock& bb, const ast::Token_stmt_ALTER_SERVER_PARAMETER* t);
void instr_walk_Token_stmt_CREATE_LOGIN(BBlock& bb, const ast::Token_stmt_CREATE_LOGIN* t);
void instr_walk_Token_stmt_ALTER_LOGIN(BBlock& bb, const ast::Token_stmt_ALTER_LOGIN* t);
void instr_walk_Token_stmt_DROP_LOGIN(BBlock& bb, const ast::Token_stmt_DROP_LOGIN* t);
void instr_walk_Token_stmt_CREATE_USER(BBlock& bb, const ast::Token_stmt_CREATE_USER* t);
void instr_walk_Token_stmt_ALTER_USER(BBlock& bb, const ast::Token_stmt_ALTER_USER* t);
void instr_walk_Token_stmt_DROP_USER(BBlock& bb, const ast::Token_stmt_DROP_USER* t);
void instr_walk_Token_stmt_CREATE_ROLE(BBlock& bb, const ast::Token_stmt_CREATE_ROLE* t);
void instr_walk_Token_stmt_ALTER_ROLE(BBlock& bb, const ast::Token_stmt_ALTER_ROLE* t);
void instr_walk_Token_stmt_DROP_ROLE(BBlock& bb, const ast::Token_stmt_DROP_ROLE* t);
void instr_walk_Token_stmt_GRANT(BBlock& bb, const ast::Token_stmt_GRANT* t);
void instr_walk_Token_stmt_DENY(BBlock& bb, const ast::Token_stmt_DENY* t);
void instr_walk_Token_stmt_REVOKE(BBlock& bb, const ast::Token_stmt_REVOKE* t);
void instr_walk_Token_stmt_CREATE_DATABASE(BBlock& bb, const ast::Token_stmt_CREATE_DATABASE* t);
void instr_walk_Token_stmt_ALTER_DATABASE(BBlock& bb, const ast::Token_stmt_ALTER_DATABASE* t);
void instr_walk_Token_stmt_DROP_DATABASE(BBlock& bb, const ast::Token_stmt_DROP_DATABASE* t);
// A table variable's definition (not DURABILITY_PERMANENT) emits nothing:
// the session makes those in its write cache before the batch runs.
void instr_walk_Token_stmt_CREATE_TABLE(BBlock& bb, const ast::Token_stmt_CREATE_TABLE* t);
void instr_walk_Token_stmt_ALTER_TABLE(BBlock& bb, const ast::Token_stmt_ALTER_TABLE* t);
void instr_walk_Token_stmt_DROP_TABLE(BBlock& bb, const ast::Token_stmt_DROP_TABLE* t);
void instr_walk_Token_stmt_CREATE_INDEX(BBlock& bb, const ast::Token_stmt_CREATE_INDEX* t);
void instr_walk_Token_stmt_ALTER_INDEX(BBlock& bb, const ast::Token_stmt_ALTER_INDEX* t);
void instr_walk_Token_stmt_DROP_INDEX(BBlock& bb, const ast::Token_stmt_DROP_INDEX* t);
void instr_walk_Token_stmt_ALTER_AUTHORIZATION(BBlock& bb, const ast::Token_stmt_ALTER_AUTHORIZATION* t);

// For the statement-list walker: emits a node of categories 41 to 62 or 64
// with the method of its type and returns true; any other node is left
// alone and gives false.
bool Instr_walk_catalogue_statement(BBlock& bb, const ast::Token* t);

}  // namespace emit
