// Constant equivalence: which literal slots the decorator may intern as
// one, and which result slots have the same shape.
#include "data/slots.h"
#include "lang/lang.h"
#include "quarn/panic.h"

namespace data {

using quarn::IDataslot;

// Tests run from cheap to specific: datatype, then error, then NULL, then value. Each step guards
// the next: the casts in the switch hold only once the datatypes match, and no value is read from
// a slot that is in error or NULL. One NULL against a value is unequal, while two NULLs of the
// same datatype are equal. Both slots must be RO_LEAF, or the Assert fails.
bool RO_LEAF_Data_XXX_equal(const IDataslot& a, const IDataslot& b) {
  quarn::Assert(a.Kind() == quarn::KIND_RO_LEAF && b.Kind() == quarn::KIND_RO_LEAF);
  if (a.Datatype() != b.Datatype()) return false;
  const Header& ha = Head(a);
  const Header& hb = Head(b);
  if (ha.data_error || hb.data_error) return false;  // a failed constant is never shared
  if (ha.data_NULL_flag || hb.data_NULL_flag) return ha.data_NULL_flag && hb.data_NULL_flag;
  // The argument serves only to name the type: T is deduced from the pointer, which is null and
  // never read. The pair holds references, so nothing is copied. The downcasts are unchecked and
  // rely on the caller passing the type of its own case label.
  auto as = [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return std::pair<const T&, const T&>(static_cast<const T&>(a), static_cast<const T&>(b));
  };
  switch (a.Datatype()) {
    case quarn::VOID: return true;
    case quarn::SYSCOLLATOR: {
      auto [x, y] = as(static_cast<SYSCOLLATOR*>(nullptr));
      return x.data_collation_string == y.data_collation_string;
    }
    case quarn::SYSLANGUAGE: {
      auto [x, y] = as(static_cast<SYSLANGUAGE*>(nullptr));
      auto vx = x.Values(), vy = y.Values();
      // Compares what the slots stand for, not their culture pointers, so two slots built apart
      // still match when name, first day and part order agree.
      return vx.locale_name == vy.locale_name && vx.firstdayofweek == vy.firstdayofweek && vx.dmy == vy.dmy;
    }
    case quarn::BOOLEAN: {
      auto [x, y] = as(static_cast<BOOLEAN*>(nullptr));
      return x.data_val == y.data_val;
    }
    case quarn::VARBINARY: {
      auto [x, y] = as(static_cast<VARBINARY*>(nullptr));
      return x.Data_precision == y.Data_precision && x.data_val == y.data_val;
    }
    case quarn::VARCHAR: {
      auto [x, y] = as(static_cast<VARCHAR*>(nullptr));
      // The declared shape counts as well as the text: 'abc' with precision 3 and 'abc' with
      // precision 10 are different constants.
      return x.Data_precision == y.Data_precision && x.Data_fixlen_flag == y.Data_fixlen_flag &&
             x.data_val == y.data_val;
    }
    case quarn::REGEXPLIKE: {
      auto [x, y] = as(static_cast<REGEXPLIKE*>(nullptr));
      return x.data_val.Equal(y.data_val);
    }
    case quarn::BIT: {
      auto [x, y] = as(static_cast<BIT*>(nullptr));
      return x.data_val == y.data_val;
    }
    case quarn::TINYINT:
    case quarn::SMALLINT:
    case quarn::INT:
    case quarn::BIGINT:
      // The four integer types share one case through their common AnyINT base. An INT 1 and a
      // BIGINT 1 never meet here, because the datatype test has already told them apart.
      return static_cast<const quarn::AnyINT&>(a).Data_val() == static_cast<const quarn::AnyINT&>(b).Data_val();
    case quarn::MONEY: {
      auto [x, y] = as(static_cast<MONEY*>(nullptr));
      return quad::Compare(x.data_val, y.data_val) == 0;
    }
    case quarn::NUMERIC: {
      auto [x, y] = as(static_cast<NUMERIC*>(nullptr));
      // Equal numbers are not enough: 1.5 as NUMERIC(2,1) and as NUMERIC(3,1) differ in precision,
      // 2 against 3, and stay two constants.
      return x.Data_precision == y.Data_precision && x.Data_scale == y.Data_scale &&
             quad::Compare(x.data_val, y.data_val) == 0;
    }
    case quarn::FLOAT: {
      auto [x, y] = as(static_cast<FLOAT*>(nullptr));
      return x.data_val == y.data_val;
    }
    case quarn::DATE: {
      auto [x, y] = as(static_cast<DATE*>(nullptr));
      return x.data_val == y.data_val;
    }
    case quarn::TIME: {
      auto [x, y] = as(static_cast<TIME*>(nullptr));
      return x.data_val == y.data_val;
    }
    case quarn::DATETIME: {
      auto [x, y] = as(static_cast<DATETIME*>(nullptr));
      return x.data_val == y.data_val;
    }
    default: quarn::Panic("datatype not expected");
  }
}

// Looks at the shape alone: values, errors, NULL flags and slot kinds play no part, so it suits
// slots whose values are not known yet.
bool Data_XXX_result_properties_equal(const IDataslot& a, const IDataslot& b) {
  if (a.Datatype() != b.Datatype()) return false;
  switch (a.Datatype()) {
    case quarn::VARBINARY:
      return static_cast<const VARBINARY&>(a).Data_precision == static_cast<const VARBINARY&>(b).Data_precision;
    case quarn::VARCHAR: {
      const auto& x = static_cast<const VARCHAR&>(a);
      const auto& y = static_cast<const VARCHAR&>(b);
      return x.Data_precision == y.Data_precision && x.Data_fixlen_flag == y.Data_fixlen_flag;
    }
    case quarn::NUMERIC: {
      const auto& x = static_cast<const NUMERIC&>(a);
      const auto& y = static_cast<const NUMERIC&>(b);
      return x.Data_precision == y.Data_precision && x.Data_scale == y.Data_scale;
    }
    // These datatypes have no precision, scale or fixed-length flag compared here, so the same
    // datatype is already the same shape. They are listed by name so that a datatype missing from
    // the list reaches the Panic and is not taken as equal.
    case quarn::VOID:
    case quarn::SYSCOLLATOR:
    case quarn::SYSLANGUAGE:
    case quarn::BOOLEAN:
    case quarn::REGEXPLIKE:
    case quarn::BIT:
    case quarn::TINYINT:
    case quarn::SMALLINT:
    case quarn::INT:
    case quarn::BIGINT:
    case quarn::MONEY:
    case quarn::FLOAT:
    case quarn::DATE:
    case quarn::TIME:
    case quarn::DATETIME:
      return true;
    default: quarn::Panic("datatype not expected");
  }
}

}  // namespace data
