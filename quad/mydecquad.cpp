// The decimal arithmetic layer over decNumber (contract in mydecquad.h).
//
// Each step unpacks its 16-byte operands into stack decNumbers of 34
// digits, runs one decNumber operation in a fresh decimal128 context, runs
// the rescale-and-check step, and packs the result.  Results of operations
// in that context are always representable as decimal128 (34 digits,
// clamped exponent), so packing never changes a value or raises a flag.
//
// Status handling: MYDECQUAD_Errors is decNumber's error mask without
// Overflow and Underflow.  An overflow alone therefore shows up as an
// infinite result (code 1) and an underflow alone is no error at all (the
// subnormal or zero that decNumber delivers is rescaled like any value).
#include "quad/mydecquad.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "quad/fastdec.h"
#include "quarn/out_of_memory.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/util.h"

// decNumber.h sizes the digit array inside decNumber from this macro, so it has to be defined
// before the include. 34 digits is the decimal128 coefficient, which lets each operand live on the
// stack without extra storage.
#define DECNUMDIGITS 34
#include <decContext.h>
#include <decNumber.h>

// The library's densely packed decimal128 codec.  Its plain decimal128*
// names produce the binary-integer encoding in this build, so the DPD entry
// points are declared by hand; decimal128 is a bare 16-byte array there.
extern "C" {
// These have C linkage, so the linker matches them by name alone. A wrong parameter type here
// would go undiagnosed.
quad::decQuad* __dpd128FromNumber(quad::decQuad* d128, const decNumber* dn, decContext* set);
decNumber* __dpd128ToNumber(const quad::decQuad* d128, decNumber* dn);
}

