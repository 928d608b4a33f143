// Wire forms of values and descriptors: byte-exact cases, the Writer path,
// and what the Python msgpack module decodes from a layout and its rows.
#include "data/wire.h"

#include <gtest/gtest.h>

#include "data/tests/hex_helpers.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "mdat/mdat.h"
#include "platform/stream.h"
#include "quad/quad.h"

namespace data {
namespace {

using namespace data::hex_fixtures;

using quarn::KIND_COL_LEAF;

// Forwards whatever the slot's constructor takes after the kind, here precision, scale or the
// fixed-length flag. The slot starts as a value, not NULL: tests set data_val alone, and an
// untouched VARCHAR encodes as empty text (A0), not as nil.
template <class T, class... A>
std::unique_ptr<T> Val(A&&... args) {
  return std::make_unique<T>(KIND_COL_LEAF, std::forward<A>(args)...);
}

mdat::MyDatetime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return mdat::MyDatetime::From_parts(y, mo, d, h, mi, s, ns);
}

// EXPECT rather than ASSERT, because gtest's fatal assertions compile only in functions returning
// void. A text that does not convert is reported and the test runs on with q as it stands.
quad::MyQuad Dec(std::string_view text, uint16_t p, uint16_t s) {
  quad::MyQuad q;
  EXPECT_EQ(quad::From_string(q, p, s, text), nullptr) << text;
  return q;
}

// The encoder appends, so each call starts from an empty string and the hex holds exactly one
// value.
std::string Value_hex(const quarn::IDataslot& s) {
  std::string b;
  Append_dataslot_msgp(b, s);
  return Hex(b);
}

std::string Descriptor_hex(const quarn::IDataslot& s) {
  std::string b;
  Append_datatype_msgp(b, s);
  return Hex(b);
}

// A sample slot of every type that can be sent, with a value, and what the
// client sees of it.
struct Sample {
  // Doubles as the failure label and as a column name in the peer test, which puts it between
  // single quotes unescaped. Keep names free of quotes, backslashes and non-ASCII characters.
  std::string name;
  // Owned here; the quarn::Row objects in the tests hold raw pointers to it, so the samples must
  // outlive any row built from them.
  std::unique_ptr<quarn::IDataslot> slot;
  std::string value_hex;       // the value form
  std::string descriptor_hex;  // the descriptor
  std::string py_value;        // ascii() of what msgpack decodes
  std::string py_descriptor;
};

// Builds new slots on each call, so a test may set its samples to NULL without affecting another
// test.
std::vector<Sample> Samples() {
  std::vector<Sample> v;
  auto add = [&](std::string name, std::unique_ptr<quarn::IDataslot> s, std::string vh, std::string dh,
                 std::string pv, std::string pd) {
    // Braces fill Sample in field order. Five of the six arguments are strings, so a swapped pair
    // would still compile and show up only as failing expectations.
    v.push_back({std::move(name), std::move(s), std::move(vh), std::move(dh), std::move(pv), std::move(pd)});
  };
  add("void", std::make_unique<VOID>(KIND_COL_LEAF), "C0", "91 01", "None", "[1]");
  {
    auto s = Val<BOOLEAN>();
    s->data_val = true;
    add("boolean", std::move(s), "C3", "91 02", "True", "[2]");
  }
  {
    auto s = Val<VARBINARY>(8000);
    // The explicit length 2 is needed: built from the bare literal, the string would end at its
    // leading zero byte.
    s->data_val = std::string("\x00\xFF", 2);
    add("varbinary", std::move(s), "C4 02 00 FF", "92 04 CD 1F 40", "b'\\x00\\xff'", "[4, 8000]");
  }
  {
    auto s = Val<VARCHAR>(20, false);
    // Four characters but five bytes. The header A5 is A0 + 5, so the wire length counts bytes,
    // while the 20 in the descriptor is the declared precision.
    s->data_val = "caf\xC3\xA9";
    add("varchar", std::move(s), "A5 63 61 66 C3 A9", "93 06 14 C2", "'caf\\xe9'", "[6, 20, False]");
  }
  {
    auto s = Val<VARCHAR>(300, true);
    // Five characters in a CHAR(300): the encoder sends the text as the slot holds it, neither
    // padding it to 300 nor trimming the blanks. CHAR shares type code 6 with VARCHAR and differs
    // in the last descriptor element.
    s->data_val = "ab   ";
    add("char", std::move(s), "A5 61 62 20 20 20", "93 06 CD 01 2C C3", "'ab   '", "[6, 300, True]");
  }
  {
    auto s = Val<BIT>();
    s->data_val = 1;
    add("bit", std::move(s), "01", "91 09", "1", "[9]");
  }
  {
    auto s = Val<TINYINT>();
    // TINYINT uses the unsigned family, so 200 fits in one byte after CC. The same number as a
    // SMALLINT below uses the signed family, where one byte ends at 127, and so takes two bytes
    // after D1.
    s->data_val = 200;
    add("tinyint", std::move(s), "CC C8", "91 0A", "200", "[10]");
  }
  {
    auto s = Val<SMALLINT>();
    s->data_val = 200;
    add("smallint", std::move(s), "D1 00 C8", "91 0B", "200", "[11]");
  }
  {
    auto s = Val<INT>();
    // One below -32, the lowest number the single-byte form holds, so a D0 header is needed; DF is
    // 223 - 256 = -33.
    s->data_val = -33;
    add("int", std::move(s), "D0 DF", "91 0C", "-33", "[12]");
  }
  {
    auto s = Val<BIGINT>();
    // 2^31, one more than a signed 32-bit number can hold, which forces the eight-byte form.
    s->data_val = 2147483648;
    add("bigint", std::move(s), "D3 00 00 00 00 80 00 00 00", "91 0D", "2147483648", "[13]");
  }
  {
    auto s = Val<MONEY>();
    // Decimals travel as text with every digit of the scale: 2.005 at scale 4 becomes the six
    // bytes 2.0050. MONEY takes no precision or scale here, yet its descriptor reports 19 and 4.
    s->data_val = Dec("2.005", 19, 4);
    add("money", std::move(s), "A6 32 2E 30 30 35 30", "93 0F 13 04", "'2.0050'", "[15, 19, 4]");
  }
  {
    auto s = Val<NUMERIC>(18, 4);
    s->data_val = Dec("-0.5", 18, 4);
    add("numeric", std::move(s), "A7 2D 30 2E 35 30 30 30", "93 10 12 04", "'-0.5000'", "[16, 18, 4]");
  }
  {
    auto s = Val<FLOAT>();
    s->data_val = 1.5;
    add("float", std::move(s), "CB 3F F8 00 00 00 00 00 00", "91 11", "1.5", "[17]");
  }
  {
    auto s = Val<DATE>();
    // Dates travel as days counted from 0001-01-01 as day 0, which makes this one 730119.
    s->data_val = Dt(2000, 1, 1);
    add("date", std::move(s), "CE 00 0B 24 07", "91 13", "730119", "[19]");
  }
  {
    auto s = Val<TIME>();
    // Sent as seconds of the day and nanoseconds: 12 * 3600 + 30 * 60 = 45000. The 1900-01-01 date
    // part is not sent.
    s->data_val = Dt(1900, 1, 1, 12, 30, 0, 250000000);
    add("time", std::move(s), "92 CD AF C8 CE 0E E6 B2 80", "91 14", "[45000, 250000000]", "[20]");
  }
  {
    auto s = Val<DATETIME>();
    s->data_val = Dt(2000, 1, 1, 12, 30, 0);
    add("datetime", std::move(s), "93 CE 00 0B 24 07 CD AF C8 00", "91 15", "[730119, 45000, 0]", "[21]");
  }
  return v;
}

TEST(WireValue, EveryTypeByteForByte) {
  for (const auto& s : Samples()) {
    EXPECT_EQ(Value_hex(*s.slot), s.value_hex) << s.name;
    EXPECT_EQ(Descriptor_hex(*s.slot), s.descriptor_hex) << s.name;
  }
}

TEST(WireValue, NullOfEveryTypeIsNil) {
  for (auto& s : Samples()) {
    s.slot->Set_to_NULL();
    EXPECT_EQ(Value_hex(*s.slot), "C0") << s.name;
    // The descriptor does not depend on the value.
    EXPECT_EQ(Descriptor_hex(*s.slot), s.descriptor_hex) << s.name;
  }
}

TEST(WireValue, IntegersTakeTheShortestFormOfTheirFamily) {
  struct Case {
    Datatype_t type;
    int64_t v;
    const char* hex;
  };
  // BIT and TINYINT follow the unsigned forms, the others the signed ones. The values sit at the
  // edges: -32 still fits one byte (E0), 128 is past the signed one-byte limit and takes D1, and
  // 32768 is past the two-byte limit and takes D2.
  const Case cases[] = {
      {quarn::BIT, 0, "00"},
      {quarn::TINYINT, 127, "7F"},
      {quarn::TINYINT, 255, "CC FF"},
      {quarn::SMALLINT, -32768, "D1 80 00"},
      {quarn::SMALLINT, 127, "7F"},
      {quarn::INT, -1, "FF"},
      {quarn::INT, -32, "E0"},
      {quarn::INT, 128, "D1 00 80"},
      {quarn::INT, 32768, "D2 00 00 80 00"},
      {quarn::INT, -2147483648, "D2 80 00 00 00"},
      {quarn::BIGINT, INT64_MIN, "D3 80 00 00 00 00 00 00 00"},
      {quarn::BIGINT, INT64_MAX, "D3 7F FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    auto s = Dataslot_XXX_NULL_new(KIND_COL_LEAF, c.type, 0, 0, false);
    // The factory hands out a NULL slot, which would encode as C0 whatever data_val holds, so it
    // is switched to the value state first.
    Head(*s).Set_value_state();
    // data_val belongs to the concrete type, and static_cast checks nothing at run time. A new
    // type in the table needs its own case, or it falls to the default and is written as a BIGINT.
    switch (c.type) {
      case quarn::BIT: static_cast<BIT&>(*s).data_val = c.v; break;
      case quarn::TINYINT: static_cast<TINYINT&>(*s).data_val = c.v; break;
      case quarn::SMALLINT: static_cast<SMALLINT&>(*s).data_val = c.v; break;
      case quarn::INT: static_cast<INT&>(*s).data_val = c.v; break;
      default: static_cast<BIGINT&>(*s).data_val = c.v; break;
    }
    EXPECT_EQ(Value_hex(*s), c.hex) << s->String();
  }
}

TEST(WireValue, TextsAndBytesKeepTheirLengthForms) {
  auto empty_text = Val<VARCHAR>(10, false);
  EXPECT_EQ(Value_hex(*empty_text), "A0");
  auto empty_bin = Val<VARBINARY>(10);
  EXPECT_EQ(Value_hex(*empty_bin), "C4 00");
  auto text = Val<VARCHAR>(8000, false);
  // 31 bytes is the most a one-byte text header can carry, so 32 is the first length to need D9.
  // The five characters compared are two bytes of hex with the blank between them.
  text->data_val.assign(32, 'x');
  EXPECT_EQ(Value_hex(*text).substr(0, 5), "D9 20");
  text->data_val.assign(256, 'x');
  EXPECT_EQ(Value_hex(*text).substr(0, 8), "DA 01 00");
  auto bin = Val<VARBINARY>(8000);
  // Byte strings have no header with a built-in length: even the empty one above takes C4 and a
  // length byte. 256 is the first length that needs the two-byte form C5.
  bin->data_val.assign(256, 'x');
  EXPECT_EQ(Value_hex(*bin).substr(0, 8), "C5 01 00");
}

TEST(WireValue, DecimalTexts) {
  struct Case {
    const char* in;
    uint16_t p, s;
    const char* text;
  };
  // Covers zero-filling to the scale, no point at scale 0, and a leading 0 even when precision
  // equals scale. The longest text has 34 digits, a sign and a point, 36 bytes, so its header is
  // two bytes instead of one.
  const Case cases[] = {
      {"12.5", 10, 2, "12.50"}, {"-0.5", 10, 2, "-0.50"}, {"0", 5, 0, "0"},
      {"0.001", 3, 3, "0.001"}, {"-123456789012345678901234567890.1234", 34, 4, "-123456789012345678901234567890.1234"},
  };
  for (const auto& c : cases) {
    auto s = Val<NUMERIC>(c.p, c.s);
    s->data_val = Dec(c.in, c.p, c.s);
    std::string b;
    append_msgp(b, *s);
    std::string expect;
    msgp::AppendStringFromBytes(expect, c.text);
    EXPECT_EQ(Hex(b), Hex(expect)) << c.in;
  }
}

TEST(WireValue, FloatsKeepTheirBits) {
  for (double d : {0.0, -0.0, 1e300, -2.5e-310, std::numeric_limits<double>::infinity()}) {
    auto s = Val<FLOAT>();
    s->data_val = d;
    std::string b;
    append_msgp(b, *s);
    // Fatal, because the loop below reads b[1] to b[8].
    ASSERT_EQ(b.size(), 9u);
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0xCB);
    uint64_t bits = 0;
    // Rebuilds the number from its big-endian bytes. The cast to uint8_t matters: a char of 0x80
    // or more may be negative and would smear ones over the higher bits.
    for (int i = 1; i <= 8; i++) bits = bits << 8 | static_cast<uint8_t>(b[i]);
    // Compares bits, not numbers, since 0.0 == -0.0 would hide a lost sign.
    EXPECT_EQ(bits, std::bit_cast<uint64_t>(d));
  }
}

TEST(WireValue, DateEdges) {
  auto d = Val<DATE>();
  d->data_val = Dt(1, 1, 1);
  EXPECT_EQ(Value_hex(*d), "00");
  d->data_val = Dt(9999, 12, 31);
  EXPECT_EQ(Value_hex(*d), "CE 00 37 B9 DA");  // 3652058
  auto t = Val<TIME>();
  // The last second of a day is 86399, which is more than 65535, so the seconds need the four-byte
  // form CE where 45000 managed with CD.
  t->data_val = Dt(1900, 1, 1, 23, 59, 59, 999999999);
  EXPECT_EQ(Value_hex(*t), "92 CE 00 01 51 7F CE 3B 9A C9 FF");
  auto dt = Val<DATETIME>();
  dt->data_val = Dt(1, 1, 1);
  EXPECT_EQ(Value_hex(*dt), "93 00 00 00");
}

// --- Through the Writer ------------------------------------------------------

TEST(WireWriter, WritesValueAndDescriptorForms) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  auto s = Val<VARCHAR>(20, false);
  s->data_val = "hi";
  Write_datatype_msgp(w, *s);
  Write_dataslot_msgp(w, *s);
  auto n = Val<INT>();
  // Only the flag is set; it alone makes the slot encode as nil.
  n->data_NULL_flag = true;
  Write_dataslot_msgp(w, *n);
  ASSERT_EQ(w.Flush(), nullptr);
  EXPECT_EQ(Hex(sink.Data()), "93 06 14 C2 A2 68 69 C0");
}

