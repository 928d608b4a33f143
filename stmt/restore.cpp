// RESTORE DATABASE (instruction 784): one archive back into a database of
// any name.
//
// Two passes over the archive, which is streamed:
//   1. validation: every entry in its order and under its name, every text
//      line parsed and every value that will be stored checked (names as a
//      statement gives them, password hashes of the stored form, languages
//      normalised as CREATE LOGIN does, principals named once, logins,
//      users and roles that a line refers to; a permission of a principal
//      the database will not have is refused, or with NO_USER passed
//      over), every script parsed as one CREATE TABLE, every page of every
//      table and index file checked as the read cache checks pages, every
//      file kept in "tempdir" while its whole tree is walked as its
//      readers will rely on it (btree::Check_tree_file, against the
//      columns of the archive's own script, every row one a statement
//      could have stored in them), each index holding the
//      records of its table's rows and no others, the table count, the tar
//      end and the gzip trailer.  Nothing changes before it passes.
//   2. the build: a new database under a name no statement can give
//      ("[restoring <name>]"), left BEING_CREATED, receives the users,
//      roles, memberships, tables, pages and permissions; the pages are
//      checked again as they are copied, and must be the ones pass 1 saw.
//      Its errors name the target database, never the built one.
//   3. the swap: one catalogue transaction marks the old database
//      BEING_DROPPED (under a name of its own) and gives the new one the
//      name and the status ONLINE, and gives the target as default
//      database to the archive's logins that have it as theirs but were
//      left with trashdb (made, in the same run of the server, by the
//      restore of another database while no database bore the name);
//      then the old files and rows go.
// A failure in pass 2 removes the new database and leaves the old one as it
// was.  A stop of the process before the swap leaves the old database and a
// BEING_CREATED one, after it the restored database and a BEING_DROPPED
// one; the start-up clean-up removes the leftover in both cases.  Logins
// are server objects: those made in pass 2 stay when it fails.  Each is
// made whole in one catalogue commit (hash, language, default database,
// disabled flag), so a RESTORE stopped at any moment (an error, the
// client gone, a kill) leaves every login it made as its archive holds it.
//
// A login of the archive that the server has keeps what it has, whatever
// the archive says of it (its default database, trashdb included, and its
// language, password and disabled flag).  A new one whose default database the server
// does not have (the archive may come from a machine that is gone, or the
// database was dropped or renamed after the login named it) is made with
// trashdb, and a message names the login and the database.
//
// The reading stops between any two 32 KB of the archive when the session
// is cancelled or the server shuts down.
//
// The old database's pages are dropped from the shared read cache at the
// swap; table ids are never given twice, so no page of it can be asked for
// again.  The session's write cache holds nothing: RESTORE is refused in a
// transaction, and every catalogue step commits its own pages.
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ast/statements_ddl.h"
#include "btree/btree.h"
#include "cache/gcache.h"
#include "cache/page.h"
#include "dict/dict.h"
#include "dict/show.h"
#include "hashing/hashing.h"
#include "lang/lang.h"
#include "lex/lexer.h"
#include "platform/files.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/sprintf.h"
#include "stmt/backup.h"
#include "stmt/backup_archive.h"
#include "stmt/catalogue.h"
#include "stmt/file_paths.h"

namespace stmt {

using quarn::Err;

namespace {

// The limits of text entries are BACKUP's too (backup_archive.h): it
// writes no entry beyond them.
constexpr size_t LINE_LIMIT = static_cast<size_t>(SECTION_LINE_LIMIT);

Err restore_error(quarn::Arg what) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_RESTORE_IO_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::move(what));
}
Err section_error(std::string_view section, quarn::Arg why) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_RESTORE_SECTION_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::string(section), std::move(why));
}
Err attribute_missing(std::string_view section, std::string_view attribute) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_RESTORE_ATTRIBUTE_MISSING, quarn::ERROR_BATCH_ABORT,
                          std::string(section), std::string(attribute));
}

std::string table_entry(int64_t n, std::string_view last) {
  return Backup_entry_name({"tables", quarn::Sprintf("gtable%d", n), last});
}

using Attributes = std::map<std::string, std::string>;

struct Line {
  int64_t no;  // from 1, blank lines counted
  std::string text;
};

// The non-blank lines of a text section; a line longer than the limit
// fails (1493).
std::pair<std::vector<Line>, Err> section_lines(std::string_view section, std::string_view text) {
  std::vector<Line> out;
  int64_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const size_t nl = text.find('\n');
    const size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    if (len > LINE_LIMIT)
      return {{}, restore_error(quarn::Sprintf("section %s: line %d is longer than %d bytes", section, line_no,
                                               static_cast<int64_t>(LINE_LIMIT)))};
    std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl);
    text.remove_prefix(len);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\v\f") == std::string_view::npos) continue;
    out.push_back({line_no, std::string(line)});
  }
  return {out, nullptr};
}

// One line of a principal section: its number and its attributes.
struct Attribute_line {
  int64_t no;
  Attributes a;
};