namespace quad {

// Entry k is 1E-k, packed. mdq_init fills both tables, so their entries hold no quantizer before
// it has run. The operations below quantize with QUANT instead and do not depend on them.
decQuad G_DECQUAD_QUANTIZER[DECQUAD_Pmax + 1];
// Entry k is 1E+k, up to 1E+35. The extra entry serves Round_quantum: at precision 34 and scale 0
// it can ask for 10^35, a unit so large that every 34-digit integer rounds to zero.
decQuad G_DECQUAD_INTEGRAL_PART_QUANTIZER[DECQUAD_Pmax + 2];

namespace {

// Being noreturn, it lets the code after an MDQ_ASSERT rely on the condition.
[[noreturn]] void Assert_failed(const char* cond, int line) {
  quarn::Panic(quarn::Sprintf("mydecquad.cpp:%d: assertion failed: %s", line, cond));
}
// An expression rather than a statement, with no build switch around it: the condition is
// evaluated in every build. __LINE__ expands where the macro is used, so the message points at the
// failing check.
#define MDQ_ASSERT(cond) ((cond) ? (void)0 : Assert_failed(#cond, __LINE__))

// Inexact and Rounded are informational flags outside DEC_Errors, so a result that merely lost
// digits is not an error.
constexpr uint32_t MYDECQUAD_Errors = DEC_Errors & ~(DEC_Overflow | DEC_Underflow);

// The quantizers in unpacked form, for decNumberQuantize.  They are plain
// constants, so no start-up order can leave them unset; mdq_init checks that
// the packed tables hold the same values.
struct Unpacked_quantizers {
  decNumber fraction[DECQUAD_Pmax + 1];   // 1E-k
  decNumber integral[DECQUAD_Pmax + 2];   // 1E+k
};

// A coefficient of 1 sits in the lowest unit whatever the number of digits per unit, so this form
// does not depend on DECDPUN. The value-initialisation also clears the unused units, which a
// constant needs.
constexpr decNumber Power_of_ten(int32_t exponent) {
  decNumber n{};
  n.digits = 1;
  n.exponent = exponent;
  n.bits = 0;
  n.lsu[0] = 1;
  return n;
}

// fraction[0] and integral[0] are both 1E0, so a quantum of 0 means the same in either table.
constexpr Unpacked_quantizers Make_quantizers() {
  Unpacked_quantizers q{};
  for (int k = 0; k <= DECQUAD_Pmax; k++) q.fraction[k] = Power_of_ten(-k);
  for (int k = 0; k <= DECQUAD_Pmax + 1; k++) q.integral[k] = Power_of_ten(k);
  return q;
}

constexpr Unpacked_quantizers QUANT = Make_quantizers();

// The decimal128 defaults round half to even, so half-up must be set after them: 2.5 goes to 3,
// not 2. Traps are off in those defaults, so errors only collect in set.status. The flags are
// sticky, which is why each operation starts with a context of its own.
inline void New_context(decContext& set) {
  decContextDefault(&set, DEC_INIT_DECIMAL128);
  decContextSetRounding(&set, DEC_ROUND_HALF_UP);
}

// No context is involved, so nothing is reported here: a NaN or an infinity comes out as flag bits
// that the caller has to test.
inline void Unpack(const decQuad& q, decNumber& n) { __dpd128ToNumber(&q, &n); }

inline decQuad Pack(const decNumber& n, decContext& set) {
  decQuad q;
  __dpd128FromNumber(&q, &n, &set);
  return q;
}

// Only for a number already known not to be finite; a finite one would be called a NaN.
inline uint32_t Special_code(const decNumber& n) { return decNumberIsInfinite(&n) ? MDQ_INFINITE : MDQ_NAN; }

// Status to code: the first flag in this order decides.  Only called with
// at least one error flag set.
uint32_t mdq_get_status_error(uint32_t status) {
  // Overflow or underflow alone satisfies this test too, although callers that mask with
  // MYDECQUAD_Errors do not come here for those alone.
  MDQ_ASSERT((status & DEC_Errors) != 0);
  if (status & DEC_Division_by_zero) return MDQ_DIVISION_BY_ZERO;
  // For callers that test MYDECQUAD_Errors, this and the underflow line decide only when another
  // error flag is set as well.
  if (status & DEC_Overflow) return MDQ_DEC_OVERFLOW;
  if (status & DEC_Underflow) return MDQ_DEC_UNDERFLOW;
  if (status & DEC_Conversion_syntax) return MDQ_CONVERSION_SYNTAX;
  if (status & DEC_Division_impossible) return MDQ_DIVISION_IMPOSSIBLE;
  if (status & DEC_Division_undefined) return MDQ_DIVISION_UNDEFINED;
  if (status & DEC_Invalid_operation) return MDQ_INVALID_OPERATION;
  if (status & DEC_Insufficient_storage) return MDQ_INSUFFICIENT_STORAGE;
  if (status & DEC_Invalid_context) return MDQ_INVALID_CONTEXT;
  return MDQ_UNLISTED;
}

uint32_t mdq_check_error(const decNumber& r, const decContext& set) {
  // Status goes first because a failed operation also delivers a NaN; testing the number first
  // would hide the cause behind MDQ_NAN. An overflow alone passes this mask and is caught below as
  // an infinity.
  if (set.status & MYDECQUAD_Errors) return mdq_get_status_error(set.status);
  if (!decNumberIsFinite(&r)) return Special_code(r);
  return MDQ_OK;
}

// Rescale and check.  The precision test counts the digits of the rounded
// result, so 999.995 at (5, 2) becomes 1000.00 and fails.
uint32_t mdq_adjust_p_s_and_check_error(decNumber& r, uint16_t precision, uint16_t scale,
                                        decContext& set) {
  MDQ_ASSERT(scale <= DECQUAD_Pmax);
  // Errors of the operation itself are returned before the quantize. Any error flag seen after it
  // must therefore come from the quantize, which is what allows the plain MDQ_OVERFLOW there.
  if (set.status & MYDECQUAD_Errors) return mdq_get_status_error(set.status);
  if (!decNumberIsFinite(&r)) return Special_code(r);
  // Brings the exponent to exactly -scale, padding with zeros or rounding half-up: at scale 2, 1.5
  // becomes 1.50 and 1.005 becomes 1.01.
  decNumberQuantize(&r, &r, &QUANT.fraction[scale], &set);
  // Quantize fails (Invalid_operation) when the coefficient would need more
  // than 34 digits at that exponent.
  if (set.status & MYDECQUAD_Errors) return MDQ_OVERFLOW;
  MDQ_ASSERT(decNumberIsFinite(&r));
  // digits counts the coefficient without leading zeros: 0.05 at (1, 2) has coefficient 5, one
  // digit, and passes. A zero counts as one digit, so precision 0 refuses everything.
  if (r.digits > precision) return MDQ_OVERFLOW;
  return MDQ_OK;
}

// Last step of the operations that take a precision and a scale. On any error val stays zeroed and
// only mdqerr has meaning.
inline Ret_decQuad Finish(decNumber& r, uint16_t precision, uint16_t scale, decContext& set) {
  Ret_decQuad ret{};
  ret.mdqerr = mdq_adjust_p_s_and_check_error(r, precision, scale, set);
  if (ret.mdqerr == MDQ_OK) ret.val = Pack(r, set);
  return ret;
}

using Unary_op = decNumber* (*)(decNumber*, const decNumber*, decContext*);
using Binary_op = decNumber* (*)(decNumber*, const decNumber*, const decNumber*, decContext*);

inline Ret_decQuad Unary(Unary_op op, uint16_t precision, uint16_t scale, const decQuad& a) {
  decContext set;
  New_context(set);
  decNumber x, r;
  Unpack(a, x);
  op(&r, &x, &set);
  return Finish(r, precision, scale, set);
}

// The result is rounded twice, first to 34 digits by the operation and then to the scale by
// Finish. Dividing 2 by 3 at (10, 4) gives 34 digits ending in 7, then 0.6667.
inline Ret_decQuad Binary(Binary_op op, uint16_t precision, uint16_t scale, const decQuad& a,
                          const decQuad& b) {
  decContext set;
  New_context(set);
  decNumber x, y, r;
  Unpack(a, x);
  Unpack(b, y);
  op(&r, &x, &y, &set);
  return Finish(r, precision, scale, set);
}

inline Ret_decQuad To_integral(enum rounding mode, uint16_t precision, uint16_t scale, const decQuad& a) {
  decContext set;
  New_context(set);
  decNumber x, r;
  Unpack(a, x);
  // The mode governs only the step to an integer: ceiling takes -1.2 to -1, floor takes it to -2.
  decContextSetRounding(&set, mode);
  decNumberToIntegralValue(&r, &x, &set);
  // Finish expects half-up in the context it is given.
  decContextSetRounding(&set, DEC_ROUND_HALF_UP);
  return Finish(r, precision, scale, set);
}

// Text to decNumber for the two parsing entries: parse, then release s.
inline void Parse_and_free(decNumber& r, char* s, decContext& set) {
  MDQ_ASSERT(s != nullptr);
  // Bad text does not stop here: it sets Conversion_syntax and leaves a NaN, so s is released on
  // that path too and the caller tests set.status afterwards. Text of more than 34 digits is
  // rounded half-up.
  decNumberFromString(&r, s, &set);
  std::free(s);
}

// Rounds to exponent 0 first and checks the range on the rounded value: 2147483647.5 truncates to
// a valid int32, but rounded half-up it is 2147483648 and out of range.
Ret_int32 To_int32(const decQuad& a, enum rounding mode) {
  decNumber x;
  Unpack(a, x);
  if (!decNumberIsFinite(&x)) return {Special_code(x), 0};
  decContext set;
  New_context(set);
  decNumber r = x;
  // decNumberToInt32 accepts only exponent 0. 12.7 is stored as 127E-1 and must become 12 or 13;
  // 1E+3 must become 1000.
  if (x.exponent != 0) {
    // Round to exponent 0 in a context of its own: only the outcome counts
    // (a failed quantize leaves a NaN, which the conversion refuses).
    decContext round_set;
    New_context(round_set);
    decContextSetRounding(&round_set, mode);
    decNumber zero;
    decNumberZero(&zero);
    decNumberQuantize(&r, &x, &zero, &round_set);
  }
  const int32_t v = decNumberToInt32(&r, &set);  // Invalid_operation when out of range
  // set has seen only the conversion, so flags raised while rounding in round_set do not show up
  // here.
  if (set.status & DEC_Errors) {
    if (set.status & DEC_Invalid_operation) return {MDQ_OUT_OF_RANGE, 0};
    return {mdq_get_status_error(set.status), 0};
  }
  return {MDQ_OK, v};
}

// decNumber has no 64-bit conversion, so the rounded value is written as text and read back by
// from_chars, which also does the range check.
Ret_int64 To_int64(const decQuad& a, enum rounding mode) {
  decContext set;
  New_context(set);
  decNumber x, r;
  Unpack(a, x);
  decContextSetRounding(&set, mode);
  decNumberToIntegralValue(&r, &x, &set);
  decContextSetRounding(&set, DEC_ROUND_HALF_UP);
  if (uint32_t code = mdq_check_error(r, set); code != MDQ_OK) return {code, 0};
  // The limit of 19 on digits plus exponent lets 1E+18 through (1 + 18) and refuses 1E+19. It also
  // refuses 0E+19, a rule that fastdec::Try_to_int64 repeats so that both paths agree.
  if (r.exponent > 0) {
    // An integral value with a positive exponent (1E+3) is written with an
    // exponent; give it its plain digits first, or 1000 would not convert.
    if (r.digits + r.exponent > 19) return {MDQ_OUT_OF_RANGE, 0};
    // At most 19 digits are needed after the test above, well within 34, so this quantize cannot
    // fail.
    decNumberQuantize(&r, &r, &QUANT.fraction[0], &set);
    MDQ_ASSERT((set.status & DEC_Errors) == 0);
  }
  char buf[DECNUMDIGITS + 14];  // what decNumberToString asks for
  decNumberToString(&r, buf);
  const size_t n = std::strlen(buf);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(buf, buf + n, v, 10);
  // Both tests are needed: ec catches 9223372036854775808, one past the largest int64, and end
  // catches text that is not digits to its last character.
  if (ec != std::errc() || end != buf + n) return {MDQ_OUT_OF_RANGE, 0};
  return {MDQ_OK, v};
}

// Allocates the whole capacity, not just length + 1, and hands the block to the caller.
inline char* Copy_to_malloc(const char* text, size_t length, size_t capacity) {
  // Strictly less, to leave a byte for the terminator.
  MDQ_ASSERT(length < capacity);
  char* s = static_cast<char*>(xmalloc(capacity));
  std::memcpy(s, text, length);
  s[length] = '\0';
  return s;
}

[[noreturn]] void Init_failed(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::exit(1);
}

// The codec must lay out the bytes as the stored form expects: 1 is
// 01 00 .. 00 08 22 (least significant byte first).
bool Codec_byte_order_ok() {
  decContext set;
  New_context(set);
  decNumber one;
  decNumberFromInt32(&one, 1);
  const decQuad q = Pack(one, set);
  // The first byte is the lowest declet, holding 1. The last two are the exponent field: exponent
  // 0 is stored as 6176, or 0x1820, whose top bits go into the combination field, giving 0x2208.
  // The fast path reads and writes this same layout directly.
  static constexpr uint8_t expected[16] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x22};
  return std::memcmp(q.bytes, expected, sizeof expected) == 0;
}

}  // namespace

