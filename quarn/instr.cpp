/*
 * Makes three-address instructions and gives access to their operands by number. Both New_instr3ac
 * overloads pass a pointer and a count to Make, which copies the operands from Arg0 up and leaves
 * the rest empty.
 */
#include "quarn/instr.h"

#include "quarn/panic.h"

namespace quarn {

namespace {

// In the order of the Operand alternatives.
constexpr const char* OPERAND_TYPE_NAMES[] = {
    "empty",
    "IDataslot*",
    "bool",
    "int64",
    "float64",
    "Permission_t",
    "Server_parameter_t",
    "Basicblock*",
    "GTabledef",
    "Cursor",
    "Cursor_table",
    "Select_params*",
    "text",
    "list of texts",
    "list of IDataslot",
    "list of Row",
    "list of Case_element_t",
    "Object_qname_t",
    "Update_params",
    "Insert_select_params",
    "Bulk_insert_params",
    "Bulk_export_params",
    "Dump_params",
    "Backup_params",
    "Restore_params",
    "Show_params",
    "Show_info_params",
    "Login_params",
    "Database_params",
    "Table_params",
    "Index_params",
};
// Compares only the counts. Two names in the wrong order would still compile and mislabel operands
// in panics.
static_assert(std::size(OPERAND_TYPE_NAMES) == std::variant_size_v<Operand>);

Instr3ac Make(uint32_t line, uint32_t pos, Instrcode_t code, const Operand* args, size_t n) {
  if (n > 5) Panic("too many arguments in instr");
  Instr3ac in;
  in.Batch_line_no = line;
  in.Batch_line_pos = pos;
  in.Code = code;
  for (size_t i = 0; i < n; i++) in.Arg(static_cast<int>(i)) = args[i];
  return in;
}

}  // namespace

const char* Operand_type_name(const Operand& op) {
  // A valueless variant has the index variant_npos, which would read far outside the name table.
  if (op.valueless_by_exception()) return "valueless";
  return OPERAND_TYPE_NAMES[op.index()];
}

const Operand& Instr3ac::Arg(int i) const {
  switch (i) {
    case 0: return Arg0;
    case 1: return Arg1;
    case 2: return Arg2;
    case 3: return Arg3;
    case 4: return Arg4;
  }
  Panic("impossible");
}

Operand& Instr3ac::Arg(int i) {
  // Cleared when the reference is handed out, not when it is written. A reference kept across a
  // run and written later leaves the machine's new mark in place, so fetch it afresh for each
  // change.
  Checked_code = 0;
  // Casting const away is legal because this overload is called only on a non-const instruction.
  // Sharing the switch keeps the panic on a bad number in one place.
  return const_cast<Operand&>(static_cast<const Instr3ac&>(*this).Arg(i));
}

Instr3ac New_instr3ac(uint32_t line, uint32_t pos, Instrcode_t code,
                      std::initializer_list<Operand> args) {
  return Make(line, pos, code, args.begin(), args.size());
}

Instr3ac New_instr3ac(uint32_t line, uint32_t pos, Instrcode_t code,
                      const std::vector<Operand>& args) {
  return Make(line, pos, code, args.data(), args.size());
}

}  // namespace quarn