// The non-blank lines of a text section as attribute maps; `required` are
// looked up in order (1520), and `names` among them must not be empty.
std::pair<std::vector<Attribute_line>, Err> parse_section(std::string_view section, std::string_view text,
                                                          std::initializer_list<const char*> required,
                                                          std::initializer_list<const char*> names) {
  auto [lines, lerr] = section_lines(section, text);
  if (lerr) return {{}, lerr};
  std::vector<Attribute_line> out;
  for (const Line& line : lines) {
    auto [m, err] = map_from_backup_line(section, line.text);
    if (err) return {{}, err};
    if (m.empty()) continue;
    for (const char* a : required)
      if (!m.count(a)) return {{}, attribute_missing(section, a)};
    for (const char* a : names)
      if (m[a].empty()) return {{}, section_error(section, quarn::Sprintf("line %d: %s is empty", line.no, a))};
    out.push_back({line.no, std::move(m)});
  }
  return {out, nullptr};
}

Err line_error(std::string_view section, int64_t no, std::string_view why) {
  return section_error(section, quarn::Sprintf("line %d: %s", no, why));
}

// Whether a statement can give the name: the lexer reads "[name]" as one
// identifier whose word (lower case, NFC, at most 128 bytes) is the name
// itself.  The catalogue holds no other names; one it held could not be
// named by any statement, and so never be dropped.
bool statement_name(std::string_view name) {
  if (name.empty() || name.find(']') != std::string_view::npos) return false;
  lex::Lexer lx;
  if (lx.Attach_batch("[" + std::string(name) + "]")) return false;
  if (lx.Eat_next_lexeme()) return false;
  return lx.Current_lexeme.Lex_type == lex::LEX_IDENTPART && lx.Current_lexeme.Lex_word == name && lx.At_EOS();
}

// A table's script as RESTORE takes it: one CREATE TABLE statement.  The
// line of a key on "rowid" is a comment, which the parser passes over to
// name the key itself: the key keeps the name that line gives (one an
// ALTER INDEX gave it), unless that is no name a statement can give or
// the name of one of the table's indexes (1521).  An archive whose line
// holds the name the parser makes is read as before.
std::tuple<std::string, quarn::GTabledef_ref, Err> table_of_script(const std::string& database,
                                                                  const std::string& entry,
                                                                  const std::string& script) {
  auto [schema, g, gerr] = ast::Get_gtabledef_from_create_table_script(database, script, true);
  if (gerr) {
    Err e = section_error(entry, "not a single CREATE TABLE statement");
    e->More_info("%s", gerr->Error_short());
    return {{}, nullptr, e};
  }
  quarn::Tabledef& base = *g->Base;
  const bool heap = base.Td_cluster_type == quarn::TD_CLUSTERED && base.Td_nk.size() == 1 &&
                    base.Td_nk.front()->Cd_autonum == quarn::AUTONUM_ROWID;
  if (!heap) return {schema, g, nullptr};
  const std::string key = dict::Commented_rowid_key_name(script);
  if (key.empty() || key == base.Td_index_name) return {schema, g, nullptr};
  if (!statement_name(key)) return {{}, nullptr, section_error(entry, "the key's name is not a name")};
  if (g->Indexmap.count(key))
    return {{}, nullptr, section_error(entry, quarn::Sprintf("the key's name %s is an index's", key))};
  base.Td_index_name = key;
  base.Td_index_name_original = key;
  return {schema, g, nullptr};
}

struct Permission_line {
  std::string principal;
  uint16_t grant = 0;
  uint16_t deny = 0;
  // With NO_USER: a principal the database will not have; the line is
  // passed over with a message.
  bool passed_over = false;
};

struct Table_plan {
  std::string script;
  std::vector<std::string> indexes;  // by position J
  std::vector<Permission_line> permissions;
  std::vector<uint32_t> page_crcs;  // base, then index J
};

struct Plan {
  std::string archived_name;
  std::string date;
  std::vector<Attribute_line> logins, users, roles, memberships;
  std::string owner;
  // The principals the new database will have.
  std::set<std::string> principals{"dbo", "public"};
  std::vector<Table_plan> tables;
};