// The encoders a layout picks once per column write exactly what the
// per-value dispatch writes, row after row, values and NULLs.
TEST(WireLayout, SameBytesAsThePerValueForms) {
  std::vector<Sample> samples = Samples();
  quarn::Row row;
  for (const auto& s : samples) row.push_back(s.slot.get());
  // Built while the samples hold values and used again after they become NULL, so the choice of
  // encoders must rest on the types alone.
  const Wire_layout layout = Wire_layout::Of_row(row);
  ASSERT_EQ(layout.Size(), samples.size());
  for (int pass = 0; pass < 2; pass++) {
    std::string want;
    for (const quarn::IDataslot* s : row) Append_dataslot_msgp(want, *s);
    // Starts non-empty to show that Append_values adds to the buffer and does not overwrite it.
    std::string got = "prefix";
    layout.Append_values(got, row);
    EXPECT_EQ(Hex(got), Hex("prefix" + want)) << "pass " << pass;

    platform::Memory_sink sink;
    msgp::Writer w(sink);
    layout.Write_values(w, row);
    ASSERT_EQ(w.Flush(), nullptr);
    std::string array;
    // Write_values puts an array header before the row, and Append_values does not. With 16
    // samples the header is the three-byte DC 00 10, since the one-byte form ends at 15.
    msgp::AppendArrayHeader(array, static_cast<uint32_t>(row.size()));
    EXPECT_EQ(Hex(sink.Data()), Hex(array + want));
    for (auto& s : samples) s.slot->Set_to_NULL();  // the second pass: NULLs
  }
}