void* xmalloc(size_t size) { return quarn::Malloc_or_throw(size); }

// Has to run before the packed quantizer tables are used. It returns 0 or does not return: a
// failed check ends the process or panics.
int32_t mdq_init() {
  // The argument 1 keeps decNumber from printing its own message; 0 is its answer for a correct
  // byte order setting.
  if (decContextTestEndian(1) != 0 || !Codec_byte_order_ok()) {
    Init_failed(
        "INITIALIZATION mydecquad:mdq_init() FAILED: decnum: decContextTestEndian() failed. "
        "Change DECLITEND constant (see \"The decNumber Library\")");
  }
  decContext set;
  decContextDefault(&set, DEC_INIT_DECIMAL128);
  decContextSetRounding(&set, DEC_ROUND_HALF_UP);
  if (decContextGetRounding(&set) != DEC_ROUND_HALF_UP) {
    Init_failed(
        "INITIALIZATION mydecquad:mdq_init() FAILED: decnum: decContextGetRounding(&set) != "
        "DEC_ROUND_HALF_UP");
  }

  decNumber one;
  decNumberFromInt32(&one, 1);
  // Unpacks the entry just packed and compares it with its twin in QUANT, so the two sets of
  // tables cannot drift apart unnoticed.
  auto check_entry = [](const decQuad& q, const decNumber& want) {
    decNumber n;
    Unpack(q, n);
    MDQ_ASSERT(n.digits == 1 && n.lsu[0] == 1 && n.bits == 0);
    MDQ_ASSERT(n.exponent == want.exponent);
  };
  for (int k = 0; k <= DECQUAD_Pmax; k++) {
    decNumber n = one;
    // Only the exponent changes; the coefficient stays 1, so the number is exactly 10^-k.
    n.exponent = -k;
    G_DECQUAD_QUANTIZER[k] = Pack(n, set);
    check_entry(G_DECQUAD_QUANTIZER[k], QUANT.fraction[k]);
  }
  for (int k = 0; k <= DECQUAD_Pmax + 1; k++) {
    decNumber n = one;
    n.exponent = k;
    G_DECQUAD_INTEGRAL_PART_QUANTIZER[k] = Pack(n, set);
    check_entry(G_DECQUAD_INTEGRAL_PART_QUANTIZER[k], QUANT.integral[k]);
  }
  // All 71 packs shared this one context and its flags are sticky, so a single test after the
  // loops covers them.
  if (set.status != 0) {
    std::fprintf(stderr,
                 "INITIALIZATION mydecquad:mdq_init() FAILED: decNumber quantizer initialization "
                 "failed. %s\n",
                 decContextStatusToString(&set));
    std::fflush(stderr);
    std::exit(1);
  }
  return 0;
}

