// IN lists and CASE over the equality members of data/compare.h.
#include "data/in_case.h"

#include "data/compare.h"
#include "quad/quad.h"
#include "quarn/panic.h"

namespace data {
namespace {

// IN: the result slot doubles as the scratch outcome of each equality.
template <class S, class Equal>
void In_list_scan(BOOLEAN* r, const S* v, std::span<const S* const> list, Equal equal) {
  // After this line x holds a value, so an error or NULL seen in the loop can come only from an
  // element or from the comparison itself.
  if (r->process_error_and_NULL(v)) return;
  Err first_error;
  // Both findings are kept outside r because the next equality overwrites r. For 5 IN (NULL, 5)
  // the first comparison gives NULL, the second TRUE, and the NULL is forgotten.
  bool null_met = false;
  for (const S* element : list) {
    equal(r, v, element);
    if (r->data_error) {
      if (!first_error) first_error = r->data_error;
    } else if (r->data_NULL_flag) {
      null_met = true;
    } else if (r->data_val) {
      // r already holds the TRUE that the equality wrote, so the error and NULL remembered so far
      // are simply dropped.
      return;
    }
  }
  // r still shows the last comparison only and has to be rewritten. In 1 IN (NULL, 2) that
  // comparison is FALSE, yet the result must be NULL; a remembered error outranks both.
  if (first_error) {
    r->data_error = std::move(first_error);
  } else if (null_met) {
    r->Set_NULL_state();
  } else {
    r->Set_value_state();
    // Stored explicitly because with an empty list no equality has run to write a value.
    r->data_val = false;
  }
}

void Invert_truth(BOOLEAN* r) {
  // The guard keeps NULL and errors as they are: 3 NOT IN (1, NULL) stays NULL and does not become
  // TRUE.
  if (r->Has_value()) r->data_val = !r->data_val;
}

// The fallback for a type without a specialization is VOID, which makes the check in Choose reject
// a slot of any real type. A new CASE type therefore needs its own entry here.
template <class S>
constexpr Datatype_t Datatype_of = quarn::VOID;
template <>
constexpr Datatype_t Datatype_of<BIT> = quarn::BIT;
template <>
constexpr Datatype_t Datatype_of<TINYINT> = quarn::TINYINT;
template <>
constexpr Datatype_t Datatype_of<SMALLINT> = quarn::SMALLINT;
template <>
constexpr Datatype_t Datatype_of<INT> = quarn::INT;
template <>
constexpr Datatype_t Datatype_of<BIGINT> = quarn::BIGINT;
template <>
constexpr Datatype_t Datatype_of<FLOAT> = quarn::FLOAT;
template <>
constexpr Datatype_t Datatype_of<MONEY> = quarn::MONEY;
template <>
constexpr Datatype_t Datatype_of<NUMERIC> = quarn::NUMERIC;
template <>
constexpr Datatype_t Datatype_of<DATE> = quarn::DATE;
template <>
constexpr Datatype_t Datatype_of<TIME> = quarn::TIME;
template <>
constexpr Datatype_t Datatype_of<DATETIME> = quarn::DATETIME;
template <>
constexpr Datatype_t Datatype_of<VARBINARY> = quarn::VARBINARY;
template <>
constexpr Datatype_t Datatype_of<VARCHAR> = quarn::VARCHAR;

// CASE step 1 and 3: the chosen value, or nullptr when the result is
// already settled (the error of a condition, or NULL for no TRUE one).
// The type of the chosen value is checked once, so that a miswired
// operand stops the process instead of being read as the wrong layout.
template <class S>
const S* Choose(S* r, std::span<const Case_element_t> elements) {
  // Conditions after the deciding one are not read, and an error inside a value that is not chosen
  // has no effect.
  for (const Case_element_t& e : elements) {
    if (e.Cond->data_error) {
      r->data_error = e.Cond->data_error;
      return nullptr;
    }
    if (e.Cond->Is_true()) {
      if (e.Val->Datatype() != Datatype_of<S>) quarn::Panic("unexpected datatype");
      return static_cast<const S*>(e.Val);
    }
  }
  // Also reached for an empty list of pairs.
  r->Set_NULL_state();
  return nullptr;
}

// Assigning an empty error matters too: it clears one that r may still carry from an earlier use,
// which Choose does not do when it finds a value.
template <class S>
void Take_state(S* r, const S* v) {
  r->data_error = v->data_error;
  r->data_NULL_flag = v->data_NULL_flag;
}

// Fixed-size values: error, NULL flag and value together, no range check.
template <class S>
void Case_fixed(S* r, std::span<const Case_element_t> elements) {
  const S* v = Choose(r, elements);
  if (!v) return;
  Take_state(r, v);
  // Copied even under an error or NULL; the state taken above then tells readers to ignore it.
  r->data_val = v->data_val;
}

// Texts and byte strings: the bytes only when the value holds one, into the
// result's own buffer (assign reuses its capacity).
template <class S>
void Case_bytes(S* r, std::span<const Case_element_t> elements) {
  const S* v = Choose(r, elements);
  if (!v) return;
  Take_state(r, v);
  // r now has the state of v, so this tests v as well. Without a value the old bytes stay in r,
  // hidden by its state.
  if (r->Has_value()) r->data_val.assign(v->data_val);
}

}  // namespace

// NOT IN inverts the finished outcome of the whole scan, never that of single elements. EQUAL is a
// parameter of its own because several slot types share one equality, as DATE and TIME do with
// DATETIME.
#define DATA_IN_LIST_MEMBERS(NAME, SLOT, EQUAL)                                                     \
  void In_list_##NAME(BOOLEAN* r, const SLOT* v, std::span<const SLOT* const> list) {               \
    In_list_scan(r, v, list, [](BOOLEAN* res, const SLOT* a, const SLOT* b) { EQUAL(res, a, b); }); \
  }                                                                                                 \
  void Not_in_list_##NAME(BOOLEAN* r, const SLOT* v, std::span<const SLOT* const> list) {           \
    In_list_##NAME(r, v, list);                                                                     \
    Invert_truth(r);                                                                                \
  }

