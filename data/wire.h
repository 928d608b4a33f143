// The wire forms of SQL values and of column descriptors, in MessagePack.
//
// The client decodes exactly these forms, so they are a protocol:
//  1. A NULL of any type, and every VOID value, is nil.
//  2. Values: BOOLEAN bool; BIT and TINYINT unsigned integers; SMALLINT,
//     INT and BIGINT signed integers (never the unsigned family, whatever
//     the value); MONEY and NUMERIC the decimal's text as a string, with all
//     the fraction digits of its scale; FLOAT a 64-bit float; DATE the day
//     number since 0001-01-01; TIME [second of the day, nanoseconds];
//     DATETIME [day number, second of the day, nanoseconds], all unsigned;
//     VARCHAR the text's bytes as a string (CHAR with its blanks); VARBINARY
//     bin.
//  3. Descriptors: an array whose first member is the wire datatype code
//     (not the Datatype_t code), then the type's parameters:
//       VOID [1]  BOOLEAN [2]  VARBINARY [4, length]
//       VARCHAR [6, length, fixed-length flag]  BIT [9]  TINYINT [10]
//       SMALLINT [11]  INT [12]  BIGINT [13]  MONEY [15, 19, 4]
//       NUMERIC [16, precision, scale]  FLOAT [17]  DATE [19]  TIME [20]
//       DATETIME [21]
//  4. Integers take the shortest form of their family.
//
// Callers never pass a slot that carries an error (that is a misuse and
// panics), nor a collation, language or pattern slot ("impossible").  Write
// errors stay in the Writer, which then writes nothing more.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "data/slots.h"
#include "msgp/writer.h"
#include "quarn/dataslot.h"

namespace data {

// The value form of the slot.
void Write_dataslot_msgp(msgp::Writer& w, const quarn::IDataslot& s);
// The descriptor of the slot's type, with its precision, scale and
// fixed-length flag.
void Write_datatype_msgp(msgp::Writer& w, const quarn::IDataslot& s);

// The value forms, appended to b (one per type that can be sent).
std::string& append_msgp(std::string& b, const VOID& s);
std::string& append_msgp(std::string& b, const BOOLEAN& s);
std::string& append_msgp(std::string& b, const VARBINARY& s);
std::string& append_msgp(std::string& b, const VARCHAR& s);
std::string& append_msgp(std::string& b, const BIT& s);
std::string& append_msgp(std::string& b, const TINYINT& s);
std::string& append_msgp(std::string& b, const SMALLINT& s);
std::string& append_msgp(std::string& b, const INT& s);
std::string& append_msgp(std::string& b, const BIGINT& s);
std::string& append_msgp(std::string& b, const MONEY& s);
std::string& append_msgp(std::string& b, const NUMERIC& s);
std::string& append_msgp(std::string& b, const FLOAT& s);
std::string& append_msgp(std::string& b, const DATE& s);
std::string& append_msgp(std::string& b, const TIME& s);
std::string& append_msgp(std::string& b, const DATETIME& s);
// Dispatches on the datatype code.
std::string& Append_dataslot_msgp(std::string& b, const quarn::IDataslot& s);
std::string& Append_datatype_msgp(std::string& b, const quarn::IDataslot& s);

// The value encoders of a row's columns, picked once from their datatypes
// when the result layout is known, so that every row then costs no virtual
// call and no datatype switch per value.  A type that cannot be sent is
// "impossible" when the layout is built.
class Wire_layout {
 public:
  using Value_encoder = std::string& (*)(std::string& b, const quarn::IDataslot& s);

  Wire_layout() = default;
  explicit Wire_layout(std::span<const Datatype_t> types);
  // The datatypes of the row's slots.
  static Wire_layout Of_row(const quarn::Row& row);

  size_t Size() const { return encoders_.size(); }
  Datatype_t Type(size_t i) const { return types_[i]; }

  // Appends the value form of every slot of the row, in order (the row has
  // the layout's length and datatypes; checked in debug builds only).
  std::string& Append_values(std::string& b, const quarn::Row& row) const;
  // Writes the row as one array of its values, the content of a row record.
  void Write_values(msgp::Writer& w, const quarn::Row& row) const;

 private:
  std::vector<Datatype_t> types_;
  std::vector<Value_encoder> encoders_;
};

// Reusable byte buffers that any number of tasks take and return at once.
// A buffer goes back with whatever capacity it grew to.  (Decimal texts no
// longer use it: they are built in a stack buffer.)
class Buffer_pool {
 public:
  static constexpr size_t NEW_BUFFER_CAPACITY = 50;
  // A buffer of length 0; a new one (capacity 50) when the pool is empty.
  std::string Get();
  void Put(std::string&& b);
  size_t Idle_count();

 private:
  std::mutex mu_;
  std::vector<std::string> free_;
};

extern Buffer_pool g_pool_for_append_msgp;

}  // namespace data
