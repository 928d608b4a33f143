// The value-slot interfaces: what every layer outside the value package sees
// of an SQL value.
//
// A slot is in exactly one of three states, tested in this order: it holds
// an error (which wins over everything), it is NULL, or it holds a value of
// its datatype.  The datatype is fixed when the slot is made; the role
// (Kind_t) may change.  The value package implements one slot type per
// run-time datatype; its own per-row operations work on those concrete,
// final types, so calls through this interface are for the layers above
// (cursors, executors, the virtual machine's operand checks).
//
// Slots live in the batch's arena and are referenced by plain pointers from
// syntax nodes, instruction operands and rows; nothing frees one before the
// batch ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/datatype.h"
#include "quarn/sprintf.h"

namespace quarn {

class IDataslot {
 public:
  virtual ~IDataslot() = default;

  virtual Datatype_t Datatype() const = 0;
  // The error held instead of a value, or null.  (Inside slot classes the
  // member hides the class name: write quarn::Error for the record type.)
  virtual const Err& Error() const = 0;
  virtual Kind_t Kind() const = 0;
  // True when the slot is NULL.  Asking a slot that holds an error is a
  // fatal internal error ("NULL_flag() cannot be called if error exists in
  // dataslot"): callers ask Error() first.
  virtual bool NULL_flag() const = 0;
  // A hash of the type parameters and of the error (by message number), NULL
  // state or value; slots the value layer calls equal hash equal.
  virtual uint32_t RO_LEAF_hashval() const = 0;
  // Stores an error (never null); NULL flag and value are left alone.
  virtual void Set_Error(Err e) = 0;
  virtual void Set_kind(Kind_t k) = 0;
  // Clears any error and makes the slot NULL.
  virtual void Set_to_NULL() = 0;
  // A one-line diagnostic text: type and value, or that it is NULL or holds
  // an error.  Never part of what the server sends or writes.
  virtual std::string String() const = 0;
};

// The integer slots (TINYINT, SMALLINT, INT, BIGINT): sort comparison
// compares two of them by value whatever their types.
class AnyINT : public IDataslot {
 public:
  // The value; 0 when the slot holds an error or NULL.
  virtual int64_t Data_val() const = 0;
};

// Whether slots of the type implement AnyINT (BIT does not).
constexpr bool Is_anyint_datatype(Datatype_t t) {
  return t == TINYINT || t == SMALLINT || t == INT || t == BIGINT;
}

// One slot per column (or expression) of a record; in a row of a table the
// position of a slot is its column's sequence number.
using Row = std::vector<IDataslot*>;

}  // namespace quarn