// VARCHAR is absent from this table because its equality also needs a collator.
DATA_IN_LIST_MEMBERS(BIT, BIT, Comp_equal_BIT)
DATA_IN_LIST_MEMBERS(TINYINT, TINYINT, Comp_equal_TINYINT)
DATA_IN_LIST_MEMBERS(SMALLINT, SMALLINT, Comp_equal_SMALLINT)
DATA_IN_LIST_MEMBERS(INT, INT, Comp_equal_INT)
DATA_IN_LIST_MEMBERS(BIGINT, BIGINT, Comp_equal_BIGINT)
DATA_IN_LIST_MEMBERS(FLOAT, FLOAT, Comp_equal_FLOAT)
DATA_IN_LIST_MEMBERS(MONEY, MONEY, Comp_equal_NUMERIC)
DATA_IN_LIST_MEMBERS(NUMERIC, NUMERIC, Comp_equal_NUMERIC)
DATA_IN_LIST_MEMBERS(DATE, DATE, Comp_equal_DATETIME)
DATA_IN_LIST_MEMBERS(TIME, TIME, Comp_equal_DATETIME)
DATA_IN_LIST_MEMBERS(DATETIME, DATETIME, Comp_equal_DATETIME)
DATA_IN_LIST_MEMBERS(VARBINARY, VARBINARY, Comp_equal_VARBINARY)

#undef DATA_IN_LIST_MEMBERS

void In_list_VARCHAR(BOOLEAN* r, const VARCHAR* v, std::span<const VARCHAR* const> list, SYSCOLLATOR* c) {
  // The same collator slot goes to each comparison. An empty list makes none, so it gives FALSE
  // without touching the collator.
  In_list_scan(r, v, list,
               [c](BOOLEAN* res, const VARCHAR* a, const VARCHAR* b) { Comp_equal_VARCHAR(res, a, b, c); });
}

void Not_in_list_VARCHAR(BOOLEAN* r, const VARCHAR* v, std::span<const VARCHAR* const> list, SYSCOLLATOR* c) {
  In_list_VARCHAR(r, v, list, c);
  Invert_truth(r);
}

void Case_BIT(BIT* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_TINYINT(TINYINT* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_SMALLINT(SMALLINT* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_INT(INT* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_BIGINT(BIGINT* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_FLOAT(FLOAT* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_MONEY(MONEY* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_DATE(DATE* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_TIME(TIME* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }
void Case_DATETIME(DATETIME* r, std::span<const Case_element_t> elements) { Case_fixed(r, elements); }

// Cannot use Case_fixed, since the chosen value may have another precision and scale than the
// result. Into a (5, 2) result, 2.345 becomes 2.35, while 1234.5 would need six digits and fails.
void Case_NUMERIC(NUMERIC* r, std::span<const Case_element_t> elements) {
  const NUMERIC* v = Choose(r, elements);
  if (!v) return;
  // Must come before the copy: it assigns data_error and would otherwise wipe out the error of a
  // failed rescaling.
  Take_state(r, v);
  if (!r->Has_value()) return;
  if (Err err = quad::Copy(r->data_val, r->Data_precision, r->Data_scale, v->data_val)) {
    r->data_error = std::move(err);
  }
}

void Case_VARBINARY(VARBINARY* r, std::span<const Case_element_t> elements) { Case_bytes(r, elements); }
void Case_VARCHAR(VARCHAR* r, std::span<const Case_element_t> elements) { Case_bytes(r, elements); }

}  // namespace data
