// The syntax-tree printer: shows a client the parsed, decorated and
// compiled form of its batch as MESSAGE records, one coloured text line
// each (login option opt_showtree).
//
// Every line begins with the margin, a run of marker characters that draws
// the nesting: "." statement column, "+" the line that names a node, "|"
// detail lines below it, "i"/"t"/"e" the condition, THEN and ELSE of an IF,
// "w"/"l" the condition and body of a WHILE.  A node names itself below
// what it contains (post-order).  The margin lives in one Margin_buffer_t
// per print and changes only through set_string.
//
// Rules the printer keeps:
//  - It only reads the tree; it takes no lock and changes no node.
//  - Memory addresses never leave the server: a node or value slot shows
//    as "#n", its order of first appearance in this print, so two
//    references to one slot show the same text.
//  - A login's password never reaches a node (only its salted hash does),
//    so none can be printed.
//  - Each statement category and each expression kind has one printer,
//    chosen by one table; a kind without a printer prints one line naming
//    it and the print goes on.
//  - The one failure it recovers from is a line that cannot be sent: the
//    context's send throws quarn::Send_failure, Debug_print_AST catches it
//    (nowhere else does) and returns the error it carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/parser_base.h"
#include "quarn/context.h"
#include "quarn/error.h"

namespace ast {

struct Token_stmt_DECLARE_variable;
struct Token_stmt_ALTER_TABLE;
struct Xtable_join;
struct Xtable_single;
struct Xtable_union;

// Prints the statement chain from `first` (null: nothing is sent).  Null
// when every line was sent, else the error that stopped the print (1481).
quarn::Err Debug_print_AST(quarn::Context& ctx, Tokener first);

// The parts from the first non-empty one to the last, joined by dots; ""
// when every part is empty ("", "dbo", "t" -> "dbo.t").
std::string debug_concat_name_with_dots(const std::vector<std::string>& parts);

// The printer tables, for the tests: whether a statement category, and an
// expression kind, has a printer of its own (category 63 has one that
// prints nothing).
bool Has_statement_printer(uint32_t category);
bool Has_expression_printer(uint32_t prim_type);
// The name a line shows for a category ("TOK_STMT_SET_NOCOUNT" for 33,
// "category 99" for a value without a name).
std::string Category_name(uint32_t category);

class Margin_buffer_t {
 public:
  Margin_buffer_t();

  // Places `text` at column `pos`: every marker left of it stays, every one
  // at or right of it goes, and the columns between the old end and `pos`
  // are blanks.
  void set_string(int pos, std::string_view text);
  // The margin: the content up to its length.
  std::string_view margin() const { return std::string_view(content_).substr(0, length_); }
  // Reserved bytes (tests: they stay blank beyond the length).
  const std::string& storage() const { return content_; }

  // ---- The frame ----
  void debug_print_sequence_of_Token(quarn::Context& ctx, int pos, Tokener first);
  void debug_print_Token_stmt_IF(quarn::Context& ctx, int pos, Token_stmt_IF* t);
  void debug_print_Token_stmt_WHILE(quarn::Context& ctx, int pos, Token_stmt_WHILE* t);
  void debug_print_Token_stmt_DECLARE_variable(quarn::Context& ctx, int pos, Token_stmt_DECLARE_variable* t);
  void debug_print_Token_stmt_ASSIGNMENT(quarn::Context& ctx, int pos, Token_stmt_ASSIGNMENT* t);
  // "#n" for a node or a slot (see above); "" for null.
  std::string address_string(const void* p);
  static std::string collation_display(const Token_primary* t);