// Reports the decNumber settings this file was compiled with, so a caller can inspect them.
void mdq_build_constants(int& decdpun, int& decsubset, int& decextflag) {
  decdpun = DECDPUN;
  decsubset = DECSUBSET;
  decextflag = DECEXTFLAG;
}

Ret_decQuad mdq_decnumber_unary_minus(uint16_t precision, uint16_t scale, decQuad a) {
  return Unary(decNumberMinus, precision, scale, a);
}

Ret_decQuad mdq_decnumber_add(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  return Binary(decNumberAdd, precision, scale, a, b);
}

Ret_decQuad mdq_decnumber_subtract(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  return Binary(decNumberSubtract, precision, scale, a, b);
}

Ret_decQuad mdq_decnumber_multiply(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  return Binary(decNumberMultiply, precision, scale, a, b);
}

// Has no fast path, so callers reach decNumber directly. A nonzero value over zero gives
// MDQ_DIVISION_BY_ZERO, zero over zero MDQ_DIVISION_UNDEFINED.
Ret_decQuad mdq_divide(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  return Binary(decNumberDivide, precision, scale, a, b);
}

Ret_decQuad mdq_decnumber_copy(uint16_t precision, uint16_t scale, decQuad a) {
  decContext set;
  New_context(set);
  decNumber r;
  Unpack(a, r);
  return Finish(r, precision, scale, set);
}

Ret_decQuad mdq_decnumber_abs(uint16_t precision, uint16_t scale, decQuad a) {
  return Unary(decNumberAbs, precision, scale, a);
}

Ret_decQuad mdq_ceiling(uint16_t precision, uint16_t scale, decQuad a) {
  return To_integral(DEC_ROUND_CEILING, precision, scale, a);
}

Ret_decQuad mdq_floor(uint16_t precision, uint16_t scale, decQuad a) {
  return To_integral(DEC_ROUND_FLOOR, precision, scale, a);
}

Ret_decQuad mdq_decnumber_from_int32(uint16_t precision, uint16_t scale, int32_t value) {
  decContext set;
  New_context(set);
  decNumber r;
  // Exact and without a context, since ten digits always fit.
  decNumberFromInt32(&r, value);
  return Finish(r, precision, scale, set);
}

// Goes through text because decNumber converts only 32-bit integers.
Ret_decQuad mdq_decnumber_from_int64(uint16_t precision, uint16_t scale, int64_t value) {
  decContext set;
  New_context(set);
  char buf[30];
  // One byte is held back for the terminator. The longest int64 text has 20 characters, so the
  // buffer cannot run short.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  MDQ_ASSERT(ec == std::errc());
  *end = '\0';
  decNumber r;
  decNumberFromString(&r, buf, &set);
  return Finish(r, precision, scale, set);
}

// Takes ownership of s, a malloc block, and frees it whatever the outcome.
Ret_decQuad mdq_decnumber_from_bytes_and_free(uint16_t precision, uint16_t scale, char* s) {
  decContext set;
  New_context(set);
  decNumber r;
  Parse_and_free(r, s, set);
  return Finish(r, precision, scale, set);
}

