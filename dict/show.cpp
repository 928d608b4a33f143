// The SHOW listings of the catalogue and the SQL scripts of its objects.
//
// Every listing follows one frame: the catalogue lock, the access check
// (sa or the dbo of any database), the collator of the statement's
// collation, the LIKE pattern, the header, the selection, one output text
// per object, the sort.  A failure returns no header and no items.
//
// The lock is held while the catalogue is read, never while a user's
// template runs: for TEMPLATE output each object's map is copied under the
// lock, the items are sorted, the lock is released, and only then does the
// template run over the maps, one after the other, under one work budget
// for the whole listing (run_templates).  A caller that passes a sink gets
// each text as soon as it is made, so no listing ever holds all its
// outputs at once.
#include "dict/show.h"

#include <algorithm>
#include <optional>

#include "dict/internal.h"
#include "like/like.h"
#include "quarn/collation.h"
#include "quarn/datatype.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/text_template.h"
#include "quarn/utf8.h"
#include "quarn/util.h"

namespace dict {

using quarn::Err;
using quarn::Permission_t;
using quarn::Show_params;

namespace {

template <class T>
int compare_smaller_first(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::string dashes(size_t n) { return std::string(n, '-'); }

// The title line (with its line feed) and the dash line of a header.
std::string make_header(std::string_view format, std::initializer_list<std::string_view> titles,
                        std::initializer_list<size_t> widths) {
  // Both lines go through the same format, so each dash run lands under its title. With "%-40s
  // %s" and widths {40, 24} the second line is 40 dashes, two blanks and 24 dashes. The format
  // must hold no line feed of its own: one is added to the title line alone.
  std::vector<quarn::Arg> t, d;
  for (auto s : titles) t.emplace_back(s);
  for (auto w : widths) d.emplace_back(dashes(w));
  return quarn::Sprintf_list(std::string(format) + "\n", t) + quarn::Sprintf_list(format, d);
}

// What every listing holds while it runs: the lock, the collator and the
// compiled pattern.
class Frame {
 public:
  // The lock is taken here, before the access check or any lookup runs. A listing that returns
  // early gives it up when its Frame is destroyed.
  explicit Frame(Dictionary_manager& dm) { lock_.emplace(dm); }

  // Access, collator; the pattern is parsed by Pattern (after the
  // listing's own preconditions).
  Err Start(Dictionary_manager& dm, const quarn::Context& ctx, const Show_params& sp) {
    // Access is checked first, so a caller without the right gets that error whatever else is
    // wrong with the statement.
    if (Err e = dm.check_is_SA_or_any_DBO(ctx)) return e;
    return Collation(sp);
  }
  // Kept apart from Start because Retrieve_tables_in_making needs the collator without the access
  // check. Until it has succeeded, coll must not be dereferenced.
  Err Collation(const Show_params& sp) {
    auto [c, e] = quarn::Get_collator(sp.Sh_server_default_collation);
    if (e) return e;
    coll = std::move(c);
    return nullptr;
  }
  Err Pattern(const Show_params& sp) {
    // Without LIKE there is nothing to parse, and the selection functions then never reach the
    // matcher.
    if (!sp.Sh_LIKE) return nullptr;
    // The parser's own error is not passed on: the user gets a conversion error that carries the
    // pattern as written.
    if (platform::Perr pe = like.Parse_likexp(sp.Sh_LIKE_pattern, -1))
      return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_CONV_REGEXPLIKE_BAD_STRING,
                              quarn::ERROR_BATCH_ABORT, sp.Sh_LIKE_pattern);
    return nullptr;
  }
  // Selection by the pattern, else by the exact name, else everything.
  bool Selected(const Show_params& sp, std::string_view name, std::string_view exact) {
    // A LIKE pattern takes precedence, and the exact name is then ignored. The two ways also
    // compare differently: the pattern goes through the collator, while the exact name must agree
    // byte for byte.
    if (sp.Sh_LIKE) return Matches(name);
    return exact.empty() || name == exact;
  }
  bool Matches(std::string_view name) {
    // The name is copied into a member string so that its capacity is reused from one object to
    // the next. Collation and Pattern must both have succeeded before this is called.
    buf_.assign(name);
    return like::Match(like, buf_, *coll);
  }
  // A table listing's selection by name: the pattern, else the name as a
  // prefix (the whole name with Sh_flag_unique), else every table.
  bool Table_selected(const Show_params& sp, const std::string& name) {
    if (sp.Sh_LIKE) return Matches(name);
    if (sp.Sh_object_name.empty()) return true;
    // With the object name "ord", both "ord" and "orders" are selected; with Sh_flag_unique it is
    // "ord" alone. Both tests are on bytes, not by the collator.
    return sp.Sh_flag_unique ? name == sp.Sh_object_name : name.starts_with(sp.Sh_object_name);
  }

  // Ends the reading of the catalogue: nothing the listing does after it
  // may look at the catalogue's collections.
  void Release() { lock_.reset(); }

  quarn::Collator_ref coll;
  like::Likexp_bundle like;

 private:
  // Optional so that Release can end the lock while coll and the pattern live on in the same
  // Frame.
  std::optional<Read_scope> lock_;
  std::string buf_;
};

// The maps a template runs over, one per item and in the items' order,
// copied from the catalogue under the lock (TEMPLATE output only).
using Template_maps = std::vector<quarn::Template_record>;

// Sorts the items by less, their maps with them.
template <class Item, class Less>
void sort_items(std::vector<Item>& items, Template_maps& maps, Less less) {
  // No maps means either another output type or an empty selection, so the items can be sorted in
  // place.
  if (maps.empty()) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  // Positions are sorted first, and items and maps are moved only afterwards, because less reads
  // the items by position while the sort runs. Items (b, a) give the order {1, 0}, and both
  // vectors are then rebuilt in it, so map k still belongs to item k. std::sort does not keep
  // equal elements in order, which is why the listings' comparisons end on an id.
  std::vector<size_t> order(items.size());
  for (size_t k = 0; k < order.size(); k++) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(items[a], items[b]); });
  std::vector<Item> sorted_items;
  Template_maps sorted_maps;
  sorted_items.reserve(items.size());
  sorted_maps.reserve(items.size());
  for (size_t k : order) {
    sorted_items.push_back(std::move(items[k]));
    sorted_maps.push_back(std::move(maps[k]));
  }
  items = std::move(sorted_items);
  maps = std::move(sorted_maps);
}

// TEMPLATE output, after the lock is released: runs the statement's
// template over each item's map in the items' order, all of them under one
// budget.  Each text goes to the sink as soon as it is made (the item's
// own text stays empty) or, without a sink, into the item.  The first
// failure ends the listing with 1496 and the engine's text; the sink's own
// failure is returned as it is.
template <class Item>
Err run_templates(const Show_params& sp, std::vector<Item>& items, Template_maps& maps, const Show_sink& sink) {
  // For the other output types the texts are already in the items, so the sink is not called for
  // them.
  if (sp.Sh_output_type != quarn::SH_OUTPUT_TEMPLATE) return nullptr;
  // Item and map are paired by position alone. A listing that skips an object must therefore skip
  // it before adding either of the two.
  quarn::Assert(maps.size() == items.size());
  quarn::Template_budget budget;
  for (size_t k = 0; k < items.size(); k++) {
    std::string text;
    // Without a template the text stays empty, but it is still delivered, so the sink is called
    // once for each item here too.
    if (sp.Sh_template) {
      auto [out, message] = sp.Sh_template->Execute(maps[k], budget);
      if (!message.empty())
        return quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_EXECUTE_TEMPLATE, quarn::ERROR_BATCH_ABORT,
                                message);
      text = std::move(out);
    }
    // The map has served its purpose, and dropping it now lets the memory shrink as the listing
    // advances.
    maps[k] = {};
    if (!sink) {
      items[k].Output_text = std::move(text);
    } else if (Err e = sink(text)) {
      // Texts handed to the sink before a failure stay delivered, although the listing returned to
      // the caller then holds only the error.
      return e;
    }
  }
  return nullptr;
}

