// The printers of session, security and administration statements: each
// prints its expressions (if any) three columns deeper, then its node line
// and the closing margin line.
#include "ast/printer.h"
#include "ast/statements.h"
#include "ast/statements_ddl.h"
#include "dict/dict.h"
#include "quarn/records.h"
#include "quarn/sprintf.h"

namespace ast {

namespace {

// "[a b]": the names between brackets, one blank apart.
std::string principals(const std::vector<std::string>& names) {
  // The blank goes before each name but the first, so none trails: a and b give "[a b]", a single
  // a gives "[a]", and an empty list gives "[]". Names are copied as they are, without quotes.
  std::string s = "[";
  for (size_t i = 0; i < names.size(); i++) s += (i ? " " : "") + names[i];
  return s + "]";
}

// The range test comes before the cast, so dict::String is only asked about numbers below
// SERVER_PARAMETERS_COUNT. Since p is unsigned, no lower bound is needed. A number out of range
// still prints, as the word "parameter" and its value, and the dump goes on.
std::string parameter_name(uint32_t p) {
  // Widening a uint32_t to int64_t keeps large values positive in the %d output.
  if (p >= dict::SERVER_PARAMETERS_COUNT) return quarn::Sprintf("parameter %d", static_cast<int64_t>(p));
  return dict::String(static_cast<dict::Server_parameter_t>(p));
}

// "." at the position, then the expressions three columns deeper.
void expressions(Margin_buffer_t& m, quarn::Context& ctx, int pos, std::initializer_list<const Token_primary*> list) {
  // The marker is set before the loop because the lines printed there show it in this statement's
  // column. The pointers are passed on without a null test, so a caller with an optional
  // expression tests it first, as the RETURN printer does.
  m.set_string(pos, ".");
  for (const Token_primary* e : list) m.debug_print_Token_primary(ctx, pos + 3, e);
}

}  // namespace

// The order inside the braces is the order on the page: error number, message, severity, state,
// and the node line below them. Nothing printed here labels the four, so a reader can tell them
// apart only by that order.
void Margin_buffer_t::debug_print_Token_stmt_THROW(quarn::Context& ctx, int pos, Token_stmt_THROW* t) {
  assert_(t->Category() == TOK_STMT_THROW);
  expressions(*this, ctx, pos, {t->Th_error_number, t->Th_message, t->Th_severity, t->Th_state});
  node_and_close(ctx, pos, "+", "TOK_STMT_THROW", "");
}

// Loops by itself instead of calling expressions(), which takes a brace list and would set "." in
// this column. An empty list leaves the node line and its closing margin line alone.
void Margin_buffer_t::debug_print_Token_stmt_PRINT(quarn::Context& ctx, int pos, Token_stmt_PRINT* t) {
  assert_(t->Category() == TOK_STMT_PRINT);
  // No marker of its own first: its column shows what the caller left.
  for (const Token_primary* e : t->Pr_listexpr) debug_print_Token_primary(ctx, pos + 3, e);
  node_and_close(ctx, pos, "+", "TOK_STMT_PRINT", "");
}

// Has no operands to print, so the tail format is empty. The assertion checks that the node's own
// category agrees with the pointer type the caller chose.
void Margin_buffer_t::debug_print_Token_stmt_BEGIN_TRANSACTION(quarn::Context& ctx, int pos,
                                                               Token_stmt_BEGIN_TRANSACTION* t) {
  assert_(t->Category() == TOK_STMT_BEGIN_TRANSACTION);
  node_and_close(ctx, pos, "+", "TOK_STMT_BEGIN_TRANSACTION", "");
}

void Margin_buffer_t::debug_print_Token_stmt_COMMIT_TRANSACTION(quarn::Context& ctx, int pos,
                                                                Token_stmt_COMMIT_TRANSACTION* t) {
  assert_(t->Category() == TOK_STMT_COMMIT_TRANSACTION);
  node_and_close(ctx, pos, "+", "TOK_STMT_COMMIT_TRANSACTION", "");
}

void Margin_buffer_t::debug_print_Token_stmt_ROLLBACK_TRANSACTION(quarn::Context& ctx, int pos,
                                                                  Token_stmt_ROLLBACK_TRANSACTION* t) {
  assert_(t->Category() == TOK_STMT_ROLLBACK_TRANSACTION);
  node_and_close(ctx, pos, "+", "TOK_STMT_ROLLBACK_TRANSACTION", "");
}

// Prints the one asserted expression above the node line. The NULL and ERROR variants below follow
// the same pattern and differ in the node name and the operands.
void Margin_buffer_t::debug_print_Token_stmt_ASSERT_(quarn::Context& ctx, int pos, Token_stmt_ASSERT_* t) {
  assert_(t->Category() == TOK_STMT_ASSERT_);
  expressions(*this, ctx, pos, {t->As_expr});
  node_and_close(ctx, pos, "+", "TOK_STMT_ASSERT_", "");
}

void Margin_buffer_t::debug_print_Token_stmt_ASSERT_NULL_(quarn::Context& ctx, int pos, Token_stmt_ASSERT_NULL_* t) {
  assert_(t->Category() == TOK_STMT_ASSERT_NULL_);
  expressions(*this, ctx, pos, {t->As_expr});
  node_and_close(ctx, pos, "+", "TOK_STMT_ASSERT_NULL_", "");
}

// The second operand, the error suffix, is an expression node like the first, so it gets its own
// lines below As_expr and not a place in the tail text.
void Margin_buffer_t::debug_print_Token_stmt_ASSERT_ERROR_(quarn::Context& ctx, int pos,
                                                           Token_stmt_ASSERT_ERROR_* t) {
  assert_(t->Category() == TOK_STMT_ASSERT_ERROR_);
  expressions(*this, ctx, pos, {t->As_expr, t->As_error_suffix});
  node_and_close(ctx, pos, "+", "TOK_STMT_ASSERT_ERROR_", "");
}

// The login printers show the salted hash the parser made; the password
// itself never reaches a node.
void Margin_buffer_t::debug_print_Token_stmt_CREATE_LOGIN(quarn::Context& ctx, int pos, Token_stmt_CREATE_LOGIN* t) {
  assert_(t->Category() == TOK_STMT_CREATE_LOGIN);
  // The arguments fill the %s places strictly by position, so a new field needs its text and its
  // argument at the same place. As with the other non-empty tails in these printers, the text
  // starts with a blank that parts it from the node name.
  node_and_close(ctx, pos, "+", "TOK_STMT_CREATE_LOGIN",
                 " %s (password hash: \"%s\", default database: \"%s\", default language: \"%s\")",
                 t->Cl_login_name, t->Cl_password_hash, t->Cl_default_database, t->Cl_default_language);
}

// Every change slot is printed, whether or not it holds text. The quotes keep an empty slot
// visible, as in change name: "".
void Margin_buffer_t::debug_print_Token_stmt_ALTER_LOGIN(quarn::Context& ctx, int pos, Token_stmt_ALTER_LOGIN* t) {
  assert_(t->Category() == TOK_STMT_ALTER_LOGIN);
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_LOGIN",
                 " %s (password hash: \"%s\", default database: \"%s\", default language: \"%s\", change name: "
                 "\"%s\", disable option: \"%s\")",
                 t->Al_login_name, t->Al_change_password_hash, t->Al_change_default_database,
                 t->Al_change_default_language, t->Al_change_name, t->Al_change_disable_option);
}

