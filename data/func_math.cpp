// Numeric and mathematical built-ins.  Families share one template each
// (decimal operations, float functions, integer ROUND), so the members of a
// family differ only in the slot type and the operation they name.
#include "data/func_math.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "quad/quad.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace data {
namespace {

using quarn::Message_id_t;

constexpr int64_t INT_MIN_VALUE = std::numeric_limits<int32_t>::min();
constexpr int64_t INT_MAX_VALUE = std::numeric_limits<int32_t>::max();
constexpr int64_t BIGINT_MIN_VALUE = std::numeric_limits<int64_t>::min();
constexpr int64_t BIGINT_MAX_VALUE = std::numeric_limits<int64_t>::max();

Err Arith_error(Message_id_t m) { return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT); }

// A FLOAT slot never holds a NaN or an infinity.
void Store_float(FLOAT* r, double v) {
  if (std::isnan(v)) [[unlikely]] {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_NAN);
  } else if (std::isinf(v)) [[unlikely]] {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_INFINITE);
  } else {
    r->data_val = v;
  }
}

template <class F>
void Float_function(FLOAT* r, const FLOAT* x, F f) {
  if (r->process_error_and_NULL(x)) return;
  Store_float(r, f(x->data_val));
}

// A decimal operation of quad into the result's precision and scale; its
// error, if any, becomes the result's.
using Decimal_op = quarn::Err (*)(quad::MyQuad&, uint16_t, uint16_t, quad::MyQuad);

template <class D>
void Decimal_function(D* r, const D* x, Decimal_op op) {
  if (r->process_error_and_NULL(x)) return;
  if (Err e = op(r->data_val, r->Data_precision, r->Data_scale, x->data_val)) r->data_error = std::move(e);
}

template <class D>
void Decimal_power(D* r, const D* x, const FLOAT* y) {
  if (r->process_error_and_NULL(x, y)) return;
  if (Err e = quad::Power(r->data_val, r->Data_precision, r->Data_scale, x->data_val, y->data_val))
    r->data_error = std::move(e);
}

// The third operand of ROUND: after the first two have propagated, its
// error settles the result; NULL or 0 asks for rounding, anything else for
// truncation.  Returns false when the result is settled.
bool Read_truncate_flag(Header* r, const INT* function, bool& truncate) {
  if (function->data_error) {
    r->data_error = function->data_error;
    return false;
  }
  truncate = !function->data_NULL_flag && function->data_val != 0;
  return true;
}

// Integer ROUND.  Rounding to a unit of zero_from digits or more always
// gives 0 (INT: 10^10 exceeds twice every INT value; BIGINT: 10^20).
template <class S>
void Round_integer(S* r, const S* x, const INT* length, const INT* function, int64_t min, int64_t max,
                   int64_t zero_from, Message_id_t overflow) {
  if (r->process_error_and_NULL(x, length)) return;
  bool truncate = false;
  if (!Read_truncate_flag(r, function, truncate)) return;
  const int64_t v = x->data_val;
  const int64_t len = length->data_val;
  if (len >= 0) {
    r->data_val = v;
    return;
  }
  // An INT length never comes near the 64-bit limit; clamp anyway so that
  // negating it can never overflow.
  const int64_t k = len < -1000 ? 1000 : -len;
  if (k >= zero_from) {
    r->data_val = 0;
    return;
  }
  if (k == 19) {
    // Only BIGINT gets here: 10^19 is beyond 64 bits, and the nearest
    // multiple of it is 0 unless |x| reaches half of it.
    if (truncate || (v > -5000000000000000000LL && v < 5000000000000000000LL)) {
      r->data_val = 0;
    } else {
      r->data_error = Arith_error(overflow);
    }
    return;
  }
  const int64_t d = G_POWER_OF_10[static_cast<size_t>(k)];
  const int64_t c = (v / d) * d;  // |c| <= |v|: no overflow
  if (truncate) {
    r->data_val = c;
    return;
  }
  const int64_t rem = v - c;  // same sign as v, |rem| < d
  if (rem > 0 && rem >= d / 2) {
    if (c > max - d) {
      r->data_error = Arith_error(overflow);
      return;
    }
    r->data_val = c + d;
  } else if (rem < 0 && rem <= -(d / 2)) {
    if (c < min + d) {
      r->data_error = Arith_error(overflow);
      return;
    }
    r->data_val = c - d;
  } else {
    r->data_val = c;
  }
}

template <class D>
void Round_decimal(D* r, const D* x, const INT* length, const INT* function) {
  if (r->process_error_and_NULL(x, length)) return;
  bool truncate = false;
  if (!Read_truncate_flag(r, function, truncate)) return;
  const int64_t len = length->data_val;
  const int32_t len32 = len < INT_MIN_VALUE ? static_cast<int32_t>(INT_MIN_VALUE)
                        : len > INT_MAX_VALUE ? static_cast<int32_t>(INT_MAX_VALUE)
                                              : static_cast<int32_t>(len);
  if (Err e = quad::Round(r->data_val, r->Data_precision, r->Data_scale, x->data_val, x->Data_precision,
                          x->Data_scale, len32, truncate))
    r->data_error = std::move(e);
}

