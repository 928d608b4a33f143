// The number formatter's four steps.
//
// Both walks over the pattern (steps 1 and 4) go through Walk_pattern, so
// they agree on which bytes are quoted or escaped and therefore on the
// placeholders: step 4 finds exactly the placeholders that step 1 counted.
//
// Layout state of step 4, kept in the record:
//   - p (state_next_placeholder_index): in the integral part, the position
//     of the next placeholder counted from the right; the rightmost is 0;
//   - k (state_next_integral_digit_index): the next integral digit of the
//     value still to print, counted from the units digit;
//   - while k >= p the placeholder at p prints digits k down to p, so the
//     leftmost placeholder takes every digit that has no placeholder of its
//     own; while k < p it prints a leading '0' only for a '0' placeholder
//     or once a zero has been printed (a '0' forces the zeros to its right);
//   - the decimal point prints whatever integral digits remain, then the
//     point; after it p counts fraction digits and a '#' ends the forced
//     zeros for good.
#include "format/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "format/format_utils.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace format {

namespace {

bool Is_placeholder(char c) { return c == '#' || c == '0'; }

// Calls plain(i, c) for every byte of the pattern outside quoted text and
// escapes, and literal(c) for every byte that a quote or an escape makes
// literal.  The quote characters, the backslashes and a final lone
// backslash reach neither.
template <class Plain, class Literal>
void Walk_pattern(std::string_view pattern, Plain&& plain, Literal&& literal) {
  char quote = 0;
  bool escape = false;
  for (size_t i = 0; i < pattern.size(); i++) {
    const char c = pattern[i];
    if (quote != 0) {
      if (c == quote && !escape) {
        quote = 0;
      } else if (c == '\\') {
        escape = true;
      } else {
        literal(c);
        escape = false;
      }
    } else if (escape) {
      literal(c);
      escape = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      escape = true;
    } else {
      plain(static_cast<int64_t>(i), c);
    }
  }
}

bool All_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void Numberfmt::Get_format_info(std::string_view pattern) {
  part_integral_digit_placeholder_count = 0;
  part_fractional_digit_placeholder_count = 0;
  fractional_point_pos = -1;
  grouping_flag = false;

  const int64_t last = static_cast<int64_t>(pattern.size()) - 1;
  // Never i - 1 for any i, so that nothing "follows" a placeholder at first.
  int64_t last_placeholder_pos = -2;
  auto next_is_placeholder = [&](int64_t i) {
    return i < last && Is_placeholder(pattern[static_cast<size_t>(i + 1)]);
  };

  Walk_pattern(
      pattern,
      [&](int64_t i, char c) {
        if (fractional_point_pos >= 0) {
          if (Is_placeholder(c)) part_fractional_digit_placeholder_count++;
          return;
        }
        if (Is_placeholder(c)) {
          part_integral_digit_placeholder_count++;
          last_placeholder_pos = i;
        } else if (c == ',') {
          if (i != 0 && i != last && i == last_placeholder_pos + 1 && next_is_placeholder(i)) {
            grouping_flag = true;
          }
        } else if (c == '.') {
          if (i == last_placeholder_pos + 1 || next_is_placeholder(i)) fractional_point_pos = i;
        }
      },
      [](char) {});

  if (part_fractional_digit_placeholder_count > NUMBERFMT_MAX_FRACTION_PLACEHOLDERS) {
    part_fractional_digit_placeholder_count = NUMBERFMT_MAX_FRACTION_PLACEHOLDERS;
  }
}

void Numberfmt::Take_text(std::string_view text) {
  sign = !text.empty() && text[0] == '-';
  if (sign) text.remove_prefix(1);
  if (text.size() <= sizeof(nbuff_default_storage)) {
    text.copy(nbuff_default_storage, text.size());
    nbuff = std::string_view(nbuff_default_storage, text.size());
  } else {
    nbuff_large_storage_.assign(text);
    nbuff = nbuff_large_storage_;
  }

  std::string_view integral = nbuff;
  std::string_view fraction;
  if (const size_t point = nbuff.rfind('.'); point != std::string_view::npos) {
    integral = nbuff.substr(0, point);
    fraction = nbuff.substr(point + 1);
  }
  while (!integral.empty() && integral.front() == '0') integral.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  part_integral = integral;
  part_fractional = fraction;

  if (!All_digits(part_integral) || !All_digits(part_fractional)) {
    err = platform::Make_perr(
        quarn::Sprintf("Number formatting: non-digit character found <%s>", nbuff));
  }
}

void Numberfmt::Fill_int64(int64_t value) {
  char text[24];
  const auto res = std::to_chars(text, text + sizeof(text), value);
  Take_text(std::string_view(text, static_cast<size_t>(res.ptr - text)));
}

void Numberfmt::Fill_float64(double value) {
  if (!std::isfinite(value)) {
    Take_text(std::isnan(value) ? "NaN" : value < 0 ? "-Inf" : "+Inf");
    return;
  }
  // A sign, up to 309 integral digits, the point and up to 50 fraction
  // digits: the exact decimal rounded to that many places, ties to even.
  char text[400];
  const auto res = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed,
                                 static_cast<int>(part_fractional_digit_placeholder_count));
  quarn::Assert(res.ec == std::errc());
  Take_text(std::string_view(text, static_cast<size_t>(res.ptr - text)));
}