// The principal sections as the catalogue will take them: every name one
// a statement can give (default databases too; whether one exists is
// asked when its login is made), every hash of the stored form, every
// language one that CREATE LOGIN accepts (stored normalised, as it stores
// it); the owner and every user's login a login of the server or of the
// archive, each login the user of at most one principal; each user and
// role named once and apart from dbo and public; each membership between
// principals the database will have, into a role.  The first fault names
// its entry and line.
Err check_principals(Plan& plan) {
  const std::string logins = Backup_entry_name({"logins"});
  std::set<std::string> archive_logins;
  for (Attribute_line& l : plan.logins) {
    Attributes& a = l.a;
    if (!statement_name(a["login"])) return line_error(logins, l.no, "login is not a name");
    if (!hashing::Is_hash_text(a["hash"])) return line_error(logins, l.no, "hash is not a password hash");
    if (!statement_name(a["default_database"])) return line_error(logins, l.no, "default_database is not a name");
    auto [language, lerr] = lang::Normalize_language(a["default_language"]);
    if (lerr) return line_error(logins, l.no, quarn::Sprintf("no language %s", a["default_language"]));
    a["default_language"] = language;
    archive_logins.insert(a["login"]);
  }
  auto login_known = [&](const std::string& name) {
    return archive_logins.count(name) != 0 || dict::MASTER.Get_syslogin_id(name).second;
  };
  const std::string owner = Backup_entry_name({"db_owner"});
  if (!statement_name(plan.owner) || !login_known(plan.owner))
    return section_error(owner, quarn::Sprintf("no login %s", plan.owner));

  const std::string users = Backup_entry_name({"users"});
  // Logins that have a user in the database: dbo's is the owner.
  std::set<std::string> mapped{plan.owner};
  for (const Attribute_line& l : plan.users) {
    const std::string& user = l.a.at("user");
    const std::string& login = l.a.at("for_login");
    if (!statement_name(user)) return line_error(users, l.no, "user is not a name");
    if (user == "dbo") continue;
    if (!statement_name(login) || !login_known(login) || login == "sa")
      return line_error(users, l.no, quarn::Sprintf("no login %s", login));
    if (!mapped.insert(login).second) return line_error(users, l.no, quarn::Sprintf("login %s has a user", login));
    if (!plan.principals.insert(user).second) return line_error(users, l.no, quarn::Sprintf("%s twice", user));
  }
  const std::string roles = Backup_entry_name({"roles"});
  std::set<std::string> role_names{"public"};
  for (const Attribute_line& l : plan.roles) {
    const std::string& role = l.a.at("role");
    if (!statement_name(role)) return line_error(roles, l.no, "role is not a name");
    if (!plan.principals.insert(role).second) return line_error(roles, l.no, quarn::Sprintf("%s twice", role));
    role_names.insert(role);
  }
  const std::string memberships = Backup_entry_name({"memberships"});
  for (const Attribute_line& l : plan.memberships) {
    const std::string& principal = l.a.at("principal");
    const std::string& role = l.a.at("member_of");
    if (!plan.principals.count(principal)) return line_error(memberships, l.no, quarn::Sprintf("no %s", principal));
    if (!role_names.count(role)) return line_error(memberships, l.no, quarn::Sprintf("no role %s", role));
  }
  return nullptr;
}

// The checks of one page file, page by page: what the read cache checks
// (its own number at its position, a known type, tuple offsets inside the
// page) with the table id of the file's first page, the same identifiers
// on every page, the zone allocator at 0 and the table-info page at 1, and
// every page link below the page count.
class Page_file_check {
 public:
  Page_file_check(int64_t size, bool base, int64_t base_tblid)
      : pages_(static_cast<uint64_t>(size) / cache::PAGE_SIZE), base_(base), base_tblid_(base_tblid) {}

  std::string operator()(int64_t no, const cache::Page& p) {
    crc_ = static_cast<uint32_t>(crc32(crc_, p.Pg_canvas.data(), static_cast<uInt>(cache::PAGE_SIZE)));
    if (no == 0) {
      tblid_ = p.Pg_tblid();
      dbid_ = p.Pg_dbid();
      schid_ = p.Pg_schid();
      gtblid_ = p.Pg_base_gtblid();
      if (base_ && gtblid_ != tblid_) return "page 0: base table id differs from the table id";
      if (!base_ && gtblid_ != base_tblid_) return "page 0: index of another table";
    }
    const std::string where = quarn::Sprintf("page %d: ", no);
    if (std::string why = cache::Check_page_image(p, tblid_, static_cast<cache::Page_no_t>(no)); !why.empty())
      return where + why;
    if (p.Pg_dbid() != dbid_ || p.Pg_schid() != schid_ || p.Pg_base_gtblid() != gtblid_)
      return where + "identifiers differ from page 0";
    if (p.Pg_td_type() != (base_ ? quarn::TD_TYPE_BASE_TABLE : quarn::TD_TYPE_INDEX_TABLE))
      return where + "base or index flag is wrong";
    const cache::Pg_type_t type = p.Pg_type();
    if (no == 0 && type != cache::PAGE_TYPE_ZONE_ALLOCATOR) return where + "not a zone allocator";
    if (no == static_cast<int64_t>(cache::INFO_PAGE_NO) && type != cache::PAGE_TYPE_TABLE_INFO)
      return where + "not the table-info page";
    if (type == cache::PAGE_TYPE_LEAF || type == cache::PAGE_TYPE_NODE) {
      if (!p.Has_no_prev() && p.Pg_prev_no() >= pages_) return where + "previous page beyond the file";
      if (!p.Has_no_next() && p.Pg_next_no() >= pages_) return where + "next page beyond the file";
      if (p.Pg_bottom_target_page_no() >= pages_) return where + "bottom target beyond the file";
    }
    if (type == cache::PAGE_TYPE_TABLE_INFO && p.Pinf_root_page_no() >= pages_)
      return where + "root page beyond the file";
    return "";
  }

  uint32_t Crc() const { return crc_; }
  int64_t Tblid() const { return tblid_; }

