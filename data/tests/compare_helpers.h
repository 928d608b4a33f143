// Builders shared by the comparison, IN / CASE and sort comparison tests:
// value slots from plain values, outcomes of BOOLEAN results as one
// letter, and collator slots by name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "data/slots.h"
#include "quad/quad.h"

namespace data::compare_fixtures {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

inline Err Some_error(quarn::Message_id_t m = quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO) {
  return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

// 'T', 'F', 'N' (NULL) or 'E' (carries an error).
inline char Outcome(const BOOLEAN& b) {
  if (b.data_error) return 'E';
  if (b.data_NULL_flag) return 'N';
  return b.data_val ? 'T' : 'F';
}

template <class S>
std::unique_ptr<S> Null_of(std::unique_ptr<S> s) {
  s->Set_NULL_state();
  return s;
}

template <class S>
std::unique_ptr<S> Failed(std::unique_ptr<S> s, Err e = Some_error()) {
  s->data_error = std::move(e);
  return s;
}

template <class S>
std::unique_ptr<S> Int(int64_t v) {
  auto s = std::make_unique<S>(KIND_RO_LEAF);
  s->data_val = v;
  return s;
}

inline std::unique_ptr<FLOAT> Float(double v) {
  auto s = std::make_unique<FLOAT>(KIND_RO_LEAF);
  s->data_val = v;
  return s;
}

// The decimal exactly as written (its own scale kept), NaN included.
inline quad::MyQuad Quad(const char* text) {
  quad::Ret_decQuad r = quad::mdq_parse(text);
  EXPECT_EQ(r.mdqerr, 0u) << text;
  return quad::MyQuad{r.val};
}

inline std::unique_ptr<NUMERIC> Numeric(const char* text, uint16_t precision = 34, uint16_t scale = 10) {
  auto s = std::make_unique<NUMERIC>(KIND_RO_LEAF, precision, scale);
  s->data_val = Quad(text);
  return s;
}

inline std::unique_ptr<MONEY> Money(const char* text) {
  auto s = std::make_unique<MONEY>(KIND_RO_LEAF);
  s->data_val = Quad(text);
  return s;
}

template <class S>
std::unique_ptr<S> Time_point(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int64_t nanosecond = 0) {
  auto s = std::make_unique<S>(KIND_RO_LEAF);
  s->data_val = mdat::MyDatetime::From_parts(year, month, day, hour, minute, second, nanosecond);
  return s;
}

inline std::unique_ptr<VARBINARY> Bytes(std::string_view v) {
  auto s = std::make_unique<VARBINARY>(KIND_RO_LEAF, 8000);
  s->data_val = std::string(v);
  return s;
}

inline std::unique_ptr<VARCHAR> Text(std::string_view v, uint16_t precision = 8000, bool fixlen = false) {
  auto s = std::make_unique<VARCHAR>(KIND_RO_LEAF, precision, fixlen);
  s->data_val = std::string(v);
  return s;
}

// An unresolved collator slot, as the decorator makes them.
inline std::unique_ptr<SYSCOLLATOR> Lazy_collator(std::string name) {
  return std::make_unique<SYSCOLLATOR>(KIND_RO_LEAF, std::move(name));
}

// A resolved one, as the storage engine makes them for key columns.
inline std::unique_ptr<SYSCOLLATOR> Resolved_collator(std::string_view name) {
  auto [slot, err] = New_literal_SYSCOLLATOR_NO_LAZY(name);
  EXPECT_FALSE(err) << name;
  return std::move(slot);
}

}  // namespace data::compare_fixtures