void Numberfmt::Fill_MyQuad(const quad::MyQuad& value) {
  quad::MyQuad rounded;
  if (quad::Round_for_formatting(rounded, value,
                                 static_cast<int32_t>(part_fractional_digit_placeholder_count))) {
    // The decimal's own error says nothing to the FORMAT caller, which
    // reports the value and the pattern instead.
    err = platform::Make_perr(quarn::Sprintf("Number formatting: error occurred <%s>", ""));
    return;
  }
  std::string text;
  quad::AppendQuad(text, rounded);
  Take_text(text);
}

void Numberfmt::Set_langinfo(const lang::Langinfo& culture) {
  if (err) return;
  langinfo = &culture;
  decimal_point_symbol = culture.Lng_number_decimal_point;
  group_separator_symbol = culture.Lng_number_group_separator;

  state_sign_written = false;
  state_inside_integral_part = true;
  state_must_output_digit_flag = false;
  state_next_integral_digit_index = static_cast<int64_t>(part_integral.size()) - 1;
  state_next_placeholder_index = part_integral_digit_placeholder_count - 1;

  grouping_array.fill(false);
  const std::vector<int64_t>& sizes = culture.Lng_number_grouping;
  if (!grouping_flag || sizes.empty()) return;
  int64_t top = std::max(static_cast<int64_t>(part_integral.size()) - 1,
                         part_integral_digit_placeholder_count - 1);
  if (top > NUMBERFMT_GROUPING_POSITIONS - 1) top = NUMBERFMT_GROUPING_POSITIONS - 1;
  int64_t position = 0;
  for (size_t g = 0;; g = g + 1 < sizes.size() ? g + 1 : g) {
    // A size of 0 ends the grouping; a negative one is read the same way,
    // so that the walk always moves left and ends.
    if (sizes[g] <= 0) return;
    if (sizes[g] > top - position) return;  // position + size > top, without overflow
    position += sizes[g];
    grouping_array[static_cast<size_t>(position)] = true;
  }
}

void Numberfmt::append_placeholder(std::string& dst, char c) {
  if (!state_sign_written) {
    if (sign) dst += '-';
    state_sign_written = true;
  }

  int64_t& p = state_next_placeholder_index;
  int64_t& k = state_next_integral_digit_index;

  if (c == '.') {
    for (; k >= 0; k--) {
      dst += Integral_digit(k);
      if (has_group_separator(k)) append_rune(dst, group_separator_symbol);
    }
    append_rune(dst, decimal_point_symbol);
    state_inside_integral_part = false;
    state_must_output_digit_flag = true;
    k = -1;
    p = 0;
    return;
  }

  if (state_inside_integral_part) {
    if (k < p) {
      if (c == '0' || state_must_output_digit_flag) {
        dst += '0';
        if (has_group_separator(p)) append_rune(dst, group_separator_symbol);
        state_must_output_digit_flag = true;
      }
    } else {
      // Digits k down to p (never below the units digit, even for a pattern
      // other than the one step 1 read).
      for (int64_t i = k; i >= p && i >= 0; i--) {
        dst += Integral_digit(i);
        if (has_group_separator(i)) append_rune(dst, group_separator_symbol);
      }
      k = p - 1;
    }
    p--;
    return;
  }

  if (c == '#') state_must_output_digit_flag = false;
  const int64_t j = p;
  const int64_t available = static_cast<int64_t>(part_fractional.size());
  if (state_must_output_digit_flag || j < available) {
    dst += j < available ? part_fractional[static_cast<size_t>(j)] : '0';
    p++;
  }
}

platform::Perr Numberfmt::Append_formatted_number(std::string& dst, std::string_view pattern) {
  if (err) return err;
  quarn::Assert(langinfo != nullptr);
  const size_t start = dst.size();

  Walk_pattern(
      pattern,
      [&](int64_t i, char c) {
        if (Is_placeholder(c)) {
          append_placeholder(dst, c);
        } else if (c == ',') {
          // Grouping is the culture's business: the pattern's commas vanish.
        } else if (c == '.') {
          if (state_inside_integral_part && i == fractional_point_pos) append_placeholder(dst, c);
        } else {
          dst += c;
        }
      },
      [&](char c) { dst += c; });

  if (state_next_integral_digit_index < 0 ||
      state_next_placeholder_index == part_integral_digit_placeholder_count - 1) {
    return nullptr;
  }
  dst.resize(start);
  return platform::Make_perr(
      quarn::Sprintf("Number formatting: non-printed digits remain <%s>", nbuff));
}

std::string Numberfmt::String() const {
  return quarn::Sprintf(
      "part_integral_digit_placeholder_count: %d, part_fractional_digit_placeholder_count: %d, "
      "sign %t, part_integral [%s], part_fractional [%s],",
      part_integral_digit_placeholder_count, part_fractional_digit_placeholder_count, sign,
      part_integral, part_fractional);
}

}  // namespace format
