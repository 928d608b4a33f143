// Run-time dispatch from a slot's datatype to the per-type operations.
#include "data/slot_services.h"

#include <charconv>

#include "data/arith_int.h"
#include "data/cast_text.h"
#include "data/convert.h"
#include "data/func_string.h"
#include "format/date_format.h"
#include "lang/lang.h"
#include "mbin/mbin.h"
#include "quad/quad.h"
#include "quarn/panic.h"

namespace data {

using quarn::Assert;
using quarn::Panic;

// Tests in place of the asserts of Get_value_from_xxxINT, so a caller may pass a slot of any type
// and state. The flag must be looked at before the number: a literal 0 gives (0, true), anything
// unsuitable (0, false).
std::pair<int64_t, bool> Get_value_from_literal_xxxINT(const quarn::IDataslot& s) {
  if (s.Kind() != quarn::KIND_RO_LEAF) return {0, false};
  if (s.Error()) return {0, false};
  if (s.NULL_flag()) return {0, false};
  if (!quarn::Is_anyint_datatype(s.Datatype())) return {0, false};
  // static_cast checks nothing at run time; the integer test above is what makes this downcast
  // valid.
  return {static_cast<const quarn::AnyINT&>(s).Data_val(), true};
}

// The state is asserted before the type is looked at, so a NULL slot of a wrong type stops with
// "assertion failed", not "impossible".
int64_t Get_value_from_xxxINT(const quarn::IDataslot& s) {
  Assert(!s.Error());
  Assert(!s.NULL_flag());
  if (!quarn::Is_anyint_datatype(s.Datatype())) Panic("impossible");
  return static_cast<const quarn::AnyINT&>(s).Data_val();
}

// The narrow types go through their own setters, which leave a range error in the slot; the same
// error is returned, so a caller may test either. 300 into a TINYINT, which holds one byte, comes
// back as an error.
quarn::Err Set_value_to_xxxINT(quarn::IDataslot& s, int64_t v) {
  switch (s.Datatype()) {
    case quarn::TINYINT: {
      auto& t = static_cast<TINYINT&>(s);
      Set_TINYINT_value_from_int64(&t, v);
      return t.data_error;
    }
    case quarn::SMALLINT: {
      auto& t = static_cast<SMALLINT&>(s);
      Set_SMALLINT_value_from_int64(&t, v);
      return t.data_error;
    }
    case quarn::INT: {
      auto& t = static_cast<INT&>(s);
      Set_INT_value_from_int64(&t, v);
      return t.data_error;
    }
    case quarn::BIGINT: {
      auto& t = static_cast<BIGINT&>(s);
      // Every int64_t fits a BIGINT, so no range check is needed. The value state has to be set as
      // well as the number, since the slot may have been NULL or in error before.
      t.Set_value_state();
      t.data_val = v;
      return nullptr;
    }
    default: Panic("impossible");
  }
}

namespace {

// One body serves MONEY and NUMERIC. The value state is set first and the conversion's error
// stored after it; in the other order, setting the state could wipe out the error just stored.
template <class D>
quarn::Err Set_decimal_from_int32(D& d, int32_t v) {
  d.Set_value_state();
  d.data_error = quad::From_int32(d.data_val, d.Data_precision, d.Data_scale, v);
  return d.data_error;
}

}  // namespace

quarn::Err Set_int32_value(quarn::IDataslot& s, int32_t v) {
  switch (s.Datatype()) {
    case quarn::TINYINT:
    case quarn::SMALLINT:
    case quarn::INT:
    case quarn::BIGINT: return Set_value_to_xxxINT(s, v);
    case quarn::MONEY: return Set_decimal_from_int32(static_cast<MONEY&>(s), v);
    case quarn::NUMERIC: return Set_decimal_from_int32(static_cast<NUMERIC&>(s), v);
    case quarn::FLOAT: {
      auto& f = static_cast<FLOAT&>(s);
      f.Set_value_state();
      // A double represents every int32_t exactly, so this store neither rounds nor fails.
      f.data_val = v;
      return nullptr;
    }
    default: Panic("impossible");
  }
}

std::string Get_value_from_VARCHAR(const quarn::IDataslot& s) {
  Assert(!s.Error());
  Assert(!s.NULL_flag());
  if (s.Datatype() != quarn::VARCHAR) Panic("impossible");
  return static_cast<const VARCHAR&>(s).data_val;
}

// Nothing is returned, so the caller must look at the target's error afterwards. Only the DATE,
// TIME and DATETIME cases use style and lang; for the other types they are ignored.
void Convert_VARCHAR_to_XXX(quarn::IDataslot* target, const VARCHAR* text, const INT* style,
                            const SYSLANGUAGE* lang) {
  switch (target->Datatype()) {
    case quarn::VARBINARY: return Cast_VARCHAR_to_VARBINARY_intern(static_cast<VARBINARY*>(target), text);
    // A field fills a column: longer than the column, it is refused (1016),
    // never cut as an explicit cast would.
    case quarn::VARCHAR: return Sysfunc_fit_no_truncate_VARCHAR(static_cast<VARCHAR*>(target), text);
    case quarn::BIT: return Cast_VARCHAR_to_BIT(static_cast<BIT*>(target), text);
    case quarn::TINYINT: return Cast_VARCHAR_to_TINYINT(static_cast<TINYINT*>(target), text);
    case quarn::SMALLINT: return Cast_VARCHAR_to_SMALLINT(static_cast<SMALLINT*>(target), text);
    case quarn::INT: return Cast_VARCHAR_to_INT(static_cast<INT*>(target), text);
    case quarn::BIGINT: return Cast_VARCHAR_to_BIGINT(static_cast<BIGINT*>(target), text);
    // The overload is picked by the target's pointer type, so the cast to MONEY or NUMERIC decides
    // which conversion runs.
    case quarn::MONEY: return Cast_VARCHAR_to_NUMERIC(static_cast<MONEY*>(target), text);
    case quarn::NUMERIC: return Cast_VARCHAR_to_NUMERIC(static_cast<NUMERIC*>(target), text);
    case quarn::FLOAT: return Cast_VARCHAR_to_FLOAT(static_cast<FLOAT*>(target), text);
    case quarn::DATE: return Sysfunc_convert_VARCHAR_to_DATE(static_cast<DATE*>(target), text, style, lang);
    case quarn::TIME: return Sysfunc_convert_VARCHAR_to_TIME(static_cast<TIME*>(target), text, style, lang);
    case quarn::DATETIME:
      return Sysfunc_convert_VARCHAR_to_DATETIME(static_cast<DATETIME*>(target), text, style, lang);
    default: Panic("impossible");
  }
}

namespace {

void Append_int64(std::string& buf, int64_t v) {
  // The longest result, -9223372036854775808, has 20 characters, so to_chars cannot run out of
  // room and its error code is not tested. It writes no terminating zero; res.ptr marks the end.
  char tmp[24];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf.append(tmp, res.ptr);
}

// Shortest round-trip digits, always with an exponent of at least two
// digits: 1.5e+00, 1e+02, -1.25e-04.
void Append_float_exponent_form(std::string& buf, double v) {
  // The longest finite results, such as -1.7976931348623157e+308, take 24 characters, so 32 are
  // enough.
  char tmp[32];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific);
  buf.append(tmp, res.ptr);
}

}  // namespace

