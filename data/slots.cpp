/*
 * Supplies the out-of-line behaviour of the slot types: literal hashes, diagnostic texts, creation
 * of NULL slots, cloning, copying, and three-valued AND and OR. Hashes and texts settle the slot's
 * state first and read the value only when there is neither an error nor NULL. Code that sees a
 * slot only through the interface switches on its datatype and casts to the concrete class, so a
 * new datatype needs a case in each switch that should accept it. Cloning yields a NULL slot of
 * the source's shape; copying then fills such a slot with state and value.
 */
#include "data/slots.h"

#include <cstring>

#include "lang/lang.h"
#include "mstr/mstr.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"
#include "quarn/util.h"

namespace data {

using quarn::Assert;
using quarn::IDataslot;
using quarn::Panic;
using quarn::Sprintf;

namespace {

// One-at-a-time mixing over 32-bit words.
struct Word_hash {
  uint32_t h = 0;
  void Mix(uint32_t w) {
    h += w;
    h += h << 10;
    h ^= h >> 6;
  }
  // Low half first, then the high half: 0x0000000100000002 mixes 2 and then 1. Changing the order
  // changes the hash of every value that goes through here.
  void Mix64(uint64_t v) {
    Mix(static_cast<uint32_t>(v));
    Mix(static_cast<uint32_t>(v >> 32));
  }
  // Works on a copy of h, so finishing leaves the running state as it was.
  uint32_t Finish() const {
    uint32_t x = h;
    x += x << 3;
    x ^= x >> 11;
    x += x << 15;
    return x;
  }
};

// Steps 1 to 4 of the literal hash; true when the hash is complete.
bool Hash_head(Word_hash& wh, const Header& hd, std::initializer_list<uint32_t> shape, uint32_t& out) {
  // The datatype goes in first and the shape next, so equal values of different types or declared
  // lengths start from different states.
  wh.Mix(hd.Data_datatype);
  for (uint32_t w : shape) wh.Mix(w);
  // The error is tested before the NULL flag, because the flag means nothing once an error is set.
  // A second round, seeded with the finished hash, takes in only the message id: two errors with
  // the same id on slots of the same type and shape hash alike.
  if (hd.data_error) {
    Word_hash again;
    again.h = wh.Finish();
    again.Mix(hd.data_error->Message_id);
    out = again.Finish();
    return true;
  }
  // Every NULL of one type and shape gets the same hash; the leftover value stays out of it. When
  // the function returns false, out is unwritten and the caller goes on mixing into wh.
  if (hd.data_NULL_flag) {
    out = wh.Finish();
    return true;
  }
  return false;
}

// Meaningful only when Has_value() is false; a slot holding a value would be reported as "null".
const char* State_word(const Header& h) { return h.data_error ? "error" : "null"; }

}  // namespace

bool Header::Is_NULL() const {
  // Callers must rule out an error first. Slot::NULL_flag() comes through here too, so the
  // interface follows the same rule.
  if (data_error) Panic("NULL_flag() cannot be called if error exists in dataslot");
  return data_NULL_flag;
}

bool Header::process_error_and_NULL_list(std::initializer_list<const Header*> operands) {
  // An empty list settles nothing: the result is reset to the value state and false is returned.
  return process_error_and_NULL_span(operands.begin(), operands.size());
}

template <class I>
void Slot<I>::Set_Error(Err e) {
  // A null error would leave the slot looking like NULL or a value, since data_error alone marks
  // the error state.
  Assert(e != nullptr);
  data_error = std::move(e);
}

// Set_Error is defined here and not in the header, so both interface variants must be instantiated
// here for other source files to link.
template class Slot<quarn::IDataslot>;
template class Slot<quarn::AnyINT>;

// --- Literal hashes -------------------------------------------------------

uint32_t VOID::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  wh.Mix(63);
  return wh.Finish();
}

uint32_t SYSCOLLATOR::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  // The name is hashed and not the cached collator, so whether data_cached_collator is filled
  // makes no difference.
  wh.Mix(quarn::Joaat_hash_str(data_collation_string));
  return wh.Finish();
}

uint32_t SYSLANGUAGE::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  wh.Mix(quarn::Joaat_hash_str(data_langinfo ? data_langinfo->Lng_locale_name : std::string()));
  wh.Mix(static_cast<uint32_t>(data_firstdayofweek));
  // One letter is enough, as "DMY", "MDY" and "YMD" all begin differently; an empty order counts
  // as 0.
  wh.Mix(data_DMY.empty() ? 0u : static_cast<unsigned char>(data_DMY[0]));
  return wh.Finish();
}

