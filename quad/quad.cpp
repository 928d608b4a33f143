// Decimal values over the arithmetic layer (contract in quad.h): layer codes
// become error records, texts are trimmed and length-checked before they
// reach the parser, and the text and stored forms are built here.
#include "quad/quad.h"

#include <unicode/uchar.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quad/fastdec.h"
#include "quarn/init.h"
#include "quarn/out_of_memory.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace quad {

std::string G_DECQUAD_MACROS;

namespace {

quarn::Err Code_error(uint32_t code) {
  return quarn::New_Error(quarn::ERROR_ARITH, get_quarn_error_message_id(code), quarn::ERROR_BATCH_ABORT);
}

inline quarn::Err Store(MyQuad& out, const Ret_decQuad& r) {
  if (r.mdqerr != MDQ_OK) return Code_error(r.mdqerr);
  out.mq_val = r.val;
  return nullptr;
}

bool Is_unicode_space(const quarn::Utf8_char& c) { return c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.cp)); }

std::string_view Trim_unicode_space(std::string_view s) {
  // The usual number text starts and ends with a visible ASCII character:
  // nothing to trim, no decoding.
  auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  size_t start = 0;
  while (start < s.size()) {
    const quarn::Utf8_char c = quarn::Utf8_decode(s.substr(start));
    if (!Is_unicode_space(c)) break;
    start += c.len;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    const quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
    i += c.len;
    if (!Is_unicode_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

// The checks before a text reaches the parser.  A zero byte inside the text
// would end the parser's C string early and let "1\0junk" read as 1, so it
// is refused as bad syntax.
quarn::Err Check_text(std::string_view trimmed) {
  if (trimmed.size() > MAX_NUMERIC_TEXT_BYTES) {
    return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_NUMERIC_INVALID_TEXT_TOO_LONG,
                            quarn::ERROR_BATCH_ABORT, std::string(trimmed));
  }
  if (trimmed.find('\0') != std::string_view::npos) return Code_error(MDQ_CONVERSION_SYNTAX);
  return nullptr;
}

quarn::Err From_text(MyQuad& out, uint16_t precision, uint16_t scale, std::string_view text) {
  const std::string_view trimmed = Trim_unicode_space(text);
  if (quarn::Err err = Check_text(trimmed)) return err;
  Ret_decQuad r;
  if (fastdec::Try_from_text(r, precision, scale, trimmed)) return Store(out, r);
  return Store(out, mdq_decnumber_from_bytes_and_free(precision, scale, Byteslice2Cstring(trimmed)));
}

template <class T, class R>
std::pair<T, quarn::Err> Number_result(const R& r) {
  if (r.mdqerr != MDQ_OK) return {T{0}, Code_error(r.mdqerr)};
  return {r.val, nullptr};
}

}  // namespace

quarn::Message_id_t get_quarn_error_message_id(uint32_t code) {
  if (code < MDQ_INFINITE || code > MDQ_INVALID_CONTEXT) quarn::Panic("never get here");
  return static_cast<quarn::Message_id_t>(quarn::ERROR_SQLDATA_NUMERIC_INVALID_TEXT_TOO_LONG + code);
}

void Init_quad() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarn::Init_quarn();
    mdq_init();
    int decdpun = 0, decsubset = 0, decextflag = 0;
    mdq_build_constants(decdpun, decsubset, decextflag);
    G_DECQUAD_MACROS = quarn::Sprintf(
        "decQuad module: DECDPUN %d, DECSUBSET %d, DECEXTFLAG %d. Constants DECQUAD_Pmax %d, "
        "DECQUAD_String %d DECQUAD_Bytes %d.",
        decdpun, decsubset, decextflag, DECQUAD_Pmax, DECQUAD_String, DECQUAD_Bytes);
  });
}

quarn::Err Unary_minus(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a) {
  Ret_decQuad r;
  if (!fastdec::Try_minus(r, precision, scale, a.mq_val)) r = mdq_decnumber_unary_minus(precision, scale, a.mq_val);
  return Store(out, r);
}

quarn::Err Add(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b) {
  Ret_decQuad r;
  if (!fastdec::Try_add(r, precision, scale, a.mq_val, b.mq_val, false))
    r = mdq_decnumber_add(precision, scale, a.mq_val, b.mq_val);
  return Store(out, r);
}

namespace {

// The last running sum this thread wrote, decoded: a chain of Add_to calls
// on one accumulator then skips decoding the value it just encoded.  The
// memo is keyed by the bytes alone, so it can never disagree with them.
struct Sum_memo {
  uint64_t lo = 0, hi = 0;
  uint64_t coef = 0;
  int32_t exp = 0;
  bool neg = false;
  bool valid = false;
};
thread_local Sum_memo t_sum_memo;

}  // namespace

