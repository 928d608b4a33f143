/*
 * Draws random test values for six slot types from the shared quarn generator. Each function first
 * lets process_error_and_NULL settle the result from its two operands, and computes a value only
 * if neither is an error or NULL. The ranged types then order their bounds, turn the span into a
 * count or width, and add a random offset to the lower one. The text and decimal functions build
 * characters instead, and the decimal one leaves its conversion to the text cast.
 */
#include "data/func_random.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "data/cast_text.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace data {

using quarn::ERROR_ARITH;
using quarn::ERROR_BATCH_ABORT;
using quarn::New_Error;

void Sysfunc_random_VARCHAR(VARCHAR* r, const INT* min, const INT* max) {
  if (r->process_error_and_NULL(min, max)) return;
  quarn::Assert(min->data_val >= 1 && min->data_val <= max->data_val && max->data_val == r->Data_precision);
  int64_t len = min->data_val;
  if (max->data_val != min->data_val)
    len += static_cast<int64_t>(quarn::Random_float64() * static_cast<double>(max->data_val - min->data_val + 1));
  // A product rounded up to the whole span would give max + 1, so the length is capped.
  len = std::min<int64_t>(len, r->Data_precision);
  static constexpr std::string_view UPPER_VOWELS = "AEIOU";
  static constexpr std::string_view UPPER_CONSONANTS = "BCDFGHJKLMNPQRSTVWXZ";
  static constexpr std::string_view VOWELS = "aeiou";
  static constexpr std::string_view CONSONANTS = "bcdfghjklmnpqrstvwxz";
  r->data_val.clear();
  bool vowel = quarn::Random_float32() < 0.5f;
  std::string_view letters = vowel ? UPPER_VOWELS : UPPER_CONSONANTS;
  bool repeat = false;  // the letter just placed repeated its class
  for (int64_t i = 0; i < len; i++) {
    const char c = letters[static_cast<size_t>(quarn::Random_int31n(static_cast<int32_t>(letters.size())))];
    bool next_vowel = !vowel;
    // After a doubled class the switch is forced, so a run stops at two; otherwise about one
    // letter in ten keeps its class.
    if (repeat) {
      repeat = false;
    } else if (quarn::Random_float32() < 0.1f) {
      next_vowel = vowel;  // the same class once more
      repeat = true;
    }
    r->data_val.push_back(c);
    vowel = next_vowel;
    letters = vowel ? VOWELS : CONSONANTS;
  }
}

void Sysfunc_random_INT(INT* r, const INT* a, const INT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  r->data_val = lo == hi ? lo : lo + quarn::Random_int63n(hi - lo + 1);  // an INT span fits 64 bits
}

void Sysfunc_random_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  if (lo == hi) {
    r->data_val = lo;
    return;
  }
  // n = hi - lo + 1 in two's complement: zero or negative once the span
  // reaches 2^63 - 1.
  const int64_t n = static_cast<int64_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1);
  // With lo = 0 and hi = 2^63 - 1 the count 2^63 reads as negative; over the full BIGINT range it
  // wraps to 0.
  if (n <= 0) {
    constexpr int64_t MAX_SPAN = 9223372036854775806;
    r->Set_error_state(
        New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_RANDOM_BIGINT_DELTA_TOO_LARGE, ERROR_BATCH_ABORT, MAX_SPAN));
    return;
  }
  r->data_val = lo + quarn::Random_int63n(n);
}

void Sysfunc_random_NUMERIC(NUMERIC* r, const INT* p, const INT* s) {
  if (r->process_error_and_NULL(p, s)) return;
  quarn::Assert(p->data_val == r->Data_precision && s->data_val == r->Data_scale && s->data_val >= 0 &&
                s->data_val <= p->data_val);
  // One character more than p, because the point overwrites a digit and p digits must remain.
  const size_t want = static_cast<size_t>(p->data_val) + 1;
  std::string digits;
  while (digits.size() < want) digits += std::to_string(quarn::Random_int63n(1000000000000000000));
  digits.resize(want);
  const int64_t integral = p->data_val - s->data_val;
  // For p = 5, s = 2 the point falls at index 1 to 3, so "123456" may become "12.456". At least s
  // digits follow it, and varying the place varies the magnitude.
  const int64_t point = integral == 0 ? 0 : integral == 1 ? 1 : 1 + quarn::Random_int63n(integral);
  digits[static_cast<size_t>(point)] = '.';
  VARCHAR text(quarn::KIND_TMP, static_cast<uint16_t>(want), false);
  text.Set_value_state();
  text.data_val = std::move(digits);
  Cast_VARCHAR_to_NUMERIC(r, &text);
}

void Sysfunc_random_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const double lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  if (lo == hi) {
    r->data_val = lo;
    return;
  }
  const double v = quarn::Random_float64() * (hi - lo) + lo;
  // An infinite width makes v infinite, or NaN when the draw is 0; this test catches both.
  r->data_val = std::isfinite(v) ? v : lo;
}

void Sysfunc_random_DATE(DATE* r, const DATE* a, const DATE* b) {
  if (r->process_error_and_NULL(a, b)) return;
  if (a->data_val == b->data_val) {
    r->data_val = a->data_val;
    return;
  }
  const mdat::MyDatetime& early = std::min(a->data_val, b->data_val);
  const mdat::MyDatetime& late = std::max(a->data_val, b->data_val);
  // Division truncates toward zero, so a negative remainder steps down one day: -1 second belongs
  // to day -1, not day 0.
  auto day_number = [](const mdat::MyDatetime& d) {
    int64_t q = d.seconds / mdat::SECONDS_PER_DAY;
    return d.seconds % mdat::SECONDS_PER_DAY < 0 ? q - 1 : q;
  };
  // Days 10 and 12 give n = 3, hence offsets 0 to 2.
  const int64_t n = day_number(late) - day_number(early) + 1;
  auto [v, err] = mdat::Add_second_duration(early, quarn::Random_int63n(n) * mdat::SECONDS_PER_DAY);
  if (err) {
    r->Set_error_state(err);
    return;
  }
  r->data_val = v;
}

}  // namespace data
