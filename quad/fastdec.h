// The integer fast path of the decimal layer (internal to package quad).
//
// A finite decimal128 value is a sign, a coefficient below 10^34 and an
// exponent.  Decode reads them out of the 16 densely packed bytes with one
// table lookup per 10-bit declet (no decNumber call); Encode writes the
// canonical bytes back.  The operations below then compute on the
// coefficient as a 128-bit integer.
//
// Contract of every Try_* function: it returns true only when it has
// produced exactly what the decNumber path (mdq_decnumber_*) produces for
// the same operands: the same code and, on success, the same 16 bytes.  It
// returns false, having written nothing, whenever that is not certain (a
// NaN or an infinity, an exponent outside +-EXP_LIMIT, an exact result of
// more than 34 digits that decNumber would round first, a target scale the
// slow path refuses); the caller then runs the decNumber path.
//
// Exactness argument, in short:
//  1. Add, subtract and multiply results below 10^34 are exact in the
//     34-digit context, so decNumber's first step is the exact integer
//     result with exponent min(ea, eb) (add) or ea + eb (multiply).
//  2. The rescale is quantize: multiply the coefficient by 10^k (code 3
//     when it then needs more than 34 digits), or divide by 10^k rounding
//     half away from zero; then the precision test on the rounded digits.
//  3. Signs of zeros follow decNumber: x + (-x) is +0 under half-up
//     rounding, -0 + -0 is -0, a product's sign is the exclusive or, and
//     minus and abs are 0 - x and 0 + |x| (so they never yield -0).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "quad/mydecquad.h"
#include "quarn/util.h"