uint32_t BOOLEAN::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  wh.Mix(data_val ? 1 : 0);
  return wh.Finish();
}

uint32_t VARBINARY::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {Data_precision}, out)) return out;
  wh.Mix(quarn::Joaat_hash(data_val));
  return wh.Finish();
}

uint32_t VARCHAR::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  // The fixed-length flag is part of the shape, so CHAR(10) and VARCHAR(10) literals with the same
  // bytes start from different states. No collation takes part in the hash.
  if (Hash_head(wh, *this, {Data_precision, Data_fixlen_flag ? 1u : 0u}, out)) return out;
  wh.Mix(quarn::Joaat_hash(data_val));
  return wh.Finish();
}

uint32_t REGEXPLIKE::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  wh.Mix(data_val.Hash());
  return wh.Finish();
}

template <class I, Datatype_t T>
uint32_t Integer_slot<I, T>::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  // BIGINT needs both halves of the 64-bit field. The narrower types fit in 32 bits, so their low
  // word identifies the value: -1 mixes as 0xFFFFFFFF.
  if (T == quarn::BIGINT) {
    wh.Mix64(static_cast<uint64_t>(this->data_val));
  } else {
    wh.Mix(static_cast<uint32_t>(this->data_val));
  }
  return wh.Finish();
}

template <Datatype_t T>
uint32_t Decimal_slot<T>::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  // Both lists are named because a braced list cannot be an operand of ?:, and because a named
  // initializer_list keeps its backing array alive through the call.
  std::initializer_list<uint32_t> none{};
  std::initializer_list<uint32_t> shape{Data_precision, Data_scale};
  // Precision and scale count only for NUMERIC; for MONEY they are constants and would distinguish
  // nothing.
  if (Hash_head(wh, *this, T == quarn::NUMERIC ? shape : none, out)) return out;
  wh.Mix(quad::Hash(data_val));
  return wh.Finish();
}

uint32_t FLOAT::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  uint64_t bits;
  // Takes the double's bit pattern; memcpy avoids the undefined behaviour of reading it through an
  // integer pointer.
  std::memcpy(&bits, &data_val, 8);
  wh.Mix64(bits);
  return wh.Finish();
}

template <Datatype_t T>
uint32_t Datetime_slot<T>::RO_LEAF_hashval() const {
  Word_hash wh;
  uint32_t out;
  if (Hash_head(wh, *this, {}, out)) return out;
  // Instants before 1970 are negative and wrap to large unsigned numbers, still one per instant.
  // Midnight on 1900-01-01, the day TIME values use, is 25567 days before 1970, or -2208988800
  // seconds, which needs the 64-bit mix.
  wh.Mix64(static_cast<uint64_t>(data_val.Unix_seconds()));
  // A DATE holds midnight, so its nanoseconds carry no information.
  if (T != quarn::DATE) wh.Mix64(static_cast<uint64_t>(data_val.nanoseconds));
  return wh.Finish();
}

// --- Diagnostic texts -----------------------------------------------------

std::string VOID::String() const { return "VOID: null"; }

std::string SYSCOLLATOR::String() const {
  if (!Has_value()) return Sprintf("SYSCOLLATOR: %s", State_word(*this));
  return Sprintf("SYSCOLLATOR: %s", data_collation_string);
}

std::string SYSLANGUAGE::String() const {
  if (!Has_value()) return Sprintf("SYSLANGUAGE: %s", State_word(*this));
  auto v = Values();
  return Sprintf("SYSLANGUAGE: %s, %d, %s", v.locale_name, v.firstdayofweek, v.dmy);
}

std::string BOOLEAN::String() const {
  if (!Has_value()) return Sprintf("BOOLEAN: %s", State_word(*this));
  return data_val ? "BOOLEAN: true" : "BOOLEAN: false";
}

std::string VARBINARY::String() const {
  if (!Has_value()) return Sprintf("%s(%d): %s", "VARBINARY", Data_precision, State_word(*this));
  // The limit counts bytes: 14 bytes print whole, while 15 print as the first 14 followed by
  // "...".
  if (data_val.size() <= 14) return Sprintf("%s(%d): %x", "VARBINARY", Data_precision, data_val);
  return Sprintf("%s(%d): %x...", "VARBINARY", Data_precision, std::string_view(data_val).substr(0, 14));
}

