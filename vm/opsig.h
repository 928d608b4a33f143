// Operand signatures of the instructions: what each of Arg0..Arg4 must
// hold.  The instruction table (instr_table.def) writes one per code; the
// machine's handlers derive their own from their parameter lists, and a
// test holds the two equal, so the decorator, the code generator and the
// machine cannot disagree on a code's operands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "quarn/datatype.h"

namespace vm {

enum Opclass_t : uint8_t {
  OP_NONE = 0,
  OP_SLOT,        // a value slot of one datatype
  OP_LIST,        // a typed list: slots of one datatype
  OP_CASE,        // a CASE list whose values have one datatype
  OP_ANYSLOT,     // any value slot, through IDataslot
  OP_SLOTROW,     // a list of any value slots (PRINT, USE)
  OP_TEXT,
  OP_TEXTLIST,
  OP_BOOL,
  OP_INT64,
  OP_FLOAT64,
  OP_PERMISSION,
  OP_SERVER_PARAMETER,
  OP_BLOCK,
  OP_GTABLEDEF,
  OP_CURSOR,
  OP_CURSOR_TABLE,
  OP_CURSOR_TABLE_OR_NONE,
  OP_SELECT_PARAMS,
  OP_ROWLIST,
  OP_QNAME,
  OP_UPDATE_PARAMS,
  OP_INSERT_SELECT_PARAMS,
  OP_BULK_INSERT_PARAMS,
  OP_BULK_EXPORT_PARAMS,
  OP_DUMP_PARAMS,
  OP_BACKUP_PARAMS,
  OP_RESTORE_PARAMS,
  OP_SHOW_PARAMS,
  OP_SHOW_INFO_PARAMS,
  OP_LOGIN_PARAMS,
  OP_DATABASE_PARAMS,
  OP_TABLE_PARAMS,
  OP_INDEX_PARAMS,
};

struct Opkind {
  Opclass_t cls = OP_NONE;
  quarn::Datatype_t type{};  // OP_SLOT, OP_LIST, OP_CASE only
  friend constexpr bool operator==(const Opkind&, const Opkind&) = default;
};

// The operands of one code, from Arg0 up; the others are empty.
struct Opsig {
  uint8_t count = 0;
  Opkind k[5] = {};
  friend constexpr bool operator==(const Opsig& a, const Opsig& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; i++)
      if (!(a.k[i] == b.k[i])) return false;
    return true;
  }
};

constexpr Opsig Make_opsig(std::initializer_list<Opkind> kinds) {
  Opsig s;
  for (const Opkind& k : kinds) s.k[s.count++] = k;
  return s;
}

// "S(INT), L(INT), TEXT" and the like.
std::string String(const Opkind& k);
std::string String(const Opsig& s);

}  // namespace vm
