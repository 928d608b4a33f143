// Numeric and date casts; see cast_num.h for the contract.
#include "data/cast_num.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

namespace data {

namespace {

using quarn::Message_id_t;

// Builds the error out of line so that the casts' per-row path stays small. It touches only
// data_error, which is how a refused cast keeps the result's old value. It returns void so that
// callers can leave with return Fail(...).
template <class... A>
[[gnu::cold, gnu::noinline]] void Fail(Header* r, Message_id_t m, A... args) {
  r->data_error = quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT, args...);
}

// Range of each integer target.
template <class S>
struct Range;
template <>
struct Range<TINYINT> {
  static constexpr int64_t MIN = 0, MAX = 255;
};
template <>
struct Range<SMALLINT> {
  static constexpr int64_t MIN = -32768, MAX = 32767;
};
template <>
struct Range<INT> {
  static constexpr int64_t MIN = std::numeric_limits<int32_t>::min(), MAX = std::numeric_limits<int32_t>::max();
};
// The full 64-bit range means that the range test in Dec_to_int refuses nothing for BIGINT; the
// specialization is still needed for the shared template body to compile.
template <>
struct Range<BIGINT> {
  static constexpr int64_t MIN = std::numeric_limits<int64_t>::min(), MAX = std::numeric_limits<int64_t>::max();
};

// R picks the bounds and m names the source and target pair. The source is read as 64 bits, so one
// comparison serves each source type: SMALLINT 300 to TINYINT exceeds 255 and fails with 300 in
// the message, while 255 is stored.
template <class R, class S>
void Narrow(R* r, const S* a, Message_id_t m) {
  if (r->process_error_and_NULL(a)) return;
  const int64_t v = a->data_val;
  if (v < Range<R>::MIN || v > Range<R>::MAX) [[unlikely]]
    return Fail(r, m, v);
  r->data_val = v;
}

// Integers to decimals: the 32-bit reader for the types that fit it.
template <class D, class S>
void Int_to_dec(D* r, const S* a) {
  if (r->process_error_and_NULL(a)) return;
  if constexpr (std::is_same_v<S, BIGINT>) {
    // The reader writes into r's value and reports through its return; a null Err means success,
    // so it can be assigned without a test.
    r->data_error = quad::From_int64(r->data_val, r->Data_precision, r->Data_scale, a->data_val);
  } else {
    r->data_error =
        quad::From_int32(r->data_val, r->Data_precision, r->Data_scale, static_cast<int32_t>(a->data_val));
  }
}

// Day n after 1900-01-01, accepted from 0001-01-01 to 9999-12-31.
constexpr int64_t DAYS_0001_TO_1900 = 693595;
// Days are counted from 0 at 0001-01-01, so the largest accepted n is 3652058 - 693595 = 2958463.
constexpr int64_t LAST_DAY_FROM_0001 = 3652058;
// Ties the local constants to the mdat epoch: if its seconds stopped counting from 0001-01-01, the
// build would fail instead of the casts shifting dates.
static_assert(mdat::TIME_1900_01_01.seconds == DAYS_0001_TO_1900 * mdat::SECONDS_PER_DAY);
// The sentinel is the midnight after the last accepted day, hence the + 1.
static_assert(mdat::TIME_UPPER_SENTINEL.seconds == (LAST_DAY_FROM_0001 + 1) * mdat::SECONDS_PER_DAY);

template <class S>
void Day_number_to_datetime(DATETIME* r, const S* a) {
  if (r->process_error_and_NULL(a)) return;
  const int64_t n = a->data_val;
  // Compared before adding, so that no BIGINT day number can overflow.
  if (n < -DAYS_0001_TO_1900 || n > LAST_DAY_FROM_0001 - DAYS_0001_TO_1900) [[unlikely]]
    return Fail(r, quarn::ERROR_SQLDATA_DATETIME_OVERFLOW);
  // Shifts the origin from 1900 to year 1: n = 0 gives day 693595 and n = -693595 gives second 0.
  // The range test keeps the sum within 0 to 3652058, so the product cannot overflow either.
  r->data_val = mdat::MyDatetime{(n + DAYS_0001_TO_1900) * mdat::SECONDS_PER_DAY, 0};
}

// A float slot never holds NaN or an infinity; the tests only guard a
// broken slot.  True when an error was stored.
bool Refuse_nonfinite(Header* r, double x) {
  if (std::isnan(x)) [[unlikely]] {
    Fail(r, quarn::ERROR_SQLDATA_FLOAT_NAN);
    return true;
  }
  if (std::isinf(x)) [[unlikely]] {
    Fail(r, quarn::ERROR_SQLDATA_FLOAT_INFINITE);
    return true;
  }
  return false;
}

// The range test is made on the float before truncation, so the
// conversion below never leaves the target's range (and never meets a
// value the machine cannot convert).
template <class R>
void Float_to_int(R* r, const FLOAT* a, Message_id_t m) {
  if (r->process_error_and_NULL(a)) return;
  const double x = a->data_val;
  // This must precede the range test: a NaN compares false with both bounds and would otherwise
  // reach the integer conversion, which is undefined for it.
  if (Refuse_nonfinite(r, x)) return;
  bool refused;
  // BIGINT needs its own bounds because INT64_MAX has no exact double: it rounds up to 2^63, so a
  // test of x > MAX would let 2^63 through to an undefined conversion.
  if constexpr (std::is_same_v<R, BIGINT>) {
    // 2^63 is exact as a double; -2^63 is refused too.
    refused = x >= 9223372036854775808.0 || x <= -9223372036854775808.0;
  } else {
    // These bounds are exact as doubles. The test is stricter than truncation alone: INT refuses
    // 2147483647.5, though cutting it would give 2147483647.
    refused = x > static_cast<double>(Range<R>::MAX) || x < static_cast<double>(Range<R>::MIN);
  }
  if (refused) [[unlikely]]
    return Fail(r, m, x);
  r->data_val = static_cast<int64_t>(x);
}

// Through the 17-significant-digit exponent text, read at the target's
// precision and scale (rounding half away from zero).
template <class D>
void Float_to_dec(D* r, const FLOAT* a) {
  if (r->process_error_and_NULL(a)) return;
  const double x = a->data_val;
  if (Refuse_nonfinite(r, x)) return;
  // The longest text has 24 characters: sign, digit, point, 16 digits, e, exponent sign and three
  // exponent digits.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 16);
  // to_chars writes no terminating zero, so the view's length comes from res.ptr. FLOAT 1.005 is
  // written as 1.0049999999999999e+00, which NUMERIC(5, 2) then rounds to 1.00.
  r->data_error = quad::From_bytes(r->data_val, r->Data_precision, r->Data_scale,
                                   std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

// Decimals to integers: the layer's out-of-range report becomes the
// target's cast error with the source text, as does a value outside a
// narrow target.
template <class R, class D, bool ROUND>
void Dec_to_int(R* r, const D* a, Message_id_t m) {
  if (r->process_error_and_NULL(a)) return;
  int64_t v;
  Err err;
  if constexpr (std::is_same_v<R, BIGINT>) {
    std::tie(v, err) = ROUND ? quad::To_int64_round(a->data_val) : quad::To_int64_truncate(a->data_val);
  } else {
    int32_t v32;
    // Narrow targets share the 32-bit reader, so TINYINT and SMALLINT still need the range test at
    // the end.
    std::tie(v32, err) = ROUND ? quad::To_int32_round(a->data_val) : quad::To_int32_truncate(a->data_val);
    v = v32;
  }
  if (err) [[unlikely]] {
    // Translates the reader's own range report. For TINYINT, 3000000000 fails here and 300 fails
    // at the range test below, yet both give message m with the decimal's text. Other errors pass
    // on unchanged.
    if (err->Message_id == quarn::ERROR_SQLDATA_NUMERIC_OUT_OF_RANGE) return Fail(r, m, a->data_val.String());
    r->data_error = std::move(err);
    return;
  }
  // The test sees the converted number, not the decimal: MONEY 255.5 has become 256 and is refused
  // by TINYINT, while NUMERIC 255.9 has become 255 and is stored.
  if (v < Range<R>::MIN || v > Range<R>::MAX) [[unlikely]]
    return Fail(r, m, a->data_val.String());
  r->data_val = v;
}

// Tests the decimal itself without converting it to an integer first, so 0.0001 gives 1 rather
// than 0.
template <class D>
void Dec_to_bit(BIT* r, const D* a) {
  if (r->process_error_and_NULL(a)) return;
  r->data_val = quad::Is_zero(a->data_val) ? 0 : 1;
}

// One copy routine serves the four NUMERIC and MONEY pairings, since r carries the precision and
// scale to round to.
template <class R, class D>
void Dec_to_dec(R* r, const D* a) {
  if (r->process_error_and_NULL(a)) return;
  r->data_error = quad::Copy(r->data_val, r->Data_precision, r->Data_scale, a->data_val);
}

template <class D>
void Dec_to_float(FLOAT* r, const D* a) {
  if (r->process_error_and_NULL(a)) return;
  auto [x, err] = quad::To_float64(a->data_val);
  if (err) [[unlikely]] {
    // Replaces the general range report by the cast's own message with the decimal's text; other
    // errors pass on as they are.
    if (err->Message_id == quarn::ERROR_SQLDATA_NUMERIC_OUT_OF_RANGE)
      return Fail(r, quarn::ERROR_SQLDATA_NUMERIC_CAST_FLOAT_OVERFLOW, a->data_val.String());
    r->data_error = std::move(err);
    return;
  }
  if (Refuse_nonfinite(r, x)) return;
  r->data_val = x;
}

}  // namespace

void Cast_SMALLINT_to_TINYINT(TINYINT* r, const SMALLINT* a) {
  Narrow(r, a, quarn::ERROR_SQLDATA_SMALLINT_CAST_TINYINT_OVERFLOW);
}
void Cast_INT_to_TINYINT(TINYINT* r, const INT* a) { Narrow(r, a, quarn::ERROR_SQLDATA_INT_CAST_TINYINT_OVERFLOW); }
void Cast_INT_to_SMALLINT(SMALLINT* r, const INT* a) {
  Narrow(r, a, quarn::ERROR_SQLDATA_INT_CAST_SMALLINT_OVERFLOW);
}
void Cast_BIGINT_to_TINYINT(TINYINT* r, const BIGINT* a) {
  Narrow(r, a, quarn::ERROR_SQLDATA_BIGINT_CAST_TINYINT_OVERFLOW);
}
void Cast_BIGINT_to_SMALLINT(SMALLINT* r, const BIGINT* a) {
  Narrow(r, a, quarn::ERROR_SQLDATA_BIGINT_CAST_SMALLINT_OVERFLOW);
}
void Cast_BIGINT_to_INT(INT* r, const BIGINT* a) { Narrow(r, a, quarn::ERROR_SQLDATA_BIGINT_CAST_INT_OVERFLOW); }

void Cast_BIT_to_NUMERIC(NUMERIC* r, const BIT* a) { Int_to_dec(r, a); }
void Cast_TINYINT_to_NUMERIC(NUMERIC* r, const TINYINT* a) { Int_to_dec(r, a); }
void Cast_SMALLINT_to_NUMERIC(NUMERIC* r, const SMALLINT* a) { Int_to_dec(r, a); }
void Cast_INT_to_NUMERIC(NUMERIC* r, const INT* a) { Int_to_dec(r, a); }
void Cast_BIGINT_to_NUMERIC(NUMERIC* r, const BIGINT* a) { Int_to_dec(r, a); }
void Cast_BIT_to_NUMERIC(MONEY* r, const BIT* a) { Int_to_dec(r, a); }
void Cast_TINYINT_to_NUMERIC(MONEY* r, const TINYINT* a) { Int_to_dec(r, a); }
void Cast_SMALLINT_to_NUMERIC(MONEY* r, const SMALLINT* a) { Int_to_dec(r, a); }
void Cast_INT_to_NUMERIC(MONEY* r, const INT* a) { Int_to_dec(r, a); }
void Cast_BIGINT_to_NUMERIC(MONEY* r, const BIGINT* a) { Int_to_dec(r, a); }

// TINYINT and SMALLINT day numbers stay within 32768 days of 1900-01-01, so the range test can
// refuse only INT and BIGINT sources.
void Cast_TINYINT_to_DATETIME(DATETIME* r, const TINYINT* a) { Day_number_to_datetime(r, a); }
void Cast_SMALLINT_to_DATETIME(DATETIME* r, const SMALLINT* a) { Day_number_to_datetime(r, a); }
void Cast_INT_to_DATETIME(DATETIME* r, const INT* a) { Day_number_to_datetime(r, a); }
void Cast_BIGINT_to_DATETIME(DATETIME* r, const BIGINT* a) { Day_number_to_datetime(r, a); }

void Cast_FLOAT_to_TINYINT(TINYINT* r, const FLOAT* a) {
  Float_to_int(r, a, quarn::ERROR_SQLDATA_FLOAT_CAST_TINYINT_OVERFLOW);
}
void Cast_FLOAT_to_SMALLINT(SMALLINT* r, const FLOAT* a) {
  Float_to_int(r, a, quarn::ERROR_SQLDATA_FLOAT_CAST_SMALLINT_OVERFLOW);
}
void Cast_FLOAT_to_INT(INT* r, const FLOAT* a) { Float_to_int(r, a, quarn::ERROR_SQLDATA_FLOAT_CAST_INT_OVERFLOW); }
void Cast_FLOAT_to_BIGINT(BIGINT* r, const FLOAT* a) {
  Float_to_int(r, a, quarn::ERROR_SQLDATA_FLOAT_CAST_BIGINT_OVERFLOW);
}
void Cast_FLOAT_to_NUMERIC(NUMERIC* r, const FLOAT* a) { Float_to_dec(r, a); }
void Cast_FLOAT_to_NUMERIC(MONEY* r, const FLOAT* a) { Float_to_dec(r, a); }

// ROUND cannot be deduced from the arguments, so the template arguments are spelled out; true
// makes the four MONEY casts round.
void Cast_MONEY_to_TINYINT(TINYINT* r, const MONEY* a) {
  Dec_to_int<TINYINT, MONEY, true>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_TINYINT_OVERFLOW);
}
void Cast_MONEY_to_SMALLINT(SMALLINT* r, const MONEY* a) {
  Dec_to_int<SMALLINT, MONEY, true>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_SMALLINT_OVERFLOW);
}
void Cast_MONEY_to_INT(INT* r, const MONEY* a) {
  Dec_to_int<INT, MONEY, true>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_INT_OVERFLOW);
}
void Cast_MONEY_to_BIGINT(BIGINT* r, const MONEY* a) {
  Dec_to_int<BIGINT, MONEY, true>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_BIGINT_OVERFLOW);
}