void Margin_buffer_t::debug_print_Token_stmt_DROP_LOGIN(quarn::Context& ctx, int pos, Token_stmt_DROP_LOGIN* t) {
  assert_(t->Category() == TOK_STMT_DROP_LOGIN);
  node_and_close(ctx, pos, "+", "TOK_STMT_DROP_LOGIN", " %s", t->Dl_login_name);
}

void Margin_buffer_t::debug_print_Token_stmt_CREATE_DATABASE(quarn::Context& ctx, int pos,
                                                             Token_stmt_CREATE_DATABASE* t) {
  assert_(t->Category() == TOK_STMT_CREATE_DATABASE);
  node_and_close(ctx, pos, "+", "TOK_STMT_CREATE_DATABASE", " %s", t->Cd_database_name);
}

// Works like the ALTER LOGIN printer: the database name comes first, then all four change slots in
// quotes, the empty ones included.
void Margin_buffer_t::debug_print_Token_stmt_ALTER_DATABASE(quarn::Context& ctx, int pos,
                                                            Token_stmt_ALTER_DATABASE* t) {
  assert_(t->Category() == TOK_STMT_ALTER_DATABASE);
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_DATABASE",
                 " %s (change name: \"%s\", status: \"%s\", mode: \"%s\", access: \"%s\")", t->Ad_database_name,
                 t->Ad_change_name, t->Ad_status, t->Ad_mode, t->Ad_access);
}

