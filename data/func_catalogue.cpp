/*
 * Answers the catalogue functions that turn ids into names and names into ids, and gives the
 * server's name. The lookups apply the propagation rule to their operands first, then ask
 * dict::MASTER, and something not found becomes NULL rather than an error. Simple lookups return a
 * value with a found flag, which two small helpers turn into the result slot. The object lookup
 * does more: it splits a dotted name and fills the gaps from the current database and schema
 * before it asks.
 */
#include "data/func_catalogue.h"

#include <string>
#include <string_view>
#include <vector>

#include "data/cast_text.h"
#include "dict/dict.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace data {

namespace {

// The flag alone decides, and the string is ignored when it is false. A name found is written
// without a length check or padding.
void Name_or_NULL(VARCHAR* r, const std::pair<std::string, bool>& found) {
  if (!found.second) {
    r->Set_NULL_state();
    return;
  }
  r->data_val.assign(found.first);
}

// The flag decides, not the number, so a found id of 0 would still be a value.
void Id_or_NULL(BIGINT* r, const std::pair<int64_t, bool>& found) {
  if (!found.second) {
    r->Set_NULL_state();
    return;
  }
  r->data_val = found.first;
}

// One part of a dotted name: white space trimmed, one pair of brackets off.
std::string_view Name_part(std::string_view part) {
  // Trimming comes first so that brackets with blanks around them are seen: " [a b] " gives "a b".
  // Blanks inside the brackets stay. The size test keeps a lone "[" whole, and "[]" gives an empty
  // part. The result is a view into the caller's text.
  part = Trim_white_space(part);
  if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
  return part;
}

}  // namespace

void Sysfunc_suser_name_VARCHAR(VARCHAR* r, const BIGINT* login_id) {
  // Name_or_NULL does not pad, so a fixed-length result would come out too short.
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(login_id)) return;
  Name_or_NULL(r, dict::MASTER.Get_syslogin_name(login_id->data_val));
}

void Sysfunc_suser_id_BIGINT(BIGINT* r, const VARCHAR* login_name) {
  if (r->process_error_and_NULL(login_name)) return;
  Id_or_NULL(r, dict::MASTER.Get_syslogin_id(login_name->data_val));
}

void Sysfunc_db_name_VARCHAR(VARCHAR* r, const BIGINT* dbid) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(dbid)) return;
  Name_or_NULL(r, dict::MASTER.Get_sysdatabase_name(dbid->data_val));
}

void Sysfunc_db_id_BIGINT(BIGINT* r, const VARCHAR* name) {
  if (r->process_error_and_NULL(name)) return;
  Id_or_NULL(r, dict::MASTER.Get_sysdatabase_id(name->data_val));
}

void Sysfunc_schema_name_VARCHAR(VARCHAR* r, const BIGINT* dbid, const BIGINT* schid) {
  quarn::Assert(!r->Data_fixlen_flag);
  // A schema id means something only within its database, so a NULL in either gives NULL.
  if (r->process_error_and_NULL(dbid, schid)) return;
  Name_or_NULL(r, dict::MASTER.Get_sysschema_name(dbid->data_val, schid->data_val));
}

void Sysfunc_schema_id_BIGINT(BIGINT* r, const BIGINT* dbid, const VARCHAR* name) {
  if (r->process_error_and_NULL(dbid, name)) return;
  Id_or_NULL(r, dict::MASTER.Get_sysschema_id(dbid->data_val, name->data_val));
}

void Sysfunc_principal_name_VARCHAR(VARCHAR* r, const BIGINT* dbid, const BIGINT* palid) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(dbid, palid)) return;
  Name_or_NULL(r, dict::MASTER.Get_sysprincipal_name(dbid->data_val, palid->data_val));
}

void Sysfunc_principal_id_BIGINT(BIGINT* r, const BIGINT* dbid, const VARCHAR* name) {
  if (r->process_error_and_NULL(dbid, name)) return;
  Id_or_NULL(r, dict::MASTER.Get_sysprincipal_id(dbid->data_val, name->data_val));
}

void Sysfunc_object_id_BIGINT(const quarn::Context& ctx, BIGINT* r, const VARCHAR* current_db,
                              const VARCHAR* current_schema, const VARCHAR* name, const VARCHAR* type) {
  if (r->process_error_and_NULL(current_db, current_schema, name, type)) return;
  // The match is exact: any other type, a lower-case "u" included, gives NULL without a lookup.
  if (type->data_val != "U") {
    r->Set_NULL_state();
    return;
  }
  // The parts are views into this string, so it must outlive them and stay unchanged.
  const std::string lowered = dict::Lower(name->data_val);
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    size_t dot = lowered.find('.', from);
    // With no further dot, npos as the length takes the rest of the text. "Db..T1" is lowered and
    // split into "db", "" and "t1".
    parts.push_back(Name_part(std::string_view(lowered).substr(from, dot == std::string::npos ? dot : dot - from)));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() > 3) {
    r->Set_NULL_state();
    return;
  }
  while (parts.size() < 3) parts.insert(parts.begin(), std::string_view());
  quarn::Object_qname_t q;
  // Missing parts were added at the front, so the object name is always parts[2]: "s.t" becomes
  // "", "s", "t". An empty part, whether missing or left blank as in "db..t", takes the current
  // database or schema.
  q.Database_name = parts[0].empty() ? current_db->data_val : std::string(parts[0]);
  q.Schema_name = parts[1].empty() ? current_schema->data_val : std::string(parts[1]);
  q.Object_name = std::string(parts[2]);
  q.Object_name_original = q.Object_name;
  if (q.Object_name.empty()) {
    r->Set_NULL_state();
    return;
  }
  // Any lookup error means NULL here, and its message is dropped.
  auto [id, err] = dict::MASTER.Get_gtblid(ctx, q);
  if (err) {
    r->Set_NULL_state();
    return;
  }
  r->data_val = id;
}


void Sysfunc_atatservicename(VARCHAR* r) {
  // There are no operands, so no propagation step runs and the state is set by hand.
  r->Set_value_state();
  std::string_view name = quarn::G_SERVERNAME;
  // Takes what follows the last slash: "a/b/c" gives "c". A name with no slash, or with nothing
  // after it, gives the fixed default.
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == name.size())
    r->data_val.assign("QUARNServer");
  else
    r->data_val.assign(name.substr(slash + 1));
}

}  // namespace data