// Passing false makes the four NUMERIC casts truncate toward zero: -2.9 gives -2.
void Cast_NUMERIC_to_TINYINT(TINYINT* r, const NUMERIC* a) {
  Dec_to_int<TINYINT, NUMERIC, false>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_TINYINT_OVERFLOW);
}
void Cast_NUMERIC_to_SMALLINT(SMALLINT* r, const NUMERIC* a) {
  Dec_to_int<SMALLINT, NUMERIC, false>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_SMALLINT_OVERFLOW);
}
void Cast_NUMERIC_to_INT(INT* r, const NUMERIC* a) {
  Dec_to_int<INT, NUMERIC, false>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_INT_OVERFLOW);
}
void Cast_NUMERIC_to_BIGINT(BIGINT* r, const NUMERIC* a) {
  Dec_to_int<BIGINT, NUMERIC, false>(r, a, quarn::ERROR_SQLDATA_NUMERIC_CAST_BIGINT_OVERFLOW);
}

void Cast_NUMERIC_to_BIT(BIT* r, const NUMERIC* a) { Dec_to_bit(r, a); }
void Cast_NUMERIC_to_BIT(BIT* r, const MONEY* a) { Dec_to_bit(r, a); }
void Cast_NUMERIC_to_NUMERIC(NUMERIC* r, const NUMERIC* a) { Dec_to_dec(r, a); }
void Cast_NUMERIC_to_NUMERIC(NUMERIC* r, const MONEY* a) { Dec_to_dec(r, a); }
void Cast_NUMERIC_to_NUMERIC(MONEY* r, const NUMERIC* a) { Dec_to_dec(r, a); }
void Cast_NUMERIC_to_NUMERIC(MONEY* r, const MONEY* a) { Dec_to_dec(r, a); }
void Cast_NUMERIC_to_FLOAT(FLOAT* r, const NUMERIC* a) { Dec_to_float(r, a); }
void Cast_NUMERIC_to_FLOAT(FLOAT* r, const MONEY* a) { Dec_to_float(r, a); }

