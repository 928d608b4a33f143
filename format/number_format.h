// The number formatter: an integer, a float or a decimal written as text by
// a custom numeric pattern and a culture's decimal point and digit groups.
//
// Pattern syntax (bytes): '#' and '0' are digit placeholders ('0' prints a
// digit where the value has none, '#' does not); one '.' is the decimal
// point; a ',' between two placeholders switches grouping on (it never
// prints itself); text in single or double quotes and a byte after a
// backslash are literal; every other byte is copied.  There is no percent
// scaling, no exponent form and no second section: '%', 'E' and ';' are
// ordinary characters.  The leftmost integral placeholder also prints every
// digit that has no placeholder of its own; fraction digits beyond the
// placeholders are rounded away (floats to the nearest, ties to even;
// decimals half away from zero).
//
// One call uses one fresh Numberfmt, driven through four steps in this
// order:
//   1. Get_format_info(pattern)     analyse the pattern;
//   2. Fill_int64 / Fill_float64 / Fill_MyQuad   load the value;
//   3. Set_langinfo(culture)        load the culture, prepare the layout;
//   4. Append_formatted_number(dst, pattern)     write the text.
// An error of step 2 stays in the record; step 3 then does nothing and
// step 4 returns it without writing.  Errors are plain error values (the
// FORMAT functions replace them by their own messages); the pattern itself
// is never an error.  The value's text lives in the record (a 50-byte
// scratch area, a larger buffer only for longer texts) and the digit parts
// are views into it, so a Numberfmt is neither copied nor moved.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/lang.h"
#include "platform/perr.h"
#include "quad/quad.h"

namespace format {

// Fraction placeholders beyond this many are not counted.
inline constexpr int64_t NUMBERFMT_MAX_FRACTION_PLACEHOLDERS = 50;
// Digit groups are marked only among the lowest this many integral digits.
inline constexpr int64_t NUMBERFMT_GROUPING_POSITIONS = 40;

class Numberfmt {
 public:
  Numberfmt() = default;
  Numberfmt(const Numberfmt&) = delete;
  Numberfmt& operator=(const Numberfmt&) = delete;

  // Step 1: the placeholder counts, the decimal point's position and the
  // grouping request of the pattern.
  void Get_format_info(std::string_view pattern);

  // Step 2: the value's text, split into its sign, integral digits (leading
  // zeros removed) and fraction digits (trailing zeros removed).  Floats and
  // decimals are first rounded to the pattern's fraction placeholder count.
  void Fill_int64(int64_t value);
  void Fill_float64(double value);
  void Fill_MyQuad(const quad::MyQuad& value);

  // Step 3: the culture's symbols and the group positions.  Does nothing
  // when step 2 failed.  The culture must outlive the record.
  void Set_langinfo(const lang::Langinfo& culture);

  // Step 4: appends the formatted number to dst, with the same pattern as
  // step 1.  On failure dst is left as it was and the error is returned.
  platform::Perr Append_formatted_number(std::string& dst, std::string_view pattern);

  // A diagnostic text of the record (placeholder counts, sign, digits).
  std::string String() const;

  // Whether a group separator follows the integral digit at position k
  // (counted from the units digit).
  bool has_group_separator(int64_t k) const {
    return k >= 0 && k < NUMBERFMT_GROUPING_POSITIONS && grouping_array[static_cast<size_t>(k)];
  }

  // The record's fields, readable for the callers' diagnostics and tests.
  char nbuff_default_storage[50] = {};
  bool state_sign_written = false;
  bool state_inside_integral_part = false;
  bool state_must_output_digit_flag = false;
  // Position of the next integral digit to print, from the units digit (0);
  // -1 when all are printed.
  int64_t state_next_integral_digit_index = 0;
  // Integral part: the next placeholder's position from the right.  After
  // the decimal point: the index of the next fraction digit.
  int64_t state_next_placeholder_index = 0;
  platform::Perr err;
  int64_t part_integral_digit_placeholder_count = 0;
  int64_t part_fractional_digit_placeholder_count = 0;
  int64_t fractional_point_pos = -1;  // byte position in the pattern, -1 for none
  const lang::Langinfo* langinfo = nullptr;
  char32_t decimal_point_symbol = U'.';
  char32_t group_separator_symbol = U',';
  bool grouping_flag = false;
  std::array<bool, NUMBERFMT_GROUPING_POSITIONS> grouping_array = {};
  bool sign = false;
  std::string_view nbuff;            // the value's text without its '-'
  std::string_view part_integral;    // view into nbuff
  std::string_view part_fractional;  // view into nbuff

 private:
  // Takes the value's text (with its sign) into the record and splits it.
  void Take_text(std::string_view text);
  // Writes one placeholder ('#', '0') or the decimal point ('.').
  void append_placeholder(std::string& dst, char c);
  char Integral_digit(int64_t position) const {
    return part_integral[part_integral.size() - 1 - static_cast<size_t>(position)];
  }

  std::string nbuff_large_storage_;  // for texts longer than the scratch area
};

}  // namespace format
