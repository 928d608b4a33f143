// Builders shared by the integer, decimal and cast tests: slots from plain
// values, and the outcome of a result slot as one short text ("42",
// "12.50", "NULL", "E1072") so that tables can state it in one column.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/slots.h"
#include "quad/quad.h"
#include "quarn/sprintf.h"
#include "platform/test_data_dir.h"

namespace data::numtest {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

inline Err An_error(quarn::Message_id_t m = quarn::ERROR_FOR_TESTING) {
  return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

// An integer-layout slot (BIT, TINYINT .. BIGINT) holding v.
template <class S>
std::unique_ptr<S> Int(int64_t v, Kind_t k = KIND_RO_LEAF) {
  auto s = std::make_unique<S>(k);
  s->data_val = v;
  return s;
}

inline std::unique_ptr<FLOAT> Float(double v, Kind_t k = KIND_RO_LEAF) {
  auto s = std::make_unique<FLOAT>(k);
  s->data_val = v;
  return s;
}

// A NUMERIC(p, s) slot holding the text's value at that scale (asserted
// to fit).
inline std::unique_ptr<NUMERIC> Num(std::string_view text, uint16_t p, uint16_t s, Kind_t k = KIND_RO_LEAF) {
  auto slot = std::make_unique<NUMERIC>(k, p, s);
  Err err = quad::From_string(slot->data_val, p, s, text);
  EXPECT_EQ(err, nullptr) << "bad test value " << text;
  return slot;
}

inline std::unique_ptr<MONEY> Money(std::string_view text, Kind_t k = KIND_RO_LEAF) {
  auto slot = std::make_unique<MONEY>(k);
  Err err = quad::From_string(slot->data_val, 19, 4, text);
  EXPECT_EQ(err, nullptr) << "bad test value " << text;
  return slot;
}

template <class S>
std::unique_ptr<S> Null_of(std::unique_ptr<S> s) {
  s->Set_NULL_state();
  return s;
}

template <class S>
std::unique_ptr<S> Failed(std::unique_ptr<S> s, Err e = An_error()) {
  s->data_error = std::move(e);
  return s;
}

// "E<id>" for an error, "NULL", else the value's text.
inline std::string State_prefix(const Header& h, bool& settled) {
  settled = true;
  if (h.data_error) return "E" + std::to_string(h.data_error->Message_id);
  if (h.data_NULL_flag) return "NULL";
  settled = false;
  return "";
}

template <class S>
std::string Outcome(const S& s) {
  bool settled;
  std::string head = State_prefix(s, settled);
  if (settled) return head;
  if constexpr (requires { s.data_val.mq_val; }) {
    return s.data_val.String();
  } else if constexpr (requires { s.data_val.seconds; }) {
    return s.data_val.String();
  } else if constexpr (std::is_same_v<decltype(s.data_val), double>) {
    return quarn::Format_float_shortest(s.data_val);
  } else {
    return std::to_string(s.data_val);
  }
}

// The message text of the slot's error ("" when none).
inline std::string Message(const Header& h) { return h.data_error ? h.data_error->Error_short() : std::string(); }

// The digits after the point of a decimal text ("-12.50" has 2).
inline uint16_t Scale_of(std::string_view text) {
  size_t dot = text.find('.');
  return dot == std::string_view::npos ? 0 : static_cast<uint16_t>(text.size() - dot - 1);
}

// One line of arith_dec_cases.tsv (made by gen_arith_dec_cases.py from
// Python's decimal module).
struct Peer_case {
  std::string kind;
  int precision = 0, scale = 0;  // 0 where unused
  std::string a, b, want;
};

inline std::vector<Peer_case> Peer_cases(std::string_view kind_prefix = "") {
  std::vector<Peer_case> out;
  std::ifstream in(std::string(Quarn_test_data_dir()) + "/arith_dec_cases.tsv");
  EXPECT_TRUE(in.good()) << "arith_dec_cases.tsv not found";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Peer_case c;
    std::string p, s;
    std::getline(fields, c.kind, '\t');
    std::getline(fields, p, '\t');
    std::getline(fields, s, '\t');
    std::getline(fields, c.a, '\t');
    std::getline(fields, c.b, '\t');
    std::getline(fields, c.want, '\t');
    if (p != "-") c.precision = std::stoi(p);
    if (s != "-") c.scale = std::stoi(s);
    if (c.kind.starts_with(kind_prefix)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace data::numtest
