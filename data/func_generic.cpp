// The generic built-ins.  Each is one template over the slot type; the
// named members only fix the type, so the thirteen members of a family
// behave alike by construction.  Taking a value whole (Take) is the one
// place that knows how each type's value moves.
#include "data/func_generic.h"

#include <charconv>

#include "quad/quad.h"
#include "quarn/panic.h"

namespace data {
namespace {

// The value of a source that holds one.  Only NUMERIC can fail: the
// decimal is fitted to the result's own precision and scale.
template <class S>
void Move_value(S* r, const S* s) {
  // Plain assignment serves every type without an overload below. A new overload must stand above
  // Take and Coalesce: their calls find only the versions in this unnamed namespace that are
  // declared before them.
  r->data_val = s->data_val;
}

void Move_value(NUMERIC* r, const NUMERIC* s) {
  // A decimal that does not fit turns the result into an error. On success data_error is left
  // alone, so the caller must have set the result's state beforehand.
  if (Err e = quad::Copy(r->data_val, r->Data_precision, r->Data_scale, s->data_val)) r->data_error = std::move(e);
}

// Byte strings reuse the result's buffer (assign keeps its capacity).
void Move_value(VARCHAR* r, const VARCHAR* s) { r->data_val.assign(s->data_val); }
void Move_value(VARBINARY* r, const VARBINARY* s) { r->data_val.assign(s->data_val); }

// The source's error reference, NULL flag and, when it holds one, value.
template <class S>
void Take(S* r, const S* s) {
  // State first, value last: Move_value may store an error for a NUMERIC, and copying the source's
  // empty error afterwards would wipe it out.
  r->data_error = s->data_error;
  r->data_NULL_flag = s->data_NULL_flag;
  // For a NULL or failed source the result's old value stays in place, so it means nothing until
  // the error and the NULL flag have been checked.
  if (s->Has_value()) Move_value(r, s);
}

template <class S>
void Choose(S* r, const INT* index, std::span<const S* const> list) {
  if (r->process_error_and_NULL(index)) return;
  const int64_t i = index->data_val;
  // The lower bound is tested first, so the cast to unsigned never sees a negative number. With
  // three elements, index 3 takes list[2], while 0, -1 and 4 give NULL.
  if (i < 1 || static_cast<uint64_t>(i) > list.size()) {
    r->Set_NULL_state();
    return;
  }
  Take(r, list[static_cast<size_t>(i - 1)]);
}

template <class S>
void Coalesce(S* r, std::span<const S* const> list) {
  for (const S* e : list) {
    // The error is tested before the NULL flag, so a failed element stops the search whatever its
    // flag says.
    if (e->data_error) {
      r->data_error = e->data_error;
      return;
    }
    if (!e->data_NULL_flag) {
      // The value state is set before the move, so that an error from fitting a NUMERIC is the
      // last thing written. For (NULL, 5, failed) the loop skips the first, takes 5 and never
      // reads the third.
      r->Set_value_state();
      Move_value(r, e);
      return;
    }
  }
  r->Set_NULL_state();
}

template <class S>
void Isnull(S* r, const S* check, const S* replacement) {
  // The condition groups as (error or not NULL), then picks the slot. An error in the replacement
  // therefore counts only when check is NULL.
  Take(r, check->data_error || !check->data_NULL_flag ? check : replacement);
}

template <class S>
void Iif(S* r, const BOOLEAN* cond, const S* then, const S* otherwise) {
  if (cond->data_error) {
    r->data_error = cond->data_error;
    return;
  }
  // There is no separate NULL test, so this relies on Is_true being false for a NULL condition.
  // The operand not chosen is never read, and its errors are lost.
  Take(r, cond->Is_true() ? then : otherwise);
}

// TYPEOF runs per row: the texts are built in place, without a formatter.
void Append_number(std::string& buf, uint16_t n) {
  // A uint16_t has at most five digits (65535), so eight bytes always suffice and the error code
  // of to_chars can be ignored. It writes no terminating zero, hence the append by range.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  buf.append(digits, end);
}

void Typeof_decimal(std::string& buf, uint16_t precision, uint16_t scale) {
  // assign drops the old text and the later steps append, so this call must come first.
  buf.assign("NUMERIC(");
  Append_number(buf, precision);
  buf.append(", ");
  Append_number(buf, scale);
  buf.push_back(')');
}

void Typeof_varchar(std::string& buf, const VARCHAR& v) {
  // The number is the declared length, not that of the current value: a VARCHAR(20) slot holding
  // "abc" still gives "VARCHAR(20)".
  buf.assign(v.Data_fixlen_flag ? "CHAR(" : "VARCHAR(");
  Append_number(buf, v.Data_precision);
  buf.push_back(')');
}

void Typeof_varbinary(std::string& buf, const VARBINARY& v) {
  buf.assign("VARBINARY(");
  Append_number(buf, v.Data_precision);
  buf.push_back(')');
}

}  // namespace

// T is both pasted into the function names and used as the slot type, so it must be a bare type
// name. Each expansion must match a declaration in the header.
#define DATA_GENERIC_MEMBERS(T)                                                      \
  void Sysfunc_choose_##T(T* r, const INT* index, std::span<const T* const> list) { \
    Choose(r, index, list);                                                          \
  }                                                                                  \
  void Sysfunc_coalesce_##T(T* r, std::span<const T* const> list) { Coalesce(r, list); }