quarn::Err Add_to(MyQuad& acc, uint16_t precision, uint16_t scale, MyQuad in) {
  Sum_memo& memo = t_sum_memo;
  uint64_t lo, hi;
  fastdec::Load(acc.mq_val, lo, hi);
  uint64_t ca, cb;
  int32_t ea, eb;
  bool na, nb;
  const bool known = memo.valid && memo.lo == lo && memo.hi == hi;
  if (known) {
    ca = memo.coef, ea = memo.exp, na = memo.neg;
  }
  if ((known || fastdec::Decode_small(acc.mq_val, ca, ea, na)) && scale <= DECQUAD_Pmax &&
      ea == -static_cast<int32_t>(scale) && fastdec::Decode_small(in.mq_val, cb, eb, nb) && eb == ea) {
    uint64_t c;
    bool neg;
    fastdec::Add_small(ca, na, cb, nb, c, neg);
    if (fastdec::Small_too_wide(c, precision)) return Code_error(MDQ_OVERFLOW);
    acc.mq_val = fastdec::Encode(c, ea, neg);
    if (c < fastdec::E18) {
      fastdec::Load(acc.mq_val, memo.lo, memo.hi);
      memo.coef = c, memo.exp = ea, memo.neg = neg, memo.valid = true;
    }
    return nullptr;
  }
  return Add(acc, precision, scale, acc, in);
}

quarn::Err Subtract(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b) {
  Ret_decQuad r;
  if (!fastdec::Try_add(r, precision, scale, a.mq_val, b.mq_val, true))
    r = mdq_decnumber_subtract(precision, scale, a.mq_val, b.mq_val);
  return Store(out, r);
}

quarn::Err Multiply(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b) {
  Ret_decQuad r;
  if (!fastdec::Try_multiply(r, precision, scale, a.mq_val, b.mq_val))
    r = mdq_decnumber_multiply(precision, scale, a.mq_val, b.mq_val);
  return Store(out, r);
}

quarn::Err Divide(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, MyQuad b) {
  return Store(out, mdq_divide(precision, scale, a.mq_val, b.mq_val));
}

quarn::Err Copy(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a) {
  Ret_decQuad r;
  if (!fastdec::Try_copy(r, precision, scale, a.mq_val)) r = mdq_decnumber_copy(precision, scale, a.mq_val);
  return Store(out, r);
}

quarn::Err Abs(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a) {
  return Store(out, mdq_abs(precision, scale, a.mq_val));
}

quarn::Err Ceiling(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a) {
  return Store(out, mdq_ceiling(precision, scale, a.mq_val));
}

quarn::Err Floor(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a) {
  return Store(out, mdq_floor(precision, scale, a.mq_val));
}

quarn::Err Sign(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a) {
  return Store(out, mdq_sign(precision, scale, a.mq_val));
}

quarn::Err Power(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, double b) {
  return Store(out, mdq_power(precision, scale, a.mq_val, b));
}

quarn::Err Round(MyQuad& out, uint16_t precision, uint16_t scale, MyQuad a, uint16_t a_precision,
                 uint16_t a_scale, int32_t length, bool truncate) {
  return Store(out, mdq_round(precision, scale, a.mq_val, a_precision, a_scale, length, truncate ? 1 : 0));
}

quarn::Err From_int32(MyQuad& out, uint16_t precision, uint16_t scale, int32_t v) {
  return Store(out, mdq_from_int32(precision, scale, v));
}

quarn::Err From_int64(MyQuad& out, uint16_t precision, uint16_t scale, int64_t v) {
  return Store(out, mdq_from_int64(precision, scale, v));
}

quarn::Err From_bytes(MyQuad& out, uint16_t precision, uint16_t scale, std::string_view text) {
  return From_text(out, precision, scale, text);
}

quarn::Err From_string(MyQuad& out, uint16_t precision, uint16_t scale, std::string_view text) {
  return From_text(out, precision, scale, text);
}

void Zero(MyQuad& out, uint16_t precision, uint16_t scale) { out.mq_val = mdq_zero(precision, scale); }

quarn::Err Round_for_formatting(MyQuad& out, MyQuad a, int32_t n) {
  return Store(out, mdq_round_for_formatting(a.mq_val, n));
}

std::tuple<uint16_t, uint16_t, quarn::Err> From_string_with_implied_p_s(MyQuad& out,
                                                                         std::string_view text) {
  const std::string_view trimmed = Trim_unicode_space(text);
  if (quarn::Err err = Check_text(trimmed)) return {0, 0, err};
  const Ret_decQuad_p_s r = mdq_from_bytes_with_implied_p_s_and_free(Byteslice2Cstring(trimmed));
  if (r.mdqerr != MDQ_OK) return {0, 0, Code_error(r.mdqerr)};
  out.mq_val = r.val;
  return {r.precision, r.scale, nullptr};
}

std::pair<int32_t, quarn::Err> To_int32_truncate(MyQuad a) {
  return Number_result<int32_t>(mdq_to_int32_truncate(a.mq_val));
}

