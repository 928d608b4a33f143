// Value slots: every SQL value a batch holds (literals, variables, column
// values, the result of every operator, cast and built-in).
//
// Invariants:
//  1. A slot is in one of three states, tested in this order: it carries
//     an error (data_error set; NULL flag and value mean nothing), it is
//     NULL (value is a leftover), it holds a value.
//  2. The datatype is fixed when the slot is made.  Integer slots keep
//     every value in 64 bits; the range of their SQL type is kept by the
//     operations that store into them, never by the slot.
//  3. MONEY and NUMERIC values are always quantized to the slot's scale by
//     the operation that stores them.  A FLOAT slot never holds NaN or an
//     infinity.
//  4. Error records are shared: passing an error on copies the reference.
//
// Each slot type is `Header` (plain data, no virtual calls) plus its value
// fields, and implements quarn::IDataslot for the layers above.  Operators
// take the concrete slot types, result first, and read the head and value
// fields directly, so the per-row path makes no virtual call and, for the
// fixed-size types, no allocation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "like/like.h"
#include "mdat/mdat.h"
#include "quad/quad.h"
#include "quarn/collation.h"
#include "quarn/dataslot.h"
#include "quarn/datatype.h"
#include "quarn/error.h"

namespace lang {
struct Langinfo;
}

namespace data {

using quarn::Datatype_t;
using quarn::Err;
using quarn::Kind_t;

// The common head of every slot type.
struct Header {
  Datatype_t Data_datatype;
  Kind_t Data_kind;
  bool data_NULL_flag = false;
  Err data_error;

  Header(Datatype_t t, Kind_t k) : Data_datatype(t), Data_kind(k) {}

  bool Has_error() const { return data_error != nullptr; }
  // The NULL flag of a slot that carries no error (asserted).
  bool Is_NULL() const;
  // Neither an error nor NULL.
  bool Has_value() const { return !data_error && !data_NULL_flag; }

  void Set_value_state() {
    data_error.reset();
    data_NULL_flag = false;
  }
  void Set_NULL_state() {
    data_error.reset();
    data_NULL_flag = true;
  }
  void Set_error_state(Err e) { data_error = std::move(e); }

