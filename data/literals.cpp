// Numeric literal constructors; see literals.h for the typing rules.
#include "data/literals.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace data {

namespace {

Err Arith_error(quarn::Message_id_t m) {
  return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

Err Float_text_error(std::string_view text) {
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_CONVERSION_STRING_TO_FLOAT_FAILED,
                          quarn::ERROR_BATCH_ABORT, text);
}

bool Is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a float literal: an optional minus (the parser folds a unary minus
// into the literal's text), digits, an optional point and digits (at least
// one digit in all), an optional exponent (e or E, an optional sign, digits).
// Returns false for any other text.  `magnitude` receives the decimal
// exponent of the first significant digit plus one (0 for a zero value),
// saturated: it tells an overflow from an underflow, which the number
// parser reports alike.
bool Scan_float_text(std::string_view s, int64_t& magnitude, bool& is_zero) {
  constexpr int64_t SATURATE = int64_t{1} << 40;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  int64_t int_digits = 0;  // significant digits before the point
  int64_t lead_frac_zeros = 0;
  bool seen_nonzero = false, any_digit = false;
  for (; i < s.size() && Is_digit(s[i]); i++) {
    any_digit = true;
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero && int_digits < SATURATE) int_digits++;
  }
  if (i < s.size() && s[i] == '.') {
    i++;
    for (; i < s.size() && Is_digit(s[i]); i++) {
      any_digit = true;
      if (!seen_nonzero) {
        if (s[i] != '0') {
          seen_nonzero = true;
        } else if (lead_frac_zeros < SATURATE) {
          lead_frac_zeros++;
        }
      }
    }
  }
  if (!any_digit) return false;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    for (; i < s.size() && Is_digit(s[i]); i++) {
      if (exponent < SATURATE) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  is_zero = !seen_nonzero;
  magnitude = int_digits > 0 ? int_digits + exponent : exponent - lead_frac_zeros;
  return true;
}

}  // namespace

std::pair<std::unique_ptr<quarn::IDataslot>, Err> New_literal_INT_BIGINT_or_NUMERIC(std::string_view text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) {
    // Above 64 bits (or not plain digits): the decimal reader decides.
    auto [num, err] = New_literal_NUMERIC(text);
    return {std::move(num), std::move(err)};
  }
  if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
    auto s = std::make_unique<INT>(quarn::KIND_RO_LEAF);
    s->data_val = v;
    return {std::move(s), nullptr};
  }
  auto s = std::make_unique<BIGINT>(quarn::KIND_RO_LEAF);
  s->data_val = v;
  return {std::move(s), nullptr};
}

std::pair<std::unique_ptr<NUMERIC>, Err> New_literal_NUMERIC(std::string_view text) {
  quad::MyQuad q;
  auto [precision, scale, err] = quad::From_string_with_implied_p_s(q, text);
  if (err) return {nullptr, std::move(err)};
  auto s = std::make_unique<NUMERIC>(quarn::KIND_RO_LEAF, precision, scale);
  s->data_val = q;
  return {std::move(s), nullptr};
}

std::pair<std::unique_ptr<MONEY>, Err> New_literal_MONEY(std::string_view text) {
  auto s = std::make_unique<MONEY>(quarn::KIND_RO_LEAF);
  if (Err err = quad::From_string(s->data_val, s->Data_precision, s->Data_scale, text)) return {nullptr, err};
  return {std::move(s), nullptr};
}

std::pair<std::unique_ptr<FLOAT>, Err> New_literal_FLOAT(std::string_view text) {
  int64_t magnitude = 0;
  bool is_zero = false;
  if (!Scan_float_text(text, magnitude, is_zero)) return {nullptr, Float_text_error(text)};
  double x = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && (is_zero || magnitude <= 0)) {
    // Below half the smallest subnormal: the nearest double is zero, with
    // the literal's sign.
    x = text.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return {nullptr, Float_text_error(text)};
  }
  return New_literal_FLOAT_value(x);
}

std::pair<std::unique_ptr<FLOAT>, Err> New_literal_FLOAT_value(double x) {
  if (std::isnan(x)) return {nullptr, Arith_error(quarn::ERROR_SQLDATA_FLOAT_NAN)};
  if (std::isinf(x)) return {nullptr, Arith_error(quarn::ERROR_SQLDATA_FLOAT_INFINITE)};
  auto s = std::make_unique<FLOAT>(quarn::KIND_RO_LEAF);
  s->data_val = x;
  return {std::move(s), nullptr};
}

}  // namespace data
