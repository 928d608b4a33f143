/*
 * Turns datatypes and table-definition codes into display text and counts the characters of UTF-8
 * strings; each Code_text overload hands its value and its nameable enumerators to one shared
 * template.
 */
#include "ast/printer_text.h"

#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace ast {

std::string Type_text(quarn::Datatype_t t, uint16_t precision, uint16_t scale, bool fixlen) {
  switch (t) {
    case quarn::VARBINARY: return quarn::Sprintf("VARBINARY(%d)", precision);
    case quarn::CHAR: return quarn::Sprintf("CHAR(%d)", precision);
    // With fixlen set, a VARCHAR is shown as CHAR: precision 3 gives CHAR(3).
    case quarn::VARCHAR: return quarn::Sprintf(fixlen ? "CHAR(%d)" : "VARCHAR(%d)", precision);
    case quarn::NUMERIC: return quarn::Sprintf("NUMERIC(%d, %d)", precision, scale);
    default: break;
  }
  return quarn::Name_or_number(t);
}

size_t Text_width(std::string_view s) {
  size_t n = 0;
  // i moves by the bytes each decode consumed while n counts one character, so a len of 0 would
  // keep the loop from ending.
  for (size_t i = 0; i < s.size(); n++) i += quarn::Utf8_decode(s.substr(i)).len;
  return n;
}

namespace {

// quarn::String is called only for a listed value; an enumerator left out of the caller's list
// prints as its number.
template <class E>
std::string named_or_number(E v, std::initializer_list<E> known) {
  for (E k : known)
    if (k == v) return quarn::String(v);
  return quarn::Sprintf("%d", static_cast<int64_t>(v));
}

}  // namespace

std::string Code_text(quarn::Td_index_type_t v) {
  return named_or_number(v, {quarn::TD_PRIMARY_KEY, quarn::TD_UNIQUE, quarn::TD_INDEX});
}
std::string Code_text(quarn::Td_cluster_type_t v) {
  return named_or_number(v, {quarn::TD_CLUSTER_TYPE_UNDEFINEDY, quarn::TD_CLUSTERED, quarn::TD_NONCLUSTERED});
}
std::string Code_text(quarn::Durability_t v) {
  return named_or_number(v, {quarn::DURABILITY_PERMANENT, quarn::DURABILITY_TEMPORARY, quarn::DURABILITY_FLASH});
}
std::string Code_text(quarn::Td_status_t v) {
  return named_or_number(v, {quarn::TD_STATUS_BEING_CREATED, quarn::TD_STATUS_VALID, quarn::TD_STATUS_BEING_DROPPED,
                             quarn::TD_STATUS_CORRUPTED});
}

}  // namespace ast
