// DUMP scripts: their layout and their file.
#include "stmt/dump.h"

#include <cstdint>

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
  // Lines that stand as comments: each gets "-- " before it.
  void Commented(std::string_view text) {
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      std::string_view l = text.substr(0, lf);
      out_ += "-- ";
      for (char c : l) out_ += c == '\r' ? ' ' : c;
      out_ += '\n';
      if (lf == std::string_view::npos) break;
      text.remove_prefix(lf + 1);
    }
  }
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

std::string Dump_database_layout(const Dump_database_texts& t) {
  Script s;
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
    if (!r.empty()) s.Lines(r);
  if (!t.Role_memberships.empty()) {
    s.Blank();
    s.Lines(t.Role_memberships);
  }
  s.Blank();
  s.Line("/*============== USERS ==============*/");
  s.Blank();
  for (const std::string& u : t.Users)
    if (!u.empty()) s.Lines(u);
  if (!t.User_memberships.empty()) {
    s.Blank();
    s.Lines(t.User_memberships);
  }
  s.Blank();
  s.Line("/*============== TABLES ==============*/");
  s.Blank();
  for (const std::string& tb : t.Tables) {
    s.Lines(tb);
    s.Blank();
  }
  return s.Take();
}

Err Write_dump_file(quarn::Context& ctx, const std::string& filename, std::string_view content,
                    const char* message_format, const std::string& database_name) {
  auto [where, perr] = Resolve_user_file(filename, File_area::DUMP, ctx.Ctx_login_id);
  if (perr) return perr;
  auto [file, ferr] = Create_user_file(where);
  if (ferr) return dump_error(ferr.Text());
  int64_t offset = 0;
  while (!content.empty()) {
    const size_t n = std::min(content.size(), BUFFER_BYTES);
    if (platform::Sys_err e = file.Temp().Write_at(content.data(), n, offset)) return dump_error(e.Text());
    offset += static_cast<int64_t>(n);
    content.remove_prefix(n);
  }
  if (platform::Sys_err e = file.Commit()) return dump_error(e.Text());
  if (database_name.empty()) return ctx.Send_MESSAGE(message_format, where.Path);
  return ctx.Send_MESSAGE(message_format, database_name, where.Path);
}

}  // namespace stmt