void Margin_buffer_t::debug_print_Token_stmt_DROP_DATABASE(quarn::Context& ctx, int pos, Token_stmt_DROP_DATABASE* t) {
  assert_(t->Category() == TOK_STMT_DROP_DATABASE);
  node_and_close(ctx, pos, "+", "TOK_STMT_DROP_DATABASE", " %s", t->Dd_database_name);
}

// The user is shown qualified by its database, as in d.u for user u of database d, while the login
// stands apart in quotes because it is not qualified by a database.
void Margin_buffer_t::debug_print_Token_stmt_CREATE_USER(quarn::Context& ctx, int pos, Token_stmt_CREATE_USER* t) {
  assert_(t->Category() == TOK_STMT_CREATE_USER);
  node_and_close(ctx, pos, "+", "TOK_STMT_CREATE_USER", " %s.%s (login: \"%s\")", t->Cu_database_name,
                 t->Cu_user_name, t->Cu_login_name);
}

// The name before the parentheses is the user being altered; the new name and the new login appear
// only inside them.
void Margin_buffer_t::debug_print_Token_stmt_ALTER_USER(quarn::Context& ctx, int pos, Token_stmt_ALTER_USER* t) {
  assert_(t->Category() == TOK_STMT_ALTER_USER);
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_USER", " %s.%s (change name: \"%s\", change login: \"%s\")",
                 t->Au_database_name, t->Au_user_name, t->Au_change_name, t->Au_change_login);
}

void Margin_buffer_t::debug_print_Token_stmt_DROP_USER(quarn::Context& ctx, int pos, Token_stmt_DROP_USER* t) {
  assert_(t->Category() == TOK_STMT_DROP_USER);
  node_and_close(ctx, pos, "+", "TOK_STMT_DROP_USER", " %s.%s", t->Du_database_name, t->Du_user_name);
}

void Margin_buffer_t::debug_print_Token_stmt_CREATE_ROLE(quarn::Context& ctx, int pos, Token_stmt_CREATE_ROLE* t) {
  assert_(t->Category() == TOK_STMT_CREATE_ROLE);
  node_and_close(ctx, pos, "+", "TOK_STMT_CREATE_ROLE", " %s.%s", t->Cr_database_name, t->Cr_role_name);
}

// Added and dropped members have a single name slot each, so they print as quoted strings and do
// not go through principals().
void Margin_buffer_t::debug_print_Token_stmt_ALTER_ROLE(quarn::Context& ctx, int pos, Token_stmt_ALTER_ROLE* t) {
  assert_(t->Category() == TOK_STMT_ALTER_ROLE);
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_ROLE",
                 " %s.%s (change name: \"%s\", add member: \"%s\", drop member: \"%s\")", t->Ar_database_name,
                 t->Ar_role_name, t->Ar_change_name, t->Ar_add_member_name, t->Ar_drop_member_name);
}

void Margin_buffer_t::debug_print_Token_stmt_DROP_ROLE(quarn::Context& ctx, int pos, Token_stmt_DROP_ROLE* t) {
  assert_(t->Category() == TOK_STMT_DROP_ROLE);
  node_and_close(ctx, pos, "+", "TOK_STMT_DROP_ROLE", " %s.%s", t->Dr_database_name, t->Dr_role_name);
}

// With permission P, object d.s.o and principals a and b, the tail reads <P> ON d.s.o TO [a b].
// The reference q only shortens the argument list; it points into the node and copies nothing.
void Margin_buffer_t::debug_print_Token_stmt_GRANT(quarn::Context& ctx, int pos, Token_stmt_GRANT* t) {
  assert_(t->Category() == TOK_STMT_GRANT);
  const quarn::Object_qname_t& q = t->Gr_object_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_GRANT", " <%s> ON %s.%s.%s TO %s", quarn::String(t->Gr_permission),
                 q.Database_name, q.Schema_name, q.Object_name, principals(t->Gr_list_of_principal_names));
}

// Keeps the same tail layout as GRANT, so the two differ only in the node name. A change to one
// layout belongs in the other as well.
void Margin_buffer_t::debug_print_Token_stmt_DENY(quarn::Context& ctx, int pos, Token_stmt_DENY* t) {
  assert_(t->Category() == TOK_STMT_DENY);
  const quarn::Object_qname_t& q = t->De_object_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_DENY", " <%s> ON %s.%s.%s TO %s", quarn::String(t->De_permission),
                 q.Database_name, q.Schema_name, q.Object_name, principals(t->De_list_of_principal_names));
}

