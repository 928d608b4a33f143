// The value handlers that the machine computes itself (internal): the VOID
// block, NOT, the integer complement, NULL tests, copy casts, ISNUMERIC,
// ISNULL, IIF, TYPEOF and the fixed-size MIN and MAX steps.  Each writes
// only the result's error, NULL flag and value, creates no error and
// allocates nothing (TYPEOF grows a text buffer that is too small).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>

#include "data/func_date.h"
#include "data/in_case.h"
#include "quarn/panic.h"
#include "data/slots.h"
#include "vm/handler.h"

namespace vm {

// ---- VOID: every result is NULL (or a fixed value) ----

template <class R, class... A>
inline void Set_null(R* r, const A*...) {
  r->Set_NULL_state();
}
template <bool V, class A>
inline void Set_bool(data::BOOLEAN* r, const A*) {
  r->Set_value_state();
  r->data_val = V;
}
inline void Void_in(data::BOOLEAN* r, const data::VOID*, std::span<const data::VOID* const>) {
  r->Set_NULL_state();
}
inline void Void_case(data::VOID* r, std::span<const data::Case_element_t>) { r->Set_NULL_state(); }
inline void Void_isnumeric(data::INT* r, const data::VOID*) {
  r->Set_value_state();
  r->data_val = 0;
}
inline void Void_choose(data::VOID* r, const data::INT*, std::span<const data::VOID* const>) {
  r->Set_NULL_state();
}
inline void Void_coalesce(data::VOID* r, std::span<const data::VOID* const>) { r->Set_NULL_state(); }

// ---- TYPEOF of the fixed types ----

template <class T>
constexpr const char* Typeof_name() {
  constexpr quarn::Datatype_t t = Slot_datatype<T>::value;
  if constexpr (t == quarn::VOID) return "VOID";
  else if constexpr (t == quarn::BOOLEAN) return "BOOLEAN";
  else if constexpr (t == quarn::BIT) return "BIT";
  else if constexpr (t == quarn::TINYINT) return "TINYINT";
  else if constexpr (t == quarn::SMALLINT) return "SMALLINT";
  else if constexpr (t == quarn::INT) return "INT";
  else if constexpr (t == quarn::BIGINT) return "BIGINT";
  else if constexpr (t == quarn::MONEY) return "MONEY";
  else if constexpr (t == quarn::FLOAT) return "FLOAT";
  else if constexpr (t == quarn::DATE) return "DATE";
  else if constexpr (t == quarn::TIME) return "TIME";
  else if constexpr (t == quarn::DATETIME) return "DATETIME";
  else static_assert(t == quarn::VOID, "a type whose TYPEOF has parameters");
}
// The operand's state is not read.
template <class T>
inline void Typeof(data::VARCHAR* r, const T*) {
  r->Set_value_state();
  r->data_val.assign(Typeof_name<T>());
}

// ---- BOOLEAN ----

inline void Logical_not_BOOLEAN(data::BOOLEAN* r, const data::BOOLEAN* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = !a->data_val;
}

// ---- Integers ----

template <class T>
inline void Copy_state(T* r, const T* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = a->data_val;
}

// ~v within the type's width, computed whatever the operand's state.
template <class T>
inline void Complement(T* r, const T* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  const uint64_t n = ~static_cast<uint64_t>(a->data_val);
  constexpr quarn::Datatype_t t = Slot_datatype<T>::value;
  if constexpr (t == quarn::BIT) r->data_val = static_cast<int64_t>(n & 1);
  else if constexpr (t == quarn::TINYINT) r->data_val = static_cast<int64_t>(n & 0xFF);
  else if constexpr (t == quarn::SMALLINT) r->data_val = static_cast<int16_t>(n & 0xFFFF);
  else if constexpr (t == quarn::INT) r->data_val = static_cast<int32_t>(n & 0xFFFFFFFF);
  else r->data_val = static_cast<int64_t>(n);
}

// IS NULL / IS NOT NULL: never NULL; an operand's error passes on.
template <bool IS_NULL, class T>
inline void Is_null(data::BOOLEAN* r, const T* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = false;
  r->data_val = IS_NULL ? a->data_NULL_flag : !a->data_NULL_flag;
}

// Widening and same-type casts, CEILING and FLOOR: every value fits.
template <class R, class A>
inline void Copy_int(R* r, const A* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = a->data_val;
}

template <class A>
inline void Cast_int_to_BIT(data::BIT* r, const A* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = a->data_val != 0;
}

template <class A>
inline void Cast_int_to_FLOAT(data::FLOAT* r, const A* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = static_cast<double>(a->data_val);
}

template <class A>
inline void Isnumeric(data::INT* r, const A* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = false;
  r->data_val = a->data_NULL_flag ? 0 : 1;
}

// The tested value whole, unless it is a NULL without error.
template <class T>
inline void Isnull(T* r, const T* check, const T* replacement) {
  Copy_state(r, (!check->data_error && check->data_NULL_flag) ? replacement : check);
}

// The condition's error alone, else the chosen branch whole.
template <class T>
inline void Iif(T* r, const data::BOOLEAN* cond, const T* then, const T* otherwise) {
  if (cond->data_error) {
    r->data_error = cond->data_error;
    return;
  }
  Copy_state(r, (!cond->data_NULL_flag && cond->data_val) ? then : otherwise);
}

// ---- Byte strings ----

// Code 68: 0, never NULL; the operand's error passes on.
template <class A>
inline void Zero_of(data::INT* r, const A* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = false;
  r->data_val = 0;
}

// ---- FLOAT ----

// 0 for a zero of either sign, else 1; computed whatever the state.
inline void Cast_FLOAT_to_BIT(data::BIT* r, const data::FLOAT* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = a->data_val != 0.0;
}

inline void Pi_FLOAT(data::FLOAT* r) {
  r->Set_value_state();
  r->data_val = 3.141592653589793;
}

// ---- Dates and times ----

// DATETIME + n and DATETIME - n: n days, through the DATEADD routines,
// whose operands come the other way round.
inline void Datetime_plus_days(data::DATETIME* r, const data::DATETIME* d, const data::INT* n) {
  data::Sysfunc_dateadd_day_DATETIME(r, n, d);
}
inline void Datetime_minus_days(data::DATETIME* r, const data::DATETIME* d, const data::INT* n) {
  data::Sysfunc_datetime_subtract_day_DATETIME(r, n, d);
}

// The FROMPARTS constructors take their INT arguments as one list; a list
// shorter than the constructor needs is a fault of the code generator.
inline void Timefromparts_list(data::TIME* r, std::span<const data::INT* const> l) {
  if (l.size() < 5) [[unlikely]]
    quarn::Panic("TIMEFROMPARTS with fewer than five operands");
  data::Sysfunc_timefromparts_TIME(r, l[0], l[1], l[2], l[3], l[4]);
}
inline void Datetimefromparts_list(data::DATETIME* r, std::span<const data::INT* const> l) {
  if (l.size() < 7) [[unlikely]]
    quarn::Panic("DATETIMEFROMPARTS with fewer than seven operands");
  data::Sysfunc_datetimefromparts_DATETIME(r, l[0], l[1], l[2], l[3], l[4], l[5], l[6]);
}
inline void Datetime2fromparts_list(data::DATETIME* r, std::span<const data::INT* const> l) {
  if (l.size() < 8) [[unlikely]]
    quarn::Panic("DATETIME2FROMPARTS with fewer than eight operands");
  data::Sysfunc_datetime2fromparts_DATETIME(r, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
}

// ---- MIN and MAX steps of the fixed-size types ----

template <class T, bool MAX>
inline void Aggr_minmax(T* acc, const T* in) {
  if (acc->data_error) return;  // the first error stays
  if (in->data_error) {
    acc->data_error = in->data_error;
    return;
  }
  if (in->data_NULL_flag) return;
  if constexpr (std::is_same_v<T, data::FLOAT>) {
    if (std::isnan(in->data_val)) return;
  }
  if (acc->data_NULL_flag) {
    acc->data_NULL_flag = false;
    acc->data_val = in->data_val;
    return;
  }
  if (MAX ? acc->data_val < in->data_val : in->data_val < acc->data_val) acc->data_val = in->data_val;
}

}  // namespace vm
