// The wire forms of every encoder, byte for byte, checked three ways: the
// exact bytes, a round trip through our reader, and the msgpack module's
// reading of the same bytes.  Then values that the msgpack module encodes
// are read by our reader.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "msgp/append.h"
#include "msgp/reader.h"
#include "msgp/writer.h"
#include "msgp/tests/test_util.h"

namespace {

using namespace msgp;
using namespace msgp_test;

// One row describes a single encoding and drives four tests: exact append bytes, Writer bytes, our
// reader and the peer. A new wire form therefore needs just a new row, provided both encoders, the
// hex and the canon text agree.
struct Enc_case {
  // Used just in failure messages, so a wrong or duplicate name changes no result but makes a
  // failing row hard to find.
  std::string name;
  std::function<void(std::string&)> append;  // the append encoder
  std::function<void(Writer&)> write;        // the matching Writer operation
  // May be typed with spaces between the fields; Cases() rewrites it to the form Hex() gives
  // before a test sees it.
  std::string hex;                           // the exact bytes
  // 'a' and 'm' mark rows that hold a bare array or map header. Their elements are not in the
  // bytes, so a full read would run past the end of the row; 'v' rows hold a complete value.
  char mode;                                 // how the peer reads them (see peer.py)
  // The text names the value, not its wire form: both "cc c8" and "d1 00 c8" must give "int 200".
  // Texts and byte strings appear as hex, so the bytes 61 62 become "str 6162" or "bin 6162".
  std::string canon;                         // what a reader must decode
};

// What the case's append encoder produces.
std::string Encode(const Enc_case& c) {
  // Starts from an empty string, so the result is this row's bytes alone and can be handed to a
  // reader or the peer directly.
  std::string b;
  c.append(b);
  return b;
}

// The lambdas capture by copy because they outlive the locals of Cases() they use, such as s65536;
// a capture by reference would dangle once the table is returned. The arguments are pasted in as
// code: `app` must name the string `b`, and `wr` is a bare call that goes after `w.`. Commas are
// fine within parentheses, as in AppendMapStrStrFromList(b, {"a", "b"}).
#define CASE(name, app, wr, hex, mode, canon) \
  Enc_case { name, [=](std::string& b) { app; }, [=](Writer& w) { w.wr; }, hex, mode, canon }

// Going through hex keeps NUL bytes and invalid UTF-8 comparable as plain text: the three bytes of
// "a\0b" become "str 610062".
std::string Str_canon(const std::string& s) { return "str " + Hex(s); }

// Builds the whole table again on each call and returns it by value, so a test that needs a row
// twice, or needs to match rows by index, should keep its own copy as PeerDecodesEveryForm does.
std::vector<Enc_case> Cases() {
  // The lengths sit on both sides of each change of header. 31 is the last length that fits in the
  // prefix byte (a0 + 1f = bf), 32 needs a length byte (d9 20), and 256 needs two (da 01 00).
  const std::string s31(31, 'a'), s32(32, 'b'), s255(255, 'c'), s256(256, 'd');
  // 65535 is the largest two-byte length (da ff ff), so 65536 is the first to need four (db 00 01
  // 00 00).
  const std::string s65535(65535, 'e'), s65536(65536, 'f');
  // Neither ff nor fe can occur in UTF-8, and the final c3 begins a sequence that is cut off. The
  // row expects these bytes back unchanged, which pins that no encoder or reader validates or
  // replaces them.
  const std::string invalid_utf8("\xff\xfe\xc3", 3);
  // The explicit length is essential: without it the string would end at the NUL and hold just
  // "a", and the rows that expect a3 61 00 62 would fail.
  const std::string with_nul("a\0b", 3);
  // A NaN is unequal to itself, so it can be checked only through its bytes and its canon text,
  // never by comparing the doubles.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf32 = std::numeric_limits<float>::infinity();
  // A std::map iterates in key order, so k1 is written before k2 and the exact bytes can be
  // stated. An unordered container gives no such order and has its own test,
  // UnorderedMapOfSixteen.
  const std::map<std::string, std::string> map2{{"k1", "v1"}, {"k2", "v2"}};
  // Covers two kinds in one map: the int64_t 1 becomes the single byte 01, and the
  // default-constructed value becomes nil, c0.
  const std::map<std::string, Simple_value> simple_map{{"a", int64_t{1}}, {"b", Simple_value{}}};
  // Keys and values alternate, so four strings make two entries, user to sa and db to master,
  // under the header 82. The wire keeps this order, while the canon text of the row lists db
  // first, because the canon form has an ordering of its own.
  const std::vector<std::string> list4{"user", "sa", "db", "master"};

  // Most rows sit at the edge of a width. Negative numbers are two's complement: -33 no longer
  // fits the one-byte form that ends at -32 (e0), so it becomes d0 df, where df is 223 = 256 - 33.
  // The same value may differ by family: 128 is cc 80 as unsigned but d1 00 80 as signed. The
  // float32 0.1 row expects Canon_double(0.1f), the widened float, which is not the double 0.1.
  // Header rows can claim 4294967295 elements because no elements follow.
  std::vector<Enc_case> c = {
      CASE("nil", AppendNil(b), WriteNil(), "c0", 'v', "nil"),
      CASE("false", AppendBool(b, false), WriteBool(false), "c2", 'v', "bool false"),
      CASE("true", AppendBool(b, true), WriteBool(true), "c3", 'v', "bool true"),

      // Unsigned family: every width boundary.
      CASE("uint 0", AppendUint64(b, 0), WriteUint64(0), "00", 'v', "int 0"),
      CASE("uint 127", AppendUint64(b, 127), WriteUint64(127), "7f", 'v', "int 127"),
      CASE("uint 128", AppendUint64(b, 128), WriteUint64(128), "cc 80", 'v', "int 128"),
      CASE("uint 255", AppendUint64(b, 255), WriteUint64(255), "cc ff", 'v', "int 255"),
      CASE("uint 256", AppendUint64(b, 256), WriteUint64(256), "cd 01 00", 'v', "int 256"),
      CASE("uint 65535", AppendUint64(b, 65535), WriteUint64(65535), "cd ff ff", 'v', "int 65535"),
      CASE("uint 65536", AppendUint64(b, 65536), WriteUint64(65536), "ce 00 01 00 00", 'v',
           "int 65536"),
      CASE("uint 2^32-1", AppendUint64(b, 4294967295u), WriteUint64(4294967295u),
           "ce ff ff ff ff", 'v', "int 4294967295"),
      CASE("uint 2^32", AppendUint64(b, 4294967296u), WriteUint64(4294967296u),
           "cf 00 00 00 01 00 00 00 00", 'v', "int 4294967296"),
      CASE("uint max", AppendUint64(b, UINT64_MAX), WriteUint64(UINT64_MAX),
           "cf ff ff ff ff ff ff ff ff", 'v', "int 18446744073709551615"),
      // Narrow unsigned encoders only widen.
      CASE("uint8 5", AppendUint8(b, 5), WriteUint8(5), "05", 'v', "int 5"),
      CASE("uint8 200", AppendUint8(b, 200), WriteUint8(200), "cc c8", 'v', "int 200"),
      CASE("uint16 200", AppendUint16(b, 200), WriteUint16(200), "cc c8", 'v', "int 200"),
      CASE("uint16 max", AppendUint16(b, 65535), WriteUint16(65535), "cd ff ff", 'v', "int 65535"),
      CASE("uint32 65536", AppendUint32(b, 65536), WriteUint32(65536), "ce 00 01 00 00", 'v',
           "int 65536"),

      // Signed family, not negative: int 8 is never used, so 128..255 take int 16.
      CASE("int 0", AppendInt64(b, 0), WriteInt64(0), "00", 'v', "int 0"),
      CASE("int 127", AppendInt64(b, 127), WriteInt64(127), "7f", 'v', "int 127"),
      CASE("int 128", AppendInt64(b, 128), WriteInt64(128), "d1 00 80", 'v', "int 128"),
      CASE("int 255", AppendInt64(b, 255), WriteInt64(255), "d1 00 ff", 'v', "int 255"),
      CASE("int 32767", AppendInt64(b, 32767), WriteInt64(32767), "d1 7f ff", 'v', "int 32767"),
      CASE("int 32768", AppendInt64(b, 32768), WriteInt64(32768), "d2 00 00 80 00", 'v',
           "int 32768"),
      CASE("int 2^31-1", AppendInt64(b, 2147483647), WriteInt64(2147483647), "d2 7f ff ff ff", 'v',
           "int 2147483647"),
      CASE("int 2^31", AppendInt64(b, 2147483648LL), WriteInt64(2147483648LL),
           "d3 00 00 00 00 80 00 00 00", 'v', "int 2147483648"),
      CASE("int max", AppendInt64(b, INT64_MAX), WriteInt64(INT64_MAX),
           "d3 7f ff ff ff ff ff ff ff", 'v', "int 9223372036854775807"),
      // Signed family, negative.
      CASE("int -1", AppendInt64(b, -1), WriteInt64(-1), "ff", 'v', "int -1"),
      CASE("int -32", AppendInt64(b, -32), WriteInt64(-32), "e0", 'v', "int -32"),
      CASE("int -33", AppendInt64(b, -33), WriteInt64(-33), "d0 df", 'v', "int -33"),
      CASE("int -128", AppendInt64(b, -128), WriteInt64(-128), "d0 80", 'v', "int -128"),
      CASE("int -129", AppendInt64(b, -129), WriteInt64(-129), "d1 ff 7f", 'v', "int -129"),
      CASE("int -32768", AppendInt64(b, -32768), WriteInt64(-32768), "d1 80 00", 'v',
           "int -32768"),
      CASE("int -32769", AppendInt64(b, -32769), WriteInt64(-32769), "d2 ff ff 7f ff", 'v',
           "int -32769"),
      CASE("int -2^31", AppendInt64(b, -2147483648LL), WriteInt64(-2147483648LL),
           "d2 80 00 00 00", 'v', "int -2147483648"),
      CASE("int -2^31-1", AppendInt64(b, -2147483649LL), WriteInt64(-2147483649LL),
           "d3 ff ff ff ff 7f ff ff ff", 'v', "int -2147483649"),
      CASE("int min", AppendInt64(b, INT64_MIN), WriteInt64(INT64_MIN),
           "d3 80 00 00 00 00 00 00 00", 'v', "int -9223372036854775808"),
      // Narrow signed encoders only widen; the caller's family decides.
      CASE("int8 5", AppendInt8(b, 5), WriteInt8(5), "05", 'v', "int 5"),
      CASE("int8 -128", AppendInt8(b, -128), WriteInt8(-128), "d0 80", 'v', "int -128"),
      CASE("int16 200", AppendInt16(b, 200), WriteInt16(200), "d1 00 c8", 'v', "int 200"),
      CASE("int16 min", AppendInt16(b, INT16_MIN), WriteInt16(INT16_MIN), "d1 80 00", 'v',
           "int -32768"),
      CASE("int32 -5", AppendInt32(b, -5), WriteInt32(-5), "fb", 'v', "int -5"),
      CASE("int32 min", AppendInt32(b, INT32_MIN), WriteInt32(INT32_MIN), "d2 80 00 00 00", 'v',
           "int -2147483648"),

      // Floats keep their width and bit pattern.
      CASE("float64 1", AppendFloat64(b, 1.0), WriteFloat64(1.0), "cb 3f f0 00 00 00 00 00 00", 'v',
           Canon_double(1.0)),
      CASE("float32 1", AppendFloat32(b, 1.0f), WriteFloat32(1.0f), "ca 3f 80 00 00", 'v',
           Canon_double(1.0)),
      CASE("float64 -0", AppendFloat64(b, -0.0), WriteFloat64(-0.0), "cb 80 00 00 00 00 00 00 00",
           'v', Canon_double(-0.0)),
      CASE("float32 0.1", AppendFloat32(b, 0.1f), WriteFloat32(0.1f), "ca 3d cc cc cd", 'v',
           Canon_double(0.1f)),
      CASE("float32 inf", AppendFloat32(b, inf32), WriteFloat32(inf32), "ca 7f 80 00 00", 'v',
           Canon_double(inf32)),
      CASE("float64 nan", AppendFloat64(b, nan), WriteFloat64(nan), "cb 7f f8 00 00 00 00 00 00",
           'v', Canon_double(nan)),
      CASE("float64 denormal", AppendFloat64(b, 5e-324), WriteFloat64(5e-324),
           "cb 00 00 00 00 00 00 00 01", 'v', Canon_double(5e-324)),

      // Texts: fixstr up to 31 bytes, then str 8, 16, 32; bytes unchecked.
      CASE("str empty", AppendString(b, ""), WriteString(""), "a0", 'v', "str "),
      CASE("str abc", AppendString(b, "abc"), WriteString("abc"), "a3 61 62 63", 'v',
           "str 616263"),
      CASE("str 31", AppendString(b, s31), WriteString(s31), "bf" + Hex(s31), 'v', Str_canon(s31)),
      CASE("str 32", AppendString(b, s32), WriteString(s32), "d9 20" + Hex(s32), 'v',
           Str_canon(s32)),
      CASE("str 255", AppendString(b, s255), WriteString(s255), "d9 ff" + Hex(s255), 'v',
           Str_canon(s255)),
      CASE("str 256", AppendString(b, s256), WriteString(s256), "da 01 00" + Hex(s256), 'v',
           Str_canon(s256)),
      CASE("str 65535", AppendString(b, s65535), WriteString(s65535), "da ff ff" + Hex(s65535),
           'v', Str_canon(s65535)),
      CASE("str 65536", AppendString(b, s65536), WriteString(s65536),
           "db 00 01 00 00" + Hex(s65536), 'v', Str_canon(s65536)),
      CASE("str invalid utf8", AppendString(b, invalid_utf8), WriteString(invalid_utf8),
           "a3 ff fe c3", 'v', Str_canon(invalid_utf8)),
      CASE("str nul", AppendString(b, with_nul), WriteString(with_nul), "a3 61 00 62", 'v',
           Str_canon(with_nul)),
      CASE("str from bytes", AppendStringFromBytes(b, with_nul), WriteStringFromBytes(with_nul),
           "a3 61 00 62", 'v', Str_canon(with_nul)),
      CASE("str from bytes 32", AppendStringFromBytes(b, s32), WriteStringFromBytes(s32),
           "d9 20" + Hex(s32), 'v', Str_canon(s32)),

      // Byte strings always carry a length: bin 8, 16, 32.
      CASE("bin empty", AppendBytes(b, ""), WriteBytes(""), "c4 00", 'v', "bin "),
      CASE("bin 1", AppendBytes(b, std::string(1, '\0')), WriteBytes(std::string(1, '\0')),
           "c4 01 00", 'v', "bin 00"),
      CASE("bin 255", AppendBytes(b, s255), WriteBytes(s255), "c4 ff" + Hex(s255), 'v',
           "bin " + Hex(s255)),
      CASE("bin 256", AppendBytes(b, s256), WriteBytes(s256), "c5 01 00" + Hex(s256), 'v',
           "bin " + Hex(s256)),
      CASE("bin 65535", AppendBytes(b, s65535), WriteBytes(s65535), "c5 ff ff" + Hex(s65535), 'v',
           "bin " + Hex(s65535)),
      CASE("bin 65536", AppendBytes(b, s65536), WriteBytes(s65536), "c6 00 01 00 00" + Hex(s65536),
           'v', "bin " + Hex(s65536)),

      // Array and map headers alone.
      CASE("array 0", AppendArrayHeader(b, 0), WriteArrayHeader(0), "90", 'a', "array 0"),
      CASE("array 15", AppendArrayHeader(b, 15), WriteArrayHeader(15), "9f", 'a', "array 15"),
      CASE("array 16", AppendArrayHeader(b, 16), WriteArrayHeader(16), "dc 00 10", 'a', "array 16"),
      CASE("array 65535", AppendArrayHeader(b, 65535), WriteArrayHeader(65535), "dc ff ff", 'a',
           "array 65535"),
      CASE("array 65536", AppendArrayHeader(b, 65536), WriteArrayHeader(65536), "dd 00 01 00 00",
           'a', "array 65536"),
      CASE("array max", AppendArrayHeader(b, UINT32_MAX), WriteArrayHeader(UINT32_MAX),
           "dd ff ff ff ff", 'a', "array 4294967295"),
      CASE("map 0", AppendMapHeader(b, 0), WriteMapHeader(0), "80", 'm', "map 0"),
      CASE("map 15", AppendMapHeader(b, 15), WriteMapHeader(15), "8f", 'm', "map 15"),
      CASE("map 16", AppendMapHeader(b, 16), WriteMapHeader(16), "de 00 10", 'm', "map 16"),
      CASE("map 65536", AppendMapHeader(b, 65536), WriteMapHeader(65536), "df 00 01 00 00", 'm',
           "map 65536"),

      // Simple values: the kind decides the family, not the value.
      CASE("simple absent", AppendSimpleType(b, Simple_value{}), WriteSimpleType(Simple_value{}),
           "c0", 'v', "nil"),
      CASE("simple true", AppendSimpleType(b, true), WriteSimpleType(true), "c3", 'v', "bool true"),
      CASE("simple int64 300", AppendSimpleType(b, int64_t{300}), WriteSimpleType(int64_t{300}),
           "d1 01 2c", 'v', "int 300"),
      CASE("simple uint64 300", AppendSimpleType(b, uint64_t{300}), WriteSimpleType(uint64_t{300}),
           "cd 01 2c", 'v', "int 300"),
      CASE("simple int8 -5", AppendSimpleType(b, int8_t{-5}), WriteSimpleType(int8_t{-5}), "fb",
           'v', "int -5"),
      CASE("simple int16 200", AppendSimpleType(b, int16_t{200}), WriteSimpleType(int16_t{200}),
           "d1 00 c8", 'v', "int 200"),
      CASE("simple uint8 200", AppendSimpleType(b, uint8_t{200}), WriteSimpleType(uint8_t{200}),
           "cc c8", 'v', "int 200"),
      CASE("simple int32 -40000", AppendSimpleType(b, int32_t{-40000}),
           WriteSimpleType(int32_t{-40000}), "d2 ff ff 63 c0", 'v', "int -40000"),
      CASE("simple uint16 65535", AppendSimpleType(b, uint16_t{65535}),
           WriteSimpleType(uint16_t{65535}), "cd ff ff", 'v', "int 65535"),
      CASE("simple uint32 70000", AppendSimpleType(b, uint32_t{70000}),
           WriteSimpleType(uint32_t{70000}), "ce 00 01 11 70", 'v', "int 70000"),
      CASE("simple float", AppendSimpleType(b, 1.0f), WriteSimpleType(1.0f), "ca 3f 80 00 00", 'v',
           Canon_double(1.0)),
      CASE("simple double", AppendSimpleType(b, 1.0), WriteSimpleType(1.0),
           "cb 3f f0 00 00 00 00 00 00", 'v', Canon_double(1.0)),
      CASE("simple text", AppendSimpleType(b, std::string("ab")),
           WriteSimpleType(std::string("ab")), "a2 61 62", 'v', "str 6162"),
      CASE("simple bytes", AppendSimpleType(b, Bin{"ab"}), WriteSimpleType(Bin{"ab"}),
           "c4 02 61 62", 'v', "bin 6162"),

      // Maps.
      CASE("map from list", AppendMapStrStrFromList(b, {"a", "b"}),
           WriteMapStrStrFromList({"a", "b"}), "81 a1 61 a1 62", 'v', "{str 61: str 62}"),
      CASE("map from empty list", AppendMapStrStrFromList(b, {}), WriteMapStrStrFromList({}), "80",
           'v', "{}"),
      CASE("map from vector", AppendMapStrStrFromList(b, list4), WriteMapStrStrFromList(list4),
           "82 a4 75736572 a2 7361 a2 6462 a6 6d6173746572", 'v',
           "{str 6462: str 6d6173746572, str 75736572: str 7361}"),
      CASE("map str str", AppendMapStrStr(b, map2), WriteMapStrStr(map2),
           "82 a2 6b31 a2 7631 a2 6b32 a2 7632", 'v',
           "{str 6b31: str 7631, str 6b32: str 7632}"),
      CASE("map str str empty", AppendMapStrStr(b, std::map<std::string, std::string>{}),
           WriteMapStrStr(std::map<std::string, std::string>{}), "80", 'v', "{}"),
      CASE("map str simple", AppendMapStrSimpleType(b, simple_map),
           WriteMapStrSimpleType(simple_map), "82 a1 61 01 a1 62 c0", 'v',
           "{str 61: int 1, str 62: nil}"),
  };
  // The loop variable must be a reference, or the rows would keep their spaces. "cc 80" becomes
  // "cc80", which is what AppendGivesExactBytes compares with the output of Hex().
  for (auto& k : c) k.hex = Hex(Unhex(k.hex));  // normalise spacing
  return c;
}

TEST(Encoding, AppendGivesExactBytes) {
  for (const auto& c : Cases()) {
    std::string b = "prefix";  // appending keeps what is there
    c.append(b);
    // This has to hold before the next line means anything: the cut at 6 finds the encoded bytes
    // only if the six letters of "prefix" are still in front.
    ASSERT_EQ(b.substr(0, 6), "prefix") << c.name;
    // Both sides are hex text, so a mismatch shows the differing bytes legibly even for binary
    // output.
    EXPECT_EQ(Hex(b.substr(6)), c.hex) << c.name;
  }
}

// One Writer takes the rows back to back, so the test also shows that nothing is added, lost or
// reordered between values. Four rows carry payloads of 65535 or 65536 bytes, which makes the
// stream longer than 262,000 bytes.
TEST(Encoding, WriterGivesTheSameBytes) {
  platform::Memory_sink sink;
  Writer w(sink);
  std::string expected;
  for (const auto& c : Cases()) {
    // The lambda returns nothing, so a failing write is not seen here; it has to show up in Flush,
    // in Error or in the final comparison.
    c.write(w);
    // The expected stream grows in the same loop as the written one, which keeps both in the same
    // row order.
    expected += Unhex(c.hex);
  }
  // The sink may be compared only after this call, since the Writer can still be holding bytes
  // until it is flushed.
  ASSERT_EQ(w.Flush(), nullptr);
  EXPECT_EQ(w.Error(), nullptr);
  // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing both long
  // binary strings.
  EXPECT_TRUE(sink.Data() == expected);
}

// Our reader decodes what our encoders wrote, with the family the encoder
// chose, and consumes exactly its bytes; also when the stream arrives in
// small chunks.
TEST(Encoding, OurReaderDecodesEveryForm) {
  // One byte at a time splits every header and payload. Three at a time cuts in other places: the
  // nine bytes of "uint max" arrive as 3 + 3 + 3, with the marker after them.
  for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{3}}) {
    for (const auto& c : Cases()) {
      // The added byte c3 is the value true and serves as the marker read back below. Each row
      // gets its own source and Reader, so a row that reads too much or too little cannot upset
      // the next one.
      platform::Memory_source src(Encode(c) + "\xc3", chunk);
      Reader r(src);
      std::string got;
      // Only the header is read for 'a' and 'm' rows; the next byte in the stream is already the
      // marker, not an element.
      if (c.mode == 'a') {
        auto [n, err] = r.ReadArrayHeader();
        // An error becomes text that no canon string equals, so success and failure go through the
        // one comparison below.
        got = err ? "error " + err->text : "array " + std::to_string(n);
      } else if (c.mode == 'm') {
        auto [n, err] = r.ReadMapHeader();
        got = err ? "error " + err->text : "map " + std::to_string(n);
      } else {
        got = Canon_read(r);
      }
      EXPECT_EQ(got, c.canon) << c.name << " chunk " << chunk;
      // The marker after the value is next: nothing more, nothing less was read.
      auto [marker, err] = r.ReadBool();
      // Had the read left bytes behind, ReadBool would meet those first: with the 80 of "cc 80"
      // unread it would report a bad prefix. Had it taken one byte too many, the marker would be
      // gone and the stream at its end.
      EXPECT_EQ(err, nullptr) << c.name;
      EXPECT_TRUE(marker) << c.name;
    }
  }
}