TEST(WireDeath, LayoutRefusesMisuse) {
  const Datatype_t unsendable[] = {quarn::SYSCOLLATOR};
  EXPECT_DEATH(Wire_layout{unsendable}, "impossible");
  const Datatype_t one_int[] = {quarn::INT};
  const Wire_layout layout{one_int};
  std::string b;
  // A row must have as many slots as the layout has columns; this is checked in every build, while
  // the type mismatch below is checked only without NDEBUG. Each death statement runs in a child
  // process, so b stays empty here.
  EXPECT_DEATH(layout.Append_values(b, {}), "assertion failed");
#ifndef NDEBUG
  auto text = Val<VARCHAR>(3, false);
  EXPECT_DEATH(layout.Append_values(b, {text.get()}), "assertion failed");
#endif
}

TEST(WireWriter, FailedConnectionTakesNothingMore) {
  platform::Memory_sink sink;
  // The sink fails from the start. The error surfaces at Flush, and the Writer must keep it
  // through the later writes, which may not reach the sink.
  sink.Fail_after(0);
  msgp::Writer w(sink);
  auto s = Val<INT>();
  s->data_val = 5;
  Write_dataslot_msgp(w, *s);
  EXPECT_NE(w.Flush(), nullptr);
  Write_dataslot_msgp(w, *s);
  Write_datatype_msgp(w, *s);
  EXPECT_NE(w.Error(), nullptr);
  EXPECT_TRUE(sink.Data().empty());
}

