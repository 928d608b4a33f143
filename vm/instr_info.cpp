/*
 * Builds, at compile time, one entry for each code from 0 to 797 by expanding the instruction
 * table's macros, and hands entries out by code. Codes that no INSTR or PENDING line fills keep
 * the default status, a hole. The String functions turn operand signatures into text, kind by
 * kind.
 */
#include "vm/instr_info.h"

#include <array>

#include "quarn/datatype.h"
#include "quarn/sprintf.h"
#include "vm/sigwords.h"

namespace vm {

namespace {

using namespace sigwords;

constexpr std::array<Instr_info, 798> Make_table() {
  std::array<Instr_info, 798> t{};
  // Each entry gets its own code first, so a hole inside the table still reports the code it was
  // asked for.
  for (size_t c = 0; c < t.size(); c++) t[c].Code = static_cast<quarn::Instrcode_t>(c);
// A signature arrives as a parenthesised list; putting Make_opsig_args in front strips the
// parentheses, so the kinds become the initializer list of Make_opsig. Since the table is
// constexpr, a code of 798 or more, or a sixth operand, stops the build.
#define INSTR(code, name, sig, ...) \
  t[code].Status = INSTR_STATUS_HANDLED; \
  t[code].Name = #name;                  \
  t[code].Signature = Make_opsig({Make_opsig_args sig});
#define Make_opsig_args(...) __VA_ARGS__
#define HOLE(code)
#define PENDING(code, family)            \
  t[code].Status = INSTR_STATUS_PENDING; \
  t[code].Family = #family;
#include "vm/instr_table.def"
#undef INSTR
#undef HOLE
#undef PENDING
#undef Make_opsig_args
  return t;
}

constexpr std::array<Instr_info, 798> TABLE = Make_table();
// Shared answer for codes past the table; its Code is 0, not the code asked for.
const Instr_info HOLE_INFO{};

const char* Class_name(Opclass_t c) {
  switch (c) {
    case OP_NONE: return "none";
    case OP_SLOT: return "S";
    case OP_LIST: return "L";
    case OP_CASE: return "C";
    case OP_ANYSLOT: return "ANYSLOT";
    case OP_SLOTROW: return "SLOTROW";
    case OP_TEXT: return "TEXT";
    case OP_TEXTLIST: return "TEXTLIST";
    case OP_BOOL: return "BOOL";
    case OP_INT64: return "INT64";
    case OP_FLOAT64: return "FLOAT64";
    case OP_PERMISSION: return "PERMISSION";
    case OP_SERVER_PARAMETER: return "SERVER_PARAMETER";
    case OP_BLOCK: return "BLOCK";
    case OP_GTABLEDEF: return "GTABLEDEF";
    case OP_CURSOR: return "CURSOR";
    case OP_CURSOR_TABLE: return "CURSOR_TABLE";
    case OP_CURSOR_TABLE_OR_NONE: return "CURSOR_TABLE_OR_NONE";
    case OP_SELECT_PARAMS: return "SELECT_PARAMS";
    case OP_ROWLIST: return "ROWLIST";
    case OP_QNAME: return "QNAME";
    case OP_UPDATE_PARAMS: return "UPDATE_PARAMS";
    case OP_INSERT_SELECT_PARAMS: return "INSERT_SELECT_PARAMS";
    case OP_BULK_INSERT_PARAMS: return "BULK_INSERT_PARAMS";
    case OP_BULK_EXPORT_PARAMS: return "BULK_EXPORT_PARAMS";
    case OP_DUMP_PARAMS: return "DUMP_PARAMS";
    case OP_BACKUP_PARAMS: return "BACKUP_PARAMS";
    case OP_RESTORE_PARAMS: return "RESTORE_PARAMS";
    case OP_SHOW_PARAMS: return "SHOW_PARAMS";
    case OP_SHOW_INFO_PARAMS: return "SHOW_INFO_PARAMS";
    case OP_LOGIN_PARAMS: return "LOGIN_PARAMS";
    case OP_DATABASE_PARAMS: return "DATABASE_PARAMS";
    case OP_TABLE_PARAMS: return "TABLE_PARAMS";
    case OP_INDEX_PARAMS: return "INDEX_PARAMS";
  }
  return "?";
}

}  // namespace

const Instr_info& Get_instr_info(quarn::Instrcode_t code) {
  return code < TABLE.size() ? TABLE[code] : HOLE_INFO;
}

std::string String(const Opkind& k) {
  // Only these three classes carry a datatype: a slot of INT gives "S(INT)", a text operand plain
  // "TEXT".
  if (k.cls == OP_SLOT || k.cls == OP_LIST || k.cls == OP_CASE)
    return std::string(Class_name(k.cls)) + "(" + quarn::Name_or_number(k.type) + ")";
  return Class_name(k.cls);
}

// An empty signature gives "()".
std::string String(const Opsig& s) {
  std::string out = "(";
  for (int i = 0; i < s.count; i++) {
    if (i) out += ", ";
    out += String(s.k[i]);
  }
  return out + ")";
}

}  // namespace vm