std::string VARCHAR::String() const {
  const char* name = Data_fixlen_flag ? "CHAR" : "VARCHAR";
  if (!Has_value()) return Sprintf("%s(%d): %s", name, Data_precision, State_word(*this));
  std::string_view v = data_val;
  size_t i = 0;
  size_t chars = 0;
  // Steps over at most 30 characters by their decoded length, so the cut falls between characters
  // and not inside a UTF-8 sequence. With 31 two-byte characters it stops at i = 60 of 62 bytes.
  while (i < v.size() && chars < 30) {
    i += quarn::Utf8_decode(v.substr(i)).len;
    chars++;
  }
  // Reaching the end means nothing was cut, so exactly 30 characters, or an empty value, print
  // without the dots.
  if (i >= v.size()) return Sprintf("%s(%d): '%s'", name, Data_precision, v);
  return Sprintf("%s(%d): '%s...'", name, Data_precision, v.substr(0, i));
}

std::string REGEXPLIKE::String() const {
  if (!Has_value()) return Sprintf("REGEXPLIKE: %s", State_word(*this));
  return "REGEXPLIKE: ...";
}

template <class I, Datatype_t T>
std::string Integer_slot<I, T>::String() const {
  if (!this->Has_value()) return Sprintf("%s: %s", T, State_word(*this));
  return Sprintf("%s: %d", T, this->data_val);
}

template <Datatype_t T>
std::string Decimal_slot<T>::String() const {
  if (T == quarn::MONEY) {
    if (!Has_value()) return Sprintf("MONEY: %s", State_word(*this));
    return Sprintf("MONEY: %s", data_val.String());
  }
  if (!Has_value()) return Sprintf("NUMERIC(%d, %d): %s", Data_precision, Data_scale, State_word(*this));
  return Sprintf("NUMERIC(%d, %d): %s", Data_precision, Data_scale, data_val.String());
}

std::string FLOAT::String() const {
  if (!Has_value()) return Sprintf("FLOAT: %s", State_word(*this));
  return "FLOAT: " + quarn::Format_float_shortest(data_val);
}

template <Datatype_t T>
std::string Datetime_slot<T>::String() const {
  if (!Has_value()) return Sprintf("%s: %s", T, State_word(*this));
  std::string full = data_val.String();  // "YYYY-MM-DD hh:mm:ss[.f]"
  // Relies on the fixed layout of the full text: the date fills positions 0 to 9, position 10 is
  // the space and the time starts at 11. "2024-03-05 14:07:09.5" gives "2024-03-05" for a DATE and
  // "14:07:09.5" for a TIME.
  if (T == quarn::DATE) return "DATE: " + full.substr(0, 10);
  if (T == quarn::TIME) return "TIME: " + full.substr(11);
  return "DATETIME: " + full;
}

// The hash and text bodies of these templates exist only in this source file. Each combination
// used as a base class in the header needs its line here, with the same interface argument, or
// linking fails.
template class Integer_slot<quarn::IDataslot, quarn::BIT>;
template class Integer_slot<quarn::AnyINT, quarn::TINYINT>;
template class Integer_slot<quarn::AnyINT, quarn::SMALLINT>;
template class Integer_slot<quarn::AnyINT, quarn::INT>;
template class Integer_slot<quarn::AnyINT, quarn::BIGINT>;
template class Decimal_slot<quarn::MONEY>;
template class Decimal_slot<quarn::NUMERIC>;
template class Datetime_slot<quarn::DATE>;
template class Datetime_slot<quarn::TIME>;
template class Datetime_slot<quarn::DATETIME>;

// --- Heads, factories, clone, copy ----------------------------------------