// --- Pool of decimal buffers -----------------------------------------------------

TEST(WirePool, DecimalTextsNeedNoSharedBufferAndStayRightAcrossTasks) {
  auto s = Val<NUMERIC>(10, 2);
  s->data_val = Dec("3.25", 10, 2);
  std::string b;
  const size_t idle = g_pool_for_append_msgp.Idle_count();
  append_msgp(b, *s);
  // Drops the one-byte text header, which is right only for texts of at most 31 bytes.
  EXPECT_EQ(b.substr(1), "3.25");
  EXPECT_EQ(g_pool_for_append_msgp.Idle_count(), idle) << "built on the stack, not in the shared pool";

  std::vector<std::thread> tasks;
  // One counter per task: each thread writes only its own element and the vector is not resized,
  // so no lock is needed. The counters are read after the joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; t++) {
    tasks.emplace_back([t, &bad] {
      auto m = std::make_unique<MONEY>(KIND_COL_LEAF);
      for (int i = 0; i < 500; i++) {
        // Each task has its own range, 0 to 499 for the first and 1000 to 1499 for the second, so
        // text leaking from one task into another would not match.
        const std::string text = std::to_string(t * 1000 + i) + ".0000";
        EXPECT_EQ(quad::From_string(m->data_val, 19, 4, text), nullptr);
        std::string out;
        append_msgp(out, *m);
        if (out.substr(1) != text) bad[t]++;
      }
    });
  }
  for (auto& t : tasks) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(bad[t], 0);
}