// Says FROM where GRANT and DENY say TO. When Re_from_all is set, the list of names is not looked
// at.
void Margin_buffer_t::debug_print_Token_stmt_REVOKE(quarn::Context& ctx, int pos, Token_stmt_REVOKE* t) {
  assert_(t->Category() == TOK_STMT_REVOKE);
  const quarn::Object_qname_t& q = t->Re_object_qname;
  // ALL prints without brackets, which keeps it apart from a principal named ALL, shown as [ALL].
  // The std::string around the literal gives both branches of the conditional the same type.
  node_and_close(ctx, pos, "+", "TOK_STMT_REVOKE", " <%s> ON %s.%s.%s FROM %s", quarn::String(t->Re_permission),
                 q.Database_name, q.Schema_name, q.Object_name,
                 t->Re_from_all ? std::string("ALL") : principals(t->Re_list_of_principal_names));
}

void Margin_buffer_t::debug_print_Token_stmt_ALTER_AUTHORIZATION(quarn::Context& ctx, int pos,
                                                                 Token_stmt_ALTER_AUTHORIZATION* t) {
  assert_(t->Category() == TOK_STMT_ALTER_AUTHORIZATION);
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_AUTHORIZATION", " %s    (change_owner_login: %s)",
                 t->Aa_database_name, t->Aa_change_owner_login);
}

void Margin_buffer_t::debug_print_Token_stmt_SET_NOCOUNT(quarn::Context& ctx, int pos, Token_stmt_SET_NOCOUNT* t) {
  assert_(t->Category() == TOK_STMT_SET_NOCOUNT);
  node_and_close(ctx, pos, "+", "TOK_STMT_SET_NOCOUNT", " %s", t->Sc_nocount ? "ON" : "OFF");
}

// Both value slots are printed, the number and the quoted string, without deciding which of them
// the parameter uses. The parameter number goes through parameter_name(), so an unknown one still
// gives a readable line.
void Margin_buffer_t::debug_print_Token_stmt_ALTER_SERVER_PARAMETER(quarn::Context& ctx, int pos,
                                                                    Token_stmt_ALTER_SERVER_PARAMETER* t) {
  assert_(t->Category() == TOK_STMT_ALTER_SERVER_PARAMETER);
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_SERVER_PARAMETER", " (%s: %d, \"%s\")", parameter_name(t->Asp_param),
                 t->Asp_value_int, t->Asp_value_string);
}

void Margin_buffer_t::debug_print_Token_stmt_BREAK(quarn::Context& ctx, int pos, Token_stmt_BREAK* t) {
  assert_(t->Category() == TOK_STMT_BREAK);
  node_and_close(ctx, pos, "+", "TOK_STMT_BREAK", "");
}

void Margin_buffer_t::debug_print_Token_stmt_CONTINUE(quarn::Context& ctx, int pos, Token_stmt_CONTINUE* t) {
  assert_(t->Category() == TOK_STMT_CONTINUE);
  node_and_close(ctx, pos, "+", "TOK_STMT_CONTINUE", "");
}

// A RETURN without an expression skips expressions() altogether, so no "." is set and this column
// keeps what the caller left, as in the PRINT printer.
void Margin_buffer_t::debug_print_Token_stmt_RETURN(quarn::Context& ctx, int pos, Token_stmt_RETURN* t) {
  assert_(t->Category() == TOK_STMT_RETURN);
  if (t->Ret_expression != nullptr) expressions(*this, ctx, pos, {t->Ret_expression});
  node_and_close(ctx, pos, "+", "TOK_STMT_RETURN", "");
}

// Writes the label as <<name>>, the same form the LABEL printer uses, so a search of the dump for
// that text finds the jump and its target together.
void Margin_buffer_t::debug_print_Token_stmt_GOTO(quarn::Context& ctx, int pos, Token_stmt_GOTO* t) {
  assert_(t->Category() == TOK_STMT_GOTO);
  node_and_close(ctx, pos, "+", "TOK_STMT_GOTO", " <<%s>>", t->Gt_label);
}

void Margin_buffer_t::debug_print_Token_stmt_LABEL(quarn::Context& ctx, int pos, Token_stmt_LABEL* t) {
  assert_(t->Category() == TOK_STMT_LABEL);
  node_and_close(ctx, pos, "+", "TOK_STMT_LABEL", " <<%s>>", t->Lab_label);
}

void Margin_buffer_t::debug_print_Token_stmt_USE(quarn::Context& ctx, int pos, Token_stmt_USE* t) {
  assert_(t->Category() == TOK_STMT_USE);
  node_and_close(ctx, pos, "+", "TOK_STMT_USE", " %s", t->Use_database_name);
}

}  // namespace ast
