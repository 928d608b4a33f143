// The printer's frame: the entry, the margin buffer, the statement table
// and dispatcher, and the printers of IF, WHILE, DECLARE and assignment.
#include <algorithm>
#include <array>

#include "ast/printer.h"
#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "ast/statements_ddl.h"
#include "ast/statements_query.h"
#include "quarn/sprintf.h"

namespace ast {

namespace {

// Only a starting size: set_string enlarges the storage when a margin needs more.
constexpr size_t INITIAL_MARGIN_STORAGE = 100;
// Sizes the printer table so that a category is its own index; slot 0 stays null. A category of 68
// or more needs a larger limit, or its entry in stmt_printers would be written past the end of the
// array.
constexpr uint32_t CATEGORY_LIMIT = 68;  // categories are 1 to 67

using Stmt_printer = void (*)(Margin_buffer_t&, quarn::Context&, int, Tokener);

// Calls a statement printer on its own node type: the category chose it.
template <class T, void (Margin_buffer_t::*F)(quarn::Context&, int, T*)>
void call(Margin_buffer_t& m, quarn::Context& ctx, int pos, Tokener t) {
  (m.*F)(ctx, pos, static_cast<T*>(t));
}

// What a statement chain may hold but shows nothing of: the parser options
// act while the batch is parsed.
void print_nothing(Margin_buffer_t&, quarn::Context&, int, Tokener) {}

// Builds the node type and the method name from one word, so the two cannot disagree: PR(IF) is
// call with Token_stmt_IF and debug_print_Token_stmt_IF. Each use makes a plain function of the
// common Stmt_printer signature, which is what the table can hold.
#define PR(T) &call<Token_stmt_##T, &Margin_buffer_t::debug_print_Token_stmt_##T>

// One printer per statement category; null: no printer.
const std::array<Stmt_printer, CATEGORY_LIMIT>& stmt_printers() {
  // Filled once, on the first call; later calls return the same table.
  static const std::array<Stmt_printer, CATEGORY_LIMIT> table = [] {
    // The braces set every entry to null, which is what Has_statement_printer tests for categories
    // not assigned below.
    std::array<Stmt_printer, CATEGORY_LIMIT> a{};
    // Each line must pair a category with the node type that carries it, because call casts
    // without a check. A wrong pair would hand a printer a node of another type.
    a[TOK_STMT_DECLARE_VARIABLE] = PR(DECLARE_variable);
    a[TOK_STMT_ASSIGNMENT] = PR(ASSIGNMENT);
    a[TOK_STMT_IF] = PR(IF);
    a[TOK_STMT_WHILE] = PR(WHILE);
    a[TOK_STMT_GOTO] = PR(GOTO);
    a[TOK_STMT_BREAK] = PR(BREAK);
    a[TOK_STMT_CONTINUE] = PR(CONTINUE);
    a[TOK_STMT_SLEEP] = PR(SLEEP);
    a[TOK_STMT_SHUTDOWN] = PR(SHUTDOWN);
    a[TOK_STMT_INSERT_INTO] = PR(INSERT_INTO);
    a[TOK_STMT_BULK_INSERT] = PR(BULK_INSERT);
    a[TOK_STMT_BULK_EXPORT] = PR(BULK_EXPORT);
    a[TOK_STMT_SELECT_OR_UNION] = PR(SELECT_or_UNION);
    a[TOK_STMT_DELETE] = PR(DELETE);
    a[TOK_STMT_UPDATE] = PR(UPDATE);
    a[TOK_STMT_TRUNCATE_TABLE] = PR(TRUNCATE_TABLE);
    a[TOK_STMT_SHRINK_TABLE] = PR(SHRINK_TABLE);
    a[TOK_STMT_THROW] = PR(THROW);
    a[TOK_STMT_PRINT] = PR(PRINT);
    a[TOK_STMT_ASSERT_] = PR(ASSERT_);
    a[TOK_STMT_ASSERT_NULL_] = PR(ASSERT_NULL_);
    a[TOK_STMT_ASSERT_ERROR_] = PR(ASSERT_ERROR_);
    a[TOK_STMT_SHOW_COLLATIONS] = PR(SHOW_COLLATIONS);
    a[TOK_STMT_SHOW_LANGUAGES] = PR(SHOW_LANGUAGES);
    a[TOK_STMT_SHOW_LOCKS] = PR(SHOW_LOCKS);
    a[TOK_STMT_SHOW_WORKERS] = PR(SHOW_WORKERS);
    a[TOK_STMT_SHOW_INFO] = PR(SHOW_INFO);
    a[TOK_STMT_SHOW] = PR(SHOW);
    a[TOK_STMT_BACKUP] = PR(BACKUP);
    a[TOK_STMT_RESTORE] = PR(RESTORE);
    a[TOK_STMT_DUMP] = PR(DUMP);
    a[TOK_STMT_SET_NOCOUNT] = PR(SET_NOCOUNT);
    a[TOK_STMT_USE] = PR(USE);
    a[TOK_STMT_RETURN] = PR(RETURN);
    a[TOK_STMT_LABEL] = PR(LABEL);
    a[TOK_STMT_CREATE_LOGIN] = PR(CREATE_LOGIN);
    a[TOK_STMT_ALTER_LOGIN] = PR(ALTER_LOGIN);
    a[TOK_STMT_DROP_LOGIN] = PR(DROP_LOGIN);
    a[TOK_STMT_CREATE_DATABASE] = PR(CREATE_DATABASE);
    a[TOK_STMT_ALTER_DATABASE] = PR(ALTER_DATABASE);
    a[TOK_STMT_DROP_DATABASE] = PR(DROP_DATABASE);
    a[TOK_STMT_CREATE_USER] = PR(CREATE_USER);
    a[TOK_STMT_ALTER_USER] = PR(ALTER_USER);
    a[TOK_STMT_DROP_USER] = PR(DROP_USER);
    a[TOK_STMT_CREATE_ROLE] = PR(CREATE_ROLE);
    a[TOK_STMT_ALTER_ROLE] = PR(ALTER_ROLE);
    a[TOK_STMT_DROP_ROLE] = PR(DROP_ROLE);
    a[TOK_STMT_GRANT] = PR(GRANT);
    a[TOK_STMT_DENY] = PR(DENY);
    a[TOK_STMT_REVOKE] = PR(REVOKE);
    a[TOK_STMT_ALTER_AUTHORIZATION] = PR(ALTER_AUTHORIZATION);
    a[TOK_STMT_CREATE_TABLE] = PR(CREATE_TABLE);
    a[TOK_STMT_ALTER_TABLE] = PR(ALTER_TABLE);
    a[TOK_STMT_DROP_TABLE] = PR(DROP_TABLE);
    a[TOK_STMT_CREATE_INDEX] = PR(CREATE_INDEX);
    a[TOK_STMT_ALTER_INDEX] = PR(ALTER_INDEX);
    a[TOK_STMT_DROP_INDEX] = PR(DROP_INDEX);
    // An entry that prints nothing, not null: null would give this statement a "(no printer)"
    // line.
    a[TOK_STMT_SET_LEXER_OR_PARSER_OPTION] = &print_nothing;
    a[TOK_STMT_ALTER_SERVER_PARAMETER] = PR(ALTER_SERVER_PARAMETER);
    a[TOK_STMT_BEGIN_TRANSACTION] = PR(BEGIN_TRANSACTION);
    a[TOK_STMT_COMMIT_TRANSACTION] = PR(COMMIT_TRANSACTION);
    a[TOK_STMT_ROLLBACK_TRANSACTION] = PR(ROLLBACK_TRANSACTION);
    return a;
  }();
  return table;
}

#undef PR

}  // namespace

bool Has_statement_printer(uint32_t category) {
  // The bound is tested first because indexing a std::array is unchecked.
  return category < CATEGORY_LIMIT && stmt_printers()[category] != nullptr;
}

std::string Category_name(uint32_t category) {
  // TOK_STMT_SET_NOCOUNT has its own case beside the list. Adding it to AST_TOK_CATEGORIES as well
  // would be a duplicate case and not compile.
  switch (category) {
#define AST_NAME(name, value) \
  case value: return #name;
    AST_TOK_CATEGORIES(AST_NAME)
#undef AST_NAME
    case TOK_STMT_SET_NOCOUNT: return "TOK_STMT_SET_NOCOUNT";
  }
  return quarn::Sprintf("category %d", static_cast<int64_t>(category));
}

// Prints a whole chain from column 0; a null result means success, also for an empty chain. A
// Send_failure thrown anywhere below ends the printing and comes back as its err, while other
// exceptions pass through. Each call has its own margin buffer, so address numbers are not shared
// between calls.
quarn::Err Debug_print_AST(quarn::Context& ctx, Tokener first) {
  if (first == nullptr) return nullptr;
  Margin_buffer_t m;
  try {
    m.debug_print_sequence_of_Token(ctx, 0, first);
  } catch (const quarn::Send_failure& f) {
    return f.err;
  }
  return nullptr;
}

// The parentheses matter: with braces the string would take the two values as a list of characters
// and be two characters long.
Margin_buffer_t::Margin_buffer_t() : content_(INITIAL_MARGIN_STORAGE, ' ') {}

// Writes text at column pos and makes it the end of the margin: "|  |" after set_string(0, "+") is
// just "+". Columns left of pos are kept, so a parent's marker survives while its children print
// further right. content_ is storage; only its first length_ characters are the margin.
void Margin_buffer_t::set_string(int pos, std::string_view text) {
  assert_(pos >= 0);
  const size_t p = static_cast<size_t>(pos);
  // Grows to at least twice the size: with 100 characters of storage, 5 characters at column 98
  // need 103, and the storage becomes 200.
  if (p + text.size() > content_.size()) content_.resize(std::max(p + text.size(), 2 * content_.size()), ' ');
  // Keeps everything past the margin's end blank. Going from length 10 to column 4 clears columns
  // 4 to 9, so a later write further right finds spaces in the gap and not old markers.
  for (size_t i = std::min(p, length_); i < length_; i++) content_[i] = ' ';
  content_.replace(p, text.size(), text);
  length_ = p + text.size();
}

// Shows a pointer as a small number given on first request, so the text depends on the order of
// printing and not on memory addresses. The same pointer keeps its number within one buffer, which
// lets a reader match repeated mentions.
std::string Margin_buffer_t::address_string(const void* p) {
  if (p == nullptr) return "";
  // The size is read before the insertion, so the first pointer gets 1. try_emplace leaves an
  // existing entry as it is.
  auto [it, added] = ids_.try_emplace(p, static_cast<int64_t>(ids_.size()) + 1);
  (void)added;
  return quarn::Sprintf("#%d", it->second);
}

// A collation named c with strength 2 reads "c<2>"; without a collation the text is empty.
std::string Margin_buffer_t::collation_display(const Token_primary* t) {
  if (t->Prim_collation.empty()) return "";
  return quarn::Sprintf("%s<%d>", t->Prim_collation, static_cast<int64_t>(t->Prim_collation_strength));
}

// Stands in for a whole statement block: it ends with "." at pos and a margin line, so the next
// statement of the chain can follow.
void Margin_buffer_t::no_printer_line(quarn::Context& ctx, int pos, std::string_view kind) {
  set_string(pos, "+");
  line(ctx, "%s\33[1;33;45m%s\33[0m (no printer)", kind);
  set_string(pos, ".");
  margin_line(ctx);
}

// Prints the statements linked by Next() at one column; IF and WHILE call it again for their
// bodies, three columns deeper. A null chain prints no line and only sets the marker.
void Margin_buffer_t::debug_print_sequence_of_Token(quarn::Context& ctx, int pos, Tokener first) {
  set_string(pos, ".");
  for (Tokener t = first; t != nullptr; t = t->Next()) {
    const uint32_t c = t->Category();
    // This test covers both the range and the null entry, so the indexed call below needs no
    // check.
    if (Has_statement_printer(c)) {
      stmt_printers()[c](*this, ctx, pos, t);
    } else {
      no_printer_line(ctx, pos, Category_name(c));
    }
  }
  // Statement printers leave their own markers, an IF for example "t" or "e"; this puts the
  // chain's marker back.
  set_string(pos, ".");
}

// The condition is printed above the node line and the branches below it. The letter at pos tells
// which part a deeper line belongs to: "i" condition, "t" then, "e" else.
void Margin_buffer_t::debug_print_Token_stmt_IF(quarn::Context& ctx, int pos, Token_stmt_IF* t) {
  assert_(t->Category() == TOK_STMT_IF);
  set_string(pos, "i");
  debug_print_Token_primary(ctx, pos + 3, t->If_cond);
  set_string(pos, "+");
  line(ctx, "%s\33[1;33;42m%s\33[0m", "TOK_STMT_IF");
  set_string(pos, "t");
  debug_print_sequence_of_Token(ctx, pos + 3, t->If_then);
  if (t->If_else != nullptr) {
    set_string(pos, "+");
    line(ctx, "%s\33[1;33;42m%s\33[0m", "ELSE");
    set_string(pos, "e");
    debug_print_sequence_of_Token(ctx, pos + 3, t->If_else);
  }
  // Printing the branch left deeper columns in the margin. Setting the last branch's letter again
  // cuts them off before the closing margin line.
  set_string(pos, t->If_else != nullptr ? "e" : "t");
  margin_line(ctx);
}

// Laid out like IF: "w" runs beside the condition above the node line, "l" beside the body below
// it.
void Margin_buffer_t::debug_print_Token_stmt_WHILE(quarn::Context& ctx, int pos, Token_stmt_WHILE* t) {
  assert_(t->Category() == TOK_STMT_WHILE);
  set_string(pos, "w");
  debug_print_Token_primary(ctx, pos + 3, t->While_cond);
  set_string(pos, "+");
  line(ctx, "%s\33[1;33;42m%s\33[0m", "TOK_STMT_WHILE");
  set_string(pos, "l");
  debug_print_sequence_of_Token(ctx, pos + 3, t->While_body);
  set_string(pos, "l");
  margin_line(ctx);
}

void Margin_buffer_t::debug_print_Token_stmt_DECLARE_variable(quarn::Context& ctx, int pos,
                                                              Token_stmt_DECLARE_variable* t) {
  assert_(t->Category() == TOK_STMT_DECLARE_VARIABLE);
  set_string(pos, ".");
  debug_print_Token_primary(ctx, pos + 3, t->Decl_variable);
  set_string(pos, "+");
  line(ctx, "%s\33[1;33;44m%s\33[0m", "TOK_STMT_DECLARE_VARIABLE");
  set_string(pos, ".");
  margin_line(ctx);
}

// The assigned value is printed before its target, and both stand above the node line.
void Margin_buffer_t::debug_print_Token_stmt_ASSIGNMENT(quarn::Context& ctx, int pos, Token_stmt_ASSIGNMENT* t) {
  assert_(t->Category() == TOK_STMT_ASSIGNMENT);
  set_string(pos, ".");
  debug_print_Token_primary(ctx, pos + 3, t->Set_rvalue);
  debug_print_Token_primary(ctx, pos + 3, t->Set_lvalue);
  node_and_close(ctx, pos, "+", "TOK_STMT_ASSIGNMENT", "");
}

}  // namespace ast