namespace quad::fastdec {

using u128 = unsigned __int128;

// Operands with exponents outside this window take the decNumber path, so
// the fast path never meets subnormals, clamping or huge alignments.
inline constexpr int32_t EXP_LIMIT = 80;
inline constexpr int32_t EXP_BIAS = 6176;

struct Dec {
  u128 coef;    // < 10^34
  int32_t exp;  // -EXP_LIMIT..EXP_LIMIT after Decode
  bool neg;
};

// ---- DPD declets ---------------------------------------------------------

// Decodes one declet (bits pqr stu v wxy, p most significant) to 0..999.
// The 24 non-canonical declets decode like their canonical twins.
constexpr uint16_t Declet_value(uint16_t d) {
  const unsigned p = (d >> 9) & 1, q = (d >> 8) & 1, r = (d >> 7) & 1, s = (d >> 6) & 1, t = (d >> 5) & 1,
                 u = (d >> 4) & 1, v = (d >> 3) & 1, w = (d >> 2) & 1, x = (d >> 1) & 1, y = d & 1;
  const unsigned pqr = (d >> 7) & 7, stu = (d >> 4) & 7, wxy = d & 7;
  unsigned h, te, un;
  if (v == 0) {
    h = pqr, te = stu, un = wxy;
  } else if (w == 0 && x == 0) {
    h = pqr, te = stu, un = 8 + y;
  } else if (w == 0 && x == 1) {
    h = pqr, te = 8 + u, un = s * 4 + t * 2 + y;
  } else if (w == 1 && x == 0) {
    h = 8 + r, te = stu, un = p * 4 + q * 2 + y;
  } else if (s == 0 && t == 0) {
    h = 8 + r, te = 8 + u, un = p * 4 + q * 2 + y;
  } else if (s == 0 && t == 1) {
    h = 8 + r, te = p * 4 + q * 2 + u, un = 8 + y;
  } else if (s == 1 && t == 0) {
    h = pqr, te = 8 + u, un = 8 + y;
  } else {
    h = 8 + r, te = 8 + u, un = 8 + y;
  }
  return static_cast<uint16_t>(h * 100 + te * 10 + un);
}

// The canonical declet of 0..999.
constexpr uint16_t Declet_of(uint16_t n) {
  const unsigned d2 = n / 100, d1 = n / 10 % 10, d0 = n % 10;
  const unsigned a = d2 >> 3, e = d1 >> 3, i = d0 >> 3;
  const unsigned bcd = d2 & 7, fgh = d1 & 7, jkm = d0 & 7;
  const unsigned d = d2 & 1, h = d1 & 1, m = d0 & 1;
  const unsigned jk = (d0 >> 1) & 3, fg = (d1 >> 1) & 3;
  unsigned pqr, stu, v, wxy;
  switch (a * 4 + e * 2 + i) {
    case 0: pqr = bcd, stu = fgh, v = 0, wxy = jkm; break;
    case 1: pqr = bcd, stu = fgh, v = 1, wxy = m; break;
    case 2: pqr = bcd, stu = jk << 1 | h, v = 1, wxy = 2 | m; break;
    case 3: pqr = bcd, stu = 4 | h, v = 1, wxy = 6 | m; break;
    case 4: pqr = jk << 1 | d, stu = fgh, v = 1, wxy = 4 | m; break;
    case 5: pqr = fg << 1 | d, stu = 2 | h, v = 1, wxy = 6 | m; break;
    case 6: pqr = jk << 1 | d, stu = h, v = 1, wxy = 6 | m; break;
    default: pqr = d, stu = 6 | h, v = 1, wxy = 6 | m; break;
  }
  return static_cast<uint16_t>(pqr << 7 | stu << 4 | v << 3 | wxy);
}

// A declet other than its value's canonical encoding.
constexpr bool Declet_is_noncanonical(uint32_t d) { return (d & 0x6E) == 0x6E && (d & 0x300) != 0; }

struct Tables {
  uint16_t value[1024];
  uint16_t declet[1000];
};

constexpr Tables Make_tables() {
  Tables t{};
  for (uint16_t d = 0; d < 1024; d++) t.value[d] = Declet_value(d);
  for (uint16_t n = 0; n < 1000; n++) t.declet[n] = Declet_of(n);
  return t;
}

inline constexpr Tables TABLES = Make_tables();

constexpr u128 Pow10(int k) {
  u128 p = 1;
  for (int i = 0; i < k; i++) p *= 10;
  return p;
}

struct Pow10_table {
  u128 v[39];
};
constexpr Pow10_table Make_pow10() {
  Pow10_table t{};
  for (int k = 0; k <= 38; k++) t.v[k] = Pow10(k);
  return t;
}
inline constexpr Pow10_table POW10 = Make_pow10();
inline constexpr u128 COEF_LIMIT = Pow10(34);
inline constexpr uint64_t E18 = 1000000000000000000ULL;

// ---- The 16 bytes -----------------------------------------------------------

inline void Load(const decQuad& q, uint64_t& lo, uint64_t& hi) {
  std::memcpy(&lo, q.bytes, 8);
  std::memcpy(&hi, q.bytes + 8, 8);
}

inline uint64_t V(uint64_t declet) { return TABLES.value[declet & 0x3FF]; }

// Sign, coefficient and exponent of a finite value within the window; false
// for a NaN, an infinity or an exponent outside it.
inline bool Decode(const decQuad& q, Dec& out) {
  uint64_t lo, hi;
  Load(q, lo, hi);
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1F;
  uint32_t msd, exp_high;
  if ((comb & 0x18) != 0x18) {
    exp_high = comb >> 3;
    msd = comb & 7;
  } else {
    if ((comb & 0x1E) == 0x1E) return false;  // infinity or NaN
    exp_high = (comb >> 1) & 3;
    msd = 8 | (comb & 1);
  }
  const int32_t exp = static_cast<int32_t>(exp_high << 12 | ((hi >> 46) & 0xFFF)) - EXP_BIAS;
  if (exp < -EXP_LIMIT || exp > EXP_LIMIT) return false;
  const uint64_t low = (V(lo) + V(lo >> 10) * 1000) + (V(lo >> 20) + V(lo >> 30) * 1000) * 1000000 +
                       (V(lo >> 40) + V(lo >> 50) * 1000) * 1000000000000ULL;
  const uint64_t high = (V(lo >> 60 | hi << 4) + V(hi >> 6) * 1000) + (V(hi >> 16) + V(hi >> 26) * 1000) * 1000000 +
                        (V(hi >> 36) + msd * 1000) * 1000000000000ULL;
  out.coef = static_cast<u128>(high) * E18 + low;
  out.exp = exp;
  out.neg = (hi >> 63) != 0;
  return true;
}

// The common case in one step: a finite value whose coefficient sits in the
// six lowest declets (below 10^18), exponent within the window.  False for
// everything else, including values Decode accepts.
inline bool Decode_small(const decQuad& q, uint64_t& coef, int32_t& exp, bool& neg) {
  uint64_t lo, hi;
  Load(q, lo, hi);
  // Combination field with leading digit 0 (00xxx, 01xxx, 10xxx with xxx =
  // 000), no coefficient bits in the high word, none in declet 6.
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1F;
  if ((comb & 7) != 0 || comb >= 0x18 || (hi & ((uint64_t{1} << 46) - 1)) != 0 || (lo >> 60) != 0) return false;
  exp = static_cast<int32_t>((comb >> 3) << 12 | ((hi >> 46) & 0xFFF)) - EXP_BIAS;
  if (exp < -EXP_LIMIT || exp > EXP_LIMIT) return false;
  coef = (V(lo) + V(lo >> 10) * 1000) + (V(lo >> 20) + V(lo >> 30) * 1000) * 1000000;
  // Columns of up to 12 digits never fill the two top declets.
  if ((lo >> 40) != 0) coef += (V(lo >> 40) + V(lo >> 50) * 1000) * 1000000000000ULL;
  neg = (hi >> 63) != 0;
  return true;
}

inline uint64_t D(uint64_t n) { return TABLES.declet[n]; }

// Divisions by constants written as the multiplications a compiler would
// emit, so they stay multiplications even where it optimises for size.
// Exact for every 32-bit n (checked exhaustively when they were chosen).
inline uint32_t Div1000(uint32_t n) { return static_cast<uint32_t>((n * uint64_t{0x10624DD3}) >> 38); }
inline uint32_t Div1000000(uint32_t n) { return static_cast<uint32_t>((n * uint64_t{0x431BDE83}) >> 50); }
// n / 10^9 for n < 10^18: (n / 2^9) / 5^9 by a 2^80-scaled reciprocal, exact
// for quotients of inputs below 2^59.
inline uint64_t Div1e9(uint64_t n) {
  return static_cast<uint64_t>((static_cast<u128>(n >> 9) * 0x89705F4136B4A5AULL) >> 80);
}

// Three declets of n < 10^9, least significant in bits 0..9.
inline uint64_t Declets3(uint32_t n) {
  const uint32_t a = Div1000000(n), ab = Div1000(n);
  const uint32_t b = ab - a * 1000, c = n - ab * 1000;
  return D(c) | D(b) << 10 | D(a) << 20;
}

// Six declets of n < 10^18, least significant in bits 0..9.
inline uint64_t Declets6(uint64_t n) {
  const uint64_t top = Div1e9(n);
  const auto bottom = static_cast<uint32_t>(n - top * 1000000000);
  return Declets3(bottom) | Declets3(static_cast<uint32_t>(top)) << 30;
}

// The high word of a value with leading digit 0 and no coefficient digits
// beyond the six lowest declets.
inline uint64_t Small_high_word(int32_t exp, bool neg) {
  const uint32_t biased = static_cast<uint32_t>(exp + EXP_BIAS);
  return static_cast<uint64_t>(biased & 0xFFF) << 46 | static_cast<uint64_t>(biased >> 12) << 61 |
         static_cast<uint64_t>(neg) << 63;
}

// 128-bit n divided by d, with the remainder; the quotient's low half is one
// machine division since the high remainder is below d.
inline u128 Divmod64(u128 n, uint64_t d, uint64_t& rem) {
  const uint64_t hi = static_cast<uint64_t>(n >> 64), lo = static_cast<uint64_t>(n);
  const uint64_t q_hi = hi / d, r_hi = hi % d;
#if defined(__x86_64__)
  uint64_t q_lo, r;
  __asm__("divq %4" : "=a"(q_lo), "=d"(r) : "a"(lo), "d"(r_hi), "rm"(d) : "cc");
#else
  const u128 t = static_cast<u128>(r_hi) << 64 | lo;
  const uint64_t q_lo = static_cast<uint64_t>(t / d), r = static_cast<uint64_t>(t % d);
#endif
  rem = r;
  return static_cast<u128>(q_hi) << 64 | q_lo;
}

// The canonical bytes of a finite value: coef < 10^34, exponent within the
// format (the fast path only writes exponents -34..0).
inline decQuad Encode(u128 coef, int32_t exp, bool neg) {
  uint64_t low, high;
  if ((coef >> 64) == 0 && static_cast<uint64_t>(coef) < E18) {
    const uint64_t lo = Declets6(static_cast<uint64_t>(coef)), hi = Small_high_word(exp, neg);
    decQuad q;
    std::memcpy(q.bytes, &lo, 8);
    std::memcpy(q.bytes + 8, &hi, 8);
    return q;
  } else {
    high = static_cast<uint64_t>(Divmod64(coef, E18, low));
  }
  const uint64_t msd = high / 1000000000000000ULL;
  const uint64_t rest = high % 1000000000000000ULL;  // five declets
  const uint64_t hd = Declets6(rest);                 // top declet is 0
  const uint64_t ld = Declets6(low);
  const uint32_t biased = static_cast<uint32_t>(exp + EXP_BIAS);
  const uint32_t exp_high = biased >> 12;
  const uint64_t comb = msd < 8 ? (exp_high << 3 | msd) : (0x18 | exp_high << 1 | (msd & 1));
  // Declet 6 straddles the halves: its low 4 bits end the low word.
  const uint64_t lo = ld | hd << 60;
  const uint64_t hi = (hd >> 4) | static_cast<uint64_t>(biased & 0xFFF) << 46 | comb << 58 |
                      static_cast<uint64_t>(neg) << 63;
  decQuad q;
  std::memcpy(q.bytes, &lo, 8);
  std::memcpy(q.bytes + 8, &hi, 8);
  return q;
}

// c divided by 10^k (1 <= k <= 34) with the remainder.
inline u128 Div_pow10(u128 c, int k, u128& rem) {
  if ((c >> 64) == 0) {
    if (k > 19) {
      rem = c;
      return 0;
    }
    const uint64_t c64 = static_cast<uint64_t>(c), p = static_cast<uint64_t>(POW10.v[k]);
    rem = c64 % p;
    return c64 / p;
  }
  uint64_t r1;
  if (k <= 19) {
    const u128 q = Divmod64(c, static_cast<uint64_t>(POW10.v[k]), r1);
    rem = r1;
    return q;
  }
  const u128 q1 = Divmod64(c, static_cast<uint64_t>(POW10.v[19]), r1);
  uint64_t r2;
  const u128 q = Divmod64(q1, static_cast<uint64_t>(POW10.v[k - 19]), r2);
  rem = static_cast<u128>(r2) * static_cast<uint64_t>(POW10.v[19]) + r1;
  return q;
}

// Round c * 10^exp to exponent -scale: the rescale of the layer.  Returns
// MDQ_OK with c replaced, or MDQ_OVERFLOW.
inline uint32_t Rescale(u128& c, int32_t exp, uint16_t precision, uint16_t scale) {
  const int32_t target = -static_cast<int32_t>(scale);
  if (exp > target) {
    const int k = exp - target;
    if (c != 0) {
      if (k >= 34 || c >= POW10.v[34 - k]) return MDQ_OVERFLOW;
      c *= POW10.v[k];
    }
  } else if (exp < target) {
    const int k = target - exp;
    if (k > 34) {
      c = 0;  // below half of 10^k, since c < 10^34
    } else {
      u128 rem;
      u128 q = Div_pow10(c, k, rem);
      if (rem * 2 >= POW10.v[k]) q++;
      c = q;
      if (c >= COEF_LIMIT) return MDQ_OVERFLOW;
    }
  }
  // A zero coefficient counts as one digit.
  if (precision == 0) return MDQ_OVERFLOW;
  if (precision < 34 && c >= POW10.v[precision]) return MDQ_OVERFLOW;
  return MDQ_OK;
}

inline bool Finish(Ret_decQuad& out, u128 c, int32_t exp, bool neg, uint16_t precision, uint16_t scale) {
  if (scale > DECQUAD_Pmax) return false;  // the slow path's assertion
  const uint32_t code = Rescale(c, exp, precision, scale);
  out.mdqerr = code;
  out.val = code == MDQ_OK ? Encode(c, -static_cast<int32_t>(scale), neg) : decQuad{};
  return true;
}

// ---- Operations ---------------------------------------------------------------

// Signed sum of two magnitudes below 10^18 (so below 2 * 10^18: no
// overflow).  An exact zero of opposite signs is +0 under half-up rounding.
// Written without branches: the signs of a column's values are as good as
// random to a branch predictor.
inline void Add_small(uint64_t ca, bool na, uint64_t cb, bool nb, uint64_t& c, bool& neg) {
  // Two's complement by masks: v ^ m - m negates v where m is all ones.
  const uint64_t ma = 0 - static_cast<uint64_t>(na), mb = 0 - static_cast<uint64_t>(nb);
  const uint64_t sum = ((ca ^ ma) - ma) + ((cb ^ mb) - mb);  // |sum| < 2 * 10^18 < 2^63
  const uint64_t ms = 0 - (sum >> 63);
  c = (sum ^ ms) - ms;
  // A zero sum is -0 only when both operands were negative (then both are
  // -0: two nonzero negatives cannot sum to zero).
  neg = ((sum >> 63) | (static_cast<uint64_t>(sum == 0) & na & nb)) != 0;
}

// The precision test for a small coefficient already at the target scale
// (a zero counts as one digit).
struct Pow10_64_table {
  uint64_t v[20];
};
constexpr Pow10_64_table Make_pow10_64() {
  Pow10_64_table t{};
  for (int k = 0; k < 20; k++) t.v[k] = static_cast<uint64_t>(Pow10(k));
  return t;
}
inline constexpr Pow10_64_table POW10_64 = Make_pow10_64();

inline bool Small_too_wide(uint64_t c, uint16_t precision) {
  return precision == 0 || (precision < 19 && c >= POW10_64.v[precision]);
}

inline bool Try_add(Ret_decQuad& out, uint16_t precision, uint16_t scale, const decQuad& a, const decQuad& b,
                    bool negate_b) {
  // The values of one column: both small, one exponent, the target's scale.
  {
    uint64_t ca, cb;
    int32_t ea, eb;
    bool na, nb;
    if (scale <= DECQUAD_Pmax && Decode_small(a, ca, ea, na) && Decode_small(b, cb, eb, nb) && ea == eb &&
        ea == -static_cast<int32_t>(scale)) {
      uint64_t c;
      bool neg;
      Add_small(ca, na, cb, nb != negate_b, c, neg);
      if (Small_too_wide(c, precision)) {
        out.mdqerr = MDQ_OVERFLOW;
        out.val = decQuad{};
      } else {
        out.mdqerr = MDQ_OK;
        out.val = Encode(c, ea, neg);
      }
      return true;
    }
  }
  Dec x, y;
  if (!Decode(a, x) || !Decode(b, y)) return false;
  if (negate_b) y.neg = !y.neg;
  // Align on the smaller exponent; a coefficient that would pass 34 digits
  // means decNumber rounds the sum first: not ours.
  int32_t exp = x.exp;
  if (x.exp > y.exp) {
    const int k = x.exp - y.exp;
    if (x.coef != 0) {
      if (k >= 34 || x.coef >= POW10.v[34 - k]) return false;
      x.coef *= POW10.v[k];
    }
    exp = y.exp;
  } else if (y.exp > x.exp) {
    const int k = y.exp - x.exp;
    if (y.coef != 0) {
      if (k >= 34 || y.coef >= POW10.v[34 - k]) return false;
      y.coef *= POW10.v[k];
    }
  }
  u128 c;
  bool neg;
  if (x.neg == y.neg) {
    c = x.coef + y.coef;
    if (c >= COEF_LIMIT) return false;
    neg = x.neg;
  } else if (x.coef > y.coef) {
    c = x.coef - y.coef;
    neg = x.neg;
  } else if (y.coef > x.coef) {
    c = y.coef - x.coef;
    neg = y.neg;
  } else {
    c = 0;
    neg = false;  // an exact zero of opposite signs is +0 under half-up
  }
  return Finish(out, c, exp, neg, precision, scale);
}

inline bool Try_multiply(Ret_decQuad& out, uint16_t precision, uint16_t scale, const decQuad& a, const decQuad& b) {
  Dec x, y;
  if (!Decode(a, x) || !Decode(b, y)) return false;
  u128 c;
  if (__builtin_mul_overflow(x.coef, y.coef, &c) || c >= COEF_LIMIT) return false;
  return Finish(out, c, x.exp + y.exp, x.neg != y.neg, precision, scale);
}

inline bool Try_copy(Ret_decQuad& out, uint16_t precision, uint16_t scale, const decQuad& a) {
  Dec x;
  if (!Decode(a, x)) return false;
  return Finish(out, x.coef, x.exp, x.neg, precision, scale);
}

// 0 - a: the sign flips, and a zero becomes +0.
inline bool Try_minus(Ret_decQuad& out, uint16_t precision, uint16_t scale, const decQuad& a) {
  Dec x;
  if (!Decode(a, x)) return false;
  return Finish(out, x.coef, x.exp, x.coef != 0 && !x.neg, precision, scale);
}

// 0 + |a|: never negative.
inline bool Try_abs(Ret_decQuad& out, uint16_t precision, uint16_t scale, const decQuad& a) {
  Dec x;
  if (!Decode(a, x)) return false;
  return Finish(out, x.coef, x.exp, false, precision, scale);
}

inline bool Try_from_int64(Ret_decQuad& out, uint16_t precision, uint16_t scale, int64_t v) {
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return Finish(out, mag, 0, v < 0, precision, scale);
}

// SQL ROUND: quantize a to exponent `quantum` (half-up, or toward zero when
// truncating), then the rescale.  decNumber refuses a quantize that needs
// more than 34 digits with Invalid_operation, which the rescale step then
// reports as code 6.
inline bool Try_round(Ret_decQuad& out, uint16_t precision, uint16_t scale, const decQuad& a, int32_t quantum,
                      bool truncate) {
  Dec x;
  if (!Decode(a, x) || scale > DECQUAD_Pmax) return false;
  u128 c = x.coef;
  if (x.exp > quantum) {
    const int k = x.exp - quantum;
    if (c != 0) {
      if (k >= 34 || c >= POW10.v[34 - k]) {
        out = {MDQ_INVALID_OPERATION, decQuad{}};
        return true;
      }
      c *= POW10.v[k];
    }
  } else if (x.exp < quantum) {
    const int k = quantum - x.exp;
    if (k > 34) {
      c = 0;
    } else {
      u128 rem;
      c = Div_pow10(c, k, rem);
      if (!truncate && rem * 2 >= POW10.v[k]) c++;
      if (c >= COEF_LIMIT) {
        out = {MDQ_INVALID_OPERATION, decQuad{}};
        return true;
      }
    }
  }
  return Finish(out, c, quantum, x.neg, precision, scale);
}

// Magnitude compare of two finite values.
inline int Compare_magnitude(const Dec& x, const Dec& y) {
  u128 cx = x.coef, cy = y.coef;
  if (x.exp > y.exp) {
    const int k = x.exp - y.exp;
    if (k >= 34 || cx >= POW10.v[34 - k]) return 1;  // cx * 10^k >= 10^34 > cy (cx != 0)
    cx *= POW10.v[k];
  } else if (y.exp > x.exp) {
    const int k = y.exp - x.exp;
    if (k >= 34 || cy >= POW10.v[34 - k]) return -1;
    cy *= POW10.v[k];
  }
  return (cx > cy) - (cx < cy);
}

// -1, 0 or 1 by value into `result`; false for a NaN, an infinity or an
// exponent outside the window.
inline constexpr uint64_t HIGH_COEF_MASK = (uint64_t{1} << 46) - 1;

// -1, 0 or 1 for a finite value's sign, 0 for a zero of either sign.
inline int Signum(uint64_t lo, uint64_t hi) {
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1F;
  const bool zero = (comb & 0x18) != 0x18 && (comb & 7) == 0 && lo == 0 && (hi & HIGH_COEF_MASK) == 0;
  return zero ? 0 : (hi >> 63) != 0 ? -1 : 1;
}

// Declet i (0 = least significant) of a value's coefficient field.
inline uint32_t Declet_at(uint64_t lo, uint64_t hi, int i) {
  const int shift = i * 10;
  const uint64_t d = shift < 60 ? lo >> shift : shift == 60 ? (lo >> 60 | hi << 4) : hi >> (shift - 64);
  return static_cast<uint32_t>(d & 0x3FF);
}

inline bool Try_compare(int32_t& result, const decQuad& a, const decQuad& b) {
  uint64_t alo, ahi, blo, bhi;
  Load(a, alo, ahi);
  Load(b, blo, bhi);
  if (((ahi >> 59) & 0xF) == 0xF || ((bhi >> 59) & 0xF) == 0xF) return false;  // infinity or NaN
  if (ahi == bhi) {
    // One sign, one exponent, one leading digit, the same top declets: the
    // value order is the order of the highest declet that differs.
    if (alo == blo) {
      result = 0;
      return true;
    }
    const int i = (63 - __builtin_clzll(alo ^ blo)) / 10;
    const uint32_t va = TABLES.value[Declet_at(alo, ahi, i)], vb = TABLES.value[Declet_at(blo, bhi, i)];
    if (va != vb) {  // equal only for a non-canonical twin: decode in full
      const int m = va > vb ? 1 : -1;
      result = (ahi >> 63) != 0 ? -m : m;
      return true;
    }
  } else {
    const int sa = Signum(alo, ahi), sb = Signum(blo, bhi);
    if (sa != sb || sa == 0) {
      result = (sa > sb) - (sa < sb);
      return true;
    }
  }
  Dec x, y;
  if (!Decode(a, x) || !Decode(b, y)) return false;
  const bool x_zero = x.coef == 0, y_zero = y.coef == 0;
  if (x_zero || y_zero) {
    if (x_zero && y_zero) {
      result = 0;
    } else if (x_zero) {
      result = y.neg ? 1 : -1;
    } else {
      result = x.neg ? -1 : 1;
    }
    return true;
  }
  if (x.neg != y.neg) {
    result = x.neg ? -1 : 1;
    return true;
  }
  const int m = Compare_magnitude(x, y);
  result = x.neg ? -m : m;
  return true;
}

// The same pattern in each of the 11 declets of the coefficient field.
constexpr u128 Every_declet(uint32_t pattern) {
  u128 m = 0;
  for (int i = 0; i < 11; i++) m |= static_cast<u128>(pattern) << (10 * i);
  return m;
}

// A finite value whose declets are all canonical is its own canonical form.
// All declets are tested at once: adding 0x12 to the bits s t v w x (mask
// 0x6E) carries into bit 7 (r, masked out, so nothing travels further)
// exactly when all five are set; bits p and q are shifted onto bit 7 too.
inline bool Try_hash(uint32_t& result, const decQuad& a) {
  uint64_t lo, hi;
  Load(a, lo, hi);
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1F;
  if ((comb & 0x1E) == 0x1E) return false;
  constexpr u128 STVWX = Every_declet(0x6E), CARRY = Every_declet(0x12), R = Every_declet(0x80);
  const u128 x = static_cast<u128>(hi) << 64 | lo;
  const u128 all_five = ((x & STVWX) + CARRY) & R;
  const u128 p_or_q = ((x >> 1) | (x >> 2)) & R;
  if ((all_five & p_or_q) != 0) return false;
  result = quarn::Joaat_hash(std::string_view(reinterpret_cast<const char*>(a.bytes), 16));
  return true;
}

inline bool Try_is_zero(uint32_t& result, const decQuad& a) {
  uint64_t lo, hi;
  Load(a, lo, hi);
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1F;
  if ((comb & 0x1E) == 0x1E) return false;
  // A declet is zero only when all its bits are (non-canonical ones are 8xx
  // or 9xx), and the leading digit lives in the combination field.
  const bool msd_zero = (comb & 0x18) != 0x18 && (comb & 7) == 0;
  result = msd_zero && lo == 0 && (hi & ((uint64_t{1} << 46) - 1)) == 0 ? 1 : 0;
  return true;
}

// The integer part of a finite value, truncated or rounded half-up, as a
// magnitude.  False when it is 10^19 or more (outside every integer type).
inline bool Integer_part(const Dec& x, bool round, uint64_t& mag) {
  u128 c = x.coef;
  if (x.exp > 0) {
    if (c != 0) {
      if (x.exp >= 19 || c >= POW10.v[19 - x.exp]) return false;
      c *= POW10.v[x.exp];
    }
  } else if (x.exp < 0) {
    const int k = -x.exp;
    if (k > 34) {
      c = 0;
    } else {
      u128 rem;
      c = Div_pow10(c, k, rem);
      if (round && rem * 2 >= POW10.v[k]) c++;
    }
  }
  if (c >= POW10.v[19]) return false;
  mag = static_cast<uint64_t>(c);
  return true;
}

inline bool Try_to_int64(Ret_int64& out, const decQuad& a, bool round) {
  Dec x;
  if (!Decode(a, x)) return false;
  uint64_t mag;
  const uint64_t limit = x.neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  // The decNumber path refuses any value whose digits and positive exponent
  // pass 19, a zero (one digit) included: 0E+19 is out of range there.
  const bool zero_too_wide = x.coef == 0 && x.exp > 18;
  if (zero_too_wide || !Integer_part(x, round, mag) || mag > limit) {
    out = {MDQ_OUT_OF_RANGE, 0};
    return true;
  }
  out = {MDQ_OK, x.neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag)};
  return true;
}