// The answer is rescaled like any other result, so the target type must have room for it: 1 at (1,
// 1) would be 1.0, two digits, and gives MDQ_OVERFLOW.
Ret_decQuad mdq_sign(uint16_t precision, uint16_t scale, decQuad a) {
  decNumber x;
  Unpack(a, x);
  if (!decNumberIsFinite(&x)) return {Special_code(x), {}};
  decContext set;
  New_context(set);
  decNumber r;
  // A zero of either sign gives +0.
  if (decNumberIsZero(&x)) {
    decNumberZero(&r);
  } else {
    decNumberFromInt32(&r, decNumberIsNegative(&x) ? -1 : 1);
  }
  return Finish(r, precision, scale, set);
}

Ret_decQuad mdq_power(uint16_t precision, uint16_t scale, decQuad a, double b) {
  // The exponent goes through its 17-significant-digit text, so 0.1 is
  // 1.0000000000000001E-1: the double's value, not the decimal it came from.
  char text[40];
  // 16 digits after the point make 17 in all, enough to identify any double. The longest finite
  // text is 24 characters, well inside the buffer.
  auto [end, ec] = std::to_chars(text, text + sizeof text - 1, b, std::chars_format::scientific, 16);
  MDQ_ASSERT(ec == std::errc());
  *end = '\0';
  // A separate context keeps flags raised by the parse out of the status that Finish judges.
  decContext conv_set;
  New_context(conv_set);
  decNumber y;
  decNumberFromString(&y, text, &conv_set);
  if (conv_set.status & MYDECQUAD_Errors) return {mdq_get_status_error(conv_set.status), {}};

  decContext set;
  New_context(set);
  decNumber x, r;
  Unpack(a, x);
  // decNumberPower treats 0 to the power 0 as an invalid operation; here it is defined as 1.
  if (decNumberIsZero(&x) && decNumberIsZero(&y)) {
    decNumberFromInt32(&r, 1);
  } else {
    // A negative base with a fractional exponent raises Invalid_operation, which Finish reports.
    decNumberPower(&r, &x, &y, &set);
  }
  return Finish(r, precision, scale, set);
}

namespace {

// The exponent of ROUND's quantizer.  The table indexes are clamped into the
// tables, so a declared scale above 34 or above its precision cannot read
// outside them.
int32_t Round_quantum(uint16_t a_precision, uint16_t a_scale, int32_t b) {
  // Asking for more places than the argument declares keeps its declared scale: for a (5, 2)
  // argument b = 5 gives -2 and b = 1 gives -1.
  if (b >= 0) {
    int64_t k = b < a_scale ? b : a_scale;
    if (k > DECQUAD_Pmax) k = DECQUAD_Pmax;
    return static_cast<int32_t>(-k);
  }
  // Widened before negating, since the lowest int32 has no positive counterpart.
  const int64_t places = -static_cast<int64_t>(b);
  // One more than the number of integer digits, the point from which every value of the type
  // rounds to zero. For (5, 2) that is 4: with b = -10 the quantum is 10^4, and even 999.99
  // becomes 0.
  const int64_t c = static_cast<int64_t>(a_precision) - a_scale + 1;
  int64_t k = places < c ? places : c;
  // A scale more than one above the precision would make c, and so the index, negative.
  if (k < 0) k = 0;
  if (k > DECQUAD_Pmax + 1) k = DECQUAD_Pmax + 1;
  return static_cast<int32_t>(k);
}

}  // namespace

Ret_decQuad mdq_decnumber_round(uint16_t precision, uint16_t scale, decQuad a, uint16_t a_precision,
                                uint16_t a_scale, int32_t b, uint8_t truncate_flag) {
  const int32_t quantum = Round_quantum(a_precision, a_scale, b);
  const decNumber* quantizer = quantum <= 0 ? &QUANT.fraction[-quantum] : &QUANT.integral[quantum];
  decContext set;
  New_context(set);
  decNumber x, r;
  Unpack(a, x);
  // Truncation covers only the quantize to the quantum; the rescale is half-up again. 1.79
  // truncated to one place is 1.7, which still becomes 2 at scale 0.
  if (truncate_flag != 0) decContextSetRounding(&set, DEC_ROUND_DOWN);
  // If this needs more than 34 digits it raises Invalid_operation. Finish then reports
  // MDQ_INVALID_OPERATION, not the MDQ_OVERFLOW of a failed rescale.
  decNumberQuantize(&r, &x, quantizer, &set);
  decContextSetRounding(&set, DEC_ROUND_HALF_UP);
  return Finish(r, precision, scale, set);
}

decQuad mdq_zero(uint16_t precision, uint16_t scale) {
  decContext set;
  New_context(set);
  decNumber r;
  decNumberZero(&r);
  const Ret_decQuad ret = Finish(r, precision, scale, set);
  // Precision must be at least 1 and scale at most 34; anything else panics instead of returning a
  // code.
  MDQ_ASSERT(ret.mdqerr == MDQ_OK);
  return ret.val;
}

Ret_decQuad mdq_round_for_formatting(decQuad a, int32_t b) {
  // b is clamped to 0..34, so a negative b rounds to an integer, not to tens. A value that already
  // has no more than n fraction digits is returned without padding: 1.5 with b = 3 stays 1.5.
  const int32_t n = b < 0 ? 0 : (b > DECQUAD_Pmax ? DECQUAD_Pmax : b);
  decNumber x;
  Unpack(a, x);
  // A non-finite value unpacks with exponent 0 and is handed back as it is.
  if (n >= -x.exponent) return {MDQ_OK, a};
  decContext set;
  New_context(set);
  decNumber r;
  // At least one digit is dropped here, so even a carry fits in 34 digits: 9.995 to two places
  // becomes 10.00.
  decNumberQuantize(&r, &x, &QUANT.fraction[n], &set);
  Ret_decQuad ret{};
  ret.mdqerr = mdq_check_error(r, set);
  if (ret.mdqerr == MDQ_OK) ret.val = Pack(r, set);
  return ret;
}

