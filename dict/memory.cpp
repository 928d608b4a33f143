// The catalogue's records in memory: keys, code texts, the membership
// lists, dates in the stored form, and the loaders' query reader.
#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "dict/dict.h"
#include "dict/internal.h"
#include "mstr/mstr.h"
#include "platform/localtime.h"
#include "quarn/panic.h"

namespace dict {

// ---- Keys ----

namespace {
// Supplies the small parts the catalogue's records lean on: hashes for composite map keys, texts
// for codes, each principal's list of roles, dates as text and back, and a reader over one
// prepared SQLite query. Dates from the local clock and from stored text both pass through
// From_civil, which refuses an instant the clock cannot hold. Loader_query prepares in its
// constructor, steps with Next and finalizes in its destructor, so Text has a row to read only
// after Next has returned true. Failures with no usable result end in Fatal, Panic or
// Store_failed, not in a returned error.
size_t H(int64_t v) { return std::hash<int64_t>{}(v); }
size_t H(std::string_view s) { return std::hash<std::string_view>{}(s); }
}  // namespace

// The database id takes part because the id or name alone does not tell two databases apart. Equal
// hashes do not mean equal keys; the key comparison decides.
size_t Key_hash::operator()(const Sysschema_schidkey_t& k) const {
  return Mix(H(k.Sch_dbid), H(k.Sch_schid));
}
size_t Key_hash::operator()(const Sysschema_namekey_t& k) const {
  return Mix(H(k.Sch_dbid), H(k.Sch_name));
}
size_t Key_hash::operator()(const Systable_namekey_t& k) const {
  return Mix(Mix(H(k.Gdbid), H(k.Gschid)), H(k.Gtable_name));
}
size_t Key_hash::operator()(const Sysprincipal_namekey_t& k) const {
  return Mix(H(k.Pal_dbid), H(k.Pal_name));
}
size_t Key_hash::operator()(const Perm_key_t& k) const { return Mix(H(k.Objid), H(k.Palid)); }
// A login may have one user in each database, so the login id alone would not identify the entry.
size_t Key_hash::operator()(const Map_login_dbid_key& k) const {
  return Mix(H(k.login_id), H(k.dbid));
}

// ---- Code texts ----

std::string String(Db_status_t v) {
  // With no default case, a compiler that warns about unhandled enumerators can point here when a
  // status is added; a value outside the list falls through to the Panic.
  switch (v) {
    case DB_STATUS_BEING_CREATED: return "BEING_CREATED";
    case DB_STATUS_ONLINE: return "ONLINE";
    case DB_STATUS_OFFLINE: return "OFFLINE";
    case DB_STATUS_CORRUPTED: return "CORRUPTED";
    case DB_STATUS_BEING_DROPPED: return "BEING_DROPPED";
  }
  quarn::Panic("impossible");
}

std::string String(Db_mode_t v) {
  switch (v) {
    case DB_MODE_READ_WRITE: return "READ_WRITE";
    case DB_MODE_READ_ONLY: return "READ_ONLY";
  }
  quarn::Panic("impossible");
}

std::string String(Db_access_t v) {
  switch (v) {
    case DB_ACCESS_RESTRICTED_USER: return "RESTRICTED_USER";
    case DB_ACCESS_MULTI_USER: return "MULTI_USER";
  }
  quarn::Panic("impossible");
}

// Lists only what departs from the normal state: an online, read-write, multi-user database gives
// an empty string, an offline read-only one "Offline, Read only".
std::string Sysdatabase::Database_info() const {
  std::string line;
  switch (Db_status) {
    case DB_STATUS_BEING_CREATED: line = "Being created"; break;
    case DB_STATUS_ONLINE: break;
    case DB_STATUS_OFFLINE: line = "Offline"; break;
    case DB_STATUS_CORRUPTED: line = "Corrupted"; break;
    case DB_STATUS_BEING_DROPPED: line = "Being dropped"; break;
    // Unlike String(Db_status_t), an unknown status is shown with its number instead of ending in
    // a panic.
    default: line = quarn::Sprintf("status unknown (%d)", static_cast<int64_t>(Db_status));
  }
  auto add = [&line](std::string_view part) {
    if (!line.empty()) line += ", ";
    line += part;
  };
  if (Db_mode == DB_MODE_READ_ONLY) add("Read only");
  if (Db_access == DB_ACCESS_RESTRICTED_USER) add("Restricted user");
  return line;
}

// Prints the in-effect value, not the stored one; Is_text_parameter decides which of the two value
// fields counts for this id.
std::string Sysparameter::String() const {
  if (Param_id >= SERVER_PARAMETERS_COUNT) quarn::Panic("unexpected ALTER SERVER PARAMETER");
  if (Is_text_parameter(Param_id)) return Param_value_string;
  return std::to_string(Param_value_int);
}

// ---- Membership ----

bool Sysprincipal::Is_member_of(const Sysprincipal& role) const {
  // Roles are compared by address, so the argument must be the live record itself; a copy of a
  // role is never found.
  quarn::Assert(role.Pal_type == PAL_TYPE_ROLE);
  return std::find(Pal_member_of.begin(), Pal_member_of.end(), &role) != Pal_member_of.end();
}

// The list holds plain pointers and owns nothing: a role must leave its members' lists before its
// record is freed. Keeping each role at most once lets Membership_remove stop at the first match.
void Sysprincipal::Membership_add(Sysprincipal& role) {
  quarn::Assert(role.Pal_type == PAL_TYPE_ROLE);
  if (!Is_member_of(role)) Pal_member_of.push_back(&role);
}

// The last entry fills the gap, so the order is not kept: removing A from [A, B, C] leaves [C, B].
// A role not in the list is no error.
void Sysprincipal::Membership_remove(const Sysprincipal& role) {
  quarn::Assert(role.Pal_type == PAL_TYPE_ROLE);
  auto it = std::find(Pal_member_of.begin(), Pal_member_of.end(), &role);
  if (it == Pal_member_of.end()) return;
  *it = Pal_member_of.back();
  Pal_member_of.pop_back();
}

// Follows the lists from member to role: with U in A and A in B, U contains B, but B does not
// contain U. A principal contains itself.
bool Sysprincipal::Membership_subtree_contains(const Sysprincipal& p) const {
  if (this == &p) return true;
  // Depth first in list order, as the plain recursion would go, but with
  // an explicit stack and a visited set: a membership cycle left by a
  // damaged store can neither loop nor overflow the stack.
  std::unordered_set<const Sysprincipal*> visited{this};
  // Pushed back to front, so the first role of the list lies on top and is taken first.
  std::vector<const Sysprincipal*> stack(Pal_member_of.rbegin(), Pal_member_of.rend());
  while (!stack.empty()) {
    const Sysprincipal* r = stack.back();
    stack.pop_back();
    if (r == &p) return true;
    if (!visited.insert(r).second) continue;
    stack.insert(stack.end(), r->Pal_member_of.rbegin(), r->Pal_member_of.rend());
  }
  return false;
}

// ---- Dates ----

namespace {

using namespace std::chrono;

// The instant of a wall-clock reading; none when the clock's nanosecond
// count cannot hold it (years before 1678 or after 2261).
std::optional<Datetime> From_civil(int64_t y, unsigned m, unsigned d, int64_t h, int64_t mi,
                                   int64_t s, int64_t nanos) {
  // No zone offset is applied: the reading is counted as if it were UTC, so a Datetime carries
  // local wall-clock time. 1970-01-02 00:00:01 gives 1 * 86400 + 1 = 86401 seconds.
  const sys_days day{year{static_cast<int>(y)} / month{m} / std::chrono::day{d}};
  const int64_t secs = day.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
  // With a 64-bit count this is 9223372036 - 1 = 9223372035 seconds; the second held back leaves
  // room for the nanoseconds. The test must precede the conversion, which would overflow.
  constexpr int64_t limit = std::numeric_limits<system_clock::rep>::max() / 1000000000 - 1;
  if (secs > limit || secs < -limit) return std::nullopt;
  return Datetime(duration_cast<system_clock::duration>(seconds{secs} + nanoseconds{nanos}));
}

}  // namespace

Datetime now() {
  auto [rt, perr] = platform::Realtime_now();
  if (perr) Fatal(platform::Perr_text(perr));
  auto [c, lerr] = platform::Local_civil_time(rt.unix_seconds);
  if (lerr) Fatal(platform::Perr_text(lerr));
  // A leap second of the zone's data reads as the next second.
  const std::optional<Datetime> t =
      From_civil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day), c.hour,
                 c.minute, c.second, rt.nanoseconds);
  if (!t) Fatal("the local clock is outside the years the catalogue can record");
  return *t;
}