inline bool Try_to_int32(Ret_int32& out, const decQuad& a, bool round) {
  Dec x;
  if (!Decode(a, x)) return false;
  uint64_t mag;
  const uint64_t limit = x.neg ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (!Integer_part(x, round, mag) || mag > limit) {
    out = {MDQ_OUT_OF_RANGE, 0};
    return true;
  }
  out = {MDQ_OK, x.neg ? static_cast<int32_t>(-static_cast<int64_t>(mag)) : static_cast<int32_t>(mag)};
  return true;
}

// Decimal digits of c, most significant first, into buf; returns the count
// (at least one: "0").  buf holds at least 40.
inline int Coef_digits(u128 c, char* buf) {
  if ((c >> 64) == 0) return static_cast<int>(std::to_chars(buf, buf + 40, static_cast<uint64_t>(c)).ptr - buf);
  // Above 2^64: the digits above 10^19, then the low 19 zero-padded.
  uint64_t low;
  const u128 high = Divmod64(c, static_cast<uint64_t>(POW10.v[19]), low);
  char* p = std::to_chars(buf, buf + 40, static_cast<uint64_t>(high)).ptr;
  char tmp[20];
  const int n = static_cast<int>(std::to_chars(tmp, tmp + 20, low).ptr - tmp);
  std::memset(p, '0', static_cast<size_t>(19 - n));
  std::memcpy(p + (19 - n), tmp, static_cast<size_t>(n));
  return static_cast<int>(p + 19 - buf);
}