namespace {

// Calls f with the slot as its concrete type.
template <class S, class F>
decltype(auto) Visit(S& s, F&& f) {
  using quarn::Datatype_t;
  constexpr bool is_const = std::is_const_v<S>;
  // The pointer argument is only a tag that carries the type; it is null and is never
  // dereferenced. Constness of s is passed on, so a const slot reaches f as const.
  auto cast = [&](auto* tag) -> decltype(auto) {
    using T = std::remove_pointer_t<decltype(tag)>;
    using C = std::conditional_t<is_const, const T, T>;
    return f(static_cast<C&>(s));
  };
  // The cast is valid because the datatype is set by the constructor of the concrete class. All
  // branches share one deduced return type, so f must return the same type for every slot class.
  switch (s.Datatype()) {
    case quarn::VOID: return cast(static_cast<VOID*>(nullptr));
    case quarn::SYSCOLLATOR: return cast(static_cast<SYSCOLLATOR*>(nullptr));
    case quarn::SYSLANGUAGE: return cast(static_cast<SYSLANGUAGE*>(nullptr));
    case quarn::BOOLEAN: return cast(static_cast<BOOLEAN*>(nullptr));
    case quarn::VARBINARY: return cast(static_cast<VARBINARY*>(nullptr));
    case quarn::VARCHAR: return cast(static_cast<VARCHAR*>(nullptr));
    case quarn::REGEXPLIKE: return cast(static_cast<REGEXPLIKE*>(nullptr));
    case quarn::BIT: return cast(static_cast<BIT*>(nullptr));
    case quarn::TINYINT: return cast(static_cast<TINYINT*>(nullptr));
    case quarn::SMALLINT: return cast(static_cast<SMALLINT*>(nullptr));
    case quarn::INT: return cast(static_cast<INT*>(nullptr));
    case quarn::BIGINT: return cast(static_cast<BIGINT*>(nullptr));
    case quarn::MONEY: return cast(static_cast<MONEY*>(nullptr));
    case quarn::NUMERIC: return cast(static_cast<NUMERIC*>(nullptr));
    case quarn::FLOAT: return cast(static_cast<FLOAT*>(nullptr));
    case quarn::DATE: return cast(static_cast<DATE*>(nullptr));
    case quarn::TIME: return cast(static_cast<TIME*>(nullptr));
    case quarn::DATETIME: return cast(static_cast<DATETIME*>(nullptr));
    default: Panic("unknown datatype");
  }
}

template <class T, class... A>
std::unique_ptr<T> Null_slot(A&&... args) {
  auto s = std::make_unique<T>(std::forward<A>(args)...);
  // Most slot constructors leave the flag false, which would mean a value, so NULL has to be set
  // explicitly.
  s->data_NULL_flag = true;
  return s;
}

}  // namespace

Header& Head(IDataslot& s) {
  // The interface and Header are separate bases of Slot, so the concrete type is needed to get
  // from one to the other. The spelled-out return type matters: without it the lambda would return
  // a copy of the slot.
  return Visit(s, [](auto& c) -> Header& { return c; });
}

const Header& Head(const IDataslot& s) {
  return Visit(s, [](const auto& c) -> const Header& { return c; });
}

std::unique_ptr<MONEY> New_MONEY_NULL(Kind_t k) { return Null_slot<MONEY>(k); }

std::unique_ptr<NUMERIC> New_NUMERIC_NULL(Kind_t k, uint16_t precision, uint16_t scale) {
  // NUMERIC(10, 2) passes; (4, 6) fails because the scale exceeds the precision, and (35, 0)
  // because it has too many digits.
  Assert(precision <= 34 && scale <= precision);
  return Null_slot<NUMERIC>(k, precision, scale);
}

std::unique_ptr<VARBINARY> New_VARBINARY_NULL(Kind_t k, uint16_t precision) {
  Assert(precision != 0);
  return Null_slot<VARBINARY>(k, precision);
}

std::unique_ptr<VARCHAR> New_VARCHAR_NULL(Kind_t k, uint16_t precision, bool fixlen) {
  Assert(precision != 0);
  return Null_slot<VARCHAR>(k, precision, fixlen);
}