// Builds a fresh listing that carries the error alone, so a header or items gathered before the
// failure are dropped.
template <class L>
L failed(Err e) {
  L r;
  r.Error = std::move(e);
  return r;
}

// The mark goes into the displayed text only. Items, template maps and scripts take the plain
// name, so sorting and quoting never see " (*)".
std::string shown_name(const std::string& name, int64_t system_flag) {
  return system_flag != 0 ? name + " (*)" : name;
}

}  // namespace

// ---- Quoting ----

int Compare_names(const quarn::Collator& coll, std::string_view a, std::string_view b) {
  // Equal bytes need no collator. A result of 0 does not mean the same name, though: the collator
  // may hold two different names equal, so a sort needs a further key after this one.
  if (a == b) return 0;
  return coll.Compare(a, b);
}

bool Name_less(const quarn::Collator& coll, std::string_view a, std::string_view b) {
  const int c = Compare_names(coll, a, b);
  // Names that the collator ties are ordered by their bytes, so two different names never compare
  // as equivalent. Under a collation that ignores case, "Ab" goes before "ab" because 'A' is 65
  // and 'a' is 97.
  return c != 0 ? c < 0 : a < b;
}

std::string Quote_name(std::string_view name) {
  std::string r;
  r.reserve(name.size() + 2);
  r += '[';
  // Only the closing bracket is doubled: a]b becomes [a]]b]. Going byte by byte is right for
  // UTF-8, since the bytes of a multibyte character are all 0x80 or above and cannot equal ']'.
  for (char c : name) {
    r += c;
    if (c == ']') r += ']';
  }
  r += ']';
  return r;
}

std::string Quote_escape(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  // Doubles the quotes but adds none around the text: it's becomes it''s, and Quote_literal makes
  // 'it''s' of it.
  for (char c : text) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r;
}

std::string Quote_literal(std::string_view text) { return "'" + Quote_escape(text) + "'"; }

// ---- Server parameters ----

namespace {

std::string sql_value(Server_parameter_t id, int64_t n, const std::string& s) {
  // The id decides whether the string or the integer is read, and how it is written: bracketed
  // name, quoted text, keyword or plain number. A parameter without a case here reaches the panic
  // below, so a new one must be added before it can be listed.
  switch (id) {
    case PARAM_SERVER_DEFAULT_COLLATION:
    case PARAM_SERVER_DEFAULT_DATABASE:
    case PARAM_SERVER_DEFAULT_LANGUAGE: return Quote_name(s);
    case PARAM_SERVER_SERVERNAME:
    case PARAM_SERVER_BULK_DIR:
    case PARAM_SERVER_DUMP_DIR: return Quote_literal(s);
    case PARAM_SERVER_QUOTED_IDENTIFIER: return n != 0 ? "ON" : "OFF";
    case PARAM_SERVER_LOGGING_LOCALTIME: return n != 0 ? "TRUE" : "FALSE";
    case PARAM_SERVER_WORKERS_MAX:
    case PARAM_SERVER_GLOBAL_PAGE_CACHE_MEMORY:
    case PARAM_SERVER_READ_TIMEOUT:
    case PARAM_SERVER_LOCK_TICKER_INTERVAL:
    case PARAM_SERVER_LOCK_TIMEOUT_TICKS_COUNT:
    case PARAM_SERVER_LOGGING_MAX_SIZE:
    case PARAM_SERVER_LOGGING_MAX_COUNT:
    case PARAM_SERVER_WCACHE_MEMORY_MAX:
    case PARAM_SERVER_WCACHE_MODIF_MAX:
    case PARAM_SERVER_BATCH_TEXT_MAX_SIZE:
    case PARAM_SERVER_BATCH_INSERTS_MAX_COUNT: return std::to_string(n);
  }
  quarn::Panic("unexpected ALTER SERVER PARAMETER");
}

}  // namespace

std::pair<std::string, std::string> quote_sysparameter_value(const Sysparameter& p) {
  // First comes the value in force, second the stored one. Both are formatted by the same rule, so
  // comparing the two texts is enough to tell whether they differ.
  return {sql_value(p.Param_id, p.Param_value_int, p.Param_value_string),
          sql_value(p.Param_id, p.Param_value_int_stored, p.Param_value_string_stored)};
}

std::string sql_creation_script_sysparameter(const Sysparameter& p) {
  const std::string v = quote_sysparameter_value(p).first;
  // The default collation is written as a comment, so running the script leaves the target's own
  // collation alone. Like the statement below, it shows the value in force and not the stored one.
  if (p.Param_id == PARAM_SERVER_DEFAULT_COLLATION) return quarn::Sprintf("-- %s = %s", p.Param_name, v);
  return quarn::Sprintf("ALTER SERVER PARAMETER SET %s = %s;", p.Param_name, v);
}

Show_listing<Show_sysparameter_item> Dictionary_manager::Retrieve_sorted_list_of_sysparameters(
    const quarn::Context& ctx, const Show_params& sp, const Show_sink& sink) {
  using L = Show_listing<Show_sysparameter_item>;
  Frame f(*this);
  if (Err e = f.Start(*this, ctx, sp)) return failed<L>(e);
  if (Err e = f.Pattern(sp)) return failed<L>(e);
  L r;
  r.Items.reserve(20);
  if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL)
    r.Header = make_header("%-40s  %s", {"PARAMETER", "VALUE"}, {40, 24});
  else if (sp.Sh_output_type == quarn::SH_OUTPUT_ID)
    r.Header = make_header("%-40s  %20s  %s", {"PARAMETER", "ID", "VALUE"}, {40, 20, 24});
  std::string out;
  Template_maps maps;
  for (const Sysparameter& p : dm_SYSPARAMETERS.param_array) {
    if (!f.Selected(sp, p.Param_name, sp.Sh_object_name)) continue;
    auto [now, stored] = quote_sysparameter_value(p);
    out.clear();
    switch (sp.Sh_output_type) {
      case quarn::SH_OUTPUT_NORMAL:
        out = quarn::Sprintf("%-40s  %s", p.Param_name, now);
        // The line is padded to 80 before the suffix so that suffixes align below each other. The
        // name column and its two blanks take 42, which leaves room for values of up to 38
        // characters; a longer value just pushes its suffix to the right.
        if (stored != now) out = quarn::Sprintf("%-80s (AFTER SERVER RESTART: %s)", out, stored);
        break;
      case quarn::SH_OUTPUT_ID:
        out = quarn::Sprintf("%-40s  %20d   %s", p.Param_name, static_cast<int64_t>(p.Param_id), now);
        // Same idea with the id column: 40 + 2 + 20 + 3 makes 65, so values of up to 35 characters
        // keep the suffix aligned at 100.
        if (stored != now) out = quarn::Sprintf("%-100s (AFTER SERVER RESTART: %s)", out, stored);
        break;
      case quarn::SH_OUTPUT_SQL: out = sql_creation_script_sysparameter(p); break;
      case quarn::SH_OUTPUT_TEMPLATE: {
        quarn::Template_record map{
            {"parameter_name", p.Param_name},
            {"parameter_id", quarn::Template_coded{p.Param_name, static_cast<int64_t>(p.Param_id)}},
            {"parameter_value", now}};
        maps.push_back(std::move(map));
        break;
      }
    }
    // For TEMPLATE output the text is still empty here; run_templates fills it in later when there
    // is no sink.
    r.Items.push_back({p.Param_name, p.Param_id, out});
  }
  // Parameters are listed by id, not by name, so the collator matters here for LIKE alone.
  sort_items(r.Items, maps, [](const auto& a, const auto& b) { return a.Param_id < b.Param_id; });
  f.Release();
  if (Err e = run_templates(sp, r.Items, maps, sink)) return failed<L>(e);
  return r;
}

