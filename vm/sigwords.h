// The words of the instruction table's signatures (internal): included
// right before instr_table.def by the readers that expand signatures.
#pragma once

#include "vm/opsig.h"

#define S(t) ::vm::Opkind{::vm::OP_SLOT, ::quarn::t}
#define L(t) ::vm::Opkind{::vm::OP_LIST, ::quarn::t}
#define C(t) ::vm::Opkind{::vm::OP_CASE, ::quarn::t}

namespace vm::sigwords {
// The words from here on carry no type, so the empty braces value-initialize the second member.
// Being namespace members and not macros, they are found only by a reader that qualifies or
// imports vm::sigwords.
inline constexpr Opkind ANYSLOT{OP_ANYSLOT, {}};
inline constexpr Opkind SLOTROW{OP_SLOTROW, {}};
inline constexpr Opkind TEXT{OP_TEXT, {}};
inline constexpr Opkind TEXTLIST{OP_TEXTLIST, {}};
inline constexpr Opkind BOOL{OP_BOOL, {}};
inline constexpr Opkind INT64{OP_INT64, {}};
inline constexpr Opkind FLOAT64{OP_FLOAT64, {}};
inline constexpr Opkind PERMISSION{OP_PERMISSION, {}};
inline constexpr Opkind SERVER_PARAMETER{OP_SERVER_PARAMETER, {}};
inline constexpr Opkind BLOCK{OP_BLOCK, {}};
inline constexpr Opkind GTABLEDEF{OP_GTABLEDEF, {}};
inline constexpr Opkind CURSOR{OP_CURSOR, {}};
inline constexpr Opkind CURSOR_TABLE{OP_CURSOR_TABLE, {}};
inline constexpr Opkind CURSOR_TABLE_OR_NONE{OP_CURSOR_TABLE_OR_NONE, {}};
inline constexpr Opkind SELECT_PARAMS{OP_SELECT_PARAMS, {}};
inline constexpr Opkind ROWLIST{OP_ROWLIST, {}};
inline constexpr Opkind QNAME{OP_QNAME, {}};
inline constexpr Opkind UPDATE_PARAMS{OP_UPDATE_PARAMS, {}};
inline constexpr Opkind INSERT_SELECT_PARAMS{OP_INSERT_SELECT_PARAMS, {}};
inline constexpr Opkind BULK_INSERT_PARAMS{OP_BULK_INSERT_PARAMS, {}};
inline constexpr Opkind BULK_EXPORT_PARAMS{OP_BULK_EXPORT_PARAMS, {}};
inline constexpr Opkind DUMP_PARAMS{OP_DUMP_PARAMS, {}};
inline constexpr Opkind BACKUP_PARAMS{OP_BACKUP_PARAMS, {}};
inline constexpr Opkind RESTORE_PARAMS{OP_RESTORE_PARAMS, {}};
inline constexpr Opkind SHOW_PARAMS{OP_SHOW_PARAMS, {}};
inline constexpr Opkind SHOW_INFO_PARAMS{OP_SHOW_INFO_PARAMS, {}};
inline constexpr Opkind LOGIN_PARAMS{OP_LOGIN_PARAMS, {}};
inline constexpr Opkind DATABASE_PARAMS{OP_DATABASE_PARAMS, {}};
inline constexpr Opkind TABLE_PARAMS{OP_TABLE_PARAMS, {}};
inline constexpr Opkind INDEX_PARAMS{OP_INDEX_PARAMS, {}};
}  // namespace vm::sigwords