// --- What the client's decoder sees ---------------------------------------------

// Decodes every MessagePack object of the bytes with the msgpack module and
// returns ascii() of each, one per line.
std::vector<std::string> Python_decode(const std::string& bytes) {
  std::random_device rd;
  const auto path = std::filesystem::temp_directory_path() / ("data_wire_" + std::to_string(rd()) + ".bin");
  {
    // The inner scope closes the stream, so all bytes are in the file before Python opens it.
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The path is passed in single quotes as sys.argv[1], so blanks in the temporary directory do
  // not split it. With raw=False texts decode to str while byte strings stay bytes, which keeps
  // VARCHAR and VARBINARY distinct in the output.
  const std::string cmd =
      "/usr/bin/python3 -c \"import msgpack,sys\n"
      "u=msgpack.Unpacker(open(sys.argv[1],'rb'),raw=False,strict_map_key=False)\n"
      "for o in u: print(ascii(o))\" '" +
      path.string() + "'";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p != nullptr) {
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    // Called after the output is read to its end, so the child is not cut off while printing. A
    // failed import or decode gives a non-zero status and is reported here.
    EXPECT_EQ(pclose(p), 0) << "python3-msgpack must be installed";
    size_t at = 0;
    // One line is one object, because ascii() escapes newlines inside texts. A last line without a
    // newline is kept too.
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      lines.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
  }
  std::filesystem::remove(path);
  return lines;
}