 private:
  uint64_t pages_;
  bool base_;
  int64_t base_tblid_;
  int64_t tblid_ = 0, dbid_ = 0, schid_ = 0, gtblid_ = 0;
  uint32_t crc_ = 0;
};

// Advances to the entry `name` (1521 "entry not found" when another one
// comes, the reader's failure text when it fails).
Err next_entry(std::string_view name, Tar_reader& r) {
  switch (r.Next()) {
    case Tar_reader::Next_t::END: return section_error(name, "entry not found");
    case Tar_reader::Next_t::FAILED: return section_error(name, r.Failure());
    case Tar_reader::Next_t::ENTRY: break;
  }
  if (r.Entry_name() != name) return section_error(name, "entry not found");
  return nullptr;
}

// The data of the entry the reader stands on, at most `limit` bytes.
std::pair<std::string, Err> read_current_entry(std::string_view name, Tar_reader& r, int64_t limit) {
  if (r.Entry_size() > limit) return {"", section_error(name, Over_entry_limit_text(r.Entry_size(), limit))};
  std::string text(static_cast<size_t>(r.Entry_size()), '\0');
  size_t have = 0;
  while (have < text.size()) {
    auto [got, e] = r.Read(text.data() + have, text.size() - have);
    if (!e.empty()) return {"", section_error(name, e)};
    if (got == 0) break;
    have += got;
  }
  text.resize(have);
  return {text, nullptr};
}

// A page-file entry's size: whole pages, at least the zone allocator and
// the table-info page.
Err check_page_file_size(std::string_view name, int64_t size) {
  if (size % static_cast<int64_t>(cache::PAGE_SIZE) != 0 || size < 2 * static_cast<int64_t>(cache::PAGE_SIZE))
    return section_error(name, quarn::Sprintf("size %d is not a page file", size));
  return nullptr;
}

// The entries up to the first whose name ends with "info_tables", headers
// only.
Err skip_to_info_tables(Tar_reader& r) {
  for (;;) {
    switch (r.Next()) {
      case Tar_reader::Next_t::END: return restore_error("end of archive before the info_tables entry");
      case Tar_reader::Next_t::FAILED: return restore_error(r.Failure());
      case Tar_reader::Next_t::ENTRY: break;
    }
    const std::string& n = r.Entry_name();
    if (n.size() >= 11 && n.compare(n.size() - 11, 11, "info_tables") == 0) return nullptr;
  }
}

// A page file kept in "tempdir", read by page for the tree's check.
class Kept_file final : public btree::Tree_file {
 public:
  Kept_file(platform::File& f, uint64_t pages) : f_(f), pages_(pages) {}
  uint64_t Page_count() const override { return pages_; }
  std::string Read(cache::Page_no_t no, cache::Page& out) override {
    auto [got, err] = f_.Read_at(out.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(no * cache::PAGE_SIZE));
    if (err) return err.Text();
    return got == cache::PAGE_SIZE ? "" : "short read";
  }

 private:
  platform::File& f_;
  uint64_t pages_;
};

// A fault of an archive's page file: the entry and the fault, whole (the
// texts are the check's own, with page numbers only).
Err check_fault(std::string_view entry, const std::string& why) {
  Err e = section_error(entry, "");
  e->Message_args = {quarn::Arg(std::string(entry)), quarn::Arg(why)};
  return e;
}