void Cast_DATETIME_to_DATE(DATE* r, const DATETIME* a) {
  if (r->process_error_and_NULL(a)) return;
  // Whole days since 0001-01-01 turned back into seconds, with the nanoseconds dropped, give
  // midnight of the same day.
  r->data_val = mdat::MyDatetime{a->data_val.Day_number() * mdat::SECONDS_PER_DAY, 0};
}

void Cast_DATETIME_to_TIME(TIME* r, const DATETIME* a) {
  if (r->process_error_and_NULL(a)) return;
  // A TIME is an instant on 1900-01-01, so the second of the day is added to that midnight;
  // Add_date_time_DATETIME subtracts the same midnight again.
  r->data_val = mdat::MyDatetime{mdat::TIME_1900_01_01.seconds + a->data_val.Second_of_day(), a->data_val.nanoseconds};
}

void Add_date_time_DATETIME(DATETIME* r, const DATE* d, const TIME* t) {
  if (r->process_error_and_NULL(d, t)) return;
  int64_t nanos;
  // A TIME holds less than a day, so this always fits; a broken slot gets
  // the overflow error rather than a wrapped sum.
  if (!mdat::Diff_nanoseconds(nanos, t->data_val, mdat::TIME_1900_01_01)) [[unlikely]]
    return Fail(r, quarn::ERROR_SQLDATA_DATETIME_OVERFLOW);
  // TIME 01:00:00 lies 3600 seconds past its midnight, so the DATE moves by 3600000000000
  // nanoseconds. The sum is stored only once err is known to be null.
  auto [sum, err] = mdat::Add_nanosecond_duration(d->data_val, nanos);
  if (err) [[unlikely]] {
    r->data_error = std::move(err);
    return;
  }
  r->data_val = sum;
}

}  // namespace data
