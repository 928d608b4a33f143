// The decimal arithmetic layer: 34-digit decimal128 arithmetic over decNumber.
//
// Every mdq_* function builds its own decimal128 context on the stack (34
// digits, exponents -6143..6144, clamping on, no traps, rounding half-up:
// ties away from zero), runs one decNumber step, rescales the result to the
// caller's target precision and scale, and folds decNumber's status flags
// into one small code (`mdqerr`, see Mdq_code_t).  It never builds error
// records; package quad turns a non-zero code into a message.
//
// Invariants:
//  1. No status flag survives a call: each call starts from a clear context.
//  2. A rescaled result (code 0) has exponent -scale exactly and at most
//     `precision` coefficient digits; on any other code `val` means nothing.
//  3. The quantizer tables are built once by mdq_init, before any other
//     call, and are read-only afterwards; so every function may run on any
//     number of threads at once.
//  4. The arithmetic path allocates nothing on the heap (decQuad travels by
//     value; the context and the unpacked operands live on the stack).  Only
//     the three mdq_to_mallocated_* outputs and the text inputs use the
//     system allocator (malloc/free); each says who releases what.
//
// Most calls never reach decNumber: where the result is exact in 128-bit
// integer arithmetic (see fastdec.h) it is computed there, byte-identical
// to what the decNumber step gives; the mdq_decnumber_* entries are the
// decNumber steps alone.
//
// decNumber's installed build has no decQuad module, so a decQuad here is
// the 16-byte densely packed decimal128 encoding in memory order (byte 0
// least significant, byte 15 holds the sign), unpacked into a decNumber for
// each step and packed again afterwards.  The decNumber headers stay inside
// mydecquad.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quad {

// IEEE 754 decimal128, densely packed decimal, little-endian byte order.
struct decQuad {
  uint8_t bytes[16];
};
static_assert(sizeof(decQuad) == 16);

// Build constants that the layer assumes (reported at start-up).
inline constexpr int DECQUAD_Pmax = 34;    // coefficient digits
inline constexpr int DECQUAD_String = 43;  // longest text, with its terminator
inline constexpr int DECQUAD_Bytes = 16;

// The layer's result codes.
enum Mdq_code_t : uint32_t {
  MDQ_OK = 0,
  MDQ_INFINITE = 1,
  MDQ_NAN = 2,
  MDQ_OVERFLOW = 3,  // does not fit the target precision and scale
  MDQ_OUT_OF_RANGE = 4,
  MDQ_UNLISTED = 5,
  MDQ_INVALID_OPERATION = 6,
  MDQ_DIVISION_BY_ZERO = 7,
  MDQ_DEC_OVERFLOW = 8,
  MDQ_DEC_UNDERFLOW = 9,
  MDQ_DIVISION_IMPOSSIBLE = 10,
  MDQ_DIVISION_UNDEFINED = 11,
  MDQ_CONVERSION_SYNTAX = 12,
  MDQ_INSUFFICIENT_STORAGE = 13,
  MDQ_INVALID_CONTEXT = 14,
};

struct Ret_decQuad {
  uint32_t mdqerr;
  decQuad val;
};

struct Ret_decQuad_p_s {
  uint32_t mdqerr;
  decQuad val;
  uint16_t precision;
  uint16_t scale;
};

struct Ret_int32 {
  uint32_t mdqerr;
  int32_t val;
};

struct Ret_int64 {
  uint32_t mdqerr;
  int64_t val;
};

struct Ret_double {
  uint32_t mdqerr;
  double val;
};

// s comes from the system allocator; the caller frees it.
struct Ret_str {
  char* s;
  size_t length;  // without the terminator
};

// BCD comes from the system allocator (always, even for a non-finite
// value); the caller frees it.
struct Ret_BCD {
  uint32_t mdqerr;
  uint8_t* BCD;     // digit values 0..9, most significant first
  size_t capacity;  // 34 for a finite value, 0 otherwise
  int32_t exp;
  uint32_t sign;    // 1 when the value is less than zero
};

// Quantizers: entry k of the first is 1E-k (rescale to k fraction digits),
// entry k of the second 1E+k (round to a multiple of 10^k).
extern decQuad G_DECQUAD_QUANTIZER[DECQUAD_Pmax + 1];
extern decQuad G_DECQUAD_INTEGRAL_PART_QUANTIZER[DECQUAD_Pmax + 2];

// Start-up checks and the quantizer tables.  Returns 0; on a failed check
// it writes the reason to standard error and ends the process with exit
// status 1.  Run once, single-threaded, before any other call.
int32_t mdq_init();

// decNumber's build settings DECDPUN, DECSUBSET and DECEXTFLAG.
void mdq_build_constants(int& decdpun, int& decsubset, int& decextflag);

