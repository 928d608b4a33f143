// Collation, language and pattern slots: the context operands of text
// comparisons, language-dependent date functions and LIKE.
#include <unicode/uchar.h>

#include "data/slots.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/thread_exit.h"
#include "quarn/panic.h"

namespace data {

// May be called again at no cost: a slot in error, NULL or already resolved returns at once. A
// failed lookup is stored in data_error, so the next call stops at the first test and does not
// look again.
void SYSCOLLATOR::Resolve() {
  if (data_error || data_NULL_flag || data_cached_collator) return;
  auto [coll, err] = quarn::Get_collator(data_collation_string);
  if (err) {
    data_error = std::move(err);
    return;
  }
  data_cached_collator = std::move(coll);
}

// Error and NULL slots give the marker names "error" and "null" with day 0 and no part order.
// Error is tested first and wins if both are set.
SYSLANGUAGE::Values_t SYSLANGUAGE::Values() const {
  if (data_error) return {"error", 0, ""};
  if (data_NULL_flag) return {"null", 0, ""};
  return {data_langinfo ? data_langinfo->Lng_locale_name : std::string(), data_firstdayofweek, data_DMY};
}

void SYSLANGUAGE::Set_firstdayofweek(int64_t d) {
  quarn::Assert(d >= 0 && d <= 6);
  data_firstdayofweek = d;
}

void SYSLANGUAGE::Set_DMY(std::string_view dmy) {
  quarn::Assert(dmy == "DMY" || dmy == "MDY" || dmy == "YMD");
  data_DMY = std::string(dmy);
}

// Looks the collation up at once, unlike Resolve: an unknown name gives the error and no slot,
// where Resolve would leave the error inside the slot.
std::pair<std::unique_ptr<SYSCOLLATOR>, Err> New_literal_SYSCOLLATOR_NO_LAZY(std::string_view name) {
  auto s = std::make_unique<SYSCOLLATOR>(quarn::KIND_RO_LEAF, std::string(name));
  auto [coll, err] = quarn::Get_collator(name);
  if (err) return {nullptr, err};
  s->data_cached_collator = std::move(coll);
  return {std::move(s), nullptr};
}

namespace {

int32_t Lower(int32_t c) { return u_tolower(c); }

// The last language a thread named, and its culture.
struct Last_language {
  std::string name;
  std::shared_ptr<const lang::Langinfo> info;
};
constinit thread_local Last_language* t_last_language = nullptr;

}  // namespace

std::pair<std::unique_ptr<SYSLANGUAGE>, Err> New_literal_SYSLANGUAGE_value(std::string_view name) {
  // A session names its language batch after batch: the last name found
  // and its culture are kept per thread (the tables never change once
  // built).
  Last_language& last = platform::Thread_own(t_last_language);
  std::string& last_name = last.name;
  std::shared_ptr<const lang::Langinfo>& last_info = last.info;
  std::shared_ptr<const lang::Langinfo> info;
  // The null test keeps an empty name from matching the empty last_name of a thread that has found
  // nothing yet. The names are compared as given, so the same name in another case takes the full
  // lookup below.
  if (last_info != nullptr && name == last_name) {
    info = last_info;
  } else {
    std::string key;
    mstr::Map(key, name, Lower);
    auto alias = lang::LANGUAGE_TO_TAG_MAP.find(key);
    // A name without an alias is tried as a tag itself, in lower case.
    if (alias != lang::LANGUAGE_TO_TAG_MAP.end()) key = alias->second;
    info = lang::Find_langinfo(key);
    // Only a success is remembered, so a bad name leaves the last good one in place.
    if (info != nullptr) {
      last_name = name;
      last_info = info;
    }
  }
  if (!info) {
    return {nullptr, quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_INVALID_LOCALE,
                                      quarn::ERROR_BATCH_ABORT, name)};
  }
  auto s = std::make_unique<SYSLANGUAGE>(quarn::KIND_RO_LEAF);
  // The slot gets its own copy of the first day and part order, so the setters can change them
  // without touching the shared culture. Both are read before info is moved away.
  s->data_firstdayofweek = info->Lng_firstdayofweek;
  s->data_DMY = info->Lng_DMY;
  s->data_langinfo = std::move(info);
  return {std::move(s), nullptr};
}

// Builds the slot as a literal and then only changes its kind. On failure there is no slot, hence
// the test, and the error passes through.
std::pair<std::unique_ptr<SYSLANGUAGE>, Err> New_VARIABLE_SYSLANGUAGE_value(std::string_view name) {
  auto r = New_literal_SYSLANGUAGE_value(name);
  if (r.first) r.first->Set_kind(quarn::KIND_VAR_LEAF);
  return r;
}

}  // namespace data
