// Reader: the type of the next value, the prefix each read accepts, range
// checks, the end of the stream, the bound on declared lengths and the reuse
// of its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "msgp/reader.h"
#include "msgp/tests/test_util.h"

namespace {

using namespace msgp;
using namespace msgp_test;
using platform::Perr;

// A result as one text: "ok <value>" or "err <error text>".
template <class T>
std::string Show(const std::pair<T, Perr>& r) {
  // The error is looked at first; the value that accompanies it plays no part in the text, so no
  // test relies on what a failed read returns there.
  if (r.second) return "err " + r.second->text;
  // The bool branch has to come before the last one, where true would print as 1. `if constexpr`
  // is required, since std::to_string would not compile for a string. The last branch prints
  // integers and also the Type from NextType as a number; a uint8_t is promoted to int, so 5
  // prints as "5" and not as a character.
  if constexpr (std::is_same_v<T, bool>) return r.first ? "ok true" : "ok false";
  else if constexpr (std::is_same_v<T, std::string>) return "ok " + r.first;
  else if constexpr (std::is_same_v<T, Simple_value>) return "ok " + Kind(r.first);
  else if constexpr (std::is_floating_point_v<T>) return "ok " + Canon_double(r.first);
  else return "ok " + std::to_string(r.first);
}
// For operations that return an error and no value, such as ReadBytes into a caller's buffer;
// success is a plain "ok" with nothing after it.
std::string Show(const Perr& e) { return e ? "err " + e->text : "ok"; }

// A read is judged by two things, the text of its result and the bytes it leaves behind, because a
// caller that continues after an error depends on the second.
struct Read_case {
  std::string name;
  std::string input;  // hex
  // Returning text lets reads with different result types, such as bool, uint8_t and Simple_value,
  // share one table.
  std::function<std::string(Reader&)> op;
  std::string expected;
  std::string rest;  // hex of what the read must leave unread
};

// The call is pasted after `r.` inside a lambda without captures, so it may use literals and
// globals but no local variables. `expected` and `rest` stay outside the lambda and are evaluated
// when the table is built.
#define READ(name, input, call, expected, rest) \
  Read_case { name, input, [](Reader& r) { return Show(r.call); }, expected, rest }

// Thirty-two bytes is the shortest text that no longer fits a one-byte header, hence the prefix d9
// 20 in the row that uses it.
const std::string BYTES32(32, 'q');

// What remains after an error depends on its kind. A bad prefix costs one byte: ReadUint8 on
// d10005 leaves 0005. An overflow comes after the whole value: ReadUint8 on cd0100 reads 256,
// refuses it and leaves nothing. An unsupported type in ReadSimpleType costs nothing: 9101 stays
// 9101.
std::vector<Read_case> Read_cases() {
  // The numbers in the NextType rows are values of the Type enum, so reordering that enum breaks
  // them. The bad prefix is reported in binary: cc is 11001100. Family matters but width does not:
  // ReadInt16 takes d2ffff8000 because -32768 fits, and 7f is good for both families.
  return {
      // NextType looks without consuming.
      READ("next 05", "05", NextType(), "ok 6", "05"),
      READ("next cc", "cc05", NextType(), "ok 5", "cc05"),
      READ("next ff", "ff", NextType(), "ok 6", "ff"),
      READ("next c1", "c1", NextType(), "ok 0", "c1"),
      READ("next d4", "d4", NextType(), "ok 0", "d4"),
      READ("next 91", "9101", NextType(), "ok 9", "9101"),

      // ReadSimpleType keeps the family the encoder chose.
      READ("simple fixint", "05", ReadSimpleType(), "ok int64 int 5", ""),
      READ("simple uint8", "cc05", ReadSimpleType(), "ok uint64 int 5", ""),
      READ("simple int8", "d0fb", ReadSimpleType(), "ok int64 int -5", ""),
      READ("simple true", "c3", ReadSimpleType(), "ok bool bool true", ""),
      READ("simple nil", "c0", ReadSimpleType(), "ok nil nil", ""),
      READ("simple float32", "ca3f800000", ReadSimpleType(),
           "ok float32 " + Canon_double(1.0), ""),
      READ("simple str", "a26869", ReadSimpleType(), "ok str str 6869", ""),
      READ("simple bin", "c4026869", ReadSimpleType(), "ok bin bin 6869", ""),
      READ("simple array", "9101", ReadSimpleType(),
           "err msgp: ReadSimpleType: type not supported", "9101"),
      READ("simple map", "80", ReadSimpleType(), "err msgp: ReadSimpleType: type not supported",
           "80"),
      READ("simple invalid", "c1", ReadSimpleType(),
           "err msgp: ReadSimpleType: type not supported", "c1"),
      READ("simple ext", "d40102", ReadSimpleType(),
           "err msgp: ReadSimpleType: type not supported", "d40102"),

      // Signedness: each read accepts only its own family; the bad prefix
      // byte is consumed.
      READ("int on uint8", "cc05", ReadInt64(), "err msgp read int: bad prefix byte 11001100",
           "05"),
      READ("int on uint64", "cf0000000000000001", ReadInt64(),
           "err msgp read int: bad prefix byte 11001111", "0000000000000001"),
      READ("uint on negative fixint", "ff", ReadUint64(),
           "err msgp read uint: bad prefix byte 11111111", ""),
      READ("uint on int8", "d005", ReadUint64(), "err msgp read uint: bad prefix byte 11010000",
           "05"),
      READ("uint8 on int16", "d10005", ReadUint8(), "err msgp read uint: bad prefix byte 11010001",
           "0005"),
      READ("int8 on str", "a0", ReadInt8(), "err msgp read int: bad prefix byte 10100000", ""),
      READ("int on nil", "c0", ReadInt64(), "err msgp read int: bad prefix byte 11000000", ""),
      READ("uint fixint", "7f", ReadUint64(), "ok 127", ""),
      READ("int fixint", "7f", ReadInt64(), "ok 127", ""),
      READ("int negative fixint", "e0", ReadInt64(), "ok -32", ""),
      READ("uint max", "cfffffffffffffffff", ReadUint64(), "ok 18446744073709551615", ""),
      READ("int min", "d38000000000000000", ReadInt64(), "ok -9223372036854775808", ""),
      READ("int16 from int32 form", "d2ffff8000", ReadInt16(), "ok -32768", ""),

      // Narrow reads check the range after the whole value is consumed.
      READ("uint8 256", "cd0100", ReadUint8(), "err msgp: ReadUint8 overflow, read 256", ""),
      READ("uint8 255", "ccff", ReadUint8(), "ok 255", ""),
      READ("uint16 65536", "ce00010000", ReadUint16(), "err msgp: ReadUint16 overflow, read 65536",
           ""),
      READ("uint16 65535", "cdffff", ReadUint16(), "ok 65535", ""),
      READ("uint32 2^32", "cf0000000100000000", ReadUint32(),
           "err msgp: ReadUint32 overflow, read 4294967296", ""),
      READ("uint32 max", "ceffffffff", ReadUint32(), "ok 4294967295", ""),
      READ("int8 128", "d10080", ReadInt8(), "err msgp: ReadInt8 overflow, read 128", ""),
      READ("int16 128", "d10080", ReadInt16(), "ok 128", ""),
      READ("int8 -128", "d080", ReadInt8(), "ok -128", ""),
      READ("int8 -129", "d1ff7f", ReadInt8(), "err msgp: ReadInt8 overflow, read -129", ""),
      READ("int16 32768", "d200008000", ReadInt16(), "err msgp: ReadInt16 overflow, read 32768",
           ""),
      READ("int32 2^31", "d30000000080000000", ReadInt32(),
           "err msgp: ReadInt32 overflow, read 2147483648", ""),
      READ("int32 -2^31-1", "d3ffffffff7fffffff", ReadInt32(),
           "err msgp: ReadInt32 overflow, read -2147483649", ""),
      READ("int32 min", "d280000000", ReadInt32(), "ok -2147483648", ""),

      READ("nil on true", "c3", ReadNil(), "err msgp read nil: bad prefix byte 11000011", ""),
      READ("bool on nil", "c0", ReadBool(), "err msgp read bool: bad prefix byte 11000000", ""),
      READ("bool false", "c2", ReadBool(), "ok false", ""),

      // A 32-bit float is never widened, nor the other way round.
      READ("float64 on float32", "ca3f800000", ReadFloat64(),
           "err msgp read float64: bad prefix byte 11001010", "3f800000"),
      READ("float32 on float64", "cb3ff0000000000000", ReadFloat32(),
           "err msgp read float32: bad prefix byte 11001011", "3ff0000000000000"),
      READ("float64 on int", "01", ReadFloat64(), "err msgp read float64: bad prefix byte 00000001",
           ""),

      // Texts, byte strings and headers.
      READ("string header a0", "a0", ReadStringHeader(), "ok 0", ""),
      READ("string header str32", "dbffffffff", ReadStringHeader(), "ok 4294967295", ""),
      READ("string empty", "a0", ReadString(), "ok ", ""),
      READ("string str8", "d920" + Hex(BYTES32), ReadString(), "ok " + BYTES32, ""),
      READ("string str16", "da0003616263", ReadString(), "ok abc", ""),
      READ("string on bin", "c400", ReadString(), "err msgp read string: bad prefix byte 11000100",
           "00"),
      READ("bytes header", "c5ffff", ReadBytesHeader(), "ok 65535", ""),
      READ("bytes header on str", "a3616263", ReadBytesHeader(),
           "err msgp read bin: bad prefix byte 10100011", "616263"),
      READ("map 8f", "8f", ReadMapHeader(), "ok 15", ""),
      READ("map de", "de0010", ReadMapHeader(), "ok 16", ""),
      READ("map df", "df00010000", ReadMapHeader(), "ok 65536", ""),
      READ("map on array", "90", ReadMapHeader(), "err msgp read map: bad prefix byte 10010000", ""),
      READ("array 9f", "9f", ReadArrayHeader(), "ok 15", ""),
      READ("array dd 0", "dd00000000", ReadArrayHeader(), "ok 0", ""),
      READ("array dc", "dc0100", ReadArrayHeader(), "ok 256", ""),
      READ("array on map", "81", ReadArrayHeader(), "err msgp read array: bad prefix byte 10000001",
           ""),

      // The end of the stream: before a value it is EOF, inside one it is
      // an unexpected EOF.
      READ("eof uint8", "", ReadUint8(), "err EOF", ""),
      READ("eof string", "", ReadString(), "err EOF", ""),
      READ("eof next", "", NextType(), "err EOF", ""),
      READ("eof simple", "", ReadSimpleType(), "err EOF", ""),
      READ("cut uint16", "cd01", ReadUint16(), "err unexpected EOF", ""),
      READ("cut after prefix", "cd", ReadUint16(), "err unexpected EOF", ""),
      READ("cut float64", "cb3ff0", ReadFloat64(), "err unexpected EOF", ""),
      READ("cut str header", "da00", ReadString(), "err unexpected EOF", ""),
      READ("cut str body", "a3616", ReadString(), "err unexpected EOF", ""),
      READ("cut str body empty", "a3", ReadString(), "err unexpected EOF", ""),
      READ("cut map header", "df0001", ReadMapHeader(), "err unexpected EOF", ""),
      READ("cut simple bin", "c40561", ReadSimpleType(), "err unexpected EOF", ""),
  };
}

TEST(Reader, OperationsTable) {
  // Every row runs once with the input in one piece and once byte by byte; results and leftovers
  // must not depend on how the bytes arrive.
  for (size_t chunk : {SIZE_MAX, size_t{1}}) {
    for (const auto& c : Read_cases()) {
      platform::Memory_source src(Unhex(c.input), chunk);
      Reader r(src);
      // The operation and the check of the leftovers are separate statements because the operation
      // has to run first.
      EXPECT_EQ(c.op(r), c.expected) << c.name;
      // Asks the Reader, not the source, for the rest: a buffering Reader may already have taken
      // bytes from the source that no value has used.
      EXPECT_EQ(Rest(r), c.rest) << c.name;
    }
  }
}

// NextType against the table of prefixes, for every byte value.
TEST(Reader, NextTypeOfEveryPrefix) {
  // The prefix is passed as an int from 0 to 255; as a plain char, which may be signed, values
  // such as 0xe0 could be negative and fail the comparisons. The ranges below do not overlap, so
  // the order of the tests does not affect the result.
  auto expected = [](int b) -> Type {
    // One-byte integers count as signed, the small non-negative ones included: 05 gives TYPE_INT
    // even though ReadUint64 would accept it too. A caller must not take TYPE_INT to mean that the
    // value is negative.
    if (b <= 0x7f || b >= 0xe0 || (b >= 0xd0 && b <= 0xd3)) return TYPE_INT;
    if (b >= 0x80 && b <= 0x8f) return TYPE_MAP;
    if (b >= 0x90 && b <= 0x9f) return TYPE_ARRAY;
    // a0 to bf carry the length in the prefix itself, 0 to 31; d9 to db are followed by a length
    // of one, two or four bytes.
    if ((b >= 0xa0 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb)) return TYPE_STR;
    if (b >= 0xc4 && b <= 0xc6) return TYPE_BIN;
    // Only the explicit unsigned forms are TYPE_UINT, which is how the encoder's choice of family
    // stays visible to the caller.
    if (b >= 0xcc && b <= 0xcf) return TYPE_UINT;
    if (b == 0xc0) return TYPE_NIL;
    if (b == 0xc2 || b == 0xc3) return TYPE_BOOL;
    if (b == 0xca) return TYPE_FLOAT32;
    if (b == 0xcb) return TYPE_FLOAT64;
    if (b == 0xdc || b == 0xdd) return TYPE_ARRAY;
    if (b == 0xde || b == 0xdf) return TYPE_MAP;
    return TYPE_INVALID;  // c1, c7..c9, d4..d8
  };
  for (int b = 0; b < 256; b++) {
    // The stream holds the prefix and nothing else, so NextType must decide from that byte alone.
    // If it asked for the payload of cf, for instance, it would fail here.
    platform::Memory_source src(std::string(1, static_cast<char>(b)));
    Reader r(src);
    auto [t, err] = r.NextType();
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(t, expected(b)) << "prefix " << b;
    // The byte must still be waiting, since callers look at the type first and then call the read
    // that consumes the prefix.
    EXPECT_EQ(Rest(r), Hex(std::string(1, static_cast<char>(b))));
  }
}

// Callers tell a peer that closed from a cut value by the errors' identity.
TEST(Reader, EndOfStreamErrorsAreTheStreamsOwn) {
  {
    platform::Memory_source src("");
    Reader r(src);
    // Compared with the platform's own error object and not by its text, as callers make the same
    // comparison.
    EXPECT_EQ(r.ReadUint8().second, platform::Perr_EOF());
    // A second read on the ended stream must report the same clean end; having met EOF once does
    // not turn it into another error.
    EXPECT_EQ(r.ReadMapHeader().second, platform::Perr_EOF());
  }
  {
    // cd announces two bytes of payload and just one follows, so the stream ends inside the value.
    platform::Memory_source src(Unhex("cd01"));
    Reader r(src);
    EXPECT_EQ(r.ReadUint16().second, platform::Perr_unexpected_EOF());
  }
  {
    // After a complete value the next read meets a clean end again.
    platform::Memory_source src(Unhex("01a161"));
    // The input is two complete values: 01 is the integer 1, and a1 61 is the one-letter text "a".
    Reader r(src);
    EXPECT_EQ(Show(r.ReadUint8()), "ok 1");
    EXPECT_EQ(Show(r.ReadString()), "ok a");
    EXPECT_EQ(r.ReadBool().second, platform::Perr_EOF());
  }
}

// A stream failure other than the end is passed on unchanged.
class Failing_source : public platform::Byte_source {
 public:
  Failing_source(std::string data, Perr err) : data_(std::move(data)), err_(std::move(err)) {}
  // Hands out its data first, in pieces of at most n bytes, and reports success while any is left.
  // After that each call returns zero bytes and the stored error, so the failure is lasting.
  std::pair<size_t, Perr> Read(uint8_t* p, size_t n) override {
    if (data_.empty()) return {0, err_};
    // Bounds the copy by both the caller's space and the data left, so a read may be shorter than
    // asked for.
    size_t k = std::min(n, data_.size());
    std::memcpy(p, data_.data(), k);
    // The delivered bytes are dropped only after the copy; what stays in data_ is what later calls
    // still have to deliver.
    data_.erase(0, k);
    return {k, nullptr};
  }