  // ---- Expressions ----
  void debug_print_Token_primary(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_LITERAL(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_VARIABLE(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_IDENTIFIER(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_OPERATOR(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_SYSFUNC(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_UFUNC(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_CAST(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_SUBQUERY(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_EXISTS(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Token_primary_VAR_CASE(quarn::Context& ctx, int pos, const Token_primary* t);
  void debug_print_Dataslot(quarn::Context& ctx, std::string_view label, const quarn::IDataslot* slot);

  // ---- Session, security and administration ----
  void debug_print_Token_stmt_THROW(quarn::Context& ctx, int pos, Token_stmt_THROW* t);
  void debug_print_Token_stmt_PRINT(quarn::Context& ctx, int pos, Token_stmt_PRINT* t);
  void debug_print_Token_stmt_BEGIN_TRANSACTION(quarn::Context& ctx, int pos, Token_stmt_BEGIN_TRANSACTION* t);
  void debug_print_Token_stmt_COMMIT_TRANSACTION(quarn::Context& ctx, int pos, Token_stmt_COMMIT_TRANSACTION* t);
  void debug_print_Token_stmt_ROLLBACK_TRANSACTION(quarn::Context& ctx, int pos, Token_stmt_ROLLBACK_TRANSACTION* t);
  void debug_print_Token_stmt_ASSERT_(quarn::Context& ctx, int pos, Token_stmt_ASSERT_* t);
  void debug_print_Token_stmt_ASSERT_NULL_(quarn::Context& ctx, int pos, Token_stmt_ASSERT_NULL_* t);
  void debug_print_Token_stmt_ASSERT_ERROR_(quarn::Context& ctx, int pos, Token_stmt_ASSERT_ERROR_* t);
  void debug_print_Token_stmt_CREATE_LOGIN(quarn::Context& ctx, int pos, Token_stmt_CREATE_LOGIN* t);
  void debug_print_Token_stmt_ALTER_LOGIN(quarn::Context& ctx, int pos, Token_stmt_ALTER_LOGIN* t);
  void debug_print_Token_stmt_DROP_LOGIN(quarn::Context& ctx, int pos, Token_stmt_DROP_LOGIN* t);
  void debug_print_Token_stmt_CREATE_DATABASE(quarn::Context& ctx, int pos, Token_stmt_CREATE_DATABASE* t);
  void debug_print_Token_stmt_ALTER_DATABASE(quarn::Context& ctx, int pos, Token_stmt_ALTER_DATABASE* t);
  void debug_print_Token_stmt_DROP_DATABASE(quarn::Context& ctx, int pos, Token_stmt_DROP_DATABASE* t);
  void debug_print_Token_stmt_CREATE_USER(quarn::Context& ctx, int pos, Token_stmt_CREATE_USER* t);
  void debug_print_Token_stmt_ALTER_USER(quarn::Context& ctx, int pos, Token_stmt_ALTER_USER* t);
  void debug_print_Token_stmt_DROP_USER(quarn::Context& ctx, int pos, Token_stmt_DROP_USER* t);
  void debug_print_Token_stmt_CREATE_ROLE(quarn::Context& ctx, int pos, Token_stmt_CREATE_ROLE* t);
  void debug_print_Token_stmt_ALTER_ROLE(quarn::Context& ctx, int pos, Token_stmt_ALTER_ROLE* t);
  void debug_print_Token_stmt_DROP_ROLE(quarn::Context& ctx, int pos, Token_stmt_DROP_ROLE* t);
  void debug_print_Token_stmt_GRANT(quarn::Context& ctx, int pos, Token_stmt_GRANT* t);
  void debug_print_Token_stmt_DENY(quarn::Context& ctx, int pos, Token_stmt_DENY* t);
  void debug_print_Token_stmt_REVOKE(quarn::Context& ctx, int pos, Token_stmt_REVOKE* t);
  void debug_print_Token_stmt_ALTER_AUTHORIZATION(quarn::Context& ctx, int pos, Token_stmt_ALTER_AUTHORIZATION* t);
  void debug_print_Token_stmt_SET_NOCOUNT(quarn::Context& ctx, int pos, Token_stmt_SET_NOCOUNT* t);
  void debug_print_Token_stmt_ALTER_SERVER_PARAMETER(quarn::Context& ctx, int pos,
                                                     Token_stmt_ALTER_SERVER_PARAMETER* t);
  void debug_print_Token_stmt_BREAK(quarn::Context& ctx, int pos, Token_stmt_BREAK* t);
  void debug_print_Token_stmt_CONTINUE(quarn::Context& ctx, int pos, Token_stmt_CONTINUE* t);
  void debug_print_Token_stmt_RETURN(quarn::Context& ctx, int pos, Token_stmt_RETURN* t);
  void debug_print_Token_stmt_GOTO(quarn::Context& ctx, int pos, Token_stmt_GOTO* t);
  void debug_print_Token_stmt_LABEL(quarn::Context& ctx, int pos, Token_stmt_LABEL* t);
  void debug_print_Token_stmt_USE(quarn::Context& ctx, int pos, Token_stmt_USE* t);

  // ---- Tables and indexes ----
  void debug_print_Token_stmt_CREATE_TABLE(quarn::Context& ctx, int pos, Token_stmt_CREATE_TABLE* t);
  void debug_print_Token_stmt_ALTER_TABLE(quarn::Context& ctx, int pos, Token_stmt_ALTER_TABLE* t);
  void debug_print_Token_stmt_DROP_TABLE(quarn::Context& ctx, int pos, Token_stmt_DROP_TABLE* t);
  void debug_print_Token_stmt_CREATE_INDEX(quarn::Context& ctx, int pos, Token_stmt_CREATE_INDEX* t);
  void debug_print_Token_stmt_ALTER_INDEX(quarn::Context& ctx, int pos, Token_stmt_ALTER_INDEX* t);
  void debug_print_Token_stmt_DROP_INDEX(quarn::Context& ctx, int pos, Token_stmt_DROP_INDEX* t);
  void Debug_print_GTabledef(quarn::Context& ctx, int pos, const std::string& database, const std::string& schema,
                             const quarn::GTabledef& g);
  void debug_print_Tabledef(quarn::Context& ctx, int pos, const quarn::Tabledef& td, int64_t seed, int64_t increment);
  enum class Columns { ALL, NATIVE_KEY, AFTER_KEY };
  void debug_print_Tabledef_columns(quarn::Context& ctx, int pos, const quarn::Tabledef& td, int64_t seed,
                                    int64_t increment, Columns which);

  // ---- Data statements and table expressions ----
  void debug_print_Token_stmt_INSERT_INTO(quarn::Context& ctx, int pos, Token_stmt_INSERT_INTO* t);
  void debug_print_Token_stmt_BULK_INSERT(quarn::Context& ctx, int pos, Token_stmt_BULK_INSERT* t);
  void debug_print_Token_stmt_BULK_EXPORT(quarn::Context& ctx, int pos, Token_stmt_BULK_EXPORT* t);
  void debug_print_Token_stmt_SELECT_or_UNION(quarn::Context& ctx, int pos, Token_stmt_SELECT_or_UNION* t);
  void debug_print_Token_stmt_DELETE(quarn::Context& ctx, int pos, Token_stmt_DELETE* t);
  void debug_print_Token_stmt_UPDATE(quarn::Context& ctx, int pos, Token_stmt_UPDATE* t);
  void debug_print_Token_stmt_TRUNCATE_TABLE(quarn::Context& ctx, int pos, Token_stmt_TRUNCATE_TABLE* t);
  void debug_print_VALUES(quarn::Context& ctx, int pos, const std::vector<std::string>& colnames,
                          const std::vector<Token_primary*>& row);
  void debug_print_Xtable(quarn::Context& ctx, int pos, Xtable* x, std::string_view suffix);
  void debug_print_Xtable_table(quarn::Context& ctx, int pos, Xtable_table* x);
  void debug_print_Xtable_join(quarn::Context& ctx, int pos, Xtable_join* x);
  void debug_print_Xtable_single(quarn::Context& ctx, int pos, Xtable_single* x);
  void debug_print_Xtable_from(quarn::Context& ctx, int pos, Xtable_from* x);
  void debug_print_Xtable_select(quarn::Context& ctx, int pos, Xtable_select* x, std::string_view suffix);
  void debug_print_Xtable_union(quarn::Context& ctx, int pos, Xtable_union* x, std::string_view suffix);

  // ---- Listings and maintenance ----
  void debug_print_Token_stmt_SLEEP(quarn::Context& ctx, int pos, Token_stmt_SLEEP* t);
  void debug_print_Token_stmt_SHUTDOWN(quarn::Context& ctx, int pos, Token_stmt_SHUTDOWN* t);
  void debug_print_Token_stmt_SHRINK_TABLE(quarn::Context& ctx, int pos, Token_stmt_SHRINK_TABLE* t);
  void debug_print_Token_stmt_SHOW_COLLATIONS(quarn::Context& ctx, int pos, Token_stmt_SHOW_COLLATIONS* t);
  void debug_print_Token_stmt_SHOW_LANGUAGES(quarn::Context& ctx, int pos, Token_stmt_SHOW_LANGUAGES* t);
  void debug_print_Token_stmt_SHOW_LOCKS(quarn::Context& ctx, int pos, Token_stmt_SHOW_LOCKS* t);
  void debug_print_Token_stmt_SHOW_WORKERS(quarn::Context& ctx, int pos, Token_stmt_SHOW_WORKERS* t);
  void debug_print_Token_stmt_SHOW_INFO(quarn::Context& ctx, int pos, Token_stmt_SHOW_INFO* t);
  void debug_print_Token_stmt_SHOW(quarn::Context& ctx, int pos, Token_stmt_SHOW* t);
  void debug_print_Token_stmt_BACKUP(quarn::Context& ctx, int pos, Token_stmt_BACKUP* t);
  void debug_print_Token_stmt_RESTORE(quarn::Context& ctx, int pos, Token_stmt_RESTORE* t);
  void debug_print_Token_stmt_DUMP(quarn::Context& ctx, int pos, Token_stmt_DUMP* t);

  // Sends one line: `format` with the margin as its first argument.  A
  // failed send throws quarn::Send_failure.
  template <class... A>
  void line(quarn::Context& ctx, std::string_view format, A&&... args) {
    ctx.Send_MESSAGE_or_panic(format, margin(), std::forward<A>(args)...);
  }
  // The margin alone.
  void margin_line(quarn::Context& ctx) { line(ctx, "%s"); }
  // Marks `pos` with `marker` and sends the node line: the name in bold
  // yellow on magenta, then `tail_format` (its own arguments after it).
  template <class... A>
  void node_line(quarn::Context& ctx, int pos, const char* marker, std::string_view name, std::string_view tail_format,
                 A&&... args) {
    if (marker) set_string(pos, marker);
    std::string format = "%s\33[1;33;45m%s\33[0m";
    format += tail_format;
    line(ctx, format, name, std::forward<A>(args)...);
  }
  // The node line, then "." at `pos` and the closing margin line.
  template <class... A>
  void node_and_close(quarn::Context& ctx, int pos, const char* marker, std::string_view name,
                      std::string_view tail_format, A&&... args) {
    node_line(ctx, pos, marker, name, tail_format, std::forward<A>(args)...);
    set_string(pos, ".");
    margin_line(ctx);
  }
  // The line of a node kind that has no printer.
  void no_printer_line(quarn::Context& ctx, int pos, std::string_view kind);

 private:
  std::string content_;
  size_t length_ = 0;
  std::unordered_map<const void*, int64_t> ids_;
};

}  // namespace ast