std::unique_ptr<IDataslot> Dataslot_XXX_NULL_new(Kind_t k, Datatype_t t, uint16_t precision, uint16_t scale,
                                                 bool fixlen) {
  // Types without a declared shape accept only zeros and false. That includes MONEY, which takes
  // its 19 and 4 from the constants, so passing them here fails the assertion.
  auto plain = [&] { Assert(precision == 0 && scale == 0 && !fixlen); };
  switch (t) {
    // VOID's constructor sets the NULL flag itself, so Null_slot is not needed.
    case quarn::VOID: plain(); return std::make_unique<VOID>(k);
    case quarn::SYSLANGUAGE: plain(); return Null_slot<SYSLANGUAGE>(k);
    case quarn::BOOLEAN: plain(); return Null_slot<BOOLEAN>(k);
    case quarn::VARBINARY:
      Assert(scale == 0 && !fixlen);
      return New_VARBINARY_NULL(k, precision);
    case quarn::VARCHAR:
      Assert(scale == 0);
      return New_VARCHAR_NULL(k, precision, fixlen);
    case quarn::REGEXPLIKE: plain(); return Null_slot<REGEXPLIKE>(k);
    case quarn::BIT: plain(); return Null_slot<BIT>(k);
    case quarn::TINYINT: plain(); return Null_slot<TINYINT>(k);
    case quarn::SMALLINT: plain(); return Null_slot<SMALLINT>(k);
    case quarn::INT: plain(); return Null_slot<INT>(k);
    case quarn::BIGINT: plain(); return Null_slot<BIGINT>(k);
    case quarn::MONEY: plain(); return New_MONEY_NULL(k);
    case quarn::NUMERIC:
      Assert(precision != 0 && !fixlen);
      return New_NUMERIC_NULL(k, precision, scale);
    case quarn::FLOAT: plain(); return Null_slot<FLOAT>(k);
    case quarn::DATE: plain(); return Null_slot<DATE>(k);
    case quarn::TIME: plain(); return Null_slot<TIME>(k);
    case quarn::DATETIME: plain(); return Null_slot<DATETIME>(k);
    default: Panic("unknown datatype");
  }
}

// The source is ignored, since all MONEY slots have the same shape.
std::unique_ptr<MONEY> Clone_MONEY(Kind_t k, const MONEY&) { return New_MONEY_NULL(k); }
std::unique_ptr<NUMERIC> Clone_NUMERIC(Kind_t k, const NUMERIC& src) {
  return New_NUMERIC_NULL(k, src.Data_precision, src.Data_scale);
}
std::unique_ptr<VARBINARY> Clone_VARBINARY(Kind_t k, const VARBINARY& src) {
  return New_VARBINARY_NULL(k, src.Data_precision);
}
std::unique_ptr<VARCHAR> Clone_VARCHAR(Kind_t k, const VARCHAR& src) {
  return New_VARCHAR_NULL(k, src.Data_precision, src.Data_fixlen_flag);
}

std::unique_ptr<IDataslot> Dataslot_XXX_clone(Kind_t k, const IDataslot& src) {
  switch (src.Datatype()) {
    case quarn::VARBINARY: return Clone_VARBINARY(k, static_cast<const VARBINARY&>(src));
    case quarn::VARCHAR: return Clone_VARCHAR(k, static_cast<const VARCHAR&>(src));
    case quarn::NUMERIC: return Clone_NUMERIC(k, static_cast<const NUMERIC&>(src));
    case quarn::MONEY: return Clone_MONEY(k, static_cast<const MONEY&>(src));
    // Refused here, although Dataslot_XXX_NULL_new does make NULL slots for SYSLANGUAGE and
    // REGEXPLIKE.
    case quarn::SYSCOLLATOR:
    case quarn::SYSLANGUAGE:
    case quarn::REGEXPLIKE: Panic("unknown datatype");
    // The types left over have no shape to carry across, so zeros and false satisfy the factory's
    // checks.
    default: return Dataslot_XXX_NULL_new(k, src.Datatype(), 0, 0, false);
  }
}

void Dataslot_XXX_copy(IDataslot& dst, const IDataslot& src) {
  // The static_casts below depend on this match. Only the datatype is compared: dst keeps its own
  // kind, precision, scale and fixed-length flag. A NUMERIC value is stored without requantizing,
  // so both scales must already agree.
  if (dst.Datatype() != src.Datatype()) Panic("assertion failed");
  auto head = [](Header& d, const Header& s) {
    // A null error in the source also clears an old error in dst.
    d.data_error = s.data_error;
    d.data_NULL_flag = s.data_NULL_flag;
  };
  switch (dst.Datatype()) {
    case quarn::VOID: {
      auto& d = static_cast<VOID&>(dst);
      d.Set_NULL_state();
      return;
    }
// For fixed-size values the assignment is unconditional; under an error or NULL it only moves a
// leftover that nobody may read.
#define QUARN_COPY_PLAIN(T)                                  \
  case quarn::T: {                                           \
    auto& d = static_cast<T&>(dst);                          \
    const auto& s = static_cast<const T&>(src);              \
    head(d, s);                                              \
    d.data_val = s.data_val;                                 \
    return;                                                  \
  }
      QUARN_COPY_PLAIN(BOOLEAN)
      QUARN_COPY_PLAIN(BIT)
      QUARN_COPY_PLAIN(TINYINT)
      QUARN_COPY_PLAIN(SMALLINT)
      QUARN_COPY_PLAIN(INT)
      QUARN_COPY_PLAIN(BIGINT)
      QUARN_COPY_PLAIN(FLOAT)
      QUARN_COPY_PLAIN(MONEY)
      QUARN_COPY_PLAIN(NUMERIC)
      QUARN_COPY_PLAIN(DATE)
      QUARN_COPY_PLAIN(TIME)
      QUARN_COPY_PLAIN(DATETIME)
#undef QUARN_COPY_PLAIN
    case quarn::VARCHAR: {
      auto& d = static_cast<VARCHAR&>(dst);
      const auto& s = static_cast<const VARCHAR&>(src);
      head(d, s);
      // Tested after head(), so d already has the source's state. For an error or NULL the bytes
      // are not copied and d keeps its old ones as a leftover.
      if (d.Has_value()) d.data_val.assign(s.data_val);  // reuses d's buffer
      return;
    }
    case quarn::VARBINARY: {
      auto& d = static_cast<VARBINARY&>(dst);
      const auto& s = static_cast<const VARBINARY&>(src);
      head(d, s);
      if (d.Has_value()) d.data_val.assign(s.data_val);
      return;
    }
    default: Panic("unknown datatype");
  }
}