// The msgpack module reads what our encoders wrote as the same values.
TEST(Encoding, PeerDecodesEveryForm) {
  // Kept in a variable because the table is needed twice: once to build the items and once to
  // match the answers by index.
  auto cases = Cases();
  std::vector<Peer_item> items;
  // The mode travels with the bytes, so the peer too knows whether to expect a whole value or just
  // a header.
  for (const auto& c : cases) items.push_back({c.mode, Encode(c)});
  auto lines = Peer_decode(items);
  // Answers are matched to rows by position, so a missing line must stop the test before the loop
  // indexes past the end of `lines`.
  ASSERT_EQ(lines.size(), cases.size());
  // These are the same canon texts our own reader is held to, so the two readers are compared with
  // each other as well.
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(lines[i], cases[i].canon) << cases[i].name;
}

// A map written in the container's own order: the header is fixed, the
// entries may come in any order, and both readers see the same map.
TEST(Encoding, UnorderedMapOfSixteen) {
  std::unordered_map<std::string, std::string> m;
  // Sixteen entries is the first count that does not fit in the one-byte map header: 15 would give
  // 8f, 16 gives de 00 10.
  for (int i = 0; i < 16; i++) m["key" + std::to_string(i)] = "value" + std::to_string(i);
  std::string b;
  AppendMapStrStr(b, m);
  // Only the header can be compared byte for byte, as the order of the entries after it is up to
  // the container.
  ASSERT_EQ(Hex(b.substr(0, 3)), "de0010");

  platform::Memory_source src(b);
  Reader r(src);
  std::string ours = Canon_read(r);
  // A leading brace shows that a map was decoded; an error text would not begin this way.
  EXPECT_EQ(ours.substr(0, 1), "{");
  auto lines = Peer_decode({{'v', b}});
  ASSERT_EQ(lines.size(), 1u);
  // Both texts come from the same bytes, so they can differ only if the two readers disagree about
  // the contents.
  EXPECT_EQ(lines[0], ours);
  // Agreement alone would not reveal an entry that was written wrongly, so one pair is also
  // checked against what was put into the map.
  EXPECT_NE(ours.find(Str_canon("key15") + ": " + Str_canon("value15")), std::string::npos);
}