std::string& Append_export(std::string& buf, const quarn::IDataslot& s, std::string_view date_pattern,
                           std::string_view time_pattern, std::string_view datetime_pattern,
                           const lang::Langinfo& culture) {
  Assert(!s.Error());
  // Tested before the type, so a NULL slot of any datatype appends nothing and never reaches the
  // panic below.
  if (s.NULL_flag()) return buf;
  switch (s.Datatype()) {
    case quarn::VOID: return buf;
    case quarn::TINYINT:
    case quarn::SMALLINT:
    case quarn::INT:
    case quarn::BIGINT: Append_int64(buf, static_cast<const quarn::AnyINT&>(s).Data_val()); return buf;
    case quarn::BIT: buf += static_cast<const BIT&>(s).data_val != 0 ? '1' : '0'; return buf;
    case quarn::FLOAT: Append_float_exponent_form(buf, static_cast<const FLOAT&>(s).data_val); return buf;
    case quarn::MONEY: quad::AppendQuad(buf, static_cast<const MONEY&>(s).data_val); return buf;
    case quarn::NUMERIC: quad::AppendQuad(buf, static_cast<const NUMERIC&>(s).data_val); return buf;
    case quarn::DATE:
      return format::Append_formatted_date(buf, static_cast<const DATE&>(s).data_val, date_pattern, culture);
    case quarn::TIME:
      return format::Append_formatted_date(buf, static_cast<const TIME&>(s).data_val, time_pattern, culture);
    case quarn::DATETIME:
      return format::Append_formatted_date(buf, static_cast<const DATETIME&>(s).data_val, datetime_pattern,
                                           culture);
    case quarn::VARCHAR: {
      const std::string& v = static_cast<const VARCHAR&>(s).data_val;
      if (v.empty()) {
        // Appended as a char, which lengthens buf by one; the literal "\0" would be read as an
        // empty C string and add nothing.
        buf += '\0';
      } else {
        buf += v;
      }
      return buf;
    }
    case quarn::VARBINARY:
      // The prefix is written even when there are no bytes, so an empty byte string still differs
      // from NULL.
      buf += "0x";
      return mbin::Append_hexastring(buf, static_cast<const VARBINARY&>(s).data_val);
    default: Panic("impossible");
  }
}

// The result holds plain pointers while store owns the slots, so store must outlive the row.
// Column i of row lands at i + 1: three columns give four entries, the BIGINT at 0.
quarn::Row Clone_row_for_orderby(Slot_store& store, Kind_t k, const quarn::Row& row) {
  quarn::Row out;
  out.reserve(row.size() + 1);
  auto lead = Dataslot_XXX_NULL_new(k, quarn::BIGINT, 0, 0, false);
  // The pointer is taken before the move, which empties lead. The slot itself stays where it is,
  // so the pointer remains good even when store grows.
  out.push_back(lead.get());
  store.push_back(std::move(lead));
  for (const quarn::IDataslot* s : row) {
    // Rows made for a key lookup may have empty entries; such a row is not accepted here, as each
    // entry is dereferenced to be cloned.
    Assert(s != nullptr);
    auto c = Dataslot_XXX_clone(k, *s);
    out.push_back(c.get());
    store.push_back(std::move(c));
  }
  return out;
}

}  // namespace data