// The text of AppendQuad for a finite value of exponent -34..0: plain
// digits with exactly -exponent fraction digits, "-" only for a nonzero
// negative value.  False for every other value.  buf holds at least 38.
inline bool Try_plain_text(const decQuad& a, char* buf, size_t& len) {
  Dec x;
  if (!Decode(a, x) || x.exp > 0 || x.exp < -DECQUAD_Pmax) return false;
  char digits[40];
  const int n = Coef_digits(x.coef, digits);
  const int frac = -x.exp;
  size_t k = 0;
  if (x.neg && x.coef != 0) buf[k++] = '-';
  if (n > frac) {
    std::memcpy(buf + k, digits, static_cast<size_t>(n - frac));
    k += static_cast<size_t>(n - frac);
  } else {
    buf[k++] = '0';
  }
  if (frac > 0) {
    buf[k++] = '.';
    for (int i = n; i < frac; i++) buf[k++] = '0';
    const int from = n > frac ? n - frac : 0;
    std::memcpy(buf + k, digits + from, static_cast<size_t>(n - from));
    k += static_cast<size_t>(n - from);
  }
  len = k;
  return true;
}

// A plain number text: optional sign, digits with at most one point, at
// least one digit, at most 34 significant digits, at most 80 fraction
// digits.  Anything else (exponents, Inf, NaN, blanks, bad syntax) is
// false, for decNumber to read or refuse.
inline bool Parse_plain(std::string_view s, Dec& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  u128 c = 0;
  int significant = 0, frac = 0, digits = 0;
  bool point = false;
  for (; i < s.size(); i++) {
    const char ch = s[i];
    if (ch == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (ch < '0' || ch > '9') return false;
    digits++;
    if (point) frac++;
    if (significant == 0 && ch == '0') continue;
    if (++significant > DECQUAD_Pmax) return false;
    c = c * 10 + static_cast<unsigned>(ch - '0');
  }
  if (digits == 0 || frac > EXP_LIMIT) return false;
  out = {c, -frac, neg};
  return true;
}

inline bool Try_from_text(Ret_decQuad& out, uint16_t precision, uint16_t scale, std::string_view s) {
  Dec x;
  if (!Parse_plain(s, x)) return false;
  return Finish(out, x.coef, x.exp, x.neg, precision, scale);
}

}  // namespace quad::fastdec
