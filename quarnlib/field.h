// Received values: one IField per column of a received layout.
//
// A column layout (or a PRINT record) names a datatype per column; the
// library makes one value object per column from that descriptor, starting
// as NULL, and every row record refills the same objects in place.  So a
// value's contents (its bytes above all) hold only until the next row is
// read: a caller that keeps a value copies it.
//
// Wire forms read (the server's encoder writes exactly these):
//   NULL of every type, and every VOID value     nil
//   BOOLEAN bool; BIT, TINYINT unsigned int; SMALLINT, INT, BIGINT signed int
//   VARBINARY bin; VARCHAR str (a CHAR is blank-filled here to its length)
// A VARBINARY or VARCHAR value longer than its column's declared length
// (bytes, characters) is a protocol failure; a text refused so by its
// length header alone (more than 4 bytes a character) is not read at all.
//   MONEY, NUMERIC str holding the decimal text, kept as received
//   FLOAT float 64; DATE day number since 0001-01-01 (unsigned 32-bit)
//   TIME [second of day, nanoseconds]; DATETIME [day, second, nanoseconds]
// Anything else is refused with a failure, never a fault: the bytes come
// from outside the process.  After a failure the reader may stand inside a
// record and the session is unusable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdat/mdat.h"
#include "msgp/reader.h"
#include "platform/perr.h"

namespace quarnlib {

// Datatype code of the wire (not the server's own datatype numbers).
enum Dtype_t : uint8_t {
  DTYPE_VOID = 1,
  DTYPE_BOOLEAN = 2,
  DTYPE_VARBINARY = 4,
  DTYPE_VARCHAR = 6,
  DTYPE_BIT = 9,
  DTYPE_TINYINT = 10,
  DTYPE_SMALLINT = 11,
  DTYPE_INT = 12,
  DTYPE_BIGINT = 13,
  DTYPE_MONEY = 15,
  DTYPE_NUMERIC = 16,
  DTYPE_FLOAT = 17,
  DTYPE_DATE = 19,
  DTYPE_TIME = 20,
  DTYPE_DATETIME = 21,
};

// The text every NULL value gives from String().
inline constexpr const char* NULL_TEXT = "<NULL>";

class IField {
 public:
  virtual ~IField() = default;
  virtual Dtype_t Datatype() const = 0;
  bool IsNull() const { return Is_Null; }
  // The plain text of the value; "<NULL>" for a NULL.
  virtual std::string String() const = 0;
  // Reads the value's next occurrence.  On failure Is_Null is unchanged.
  virtual platform::Perr read_value(msgp::Reader& r) = 0;

