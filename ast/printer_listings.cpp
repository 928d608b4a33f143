// The printers of listing and maintenance statements: a node line and a
// margin line each.  BACKUP, RESTORE and DUMP set no marker before their
// node line, so it shows what stands in their column.
#include "ast/printer.h"
#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "ast/statements_query.h"
#include "quarn/records.h"
#include "quarn/sprintf.h"

namespace ast {

// Drops only the leading empty parts, since an empty part in the middle must keep its place: {"",
// "s", "t"} gives "s.t", but {"d", "", "t"} gives "d..t".
std::string debug_concat_name_with_dots(const std::vector<std::string>& parts) {
  size_t i = 0;
  while (i < parts.size() && parts[i].empty()) i++;
  std::string s;
  for (; i < parts.size(); i++) s += "." + parts[i];
  // Every part was added with a dot before it, so the first character is cut. An empty result is
  // returned as it is, because substr(1) on an empty string throws.
  return s.empty() ? s : s.substr(1);
}

void Margin_buffer_t::debug_print_Token_stmt_SLEEP(quarn::Context& ctx, int pos, Token_stmt_SLEEP* t) {
  assert_(t->Category() == TOK_STMT_SLEEP);
  // The duration is always shown with six decimals: 1.5 reads 1.500000.
  node_and_close(ctx, pos, "+", "TOK_STMT_SLEEP", " %.6f", t->Sl_duration);
}

void Margin_buffer_t::debug_print_Token_stmt_SHUTDOWN(quarn::Context& ctx, int pos, Token_stmt_SHUTDOWN* t) {
  assert_(t->Category() == TOK_STMT_SHUTDOWN);
  node_and_close(ctx, pos, "+", "TOK_STMT_SHUTDOWN", " %s", t->Sd_nowait ? "NOWAIT" : "");
}

void Margin_buffer_t::debug_print_Token_stmt_SHRINK_TABLE(quarn::Context& ctx, int pos, Token_stmt_SHRINK_TABLE* t) {
  assert_(t->Category() == TOK_STMT_SHRINK_TABLE);
  const quarn::Object_qname_t& q = t->Sk_table_qname;
  // Empty name parts keep their dots here, unlike in debug_concat_name_with_dots: a table t alone
  // reads "..t".
  node_and_close(ctx, pos, "+", "TOK_STMT_SHRINK_TABLE", " %s.%s.%s", q.Database_name, q.Schema_name, q.Object_name);
}

void Margin_buffer_t::debug_print_Token_stmt_SHOW_COLLATIONS(quarn::Context& ctx, int pos,
                                                             Token_stmt_SHOW_COLLATIONS* t) {
  assert_(t->Category() == TOK_STMT_SHOW_COLLATIONS);
  // The last argument is the format of the details after the node's name; empty, it leaves the
  // name alone on the line.
  node_and_close(ctx, pos, "+", "TOK_STMT_SHOW_COLLATIONS", "");
}

void Margin_buffer_t::debug_print_Token_stmt_SHOW_LANGUAGES(quarn::Context& ctx, int pos,
                                                            Token_stmt_SHOW_LANGUAGES* t) {
  assert_(t->Category() == TOK_STMT_SHOW_LANGUAGES);
  node_and_close(ctx, pos, "+", "TOK_STMT_SHOW_LANGUAGES", "");
}

void Margin_buffer_t::debug_print_Token_stmt_SHOW_LOCKS(quarn::Context& ctx, int pos, Token_stmt_SHOW_LOCKS* t) {
  assert_(t->Category() == TOK_STMT_SHOW_LOCKS);
  node_and_close(ctx, pos, "+", "TOK_STMT_SHOW_LOCKS", "");
}

void Margin_buffer_t::debug_print_Token_stmt_SHOW_WORKERS(quarn::Context& ctx, int pos, Token_stmt_SHOW_WORKERS* t) {
  assert_(t->Category() == TOK_STMT_SHOW_WORKERS);
  node_and_close(ctx, pos, "+", "TOK_STMT_SHOW_WORKERS", "");
}

void Margin_buffer_t::debug_print_Token_stmt_SHOW_INFO(quarn::Context& ctx, int pos, Token_stmt_SHOW_INFO* t) {
  assert_(t->Category() == TOK_STMT_SHOW_INFO);
  node_and_close(ctx, pos, "+", "TOK_STMT_SHOW_INFO", "");
}

// Collects the options, the kind word, the name and the database suffix, then prints them with a
// single node_and_close. The instruction code decides only the kind, the name and whether the
// suffix is shown.
void Margin_buffer_t::debug_print_Token_stmt_SHOW(quarn::Context& ctx, int pos, Token_stmt_SHOW* t) {
  assert_(t->Category() == TOK_STMT_SHOW);
  std::string options;
  // Each option brings its own trailing space, so the output type can follow directly: both flags
  // give "ALL PERM " and then the type.
  if (t->Sh_option_ALL) options += "ALL ";
  if (t->Sh_option_PERM) options += "PERM ";
  options += quarn::String(t->Sh_output_type);
  const std::string in = t->Sh_database_name.empty() ? "" : " IN " + t->Sh_database_name;
  const char* kind = nullptr;
  std::string name;
  // Cleared for LOGIN and PARAMETER, whose lines leave the database out even when Sh_database_name
  // is set.
  bool with_in = true;
  switch (t->Sh_instruction_code) {
    case SHOW_CODE_TABLE:
      kind = "TABLE";
      name = debug_concat_name_with_dots({t->Sh_database_name, t->Sh_schema_name, t->Sh_object_name});
      break;
    case SHOW_CODE_DATABASE: kind = "DATABASE", name = t->Sh_database_name; break;
    case SHOW_CODE_LOGIN: kind = "LOGIN", name = t->Sh_object_name, with_in = false; break;
    case SHOW_CODE_PARAMETER: kind = "PARAMETER", name = t->Sh_object_name, with_in = false; break;
    case SHOW_CODE_USER: kind = "USER", name = t->Sh_object_name; break;
    case SHOW_CODE_ROLE: kind = "ROLE", name = t->Sh_object_name; break;
    default:
      // Returns at once, so kind is never null when the formats below use it.
      return no_printer_line(ctx, pos,
                             quarn::Sprintf("TOK_STMT_SHOW %d", static_cast<int64_t>(t->Sh_instruction_code)));
  }
  // Both formats take four strings in the same order, which lets one call serve both; with LIKE
  // the pattern takes the name's place. For options "ALL x", kind USER, pattern a% and database d,
  // the details read " ALL x USER LIKE 'a%' IN d".
  const char* name_format = t->Sh_LIKE ? " %s %s LIKE '%s'%s" : " %s %s %s%s";
  node_and_close(ctx, pos, "+", "TOK_STMT_SHOW", name_format, options, kind, t->Sh_LIKE ? t->Sh_LIKE_pattern : name,
                 with_in ? in : std::string());
}

void Margin_buffer_t::debug_print_Token_stmt_BACKUP(quarn::Context& ctx, int pos, Token_stmt_BACKUP* t) {
  assert_(t->Category() == TOK_STMT_BACKUP);
  // Null in the marker's place leaves the margin alone. For the first statement of a chain, the
  // column then shows the "." set by debug_print_sequence_of_Token.
  node_and_close(ctx, pos, nullptr, "TOK_STMT_BACKUP", " %s TO '%s'", t->Bk_database_name, t->Bk_filename);
}

void Margin_buffer_t::debug_print_Token_stmt_RESTORE(quarn::Context& ctx, int pos, Token_stmt_RESTORE* t) {
  assert_(t->Category() == TOK_STMT_RESTORE);
  node_and_close(ctx, pos, nullptr, "TOK_STMT_RESTORE", " %s FROM '%s'", t->Rt_database_name, t->Rt_filename);
}

void Margin_buffer_t::debug_print_Token_stmt_DUMP(quarn::Context& ctx, int pos, Token_stmt_DUMP* t) {
  assert_(t->Category() == TOK_STMT_DUMP);
  // Each known code prints its line and returns from its case, so only an unknown code reaches the
  // no_printer_line call at the end.
  switch (t->Dp_instruction_code) {
    case DUMP_CODE_PARAMETERS:
      return node_and_close(ctx, pos, nullptr, "TOK_STMT_DUMP", " %s TO '%s'", "PARAMETERS", t->Dp_filename);
    case DUMP_CODE_LOGINS:
      return node_and_close(ctx, pos, nullptr, "TOK_STMT_DUMP", " %s TO '%s'", "LOGINS", t->Dp_filename);
    // Without DDL_ONLY the empty argument leaves two spaces: " DATABASE d  TO 'f'".
    case DUMP_CODE_DATABASE:
      return node_and_close(ctx, pos, nullptr, "TOK_STMT_DUMP", " %s %s %s TO '%s'", "DATABASE", t->Dp_database_name,
                            t->Dp_option_DDL_ONLY ? "DDL_ONLY" : "", t->Dp_filename);
  }
  no_printer_line(ctx, pos, quarn::Sprintf("TOK_STMT_DUMP %d", static_cast<int64_t>(t->Dp_instruction_code)));
}

}  // namespace ast