std::string Dataslot_address(const IDataslot& s) {
  switch (s.Datatype()) {
    case quarn::SYSCOLLATOR:
    case quarn::SYSLANGUAGE:
    case quarn::REGEXPLIKE: Panic("unknown datatype");
    default: break;
  }
  // This is the address of the Header part, which may differ from the address of the interface
  // reference s.
  const void* p = &Head(s);
  return Sprintf("%p", p);
}

// --- Truth values -----------------------------------------------------------

namespace {

enum class Tv { False, True, Null, Error };

// Expects the error test first, as a slot with an error may also have its NULL flag set.
Tv Truth(const BOOLEAN* b) {
  if (b->data_error) return Tv::Error;
  if (b->data_NULL_flag) return Tv::Null;
  return b->data_val ? Tv::True : Tv::False;
}

void Copy_bool(BOOLEAN* r, const BOOLEAN* s) {
  r->data_error = s->data_error;
  r->data_NULL_flag = s->data_NULL_flag;
  r->data_val = s->data_val;
}

void Set_bool(BOOLEAN* r, bool v) {
  // Clears any error or NULL that r still holds from earlier use; writing data_val alone would
  // leave it hidden.
  r->Set_value_state();
  r->data_val = v;
}

// Both undecided: the left error wins, then the right one, else NULL.
void Both_undecided(BOOLEAN* r, const BOOLEAN* a, const BOOLEAN* b) {
  if (a->data_error) {
    r->data_error = a->data_error;
  } else if (b->data_error) {
    r->data_error = b->data_error;
  } else {
    // Callers get here only when neither operand is true or false, so without an error both must
    // be NULL.
    Assert(a->data_NULL_flag && b->data_NULL_flag);
    r->Set_NULL_state();
  }
}

}  // namespace

void Logical_and_BOOLEAN(BOOLEAN* r, const BOOLEAN* a, const BOOLEAN* b) {
  // Both operands are classified before r is written, so r may be the same slot as a or b.
  Tv l = Truth(a), rt = Truth(b);
  // False decides the result even against an error, which is why the general propagation rule is
  // not used: false AND error is false, but NULL AND error is the error.
  if (l == Tv::False) return Set_bool(r, false);
  // True is neutral for AND, so the result is the other operand in full, including its error or
  // NULL.
  if (l == Tv::True) return Copy_bool(r, b);
  if (rt == Tv::False) return Set_bool(r, false);
  if (rt == Tv::True) return Copy_bool(r, a);
  Both_undecided(r, a, b);
}

void Logical_or_BOOLEAN(BOOLEAN* r, const BOOLEAN* a, const BOOLEAN* b) {
  Tv l = Truth(a), rt = Truth(b);
  // Mirror image of AND: true decides and false is neutral. Thus error OR true is true, error OR
  // false is the error, and NULL OR false is NULL.
  if (l == Tv::True) return Set_bool(r, true);
  if (l == Tv::False) return Copy_bool(r, b);
  if (rt == Tv::True) return Set_bool(r, true);
  if (rt == Tv::False) return Copy_bool(r, a);
  Both_undecided(r, a, b);
}

}  // namespace data