DATA_GENERIC_MEMBERS(BIT)
DATA_GENERIC_MEMBERS(TINYINT)
DATA_GENERIC_MEMBERS(SMALLINT)
DATA_GENERIC_MEMBERS(INT)
DATA_GENERIC_MEMBERS(BIGINT)
DATA_GENERIC_MEMBERS(MONEY)
DATA_GENERIC_MEMBERS(NUMERIC)
DATA_GENERIC_MEMBERS(FLOAT)
DATA_GENERIC_MEMBERS(DATE)
DATA_GENERIC_MEMBERS(TIME)
DATA_GENERIC_MEMBERS(DATETIME)
DATA_GENERIC_MEMBERS(VARCHAR)
DATA_GENERIC_MEMBERS(VARBINARY)

#undef DATA_GENERIC_MEMBERS

void Sysfunc_isnull_NUMERIC(NUMERIC* r, const NUMERIC* check, const NUMERIC* replacement) {
  // ISNULL and IIF have members here just for the three types with a Move_value of their own.
  Isnull(r, check, replacement);
}
void Sysfunc_isnull_VARCHAR(VARCHAR* r, const VARCHAR* check, const VARCHAR* replacement) {
  Isnull(r, check, replacement);
}
void Sysfunc_isnull_VARBINARY(VARBINARY* r, const VARBINARY* check, const VARBINARY* replacement) {
  Isnull(r, check, replacement);
}

void Sysfunc_iif_NUMERIC(NUMERIC* r, const BOOLEAN* cond, const NUMERIC* then, const NUMERIC* otherwise) {
  Iif(r, cond, then, otherwise);
}
void Sysfunc_iif_VARCHAR(VARCHAR* r, const BOOLEAN* cond, const VARCHAR* then, const VARCHAR* otherwise) {
  Iif(r, cond, then, otherwise);
}
void Sysfunc_iif_VARBINARY(VARBINARY* r, const BOOLEAN* cond, const VARBINARY* then,
                           const VARBINARY* otherwise) {
  Iif(r, cond, then, otherwise);
}

void Sysfunc_typeof_NUMERIC(VARCHAR* r, const NUMERIC* v) {
  // Set outright because the operand's state is not consulted: a NULL NUMERIC(10, 2) still has a
  // type to report.
  r->Set_value_state();
  Typeof_decimal(r->data_val, v->Data_precision, v->Data_scale);
}
void Sysfunc_typeof_VARCHAR(VARCHAR* r, const VARCHAR* v) {
  r->Set_value_state();
  Typeof_varchar(r->data_val, *v);
}
void Sysfunc_typeof_VARBINARY(VARCHAR* r, const VARBINARY* v) {
  r->Set_value_state();
  Typeof_varbinary(r->data_val, *v);
}

void Typeof_text(std::string& buf, const quarn::IDataslot& v) {
  // The casts below are unchecked and rely on Datatype() naming the slot's real class. Only types
  // with a length or precision need the cast; the others have a fixed text.
  switch (v.Datatype()) {
    case quarn::NUMERIC: {
      const auto& n = static_cast<const NUMERIC&>(v);
      Typeof_decimal(buf, n.Data_precision, n.Data_scale);
      return;
    }
    case quarn::VARCHAR: Typeof_varchar(buf, static_cast<const VARCHAR&>(v)); return;
    case quarn::VARBINARY: Typeof_varbinary(buf, static_cast<const VARBINARY&>(v)); return;
    case quarn::VOID: buf.assign("VOID"); return;
    case quarn::BOOLEAN: buf.assign("BOOLEAN"); return;
    case quarn::BIT: buf.assign("BIT"); return;
    case quarn::TINYINT: buf.assign("TINYINT"); return;
    case quarn::SMALLINT: buf.assign("SMALLINT"); return;
    case quarn::INT: buf.assign("INT"); return;
    case quarn::BIGINT: buf.assign("BIGINT"); return;
    case quarn::MONEY: buf.assign("MONEY"); return;
    case quarn::FLOAT: buf.assign("FLOAT"); return;
    case quarn::DATE: buf.assign("DATE"); return;
    case quarn::TIME: buf.assign("TIME"); return;
    case quarn::DATETIME: buf.assign("DATETIME"); return;
    default: break;
  }
  // Reached through the default branch. Because that branch exists, compilers usually do not warn
  // about a datatype without a case, so a new one shows up only here at run time.
  quarn::Panic("unexpected datatype");
}

}  // namespace data