TEST(WirePeer, LayoutAndRowsDecodeToTheExpectedStructures) {
  std::vector<Sample> samples = Samples();
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  // A record layout: the names, then the descriptors; then one row of values
  // and one row of NULLs.
  w.WriteArrayHeader(static_cast<uint32_t>(samples.size()));
  for (const auto& s : samples) w.WriteString(s.name);
  w.WriteArrayHeader(static_cast<uint32_t>(samples.size()));
  for (const auto& s : samples) Write_datatype_msgp(w, *s.slot);
  // Write_dataslot_msgp writes a single value, so the row's array header is written by hand here;
  // the row of NULLs further down gets its header from Write_values.
  w.WriteArrayHeader(static_cast<uint32_t>(samples.size()));
  for (const auto& s : samples) Write_dataslot_msgp(w, *s.slot);
  // The row of NULLs through the layout's encoders, as row records go.
  quarn::Row row;
  // Must come after the values are written, as it overwrites the same slots.
  for (auto& s : samples) {
    s.slot->Set_to_NULL();
    row.push_back(s.slot.get());
  }
  Wire_layout::Of_row(row).Write_values(w, row);
  ASSERT_EQ(w.Flush(), nullptr);

  std::string names = "[", descriptors = "[", values = "[", nulls = "[";
  for (size_t i = 0; i < samples.size(); i++) {
    const char* sep = i == 0 ? "" : ", ";
    names += sep + ("'" + samples[i].name + "'");
    descriptors += sep + samples[i].py_descriptor;
    values += sep + samples[i].py_value;
    // The std::string is needed: sep is a plain pointer, and two pointers cannot be added. The
    // parentheses in the line for names serve the same end.
    nulls += sep + std::string("None");
  }
  const std::vector<std::string> expect = {names + "]", descriptors + "]", values + "]", nulls + "]"};
  EXPECT_EQ(Python_decode(sink.Data()), expect);
}

TEST(WirePeer, RandomValuesDecodeToTheirNumbers) {
  // Integers of every magnitude and dates across the whole range, decoded by
  // the peer to the numbers we sent.
  std::mt19937_64 rng(99);
  std::string bytes;
  std::vector<std::string> expect;
  for (int i = 0; i < 300; i++) {
    auto s = Val<BIGINT>();
    // The shift by 0 to 63 spreads the numbers over all encoded widths; unshifted, nearly all
    // would need eight bytes. It keeps the sign, so a shift of 63 leaves 0 or -1.
    s->data_val = static_cast<int64_t>(rng()) >> (rng() % 64);
    append_msgp(bytes, *s);
    expect.push_back(std::to_string(s->data_val));
    auto dt = Val<DATETIME>();
    // Days 0 to 3652058, that is 0001-01-01 to 9999-12-31.
    const int64_t day = static_cast<int64_t>(rng() % 3652059);
    const int64_t sec = static_cast<int64_t>(rng() % 86400);
    const auto ns = static_cast<int32_t>(rng() % 1000000000);
    // A DATETIME holds seconds since 0001-01-01 and nanoseconds; the encoder has to split the
    // seconds back into day and second of day. Day 730119 at 12:30 is 730119 * 86400 + 45000.
    dt->data_val = {day * 86400 + sec, ns};
    append_msgp(bytes, *dt);
    expect.push_back("[" + std::to_string(day) + ", " + std::to_string(sec) + ", " + std::to_string(ns) + "]");
  }
  EXPECT_EQ(Python_decode(bytes), expect);
}

// --- Misuse ---------------------------------------------------------------------

TEST(WireDeath, MisuseStops) {
  std::string b;
  // A slot that carries an error has no wire form, so callers must deal with data_error before
  // encoding.
  auto failed = Val<INT>();
  failed->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT);
  EXPECT_DEATH(Append_dataslot_msgp(b, *failed), "assertion failed");
  // VOID encodes as nil without any value being set, yet the error check applies to it as well.
  auto v = std::make_unique<VOID>(KIND_COL_LEAF);
  v->data_error = failed->data_error;
  EXPECT_DEATH(Append_dataslot_msgp(b, *v), "assertion failed");
  SYSCOLLATOR coll(KIND_COL_LEAF, "en_ci_as");
  EXPECT_DEATH(Append_dataslot_msgp(b, coll), "impossible");
  EXPECT_DEATH(Append_datatype_msgp(b, coll), "impossible");
  REGEXPLIKE pattern(KIND_COL_LEAF);
  EXPECT_DEATH(Append_dataslot_msgp(b, pattern), "impossible");
  auto d = Val<DATE>();
  d->data_val = mdat::TIME_UPPER_SENTINEL;
  EXPECT_DEATH(Append_dataslot_msgp(b, *d), "assertion failed");
  auto dt = Val<DATETIME>();
  // One second before 0001-01-01, which would give a negative day.
  dt->data_val = {-1, 0};
  EXPECT_DEATH(Append_dataslot_msgp(b, *dt), "assertion failed");
  auto t = Val<TIME>();
  // This bound is refused, while 23:59:59.999999999 on 1900-01-01 still encodes in the DateEdges
  // test.
  t->data_val = mdat::TIME_1900_01_02_SENTINEL;
  EXPECT_DEATH(Append_dataslot_msgp(b, *t), "assertion failed");
}

}  // namespace
}  // namespace data
