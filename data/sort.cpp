// Sort comparison members and the table that picks one for a pair of key
// datatypes.  The value orders are the three-way functions that the SQL
// comparisons use (data/compare.h), which is what keeps `=` and "sorts
// together" in agreement.
#include "data/sort.h"

#include "data/compare.h"
#include "mstr/mstr.h"
#include "quad/quad.h"
#include "quarn/panic.h"

namespace data {
namespace {

// A comparison yields -1, 0 or 1, so 2 can't be mistaken for an order; it tells the caller that
// NULLs settled nothing and the values must be compared.
constexpr int BOTH_HOLD_VALUES = 2;

// Steps shared by every member: no errors, and NULL before every value.
int Order_of_NULLs(bool a_error, bool a_null, bool b_error, bool b_null) {
  // The error check comes before the NULL tests, so a slot that is both NULL and in error still
  // stops the process.
  quarn::Assert(!a_error && !b_error);
  // With b NULL the answer is 0 or 1. Past this line b holds a value, so a NULL a can only sort
  // first.
  if (b_null) return a_null ? 0 : 1;
  if (a_null) return -1;
  return BOTH_HOLD_VALUES;
}

// Passes BOTH_HOLD_VALUES through unchanged, so callers must test for it before returning the
// result as an order.
int Order_of_NULLs(const Header& a, const Header& b) {
  return Order_of_NULLs(a.data_error != nullptr, a.data_NULL_flag, b.data_error != nullptr, b.data_NULL_flag);
}

// Folds a result of any size to -1, 0 or 1: Sign(7) is 1 - 0 = 1 and Sign(-3) is 0 - 1 = -1.
int Sign(int c) { return (c > 0) - (c < 0); }

// A and B may differ, so the same body serves INT with INT and SMALLINT with BIGINT. data_val is
// read only once both slots are known to hold values. Three_way_integer's result is returned as it
// is, so it has to be -1, 0 or 1 already.
template <class A, class B>
Compsort_t Integers(const A* a, const B* b) {
  const int n = Order_of_NULLs(*a, *b);
  return n != BOTH_HOLD_VALUES ? n : Three_way_integer(a->data_val, b->data_val);
}

// Same frame as Integers, but the result of quad::Compare goes through Sign to meet the -1, 0, 1
// contract.
template <class A, class B>
Compsort_t Decimals(const A* a, const B* b) {
  const int n = Order_of_NULLs(*a, *b);
  return n != BOTH_HOLD_VALUES ? n : Sign(quad::Compare(a->data_val, b->data_val));
}

// Same frame again for DATE, TIME and DATETIME. It would compile for TIME with DATE too; the
// overloads and the table below are what keep that pair out.
template <class A, class B>
Compsort_t Time_points(const A* a, const B* b) {
  const int n = Order_of_NULLs(*a, *b);
  return n != BOTH_HOLD_VALUES ? n : Three_way_time(a->data_val, b->data_val);
}

// Adapters behind the one signature of Comp_for_sort_member.
template <class A, class B, Compsort_t (*M)(const A*, const B*)>
Compsort_t Adapt(const quarn::IDataslot& a, const quarn::IDataslot& b, const SYSCOLLATOR*) {
  // The casts are unchecked, so A and B must be the slots' real types, in operand order. The type
  // of M also selects the overload when several members share a name.
  return M(static_cast<const A*>(&a), static_cast<const B*>(&b));
}

// Kept apart from Adapt because the text member takes the collator as a third argument.
Compsort_t Adapt_VARCHAR(const quarn::IDataslot& a, const quarn::IDataslot& b, const SYSCOLLATOR* c) {
  return Comp_for_sort_VARCHAR(static_cast<const VARCHAR*>(&a), static_cast<const VARCHAR*>(&b), c);
}

// Two integer slots of different types, each read as its concrete type.
template <class A, class B>
Compsort_t Adapt_integers(const quarn::IDataslot& a, const quarn::IDataslot& b, const SYSCOLLATOR*) {
  // Deduction builds Integers for this exact pair of types, so no datatype switch runs per
  // comparison, unlike in Comp_for_sort_xxxINT_yyyINT.
  return Integers(static_cast<const A*>(&a), static_cast<const B*>(&b));
}

// Second half of a two-step choice: A is already fixed and b picks the other type.
template <class A>
Comp_for_sort_fn Mixed_with(Datatype_t b) {
  switch (b) {
    case quarn::TINYINT: return Adapt_integers<A, TINYINT>;
    case quarn::SMALLINT: return Adapt_integers<A, SMALLINT>;
    case quarn::INT: return Adapt_integers<A, INT>;
    case quarn::BIGINT: return Adapt_integers<A, BIGINT>;
    default: return nullptr;
  }
}

// First half of the choice. For SMALLINT and BIGINT it calls Mixed_with<SMALLINT>, which returns
// Adapt_integers<SMALLINT, BIGINT>. Any other code on either side gives nullptr.
Comp_for_sort_fn Mixed_integers_member(Datatype_t a, Datatype_t b) {
  switch (a) {
    case quarn::TINYINT: return Mixed_with<TINYINT>(b);
    case quarn::SMALLINT: return Mixed_with<SMALLINT>(b);
    case quarn::INT: return Mixed_with<INT>(b);
    case quarn::BIGINT: return Mixed_with<BIGINT>(b);
    default: return nullptr;
  }
}

}  // namespace

Compsort_t Comp_for_sort_BIT(const BIT* a, const BIT* b) { return Integers(a, b); }
Compsort_t Comp_for_sort_TINYINT(const TINYINT* a, const TINYINT* b) { return Integers(a, b); }
Compsort_t Comp_for_sort_SMALLINT(const SMALLINT* a, const SMALLINT* b) { return Integers(a, b); }
Compsort_t Comp_for_sort_INT(const INT* a, const INT* b) { return Integers(a, b); }
Compsort_t Comp_for_sort_BIGINT(const BIGINT* a, const BIGINT* b) { return Integers(a, b); }

namespace {

// Every AnyINT is one of the four integer slots, which share the Header
// and the value field: the head is read through their common base, the
// value through the concrete type its datatype code names.  No virtual
// call.
const Header& Head_of(const quarn::AnyINT* s) { return *static_cast<const Slot<quarn::AnyINT>*>(s); }

// Widens each of the four types to int64_t, so values of different types meet in one comparison.
// The unchecked cast relies on the code in the head matching the slot's concrete type.
int64_t Value_of(const quarn::AnyINT* s, const Header& h) {
  switch (h.Data_datatype) {
    case quarn::TINYINT: return static_cast<const TINYINT*>(s)->data_val;
    case quarn::SMALLINT: return static_cast<const SMALLINT*>(s)->data_val;
    case quarn::INT: return static_cast<const INT*>(s)->data_val;
    case quarn::BIGINT: return static_cast<const BIGINT*>(s)->data_val;
    default: quarn::Panic("unexpected datatype");
  }
}

}  // namespace

Compsort_t Comp_for_sort_xxxINT_yyyINT(const quarn::AnyINT* a, const quarn::AnyINT* b) {
  const Header& ha = Head_of(a);
  const Header& hb = Head_of(b);
  // When a NULL decides the order, Value_of isn't called and the datatype codes aren't looked at.
  const int n = Order_of_NULLs(ha, hb);
  return n != BOTH_HOLD_VALUES ? n : Three_way_integer(Value_of(a, ha), Value_of(b, hb));
}

// The four overloads share one name; Adapt<MONEY, NUMERIC, Comp_for_sort_NUMERIC> resolves to the
// one whose parameters match.
Compsort_t Comp_for_sort_NUMERIC(const NUMERIC* a, const NUMERIC* b) { return Decimals(a, b); }
Compsort_t Comp_for_sort_NUMERIC(const MONEY* a, const MONEY* b) { return Decimals(a, b); }
Compsort_t Comp_for_sort_NUMERIC(const MONEY* a, const NUMERIC* b) { return Decimals(a, b); }
Compsort_t Comp_for_sort_NUMERIC(const NUMERIC* a, const MONEY* b) { return Decimals(a, b); }

Compsort_t Comp_for_sort_FLOAT(const FLOAT* a, const FLOAT* b) {
  const int n = Order_of_NULLs(*a, *b);
  return n != BOTH_HOLD_VALUES ? n : Three_way_float(a->data_val, b->data_val);
}

Compsort_t Comp_for_sort_DATETIME(const DATETIME* a, const DATETIME* b) { return Time_points(a, b); }
Compsort_t Comp_for_sort_DATETIME(const DATE* a, const DATE* b) { return Time_points(a, b); }
Compsort_t Comp_for_sort_DATETIME(const TIME* a, const TIME* b) { return Time_points(a, b); }
Compsort_t Comp_for_sort_DATETIME(const DATE* a, const DATETIME* b) { return Time_points(a, b); }
Compsort_t Comp_for_sort_DATETIME(const DATETIME* a, const DATE* b) { return Time_points(a, b); }

Compsort_t Comp_for_sort_VARBINARY(const VARBINARY* a, const VARBINARY* b) {
  const int n = Order_of_NULLs(*a, *b);
  return n != BOTH_HOLD_VALUES ? n : Three_way_bytes(a->data_val, b->data_val);
}

Compsort_t Comp_for_sort_VARCHAR(const VARCHAR* a, const VARCHAR* b, const SYSCOLLATOR* c) {
  // Checked before the NULLs, so even two NULL texts need a resolved collator.
  quarn::Assert(c != nullptr && c->data_cached_collator != nullptr);
  const int n = Order_of_NULLs(*a, *b);
  return n != BOTH_HOLD_VALUES ? n : Sign(mstr::Compare(a->data_val, b->data_val, c->Collator()));
}

Comp_for_sort_fn Comp_for_sort_member(Datatype_t a, Datatype_t b) {
  if (a != b) {
    // BIT with INT ends in nullptr whatever this test says of BIT, because Mixed_integers_member
    // has no case for it.
    if (quarn::Is_anyint_datatype(a) && quarn::Is_anyint_datatype(b)) return Mixed_integers_member(a, b);
    // Each mixed pair is listed in both orders because the adapter casts its operands by position.
    if (a == quarn::MONEY && b == quarn::NUMERIC) return Adapt<MONEY, NUMERIC, Comp_for_sort_NUMERIC>;
    if (a == quarn::NUMERIC && b == quarn::MONEY) return Adapt<NUMERIC, MONEY, Comp_for_sort_NUMERIC>;
    if (a == quarn::DATE && b == quarn::DATETIME) return Adapt<DATE, DATETIME, Comp_for_sort_DATETIME>;
    if (a == quarn::DATETIME && b == quarn::DATE) return Adapt<DATETIME, DATE, Comp_for_sort_DATETIME>;
    return nullptr;
  }
  switch (a) {
    case quarn::BIT:
      return Adapt<BIT, BIT, Comp_for_sort_BIT>;
    case quarn::TINYINT:
      return Adapt<TINYINT, TINYINT, Comp_for_sort_TINYINT>;
    case quarn::SMALLINT:
      return Adapt<SMALLINT, SMALLINT, Comp_for_sort_SMALLINT>;
    case quarn::INT:
      return Adapt<INT, INT, Comp_for_sort_INT>;
    case quarn::BIGINT:
      return Adapt<BIGINT, BIGINT, Comp_for_sort_BIGINT>;
    case quarn::MONEY:
      return Adapt<MONEY, MONEY, Comp_for_sort_NUMERIC>;
    case quarn::NUMERIC:
      return Adapt<NUMERIC, NUMERIC, Comp_for_sort_NUMERIC>;
    case quarn::FLOAT:
      return Adapt<FLOAT, FLOAT, Comp_for_sort_FLOAT>;
    case quarn::DATE:
      return Adapt<DATE, DATE, Comp_for_sort_DATETIME>;
    case quarn::TIME:
      return Adapt<TIME, TIME, Comp_for_sort_DATETIME>;
    case quarn::DATETIME:
      return Adapt<DATETIME, DATETIME, Comp_for_sort_DATETIME>;
    case quarn::VARBINARY:
      return Adapt<VARBINARY, VARBINARY, Comp_for_sort_VARBINARY>;
    case quarn::VARCHAR:
      return Adapt_VARCHAR;
    default:
      return nullptr;
  }
}

Compsort_t Comp_for_sort_XXX(const quarn::IDataslot& a, const quarn::IDataslot& b, const SYSCOLLATOR* c) {
  const Comp_for_sort_fn member = Comp_for_sort_member(a.Datatype(), b.Datatype());
  // The nullptr for a pair that is never compared must be caught here, before the call through the
  // pointer.
  if (!member) quarn::Panic("unexpected datatype");
  return member(a, b, c);
}

}  // namespace data
