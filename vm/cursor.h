// The row-source interface of the storage engine's cursors, as the machine
// and the statement executors see it.  The cursors themselves (table
// scans, index lookups, joins, WHERE filters, grouping, UNION) belong to
// the storage engine; the machine only passes them on to the executors, and
// this header stands in for the engine's own until that lands.
#pragma once

#include <cstdint>
#include <utility>

#include "quarn/context.h"
#include "quarn/error.h"

namespace csr {

enum State_t : uint8_t {
  CURS_RECORD_UNSET = 0,
  CURS_RECORD_RESET = 1,    // before the first row
  CURS_RECORD_FOUND = 2,    // a row is in the cursor's slots
  CURS_RECORD_END = 3,      // past the last row
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  // Moves to the next row and loads it into the cursor's slots: FOUND, or
  // END after the last one; an error stops the scan.
  virtual std::pair<State_t, quarn::Err> Next(quarn::Context& ctx) = 0;
  // Back to before the first row.
  virtual void Reset() = 0;
  virtual State_t State() const = 0;
};

class Cursor_table;  // a base-table cursor: the storage engine's

}  // namespace csr
