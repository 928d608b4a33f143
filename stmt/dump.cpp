// DUMP scripts: their layout, their file and the three executors.
//
//   catalogue listings (SQL output, each a snapshot under the catalogue
//   lock; their errors come before any file is touched) -> layout ->
//   unnamed file in the target's directory -> fsync, named, renamed over
//   the target -> success message
#include "stmt/dump.h"

#include <cstdint>

#include "dict/dict.h"
#include "dict/show.h"
#include "quarn/messages.h"
#include "stmt/file_paths.h"

namespace stmt {

using quarn::Err;

namespace {

constexpr size_t BUFFER_BYTES = 4096;

// The compatibility group of a script line that begins a statement; 0 for
// a line that continues one, a comment, a blank line, GRANT and DENY
// (which go with any group).
int group_of(std::string_view line) {
  struct Start {
    std::string_view words;
    int group;
  };
  static constexpr Start starts[] = {
      {"ALTER SERVER PARAMETER", 1}, {"CREATE LOGIN", 3}, {"ALTER LOGIN", 3}, {"CREATE USER", 3},
      {"ALTER USER", 3},             {"CREATE ROLE", 3},  {"ALTER ROLE", 3},  {"ALTER AUTHORIZATION", 4},
      {"CREATE DATABASE", 4},        {"ALTER DATABASE", 4}, {"CREATE TABLE", 5}, {"CREATE INDEX", 5},
      {"CREATE UNIQUE", 5},          {"CREATE NONCLUSTERED", 5}, {"CREATE CLUSTERED", 5}, {"ALTER TABLE", 5},
      {"ALTER INDEX", 5},
  };
  for (const Start& s : starts) {
    if (line.substr(0, s.words.size()) == s.words &&
        (line.size() == s.words.size() || line[s.words.size()] == ' '))
      return s.group;
  }
  return 0;
}

// Lines into the script, with GO where the statements' group changes.
class Script {
 public:
  // One or more lines; the text's last line feed is optional.
  void Lines(std::string_view text) {
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      Line(text.substr(0, lf));
      if (lf == std::string_view::npos) break;
      text.remove_prefix(lf + 1);
    }
  }
  void Line(std::string_view line) {
    const int g = group_of(line);
    if (g != 0) {
      if (group_ != 0 && g != group_) out_ += "GO\n";
      group_ = g;
    }
    out_.append(line);
    out_ += '\n';
  }
  void Blank() { out_ += '\n'; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  int group_ = 0;
};

// "[" name "]" with "]" doubled, made safe for a comment.
std::string commented_name(std::string_view name) {
  std::string q = "[";
  for (char c : name) {
    q += c;
    if (c == ']') q += ']';
  }
  q += ']';
  return Neutralise_comment_text(q);
}

Err dump_error(const std::string& text) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_DUMP_IO_ERROR, quarn::ERROR_BATCH_ABORT, text);
}

}  // namespace

std::string Neutralise_comment_text(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '*' && i + 1 < name.size() && name[i + 1] == '/') {
      out += "* ";
    } else if (c == '/' && i + 1 < name.size() && name[i + 1] == '*') {
      out += "/ ";  // nor can a name open a nested comment
    } else {
      out += c;
    }
  }
  return out;
}

std::string Dump_lines_layout(const std::vector<std::string>& items) {
  Script s;
  for (const std::string& item : items) {
    if (item.empty()) {
      s.Blank();
    } else {
      s.Lines(item);
    }
  }
  return s.Take();
}

std::string Dump_logins_layout(const std::vector<std::string>& items) {
  std::string out(DUMP_LOGINS_HEADER);
  for (const std::string& item : items) {
    out += item;
    if (item.empty() || item.back() != '\n') out += '\n';
    out += "GO\n";
  }
  return out;
}

namespace {

// A DUMP DATABASE script: its comment lines, and its statements each in a
// batch of its own (a GO line after it).
class Batches {
 public:
  void Line(std::string_view line) {
    out_.append(line);
    out_ += '\n';
  }
  void Blank() { out_ += '\n'; }
  void Commented(std::string_view text) {
    for_each_line(text, [&](std::string_view l) {
      out_ += "-- ";
      for (char c : l) out_ += c == '\r' ? ' ' : c;
      out_ += '\n';
    });
  }
  // The lines of one batch, then its GO.
  void Batch(std::string_view text) {
    for_each_line(text, [&](std::string_view l) { Line(l); });
    out_ += "GO\n";
  }
  // Each line a statement, each a batch.
  void Batch_per_line(std::string_view text) {
    for_each_line(text, [&](std::string_view l) { Batch(l); });
  }
  std::string Take() { return std::move(out_); }

 private:
  // The text's last line feed is optional.
  template <class F>
  static void for_each_line(std::string_view text, F f) {
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      f(text.substr(0, lf));
      if (lf == std::string_view::npos) break;
      text.remove_prefix(lf + 1);
    }
  }
  std::string out_;
};

// A permission line of a table's text (the listing puts them after its
// creation script, one statement a line).
bool is_permission_line(std::string_view line) { return line.starts_with("GRANT ") || line.starts_with("DENY "); }

}  // namespace

