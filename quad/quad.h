// 34-digit decimal values: the value of every NUMERIC(p, s) and MONEY slot.
//
// MyQuad is a plain 16-byte value (decimal128, densely packed, in memory
// order), copied freely and embedded in value slots; it owns nothing.  Every
// operation that takes a target precision and scale delivers its result
// already rescaled (exponent -scale, at most `precision` digits, rounded
// half-up: ties away from zero) or an error of category ERROR_ARITH and
// severity ERROR_BATCH_ABORT; on failure `out` is left unchanged.  Operands
// are taken by value, so `out` may be one of them.
//
// The stored form inside records (Append_compressed_bytes) drops the
// longest run of zero bytes of the 16; it keeps the raw encoding, so a value
// reads back bit for bit, scale included.
//
// Nothing here holds state besides G_DECQUAD_MACROS, set once by Init_quad;
// every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "quad/mydecquad.h"
#include "quarn/error.h"

namespace quad {

struct MyQuad {
  decQuad mq_val;

  // The text form of AppendQuad ("12.50", "-0.7", "Infinity").
  std::string String() const;
  // The layer's raw diagnostic form: coefficient, then "e" and the exponent
  // (1.50 is "150e-2").
  std::string String_raw() const;
};
static_assert(sizeof(MyQuad) == 16);

// Texts longer than this, after trimming, are refused before parsing.
inline constexpr size_t MAX_NUMERIC_TEXT_BYTES = 100;

// Start-up text for the server's debug log, set by Init_quad.
extern std::string G_DECQUAD_MACROS;

// Runs the layer's start-up checks (a failure ends the process with exit
// status 1) and sets G_DECQUAD_MACROS.  Idempotent; calls Init_quarn first.
void Init_quad();

// Rescaling operations.
quarn::Err Unary_minus(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a);
quarn::Err Add(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b);
// Add(acc, precision, scale, acc, in) for running sums (SUM): the same
// result, faster along a chain of calls on one accumulator.
quarn::Err Add_to(MyQuad& acc, uint16_t precision, uint16_t scale, MyQuad in);
quarn::Err Subtract(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b);  // a - b
quarn::Err Multiply(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b);
quarn::Err Divide(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b);  // a / b
quarn::Err Copy(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a);
quarn::Err Abs(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a);
quarn::Err Ceiling(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a);
quarn::Err Floor(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a);
quarn::Err Sign(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a);
// a to the power b; zero to the power zero is 1.
quarn::Err Power(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, double b);
// SQL ROUND of a (declared a_precision, a_scale) to `length` fraction digits
// (a negative length rounds to a multiple of 10^-length), half-up, or toward
// zero when truncate is true.
quarn::Err Round(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, uint16_t a_precision,
                 uint16_t a_scale, int32_t length, bool truncate);
quarn::Err From_int32(MyQuad& out, uint16_t precision, uint16_t scale, int32_t v);
quarn::Err From_int64(MyQuad& out, uint16_t precision, uint16_t scale, int64_t v);
// The number in text, trimmed of Unicode white space: the General Decimal
// Arithmetic numeric-string syntax (sign, digits with one optional point,
// optional exponent; Inf, Infinity, NaN, sNaN in any case).  A text longer
// than 100 bytes after trimming gives message 1069, bad syntax 1081, an
// infinity 1070, a NaN 1071.  From_bytes is the same for a byte string.
quarn::Err From_bytes(MyQuad& out, uint16_t precision, uint16_t scale, std::string_view text);
quarn::Err From_string(MyQuad& out, uint16_t precision, uint16_t scale, std::string_view text);

// Zero with exactly `scale` fraction digits.
void Zero(MyQuad& out, uint16_t precision, uint16_t scale);
// a rounded half-up to at most n fraction digits (n clamped to 0..34), or a
// unchanged when it has no more; no precision test.
quarn::Err Round_for_formatting(MyQuad& out, MyQuad a, int32_t n);
// Parses a NUMERIC literal and returns the precision and scale its digits
// imply ("12.50" gives 4 and 2, "1E+3" is 1000 with 4 and 0); precision and
// scale are 0 on failure.
std::tuple<uint16_t, uint16_t, quarn::Err> From_string_with_implied_p_s(MyQuad& out,
                                                                         std::string_view text);

// Conversions to integers, truncating toward zero or rounding half-up:
// message 1073 outside the type, 1070 for an infinity, 1071 for a NaN; the
// number is 0 on failure.
std::pair<int32_t, quarn::Err> To_int32_truncate(MyQuad a);
std::pair<int32_t, quarn::Err> To_int32_round(MyQuad a);
std::pair<int64_t, quarn::Err> To_int64_truncate(MyQuad a);
std::pair<int64_t, quarn::Err> To_int64_round(MyQuad a);
// The nearest double; 0 on failure.
std::pair<double, quarn::Err> To_float64(MyQuad a);

// -1, 0 or 1 by value: a NaN orders below every number, two NaNs are equal,
// 1.0 equals 1.00.
int Compare(MyQuad a, MyQuad b);
// True for a zero of either sign and any scale.
bool Is_zero(MyQuad a);
// One-at-a-time hash of the canonical 16 bytes: values equal by Compare but
// of different scales (1.0, 1.00) hash differently.
uint32_t Hash(MyQuad a);

// Appends a's text: plain digits with exactly -exponent fraction digits for
// a finite value of exponent -34..0 ("12.50", "0.00", "-0.7"; a negative
// zero has no sign), the scientific form otherwise ("1E+3", "Infinity").
void AppendQuad(std::string& buf, MyQuad a);
// The same text into a caller's buffer (no allocation); returns its length.
inline constexpr size_t QUAD_TEXT_CAPACITY = 48;
size_t Format_text(MyQuad a, char (&buf)[QUAD_TEXT_CAPACITY]);

// Appends the stored form of q (2 to 17 bytes) and returns its length.
uint16_t Append_compressed_bytes(std::string& buf, MyQuad q);
// The value back from exactly one stored form.  A form that is empty, whose
// header does not fit 16 bytes, or whose length disagrees with its header
// is a fatal internal error.
MyQuad Uncompress_bytes(std::string_view stored);

// A zero-terminated copy of text from the system allocator, for the
// layer's parsing entries (which release it); memory refused, it throws
// std::bad_alloc.
char* Byteslice2Cstring(std::string_view text);
// The message of a layer code 1..14 (1069 + code); any other code is a
// fatal internal error.
quarn::Message_id_t get_quarn_error_message_id(uint32_t code);

}  // namespace quad