// Half away from zero, or toward zero.
double Round_to_integral(double y, bool truncate) {
  if (truncate) return std::trunc(y);
  return y >= 0 ? std::trunc(y + 0.5) : std::trunc(y - 0.5);
}

// The double in fixed-point notation with exactly `decimals` fraction
// digits, correctly rounded from its exact value (ties to even).  The
// longest text, the largest double with 16 decimals, has 309 + 1 + 16
// characters and a sign.
constexpr size_t STR_BUFFER_BYTES = 352;

std::string_view Fixed_text(char (&buf)[STR_BUFFER_BYTES], double v, int64_t decimals) {
  const auto res = std::to_chars(buf, buf + STR_BUFFER_BYTES, v, std::chars_format::fixed, static_cast<int>(decimals));
  if (res.ec != std::errc()) quarn::Panic("impossible");
  return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace

// ---- ABS, SIGN ----

void Sysfunc_abs_INT(INT* r, const INT* x) {
  if (r->process_error_and_NULL(x)) return;
  const int64_t v = x->data_val;
  if (v == INT_MIN_VALUE) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_INT_OVERFLOW);
    return;
  }
  r->data_val = v < 0 ? -v : v;
}

void Sysfunc_abs_BIGINT(BIGINT* r, const BIGINT* x) {
  if (r->process_error_and_NULL(x)) return;
  const int64_t v = x->data_val;
  if (v == BIGINT_MIN_VALUE) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
    return;
  }
  r->data_val = v < 0 ? -v : v;
}

void Sysfunc_abs_NUMERIC(NUMERIC* r, const NUMERIC* x) { Decimal_function(r, x, quad::Abs); }
void Sysfunc_abs_NUMERIC(MONEY* r, const MONEY* x) { Decimal_function(r, x, quad::Abs); }

void Sysfunc_abs_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::fabs(v); });
}

void Sysfunc_sign_INT(INT* r, const INT* x) {
  if (r->process_error_and_NULL(x)) return;
  r->data_val = (x->data_val > 0) - (x->data_val < 0);
}

void Sysfunc_sign_BIGINT(BIGINT* r, const BIGINT* x) {
  if (r->process_error_and_NULL(x)) return;
  r->data_val = (x->data_val > 0) - (x->data_val < 0);
}

void Sysfunc_sign_NUMERIC(NUMERIC* r, const NUMERIC* x) { Decimal_function(r, x, quad::Sign); }
void Sysfunc_sign_NUMERIC(MONEY* r, const MONEY* x) { Decimal_function(r, x, quad::Sign); }

void Sysfunc_sign_FLOAT(FLOAT* r, const FLOAT* x) {
  if (r->process_error_and_NULL(x)) return;
  const double v = x->data_val;
  Store_float(r, v);  // the argument's own test: a NaN or an infinity fails
  if (r->data_error) return;
  r->data_val = v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0;
}

// ---- CEILING, FLOOR ----

void Sysfunc_ceiling_NUMERIC(NUMERIC* r, const NUMERIC* x) { Decimal_function(r, x, quad::Ceiling); }
void Sysfunc_ceiling_NUMERIC(MONEY* r, const MONEY* x) { Decimal_function(r, x, quad::Ceiling); }
void Sysfunc_ceiling_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::ceil(v); });
}

void Sysfunc_floor_NUMERIC(NUMERIC* r, const NUMERIC* x) { Decimal_function(r, x, quad::Floor); }
void Sysfunc_floor_NUMERIC(MONEY* r, const MONEY* x) { Decimal_function(r, x, quad::Floor); }
void Sysfunc_floor_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::floor(v); });
}

// ---- POWER ----

void Sysfunc_power_INT(INT* r, const INT* x, const FLOAT* y) {
  if (r->process_error_and_NULL(x, y)) return;
  const double p = std::pow(static_cast<double>(x->data_val), y->data_val);
  if (std::isnan(p)) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_NAN);
    return;
  }
  if (std::isinf(p) || p > 2147483647.0 || p < -2147483648.0) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_INT_OVERFLOW);
    return;
  }
  r->data_val = static_cast<int64_t>(std::trunc(p));
}

void Sysfunc_power_BIGINT(BIGINT* r, const BIGINT* x, const FLOAT* y) {
  if (r->process_error_and_NULL(x, y)) return;
  const double p = std::pow(static_cast<double>(x->data_val), y->data_val);
  if (std::isnan(p)) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_NAN);
    return;
  }
  // 2^63 is exact as a double; -2^63 is refused too, although it fits.
  if (std::isinf(p) || p >= 9223372036854775808.0 || p <= -9223372036854775808.0) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
    return;
  }
  r->data_val = static_cast<int64_t>(std::trunc(p));
}

void Sysfunc_power_NUMERIC(NUMERIC* r, const NUMERIC* x, const FLOAT* y) { Decimal_power(r, x, y); }
void Sysfunc_power_NUMERIC(MONEY* r, const MONEY* x, const FLOAT* y) { Decimal_power(r, x, y); }