// Values encoded by the msgpack module itself (which picks the unsigned
// family for non-negative integers) read back through our reader.
TEST(Encoding, OurReaderReadsPeerEncodings) {
  auto out = Temp_path("enc");
  // The peer writes its output to the path given here; the quotes keep a path with spaces together
  // as one argument. If the run fails there is nothing worth reading, so the test stops.
  ASSERT_TRUE(Run_peer("encode '" + out.string() + "'"));
  auto lines = Read_lines(out);
  // Removed as soon as the lines are in memory, so the checks below can fail without leaving the
  // file behind.
  std::filesystem::remove(out);
  // With an empty or cut-off file the loop would check little or nothing and still pass; this
  // demands a reasonable number of values first.
  ASSERT_GT(lines.size(), 40u);
  for (const auto& line : lines) {
    // Each line is the hex of the encoding, a tab, then the canon text. Hex contains no tab, so
    // the first one found is the separator.
    size_t tab = line.find('\t');
    // Without a tab, `tab + 1` would wrap round to 0 and the whole line would be taken for both
    // parts.
    ASSERT_NE(tab, std::string::npos) << line;
    std::string bytes = Unhex(line.substr(0, tab));
    std::string canon = line.substr(tab + 1);
    // Chunks of five cut a nine-byte integer inside its payload: the prefix and four bytes come
    // first, the other four afterwards.
    platform::Memory_source src(bytes, 5);
    Reader r(src);
    EXPECT_EQ(Canon_read(r), canon) << line.substr(0, 40);
    // No marker is appended here, so a clean EOF is the proof that the value used up exactly its
    // bytes. NextType can ask this without consuming anything.
    EXPECT_EQ(r.NextType().second, platform::Perr_EOF()) << line.substr(0, 40);
  }
}

}  // namespace