// Pass 1: the whole archive, into the plan; nothing changes.
Err validate(quarn::Context& ctx, const std::string& target, const quarn::Restore_params& p, Tar_reader& r,
             const std::function<Err()>& poll, Plan& plan) {
  {
    auto [name, err] = read_next_key_value_entry_from_tar(Backup_entry_name({"database"}), "database_name", r);
    if (err) return err;
    plan.archived_name = name;
  }
  if (plan.archived_name != target && !p.Rt_replace)
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_RESTORE_NEED_REPLACE_OPTION,
                            quarn::ERROR_BATCH_ABORT, target, plan.archived_name);
  {
    auto [date, err] = read_next_key_value_entry_from_tar(Backup_entry_name({"date"}), "backup_date", r);
    if (err) return err;
    plan.date = date;
  }
  if (!p.Rt_no_user) {
    auto section = [&](const char* last, std::vector<Attribute_line>& out, std::initializer_list<const char*> required,
                       std::initializer_list<const char*> names) -> Err {
      const std::string name = Backup_entry_name({last});
      auto [text, err] = read_next_string_entry_from_tar(name, r, SECTION_ENTRY_LIMIT);
      if (err) return err;
      auto [lines, perr] = parse_section(name, text, required, names);
      if (perr) return perr;
      out = std::move(lines);
      return nullptr;
    };
    if (Err e = section("logins", plan.logins,
                        {"login", "user_name", "hash", "default_database", "default_language", "disabled"},
                        {"login", "user_name", "default_database"}))
      return e;
    const std::string owner_name = Backup_entry_name({"db_owner"});
    auto [owner, oerr] = read_next_key_value_entry_from_tar(owner_name, "db_owner", r);
    if (oerr) return oerr;
    if (owner.empty()) return section_error(owner_name, "db_owner is empty");
    plan.owner = owner;
    if (Err e = section("users", plan.users, {"user", "for_login"}, {"user", "for_login"})) return e;
    if (Err e = section("roles", plan.roles, {"role"}, {"role"})) return e;
    if (Err e = section("memberships", plan.memberships, {"principal", "member_of"}, {"principal", "member_of"}))
      return e;
    if (Err e = check_principals(plan)) return e;
  }
  if (Err e = skip_to_info_tables(r)) return e;
  const std::string info_name = r.Entry_name();
  int64_t count = -1;
  {
    auto [text, terr] = read_current_entry(info_name, r, ONE_LINE_ENTRY_LIMIT);
    if (terr) return terr;
    std::string rest;
    auto [pair, perr] = eat_key_value_pair(info_name, text, &rest);
    if (perr) return perr;
    if (pair.key != "count_of_tables") return section_error(info_name, "key count_of_tables not found");
    if (pair.val.empty() || pair.val.size() > 9 || pair.val.find_first_not_of("0123456789") != std::string::npos)
      return section_error(info_name, "count_of_tables is not a count");
    count = std::stoll(pair.val);
  }

  std::set<std::string> table_names;
  for (int64_t n = 0;; ++n) {
    const std::string script_name = table_entry(n, "script");
    // The end of the archive is accepted only where a table would begin.
    const Tar_reader::Next_t next = r.Next();
    if (next == Tar_reader::Next_t::END) break;
    if (next == Tar_reader::Next_t::FAILED) return section_error(script_name, r.Failure());
    if (r.Entry_name() != script_name) return section_error(script_name, "entry not found");
    Table_plan t;
    {
      auto [text, terr] = read_current_entry(script_name, r, SCRIPT_ENTRY_LIMIT);
      if (terr) return terr;
      t.script = std::move(text);
    }
    auto [schema, g, gerr] = table_of_script(target, script_name, t.script);
    if (gerr) return gerr;
    if (!table_names.insert(g->Gtable_name).second)
      return section_error(script_name, quarn::Sprintf("table %s twice", g->Gtable_name));

    const std::string i2f = table_entry(n, "index2file");
    auto [i2f_text, ierr] = read_next_string_entry_from_tar(i2f, r, SECTION_ENTRY_LIMIT);
    if (ierr) return ierr;
    auto [i2f_lines, lerr] = section_lines(i2f, i2f_text);
    if (lerr) return lerr;
    std::set<std::string> seen;
    for (const Line& line : i2f_lines) {
      std::string rest;
      auto [pair, perr] = eat_key_value_pair(i2f, line.text, &rest);
      if (perr) return perr;
      if (pair.key != quarn::Sprintf("index%d", static_cast<int64_t>(t.indexes.size())))
        return section_error(i2f, "index key not found");
      if (!rest.empty()) return section_error(i2f, "index2file entry not valid");
      if (!g->Indexmap.count(pair.val) || !seen.insert(pair.val).second)
        return section_error(i2f, "index Tabledef not found");
      t.indexes.push_back(pair.val);
    }
    if (t.indexes.size() != g->Indexmap.size())
      return section_error(i2f, "index2file does not list every index of the script");

    int64_t base_tblid = 0;
    uint64_t base_rows = 0;
    // Each index against the rows its table holds.
    std::vector<btree::Index_rows_check> index_rows;
    for (const std::string& index : t.indexes) index_rows.emplace_back(*g->Indexmap.at(index));
    for (int64_t j = -1; j < static_cast<int64_t>(t.indexes.size()); ++j) {
      const std::string name = j < 0 ? table_entry(n, "base") : table_entry(n, quarn::Sprintf("index%d", j));
      if (Err e = next_entry(name, r)) return e;
      const int64_t size = r.Entry_size();
      if (Err e = check_page_file_size(name, size)) return e;
      // The file is kept while its tree is walked: an unnamed file, gone
      // when it is closed or the process stops.
      auto [kept, kerr] = platform::Create_unnamed_file("tempdir");
      if (kerr) return restore_error(kerr.Text());
      Page_file_check check(size, j < 0, base_tblid);
      auto [bytes, serr] = scan_page_entry(ctx, name, r, std::ref(check), &kept);
      if (serr) return serr;
      if (bytes != size)
        return section_error(name, quarn::Sprintf("file length mismatch (%d != %d)", bytes, size));
      if (j < 0) base_tblid = check.Tblid();
      t.page_crcs.push_back(check.Crc());
      // The tree against the script's columns, under the archive's ids.
      quarn::Tabledef td = j < 0 ? *g->Base : *g->Indexmap.at(t.indexes[static_cast<size_t>(j)]);
      td.Td_tblid = check.Tblid();
      Kept_file pages(kept, static_cast<uint64_t>(size) / cache::PAGE_SIZE);
      const std::function<void(std::string_view)> each_record = [&](std::string_view record) {
        if (j < 0)
          for (btree::Index_rows_check& c : index_rows) c.Add_base_record(record);
        else
          index_rows[static_cast<size_t>(j)].Add_index_record(record);
      };
      const btree::Tree_file_check tree = btree::Check_tree_file(td, pages, poll, each_record);
      if (tree.stopped) return tree.stopped;
      if (!tree.fault.empty()) return check_fault(name, tree.fault);
      // Every row of a table has its record in each index, and nothing
      // else is there: a reader would take a record without its row for
      // one, and a DELETE that does not find a row's record stops the
      // server.
      if (j < 0)
        base_rows = tree.rows;
      else if (tree.rows != base_rows)
        return check_fault(name, quarn::Sprintf("the index holds %d rows, its table %d", tree.rows, base_rows));
      else if (!index_rows[static_cast<size_t>(j)].Holds_the_rows())
        return check_fault(name, "the index's records are not those of its table's rows");
    }

    const std::string perm_name = table_entry(n, "permissions");
    auto [perm_text, permerr] = read_next_string_entry_from_tar(perm_name, r, SECTION_ENTRY_LIMIT);
    if (permerr) return permerr;
    auto [perm_lines, plerr] = section_lines(perm_name, perm_text);
    if (plerr) return plerr;
    for (const Line& line : perm_lines) {
      std::string rest;
      auto [first, ferr] = eat_key_value_pair(perm_name, line.text, &rest);
      if (ferr) return ferr;
      if (first.key != "principal") return section_error(perm_name, "principal key not found");
      if (first.val.empty()) return section_error(perm_name, "principal is empty");
      // Without NO_USER the archive's own principal sections say who the
      // database will have; with it only dbo and public are there, and the
      // others' permissions go with them.
      const bool known = plan.principals.count(first.val) != 0;
      if (!known && !p.Rt_no_user) return section_error(perm_name, quarn::Sprintf("no principal %s", first.val));
      if (!known && !statement_name(first.val)) return section_error(perm_name, "principal is not a name");
      std::string tail;
      auto [second, serr] = eat_key_value_pair(perm_name, rest, &tail);
      if (serr) return serr;
      Permission_line pl{first.val, 0, 0, !known};
      if (second.key == "grant")
        pl.grant = rt_permissions_table(second.val);
      else if (second.key == "deny")
        pl.deny = rt_permissions_table(second.val);
      else
        return section_error(perm_name, "grant or deny key not found");
      if (!tail.empty()) return section_error(perm_name, "permission entry not valid");
      t.permissions.push_back(std::move(pl));
    }
    plan.tables.push_back(std::move(t));
  }
  if (static_cast<int64_t>(plan.tables.size()) != count)
    return section_error(info_name, quarn::Sprintf("count_of_tables is %d, the archive holds %d", count,
                                                   static_cast<int64_t>(plan.tables.size())));
  if (std::string e = r.Close(); !e.empty()) return restore_error(e);
  return nullptr;
}