std::pair<int32_t, quarn::Err> To_int32_round(MyQuad a) {
  return Number_result<int32_t>(mdq_to_int32_round(a.mq_val));
}

std::pair<int64_t, quarn::Err> To_int64_truncate(MyQuad a) {
  return Number_result<int64_t>(mdq_to_int64_truncate(a.mq_val));
}

std::pair<int64_t, quarn::Err> To_int64_round(MyQuad a) {
  return Number_result<int64_t>(mdq_to_int64_round(a.mq_val));
}

std::pair<double, quarn::Err> To_float64(MyQuad a) { return Number_result<double>(mdq_to_double(a.mq_val)); }

int Compare(MyQuad a, MyQuad b) {
  int32_t r;
  if (fastdec::Try_compare(r, a.mq_val, b.mq_val)) return r;
  return mdq_decnumber_compare(a.mq_val, b.mq_val);
}

bool Is_zero(MyQuad a) { return mdq_decQuadIsZero(a.mq_val) != 0; }

uint32_t Hash(MyQuad a) { return mdq_hash(a.mq_val); }

size_t Format_text(MyQuad a, char (&buf)[QUAD_TEXT_CAPACITY]) {
  // Every finite value of exponent -34..0 takes the plain form, built from
  // the decoded coefficient; the rest is the scientific text.
  size_t n = 0;
  if (fastdec::Try_plain_text(a.mq_val, buf, n)) return n;
  char text[DECQUAD_String];
  n = mdq_to_string(a.mq_val, text);
  std::memcpy(buf, text, n);
  return n;
}

void AppendQuad(std::string& buf, MyQuad a) {
  char text[QUAD_TEXT_CAPACITY];
  buf.append(text, Format_text(a, text));
}

std::string MyQuad::String() const {
  std::string s;
  s.reserve(DECQUAD_String);
  AppendQuad(s, *this);
  return s;
}

std::string MyQuad::String_raw() const {
  const Ret_str r = mdq_to_mallocated_string_raw(mq_val);
  std::string s(r.s, r.length);
  std::free(r.s);
  return s;
}

namespace {
// Bit i set where byte i of the little-endian word x is zero.
uint32_t zero_bytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t high = ~(((x & kLow7) + kLow7) | x | kLow7);  // 0x80 in each zero byte
  return static_cast<uint32_t>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}
}  // namespace

uint16_t Append_compressed_bytes(std::string& buf, MyQuad q) {
  unsigned __int128 v;
  std::memcpy(&v, q.mq_val.bytes, 16);  // byte 0 least significant
  const uint32_t zeros =
      zero_bytes(static_cast<uint64_t>(v)) | zero_bytes(static_cast<uint64_t>(v >> 64)) << 8;
  // Anding the zero bits with themselves shifted by one leaves, after k
  // rounds, the starts of the runs of k + 1 zero bytes; the last round
  // that leaves any gives the longest runs, its lowest bit the first.
  int run_len = 0;
  uint32_t starts = 0;
  for (uint32_t s = zeros; s != 0; s &= s >> 1) {
    run_len++;
    starts = s;
  }
  const int run_start = run_len == 0 ? 0 : std::countr_zero(starts);
  // All sixteen bytes zero: leave one in, the header has only 4 bits.
  if (run_len == DECQUAD_Bytes) run_len = 15;
  // The bytes before the run, then those after it moved down over it.
  const int end = run_start + run_len;
  unsigned __int128 kept = run_start == 0 ? 0 : v & ((static_cast<unsigned __int128>(1) << (8 * run_start)) - 1);
  if (end < DECQUAD_Bytes) kept |= (v >> (8 * end)) << (8 * run_start);
  char out[1 + DECQUAD_Bytes];
  out[0] = static_cast<char>(run_len * 16 + run_start);
  std::memcpy(out + 1, &kept, 16);
  buf.append(out, static_cast<size_t>(1 + DECQUAD_Bytes - run_len));
  return static_cast<uint16_t>(17 - run_len);
}

MyQuad Uncompress_bytes(std::string_view stored) {
  if (stored.empty()) quarn::Panic("stored decimal is empty");
  const auto header = static_cast<uint8_t>(stored[0]);
  const size_t run_len = header >> 4;
  const size_t run_start = header & 0x0F;
  if (run_start + run_len > DECQUAD_Bytes) quarn::Panic("stored decimal header does not fit 16 bytes");
  quarn::Assert(stored.size() == 17 - run_len);
  MyQuad q{};
  const char* p = stored.data() + 1;
  std::memcpy(q.mq_val.bytes, p, run_start);
  std::memcpy(q.mq_val.bytes + run_start + run_len, p + run_start, DECQUAD_Bytes - run_start - run_len);
  return q;
}

char* Byteslice2Cstring(std::string_view text) {
  char* s = static_cast<char*>(quarn::Malloc_or_throw(text.size() + 1));
  std::memcpy(s, text.data(), text.size());
  s[text.size()] = '\0';
  return s;
}

}  // namespace quad