 private:
  std::string data_;
  Perr err_;
};

TEST(Reader, StreamErrorsPassUnchanged) {
  Perr reset = platform::Make_perr("connection reset");
  // The failure strikes inside a uint16. A plain end of stream at this point would become an
  // unexpected EOF, so this shows that the translation applies to the end alone.
  Failing_source src(Unhex("cd01"), reset);
  Reader r(src);
  EXPECT_EQ(r.ReadUint16().second, reset);
  // The same error must also come back where a new value would begin, so the caller can still tell
  // a broken connection from a closed one.
  EXPECT_EQ(r.NextType().second, reset);
}

TEST(Reader, ReadFullCountsWhatArrived) {
  {
    platform::Memory_source src("abc");
    Reader r(src);
    char buf[5];
    // Three of the five bytes exist. The count comes back along with the error, and only that many
    // bytes of buf have been set; the array has no initial contents.
    auto [n, err] = r.ReadFull(buf, sizeof buf);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(err, platform::Perr_unexpected_EOF());
  }
  {
    platform::Memory_source src("");
    Reader r(src);
    // The string overload reads as many bytes as the string is long, so the caller sizes it
    // beforehand; reserved capacity would not count.
    std::string buf(4, 'x');
    auto [n, err] = r.ReadFull(buf);
    EXPECT_EQ(n, 0u);
    // Nothing at all arrived, so this is a clean EOF; with even one byte it would be an unexpected
    // one, as in the block above.
    EXPECT_EQ(err, platform::Perr_EOF());
  }
  {
    // A batch text: header first, the caller checks the length, then the body.
    std::string body(10000, 'z');
    // The length 2710 is 10000 in hex. The c3 after the body is the value true and shows later
    // that ReadFull stopped at the right place.
    std::string wire = Unhex("da2710") + body + "\xc3";
    // The wire is 3 + 10000 + 1 bytes, so at 777 bytes a piece it takes 13 reads and ReadFull has
    // to join many of them.
    platform::Memory_source src(wire, 777);
    Reader r(src);
    auto [len, herr] = r.ReadStringHeader();
    ASSERT_EQ(herr, nullptr);
    // Stops the test before a length taken from the wire is used to size a buffer, the order a
    // real caller has to keep as well.
    ASSERT_EQ(len, 10000u);
    std::string text(len, '\0');
    auto [n, err] = r.ReadFull(text);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(n, 10000u);
    EXPECT_TRUE(text == body);
    EXPECT_EQ(Show(r.ReadBool()), "ok true");
  }
  {
    platform::Memory_source src("");
    Reader r(src);
    // Asking for nothing succeeds even at the end of the stream and with a null pointer. The extra
    // parentheses keep the macro from splitting its argument at the commas.
    EXPECT_EQ(r.ReadFull(nullptr, 0), (std::pair<size_t, Perr>{0, nullptr}));
  }
}

// A declared length is compared with the caller's bound before anything is
// allocated for it; the header is consumed, the body left unread.
TEST(Reader, LengthBoundComesBeforeAllocation) {
  {
    // The header claims 4294967295 bytes while three follow. The limit has to be what stops the
    // read; otherwise memory would be requested for the full claim.
    platform::Memory_source src(Unhex("dbffffffff") + "abc");
    Reader r(src);
    // Taken before the read, so the comparison afterwards reveals any growth of the scratch
    // buffer.
    size_t cap = r.Scratch_capacity();
    auto [s, err] = r.ReadString(256);
    EXPECT_EQ(Show(std::pair{s, err}), "err msgp read string: length 4294967295 above limit 256");
    EXPECT_EQ(r.Scratch_capacity(), cap);
    // Only the five header bytes are gone. The connection now stands in the middle of a value, so
    // a caller cannot simply go on reading values from it.
    EXPECT_EQ(Rest(r), "616263");
  }
  {
    platform::Memory_source src(Unhex("c6ffffffff"));
    Reader r(src);
    // Starts with old contents to show that a refused read empties the buffer, so stale bytes
    // cannot be mistaken for a result.
    std::string buf = "old";
    size_t cap = buf.capacity();
    EXPECT_EQ(Show(r.ReadBytes(buf, 1024)), "err msgp read bin: length 4294967295 above limit 1024");
    EXPECT_TRUE(buf.empty());
    // Emptied but with its storage untouched: the declared four gigabytes never reached the
    // buffer.
    EXPECT_EQ(buf.capacity(), cap);
  }
  {
    // ab is a0 plus 11, a text of eleven bytes, one more than the limit allows.
    platform::Memory_source src(Unhex("ab") + "0123456789a");
    Reader r(src);
    std::string buf;
    EXPECT_EQ(Show(r.ReadStringAsBytes(buf, 10)), "err msgp read string: length 11 above limit 10");
  }
  {
    // The length byte 11 is hex for 17. ReadSimpleType applies its limit to the text it finds, and
    // the message names the string read that refused it.
    platform::Memory_source src(Unhex("d911") + std::string(17, 'x'));
    Reader r(src);
    EXPECT_EQ(Show(r.ReadSimpleType(16)), "err msgp read string: length 17 above limit 16");
  }
  {
    // The same excess of one in a byte string: the limit holds for this kind too, and the message
    // now names bin.
    platform::Memory_source src(Unhex("c411") + std::string(17, 'x'));
    Reader r(src);
    EXPECT_EQ(Show(r.ReadSimpleType(16)), "err msgp read bin: length 17 above limit 16");
  }
  {
    // Exactly at the bound is accepted.
    platform::Memory_source src(Unhex("aa") + "0123456789" + Unhex("c40a") + "0123456789");
    // Both lengths are ten, aa being a0 + 10 and 0a the length byte after c4. The limit is
    // inclusive, so a limit of 10 lets both through.
    Reader r(src);
    EXPECT_EQ(Show(r.ReadString(10)), "ok 0123456789");
    std::string buf;
    EXPECT_EQ(Show(r.ReadBytes(buf, 10)), "ok");
    EXPECT_EQ(buf, "0123456789");
  }
}

TEST(Reader, ScratchGrowsAndIsReused) {
  std::string big(5000, 'b');
  // da 1388 announces 5000 bytes, and aa a text of ten. The large text comes first so that the
  // small one can show whether the grown buffer is kept.
  platform::Memory_source src(Unhex("da1388") + big + Unhex("aa") + "0123456789");
  Reader r(src);
  // Checked before any read, as this is the one moment at which the capacity is known exactly.
  EXPECT_EQ(r.Scratch_capacity(), SCRATCH_INITIAL_CAPACITY);
  auto [s1, e1] = r.ReadString();
  ASSERT_EQ(e1, nullptr);
  EXPECT_TRUE(s1 == big);
  // A lower bound, because the growth policy may give more room than was needed.
  EXPECT_GE(r.Scratch_capacity(), 5000u);
  size_t cap = r.Scratch_capacity();
  auto [s2, e2] = r.ReadString();
  ASSERT_EQ(e2, nullptr);
  EXPECT_EQ(s2, "0123456789");
  // The ten-byte text neither shrinks nor enlarges the buffer, so one large text fixes the
  // capacity for the small ones that follow.
  EXPECT_EQ(r.Scratch_capacity(), cap);
  // The first text is a copy, unaffected by the later read.
  EXPECT_TRUE(s1 == big);
}

TEST(Reader, CallersBufferIsReused) {
  // Holds the text "abc", the byte string "xy" and one spare byte, 7a, which is there for the
  // header failure at the end.
  platform::Memory_source src(Unhex("a3616263 c40278797a"));
  Reader r(src);
  std::string buf;
  // With 100 bytes reserved, both values fit without a reallocation, so the data pointer must stay
  // the same throughout.
  buf.reserve(100);
  const char* storage = buf.data();
  ASSERT_EQ(r.ReadStringAsBytes(buf), nullptr);
  EXPECT_EQ(buf, "abc");
  EXPECT_EQ(buf.data(), storage);
  ASSERT_EQ(r.ReadBytes(buf), nullptr);
  // The second value replaces the first; appending would have given "abcxy".
  EXPECT_EQ(buf, "xy");
  EXPECT_EQ(buf.data(), storage);
  // A header failure leaves an empty buffer.
  buf = "keep";
  // The next byte is 7a, a small integer, so the read fails on the prefix before any length is
  // known.
  EXPECT_NE(r.ReadBytes(buf), nullptr);
  EXPECT_TRUE(buf.empty());
}

TEST(Reader, FailedBodyKeepsBufferLength) {
  // Five bytes are declared and one arrives, so the header is good and the failure comes in the
  // body.
  platform::Memory_source src(Unhex("a561"));
  Reader r(src);
  std::string buf = "hi";
  EXPECT_EQ(r.ReadStringAsBytes(buf), platform::Perr_unexpected_EOF());
  // The size returns to the caller's 2, neither the declared 5 nor the 0 that a header failure
  // leaves. Only the length is checked, so the contents should not be relied on after an error.
  EXPECT_EQ(buf.size(), 2u);

  platform::Memory_source src2("ab");
  Reader r2(src2);
  std::string longer = "0123456789";
  // ReadNBytes takes its count from the caller and reads no header; here two of the four bytes
  // exist.
  EXPECT_EQ(r2.ReadNBytes(longer, 4), platform::Perr_unexpected_EOF());
  EXPECT_EQ(longer.size(), 10u);
  // The bytes beyond the four requested are untouched. The first four are left out of the check
  // because the failed read may have overwritten some of them.
  EXPECT_EQ(longer.substr(4), "456789");
}

// Many small values come from one read of the connection.
class Counting_source : public platform::Byte_source {
 public:
  explicit Counting_source(std::string data) : inner_(std::move(data)) {}
  std::pair<size_t, Perr> Read(uint8_t* p, size_t n) override {
    // Counts calls before passing them on, so a call that only meets the end of the stream is
    // counted as well.
    reads++;
    return inner_.Read(p, n);
  }
  int reads = 0;

 private:
  platform::Memory_source inner_;
};

TEST(Reader, BufferedInput) {
  std::string wire;
  // The values stay below 100 and so take one byte each: 1000 values make a wire of exactly 1000
  // bytes.
  for (int i = 0; i < 1000; i++) wire += static_cast<char>(i % 100);
  Counting_source src(wire);
  Reader r(src);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(Show(r.ReadUint8()), "ok " + std::to_string(i % 100));
  // Must come before the NextType call below, which may go back to the source and raise the count.
  // A Reader buffer smaller than 1000 bytes would fail here too.
  EXPECT_EQ(src.reads, 1);
  EXPECT_EQ(r.NextType().second, platform::Perr_EOF());
}

}  // namespace