// Pass 2 without the principals: the tables of the plan into the database
// `built`, their pages from a second reading of the archive.
Err build_tables(quarn::Context& ctx, const std::string& target, const std::string& built,
                 const quarn::Restore_params& p, const Plan& plan, Tar_reader& r, std::vector<int64_t>& new_ids) {
  // The first entries were all checked; pass over them.
  if (Err e = skip_to_info_tables(r)) return e;
  for (size_t n = 0; n < plan.tables.size(); ++n) {
    const Table_plan& t = plan.tables[n];
    const int64_t tn = static_cast<int64_t>(n);
    const std::string script_name = table_entry(tn, "script");
    auto [script, serr] = read_next_string_entry_from_tar(script_name, r, SCRIPT_ENTRY_LIMIT);
    if (serr) return serr;
    if (script != t.script) return section_error(script_name, "archive changed while being restored");
    auto [schema, g, gerr] = table_of_script(built, script_name, script);
    if (gerr) return gerr;
    if (Err e = ctx.Send_MESSAGE("Create table [%s].[%s].[%s].", target, schema, g->Gtable_name)) return e;
    if (Err e = CREATE_TABLE(ctx, built, schema, g)) return e;
    new_ids.push_back(g->Base->Td_tblid);
    if (Err e = next_entry(table_entry(tn, "index2file"), r)) return e;

    int64_t base_tblid = 0;
    for (int64_t j = -1; j < static_cast<int64_t>(t.indexes.size()); ++j) {
      const std::string name = j < 0 ? table_entry(tn, "base") : table_entry(tn, quarn::Sprintf("index%d", j));
      if (Err e = next_entry(name, r)) return e;
      const quarn::Tabledef* td = g->Base.get();
      if (j >= 0) {
        if (p.Rt_verbose)
          if (Err e = ctx.Send_MESSAGE("    create index [%s].", t.indexes[j])) return e;
        td = g->Indexmap.at(t.indexes[j]).get();
        new_ids.push_back(td->Td_tblid);
      }
      const int64_t size = r.Entry_size();
      if (Err e = check_page_file_size(name, size)) return e;
      Page_file_check check(size, j < 0, base_tblid);
      auto [bytes, cerr] = restore_backup_tablefile(ctx, name, *td, r, std::ref(check));
      if (cerr) return cerr;
      if (bytes != size)
        return section_error(name, quarn::Sprintf("file length mismatch (%d != %d) for restore %s", bytes, size,
                                                  td->Td_file_path));
      if (check.Crc() != t.page_crcs[static_cast<size_t>(j + 1)])
        return section_error(name, "archive changed while being restored");
      if (j < 0) base_tblid = check.Tblid();
    }

    if (Err e = next_entry(table_entry(tn, "permissions"), r)) return e;
    const quarn::Object_qname_t q{built, schema, g->Gtable_name, g->Gtable_name_original};
    std::set<std::string> passed_over;
    for (const Permission_line& pl : t.permissions) {
      if (pl.passed_over) {
        if (passed_over.insert(pl.principal).second)
          if (Err e = ctx.Send_MESSAGE("Permissions of [%s] on table [%s].[%s].[%s] passed over: no user or role "
                                       "of that name restored.",
                                       pl.principal, target, schema, g->Gtable_name))
            return e;
        continue;
      }
      if (Err e = dict::MASTER.Grant_or_deny_syspermission_for_principals(
              ctx, q, static_cast<quarn::Permission_t>(pl.grant), static_cast<quarn::Permission_t>(pl.deny),
              {pl.principal}))
        return e;
    }
  }
  if (r.Next() != Tar_reader::Next_t::END) return restore_error("archive changed while being restored");
  if (std::string e = r.Close(); !e.empty()) return restore_error(e);
  return nullptr;
}

