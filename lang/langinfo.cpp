// The culture table: LANGINFO_MAP, built once from the compiled-in rows of
// cultures_data.inc (written by tools/gen_cultures; see README.md).
//
// Invariants once Init_lang has run:
//   1. the map holds one record per row, under the row's key, and nothing
//      else; keys are unique (a duplicate stops the process);
//   2. no record is changed afterwards, so readers need no lock.

#include <atomic>

#include "lang/culture_row.h"
#include "lang/internal.h"
#include "lang/lang.h"
#include "quarn/panic.h"

namespace lang {

namespace {

constexpr detail::Culture_row ROWS[] = {
#include "lang/cultures_data.inc"
};

Langinfo_map g_langinfo_map;
std::atomic<bool> g_built{false};

template <size_t N>
std::array<std::string, N> Texts(const char* const (&list)[N]) {
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; i++) out[i] = list[i];
  return out;
}

}  // namespace

const Langinfo_map& LANGINFO_MAP = g_langinfo_map;

namespace detail {

void Build_langinfo_map() {
  g_langinfo_map.reserve(std::size(ROWS));
  for (const Culture_row& r : ROWS) {
    auto li = std::make_shared<Langinfo>();
    li->Lng_locale_name = r.locale_name;
    li->Lng_locale_description = r.description;
    li->Lng_daynames = Texts(r.daynames);
    li->Lng_daynames_abbr = Texts(r.daynames_abbr);
    li->Lng_monthnames = Texts(r.monthnames);
    li->Lng_monthnames_abbr = Texts(r.monthnames_abbr);
    li->Lng_monthnames_genitive = Texts(r.monthnames_genitive);
    li->Lng_monthnames_genitive_abbr = Texts(r.monthnames_genitive_abbr);
    li->Lng_AM_symbol = r.am_symbol;
    li->Lng_PM_symbol = r.pm_symbol;
    li->Lng_firstdayofweek = r.firstdayofweek;
    li->Lng_date_separator = r.date_separator;
    li->Lng_time_separator = r.time_separator;
    li->Lng_datetime_pattern_full = r.datetime_pattern_full;
    li->Lng_date_pattern_long = r.date_pattern_long;
    li->Lng_date_pattern_short = r.date_pattern_short;
    li->Lng_time_pattern_long = r.time_pattern_long;
    li->Lng_time_pattern_short = r.time_pattern_short;
    li->Lng_DMY = r.dmy;
    li->Lng_number_decimal_point = r.number_decimal_point;
    li->Lng_number_group_separator = r.number_group_separator;
    li->Lng_number_grouping.assign(r.number_grouping, r.number_grouping + r.number_grouping_len);
    bool inserted = g_langinfo_map.emplace(r.key, std::move(li)).second;
    quarn::Assert(inserted);
  }
  g_built.store(true, std::memory_order_release);
}

}  // namespace detail

std::shared_ptr<const Langinfo> Find_langinfo(std::string_view key) {
  // A lookup before start-up has built the table is a bug of the caller,
  // not a missing culture.
  quarn::Assert(g_built.load(std::memory_order_acquire));
  auto it = g_langinfo_map.find(key);
  if (it == g_langinfo_map.end()) return nullptr;
  return it->second;
}

}  // namespace lang