// ---- Logins ----

std::string sql_creation_script_login(const Syslogin& lg, bool default_database_exists) {
  const std::string name = Quote_name(lg.Lg_name);
  // Names hold no line end (the lexer refuses one), so none ends a comment.
  std::string r;
  // A default database that is missing from the catalogue is replaced by trashdb, and a comment
  // line in front keeps the name that was lost.
  if (!default_database_exists)
    r = quarn::Sprintf("-- Login %s: default database %s not found, trashdb set instead.\n", name,
                       Quote_name(lg.Lg_default_database));
  const std::string defaults = quarn::Sprintf(
      "DEFAULT_DATABASE = %s, DEFAULT_LANGUAGE = %s",
      Quote_name(default_database_exists ? lg.Lg_default_database : std::string("trashdb")),
      Quote_name(lg.Lg_default_language));
  // A system login is not created: the script changes its two defaults and touches neither its
  // password nor its disabled state.
  if (lg.Lg_system_flag == 1) return r + quarn::Sprintf("ALTER LOGIN %s WITH %s;", name, defaults);
  // A login that is disabled at the source needs no note, because the script leaves it in that
  // same state.
  if (!lg.Lg_disabled_flag)
    r += quarn::Sprintf("-- login %s: enabled at the source, created disabled here because its password is "
                        "a placeholder; set its own password, then ENABLE it\n",
                        name);
  // CREATE and DISABLE belong together: the login starts with a placeholder password and must not
  // stay enabled with it.
  r += quarn::Sprintf("CREATE LOGIN %s WITH PASSWORD = %s, %s;\nALTER LOGIN %s DISABLE;", name,
                      Quote_literal(INITIAL_LOGIN_PASSWORD), defaults, name);
  return r;
}

Show_listing<Show_login_item> Dictionary_manager::Retrieve_sorted_list_of_logins(const quarn::Context& ctx,
                                                                                  const Show_params& sp,
    const Show_sink& sink) {
  using L = Show_listing<Show_login_item>;
  Frame f(*this);
  if (Err e = f.Start(*this, ctx, sp)) return failed<L>(e);
  if (Err e = f.Pattern(sp)) return failed<L>(e);
  L r;
  r.Items.reserve(10);
  if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL)
    r.Header = make_header("%-25s  %-25s  %-16s  %s", {"LOGIN", "DEFAULT DATABASE", "DEFAULT LANGUAGE", "INFO"},
                           {25, 25, 16, 10});
  else if (sp.Sh_output_type == quarn::SH_OUTPUT_ID)
    r.Header = make_header("%-25s  %20s  %-25s  %-16s  %s",
                           {"LOGIN", "ID", "DEFAULT DATABASE", "DEFAULT LANGUAGE", "INFO"}, {25, 20, 25, 16, 10});
  std::string out;
  Template_maps maps;
  for (const auto& [id, lgr] : dm_SYSLOGINS.login_id_map) {
    const Syslogin& lg = *lgr;
    if (!f.Selected(sp, lg.Lg_name, sp.Sh_object_name)) continue;
    const std::string shown = shown_name(lg.Lg_name, lg.Lg_system_flag);
    const char* info = lg.Lg_disabled_flag ? "(DISABLED)" : "";
    out.clear();
    switch (sp.Sh_output_type) {
      case quarn::SH_OUTPUT_NORMAL:
        out = quarn::Sprintf("%-25s  %-25s  %-16s  %s", shown, lg.Lg_default_database, lg.Lg_default_language,
                             info);
        // An enabled login has an empty info text, so the padding of the column before it would
        // end the line in blanks.
        out = std::string(quarn::Rtrim(out));
        break;
      case quarn::SH_OUTPUT_ID:
        out = quarn::Sprintf("%-25s  %20d  %-25s  %-16s  %s", shown, lg.Lg_login_id, lg.Lg_default_database,
                             lg.Lg_default_language, info);
        out = std::string(quarn::Rtrim(out));
        break;
      case quarn::SH_OUTPUT_SQL:
        // The existence test reads the catalogue, so it is made here under the lock and passed on
        // as a flag.
        out = sql_creation_script_login(lg, dm_SYSDATABASES.name_map.count(lg.Lg_default_database) != 0);
        break;
      case quarn::SH_OUTPUT_TEMPLATE: {
        quarn::Template_record map{{"login_name", lg.Lg_name},
                                   {"login_id", lg.Lg_login_id},
                                   {"default_database_name", lg.Lg_default_database},
                                   {"default_language", lg.Lg_default_language},
                                   {"disabled", lg.Lg_disabled_flag}};
        maps.push_back(std::move(map));
        break;
      }
    }
    r.Items.push_back({lg.Lg_name, lg.Lg_login_id, lg.Lg_system_flag, out});
  }
  const quarn::Collator& coll = *f.coll;
  sort_items(r.Items, maps, [&](const Show_login_item& a, const Show_login_item& b) {
    // System logins come first, then the names by the collator. The id settles names that the
    // collator holds equal.
    if (a.Login_system_flag != b.Login_system_flag) return a.Login_system_flag > b.Login_system_flag;
    if (int c = Compare_names(coll, a.Login_name, b.Login_name)) return c < 0;
    return a.Login_id < b.Login_id;
  });
  f.Release();
  if (Err e = run_templates(sp, r.Items, maps, sink)) return failed<L>(e);
  return r;
}

// ---- Databases ----

