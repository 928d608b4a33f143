// Binary values: literals, concatenation, assignment, length and fitting.
// See binary.h for the rules.
#include "data/binary.h"

#include <string>

#include "mbin/mbin.h"
#include "quarn/panic.h"

namespace data {

namespace {

// The category comes from the caller because one message serves both a bad literal (syntax) and a
// failing operator (arithmetic). The arguments enter the message as length, then bound.
Err Overflow(quarn::Category_at category, int64_t length, int64_t bound) {
  return quarn::New_Error(category, quarn::ERROR_SQLDATA_VARBINARY_OVERFLOW, quarn::ERROR_BATCH_ABORT,
                          length, bound);
}

}  // namespace

std::pair<std::unique_ptr<VARBINARY>, Err> New_literal_VARBINARY(std::string_view text) {
  quarn::Assert(text.size() % 2 == 0);
  // A text shorter than the prefix is left to Hexa2bin, which refuses it.
  const size_t count = text.size() >= 2 ? (text.size() - 2) / 2 : 0;
  // The bound is tested before the count is narrowed to 16 bits below: 70000 bytes would wrap to a
  // precision of 4464.
  if (count > VARBINARY_LITERAL_MAX_BYTES) {
    return {nullptr, Overflow(quarn::ERROR_SQL_SYNTAX, static_cast<int64_t>(count), VARBINARY_LITERAL_MAX_BYTES)};
  }
  const uint16_t precision = count == 0 ? 1 : static_cast<uint16_t>(count);
  auto s = std::make_unique<VARBINARY>(quarn::KIND_RO_LEAF, precision);
  if (Err e = mbin::Hexa2bin(s->data_val, text)) return {nullptr, e};
  return {std::move(s), nullptr};
}

void Add_VARBINARY(VARBINARY* r, const VARBINARY* a, const VARBINARY* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const size_t sum = a->data_val.size() + b->data_val.size();
  // The test comes before any write, so a refused sum leaves r's bytes intact even when r is also
  // the left operand.
  if (sum > r->Data_precision) {
    r->data_error = Overflow(quarn::ERROR_ARITH, static_cast<int64_t>(sum), r->Data_precision);
    return;
  }
  if (r == b) {
    // The right bytes must survive the left ones being written first.
    std::string right = b->data_val;
    r->data_val.assign(a->data_val);
    r->data_val.append(right);
    return;
  }
  // When r is a, the left bytes are already in place and only the append is needed.
  if (r != a) r->data_val.assign(a->data_val);
  r->data_val.append(b->data_val);
}

Err Assign_VARBINARY(VARBINARY* target, const VARBINARY* source) {
  quarn::Assert(target->Data_precision == source->Data_precision);
  // Error and NULL state are copied rather than merged, so a good source clears an earlier failure
  // of the target. Bytes move only when the source has a value; otherwise the target's old bytes
  // stay behind its error or NULL mark.
  target->data_error = source->data_error;
  target->data_NULL_flag = source->data_NULL_flag;
  if (target != source && source->Has_value()) target->data_val.assign(source->data_val);
  return target->data_error;
}

void Sysfunc_len_VARBINARY(INT* r, const VARBINARY* a) {
  if (r->process_error_and_NULL(a)) return;
  r->data_val = static_cast<int64_t>(a->data_val.size());
}

void Sysfunc_fit_no_truncate_VARBINARY(VARBINARY* r, const VARBINARY* a) {
  if (r->process_error_and_NULL(a)) return;
  const size_t length = a->data_val.size();
  if (length > r->Data_precision) {
    r->data_error = Overflow(quarn::ERROR_ARITH, static_cast<int64_t>(length), r->Data_precision);
    return;
  }
  if (r != a) r->data_val.assign(a->data_val);
}

}  // namespace data
