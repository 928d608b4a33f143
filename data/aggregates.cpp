// Aggregate steps.  The frame (first error stays, input errors reach the
// accumulator, NULL inputs are skipped, a NULL accumulator starts) is one
// function; each family adds only its start and its combination, so the
// members of a family behave alike by construction.
#include "data/aggregates.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "mstr/mstr.h"
#include "quad/quad.h"
#include "quarn/panic.h"

namespace data {
namespace {

Err Arith_error(quarn::Message_id_t m) { return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT); }

// The frame's steps (first error stays, input errors, NULL inputs, the
// start), shared with the inline integer steps.
using int_steps::Row_settled;
using int_steps::Started;

// The start is fitted to the accumulator's scale like every store into a
// decimal slot; with the accumulator the decorator makes (precision 34, the
// input's scale) this is the input's value unchanged.
template <class D>
void Sum_decimal(D* acc, const D* in) {
  if (Row_settled(acc, in)) return;
  Err e = Started(acc) ? quad::Copy(acc->data_val, acc->Data_precision, acc->Data_scale, in->data_val)
                       : quad::Add_to(acc->data_val, acc->Data_precision, acc->Data_scale, in->data_val);
  if (e) acc->data_error = std::move(e);
}

enum class Extreme { min, max };

template <Extreme E>
constexpr bool Replaces(int order_of_input) {
  return E == Extreme::min ? order_of_input < 0 : order_of_input > 0;
}

template <Extreme E, class D>
void Extreme_decimal(D* acc, const D* in) {
  if (Row_settled(acc, in)) return;
  if (Started(acc) || Replaces<E>(quad::Compare(in->data_val, acc->data_val))) acc->data_val = in->data_val;
}

// Unsigned bytes; a proper prefix orders first.
int Order_bytes(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return (a.size() > b.size()) - (a.size() < b.size());
}

template <Extreme E>
void Extreme_bytes(VARBINARY* acc, const VARBINARY* in) {
  if (Row_settled(acc, in)) return;
  if (Started(acc) || Replaces<E>(Order_bytes(in->data_val, acc->data_val))) acc->data_val.assign(in->data_val);
}

template <Extreme E>
void Extreme_text(VARCHAR* acc, const VARCHAR* in, SYSCOLLATOR* c) {
  c->Resolve();
  if (acc->data_error) return;
  if (in->data_error) {
    acc->data_error = in->data_error;
    return;
  }
  if (c->data_error) {
    acc->data_error = c->data_error;
    return;
  }
  if (in->data_NULL_flag) return;
  // A collator slot is never NULL; comparing without a collator would be a
  // fault of the caller, not a matter of SQL data.
  quarn::Assert(c->data_cached_collator != nullptr);
  if (Started(acc) || Replaces<E>(mstr::Compare(in->data_val, acc->data_val, c->Collator())))
    acc->data_val.assign(in->data_val);
}

}  // namespace

void Sysfunc_aggr_sum_NUMERIC(NUMERIC* acc, const NUMERIC* in) { Sum_decimal(acc, in); }
void Sysfunc_aggr_sum_NUMERIC(MONEY* acc, const MONEY* in) { Sum_decimal(acc, in); }

void Sysfunc_aggr_sum_FLOAT(FLOAT* acc, const FLOAT* in) {
  if (Row_settled(acc, in)) return;
  if (Started(acc)) {
    acc->data_val = in->data_val;
    return;
  }
  const double x = in->data_val + acc->data_val;
  if (std::isnan(x)) {
    acc->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_NAN);
  } else if (std::isinf(x)) {
    acc->data_error = Arith_error(quarn::ERROR_SQLDATA_FLOAT_INFINITE);
  } else {
    acc->data_val = x;
  }
}

void Sysfunc_aggr_min_NUMERIC(NUMERIC* acc, const NUMERIC* in) { Extreme_decimal<Extreme::min>(acc, in); }
void Sysfunc_aggr_min_NUMERIC(MONEY* acc, const MONEY* in) { Extreme_decimal<Extreme::min>(acc, in); }
void Sysfunc_aggr_max_NUMERIC(NUMERIC* acc, const NUMERIC* in) { Extreme_decimal<Extreme::max>(acc, in); }
void Sysfunc_aggr_max_NUMERIC(MONEY* acc, const MONEY* in) { Extreme_decimal<Extreme::max>(acc, in); }

void Sysfunc_aggr_min_VARBINARY(VARBINARY* acc, const VARBINARY* in) { Extreme_bytes<Extreme::min>(acc, in); }
void Sysfunc_aggr_max_VARBINARY(VARBINARY* acc, const VARBINARY* in) { Extreme_bytes<Extreme::max>(acc, in); }

void Sysfunc_aggr_min_VARCHAR(VARCHAR* acc, const VARCHAR* in, SYSCOLLATOR* c) {
  Extreme_text<Extreme::min>(acc, in, c);
}
void Sysfunc_aggr_max_VARCHAR(VARCHAR* acc, const VARCHAR* in, SYSCOLLATOR* c) {
  Extreme_text<Extreme::max>(acc, in, c);
}

}  // namespace data