std::string Dump_database_layout(const Dump_database_texts& t) {
  Batches s;
  const std::string name = commented_name(t.Database_name);
  s.Line("/*============== DATABASE " + name + " ==============*/");
  s.Blank();
  if (!t.Database_script.empty()) s.Commented(t.Database_script);
  s.Blank();
  s.Line("-- USE " + name + ";");
  s.Blank();
  s.Line("/*============== ROLES ==============*/");
  s.Blank();
  for (const std::string& r : t.Roles)
    if (!r.empty()) s.Batch(r);
  if (!t.Role_memberships.empty()) {
    s.Blank();
    s.Batch_per_line(t.Role_memberships);
  }
  s.Blank();
  s.Line("/*============== USERS ==============*/");
  s.Blank();
  for (const std::string& u : t.Users)
    if (!u.empty()) s.Batch(u);
  if (!t.User_memberships.empty()) {
    s.Blank();
    s.Batch_per_line(t.User_memberships);
  }
  s.Blank();
  s.Line("/*============== TABLES ==============*/");
  s.Blank();
  for (const std::string& tb : t.Tables) {
    // The creation script is one batch: its index statements name the
    // table it makes, and go with it when it fails.
    const std::string_view text = tb;
    size_t grants = 0;
    while (grants < text.size() && !is_permission_line(text.substr(grants)))
      grants = std::min(text.find('\n', grants), text.size() - 1) + 1;
    s.Batch(text.substr(0, grants));
    s.Batch_per_line(text.substr(grants));
    s.Blank();
  }
  return s.Take();
}

Err Write_dump_file(quarn::Context& ctx, const std::string& filename, std::string_view content,
                    const char* message_format, const std::string& database_name) {
  auto [where, perr] = Resolve_user_file(filename, File_area::DUMP, ctx.Ctx_login_id, File_use::WRITE);
  if (perr) return perr;
  auto [file, ferr] = Create_user_file(where);
  if (ferr) return dump_error(ferr.Text());
  int64_t offset = 0;
  while (!content.empty()) {
    const size_t n = std::min(content.size(), BUFFER_BYTES);
    if (platform::Sys_err e = file.Temp().Write_at(content.data(), n, offset))
      return dump_error(File_failure_text(e));
    offset += static_cast<int64_t>(n);
    content.remove_prefix(n);
  }
  if (platform::Sys_err e = file.Commit()) return dump_error(e.Text());
  if (database_name.empty()) return ctx.Send_MESSAGE(message_format, where.Path);
  return ctx.Send_MESSAGE(message_format, database_name, where.Path);
}

namespace {

// The catalogue's SQL output under the dump's collation.
quarn::Show_params sql_listing(const quarn::Dump_params& p) {
  quarn::Show_params sp;
  sp.Sh_output_type = quarn::SH_OUTPUT_SQL;
  sp.Sh_server_default_collation = p.Dp_server_default_collation;
  sp.Sh_database_name = p.Dp_database_name;
  return sp;
}

template <class Listing>
std::vector<std::string> texts_of(const Listing& l) {
  std::vector<std::string> out;
  out.reserve(l.Items.size());
  for (const auto& item : l.Items) out.push_back(item.Output_text);
  return out;
}

}  // namespace

Err DUMP_PARAMETERS(quarn::Context& ctx, const quarn::Dump_params& p) {
  auto l = dict::MASTER.Retrieve_sorted_list_of_sysparameters(ctx, sql_listing(p));
  if (l.Error) return l.Error;
  return Write_dump_file(ctx, p.Dp_filename, Dump_lines_layout(texts_of(l)), "DUMP PARAMETERS '%s' file created.");
}

Err DUMP_LOGINS(quarn::Context& ctx, const quarn::Dump_params& p) {
  auto l = dict::MASTER.Retrieve_sorted_list_of_logins(ctx, sql_listing(p));
  if (l.Error) return l.Error;
  return Write_dump_file(ctx, p.Dp_filename, Dump_logins_layout(texts_of(l)), "DUMP LOGINS '%s' file created.");
}

Err DUMP_DATABASE(quarn::Context& ctx, const quarn::Dump_params& p) {
  const quarn::Show_params sp = sql_listing(p);
  auto db = dict::MASTER.Retrieve_sorted_list_of_databases(ctx, sp);
  if (db.Error) return db.Error;
  auto roles = dict::MASTER.Retrieve_sorted_list_of_principals(ctx, sp, dict::PAL_TYPE_ROLE);
  if (roles.Error) return roles.Error;
  auto users = dict::MASTER.Retrieve_sorted_list_of_principals(ctx, sp, dict::PAL_TYPE_USER);
  if (users.Error) return users.Error;
  quarn::Show_params tp = sp;
  tp.Sh_option_PERM = true;
  // Run on an instance of another default collation, a column without its
  // COLLATE would take that one.
  tp.Sh_every_collation = true;
  auto tables = dict::MASTER.Retrieve_sorted_list_of_GTabledefs(ctx, tp);
  if (tables.Error) return tables.Error;
  Dump_database_texts t;
  t.Database_name = p.Dp_database_name;
  for (const auto& d : db.Items) t.Database_script += d.Output_text;
  t.Roles = texts_of(roles);
  t.Role_memberships = roles.Membership_script;
  t.Users = texts_of(users);
  t.User_memberships = users.Membership_script;
  t.Tables = texts_of(tables);
  return Write_dump_file(ctx, p.Dp_filename, Dump_database_layout(t), "DUMP DATABASE [%s], '%s' file created.",
                         p.Dp_database_name);
}

}  // namespace stmt