  bool Is_Null = true;
};

using Row = std::vector<std::unique_ptr<IField>>;

struct Void final : IField {
  Dtype_t Datatype() const override { return DTYPE_VOID; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Boolean final : IField {
  bool Val = false;
  Dtype_t Datatype() const override { return DTYPE_BOOLEAN; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Varbinary final : IField {
  explicit Varbinary(uint16_t precision) : Precision(precision) {}
  const uint16_t Precision;
  std::string Val;
  Dtype_t Datatype() const override { return DTYPE_VARBINARY; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

// A CHAR's value (Fixlen) is Val followed by Blanks blanks: the blanks
// that fill a shorter text up to Precision characters are counted, not
// stored, so a long CHAR costs no work per row beyond what is shown.
struct Varchar final : IField {
  Varchar(uint16_t precision, bool fixlen) : Precision(precision), Fixlen(fixlen) {}
  const uint16_t Precision;
  const bool Fixlen;
  std::string Val;      // UTF-8, as received
  uint16_t Blanks = 0;  // a CHAR's blanks after Val; 0 for a VARCHAR
  Dtype_t Datatype() const override { return DTYPE_VARCHAR; }
  // The text with a CHAR's blanks.
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Bit final : IField {
  uint8_t Val = 0;
  Dtype_t Datatype() const override { return DTYPE_BIT; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Tinyint final : IField {
  uint8_t Val = 0;
  Dtype_t Datatype() const override { return DTYPE_TINYINT; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Smallint final : IField {
  int16_t Val = 0;
  Dtype_t Datatype() const override { return DTYPE_SMALLINT; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Int final : IField {
  int32_t Val = 0;
  Dtype_t Datatype() const override { return DTYPE_INT; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Bigint final : IField {
  int64_t Val = 0;
  Dtype_t Datatype() const override { return DTYPE_BIGINT; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

// MONEY and NUMERIC: the decimal text as the server wrote it.
struct Money final : IField {
  Money(uint16_t precision, uint16_t scale) : Precision(precision), Scale(scale) {}
  const uint16_t Precision;
  const uint16_t Scale;
  std::string Val;
  Dtype_t Datatype() const override { return DTYPE_MONEY; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Numeric final : IField {
  Numeric(uint16_t precision, uint16_t scale) : Precision(precision), Scale(scale) {}
  const uint16_t Precision;
  const uint16_t Scale;
  std::string Val;
  Dtype_t Datatype() const override { return DTYPE_NUMERIC; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Float final : IField {
  double Val = 0;
  Dtype_t Datatype() const override { return DTYPE_FLOAT; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

// Points in time, in UTC; a NULL holds the zero instant 0001-01-01 00:00:00.
struct Date final : IField {
  mdat::MyDatetime Val;  // midnight of the day
  Dtype_t Datatype() const override { return DTYPE_DATE; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Time final : IField {
  mdat::MyDatetime Val;  // the time of day on 1900-01-01
  Dtype_t Datatype() const override { return DTYPE_TIME; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

struct Datetime final : IField {
  mdat::MyDatetime Val;
  Dtype_t Datatype() const override { return DTYPE_DATETIME; }
  std::string String() const override;
  platform::Perr read_value(msgp::Reader& r) override;
};

// What the dialect lets a column be, and so all a server sends: a VARCHAR,
// CHAR or VARBINARY holds at most 8000 characters or bytes, a NUMERIC at
// most 34 digits (its scale at most its precision), and a MONEY is always
// (19, 4).  A result has at most 1024 columns (a SELECT at most 299, a
// PRINT 100 values; 1024 is what a table's column array holds).
inline constexpr uint16_t MAX_TEXT_LENGTH = 8000;
// A VARCHAR result column may be declared two longer: CONCAT is typed as
// the sum of its arguments' lengths, at most 8000, plus 2 (its text still
// holds at most 8000 characters).
inline constexpr uint16_t MAX_VARCHAR_RESULT_LENGTH = MAX_TEXT_LENGTH + 2;
inline constexpr uint16_t MAX_NUMERIC_PRECISION = 34;
inline constexpr uint16_t MONEY_PRECISION = 19;
inline constexpr uint16_t MONEY_SCALE = 4;
inline constexpr uint32_t MAX_RESULT_COLUMNS = 1024;

// Reads one datatype descriptor and makes its value, NULL.  A code outside
// the table gives "Unknown datatype received"; a descriptor of the wrong
// length for its code, or with a length, precision or scale beyond the
// limits above, is a protocol failure: the display sizes its cells by
// them.
std::pair<std::unique_ptr<IField>, platform::Perr> new_field(msgp::Reader& r);

// A failure of the protocol itself (a frame the server never writes):
// "Protocol error: <what>".
platform::Perr Protocol_error(std::string_view what);

// Reads a str value into buf, growing buf only as the bytes arrive: a
// length that a cut or hostile frame announces costs nothing until its
// bytes are there.
platform::Perr Read_str_into(msgp::Reader& r, std::string& buf);
std::pair<std::string, platform::Perr> Read_str(msgp::Reader& r);

// The plain texts shared with the display: "YYYY-MM-DD" and "hh:mm:ss".
void Append_date_text(std::string& out, const mdat::MyDatetime& v);
void Append_clock_text(std::string& out, const mdat::MyDatetime& v);
// The shortest text that reads back as v, in exponent form when its
// decimal exponent is below -4 or at least 6.
std::string Float_text(double v);

}  // namespace quarnlib