  // The propagation rule: the first operand (in argument order) that
  // carries an error puts it into this result and settles it; else any NULL
  // operand makes it NULL and settles it; else the result is reset to the
  // value state and the caller computes.  Returns true when settled.
  template <class... S>
  bool process_error_and_NULL(const S*... operands) {
    const Header* ops[] = {operands...};
    return process_error_and_NULL_span(ops, sizeof...(S));
  }
  // The same over a list (IN lists, COALESCE, CONCAT and the like).
  bool process_error_and_NULL_list(std::initializer_list<const Header*> operands);
  bool process_error_and_NULL_span(const Header* const* operands, size_t n) {
    bool any_null = false;
    for (size_t i = 0; i < n; i++) {
      const Header* op = operands[i];
      if (op->data_error) [[unlikely]] {
        data_error = op->data_error;
        return true;
      }
      any_null |= op->data_NULL_flag;
    }
    data_error.reset();
    data_NULL_flag = any_null;
    return any_null;
  }
};

// Implements the seven head operations of IDataslot for a slot type.
template <class I>
class Slot : public I, public Header {
 public:
  Slot(Datatype_t t, Kind_t k) : Header(t, k) {}
  Datatype_t Datatype() const final { return Data_datatype; }
  const Err& Error() const final { return data_error; }
  Kind_t Kind() const final { return Data_kind; }
  bool NULL_flag() const final { return Is_NULL(); }
  void Set_Error(Err e) final;
  void Set_kind(Kind_t k) final { Data_kind = k; }
  void Set_to_NULL() final { Set_NULL_state(); }
};

class VOID final : public Slot<quarn::IDataslot> {
 public:
  explicit VOID(Kind_t k) : Slot(quarn::VOID, k) { data_NULL_flag = true; }
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class SYSCOLLATOR final : public Slot<quarn::IDataslot> {
 public:
  SYSCOLLATOR(Kind_t k, std::string name) : Slot(quarn::SYSCOLLATOR, k), data_collation_string(std::move(name)) {}
  std::string data_collation_string;
  quarn::Collator_ref data_cached_collator;

  // Resolves the collator on first use: caches it, or stores the error of
  // the failed resolution in the slot.  A resolved or failed slot is left
  // alone.  Call before the propagation rule.
  void Resolve();
  const quarn::Collator& Collator() const { return *data_cached_collator; }
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class SYSLANGUAGE final : public Slot<quarn::IDataslot> {
 public:
  explicit SYSLANGUAGE(Kind_t k) : Slot(quarn::SYSLANGUAGE, k) {}
  std::shared_ptr<const lang::Langinfo> data_langinfo;
  int64_t data_firstdayofweek = 0;  // 0 = Sunday
  std::string data_DMY;             // "DMY", "MDY" or "YMD"

  struct Values_t {
    std::string locale_name;
    int64_t firstdayofweek;
    std::string dmy;
  };
  Values_t Values() const;
  void Set_firstdayofweek(int64_t d);
  void Set_DMY(std::string_view dmy);
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class BOOLEAN final : public Slot<quarn::IDataslot> {
 public:
  explicit BOOLEAN(Kind_t k) : Slot(quarn::BOOLEAN, k) {}
  bool data_val = false;
  bool Is_true() const { return !data_error && !data_NULL_flag && data_val; }
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class VARBINARY final : public Slot<quarn::IDataslot> {
 public:
  VARBINARY(Kind_t k, uint16_t precision) : Slot(quarn::VARBINARY, k), Data_precision(precision) {
    data_val.reserve(30);
  }
  uint16_t Data_precision;
  std::string data_val;  // Mybin
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class VARCHAR final : public Slot<quarn::IDataslot> {
 public:
  VARCHAR(Kind_t k, uint16_t precision, bool fixlen)
      : Slot(quarn::VARCHAR, k), Data_precision(precision), Data_fixlen_flag(fixlen) {
    data_val.reserve(30);
  }
  uint16_t Data_precision;
  bool Data_fixlen_flag;
  std::string data_val;  // Mystr: UTF-8 bytes

  // A copy of the value's bytes; "" for an error or NULL.
  std::string Stringval() const { return Has_value() ? data_val : std::string(); }
  // Whether bytes occur in the value (plain bytes; "" occurs everywhere).
  bool Contains(std::string_view bytes) const { return data_val.find(bytes) != std::string::npos; }
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class REGEXPLIKE final : public Slot<quarn::IDataslot> {
 public:
  explicit REGEXPLIKE(Kind_t k) : Slot(quarn::REGEXPLIKE, k) {}
  like::Likexp_bundle data_val;
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

// BIT, TINYINT, SMALLINT, INT and BIGINT share one layout.
template <class I, Datatype_t T>
class Integer_slot : public Slot<I> {
 public:
  explicit Integer_slot(Kind_t k) : Slot<I>(T, k) {}
  int64_t data_val = 0;
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class BIT final : public Integer_slot<quarn::IDataslot, quarn::BIT> {
 public:
  using Integer_slot::Integer_slot;
  void Set_to_0() { Set_value_state(); data_val = 0; }
  void Set_to_1() { Set_value_state(); data_val = 1; }
};

template <Datatype_t T>
class Anyint_slot : public Integer_slot<quarn::AnyINT, T> {
 public:
  using Integer_slot<quarn::AnyINT, T>::Integer_slot;
  int64_t Data_val() const final { return this->Has_value() ? this->data_val : 0; }
};

class TINYINT final : public Anyint_slot<quarn::TINYINT> {
 public:
  using Anyint_slot::Anyint_slot;
};
class SMALLINT final : public Anyint_slot<quarn::SMALLINT> {
 public:
  using Anyint_slot::Anyint_slot;
};
class INT final : public Anyint_slot<quarn::INT> {
 public:
  using Anyint_slot::Anyint_slot;
};
class BIGINT final : public Anyint_slot<quarn::BIGINT> {
 public:
  using Anyint_slot::Anyint_slot;
};

// MONEY and NUMERIC share one layout; MONEY is always (19, 4).
inline constexpr uint16_t MONEY_PRECISION = 19;
inline constexpr uint16_t MONEY_SCALE = 4;
template <Datatype_t T>
class Decimal_slot : public Slot<quarn::IDataslot> {
 public:
  Decimal_slot(Kind_t k, uint16_t precision, uint16_t scale)
      : Slot(T, k), Data_precision(precision), Data_scale(scale) {
    quad::Zero(data_val, precision, scale);
  }
  uint16_t Data_precision;
  uint16_t Data_scale;
  quad::MyQuad data_val;
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class MONEY final : public Decimal_slot<quarn::MONEY> {
 public:
  explicit MONEY(Kind_t k) : Decimal_slot(k, MONEY_PRECISION, MONEY_SCALE) {}
};

class NUMERIC final : public Decimal_slot<quarn::NUMERIC> {
 public:
  NUMERIC(Kind_t k, uint16_t precision, uint16_t scale) : Decimal_slot(k, precision, scale) {}
};

class FLOAT final : public Slot<quarn::IDataslot> {
 public:
  explicit FLOAT(Kind_t k) : Slot(quarn::FLOAT, k) {}
  double data_val = 0.0;
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

// DATE, TIME and DATETIME share one layout: a UTC instant.  A DATE holds
// midnight, a TIME the time of day on 1900-01-01.
template <Datatype_t T>
class Datetime_slot : public Slot<quarn::IDataslot> {
 public:
  explicit Datetime_slot(Kind_t k) : Slot(T, k), data_val(mdat::TIME_1900_01_01) {}
  mdat::MyDatetime data_val;
  uint32_t RO_LEAF_hashval() const override;
  std::string String() const override;
};

class DATE final : public Datetime_slot<quarn::DATE> {
 public:
  using Datetime_slot::Datetime_slot;
};
class TIME final : public Datetime_slot<quarn::TIME> {
 public:
  using Datetime_slot::Datetime_slot;
};
class DATETIME final : public Datetime_slot<quarn::DATETIME> {
 public:
  using Datetime_slot::Datetime_slot;
};

// Owner of the slots a row builder makes, until the batch's arena takes
// them over.
using Slot_store = std::vector<std::unique_ptr<quarn::IDataslot>>;

// The head of any slot seen through the interface.
Header& Head(quarn::IDataslot& s);
const Header& Head(const quarn::IDataslot& s);

// NULL factories.
std::unique_ptr<MONEY> New_MONEY_NULL(Kind_t k);
std::unique_ptr<NUMERIC> New_NUMERIC_NULL(Kind_t k, uint16_t precision, uint16_t scale);
std::unique_ptr<VARBINARY> New_VARBINARY_NULL(Kind_t k, uint16_t precision);
std::unique_ptr<VARCHAR> New_VARCHAR_NULL(Kind_t k, uint16_t precision, bool fixlen);
// The NULL slot of any datatype that has one (not SYSCOLLATOR).
std::unique_ptr<quarn::IDataslot> Dataslot_XXX_NULL_new(Kind_t k, Datatype_t t, uint16_t precision,
                                                        uint16_t scale, bool fixlen);

// A new NULL slot of the source's datatype and shape.
std::unique_ptr<MONEY> Clone_MONEY(Kind_t k, const MONEY& src);
std::unique_ptr<NUMERIC> Clone_NUMERIC(Kind_t k, const NUMERIC& src);
std::unique_ptr<VARBINARY> Clone_VARBINARY(Kind_t k, const VARBINARY& src);
std::unique_ptr<VARCHAR> Clone_VARCHAR(Kind_t k, const VARCHAR& src);
std::unique_ptr<quarn::IDataslot> Dataslot_XXX_clone(Kind_t k, const quarn::IDataslot& src);

// Puts the error, NULL state and value of src into dst (same type).
void Dataslot_XXX_copy(quarn::IDataslot& dst, const quarn::IDataslot& src);

// "0x" and the slot's address.
std::string Dataslot_address(const quarn::IDataslot& s);

// Three-valued AND and OR.
void Logical_and_BOOLEAN(BOOLEAN* r, const BOOLEAN* a, const BOOLEAN* b);
void Logical_or_BOOLEAN(BOOLEAN* r, const BOOLEAN* a, const BOOLEAN* b);

// Collation and language slots.
std::pair<std::unique_ptr<SYSCOLLATOR>, Err> New_literal_SYSCOLLATOR_NO_LAZY(std::string_view name);
std::pair<std::unique_ptr<SYSLANGUAGE>, Err> New_literal_SYSLANGUAGE_value(std::string_view name);
std::pair<std::unique_ptr<SYSLANGUAGE>, Err> New_VARIABLE_SYSLANGUAGE_value(std::string_view name);

// Constant equivalence: equal literal slots, equal result shapes.
bool RO_LEAF_Data_XXX_equal(const quarn::IDataslot& a, const quarn::IDataslot& b);
bool Data_XXX_result_properties_equal(const quarn::IDataslot& a, const quarn::IDataslot& b);

// Start-up of the package and the packages it builds on.  Idempotent.
void Init_data();

}  // namespace data
