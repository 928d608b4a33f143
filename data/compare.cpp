// Comparison operators and LIKE.  One template per operand family carries
// the three steps (resolve the collator, propagate, compare); the named
// members below only fix the relation and the slot type, so every member
// of a family behaves alike by construction.
#include "data/compare.h"

#include "like/like.h"
#include "mstr/mstr.h"
#include "quad/quad.h"

namespace data {
namespace {

// Reduces each comparison to the sign of a three-way order and writes the resulting truth into a
// BOOLEAN slot. The public members pick a Relation at compile time and hand their slots to
// Compare_values or, for texts, Compare_texts; LIKE goes to the pattern matcher instead. On every
// path process_error_and_NULL runs first, and data_val is written only when it has not already
// settled the result.
enum class Relation { equal, greater, less, greater_equal, less_equal, not_equal };

// Only the sign of order counts: -1 makes less, less_equal and not_equal true and the other three
// false.
template <Relation R>
constexpr bool Holds(int order) {
  switch (R) {
    case Relation::equal:
      return order == 0;
    case Relation::greater:
      return order > 0;
    case Relation::less:
      return order < 0;
    case Relation::greater_equal:
      return order >= 0;
    case Relation::less_equal:
      return order <= 0;
    case Relation::not_equal:
      // Leaves the switch for the shared return below. A new enumerator without its own case would
      // end there too and act as not_equal.
      break;
  }
  return order != 0;
}

// These overloads must stay above Compare_values: double, std::string and the quad and mdat types
// do not bring this namespace into argument-dependent lookup, so a later overload would not be
// found. Since every relation reads the same order, two NaNs give 0 and not_equal is false, unlike
// the built-in operator.
int Three_way(double a, double b) { return Three_way_float(a, b); }
int Three_way(const quad::MyQuad& a, const quad::MyQuad& b) { return quad::Compare(a, b); }
int Three_way(const mdat::MyDatetime& a, const mdat::MyDatetime& b) { return Three_way_time(a, b); }
int Three_way(const std::string& a, const std::string& b) { return Three_way_bytes(a, b); }

template <Relation R, class S>
void Compare_values(BOOLEAN* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  r->data_val = Holds<R>(Three_way(a->data_val, b->data_val));
}

template <Relation R>
void Compare_texts(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  c->Resolve();
  // A failed Resolve leaves its error in c, so including c here returns before Collator() is used
  // below.
  if (r->process_error_and_NULL(a, b, c)) return;
  r->data_val = Holds<R>(mstr::Compare(a->data_val, b->data_val, c->Collator()));
}

}  // namespace

// NAME forms the member's name and SLOT its operand type. Keeping them apart lets (NUMERIC, MONEY)
// define an overload of Comp_equal_NUMERIC that takes MONEY slots.
#define DATA_COMPARISON_MEMBERS(NAME, SLOT)                                  \
  void Comp_equal_##NAME(BOOLEAN* r, const SLOT* a, const SLOT* b) {         \
    Compare_values<Relation::equal>(r, a, b);                                \
  }                                                                          \
  void Comp_greater_##NAME(BOOLEAN* r, const SLOT* a, const SLOT* b) {       \
    Compare_values<Relation::greater>(r, a, b);                              \
  }                                                                          \
  void Comp_less_##NAME(BOOLEAN* r, const SLOT* a, const SLOT* b) {          \
    Compare_values<Relation::less>(r, a, b);                                 \
  }                                                                          \
  void Comp_greater_equal_##NAME(BOOLEAN* r, const SLOT* a, const SLOT* b) { \
    Compare_values<Relation::greater_equal>(r, a, b);                        \
  }                                                                          \
  void Comp_less_equal_##NAME(BOOLEAN* r, const SLOT* a, const SLOT* b) {    \
    Compare_values<Relation::less_equal>(r, a, b);                           \
  }                                                                          \
  void Comp_not_equal_##NAME(BOOLEAN* r, const SLOT* a, const SLOT* b) {     \
    Compare_values<Relation::not_equal>(r, a, b);                            \
  }

DATA_COMPARISON_MEMBERS(FLOAT, FLOAT)
DATA_COMPARISON_MEMBERS(NUMERIC, NUMERIC)
DATA_COMPARISON_MEMBERS(NUMERIC, MONEY)
DATA_COMPARISON_MEMBERS(DATETIME, DATETIME)
DATA_COMPARISON_MEMBERS(DATETIME, DATE)
DATA_COMPARISON_MEMBERS(DATETIME, TIME)
DATA_COMPARISON_MEMBERS(VARBINARY, VARBINARY)

#undef DATA_COMPARISON_MEMBERS

void Comp_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  // The collator is a fourth parameter that the macro's signatures lack, so the text members are
  // spelled out.
  Compare_texts<Relation::equal>(r, a, b, c);
}
void Comp_greater_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  Compare_texts<Relation::greater>(r, a, b, c);
}
void Comp_less_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  Compare_texts<Relation::less>(r, a, b, c);
}
void Comp_greater_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  Compare_texts<Relation::greater_equal>(r, a, b, c);
}
void Comp_less_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  Compare_texts<Relation::less_equal>(r, a, b, c);
}
void Comp_not_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  Compare_texts<Relation::not_equal>(r, a, b, c);
}

void Comp_like_VARCHAR(BOOLEAN* r, const VARCHAR* text, const REGEXPLIKE* pattern, SYSCOLLATOR* c) {
  c->Resolve();
  if (r->process_error_and_NULL(text, pattern, c)) return;
  r->data_val = like::Match(pattern->data_val, text->data_val, c->Collator());
}

void Comp_not_like_VARCHAR(BOOLEAN* r, const VARCHAR* text, const REGEXPLIKE* pattern, SYSCOLLATOR* c) {
  Comp_like_VARCHAR(r, text, pattern, c);
  // Without this check a NULL or error result would have a meaningless data_val flipped. A pattern
  // that failed to compile gives FALSE from LIKE, hence TRUE here.
  if (r->Has_value()) r->data_val = !r->data_val;
}

}  // namespace data