// Pass 2: the principals, then the tables.  A login whose default
// database is the target is made with it, while no database bears that
// name: the swap gives it one.  A new login whose default database is
// another one that does not exist is made with trashdb, and keeps it
// until a RESTORE makes that database.  A login the server has is left as
// it is.
Err build(quarn::Context& ctx, const std::string& target, const std::string& built, const quarn::Restore_params& p,
          const Plan& plan, platform::File& file, const std::function<Err()>& poll, std::vector<int64_t>& new_ids) {
  if (!p.Rt_no_user) {
    const bool target_exists = dict::MASTER.Get_sysdatabase_id(target).second;
    for (const Attribute_line& l : plan.logins) {
      const Attributes& m = l.a;
      const std::string& login = m.at("login");
      dict::Login_params lp;
      lp.Lgp_name = login;
      lp.Lgp_password_hash = m.at("hash");
      lp.Lgp_default_database = m.at("default_database");
      lp.Lgp_default_language = m.at("default_language");
      // Disabled in the same commit that makes it: a login is never seen
      // enabled that its archive holds disabled.
      const bool disabled = m.at("disabled") == "t";
      if (disabled) lp.Lgp_disable_option = "disable";
      bool default_missing = false;
      if (Err e = dict::MASTER.Add_syslogin_from_backup(ctx, lp, default_missing, target_exists ? "" : target)) {
        if (e->Message_id == quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE) continue;
        return e;
      }
      if (Err e = ctx.Send_MESSAGE("Created login [%s] for user [%s].", login, m.at("user_name"))) return e;
      if (default_missing)
        if (Err e = ctx.Send_MESSAGE("Login [%s]: default database [%s] not found, trashdb set instead.", login,
                                     m.at("default_database")))
          return e;
      if (disabled)
        if (Err e = ctx.Send_MESSAGE("Disable login [%s].", login)) return e;
    }
    if (plan.owner != "sa") {
      if (p.Rt_verbose)
        if (Err e = ctx.Send_MESSAGE("Database owner set to %s.", plan.owner)) return e;
      if (Err e = dict::MASTER.Change_authorization(ctx, built, plan.owner)) return e;
    }
    for (const Attribute_line& l : plan.users) {
      const std::string& user = l.a.at("user");
      if (user == "dbo") continue;
      if (p.Rt_verbose)
        if (Err e = ctx.Send_MESSAGE("Create user [%s] for login [%s].", user, l.a.at("for_login"))) return e;
      if (Err e = dict::MASTER.Add_sysprincipal_user(ctx, built, user, l.a.at("for_login"))) return e;
    }
    for (const Attribute_line& l : plan.roles) {
      if (p.Rt_verbose)
        if (Err e = ctx.Send_MESSAGE("Create role [%s].", l.a.at("role"))) return e;
      if (Err e = dict::MASTER.Add_sysprincipal_role(ctx, built, l.a.at("role"))) return e;
    }
    for (const Attribute_line& l : plan.memberships) {
      const std::string& principal = l.a.at("principal");
      const std::string& role = l.a.at("member_of");
      if (p.Rt_verbose)
        if (Err e = ctx.Send_MESSAGE("Principal [%s] is member of role [%s].", principal, role)) return e;
      if (Err e = dict::MASTER.Change_sysprincipal_role(ctx, built, role, "", principal, "")) return e;
    }
  }
  Tar_reader r(file);
  r.Set_poll(poll);
  if (std::string e = r.Open(); !e.empty()) return restore_error(e);
  Err e = build_tables(ctx, target, built, p, plan, r, new_ids);
  if (e && r.Stopped()) return r.Stopped();
  return e;
}