// Derives the type from the text: "12.50" gives (4, 2) and "1E+3" becomes 1000 with (4, 0). s is
// freed on every return; on an error precision and scale stay 0.
Ret_decQuad_p_s mdq_from_bytes_with_implied_p_s_and_free(char* s) {
  decContext set;
  New_context(set);
  decNumber r;
  Parse_and_free(r, s, set);
  Ret_decQuad_p_s ret{};
  ret.mdqerr = mdq_check_error(r, set);
  if (ret.mdqerr != MDQ_OK) return ret;
  // A type with a negative scale is not produced, so the value gets its plain digits; 1E+40 would
  // need 41 and ends as MDQ_OVERFLOW.
  if (r.exponent > 0) {
    decNumberQuantize(&r, &r, &QUANT.fraction[0], &set);
  } else if (r.exponent < -DECQUAD_Pmax) {
    // Fraction digits beyond the 34th are rounded off half-up, so a tiny value can become zero.
    decNumberQuantize(&r, &r, &QUANT.fraction[DECQUAD_Pmax], &set);
  }
  if (set.status & MYDECQUAD_Errors) {
    ret.mdqerr = MDQ_OVERFLOW;
    return ret;
  }
  const int32_t scale = -r.exponent;
  int32_t precision = r.digits;
  // Leading zeros of a fraction are not in digits: 0.005 has one digit and scale 3, and needs
  // precision 3.
  if (scale > precision) precision = scale;
  MDQ_ASSERT(precision >= 1 && precision <= DECQUAD_Pmax);
  MDQ_ASSERT(scale >= 0 && scale <= DECQUAD_Pmax);
  ret.val = Pack(r, set);
  ret.precision = static_cast<uint16_t>(precision);
  ret.scale = static_cast<uint16_t>(scale);
  return ret;
}

// Unlike the other parsing entries it leaves s to the caller and does not rescale. Only the status
// is tested, so text for a NaN or an infinity succeeds and is returned as that value.
Ret_decQuad mdq_parse(const char* s) {
  decContext set;
  New_context(set);
  decNumber r;
  decNumberFromString(&r, s, &set);
  if (set.status & MYDECQUAD_Errors) return {mdq_get_status_error(set.status), {}};
  return {MDQ_OK, Pack(r, set)};
}

int32_t mdq_decnumber_compare(decQuad a, decQuad b) {
  decNumber x, y;
  Unpack(a, x);
  Unpack(b, y);
  // NaNs get a fixed place so that sorting works: equal to each other and below everything else,
  // -infinity included. They are handled first because decNumberCompare would answer with a NaN.
  if (decNumberIsNaN(&y)) return decNumberIsNaN(&x) ? 0 : 1;
  if (decNumberIsNaN(&x)) return -1;
  decContext set;
  New_context(set);
  decNumber r;
  decNumberCompare(&r, &x, &y, &set);
  MDQ_ASSERT(!decNumberIsNaN(&r));
  MDQ_ASSERT((set.status & DEC_Errors) == 0);
  if (decNumberIsZero(&r)) return 0;
  return decNumberIsNegative(&r) ? -1 : 1;
}

uint32_t mdq_decnumber_hash(decQuad a) {
  // Canonical first: unpacking and packing again rewrites any redundant
  // declet encodings, so equal encodings of one value hash alike.
  decContext set;
  New_context(set);
  decNumber x;
  Unpack(a, x);
  // The exponent survives the round trip, so 1.0 and 1.00 are hashed from different bytes although
  // mdq_compare finds them equal. Values to be matched by hash need the same scale.
  const decQuad c = Pack(x, set);
  return quarn::Joaat_hash(std::string_view(reinterpret_cast<const char*>(c.bytes), sizeof c.bytes));
}

uint32_t mdq_decnumber_decQuadIsZero(decQuad a) {
  decNumber x;
  Unpack(a, x);
  // True for a zero of any sign and exponent; a NaN or an infinity gives 0.
  return decNumberIsZero(&x) ? 1 : 0;
}

Ret_int32 mdq_decnumber_to_int32_truncate(decQuad a) { return To_int32(a, DEC_ROUND_DOWN); }
Ret_int32 mdq_decnumber_to_int32_round(decQuad a) { return To_int32(a, DEC_ROUND_HALF_UP); }
Ret_int64 mdq_decnumber_to_int64_truncate(decQuad a) { return To_int64(a, DEC_ROUND_DOWN); }
Ret_int64 mdq_decnumber_to_int64_round(decQuad a) { return To_int64(a, DEC_ROUND_HALF_UP); }