std::string sql_creation_script_database(const Sysdatabase& db) {
  std::string r;
  r.reserve(50);
  const std::string name = Quote_name(db.Db_name);
  // A system database gets no CREATE. If it is also online, read-write and multi-user, the whole
  // script is empty, while a user database in that state yields the single CREATE line.
  if (db.Db_system_flag == 0) r += quarn::Sprintf("CREATE DATABASE %s;\n", name);
  if (db.Db_status != DB_STATUS_ONLINE) r += quarn::Sprintf("ALTER DATABASE %s SET OFFLINE;\n", name);
  if (db.Db_mode != DB_MODE_READ_WRITE) r += quarn::Sprintf("ALTER DATABASE %s SET %s;\n", name, String(db.Db_mode));
  if (db.Db_access != DB_ACCESS_MULTI_USER)
    r += quarn::Sprintf("ALTER DATABASE %s SET %s;\n", name, String(db.Db_access));
  // The last line feed is dropped so that the caller decides what separates one script from the
  // next. The emptiness test is needed because back() on an empty string is undefined.
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

Show_listing<Show_database_item> Dictionary_manager::Retrieve_sorted_list_of_databases(
    const quarn::Context& ctx, const Show_params& sp,
    const Show_sink& sink) {
  using L = Show_listing<Show_database_item>;
  Frame f(*this);
  if (Err e = f.Start(*this, ctx, sp)) return failed<L>(e);
  // A named database that does not exist is an error, not an empty listing. This holds with LIKE
  // as well, where the name is checked here but the pattern makes the selection.
  if (!sp.Sh_database_name.empty()) {
    if (Err e = get_database(sp.Sh_database_name).second) return failed<L>(e);
  }
  if (Err e = f.Pattern(sp)) return failed<L>(e);
  L r;
  r.Items.reserve(10);
  if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL)
    r.Header = make_header("%-25s  %-25s  %s", {"DATABASE", "OWNER LOGIN NAME", "INFO"}, {25, 25, 10});
  else if (sp.Sh_output_type == quarn::SH_OUTPUT_ID)
    r.Header = make_header("%-25s  %20s  %-25s  %s", {"DATABASE", "ID", "OWNER LOGIN", "INFO"}, {25, 20, 25, 10});
  std::string out;
  Template_maps maps;
  for (const auto& [id, dbr] : dm_SYSDATABASES.dbid_map) {
    const Sysdatabase& db = *dbr;
    if (!f.Selected(sp, db.Db_name, sp.Sh_database_name)) continue;
    // The owner is found as the login behind the database's user "dbo". A failed lookup puts a
    // marker text in the owner column and does not end the listing.
    auto [owner_lg, oerr] = get_login_from_user_name(db.Db_dbid, "dbo");
    const std::string owner = oerr ? "### dbo not found ###" : owner_lg->Lg_name;
    std::string info = db.Database_info();
    if (!info.empty()) info = "(" + info + ")";
    const std::string shown = shown_name(db.Db_name, db.Db_system_flag);
    out.clear();
    switch (sp.Sh_output_type) {
      case quarn::SH_OUTPUT_NORMAL: out = quarn::Sprintf("%-25s  %-25s  %s", shown, owner, info); break;
      case quarn::SH_OUTPUT_ID:
        out = quarn::Sprintf("%-25s  %20d  %-25s  %s", shown, db.Db_dbid, owner, info);
        break;
      case quarn::SH_OUTPUT_SQL: out = sql_creation_script_database(db); break;
      case quarn::SH_OUTPUT_TEMPLATE: {
        quarn::Template_record map{{"database_name", db.Db_name},       {"database_id", db.Db_dbid},
                                   {"database_owner", owner},           {"database_status", String(db.Db_status)},
                                   {"database_mode", String(db.Db_mode)}, {"database_access", String(db.Db_access)}};
        maps.push_back(std::move(map));
        break;
      }
    }
    r.Items.push_back({db.Db_name, db.Db_dbid, db.Db_system_flag, out});
  }
  const quarn::Collator& coll = *f.coll;
  sort_items(r.Items, maps, [&](const Show_database_item& a, const Show_database_item& b) {
    if (a.System_flag != b.System_flag) return a.System_flag > b.System_flag;
    if (int c = Compare_names(coll, a.Database_name, b.Database_name)) return c < 0;
    return a.Dbid < b.Dbid;
  });
  f.Release();
  if (Err e = run_templates(sp, r.Items, maps, sink)) return failed<L>(e);
  return r;
}

// ---- Permissions ----

std::string Display_perm(Permission_t p) {
  // Each permission has a fixed place, so the text is four characters wide whatever is set: SELECT
  // with INSERT gives "S-I-". Bits other than these four are not shown.
  std::string r = "----";
  if (p & quarn::PERM_SELECT) r[0] = 'S';
  if (p & quarn::PERM_UPDATE) r[1] = 'U';
  if (p & quarn::PERM_INSERT) r[2] = 'I';
  if (p & quarn::PERM_DELETE) r[3] = 'D';
  return r;
}

std::string SQL_string(Permission_t p) {
  std::string r;
  // The words come in this order whatever the source of the bits, so SELECT with DELETE gives
  // "SELECT, DELETE". With none of the four bits set the result is empty, which the permission
  // script uses to leave out a statement.
  for (auto [bit, word] : {std::pair{quarn::PERM_SELECT, "SELECT"}, std::pair{quarn::PERM_INSERT, "INSERT"},
                           std::pair{quarn::PERM_UPDATE, "UPDATE"}, std::pair{quarn::PERM_DELETE, "DELETE"}}) {
    if ((p & bit) == 0) continue;
    if (!r.empty()) r += ", ";
    r += word;
  }
  return r;
}