// An error of a step on the database built beside the target: its texts
// name the target instead (also where the name was cut short).
Err naming_target(Err e, const std::string& built, const std::string& target) {
  if (!e) return e;
  for (quarn::Arg& a : e->Message_args) {
    if (a.kind() != quarn::Arg::Kind::Text) continue;
    std::string& t = a.text();
    for (size_t at = 0; (at = t.find(built, at)) != std::string::npos; at += target.size())
      t.replace(at, built.size(), target);
    const size_t open = t.find("[restoring ");
    if (open != std::string::npos && t.size() >= 3 && t.compare(t.size() - 3, 3, "...") == 0 &&
        built.compare(0, t.size() - 3 - open, t, open, t.size() - 3 - open) == 0)
      t = t.substr(0, open) + target;
  }
  return e;
}

// Stops the reading of the archive: the session's cancel state, or a
// shutdown of the server.
Err restore_poll(quarn::Context& ctx) {
  if (Err e = ctx.Check_keepalive()) return e;
  if (quarn::Server_shutdown_flag_is_set()) return restore_error("the server is shutting down");
  return nullptr;
}

// No copy of a page of these tables stays in the shared read cache.  It
// allocates nothing (it runs on the way out of a batch memory ran out for):
// the ids are sorted where they are.
void drop_cached_pages(std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  cache::Gpage_cache& gpc = cache::GPAGE_CACHE;
  auto guard = gpc.Lock_all();
  gpc.For_each_lru_element_locked([&](cache::Page_cache_element* e) {
    if (std::binary_search(ids.begin(), ids.end(), e->pce_tblid)) gpc.discard_lru_element(e);
  });
}

}  // namespace

Err RESTORE(quarn::Context& ctx, const std::string& database_name, const std::string& filename,
            const quarn::Restore_params& p) {
  if (Err e = dict::MASTER.Check_is_SA(ctx)) return e;
  auto [where, perr] = Resolve_user_file(filename, File_area::DUMP, ctx.Ctx_login_id);
  if (perr) return perr;
  auto [file, ferr] = Open_user_file_for_reading(where);
  if (Err e = Refused_link_at_name(ferr, where)) return e;
  if (ferr) return restore_error(ferr.Text());

  const std::function<Err()> poll = [&ctx] { return restore_poll(ctx); };
  Plan plan;
  {
    Tar_reader r(file);
    r.Set_poll(poll);
    if (std::string e = r.Open(); !e.empty()) return restore_error(e);
    if (Err e = validate(ctx, database_name, p, r, poll, plan)) return r.Stopped() ? r.Stopped() : e;
  }

  if (Err e = ctx.Send_MESSAGE("Drop and create database [%s].", database_name)) return e;
  if (Err e = Refuse_in_transaction(ctx, "DROP DATABASE")) return e;
  if (Err e = dict::MASTER.Check_database_replaceable(ctx, database_name)) return e;

  const std::string built = "[restoring " + database_name + "]";
  // A database of that name is what a failed removal left: it goes first.
  if (Err e = dict::MASTER.Remove_sysdatabase(ctx, built);
      e && e->Message_id != quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS)
    return naming_target(e, built, database_name);
  if (Err e = dict::MASTER.Add_sysdatabase(ctx, built, false)) return naming_target(e, built, database_name);
  // From here to the swap, a failure takes the new database back; so does
  // memory that runs out (the one thing that throws), before the batch
  // gets its error: left in the catalogue, the new database stayed listed
  // until a restart or the next RESTORE of the name.
  std::vector<int64_t> new_ids, old_ids;
  Err failed;
  auto take_back = [&] {
    (void)dict::MASTER.Remove_sysdatabase(ctx, built);
    drop_cached_pages(new_ids);
  };
  try {
    failed = ctx.Send_MESSAGE("Restore database [%s] from backup file (database: [%s], date: %s).", database_name,
                              plan.archived_name, plan.date);
    if (!failed) failed = build(ctx, database_name, built, p, plan, file, poll, new_ids);
    if (!failed) {
      // The table files were written behind the read cache, which still
      // holds the pages their CREATE TABLE committed.
      drop_cached_pages(new_ids);
      // The logins of the database's users whose default database it is.
      std::set<std::string> users_logins{plan.owner};
      for (const Attribute_line& l : plan.users) users_logins.insert(l.a.at("for_login"));
      std::vector<std::string> default_to;
      for (const Attribute_line& l : plan.logins)
        if (l.a.at("default_database") == database_name && users_logins.count(l.a.at("login")))
          default_to.push_back(l.a.at("login"));
      std::tie(old_ids, failed) = dict::MASTER.Replace_sysdatabase(ctx, database_name, built, default_to);
    }
  } catch (...) {
    take_back();
    throw;
  }
  if (failed) {
    take_back();
    return naming_target(failed, built, database_name);
  }
  drop_cached_pages(old_ids);
  if (auto e = file.Close()) return restore_error(e.Text());
  return nullptr;
}

}  // namespace stmt
