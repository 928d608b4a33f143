// Text values: literals, system variables, concatenation, assignment and
// the fitting of a text into a declared length.  See text.h for the rules.
#include "data/text.h"


#include "mstr/mstr.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace data {

namespace {

int64_t Count(std::string_view s) { return static_cast<int64_t>(quarn::Utf8_count(s)); }

Err Overflow(quarn::Category_at category, int64_t count, int64_t bound) {
  return quarn::New_Error(category, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_BATCH_ABORT,
                          count, bound);
}

// Byte offset just after the first n characters of s, scanning no further
// than needed; chars receives the count of characters scanned (n, or fewer
// when s ends first).
size_t Offset_after_chars(std::string_view s, size_t n, size_t& chars) {
  size_t i = 0;
  size_t c = 0;
  while (c < n && i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : quarn::Utf8_decode(s.substr(i)).len;
    c++;
  }
  chars = c;
  return i;
}

bool All_blanks(std::string_view s) {
  for (char c : s) {
    if (c != ' ') return false;
  }
  return true;
}

// Whether a view points into the bytes of a string (so writing the string
// would move them).
bool Points_into(std::string_view v, const std::string& s) {
  const char* p = v.data();
  return !v.empty() && p >= s.data() && p < s.data() + s.size();
}

}  // namespace

Err Fit_text_no_truncate(std::string& dest, std::string_view src, uint16_t n, bool fixlen) {
  size_t chars = 0;
  size_t keep = src.size();
  if (src.size() > n) {
    // A text of more than n bytes may still have n characters or fewer.
    keep = Offset_after_chars(src, n, chars);
    if (keep < src.size() && !All_blanks(src.substr(keep))) {
      // Only the refusal needs the whole count.
      return Overflow(quarn::ERROR_ARITH, Count(src), n);
    }
  } else if (fixlen) {
    chars = static_cast<size_t>(Count(src));
  }
  if (src.data() == dest.data()) {
    dest.resize(keep);
  } else if (Points_into(src, dest)) {
    std::string copy(src.substr(0, keep));
    dest.swap(copy);
  } else {
    dest.assign(src.data(), keep);
  }
  if (fixlen && chars < n) dest.append(n - chars, ' ');
  return nullptr;
}

std::pair<std::unique_ptr<VARCHAR>, Err> New_literal_VARCHAR(std::string_view text) {
  const int64_t count = Count(text);
  if (count > VARCHAR_MAX_CHARS) return {nullptr, Overflow(quarn::ERROR_SQL_SYNTAX, count, VARCHAR_MAX_CHARS)};
  const uint16_t precision = count == 0 ? 1 : static_cast<uint16_t>(count);
  auto s = std::make_unique<VARCHAR>(quarn::KIND_RO_LEAF, precision, false);
  s->data_val.assign(text);
  return {std::move(s), nullptr};
}

std::pair<std::unique_ptr<VARCHAR>, Err> New_VARIABLE_VARCHAR_value(std::string_view text) {
  const int64_t count = Count(text);
  if (count > VARCHAR_VARIABLE_PRECISION) {
    return {nullptr, Overflow(quarn::ERROR_SQL_SYNTAX, count, VARCHAR_VARIABLE_PRECISION)};
  }
  auto s = std::make_unique<VARCHAR>(quarn::KIND_VAR_LEAF, VARCHAR_VARIABLE_PRECISION, false);
  s->data_val.assign(text);
  return {std::move(s), nullptr};
}

void Add_VARCHAR(VARCHAR* r, const VARCHAR* a, const VARCHAR* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // The right text must survive the left one being written over it.
  std::string right_copy;
  std::string_view right = b->data_val;
  if (r == b && r != a) {
    right_copy = b->data_val;
    right = right_copy;
  }
  if (r != a) r->data_val.assign(a->data_val);
  if (!right.empty()) {
    if (r->data_val.empty()) {
      r->data_val.assign(right);
    } else if (r == a && r == b) {
      right_copy = b->data_val;
      mstr::Append_nfc(r->data_val, right_copy);
    } else {
      mstr::Append_nfc(r->data_val, right);
    }
  }
  // At most 8000 bytes can never be more than 8000 characters.
  if (r->data_val.size() > VARCHAR_MAX_CHARS) {
    const int64_t count = Count(r->data_val);
    if (count > VARCHAR_MAX_CHARS) r->data_error = Overflow(quarn::ERROR_ARITH, count, VARCHAR_MAX_CHARS);
  }
}

Err Assign_VARCHAR(VARCHAR* target, const VARCHAR* source) {
  quarn::Assert(target->Data_precision == source->Data_precision &&
                target->Data_fixlen_flag == source->Data_fixlen_flag);
  target->data_error = source->data_error;
  target->data_NULL_flag = source->data_NULL_flag;
  if (target != source && source->Has_value()) target->data_val.assign(source->data_val);
  return target->data_error;
}

Err Assign_VARCHAR_value(VARCHAR* target, std::string_view text) {
  quarn::Assert(!target->Data_fixlen_flag);
  const int64_t count = Count(text);
  if (count > target->Data_precision) {
    target->data_error = Overflow(quarn::ERROR_ARITH, count, target->Data_precision);
    return target->data_error;
  }
  target->Set_value_state();
  if (Points_into(text, target->data_val)) {
    std::string copy(text);
    target->data_val.swap(copy);
  } else {
    target->data_val.assign(text);
  }
  return nullptr;
}

Err Assign_VARCHAR_bytes(VARCHAR* target, std::string_view bytes, bool normalise) {
  const size_t n = target->Data_precision;
  // A field this long cannot fit; refuse it before normalising anything.
  if (bytes.size() > 4 * n) {
    target->data_error = Overflow(quarn::ERROR_ARITH, Count(bytes), target->Data_precision);
    return target->data_error;
  }
  target->Set_value_state();
  std::string copy;
  if (Points_into(bytes, target->data_val)) {
    copy.assign(bytes);
    bytes = copy;
  }
  target->data_val.clear();
  if (normalise) {
    // Appending to an empty text yields the NFC form; an NFC text comes
    // back unchanged.
    mstr::Append_nfc(target->data_val, bytes);
  } else {
    target->data_val.assign(bytes);
  }
  const int64_t count = Count(target->data_val);
  if (count > target->Data_precision) {
    target->data_error = Overflow(quarn::ERROR_ARITH, count, target->Data_precision);
    return target->data_error;
  }
  if (target->Data_fixlen_flag && count < target->Data_precision) {
    target->data_val.append(static_cast<size_t>(target->Data_precision - count), ' ');
  }
  return nullptr;
}

void Assign_VARCHAR_empty_string(VARCHAR* target) {
  target->Set_value_state();
  target->data_val.clear();
  if (target->Data_fixlen_flag) target->data_val.append(target->Data_precision, ' ');
}

}  // namespace data