std::string sql_creation_script_permissions(std::string_view, std::string_view schema_name,
                                            std::string_view table_name, const std::vector<Show_permissions>& list) {
  std::string r;
  r.reserve(100);
  // The statements name schema and table only. The database name is accepted as the first argument
  // but not written.
  const std::string object = Quote_name(schema_name) + "." + Quote_name(table_name);
  // One principal can yield both a GRANT and a DENY line, the GRANT first. The lines follow the
  // order of the list, so a caller that wants a stable script sorts it beforehand.
  for (const Show_permissions& e : list) {
    const std::string to = Quote_name(e.Pal_name);
    if (!SQL_string(e.Pm_grant).empty())
      r += quarn::Sprintf("GRANT %s ON %s TO %s;\n", SQL_string(e.Pm_grant), object, to);
    if (!SQL_string(e.Pm_deny).empty())
      r += quarn::Sprintf("DENY  %s ON %s TO %s;\n", SQL_string(e.Pm_deny), object, to);
  }
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

void Sort_permissions(std::vector<Show_permissions>& list, const quarn::Collator& coll, Show_perm_sort_by_t by) {
  // Checked before the sort so that the comparison can treat everything that is not BY_OBJECT as
  // BY_PRINCIPAL.
  if (by != SHOW_PERM_SORT_BY_OBJECT && by != SHOW_PERM_SORT_BY_PRINCIPAL) quarn::Panic("impossible");
  std::sort(list.begin(), list.end(), [&](const Show_permissions& a, const Show_permissions& b) {
    // The order must suit the list: get_permission_list_for_object leaves the database, schema and
    // object names unset, and get_permission_list_for_principal leaves Pal_RU and Pal_name unset.
    // Sorting by the unset names would fall through to the ids.
    if (by == SHOW_PERM_SORT_BY_OBJECT) {
      if (int c = Compare_names(coll, a.Database_name, b.Database_name)) return c < 0;
      if (int c = Compare_names(coll, a.Schema_name, b.Schema_name)) return c < 0;
      if (int c = Compare_names(coll, a.Object_name, b.Object_name)) return c < 0;
      return a.Objid < b.Objid;
    }
    // "R" is less than "U", so roles come before users.
    if (a.Pal_RU != b.Pal_RU) return a.Pal_RU < b.Pal_RU;
    if (int c = Compare_names(coll, a.Pal_name, b.Pal_name)) return c < 0;
    return a.Palid < b.Palid;
  });
}

std::vector<Show_permissions> Dictionary_manager::get_permission_list_for_object(int64_t gtblid) {
  // The caller must hold the catalogue lock, since the maps are read without taking it. The
  // entries returned are copies of names and bits, so they outlive the lock.
  quarn::Assert(dm_locked);
  std::vector<Show_permissions> r;
  for (const auto& [key, perm] : dm_SYSPERMISSIONS.key_map) {
    // The map is walked in full and filtered by object, so the cost grows with all permissions in
    // the catalogue, once per table listed.
    if (key.Objid != gtblid) continue;
    auto p = dm_SYSPRINCIPALS.palid_map.find(key.Palid);
    // A permission whose principal is gone means that the catalogue contradicts itself, which is
    // not something to report to the user as a plain error.
    if (p == dm_SYSPRINCIPALS.palid_map.end()) quarn::Panic(quarn::Sprintf("principal palid %d not found", key.Palid));
    Show_permissions e;
    e.Objid = key.Objid;
    e.Palid = key.Palid;
    e.Pal_RU = p->second->Pal_type == PAL_TYPE_ROLE ? "R" : "U";
    e.Pal_name = p->second->Pal_name;
    e.Pm_grant = perm.Pm_grant;
    e.Pm_deny = perm.Pm_deny;
    r.push_back(std::move(e));
  }
  return r;
}

std::vector<Show_permissions> Dictionary_manager::get_permission_list_for_principal(const quarn::Context& ctx,
                                                                                   int64_t palid) {
  quarn::Assert(dm_locked);
  std::vector<Show_permissions> r;
  for (const auto& [key, perm] : dm_SYSPERMISSIONS.key_map) {
    // The same in_making_elsewhere test guards the table listing, so a table hidden there does not
    // show up here through its permissions.
    if (key.Palid != palid || in_making_elsewhere(ctx, key.Objid)) continue;
    auto t = dm_SYSTABLES.gtblid_map.find(key.Objid);
    if (t == dm_SYSTABLES.gtblid_map.end()) quarn::Panic("impossible");
    Show_permissions e;
    e.Objid = key.Objid;
    e.Palid = key.Palid;
    std::tie(e.Database_name, e.Schema_name) = get_database_and_schema_name(t->second->Gdbid, t->second->Gschid);
    e.Object_name = t->second->Gtable_name;
    e.Pm_grant = perm.Pm_grant;
    e.Pm_deny = perm.Pm_deny;
    r.push_back(std::move(e));
  }
  return r;
}

// ---- Users and roles ----

namespace {

// Returns copies of the role names, not pointers into the catalogue, because the template maps
// that hold them are used after the lock is released. Name_less makes the order independent of the
// one in Pal_member_of.
std::vector<std::string> member_of_list(const Sysprincipal& p, const quarn::Collator& coll) {
  std::vector<std::string> r;
  if (p.Pal_member_of.empty()) return r;
  r.reserve(15);
  for (const Sysprincipal* role : p.Pal_member_of) r.push_back(role->Pal_name);
  std::sort(r.begin(), r.end(), [&](const std::string& a, const std::string& b) { return Name_less(coll, a, b); });
  return r;
}

std::string join(const std::vector<std::string>& list, std::string_view sep) {
  std::string r;
  for (size_t k = 0; k < list.size(); k++) {
    if (k) r += sep;
    r += list[k];
  }
  return r;
}

}  // namespace

std::string sql_creation_script_principals(const Sysprincipal& p, const Sysdatabase& db, const Syslogin* lg) {
  if (p.Pal_system_flag == PAL_SYSFLAG_DBO) {
    // "dbo" is not created but given its login by a change of ownership. When there is no login,
    // or it is a system login, nothing is written.
    if (lg == nullptr || lg->Lg_system_flag == 1) return "";
    return quarn::Sprintf("ALTER AUTHORIZATION ON DATABASE::%s TO %s;", Quote_name(db.Db_name),
                          Quote_name(lg->Lg_name));
  }
  // The system flags are tested before the type, so "public" yields no CREATE whatever its type
  // is.
  if (p.Pal_system_flag == PAL_SYSFLAG_PUBLIC) return "";
  if (p.Pal_type == PAL_TYPE_ROLE) return quarn::Sprintf("CREATE ROLE %s;", Quote_name(p.Pal_name));
  return quarn::Sprintf("CREATE USER %s FOR LOGIN %s;", Quote_name(p.Pal_name),
                        Quote_name(lg != nullptr ? lg->Lg_name : ""));
}

Show_principal_listing Dictionary_manager::Retrieve_sorted_list_of_principals(const quarn::Context& ctx,
                                                                              const Show_params& sp, Pal_type_t kind,
                                                                              const Show_sink& sink) {
  using L = Show_principal_listing;
  // Callers must have refused this combination already; it is treated as a programming error, not
  // a user's.
  if (sp.Sh_output_type == quarn::SH_OUTPUT_SQL && sp.Sh_option_ALL)
    quarn::Panic("ALL is not allowed with SH_OUTPUT_SQL");
  Frame f(*this);
  if (Err e = f.Start(*this, ctx, sp)) return failed<L>(e);
  // 0 stands for no restriction to one database.
  int64_t only_dbid = 0;
  if (!sp.Sh_database_name.empty()) {
    auto [db, e] = get_database(sp.Sh_database_name);
    if (e) return failed<L>(e);
    only_dbid = db->Db_dbid;
  }
  if (Err e = f.Pattern(sp)) return failed<L>(e);
  L r;
  r.Items.reserve(40);
  const char* first_title = kind == PAL_TYPE_USER ? "LOGIN" : "";
  const char* name_title = kind == PAL_TYPE_USER ? "USER, ROLE" : "ROLE";
  if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL)
    r.Header = make_header("%-30s  %-25s  %-2s %-25s  %s", {first_title, "DATABASE", "", name_title, "MEMBER OF"},
                           {30, 25, 2, 25, 25});
  else if (sp.Sh_output_type == quarn::SH_OUTPUT_ID)
    r.Header = make_header("%-30s  %-25s  %-2s %-25s  %20s  %s",
                           {first_title, "DATABASE", "", name_title, "ID", "MEMBER OF"}, {30, 25, 2, 25, 20, 25});
  const quarn::Collator& coll = *f.coll;
  std::string out;
  Template_maps maps;
  for (const auto& [palid, pr] : dm_SYSPRINCIPALS.palid_map) {
    const Sysprincipal& p = *pr;
    if (only_dbid != 0 && p.Pal_dbid != only_dbid) continue;
    // Asking for roles lists roles alone, while asking for users lists both kinds in the NORMAL
    // and ID outputs, hence the "USER, ROLE" title. The SQL and TEMPLATE cases below narrow this
    // to the exact kind.
    if (kind == PAL_TYPE_ROLE && p.Pal_type != PAL_TYPE_ROLE) continue;
    if (!f.Selected(sp, p.Pal_name, sp.Sh_object_name)) continue;
    auto dbit = dm_SYSDATABASES.dbid_map.find(p.Pal_dbid);
    if (dbit == dm_SYSDATABASES.dbid_map.end()) quarn::Panic(quarn::Sprintf("database dbid %d not found", p.Pal_dbid));
    const Sysdatabase& db = *dbit->second;
    const bool role = p.Pal_type == PAL_TYPE_ROLE;
    // Stays null for a role, which has no login. The code below must look at role before it uses
    // lg.
    const Syslogin* lg = nullptr;
    std::string first = "(role)";
    if (!role) {
      auto lit = dm_SYSLOGINS.login_id_map.find(p.Pal_login_id);
      if (lit == dm_SYSLOGINS.login_id_map.end())
        quarn::Panic(quarn::Sprintf("login login_id %d not found", p.Pal_login_id));
      lg = lit->second.get();
      first = lg->Lg_disabled_flag ? lg->Lg_name + " (DISABLED)" : lg->Lg_name;
    }
    const std::vector<std::string> members = member_of_list(p, coll);
    const std::string shown = shown_name(p.Pal_name, p.Pal_system_flag);
    const char* mark = role ? "R:" : "U:";
    out.clear();
    switch (sp.Sh_output_type) {
      case quarn::SH_OUTPUT_NORMAL:
      case quarn::SH_OUTPUT_ID: {
        const std::string member_text = "(" + join(members, ", ") + ")";
        if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL)
          out = quarn::Sprintf("%-30s  %-25s  %-2s %-25s  %s", first, db.Db_name, mark, shown, member_text);
        else
          out = quarn::Sprintf("%-30s  %-25s  %-2s %-25s  %20d  %s", first, db.Db_name, mark, shown, p.Pal_palid,
                               member_text);
        if (sp.Sh_option_PERM) {
          std::vector<Show_permissions> perms = get_permission_list_for_principal(ctx, p.Pal_palid);
          Sort_permissions(perms, coll, SHOW_PERM_SORT_BY_OBJECT);
          for (const Show_permissions& e : perms)
            out += "\n" + std::string(64, ' ') +
                   quarn::Sprintf("%-30s GRANT: %s    DENY: %s",
                                  e.Database_name + "." + e.Schema_name + "." + e.Object_name,
                                  Display_perm(e.Pm_grant), Display_perm(e.Pm_deny));
        }
        break;
      }
      case quarn::SH_OUTPUT_SQL:
        // This continue leaves the switch and goes on to the next principal, so no item is added
        // for one of the other kind.
        if (p.Pal_type != kind) continue;
        out = sql_creation_script_principals(p, db, lg);
        break;
      case quarn::SH_OUTPUT_TEMPLATE: {
        // Skipping before the map is built keeps the number of maps equal to the number of items,
        // which run_templates asserts.
        if (p.Pal_type != kind) continue;
        quarn::Template_record map{{"database_name", db.Db_name},
                                   {"UR", std::string(role ? "ROLE" : "USER")},
                                   {"member_of", members}};
        // The keys depend on the kind: a role has role_name, a user has user_name, login_name and
        // disabled.
        if (role) {
          map.emplace("role_name", p.Pal_name);
        } else {
          map.emplace("user_name", p.Pal_name);
          map.emplace("login_name", lg->Lg_name);
          map.emplace("disabled", lg->Lg_disabled_flag);
        }
        maps.push_back(std::move(map));
        break;
      }
    }
    r.Items.push_back({db.Db_name, p.Pal_name, p.Pal_palid, p.Pal_type, p.Pal_login_id, p.Pal_system_flag, out});
  }
  sort_items(r.Items, maps, [&](const Show_principal_item& a, const Show_principal_item& b) {
    // Grouped by database, then by type and system flag, the greater value first in both, then by
    // name. The id makes the order definite.
    if (int c = Compare_names(coll, a.Pal_database_name, b.Pal_database_name)) return c < 0;
    if (a.Pal_type != b.Pal_type) return a.Pal_type > b.Pal_type;
    if (a.Pal_system_flag != b.Pal_system_flag) return a.Pal_system_flag > b.Pal_system_flag;
    if (int c = Compare_names(coll, a.Pal_name, b.Pal_name)) return c < 0;
    return a.Pal_palid < b.Pal_palid;
  });
  // The memberships are kept apart from the items' own scripts because a principal may belong to a
  // role that is listed after it. The block must stay ahead of Release: it looks the principals up
  // in the catalogue again, and the lock still held is why a missing one is impossible.
  if (sp.Sh_output_type == quarn::SH_OUTPUT_SQL) {
    // Each principal's roles by name: the order in which the memberships
    // were added is not the catalogue's to keep (a RESTORE adds them in
    // another), and two listings of the same memberships are one text.
    std::string& s = r.Membership_script;
    s.reserve(200);
    for (const Show_principal_item& it : r.Items) {
      auto p = dm_SYSPRINCIPALS.palid_map.find(it.Pal_palid);
      if (p == dm_SYSPRINCIPALS.palid_map.end()) quarn::Panic("impossible");
      for (const std::string& role : member_of_list(*p->second, coll))
        s += "ALTER ROLE " + Quote_name(role) + " ADD MEMBER " + Quote_name(p->second->Pal_name) + ";\n";
    }
    if (!s.empty()) s.pop_back();
  }
  f.Release();
  if (Err e = run_templates(sp, r.Items, maps, sink)) return failed<L>(e);
  return r;
}

