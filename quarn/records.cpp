/*
 * Turns qualified names, permission sets and SHOW output forms into text, and builds and
 * recognises the names of table variables. Both permission texts walk one shared table, so its row
 * order is the order of their output.
 */
#include "quarn/records.h"

namespace quarn {

std::string Object_qname_t::String() const {
  // The schema is joined in even when it is empty, so database "db" and object "t" alone give
  // "db..t".
  if (!Database_name.empty()) return Database_name + "." + Schema_name + "." + Object_name;
  if (!Schema_name.empty()) return Schema_name + "." + Object_name;
  return Object_name;
}

bool Object_qname_t::Is_variable_table() const {
  return Database_name == "trashdb" && Schema_name == "dbo" && !Object_name.empty() &&
         Object_name[0] == '@';
}

Object_qname_t Variable_table_qname(std::string_view name) {
  return Object_qname_t{"trashdb", "dbo", std::string(name), std::string(name)};
}

namespace {

struct Permission_text {
  Permission_t bit;
  const char* short_text;
  const char* long_text;
};

// A bit without a row here prints nothing in either form. The value 9 gives "SD" and "SELECT,
// DELETE".
constexpr Permission_text PERMISSION_TEXTS[] = {
    {PERM_SELECT, "S", "SELECT"},
    {PERM_UPDATE, "U", "UPDATE"},
    {PERM_INSERT, "I", "INSERT"},
    {PERM_DELETE, "D", "DELETE"},
    {PERM_MODIFY_DATABASE, "Mdb", "MODIFY_DATABASE"},
    {PERM_MODIFY_PRINCIPAL, "Mpr", "MODIFY_PRINCIPAL"},
    {PERM_MODIFY_OBJECT, "Mobj", "MODIFY_OBJECT"},
    {PERM_MODIFY_PERMISSIONS, "Mperm", "MODIFY_PERMISSIONS"},
};

}  // namespace

std::string String(Permission_t p) {
  std::string s;
  for (const auto& t : PERMISSION_TEXTS) {
    if ((p & t.bit) != PERM_NONE) s += t.short_text;
  }
  return s;
}

std::string String_long(Permission_t p) {
  std::string s;
  for (const auto& t : PERMISSION_TEXTS) {
    if ((p & t.bit) == PERM_NONE) continue;
    if (!s.empty()) s += ", ";
    s += t.long_text;
  }
  return s;
}

std::string String(Sh_output_type_t t) {
  switch (t) {
    case SH_OUTPUT_NORMAL: return "NORMAL";
    case SH_OUTPUT_ID: return "ID";
    case SH_OUTPUT_SQL: return "SQL";
    case SH_OUTPUT_TEMPLATE: return "TEMPLATE";
  }
  // Reached by a value that is no single enumerator, such as the 0 of a value-initialised
  // Show_params.
  return "unknown Sh_output_type_t";
}

}  // namespace quarn