Ret_double mdq_to_double(decQuad a) {
  decNumber x;
  Unpack(a, x);
  if (!decNumberIsFinite(&x)) return {Special_code(x), 0};
  char buf[DECQUAD_String];
  // Going through the decimal text lets from_chars pick the nearest double in a single rounding.
  const size_t n = mdq_to_string(a, buf);
  double v = 0;
  auto [end, ec] = std::from_chars(buf, buf + n, v);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double: the nearest double is a zero of the same sign.
    // Too large: out of range.
    const int32_t adjusted = x.exponent + x.digits - 1;
    // adjusted is the exponent in scientific notation, which tells the two cases apart: 1.5E+400
    // has 400 and is refused, 1E-400 has -400 and becomes a zero.
    if (adjusted >= 0) return {MDQ_OUT_OF_RANGE, 0};
    return {MDQ_OK, decNumberIsNegative(&x) ? -0.0 : 0.0};
  }
  if (ec != std::errc()) return {MDQ_UNLISTED, 0};
  if (end != buf + n) return {MDQ_UNLISTED, 0};
  return {MDQ_OK, v};
}

size_t mdq_decnumber_to_string(decQuad a, char (&buf)[DECQUAD_String]) {
  decNumber x;
  Unpack(a, x);
  // decNumberToString asks for digits + 14 bytes; a decimal128 text needs
  // at most 42 plus the terminator.
  char text[DECNUMDIGITS + 14];
  decNumberToString(&x, text);
  const size_t n = std::strlen(text);
  MDQ_ASSERT(n < sizeof buf);
  // Copies the terminator too; the returned length leaves it out.
  std::memcpy(buf, text, n + 1);
  return n;
}

uint32_t mdq_decnumber_to_BCD(decQuad a, uint8_t (&digits)[DECQUAD_Pmax], int32_t& exp, uint32_t& sign) {
  // Clears all 34 places, which supplies the leading zeros and leaves a defined array when the
  // value is not finite.
  std::memset(digits, 0, sizeof digits);
  decNumber x;
  Unpack(a, x);
  if (!decNumberIsFinite(&x)) {
    exp = 0;
    sign = 0;
    return Special_code(x);
  }
  MDQ_ASSERT(x.digits >= 1 && x.digits <= DECQUAD_Pmax);
  // Right-aligned: the three digits of 125 land in places 31 to 33. The value is the 34-digit
  // integer times 10^exp.
  decNumberGetBCD(&x, digits + (DECQUAD_Pmax - x.digits));
  exp = x.exponent;
  // A negative zero is reported without a sign.
  sign = decNumberIsNegative(&x) && !decNumberIsZero(&x) ? 1 : 0;
  return MDQ_OK;
}

// The caller owns the returned block.
Ret_str mdq_to_mallocated_QuadToString(decQuad a) {
  char buf[DECQUAD_String];
  const size_t n = mdq_to_string(a, buf);
  return {Copy_to_malloc(buf, n, DECQUAD_String), n};
}

Ret_BCD mdq_to_mallocated_BCD(decQuad a) {
  Ret_BCD ret{};
  // Allocated before the conversion and returned even when that fails, so the caller has a block
  // to free in both cases; capacity 0 marks the failure.
  ret.BCD = static_cast<uint8_t*>(xmalloc(DECQUAD_Pmax));
  uint8_t digits[DECQUAD_Pmax];
  ret.mdqerr = mdq_to_BCD(a, digits, ret.exp, ret.sign);
  std::memcpy(ret.BCD, digits, sizeof digits);
  ret.capacity = ret.mdqerr == MDQ_OK ? DECQUAD_Pmax : 0;
  return ret;
}

// Writes coefficient and exponent as stored, without placing a decimal point: 12.50 comes out as
// 1250e-2.
Ret_str mdq_to_mallocated_string_raw(decQuad a) {
  constexpr size_t RAW_SIZE = 54;
  char buf[RAW_SIZE];
  size_t n = 0;
  decNumber x;
  Unpack(a, x);
  auto put = [&](std::string_view t) {
    // The strict test keeps a byte for the terminator. The longest finite text is a sign, 34
    // digits, an e and a five-character exponent, 41 in all.
    MDQ_ASSERT(n + t.size() < RAW_SIZE);
    std::memcpy(buf + n, t.data(), t.size());
    n += t.size();
  };
  if (decNumberIsInfinite(&x)) {
    put(decNumberIsNegative(&x) ? "-Inf" : "+Inf");
  } else if (decNumberIsNaN(&x)) {
    put("Nan");
  } else {
    if (decNumberIsNegative(&x) && !decNumberIsZero(&x)) put("-");
    uint8_t digits[DECQUAD_Pmax];
    MDQ_ASSERT(x.digits >= 1 && x.digits <= DECQUAD_Pmax);
    decNumberGetBCD(&x, digits);
    for (int32_t i = 0; i < x.digits; i++) {
      const char ch = static_cast<char>('0' + digits[i]);
      put(std::string_view(&ch, 1));
    }
    // Exponent 0 is left out; a zero keeps any other, so 0.00 reads 0e-2.
    if (x.exponent != 0) {
      char e[16];
      auto [end, ec] = std::to_chars(e, e + sizeof e, x.exponent);
      MDQ_ASSERT(ec == std::errc());
      put("e");
      put(std::string_view(e, static_cast<size_t>(end - e)));
    }
  }
  buf[n] = '\0';
  return {Copy_to_malloc(buf, n, RAW_SIZE), n};
}