// ---- Tables ----

namespace {

// Names the collator holds equal ([e] and [é] under an _ai collation) go
// byte for byte, not by id: a script and RESTORE give a table's indexes
// their ids in an order of their own, and the copy must list as its source.
bool less_indexdef(const quarn::Collator& coll, const quarn::Tabledef& a, const quarn::Tabledef& b) {
  if (a.Td_cluster_type != b.Td_cluster_type) return a.Td_cluster_type < b.Td_cluster_type;
  if (a.Td_index_type != b.Td_index_type) return a.Td_index_type < b.Td_index_type;
  // Equal names are passed over here so that the id below can decide. Different names are settled
  // by Name_less, which never ties them.
  if (a.Td_index_name != b.Td_index_name) return Name_less(coll, a.Td_index_name, b.Td_index_name);
  return a.Td_tblid < b.Td_tblid;
}

void sort_indexdefs(std::vector<const quarn::Tabledef*>& list, const quarn::Collator& coll) {
  // Only the pointers are moved. The definitions still belong to the table's entry, so a sorted
  // list is valid no longer than that entry is.
  std::sort(list.begin(), list.end(),
            [&](const quarn::Tabledef* a, const quarn::Tabledef* b) { return less_indexdef(coll, *a, *b); });
}

// The key of a table without a declared clustered index: "rowid" alone,
// which no statement can name, so its line stands as a comment.
bool is_rowid_key(const quarn::Tabledef& td) {
  quarn::Assert(!td.Td_nk.empty());
  return td.Td_cluster_type == quarn::TD_CLUSTERED && td.Td_nk.front()->Cd_autonum == quarn::AUTONUM_ROWID;
}

// "([a], [b])": the key columns, without the "rowid" that ends an INDEX's.
std::string index_columns(const quarn::Tabledef& td) {
  // The key columns of an INDEX a, b are stored as a, b, rowid, and the last is dropped to give
  // "([a], [b])". The key of a table without a declared clustered index is no TD_INDEX, so its
  // "([rowid])" is written out.
  size_t n = td.Td_nk.size();
  if (td.Td_index_type == quarn::TD_INDEX) {
    quarn::Assert(td.Td_nk.back()->Cd_autonum == quarn::AUTONUM_ROWID);
    n--;
  }
  std::string r = "(";
  for (size_t k = 0; k < n; k++) {
    if (k) r += ", ";
    r += Quote_name(td.Td_nk[k]->Cd_colname);
  }
  return r + ")";
}

// "CONSTRAINT [n] UNIQUE NONCLUSTERED ([a], [b])", "INDEX [n] CLUSTERED ([a])"
// and the like: a key or index as a CREATE TABLE clause, or (all but the
// INDEX form) as what ALTER TABLE ... ADD takes.
std::string index_clause(const quarn::Tabledef& td) {
  std::string r;
  // The wording and blanks made here are read back by Commented_rowid_key_name, which compares
  // them literally. A change to the UNIQUE CLUSTERED form must be made in its LEAD and TAIL as
  // well.
  switch (td.Td_index_type) {
    case quarn::TD_PRIMARY_KEY: r += "CONSTRAINT " + Quote_name(td.Td_index_name) + " PRIMARY KEY "; break;
    case quarn::TD_UNIQUE: r += "CONSTRAINT " + Quote_name(td.Td_index_name) + " UNIQUE "; break;
    case quarn::TD_INDEX: r += "INDEX " + Quote_name(td.Td_index_name) + " "; break;
    default: quarn::Panic("impossible");
  }
  r += td.Td_cluster_type == quarn::TD_CLUSTERED ? "CLUSTERED " : "NONCLUSTERED ";
  return r + index_columns(td);
}

// A typed CREATE TABLE declares at most this many keys and indexes.
constexpr size_t INDEX_CLAUSES_IN_STATEMENT = 10;

// The definitions, in listing order, whose lines a CREATE TABLE that runs
// back can hold, and those that must follow it as statements of their own.
// The clustered key always stays.  A table keyed by "rowid" gets its key's
// name again from the parser (the smallest free "sysidx$<n>" among the
// clauses: the key's own line is a comment), so the generated names below
// it stay in the statement when they can; `heap_name` is then the name the
// parser will make, which an ALTER INDEX turns into the key's own when
// they differ (a key renamed by ALTER INDEX, a gap below its name).
struct Script_split {
  // Both lists borrow their pointers from the table definition. heap_name stays empty when the
  // table has a declared clustered key.
  std::vector<const quarn::Tabledef*> in_table, after;
  std::string heap_name;
};

Script_split split_for_statement(const quarn::GTabledef& g, const std::vector<const quarn::Tabledef*>& defs) {
  Script_split r;
  const quarn::Tabledef& base = *g.Base;
  const bool heap = is_rowid_key(base);
  // The "rowid" key is written as a comment and does not count. Such a table with 10 indexes has
  // 11 definitions and still fits; a declared clustered key with 10 more does not, and the list is
  // split. defs includes the base, so the subtraction cannot go below zero.
  if (defs.size() - (heap ? 1 : 0) <= INDEX_CLAUSES_IN_STATEMENT) {
    r.in_table = defs;
  } else {
    std::vector<const quarn::Tabledef*> kept;
    auto is_kept = [&](const quarn::Tabledef* td) { return std::find(kept.begin(), kept.end(), td) != kept.end(); };
    // Keeps sysidx$0, sysidx$1 and so on up to the first gap or the key's own name. For a key
    // named sysidx$2 this holds sysidx$0 and sysidx$1 in the statement, so the smallest free name
    // is again sysidx$2 and no rename is needed.
    for (int n = 0; heap && kept.size() < INDEX_CLAUSES_IN_STATEMENT; n++) {
      const std::string name = "sysidx$" + std::to_string(n);
      auto it = g.Indexmap.find(name);
      if (name == base.Td_index_name || it == g.Indexmap.end()) break;
      kept.push_back(it->second.get());
    }
    // The places left over are filled in listing order. The "rowid" key is passed over because it
    // must not use one up.
    for (const quarn::Tabledef* td : defs)
      if (kept.size() < INDEX_CLAUSES_IN_STATEMENT && !(heap && td == &base) && !is_kept(td)) kept.push_back(td);
    // A second walk over defs puts both lists back in listing order, which kept has lost by taking
    // the generated names first.
    for (const quarn::Tabledef* td : defs) (td == &base || is_kept(td) ? r.in_table : r.after).push_back(td);
  }
  if (heap) {
    quarn::GTabledef parsed;  // the index names the parser will have read
    // The base is left out because the parser does not read its line. If the key was renamed to
    // "k" and sysidx$0 is in the statement, the parser will choose sysidx$1, and the script later
    // renames that to "k".
    for (const quarn::Tabledef* td : r.in_table)
      if (td != &base) parsed.Indexmap.emplace(td->Td_index_name, nullptr);
    r.heap_name = Find_new_index_sysname(parsed).first;
  }
  return r;
}

}  // namespace

