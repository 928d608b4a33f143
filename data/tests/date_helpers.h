// Date values for the date-function and CONVERT tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "data/slots.h"
#include "mdat/mdat.h"

namespace data::date_fixtures {

// A date-time text read year first ("2020-01-31 10:15", "10:30").
inline mdat::MyDatetime Dt(std::string_view text) {
  auto [v, e] = mdat::Parse(text, "YMD", 0, mdat::PARSE_MODE_DATETIME);
  EXPECT_EQ(e, nullptr) << text;
  return v;
}

// A literal DATE, TIME or DATETIME slot holding the text's value.
template <class S>
std::unique_ptr<S> Slot_at(std::string_view text) {
  auto s = std::make_unique<S>(quarn::KIND_RO_LEAF);
  s->data_val = Dt(text);
  return s;
}

}  // namespace data::date_fixtures
