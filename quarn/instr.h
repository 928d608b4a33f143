// Compiled code: basic blocks of three-address instructions.
//
// The decorator and the code generator make blocks per batch; the virtual
// machine runs them, and cursors and statement executors run blocks again
// through Execute_basicblock (quarn/globals.h), once per row for WHERE, ON
// and computed columns.  Only Bb_jump_target changes while code runs.
//
// An operand is a tagged value (std::variant): empty, a scalar, a plain
// pointer into the batch (a value slot, a block, a cursor, Select_params),
// a shared table definition, or an immutable shared payload (texts, lists,
// parameter records travelling by value).  The virtual machine checks the
// alternative it expects before it reads one; a mismatch is a bug of the
// code generator and panics.  Copying an operand never copies a payload.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quarn/dataslot.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace data {
struct Case_element_t;  // one WHEN ... THEN pair of a CASE
}  // namespace data
namespace dict {
enum Server_parameter_t : uint32_t;
struct Login_params;
struct Database_params;
struct Table_params;
struct Index_params;
}  // namespace dict

namespace quarn {

// 1 to 797; the numbering belongs to the code generator and the machine.
using Instrcode_t = uint16_t;

struct Basicblock;
using Text_list = std::vector<std::string>;
using Case_list = std::vector<data::Case_element_t>;

template <class T>
using Shared_value = std::shared_ptr<const T>;

using Operand = std::variant<std::monostate,                       //
                             IDataslot*,                           // a value slot
                             bool,                                 //
                             int64_t,                              //
                             double,                               //
                             Permission_t,                         //
                             dict::Server_parameter_t,             //
                             Basicblock*,                          // jump target, block to run
                             GTabledef_ref,                        //
                             csr::Cursor*,                         // any row source
                             csr::Cursor_table*,                   // a table cursor
                             Select_params*,                       // by reference
                             Shared_value<std::string>,            // a text
                             Shared_value<Text_list>,              //
                             Shared_value<Row>,                    // a list of slots
                             Shared_value<std::vector<Row>>,       //
                             Shared_value<Case_list>,              //
                             Shared_value<Object_qname_t>,         //
                             Shared_value<Update_params>,          //
                             Shared_value<Insert_select_params>,   //
                             Shared_value<Bulk_insert_params>,     //
                             Shared_value<Bulk_export_params>,     //
                             Shared_value<Dump_params>,            //
                             Shared_value<Backup_params>,          //
                             Shared_value<Restore_params>,         //
                             Shared_value<Show_params>,            //
                             Shared_value<Show_info_params>,       //
                             Shared_value<dict::Login_params>,     //
                             Shared_value<dict::Database_params>,  //
                             Shared_value<dict::Table_params>,     //
                             Shared_value<dict::Index_params>>;

// An operand holding a copy of a value that travels by value (a text, a
// list, a parameter record).
template <class T>
Operand Op_value(T v) {
  return Shared_value<T>(std::make_shared<const T>(std::move(v)));
}
inline Operand Op_text(std::string s) { return Op_value<std::string>(std::move(s)); }
inline Operand Op_slot(IDataslot* s) { return s; }

// The name of the operand's alternative ("IDataslot*", "text", "empty"), for
// the machine's panics on a mismatch.
const char* Operand_type_name(const Operand& op);

struct Instr3ac {
  uint32_t Batch_line_no = 0;   // where the statement or expression begins
  uint32_t Batch_line_pos = 0;
  Instrcode_t Code = 0;
  // The code whose operand kinds the machine has checked on this
  // instruction (0: none yet).  Set by the machine after its first check;
  // a later run of the same code takes the operands as checked.  Whoever
  // changes an operand or the code of a made instruction clears it (the
  // non-const Arg does).  A new instruction starts at 0.
  mutable Instrcode_t Checked_code = 0;
  // Expression instructions: result slot in Arg0, argument slots after it.
  // Statement instructions: operands in the order their executor expects.
  Operand Arg0, Arg1, Arg2, Arg3, Arg4;

  const Operand& Arg(int i) const;
  Operand& Arg(int i);  // clears Checked_code
};

// An instruction with its operands from Arg0 up; more than five is a fatal
// internal error ("too many arguments in instr").
Instr3ac New_instr3ac(uint32_t line, uint32_t pos, Instrcode_t code,
                      std::initializer_list<Operand> args);
Instr3ac New_instr3ac(uint32_t line, uint32_t pos, Instrcode_t code,
                      const std::vector<Operand>& args);

struct Basicblock {
  std::vector<Instr3ac> Bb_instr3ac_list;  // in execution order
  // The block to run next.  The chain runner clears it before the block
  // runs, a jump sets it; still empty at the end, the chain ends.
  Basicblock* Bb_jump_target = nullptr;
  int64_t Bb_return_value = 0;  // unused by the machine
};

}  // namespace quarn