std::string Commented_rowid_key_name(std::string_view script) {
  // These must match, character for character, what Sql_creation_script_table writes for a "rowid"
  // key through index_clause.
  static constexpr std::string_view LEAD = "\t-- CONSTRAINT [", TAIL = " UNIQUE CLUSTERED ([rowid])";
  for (size_t at = 0; at < script.size();) {
    // The last line may lack a line feed: find then gives npos, min turns it into the script's
    // size, and the step past it ends the loop.
    const size_t lf = std::min(script.find('\n', at), script.size());
    std::string_view line = script.substr(at, lf - at);
    at = lf + 1;
    if (!line.starts_with(LEAD)) continue;
    line.remove_prefix(LEAD.size());
    // The name, with every "]" doubled, up to a lone "]".
    std::string name;
    size_t i = 0;
    // Undoes Quote_name: "a]]b]" is read as a]b, and i stops on the lone bracket.
    for (; i < line.size(); i++) {
      if (line[i] != ']') {
        name += line[i];
      } else if (i + 1 < line.size() && line[i + 1] == ']') {
        name += ']';
        i++;
      } else {
        break;
      }
    }
    // The line ended before a closing bracket was found, so it holds no complete name.
    if (i == line.size()) return "";
    line.remove_prefix(i + 1);
    // The comma is there when other clauses follow the key's line and missing when it is the last
    // one.
    if (line.ends_with(",")) line.remove_suffix(1);
    // The first line with the lead decides. If its rest differs from TAIL the answer is empty, and
    // no later line is tried.
    return line == TAIL ? name : "";
  }
  return "";
}

std::string Sql_creation_script_table(std::string_view, std::string_view schema_name, const quarn::GTabledef& g,
                                      std::string_view default_collation, const quarn::Collator& coll,
                                      Table_script_form form) {
  quarn::Assert(g.Base != nullptr);
  const quarn::Tabledef& base = *g.Base;
  size_t w = 0;
  for (const auto& c : base.Td_coldefs) w = std::max(w, quarn::Utf8_count(c->Cd_colname));
  // The name column is the longest name plus 4, but at least 20: a longest name of 10 characters
  // gives 20, one of 30 gives 34.
  w = std::max<size_t>(w + 4, 20);
  const std::string table = Quote_name(schema_name) + "." + Quote_name(g.Gtable_name);
  std::string r;
  r.reserve(500);
  r += "CREATE TABLE " + table + " (\n";
  for (const auto& c : base.Td_coldefs) {
    // The "rowid" column is not declared, since no statement can name it.
    if (c->Cd_autonum == quarn::AUTONUM_ROWID) continue;
    const std::string type = quarn::Datatype_shortdef(c->Cd_datatype, c->Cd_precision, c->Cd_scale, c->Cd_fixlen_flag);
    std::string attr;
    // An identity column takes this branch whatever its type, so it never gets a COLLATE clause.
    if (c->Cd_autonum == quarn::AUTONUM_IDENTITY)
      attr = quarn::Sprintf("IDENTITY(%d, %d) ", g.Identity_seed, g.Identity_increment);
    else if (c->Cd_datatype == quarn::VARCHAR && c->Cd_collation != default_collation)
      attr = "COLLATE " + c->Cd_collation + " ";
    attr += c->Cd_NOT_NULL_flag ? "NOT NULL" : "NULL";
    // The opening bracket is written apart so that the padded field is the
    // name with its closing bracket.
    r += quarn::Sprintf("\t[%-*s %-20s %s,\n", static_cast<int64_t>(w), Quote_name(c->Cd_colname).substr(1), type,
                        attr);
  }
  std::vector<const quarn::Tabledef*> defs{&base};
  for (const auto& [name, td] : g.Indexmap) defs.push_back(td.get());
  sort_indexdefs(defs, coll);
  Script_split split;
  // In the other form all clauses stay in the statement however many there are, and heap_name
  // stays empty, so neither ALTER INDEX nor trailing statements follow.
  if (form == Table_script_form::RUNS_BACK)
    split = split_for_statement(g, defs);
  else
    split.in_table = std::move(defs);
  for (const quarn::Tabledef* td : split.in_table) {
    r += '\t';
    if (is_rowid_key(*td)) r += "-- ";
    r += index_clause(*td) + ",\n";
  }
  // Each column and clause was written with a separator after it; the last one is removed before
  // the closing bracket.
  if (r.size() >= 2 && r.compare(r.size() - 2, 2, ",\n") == 0) r.resize(r.size() - 2);
  r += "\n);";
  // The rename must come before the statements below, because the parser's name may belong to one
  // of them. Take a key "k" with indexes sysidx$0 to sysidx$10: ten stay in the statement, the
  // parser names the key sysidx$10, and the rename to "k" frees that name for the index added
  // next.
  if (!split.heap_name.empty() && split.heap_name != base.Td_index_name)
    r += "\nALTER INDEX " + Quote_name(split.heap_name) + " ON " + table + " WITH NAME = " +
         Quote_name(base.Td_index_name) + ";";
  for (const quarn::Tabledef* td : split.after) {
    // An INDEX has no ALTER TABLE ... ADD form, so it gets a CREATE of its own. NONCLUSTERED can
    // be written outright because split_for_statement never puts the base in this list.
    if (td->Td_index_type == quarn::TD_INDEX)
      r += "\nCREATE NONCLUSTERED INDEX " + Quote_name(td->Td_index_name) + " ON " + table + " " +
           index_columns(*td) + ";";
    else
      r += "\nALTER TABLE " + table + " ADD " + index_clause(*td) + ";";
  }
  return r;
}

