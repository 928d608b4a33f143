// The row-source interface of the storage engine's cursors, as the virtual
// machine, the statement executors and the parser's table expressions see
// it, and the codes that describe a cursor.  The cursors themselves are in
// csr/csr.h; this header stays light so that everyone may include it.
//
// States of every cursor:
//   RESET --Next finds a row--> AVAILABLE --Next finds a row--> AVAILABLE
//   AVAILABLE --Next finds no further row (slots NULL)--> RESET
//   any --Reset--> RESET
// The call after RESET starts a new pass from the beginning.  Next returns
// (0, error) on failure; callers test the error first.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "quarn/error.h"

namespace quarn {
class Context;
}

namespace csr {

enum State_t : uint8_t {
  CURS_RECORD_RESET = 1,      // before the first row, or after the last one
  CURS_RECORD_AVAILABLE = 2,  // a row is in the cursor's output slots
  // Older names of the same two states, kept for callers written before
  // this package: the end of a pass is the reset state.
  CURS_RECORD_FOUND = CURS_RECORD_AVAILABLE,
  CURS_RECORD_END = CURS_RECORD_RESET,
};

// The access path of a table cursor.
enum Sc_lookup_type_t : uint8_t {
  SC_LOOKUP_EQUALITY = 1,
  SC_LOOKUP_RANGE = 2,
  SC_LOOKUP_BASE_TABLE_SCAN = 3,
};

enum Join_type_t : uint8_t {
  JT_INNER_JOIN = 1,
  JT_LEFT_JOIN = 2,
};

// The comparison of a search argument, read as column, comparison,
// expression.
enum Sarg_comp_t : uint8_t {
  SARG_COMP_GT = 1,
  SARG_COMP_GE = 2,
  SARG_COMP_EQ = 3,
  SARG_COMP_LE = 4,
  SARG_COMP_LT = 5,
};

// Names ("CURS_RECORD_RESET", "SC_LOOKUP_RANGE", "JT_LEFT_JOIN") and the
// comparison's text (">="); any other value is a fatal internal error
// ("impossible").
std::string String(State_t v);
std::string String(Sc_lookup_type_t v);
std::string String(Join_type_t v);
std::string String(Sarg_comp_t v);

class Cursor_table;

class Cursor {
 public:
  virtual ~Cursor() = default;
  // Produces the next row into the cursor's output slots: AVAILABLE, or
  // RESET after the last one (the cursor has reset itself); (0, error)
  // stops the pass where the error met it.
  virtual std::pair<State_t, quarn::Err> Next(quarn::Context& ctx) = 0;
  // Back to before the first row.
  virtual void Reset() = 0;
  virtual State_t State() const = 0;

  // This cursor as a table cursor, or null: a composite cursor over a
  // table calls the table's Next directly, not through the interface.
  Cursor_table* As_table_cursor() const { return as_table_; }

 protected:
  Cursor_table* as_table_ = nullptr;  // set by the table cursor itself
};

class Cursor_join;
class Cursor_from;
class Cursor_single;
class Cursor_select;
class Cursor_union;

}  // namespace csr