// The layer's entries: the integer fast path where it is exact (see
// fastdec.h), decNumber for the rest.
Ret_decQuad mdq_unary_minus(uint16_t precision, uint16_t scale, decQuad a) {
  Ret_decQuad r;
  // When a Try_ function returns false it has written nothing, so r is still uninitialised and
  // must not be read. The entries below follow the same pattern.
  if (fastdec::Try_minus(r, precision, scale, a)) return r;
  return mdq_decnumber_unary_minus(precision, scale, a);
}
Ret_decQuad mdq_add(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  Ret_decQuad r;
  if (fastdec::Try_add(r, precision, scale, a, b, false)) return r;
  return mdq_decnumber_add(precision, scale, a, b);
}
Ret_decQuad mdq_subtract(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  Ret_decQuad r;
  // Subtraction is the same routine with the sign of b flipped, hence the true.
  if (fastdec::Try_add(r, precision, scale, a, b, true)) return r;
  return mdq_decnumber_subtract(precision, scale, a, b);
}
Ret_decQuad mdq_multiply(uint16_t precision, uint16_t scale, decQuad a, decQuad b) {
  Ret_decQuad r;
  if (fastdec::Try_multiply(r, precision, scale, a, b)) return r;
  return mdq_decnumber_multiply(precision, scale, a, b);
}
Ret_decQuad mdq_copy(uint16_t precision, uint16_t scale, decQuad a) {
  Ret_decQuad r;
  if (fastdec::Try_copy(r, precision, scale, a)) return r;
  return mdq_decnumber_copy(precision, scale, a);
}
Ret_decQuad mdq_abs(uint16_t precision, uint16_t scale, decQuad a) {
  Ret_decQuad r;
  if (fastdec::Try_abs(r, precision, scale, a)) return r;
  return mdq_decnumber_abs(precision, scale, a);
}
Ret_decQuad mdq_from_int32(uint16_t precision, uint16_t scale, int32_t value) {
  Ret_decQuad r;
  if (fastdec::Try_from_int64(r, precision, scale, value)) return r;
  return mdq_decnumber_from_int32(precision, scale, value);
}
Ret_decQuad mdq_from_int64(uint16_t precision, uint16_t scale, int64_t value) {
  Ret_decQuad r;
  if (fastdec::Try_from_int64(r, precision, scale, value)) return r;
  return mdq_decnumber_from_int64(precision, scale, value);
}
Ret_decQuad mdq_from_bytes_and_free(uint16_t precision, uint16_t scale, char* s) {
  // Checked before the call below, which builds a string_view from s and would read through a null
  // pointer.
  MDQ_ASSERT(s != nullptr);
  Ret_decQuad r;
  if (fastdec::Try_from_text(r, precision, scale, s)) {
    // Exactly one side frees s: this line when the fast path succeeds, otherwise the decNumber
    // version.
    std::free(s);
    return r;
  }
  return mdq_decnumber_from_bytes_and_free(precision, scale, s);
}
int32_t mdq_compare(decQuad a, decQuad b) {
  int32_t r;
  // NaNs and infinities are refused here, so their ordering is decided in mdq_decnumber_compare
  // alone.
  if (fastdec::Try_compare(r, a, b)) return r;
  return mdq_decnumber_compare(a, b);
}
uint32_t mdq_hash(decQuad a) {
  uint32_t r;
  // Both paths must hash the same 16 canonical bytes, or one value could get two hashes depending
  // on its encoding.
  if (fastdec::Try_hash(r, a)) return r;
  return mdq_decnumber_hash(a);
}
uint32_t mdq_decQuadIsZero(decQuad a) {
  uint32_t r;
  if (fastdec::Try_is_zero(r, a)) return r;
  return mdq_decnumber_decQuadIsZero(a);
}
Ret_int32 mdq_to_int32_truncate(decQuad a) {
  Ret_int32 r;
  if (fastdec::Try_to_int32(r, a, false)) return r;
  return mdq_decnumber_to_int32_truncate(a);
}
Ret_int32 mdq_to_int32_round(decQuad a) {
  Ret_int32 r;
  if (fastdec::Try_to_int32(r, a, true)) return r;
  return mdq_decnumber_to_int32_round(a);
}
Ret_int64 mdq_to_int64_truncate(decQuad a) {
  Ret_int64 r;
  if (fastdec::Try_to_int64(r, a, false)) return r;
  return mdq_decnumber_to_int64_truncate(a);
}
Ret_int64 mdq_to_int64_round(decQuad a) {
  Ret_int64 r;
  if (fastdec::Try_to_int64(r, a, true)) return r;
  return mdq_decnumber_to_int64_round(a);
}
Ret_decQuad mdq_round(uint16_t precision, uint16_t scale, decQuad a, uint16_t a_precision,
                      uint16_t a_scale, int32_t b, uint8_t truncate_flag) {
  Ret_decQuad r;
  // Both paths take the quantum from Round_quantum, so the clamping is identical whichever one
  // answers.
  if (fastdec::Try_round(r, precision, scale, a, Round_quantum(a_precision, a_scale, b), truncate_flag != 0))
    return r;
  return mdq_decnumber_round(precision, scale, a, a_precision, a_scale, b, truncate_flag);
}
size_t mdq_to_string(decQuad a, char (&buf)[DECQUAD_String]) { return mdq_decnumber_to_string(a, buf); }
uint32_t mdq_to_BCD(decQuad a, uint8_t (&digits)[DECQUAD_Pmax], int32_t& exp, uint32_t& sign) {
  return mdq_decnumber_to_BCD(a, digits, exp, sign);
}

}  // namespace quad
