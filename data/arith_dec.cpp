// FLOAT, NUMERIC and MONEY arithmetic; see arith_dec.h for the contract.
#include "data/arith_dec.h"

#include <cmath>

#include "quarn/panic.h"

namespace data {

namespace {

// Both Store_float and Divide_FLOAT end here on a failure. Only data_error is written, so r keeps
// its earlier value; cold and noinline keep the building of the error out of the operators' fast
// path.
[[gnu::cold, gnu::noinline]] void Fail(Header* r, quarn::Message_id_t m) {
  r->data_error = quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

// The last step of every FLOAT operator: only a finite result is stored.
inline void Store_float(FLOAT* r, double v) {
  // One test catches NaN and both infinities before r is touched. 1e308 * 10 gives an infinity and
  // takes the INFINITE message; finite operands with a nonzero divisor cannot produce a NaN, so
  // that message needs an operand that was already not finite.
  if (!std::isfinite(v)) [[unlikely]] {
    Fail(r, std::isnan(v) ? quarn::ERROR_SQLDATA_FLOAT_NAN : quarn::ERROR_SQLDATA_FLOAT_INFINITE);
    return;
  }
  r->data_val = v;
}

// The decimal layer writes the target only on success, so a failure leaves
// the result's previous value in place.
template <class D>
void Unary_minus_dec(D* r, const D* a) {
  if (r->process_error_and_NULL(a)) return;
  // Precision and scale are read from r, not from the operand, so they must be set before the
  // call. The returned error is stored either way; null means success.
  r->data_error = quad::Unary_minus(r->data_val, r->Data_precision, r->Data_scale, a->data_val);
}
template <class D>
void Add_dec(D* r, const D* a, const D* b) {
  if (r->process_error_and_NULL(a, b)) return;
  r->data_error = quad::Add(r->data_val, r->Data_precision, r->Data_scale, a->data_val, b->data_val);
}
template <class D>
void Subtract_dec(D* r, const D* a, const D* b) {
  if (r->process_error_and_NULL(a, b)) return;
  r->data_error = quad::Subtract(r->data_val, r->Data_precision, r->Data_scale, a->data_val, b->data_val);
}
template <class D>
void Multiply_dec(D* r, const D* a, const D* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // The product can have more decimals than r: MONEY 1.2345 * 1.0001 is exactly 1.23462345 and is
  // stored as 1.2346.
  r->data_error = quad::Multiply(r->data_val, r->Data_precision, r->Data_scale, a->data_val, b->data_val);
}
template <class D>
void Divide_dec(D* r, const D* a, const D* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // Unlike Divide_FLOAT there is no zero test here: quad::Divide reports a zero divisor through
  // the error it returns. At scale 4, 2 / 3 is stored as 0.6667.
  r->data_error = quad::Divide(r->data_val, r->Data_precision, r->Data_scale, a->data_val, b->data_val);
}

}  // namespace

void Unary_minus_FLOAT(FLOAT* r, const FLOAT* a) {
  if (r->process_error_and_NULL(a)) return;
  Store_float(r, -a->data_val);
}

void Add_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  Store_float(r, a->data_val + b->data_val);
}

void Subtract_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  Store_float(r, a->data_val - b->data_val);
}

void Multiply_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  Store_float(r, a->data_val * b->data_val);
}

void Divide_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // -0.0 == 0.0, so both zeros are refused here.
  if (b->data_val == 0.0) [[unlikely]] {
    // This has to come before the division: 5 / 0 would reach Store_float as an infinity and 0 / 0
    // as a NaN, and both would be reported with the wrong message.
    Fail(r, quarn::ERROR_SQLDATA_FLOAT_DIVIDE_BY_ZERO);
    return;
  }
  Store_float(r, a->data_val / b->data_val);
}

void Unary_minus_NUMERIC(NUMERIC* r, const NUMERIC* a) { Unary_minus_dec(r, a); }
void Add_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b) { Add_dec(r, a, b); }
void Subtract_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b) { Subtract_dec(r, a, b); }
void Multiply_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b) { Multiply_dec(r, a, b); }
void Divide_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b) { Divide_dec(r, a, b); }

void Unary_minus_NUMERIC(MONEY* r, const MONEY* a) { Unary_minus_dec(r, a); }
void Add_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b) { Add_dec(r, a, b); }
void Subtract_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b) { Subtract_dec(r, a, b); }
void Multiply_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b) { Multiply_dec(r, a, b); }
void Divide_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b) { Divide_dec(r, a, b); }

Err Assign_NUMERIC(NUMERIC* dst, const NUMERIC* src) {
  // The value is copied below without rescaling, so a source of another scale could leave digits
  // the variable's declared type does not allow.
  quarn::Assert(dst->Data_precision == src->Data_precision && dst->Data_scale == src->Data_scale);
  // All three fields are copied even when the source is NULL or in error, so the variable's old
  // value is lost here, whereas a failing operator keeps it.
  dst->data_error = src->data_error;
  dst->data_NULL_flag = src->data_NULL_flag;
  dst->data_val = src->data_val;
  return dst->data_error;
}

}  // namespace data