Show_listing<Show_table_item> Dictionary_manager::Retrieve_sorted_list_of_GTabledefs(const quarn::Context& ctx,
                                                                                    const Show_params& sp,
    const Show_sink& sink) {
  using L = Show_listing<Show_table_item>;
  Frame f(*this);
  if (Err e = f.Start(*this, ctx, sp)) return failed<L>(e);
  int64_t only_dbid = 0;
  if (!sp.Sh_database_name.empty()) {
    auto [db, e] = get_database(sp.Sh_database_name);
    if (e) return failed<L>(e);
    only_dbid = db->Db_dbid;
  }
  if (Err e = f.Pattern(sp)) return failed<L>(e);
  L r;
  r.Items.reserve(40);
  if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL)
    r.Header = make_header("%-50s", {"TABLE"}, {50});
  else if (sp.Sh_output_type == quarn::SH_OUTPUT_ID)
    r.Header = make_header("%-50s  %s", {"TABLE", "FILEPATH"}, {50, 20});
  const quarn::Collator& coll = *f.coll;
  std::vector<const quarn::Tabledef*> indexes;
  indexes.reserve(6);
  std::string out;
  Template_maps maps;
  for (const auto& [gtblid, gr] : dm_SYSTABLES.gtblid_map) {
    const quarn::GTabledef& g = *gr;
    if (only_dbid != 0 && g.Gdbid != only_dbid) continue;
    // A table that is still being made elsewhere is left out silently; Retrieve_tables_in_making
    // reports such tables by the same selection.
    if (!f.Table_selected(sp, g.Gtable_name) || in_making_elsewhere(ctx, gtblid)) continue;
    auto [dbname, schname] = get_database_and_schema_name(g.Gdbid, g.Gschid);
    const std::string qualified = dbname + "." + schname + "." + g.Gtable_name;
    std::vector<Show_permissions> perms;
    if (sp.Sh_option_PERM) {
      perms = get_permission_list_for_object(g.Gtblid);
      // The script and the displayed lines both follow this order, roles before users and then by
      // name, and not that of the permission map.
      Sort_permissions(perms, coll, SHOW_PERM_SORT_BY_PRINCIPAL);
    }
    out.clear();
    switch (sp.Sh_output_type) {
      case quarn::SH_OUTPUT_NORMAL:
      case quarn::SH_OUTPUT_ID:
        if (sp.Sh_output_type == quarn::SH_OUTPUT_NORMAL) {
          out = quarn::Sprintf("%-50s", qualified);
        } else {
          out = quarn::Sprintf("%-50s  %s", qualified, g.Base->Td_file_path);
          if (!g.Indexmap.empty()) {
            // The vector is shared by all tables of the listing to save allocations, so it must be
            // emptied before each use.
            indexes.clear();
            for (const auto& [name, td] : g.Indexmap) indexes.push_back(td.get());
            sort_indexdefs(indexes, coll);
            for (const quarn::Tabledef* td : indexes)
              out += quarn::Sprintf("\n       %-50s  %s", td->Td_index_name, td->Td_file_path);
          }
        }
        for (const Show_permissions& e : perms)
          out += "\n" + std::string(26, ' ') +
                 quarn::Sprintf("%s: %-20s     GRANT: %s    DENY: %s", e.Pal_RU, e.Pal_name, Display_perm(e.Pm_grant),
                                Display_perm(e.Pm_deny));
        break;
      case quarn::SH_OUTPUT_SQL: {
        // DUMP writes every text column's collation: its script may run
        // on an instance of another default.
        out = Sql_creation_script_table(dbname, schname, g,
                                        sp.Sh_every_collation ? "" : sp.Sh_server_default_collation, coll,
                                        Table_script_form::RUNS_BACK);
        if (sp.Sh_option_PERM) {
          const std::string grants = sql_creation_script_permissions(dbname, schname, g.Gtable_name, perms);
          // The line feed is added only when there are grants, so a table without any ends with
          // its own script.
          if (!grants.empty()) out += "\n" + grants;
        }
        break;
      }
      case quarn::SH_OUTPUT_TEMPLATE: {
        quarn::Template_record map{{"database_name", dbname},
                                   {"schema_name", schname},
                                   {"table_name", g.Gtable_name},
                                   {"table_id", g.Gtblid}};
        maps.push_back(std::move(map));
        break;
      }
    }
    r.Items.push_back({dbname, schname, g.Gtable_name, g.Gtblid, out});
  }
  sort_items(r.Items, maps, [&](const Show_table_item& a, const Show_table_item& b) {
    // Sorted by the three parts of the name one at a time, not by the joined text, so the dots
    // between them have no influence.
    if (int c = Compare_names(coll, a.Database_name, b.Database_name)) return c < 0;
    if (int c = Compare_names(coll, a.Schema_name, b.Schema_name)) return c < 0;
    if (int c = Compare_names(coll, a.Table_name, b.Table_name)) return c < 0;
    return a.Gtblid < b.Gtblid;
  });
  f.Release();
  if (Err e = run_templates(sp, r.Items, maps, sink)) return failed<L>(e);
  return r;
}

std::vector<quarn::Object_qname_t> Dictionary_manager::Retrieve_tables_in_making(const Show_params& sp) {
  // Frame is used here for its lock and its selection only: Start is not called, so no access
  // check is made and no error is returned.
  Frame f(*this);
  std::vector<quarn::Object_qname_t> out;
  // With no table in the making the answer is empty whatever the parameters are, so neither the
  // database nor the collation is looked up.
  if (dm_SYSTABLES.in_making.empty()) return out;
  int64_t only_dbid = 0;
  if (!sp.Sh_database_name.empty()) {
    auto [db, e] = get_database(sp.Sh_database_name);
    if (e) return out;  // the listing's own error
    only_dbid = db->Db_dbid;
  }
  Show_params by_name = sp;
  // If the collation or the pattern cannot be used, the copy loses both its pattern and its name,
  // and Table_selected then accepts every table. The result is too wide rather than too narrow,
  // and Matches is never reached with a collator that was not set.
  if (f.Collation(sp) != nullptr || f.Pattern(sp) != nullptr) {
    by_name.Sh_LIKE = false;
    by_name.Sh_object_name.clear();
  }
  for (const auto& [gtblid, owner] : dm_SYSTABLES.in_making) {
    auto it = dm_SYSTABLES.gtblid_map.find(gtblid);
    // An id in in_making must also have its entry in gtblid_map, so whoever adds or removes a
    // table has to keep the two in step under the lock.
    if (it == dm_SYSTABLES.gtblid_map.end()) quarn::Panic("impossible");
    const quarn::GTabledef& g = *it->second;
    if (only_dbid != 0 && g.Gdbid != only_dbid) continue;
    if (!f.Table_selected(by_name, g.Gtable_name)) continue;
    auto [dbname, schname] = get_database_and_schema_name(g.Gdbid, g.Gschid);
    out.push_back(quarn::Object_qname_t{dbname, schname, g.Gtable_name, g.Gtable_name});
  }
  return out;
}

}  // namespace dict