void Sysfunc_power_FLOAT(FLOAT* r, const FLOAT* x, const FLOAT* y) {
  if (r->process_error_and_NULL(x, y)) return;
  Store_float(r, std::pow(x->data_val, y->data_val));
}

// ---- ROUND ----

void Sysfunc_round_INT(INT* r, const INT* x, const INT* length, const INT* function) {
  Round_integer(r, x, length, function, INT_MIN_VALUE, INT_MAX_VALUE, 10, quarn::ERROR_SQLDATA_INT_OVERFLOW);
}

void Sysfunc_round_BIGINT(BIGINT* r, const BIGINT* x, const INT* length, const INT* function) {
  Round_integer(r, x, length, function, BIGINT_MIN_VALUE, BIGINT_MAX_VALUE, 20,
                quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
}

void Sysfunc_round_NUMERIC(NUMERIC* r, const NUMERIC* x, const INT* length, const INT* function) {
  Round_decimal(r, x, length, function);
}
void Sysfunc_round_NUMERIC(MONEY* r, const MONEY* x, const INT* length, const INT* function) {
  Round_decimal(r, x, length, function);
}

void Sysfunc_round_FLOAT(FLOAT* r, const FLOAT* x, const INT* length, const INT* function) {
  if (r->process_error_and_NULL(x, length)) return;
  bool truncate = false;
  if (!Read_truncate_flag(r, function, truncate)) return;
  const double v = x->data_val;
  Store_float(r, v);  // the argument's own test
  if (r->data_error) return;
  const int64_t len = length->data_val;
  if (len == 0) {
    Store_float(r, Round_to_integral(v, truncate));
    return;
  }
  // The unit 10^-length; beyond the double's range it is 0 or infinite, and
  // the result then is NaN for every value.
  const double unit = len > 0 ? 1.0 / std::pow(10.0, static_cast<double>(len))
                              : std::pow(10.0, -static_cast<double>(len));
  Store_float(r, Round_to_integral(v / unit, truncate) * unit);
}

// ---- float functions ----

void Sysfunc_acos_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::acos(v); });
}
void Sysfunc_asin_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::asin(v); });
}
void Sysfunc_atan_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::atan(v); });
}
void Sysfunc_atn2_FLOAT(FLOAT* r, const FLOAT* y, const FLOAT* x) {
  if (r->process_error_and_NULL(y, x)) return;
  Store_float(r, std::atan2(y->data_val, x->data_val));
}
void Sysfunc_cos_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::cos(v); });
}
void Sysfunc_sin_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::sin(v); });
}
void Sysfunc_tan_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::tan(v); });
}
void Sysfunc_cot_FLOAT(FLOAT* r, const FLOAT* x) {
  if (r->process_error_and_NULL(x)) return;
  const double t = std::tan(x->data_val);
  if (t == 0.0) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_INFINITE);
    return;
  }
  Store_float(r, 1.0 / t);
}
void Sysfunc_exp_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::exp(v); });
}
void Sysfunc_log_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::log(v); });
}
void Sysfunc_log10_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::log10(v); });
}
void Sysfunc_sqrt_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return std::sqrt(v); });
}
void Sysfunc_square_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return v * v; });
}
void Sysfunc_degrees_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return v * 57.29577951308232; });
}
void Sysfunc_radians_FLOAT(FLOAT* r, const FLOAT* x) {
  Float_function(r, x, [](double v) { return v * 0.017453292519943295; });
}

// ---- STR ----

void Sysfunc_str_FLOAT(VARCHAR* r, const FLOAT* x, const INT* length, const INT* decimals) {
  if (r->process_error_and_NULL(x, length)) return;
  if (decimals->data_error) {
    r->data_error = decimals->data_error;
    return;
  }
  int64_t d = 0;
  if (!decimals->data_NULL_flag) {
    d = decimals->data_val;
    if (d < 0) {
      r->Set_NULL_state();
      return;
    }
    if (d > 16) d = 16;
  }
  const int64_t len = length->data_val;
  if (len < 1) {
    r->Set_NULL_state();
    return;
  }
  if (len > r->Data_precision) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW,
                                     quarn::ERROR_BATCH_ABORT, len, r->Data_precision);
    return;
  }
  const size_t width = static_cast<size_t>(len);
  char buf[STR_BUFFER_BYTES];
  std::string_view text = Fixed_text(buf, x->data_val, d);
  if (text.size() > width) {
    // One retry with fewer decimals: as many fewer as the text is too long.
    // Losing exactly the last decimal drops the point with it.
    const int64_t excess = static_cast<int64_t>(text.size() - width);
    int64_t fewer = d - excess;
    if (fewer == -1) fewer = 0;
    if (d == 0 || fewer < -1) {
      r->data_val.assign(width, '*');
      return;
    }
    text = Fixed_text(buf, x->data_val, fewer);
    if (text.size() > width) {
      r->data_val.assign(width, '*');
      return;
    }
  }
  r->data_val.assign(width - text.size(), ' ');
  r->data_val.append(text);
}

// ---- RAND ----

void Sysfunc_rand_FLOAT(FLOAT* r) {
  r->Set_value_state();
  r->data_val = quarn::Random_float64();
}

}  // namespace data