// floor, not truncation, keeps the time of day positive before 1970: one second before the epoch
// is 1969-12-31 23:59:59. Fractions of a second are dropped.
std::string format_time(Datetime t) {
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{secs - day};
  return quarn::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", static_cast<int64_t>(int(ymd.year())),
                        static_cast<int64_t>(unsigned(ymd.month())),
                        static_cast<int64_t>(unsigned(ymd.day())),
                        static_cast<int64_t>(hms.hours().count()),
                        static_cast<int64_t>(hms.minutes().count()),
                        static_cast<int64_t>(hms.seconds().count()));
}

Datetime must_parse_time(std::string_view text) {
  // YYYY-MM-DD hh:mm:ss, nothing before or after.
  static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
  bool ok = text.size() == shape.size();
  // Testing ok first stops at the first mismatch and keeps a text of the wrong length from being
  // indexed at all.
  for (size_t i = 0; ok && i < shape.size(); i++)
    ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
  auto num = [&text](size_t pos, size_t len) {
    int64_t v = 0;
    for (size_t i = pos; i < pos + len; i++) v = v * 10 + (text[i] - '0');
    return v;
  };
  if (ok) {
    const int64_t y = num(0, 4), mo = num(5, 2), d = num(8, 2);
    const int64_t h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    const year_month_day ymd{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    // ymd.ok() refuses days such as 2023-02-29. A second of 60 is refused too; now() has already
    // carried one into the next minute.
    if (y >= 1 && ymd.ok() && h < 24 && mi < 60 && s < 60) {
      const std::optional<Datetime> t =
          From_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s, 0);
      if (t) return *t;
    }
  }
  Fatal(quarn::Sprintf("MASTER: bad date text \"%s\", expected YYYY-MM-DD hh:mm:ss.",
                       text));
}