// Rescaling operations: the decNumber step, then the rescale to (precision,
// scale).  Code 3 when the rounded result needs more than `precision` digits.
Ret_decQuad mdq_unary_minus(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_add(uint16_t precision, uint16_t scale, decQuad a, decQuad b);
Ret_decQuad mdq_subtract(uint16_t precision, uint16_t scale, decQuad a, decQuad b);  // a - b
Ret_decQuad mdq_multiply(uint16_t precision, uint16_t scale, decQuad a, decQuad b);
Ret_decQuad mdq_divide(uint16_t precision, uint16_t scale, decQuad a, decQuad b);  // a / b
Ret_decQuad mdq_copy(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_abs(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_ceiling(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_floor(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_from_int32(uint16_t precision, uint16_t scale, int32_t value);
Ret_decQuad mdq_from_int64(uint16_t precision, uint16_t scale, int64_t value);
// Parses s (General Decimal Arithmetic numeric-string syntax), frees s on
// every path, then rescales.
Ret_decQuad mdq_from_bytes_and_free(uint16_t precision, uint16_t scale, char* s);
// -1, 0 or 1 rescaled; a NaN or an infinity gives code 2 or 1 at once.
Ret_decQuad mdq_sign(uint16_t precision, uint16_t scale, decQuad a);
// a to the power b; zero to the power zero is 1.
Ret_decQuad mdq_power(uint16_t precision, uint16_t scale, decQuad a, double b);
// SQL ROUND of a (declared a_precision, a_scale) to length b: half-up, or
// toward zero when truncate_flag is not 0.
Ret_decQuad mdq_round(uint16_t precision, uint16_t scale, decQuad a, uint16_t a_precision,
                      uint16_t a_scale, int32_t b, uint8_t truncate_flag);

// Zero with exactly `scale` fraction digits.
decQuad mdq_zero(uint16_t precision, uint16_t scale);
// a rounded half-up to at most b fraction digits (b clamped to 0..34), or a
// unchanged when it has no more; no precision test.
Ret_decQuad mdq_round_for_formatting(decQuad a, int32_t b);
// Parses a NUMERIC literal (frees s on every path) and gives the precision
// and scale its digits imply: "12.50" is (4, 2), "1E+3" is 1000 with (4, 0).
Ret_decQuad_p_s mdq_from_bytes_with_implied_p_s_and_free(char* s);
// Parses s as it stands, without rescaling (s is not freed): the value as
// decNumber reads it in the layer's context (more than 34 significant
// digits are rounded half-up), infinities and NaNs included; a code only
// for a text that is no number (12).  For tools and tests that need exact
// operands.
Ret_decQuad mdq_parse(const char* s);

// -1, 0 or 1 by value; a NaN orders below every number, NaNs are equal.
int32_t mdq_compare(decQuad a, decQuad b);
// One-at-a-time hash of the canonical encoding (1.0 and 1.00 differ).
uint32_t mdq_hash(decQuad a);
uint32_t mdq_decQuadIsZero(decQuad a);

// Integer conversions: code 4 outside the type, 1 or 2 for a non-finite a.
Ret_int32 mdq_to_int32_truncate(decQuad a);
Ret_int32 mdq_to_int32_round(decQuad a);
Ret_int64 mdq_to_int64_truncate(decQuad a);
Ret_int64 mdq_to_int64_round(decQuad a);
// The nearest double: code 4 when it overflows, 1 or 2 for a non-finite a.
Ret_double mdq_to_double(decQuad a);

// Text and digit outputs from the system allocator.
Ret_str mdq_to_mallocated_QuadToString(decQuad a);  // to-scientific-string
Ret_BCD mdq_to_mallocated_BCD(decQuad a);
Ret_str mdq_to_mallocated_string_raw(decQuad a);    // diagnostics: 1.50 is 150e-2

// The same outputs into caller buffers, without allocation (the hot paths
// of the text form use these).
// Writes the to-scientific-string and its terminator; returns its length.
size_t mdq_to_string(decQuad a, char (&buf)[DECQUAD_String]);
// Fills 34 digits, most significant first; returns 0 with exp and sign for
// a finite value, else 1 or 2 with the digits zeroed, exp 0 and sign 0.
uint32_t mdq_to_BCD(decQuad a, uint8_t (&digits)[DECQUAD_Pmax], int32_t& exp, uint32_t& sign);

// The same operations computed by decNumber alone, step by step as the
// contract describes them.  The entries above give byte-identical results
// (they take an integer fast path whenever it is exact); these stay for the
// differential tests and the benchmarks.
Ret_decQuad mdq_decnumber_unary_minus(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_decnumber_add(uint16_t precision, uint16_t scale, decQuad a, decQuad b);
Ret_decQuad mdq_decnumber_subtract(uint16_t precision, uint16_t scale, decQuad a, decQuad b);
Ret_decQuad mdq_decnumber_multiply(uint16_t precision, uint16_t scale, decQuad a, decQuad b);
Ret_decQuad mdq_decnumber_copy(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_decnumber_abs(uint16_t precision, uint16_t scale, decQuad a);
Ret_decQuad mdq_decnumber_round(uint16_t precision, uint16_t scale, decQuad a, uint16_t a_precision,
                                uint16_t a_scale, int32_t b, uint8_t truncate_flag);
Ret_decQuad mdq_decnumber_from_int32(uint16_t precision, uint16_t scale, int32_t value);
Ret_decQuad mdq_decnumber_from_int64(uint16_t precision, uint16_t scale, int64_t value);
Ret_decQuad mdq_decnumber_from_bytes_and_free(uint16_t precision, uint16_t scale, char* s);
int32_t mdq_decnumber_compare(decQuad a, decQuad b);
uint32_t mdq_decnumber_hash(decQuad a);
uint32_t mdq_decnumber_decQuadIsZero(decQuad a);
Ret_int32 mdq_decnumber_to_int32_truncate(decQuad a);
Ret_int32 mdq_decnumber_to_int32_round(decQuad a);
Ret_int64 mdq_decnumber_to_int64_truncate(decQuad a);
Ret_int64 mdq_decnumber_to_int64_round(decQuad a);
size_t mdq_decnumber_to_string(decQuad a, char (&buf)[DECQUAD_String]);
uint32_t mdq_decnumber_to_BCD(decQuad a, uint8_t (&digits)[DECQUAD_Pmax], int32_t& exp, uint32_t& sign);

// The system allocator; memory refused, it throws std::bad_alloc
// (quarn::Malloc_or_throw), so that it costs the batch, not the process.
void* xmalloc(size_t size);

}  // namespace quad
