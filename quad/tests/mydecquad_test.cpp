// The decimal layer against Python's decimal module (arith_cases.tsv, made by
// gen_arith_cases.py), and the layer's own outputs: the quantizer tables,
// the text, digit and raw forms, and the allocation contracts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quad/mydecquad.h"
#include "quad/quad.h"
#include "platform/test_data_dir.h"

namespace quad {
namespace {

// A rejected operand is recorded as a failure of the running test, yet a value still comes back:
// gtest's fatal ASSERT macros cannot be used in a function that returns a result.
decQuad Parse(const std::string& text) {
  const Ret_decQuad r = mdq_parse(text.c_str());
  EXPECT_EQ(r.mdqerr, 0u) << "operand " << text;
  return r.val;
}

// The string is built from the returned length, so the count that mdq_to_string reports is tested
// along with the characters.
std::string Sci(decQuad q) {
  char buf[DECQUAD_String];
  const size_t n = mdq_to_string(q, buf);
  return std::string(buf, n);
}

// An empty field between two tabs is kept, but getline yields nothing after a final tab. A line
// whose last column is empty therefore comes out one field short.
std::vector<std::string> Split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

struct Peer_case {
  std::string op;
  uint16_t precision;
  uint16_t scale;
  std::string a;
  std::string b;
  // The layer's own code, 0 for success; the message id seen through the wrappers is 1069 higher.
  uint32_t code;
  // The value's text on success, "-" on failure, and the comparison's number for compare.
  std::string result;
  int line;
};

std::vector<Peer_case> Load_peer_cases() {
  std::ifstream in(std::string(Quarn_test_data_dir()) + "/arith_cases.tsv");
  // Not fatal here: a missing file gives an empty list, which the size check in
  // LayerMatchesPythonDecimal then rejects.
  EXPECT_TRUE(in.good()) << "arith_cases.tsv not found";
  std::vector<Peer_case> cases;
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    // Counted before comments and blank lines are skipped, so the number in a failure message is
    // the real position in the data file.
    no++;
    if (line.empty() || line[0] == '#') continue;
    const auto f = Split_tabs(line);
    // The indexing below reads up to f[6], so a line with another field count is reported and
    // dropped.
    if (f.size() != 7) {
      ADD_FAILURE() << "bad line " << no << ": " << line;
      continue;
    }
    // The columns are op, precision, scale, a, b, code and result. The marker <empty> stands for a
    // zero-length operand, which fromstr must be able to receive.
    cases.push_back({f[0], static_cast<uint16_t>(std::stoi(f[1])), static_cast<uint16_t>(std::stoi(f[2])),
                     f[3] == "<empty>" ? "" : f[3], f[4], static_cast<uint32_t>(std::stoul(f[5])), f[6], no});
  }
  return cases;
}

// Runs one case through the layer; returns the code and the result text.
std::pair<uint32_t, std::string> Run_layer(const Peer_case& c) {
  // A comparison has no error code, so 0 is returned and its numeric result travels as text.
  if (c.op == "compare") return {0, std::to_string(mdq_compare(Parse(c.a), Parse(c.b)))};
  if (c.op == "fromstr") {
    // The operand goes in unparsed, because malformed text is among the inputs tested. The callee
    // takes over the C string and frees it.
    const Ret_decQuad r = mdq_from_bytes_and_free(c.precision, c.scale, Byteslice2Cstring(c.a));
    return {r.mdqerr, r.mdqerr == 0 ? Sci(r.val) : "-"};
  }
  Ret_decQuad r{};
  const decQuad a = Parse(c.a);
  // Copy has one operand, so column b is not parsed for it.
  if (c.op == "copy") {
    r = mdq_copy(c.precision, c.scale, a);
  } else {
    const decQuad b = Parse(c.b);
    if (c.op == "add") r = mdq_add(c.precision, c.scale, a, b);
    else if (c.op == "subtract") r = mdq_subtract(c.precision, c.scale, a, b);
    else if (c.op == "multiply") r = mdq_multiply(c.precision, c.scale, a, b);
    else if (c.op == "divide") r = mdq_divide(c.precision, c.scale, a, b);
    else ADD_FAILURE() << "unknown op " << c.op;
  }
  return {r.mdqerr, r.mdqerr == 0 ? Sci(r.val) : "-"};
}

// The same case through the value wrappers: the message must be 1069 + code
// and `out` must keep its old value on failure.
void Check_wrapper(const Peer_case& c, uint32_t code, const std::string& text, int& failures) {
  if (c.op == "compare") return;
  MyQuad sentinel{Parse("-42.125")};
  // Starts as a copy of the sentinel, so any write made by a failing call shows up in the byte
  // comparison below.
  MyQuad out = sentinel;
  quarn::Err err;
  if (c.op == "fromstr") {
    err = From_string(out, c.precision, c.scale, c.a);
  } else {
    const MyQuad a{Parse(c.a)};
    if (c.op == "copy") {
      err = Copy(out, c.precision, c.scale, a);
    } else {
      const MyQuad b{Parse(c.b)};
      if (c.op == "add") err = Add(out, c.precision, c.scale, a, b);
      else if (c.op == "subtract") err = Subtract(out, c.precision, c.scale, a, b);
      else if (c.op == "multiply") err = Multiply(out, c.precision, c.scale, a, b);
      else err = Divide(out, c.precision, c.scale, a, b);
    }
  }
  bool ok;
  if (code == 0) {
    ok = err == nullptr && Sci(out.mq_val) == text;
  } else {
    // The null test comes first because the later terms dereference err. As an example, divide's
    // code 7 must arrive as message 1076.
    ok = err != nullptr && err->Message_id == static_cast<quarn::Message_id_t>(1069 + code) &&
         err->Category_id == quarn::ERROR_ARITH && err->Severity_id == quarn::ERROR_BATCH_ABORT &&
         std::memcmp(out.mq_val.bytes, sentinel.mq_val.bytes, 16) == 0;
  }
  // Every failure is counted, but only the first twenty are printed, so one broken rule does not
  // flood the log.
  if (!ok && ++failures <= 20) {
    ADD_FAILURE() << "wrapper, line " << c.line << ": " << c.op << " (" << c.precision << "," << c.scale
                  << ") " << c.a << " " << c.b << " code " << code
                  << (err ? " got message " + std::to_string(err->Message_id) : " got no error");
  }
}

TEST(PeerArithmetic, LayerMatchesPythonDecimal) {
  const auto cases = Load_peer_cases();
  // Without this floor an empty or truncated data file would pass, since the loop would have
  // little or nothing to check.
  ASSERT_GT(cases.size(), 4000u);
  int failures = 0;
  int wrapper_failures = 0;
  for (const auto& c : cases) {
    const auto [code, text] = Run_layer(c);
    if (code != c.code || text != c.result) {
      if (++failures <= 20) {
        ADD_FAILURE() << "line " << c.line << ": " << c.op << " (" << c.precision << "," << c.scale << ") "
                      << c.a << " " << c.b << ": want " << c.code << " " << c.result << ", got " << code
                      << " " << text;
      }
      // The wrapper is checked only against a layer result that already matched the file;
      // otherwise one fault would be reported twice.
      continue;
    }
    Check_wrapper(c, code, text, wrapper_failures);
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrapper_failures, 0);
}

TEST(PeerArithmetic, DataCoversEveryOutcome) {
  // A regenerated file must still exercise the failure paths, not only
  // successes.
  std::map<std::string, int> seen;
  // Keys join operation and code, such as "divide/7". Looking up an absent key below yields 0,
  // which fails the check.
  for (const auto& c : Load_peer_cases()) seen[c.op + "/" + std::to_string(c.code)]++;
  for (const char* key : {"add/0", "add/3", "subtract/0", "multiply/0", "multiply/3", "divide/0", "divide/7",
                          "divide/11", "copy/0", "copy/3", "fromstr/0", "fromstr/1", "fromstr/2", "fromstr/12",
                          "compare/0"}) {
    EXPECT_GT(seen[key], 0) << key;
  }
}

TEST(Layer, QuantizerTables) {
  // Entry k must be exactly 10^-k with coefficient 1. The raw text shows coefficient and exponent
  // separately, so an equal value with another exponent would not pass.
  for (int k = 0; k <= DECQUAD_Pmax; k++) {
    EXPECT_EQ((MyQuad{G_DECQUAD_QUANTIZER[k]}).String_raw(), k == 0 ? "1" : "1e-" + std::to_string(k));
  }
  // This table runs one entry further, up to 10^35.
  for (int k = 0; k <= DECQUAD_Pmax + 1; k++) {
    EXPECT_EQ((MyQuad{G_DECQUAD_INTEGRAL_PART_QUANTIZER[k]}).String_raw(), k == 0 ? "1" : "1e" + std::to_string(k));
  }
  // A second start-up leaves the tables as they were.
  decQuad before[DECQUAD_Pmax + 1];
  std::memcpy(before, G_DECQUAD_QUANTIZER, sizeof before);
  EXPECT_EQ(mdq_init(), 0);
  EXPECT_EQ(std::memcmp(before, G_DECQUAD_QUANTIZER, sizeof before), 0);
}

TEST(Layer, ScientificText) {
  // Plain notation ends at an adjusted exponent of -6: 0.000001 stays as it is, 0.0000001 becomes
  // 1E-7. The last row is the longest form, 42 characters, which with the terminator fills
  // DECQUAD_String.
  const std::pair<const char*, const char*> cases[] = {
      {"1E+3", "1E+3"},         {"1.5E-40", "1.5E-40"}, {"Inf", "Infinity"},  {"-Infinity", "-Infinity"},
      {"NaN", "NaN"},           {"0.000001", "0.000001"}, {"0.0000001", "1E-7"}, {"-0.00", "-0.00"},
      {"-9.999999999999999999999999999999999E-6143", "-9.999999999999999999999999999999999E-6143"},
  };
  for (const auto& [in, want] : cases) {
    const Ret_str s = mdq_to_mallocated_QuadToString(Parse(in));
    EXPECT_EQ(std::string(s.s), want);
    // The length excludes the terminator. The text is malloc'ed, so the caller must free it.
    EXPECT_EQ(s.length, std::strlen(want));
    std::free(s.s);
  }
}

TEST(Layer, RawText) {
  // The raw form is the integer coefficient followed by its exponent, which is left out when it is
  // 0. A zero loses its sign but keeps its exponent, so -0.00 gives 0e-2.
  const std::pair<const char*, const char*> cases[] = {
      {"1.50", "150e-2"}, {"12E+3", "12e3"}, {"-Inf", "-Inf"}, {"Inf", "+Inf"}, {"NaN", "Nan"},
      {"0", "0"},         {"-0.00", "0e-2"}, {"-7", "-7"},     {"0E+5", "0e5"},
  };
  for (const auto& [in, want] : cases) {
    const Ret_str s = mdq_to_mallocated_string_raw(Parse(in));
    EXPECT_EQ(std::string(s.s, s.length), want) << in;
    EXPECT_EQ(s.s[s.length], '\0');
    std::free(s.s);
  }
}

TEST(Layer, DigitsSignAndExponent) {
  struct Case {
    const char* in;
    uint32_t code;
    size_t capacity;
    int32_t exp;
    uint32_t sign;
    const char* tail;  // last digits of the 34
  };
  // 12.50 is coefficient 1250 with exponent -2. Infinity and NaN report codes 1 and 2 with
  // capacity 0, and the sign is 0 for a NaN and for a negative zero.
  const Case cases[] = {
      {"12.50", 0, 34, -2, 0, "1250"}, {"-0.007", 0, 34, -3, 1, "0007"}, {"-0.00", 0, 34, -2, 0, "0000"},
      {"Inf", 1, 0, 0, 0, "0000"},     {"-NaN", 2, 0, 0, 0, "0000"},    {"5E+3", 0, 34, 3, 0, "0005"},
  };
  for (const auto& c : cases) {
    const Ret_BCD r = mdq_to_mallocated_BCD(Parse(c.in));
    ASSERT_NE(r.BCD, nullptr) << c.in;  // allocated even for a non-finite value
    EXPECT_EQ(r.mdqerr, c.code) << c.in;
    EXPECT_EQ(r.capacity, c.capacity) << c.in;
    EXPECT_EQ(r.exp, c.exp) << c.in;
    EXPECT_EQ(r.sign, c.sign) << c.in;
    std::string digits;
    // Each byte holds one digit as a number from 0 to 9, not as a character.
    for (int i = 0; i < DECQUAD_Pmax; i++) digits += static_cast<char>('0' + r.BCD[i]);
    EXPECT_EQ(digits.substr(30), c.tail) << c.in;
    // Digits are right-aligned in the 34 places, so short coefficients have leading zeros.
    EXPECT_EQ(digits.substr(0, 30), std::string(30, '0')) << c.in;
    std::free(r.BCD);
  }
}

// The texts cover success, a syntax error, a non-finite value and a precision failure. Each call
// gets its own copy because the callee has already released the previous one.
TEST(Layer, ParsingFreesItsTextOnEveryPath) {
  // Under the address sanitizer a leak or a double free here fails the run.
  for (const char* text : {"12.5", "bad", "Inf", "1E+40"}) {
    (void)mdq_from_bytes_and_free(5, 2, Byteslice2Cstring(text));
    (void)mdq_from_bytes_with_implied_p_s_and_free(Byteslice2Cstring(text));
  }
}

// Swapped operands would give -7.5 and 0.40.
TEST(Layer, SubtractAndDivideOperandOrder) {
  EXPECT_EQ(Sci(mdq_subtract(5, 1, Parse("10"), Parse("2.5")).val), "7.5");
  EXPECT_EQ(Sci(mdq_divide(5, 2, Parse("10"), Parse("4")).val), "2.50");
}

// The first product has exponent 6145, above decimal128's largest, 6144. The second has -6243,
// below its smallest nonzero value, 1E-6176.
TEST(Layer, OverflowAloneIsAnInfinityAndUnderflowAloneIsNoError) {
  // 9E+6144 * 10 overflows to Infinity (code 1, not 8).
  EXPECT_EQ(mdq_multiply(34, 0, Parse("9E+6144"), Parse("10")).mdqerr, 1u);
  // 1E-6143 * 1E-100 underflows to a subnormal zero, which rescales to 0.00.
  const Ret_decQuad r = mdq_multiply(5, 2, Parse("1E-6143"), Parse("1E-100"));
  EXPECT_EQ(r.mdqerr, 0u);
  EXPECT_EQ(Sci(r.val), "0.00");
}

}  // namespace
}  // namespace quad