// ---- Names ----

std::string Lower(std::string_view text) {
  // ICU's u_tolower maps one code point to one code point and ignores the locale, so the result is
  // the same on every server.
  std::string out;
  mstr::Map(out, text, u_tolower);
  return out;
}

// ---- Loader queries ----

Loader_query::Loader_query(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
  quarn::Assert(db != nullptr);
  if (const int rc = sqlite3_prepare_v2(db, sql_.c_str(), static_cast<int>(sql_.size()), &st_, nullptr);
      rc != SQLITE_OK) {
    // The message is copied before the finalize, since a later SQLite call may overwrite the
    // buffer it points into.
    const std::string text = sqlite3_errmsg(db);
    sqlite3_finalize(st_);
    st_ = nullptr;
    Store_failed(rc, "reading the catalogue", quarn::Sprintf("%s", text));
  }
}

Loader_query::~Loader_query() { sqlite3_finalize(st_); }

// Callers stop at the first false: stepping a finished statement again may run the query from the
// start.
bool Loader_query::Next() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Store_failed(rc, "reading the catalogue",
               quarn::Sprintf("MASTER: reading \"%s\" failed. [%s]", sql_, sqlite3_errmsg(db_)));
}

// NULL and an empty text both come back as "". The byte count is asked for after the text, because
// fetching the text may convert the value and change its length.
std::string Loader_query::Text(int col) {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (p == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

}  // namespace dict
