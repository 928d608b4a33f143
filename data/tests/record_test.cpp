// Stored records: byte-exact fields, round trips of every storable type,
// the page-size limit, page reading and the row builders.
#include "data/record.h"

#include <gtest/gtest.h>

#include "data/tests/hex_helpers.h"

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "mdat/mdat.h"
#include "quad/quad.h"
#include "quarn/utf8.h"

namespace data {
namespace {

using namespace data::hex_fixtures;

using quarn::KIND_COL_LEAF;
using quarn::KIND_RO_LEAF;

// Builds a slot of the given class, passing the rest of the arguments to its constructor, such as
// the precision and fixed-length flag of a VARCHAR. A fresh slot counts as holding a value, not
// NULL, so tests can set data_val alone and write it. The caller owns the slot, while rows hold
// plain pointers, so it must outlive the row it is put in.
template <class T, class... A>
std::unique_ptr<T> Val(A&&... args) {
  return std::make_unique<T>(KIND_COL_LEAF, std::forward<A>(args)...);
}

// Unlike Val, this takes the datatype as a run-time value and returns the general slot type,
// already NULL. That is enough for columns whose value no test looks at.
std::unique_ptr<quarn::IDataslot> Null(Datatype_t t, uint16_t p = 0, uint16_t s = 0, bool fix = false) {
  return Dataslot_XXX_NULL_new(KIND_COL_LEAF, t, p, s, fix);
}

mdat::MyDatetime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return mdat::MyDatetime::From_parts(y, mo, d, h, mi, s, ns);
}

// A time of day is a datetime on 1900-01-01, so 12:30 is 1900-01-01 12:30:00. The writer refuses a
// TIME that has reached the next day, as RecordDeath checks.
mdat::MyDatetime Time_of_day(int h, int mi, int s, int64_t ns = 0) { return Dt(1900, 1, 1, h, mi, s, ns); }

// Parses text as a decimal of precision p and scale s. A parse error is recorded with EXPECT,
// since the fatal ASSERT form cannot be used in a function that returns a value. The test then
// goes on with whatever q holds.
quad::MyQuad Dec(std::string_view text, uint16_t p, uint16_t s) {
  quad::MyQuad q;
  quarn::Err e = quad::From_string(q, p, s, text);
  EXPECT_EQ(e, nullptr) << text;
  return q;
}

// The record of one slot.
std::string Record_of(const quarn::Row& row) {
  std::string buf;
  // The writer asserts that its buffer is empty, so each call here starts from a new string.
  quarn::Err e = Write_serialized_row(buf, row);
  EXPECT_EQ(e, nullptr);
  return buf;
}

// The one field of a one-slot record, as hex.
std::string Field_hex(const quarn::IDataslot& s) {
  // A Row holds non-const slot pointers, so the const has to be dropped to form the one-slot row.
  std::string rec = Record_of({const_cast<quarn::IDataslot*>(&s)});
  EXPECT_GE(rec.size(), 4u);
  // A record starts with little-endian 16-bit offsets, one for the start of each field and one for
  // the end of the last. One field therefore needs two offsets, 4 bytes, and the first offset is
  // 4. Dropping those 4 bytes leaves the field alone.
  EXPECT_EQ(Hex(rec.substr(0, 2)), "04 00");
  return Hex(rec.substr(4));
}

// --- Compressed integers ---------------------------------------------------

TEST(RecordCompressedInt, BytesAndRoundTrip) {
  struct Case {
    int64_t v;
    const char* hex;
  };
  // The form is little-endian two's complement cut to the fewest bytes whose top bit still gives
  // the sign. 127 is 7F, but 128 needs 80 00, because 80 alone reads back as -128. Likewise -129
  // needs 7F FF, since 7F alone would be 127. The cases sit on both sides of the one, two, seven
  // and eight byte boundaries; seven bytes reach from -2^55 to 2^55 - 1.
  const Case cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "80 00"},
      {255, "FF 00"},
      {1000, "E8 03"},
      {32767, "FF 7F"},
      {32768, "00 80 00"},
      {-1, "FF"},
      {-128, "80"},
      {-129, "7F FF"},
      {-32768, "00 80"},
      {-32769, "FF 7F FF"},
      {(int64_t{1} << 55) - 1, "FF FF FF FF FF FF 7F"},
      {int64_t{1} << 55, "00 00 00 00 00 00 80 00"},
      {-(int64_t{1} << 55), "00 00 00 00 00 00 80"},
      {-(int64_t{1} << 55) - 1, "FF FF FF FF FF FF 7F FF"},
      {INT64_MIN, "00 00 00 00 00 00 00 80"},
      {INT64_MAX, "FF FF FF FF FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    std::string b;
    const size_t k = append_compressed_int64(b, c.v);
    EXPECT_EQ(Hex(b), c.hex) << c.v;
    // The return value is the number of bytes appended, which equals the buffer size here because
    // b started empty.
    EXPECT_EQ(k, b.size());
    EXPECT_EQ(uncompress_int64(b), c.v) << c.v;
  }
}

TEST(RecordCompressedInt, RandomValuesAreShortestAndExact) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; i++) {
    // Values of every magnitude: a random 64-bit word shifted right.
    const auto v = static_cast<int64_t>(rng()) >> (rng() % 64);
    std::string b;
    append_compressed_int64(b, v);
    ASSERT_EQ(uncompress_int64(b), v);
    // One byte fewer would not hold the value.
    if (b.size() > 1) {
      // The decoder extends the sign of the last byte it gets, so dropping a byte changes the
      // value unless that byte was mere sign extension. For 128, 80 00 cut to 80 gives -128.
      // One-byte results are skipped because a field of no bytes means NULL, so one byte is the
      // minimum.
      ASSERT_NE(uncompress_int64(std::string_view(b).substr(0, b.size() - 1)), v);
    }
  }
}

TEST(RecordCompressedInt, IntegerSlotsUseIt) {
  // The values lie around the step from one byte to two: 127 and -128 are the last to fit in one
  // byte, 128 and -129 the first that do not.
  for (int64_t v : {int64_t{0}, int64_t{127}, int64_t{128}, int64_t{-1}, int64_t{-128}, int64_t{-129}}) {
    auto s = Val<INT>();
    s->data_val = v;
    std::string expect;
    append_compressed_int64(expect, v);
    EXPECT_EQ(Field_hex(*s), Hex(expect));
    std::string rec = Record_of({s.get()});
    auto back = Val<INT>();
    Deserialize_tuple_field(*back, rec, 0);
    EXPECT_TRUE(back->Has_value());
    EXPECT_EQ(back->data_val, v);
  }
  // A SMALLINT and a BIGINT at the ends of their ranges take their full 2 and 8 bytes, so the
  // field width follows the value and not the column type.
  auto small = Val<SMALLINT>();
  small->data_val = -32768;
  EXPECT_EQ(Field_hex(*small), "00 80");
  auto big = Val<BIGINT>();
  big->data_val = INT64_MAX;
  EXPECT_EQ(Field_hex(*big), "FF FF FF FF FF FF FF 7F");
}

// --- Record layout and field bytes -----------------------------------------

TEST(RecordFormat, ThreeNullColumnsAreOffsetsOnly) {
  auto a = Null(quarn::INT);
  auto b = Null(quarn::VARCHAR, 10);
  auto c = Null(quarn::DATETIME);
  // Three columns need four offsets, 8 bytes. A NULL takes no bytes, so the three fields start and
  // end at offset 8 and the record is nothing but its header.
  EXPECT_EQ(Hex(Record_of({a.get(), b.get(), c.get()})), "08 00 08 00 08 00 08 00");
}

// With no columns there is still one offset, the end of the record, and it equals the header's own
// 2 bytes.
TEST(RecordFormat, EmptyRowIsItsHeader) { EXPECT_EQ(Hex(Record_of({})), "02 00"); }

TEST(RecordFormat, OffsetsFollowTheFields) {
  auto a = Val<TINYINT>();
  a->data_val = 7;
  auto b = Val<VARCHAR>(10, false);
  b->data_val = "xyz";
  // The NULL sits between two stored fields to show that it takes up an offset entry without
  // taking space. Its start and the start of the next field are both 14.
  auto c = Null(quarn::INT);
  auto d = Val<BIT>();
  d->data_val = 1;
  // Header 10 bytes; fields at 10 (1 byte), 11 (3), 14 (NULL), 14 (1), end 15.
  EXPECT_EQ(Hex(Record_of({a.get(), b.get(), c.get(), d.get()})),
            "0A 00 0B 00 0E 00 0E 00 0F 00 07 78 79 7A 01");
}

TEST(RecordFormat, FieldBytesOfEachType) {
  struct Case {
    const char* what;
    std::unique_ptr<quarn::IDataslot> slot;
    const char* hex;
  };
  std::vector<Case> cases;
  // The slots are move-only, so a case takes ownership of its slot and keeps it alive until the
  // loop at the end of the test. The label is printed when a case fails.
  auto add = [&](const char* what, std::unique_ptr<quarn::IDataslot> s, const char* hex) {
    cases.push_back({what, std::move(s), hex});
  };
  {
    auto s = Val<BIT>();
    s->data_val = 1;
    add("BIT 1", std::move(s), "01");
  }
  {
    auto s = Val<TINYINT>();
    s->data_val = 255;
    add("TINYINT 255", std::move(s), "FF");
  }
  {
    // A field of zero bytes already means NULL, so an empty text needs a byte of its own. The
    // single byte FF serves, as it cannot occur in valid UTF-8.
    auto s = Val<VARCHAR>(10, false);
    add("empty VARCHAR", std::move(s), "FF");
  }
  {
    auto s = Val<VARCHAR>(10, false);
    s->data_val = "ab  ";
    add("VARCHAR keeps blanks", std::move(s), "61 62 20 20");
  }
  {
    // Trailing blanks of a fixed-length text are left out, and the reader pads them back from the
    // column's precision. A varying text cannot do this, since nothing would tell how many blanks
    // it had, which is why the case before keeps them.
    auto s = Val<VARCHAR>(5, true);
    s->data_val = "ab   ";
    add("CHAR(5) loses blanks", std::move(s), "61 62");
  }
  {
    // Once the blanks are dropped nothing is left, which would read as NULL, so the field takes
    // the empty-text marker instead.
    auto s = Val<VARCHAR>(5, true);
    s->data_val = "     ";
    add("CHAR(5) of blanks", std::move(s), "FF");
  }
  {
    auto s = Val<VARCHAR>(5, false);
    s->data_val = "\xC3\xA9";
    add("VARCHAR UTF-8", std::move(s), "C3 A9");
  }
  {
    auto s = Val<VARBINARY>(10);
    add("empty VARBINARY", std::move(s), "FF");
  }
  {
    // A binary value may hold FF itself, so here the marker FF stands in front of the bytes as a
    // prefix, for empty and non-empty values alike. FF alone is the empty value and FF FF is the
    // one byte 0xFF.
    auto s = Val<VARBINARY>(10);
    s->data_val = "\xFF";
    add("VARBINARY 0xFF", std::move(s), "FF FF");
  }
  {
    // The eight bytes of the IEEE double in little-endian order: 1.5 is 0x3FF8000000000000.
    auto s = Val<FLOAT>();
    s->data_val = 1.5;
    add("FLOAT 1.5", std::move(s), "00 00 00 00 00 00 F8 3F");
  }
  {
    // A DATE is a 4-byte little-endian count of days from 0001-01-01. 07 24 0B 00 is 0x000B2407,
    // that is 730119 days. The next case shows that day zero is still written as four zero bytes
    // and is not shortened.
    auto s = Val<DATE>();
    s->data_val = Dt(2000, 1, 1);
    add("DATE 2000-01-01", std::move(s), "07 24 0B 00");
  }
  {
    auto s = Val<DATE>();
    s->data_val = Dt(1, 1, 1);
    add("DATE 0001-01-01", std::move(s), "00 00 00 00");
  }
  {
    // A DATETIME without a time part is stored in the 4-byte form of a DATE. The reader tells the
    // forms apart by the field's length.
    auto s = Val<DATETIME>();
    s->data_val = Dt(2000, 1, 1);
    add("DATETIME midnight", std::move(s), "07 24 0B 00");
  }
  {
    // With a time part, the field is a signed 8-byte count of seconds from 1970-01-01, although
    // dates count from year 1. 81 43 6D 38 is 0x386D4381, or 946684801, one second past midnight
    // of 2000-01-01.
    auto s = Val<DATETIME>();
    s->data_val = Dt(2000, 1, 1, 0, 0, 1);
    add("DATETIME whole second", std::move(s), "81 43 6D 38 00 00 00 00");
  }
  {
    // Nanoseconds other than zero add 4 more bytes after the seconds. 500000000 is 0x1DCD6500,
    // written low byte first as 00 65 CD 1D.
    auto s = Val<DATETIME>();
    s->data_val = Dt(2000, 1, 1, 0, 0, 0, 500000000);
    add("DATETIME half second", std::move(s), "80 43 6D 38 00 00 00 00 00 65 CD 1D");
  }
  {
    // One second before 1970 is -1. It fills 8 bytes, because the seconds have a fixed width and
    // are not shortened as integer columns are. A shorter form would clash with the 4-byte date.
    auto s = Val<DATETIME>();
    s->data_val = Dt(1969, 12, 31, 23, 59, 59);
    add("DATETIME before 1970", std::move(s), "FF FF FF FF FF FF FF FF");
  }
  {
    // A TIME is the count of nanoseconds since midnight, stored as a compressed integer. 12:30:00
    // is 45000 seconds, so 45000000000000 or 0x28ED6103D000, six bytes. A full day is
    // 86400000000000, below 2^47, so six bytes hold the whole range, and midnight is the single
    // byte 00.
    auto s = Val<TIME>();
    s->data_val = Time_of_day(12, 30, 0);
    add("TIME 12:30:00", std::move(s), "00 D0 03 61 ED 28");
  }
  {
    auto s = Val<TIME>();
    s->data_val = Time_of_day(0, 0, 0);
    add("TIME 00:00:00", std::move(s), "00");
  }
  {
    auto s = Val<TIME>();
    s->data_val = Time_of_day(0, 0, 0, 1);
    add("TIME 1 ns", std::move(s), "01");
  }
  for (const auto& c : cases) EXPECT_EQ(Field_hex(*c.slot), c.hex) << c.what;
}

// This ties the field to what quad::Append_compressed_bytes produces and does not spell out bytes,
// so it holds as long as the record writer and the decimal library agree on one stored form.
TEST(RecordFormat, DecimalIsTheStoredFormOfQuad) {
  auto s = Val<NUMERIC>(10, 2);
  s->data_val = Dec("1.5", 10, 2);
  std::string expect;
  quad::Append_compressed_bytes(expect, s->data_val);
  EXPECT_EQ(Field_hex(*s), Hex(expect));

  auto m = Val<MONEY>();
  m->data_val = Dec("-12.3456", 19, 4);
  // The append function adds to the end of the string, so the bytes of the first value must go
  // before the second is encoded.
  expect.clear();
  quad::Append_compressed_bytes(expect, m->data_val);
  EXPECT_EQ(Field_hex(*m), Hex(expect));
}

// --- Decoding ----------------------------------------------------------------

TEST(RecordDecode, TextsAndBytesComeBackAsStored) {
  auto ch = Val<VARCHAR>(5, true);
  ch->data_val = "ab   ";
  auto blanks = Val<VARCHAR>(5, true);
  blanks->data_val = "     ";
  auto empty = Val<VARCHAR>(5, false);
  auto bin_empty = Val<VARBINARY>(5);
  auto bin_ff = Val<VARBINARY>(5);
  bin_ff->data_val = "\xFF";
  // Five values whose stored forms come close to each other: a CHAR of blanks, an empty text and
  // an empty binary are each the single byte FF, and only the reader's own type and precision
  // bring back the right value.
  std::string rec = Record_of({ch.get(), blanks.get(), empty.get(), bin_empty.get(), bin_ff.get()});

  // Readers with leftovers from an earlier row, to show every field
  // replaces the value and state.
  auto r_ch = Val<VARCHAR>(5, true);
  r_ch->data_val = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
  r_ch->data_NULL_flag = true;
  auto r_blanks = Val<VARCHAR>(5, true);
  auto r_empty = Val<VARCHAR>(5, false);
  r_empty->data_val = "old";
  r_empty->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT);
  auto r_bin_empty = Val<VARBINARY>(5);
  r_bin_empty->data_val = "old";
  auto r_bin_ff = Val<VARBINARY>(5);
  // The reading slots hold an old value, a NULL flag or an error. Decoding must reset the state
  // along with the value, or a reused slot would carry the state of an earlier row into this one.
  Deserialize_tuple_field(*r_ch, rec, 0);
  Deserialize_tuple_field(*r_blanks, rec, 1);
  Deserialize_tuple_field(*r_empty, rec, 2);
  Deserialize_tuple_field(*r_bin_empty, rec, 3);
  Deserialize_tuple_field(*r_bin_ff, rec, 4);

  EXPECT_TRUE(r_ch->Has_value());
  // The record holds only "ab". The three blanks come from the reading slot's precision of 5.
  EXPECT_EQ(r_ch->data_val, "ab   ");
  EXPECT_EQ(r_blanks->data_val, "     ");
  EXPECT_TRUE(r_empty->Has_value()) << "an empty text is not NULL";
  EXPECT_EQ(r_empty->data_val, "");
  EXPECT_TRUE(r_bin_empty->Has_value());
  EXPECT_EQ(r_bin_empty->data_val, "");
  EXPECT_EQ(r_bin_ff->data_val, "\xFF");
}

TEST(RecordDecode, CharIsPaddedOrCutToItsReadersPrecision) {
  auto w = Val<VARCHAR>(8, true);
  w->data_val = "\xC3\xA9t\xC3\xA9     ";  // "été" and five blanks
  std::string rec = Record_of({w.get()});
  EXPECT_EQ(Hex(rec.substr(4)), "C3 A9 74 C3 A9");
  // Precision counts characters, not bytes. The stored text has three characters in five bytes, so
  // a CHAR(4) reader adds one blank, where counting bytes would add none.
  auto r = Val<VARCHAR>(4, true);
  Deserialize_tuple_field(*r, rec, 0);
  EXPECT_EQ(r->data_val, "\xC3\xA9t\xC3\xA9 ");  // four characters
  // When the reader is shorter than the text, the cut falls between characters. Two characters
  // here are three bytes, C3 A9 74.
  auto r2 = Val<VARCHAR>(2, true);
  Deserialize_tuple_field(*r2, rec, 0);
  EXPECT_EQ(r2->data_val, "\xC3\xA9t");
}

TEST(RecordDecode, NullFieldMakesTheSlotNullAndKeepsItsValue) {
  auto n = Null(quarn::BIGINT);
  std::string rec = Record_of({n.get()});
  auto r = Val<BIGINT>();
  r->data_val = 42;
  // The slot starts in error, so the test shows that reading a NULL field also clears an earlier
  // error and leaves the slot NULL.
  r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT);
  Deserialize_tuple_field(*r, rec, 0);
  EXPECT_FALSE(r->data_error);
  EXPECT_TRUE(r->data_NULL_flag);
}

TEST(RecordDecode, NanInfinityAndNegativeZeroKeepTheirBits) {
  // The last pattern is a signalling NaN with a payload, which shows that the reader hands on the
  // bit pattern and does not build some NaN of its own.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), -0.0,
                           std::bit_cast<double>(uint64_t{0x7FF4000000000001})};
  for (double v : values) {
    auto s = Val<FLOAT>();
    s->data_val = v;
    std::string rec = Record_of({s.get()});
    auto r = Val<FLOAT>();
    Deserialize_tuple_field(*r, rec, 0);
    // Comparing as doubles would not do: a NaN is unequal to itself, and -0.0 equals 0.0 although
    // their sign bits differ.
    EXPECT_EQ(std::bit_cast<uint64_t>(r->data_val), std::bit_cast<uint64_t>(v));
  }
}

TEST(RecordDecode, DecimalKeepsItsExponent) {
  auto s = Val<NUMERIC>(10, 2);
  s->data_val = Dec("1.5", 10, 2);
  std::string rec = Record_of({s.get()});
  auto r = Val<NUMERIC>(10, 2);
  Deserialize_tuple_field(*r, rec, 0);
  // 1.5 and 1.50 are equal numbers with different exponents. The slot got scale 2 from Dec, and
  // the record must bring back that form. The 16-byte comparison below would notice a value that
  // was merely equal.
  EXPECT_EQ(r->data_val.String(), "1.50");
  EXPECT_EQ(std::memcmp(&r->data_val, &s->data_val, 16), 0);
}

TEST(RecordDecode, DatesAndTimesRoundTripAtTheirEdges) {
  // These are the first and last moments of the years 1 to 9999 and the moments on both sides of
  // 1970-01-01, where the stored seconds change sign. Some are midnights, some whole seconds and
  // some have nanoseconds, so the three field widths all occur.
  const mdat::MyDatetime datetimes[] = {
      Dt(1, 1, 1),
      Dt(1, 1, 1, 0, 0, 0, 1),
      Dt(1969, 12, 31, 23, 59, 59, 999999999),
      Dt(1969, 12, 31),
      Dt(1970, 1, 1),
      Dt(1970, 1, 1, 0, 0, 0, 1),
      Dt(1900, 1, 1, 12, 0, 0),
      Dt(9999, 12, 31, 23, 59, 59, 999999999),
      Dt(9999, 12, 31),
  };
  for (const auto& v : datetimes) {
    auto s = Val<DATETIME>();
    s->data_val = v;
    std::string rec = Record_of({s.get()});
    auto r = Val<DATETIME>();
    Deserialize_tuple_field(*r, rec, 0);
    EXPECT_EQ(r->data_val, v) << v.String();
    // Taking off the 4 header bytes leaves the field: 4 bytes at midnight, 8 for a whole second,
    // 12 with nanoseconds. The writer must pick the shortest form, because bytes are compared
    // elsewhere in these tests.
    EXPECT_EQ(rec.size() - 4, v.Has_no_time_part() ? 4u : v.nanoseconds == 0 ? 8u : 12u) << v.String();
  }
  // DATE and a midnight DATETIME of the same day share their bytes.
  auto d = Val<DATE>();
  d->data_val = Dt(2024, 2, 29);
  auto dt = Val<DATETIME>();
  dt->data_val = Dt(2024, 2, 29);
  EXPECT_EQ(Field_hex(*d), Field_hex(*dt));
  std::string rec = Record_of({d.get()});
  auto r = Val<DATE>();
  Deserialize_tuple_field(*r, rec, 0);
  EXPECT_EQ(r->data_val, d->data_val);

  // Midnight, the last nanosecond of the day and a time with a fraction.
  for (const auto& t : {Time_of_day(0, 0, 0), Time_of_day(23, 59, 59, 999999999), Time_of_day(12, 30, 0, 250000000)}) {
    auto s = Val<TIME>();
    s->data_val = t;
    std::string rec2 = Record_of({s.get()});
    auto r2 = Val<TIME>();
    Deserialize_tuple_field(*r2, rec2, 0);
    EXPECT_EQ(r2->data_val, t) << t.String();
  }
}

TEST(RecordDecode, DatetimeNanosecondsCarryIntoSeconds) {
  // A 12-byte field whose signed nanoseconds lie outside 0..999999999 is
  // normalised by carrying whole seconds.
  auto r = Val<DATETIME>();
  // The offsets 4 and 16 give a 12-byte field. Its seconds are 946684800, midnight of 2000-01-01,
  // and its nanoseconds are FF FF FF FF, -1 as a signed number. One second is borrowed, which
  // leaves 999999999 nanoseconds in the second before.
  std::string rec = Unhex("04 00 10 00") + Unhex("80 43 6D 38 00 00 00 00") + Unhex("FF FF FF FF");
  Deserialize_tuple_field(*r, rec, 0);
  EXPECT_EQ(r->data_val, Dt(1999, 12, 31, 23, 59, 59, 999999999));
  // The other direction: 00 CA 9A 3B is 0x3B9ACA00, exactly 1000000000, so one second is carried
  // and no nanoseconds remain.
  rec = Unhex("04 00 10 00") + Unhex("80 43 6D 38 00 00 00 00") + Unhex("00 CA 9A 3B");  // 1e9
  Deserialize_tuple_field(*r, rec, 0);
  EXPECT_EQ(r->data_val, Dt(2000, 1, 1, 0, 0, 1));
}

// --- The size limit ------------------------------------------------------------

TEST(RecordLimit, ExactlyTheLimitFitsOneMoreByteDoesNot) {
  // One VARBINARY column: 4 header bytes, the marker, the bytes.
  auto s = Val<VARBINARY>(8000);
  // The length is far above the slot's precision of 8000 and is still written. The writer checks
  // the record's size and leaves the precision to whoever fills the slot.
  s->data_val.assign(RECORD_MAX_BYTES - 5, 'x');
  std::string buf;
  ASSERT_EQ(Write_serialized_row(buf, {s.get()}), nullptr);
  EXPECT_EQ(buf.size(), RECORD_MAX_BYTES);
  // The second offset is the end of the record: B4 3F is 0x3FB4, 16308, which is also the limit.
  EXPECT_EQ(Hex(buf.substr(0, 4)), "04 00 B4 3F");

  s->data_val += 'x';
  buf.clear();
  quarn::Err e = Write_serialized_row(buf, {s.get()});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_TUPLE_TOO_LARGE);
  EXPECT_EQ(e->Category_id, quarn::ERROR_GENERAL);
  EXPECT_EQ(e->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(e->Error_short(), "Record is too large (doesn't fit in a page).");
  EXPECT_TRUE(buf.empty()) << "no record on failure";

  // The buffer stays usable for the next row.
  auto small = Val<INT>();
  // The buffer is deliberately not cleared before this write. The writer demands an empty one, so
  // this passes only because the failed write left nothing behind.
  small->data_val = 1;
  ASSERT_EQ(Write_serialized_row(buf, {small.get()}), nullptr);
  EXPECT_EQ(Hex(buf), "04 00 05 00 01");
}

TEST(RecordLimit, LimitCountsHeaderAndEveryField) {
  // Many columns: the limit is on the whole record, header included.
  Slot_store store;
  quarn::Row row;
  // A row of n BIT columns takes 2(n + 1) header bytes and n field bytes, 3n + 2 in all. The sizes
  // go up in steps of three, so no row of this shape hits 16308 exactly: 5436 columns are just
  // over and 5435 just under.
  for (int i = 0; i < 5436; i++) {  // header 10874 + 5436 one-byte fields = 16310
    store.push_back(Val<BIT>());
    row.push_back(store.back().get());
  }
  std::string buf;
  EXPECT_NE(Write_serialized_row(buf, row), nullptr);
  // This removes the pointer from the row, while the slot itself stays in the store.
  row.pop_back();  // header 10872 + 5435 = 16307
  buf.clear();
  ASSERT_EQ(Write_serialized_row(buf, row), nullptr);
  EXPECT_EQ(buf.size(), 16307u);
}

TEST(RecordLimit, FieldsAfterTheCrossingAreNotLookedAt) {
  auto big = Val<VARCHAR>(8000, false);
  big->data_val.assign(20000, 'a');  // longer than any 16-bit count
  auto failed = Val<INT>();
  // A slot in error trips an assertion when it is written, as WriterRefusesMisuse shows. Getting
  // an ordinary size error back therefore proves that the writer stopped at the first field, where
  // the limit was passed.
  failed->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT);
  std::string buf;
  quarn::Err e = Write_serialized_row(buf, {big.get(), failed.get()});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_TUPLE_TOO_LARGE);

  // A text past 65535 bytes cannot wrap a field length into a small record.
  big->data_val.assign(65536 + 10, 'a');
  // 65546 is 10 modulo 65536, so a length held in 16 bits would look like a ten-byte field, well
  // under the limit.
  buf.clear();
  EXPECT_NE(Write_serialized_row(buf, {big.get()}), nullptr);
}

// --- Round trip of random rows ----------------------------------------------------

struct Column {
  Datatype_t type;
  // Digits for a NUMERIC, characters for a VARCHAR and bytes for a VARBINARY. Types without a
  // precision have 0 here.
  uint16_t precision;
  uint16_t scale;
  // Set for a CHAR, whose values are padded with blanks to the precision.
  bool fixlen;
};

// NUMERIC(5, 0) has no digits after the point and NUMERIC(12, 12) none before it, which are the
// two edges Fill_random must handle. EncodersFollowTheColumns picks entries 3 and 13 by position,
// so a new column belongs at the end, or those indexes must change with it.
const Column kColumns[] = {
    {quarn::BIT, 0, 0, false},       {quarn::TINYINT, 0, 0, false},  {quarn::SMALLINT, 0, 0, false},
    {quarn::INT, 0, 0, false},       {quarn::BIGINT, 0, 0, false},   {quarn::MONEY, 0, 0, false},
    {quarn::NUMERIC, 34, 10, false}, {quarn::NUMERIC, 5, 0, false},  {quarn::NUMERIC, 12, 12, false},
    {quarn::FLOAT, 0, 0, false},     {quarn::DATE, 0, 0, false},     {quarn::TIME, 0, 0, false},
    {quarn::DATETIME, 0, 0, false},  {quarn::VARCHAR, 40, 0, false}, {quarn::VARCHAR, 12, 0, true},
    {quarn::VARBINARY, 300, 0, false},
};

// Makes a text of 0 to max_chars code points. The pool has characters of one to four UTF-8 bytes,
// a combining accent and a blank, so byte length and character count differ and texts may be empty
// or end in blanks.
std::string Random_text(std::mt19937_64& rng, size_t max_chars) {
  static const uint32_t pool[] = {'a', 'Z', ' ', '0', 0xE9, 0x20AC, 0x4E2D, 0x1F600, 0x301};
  std::string s;
  const size_t n = rng() % (max_chars + 1);
  for (size_t i = 0; i < n; i++) quarn::Utf8_append(s, pool[rng() % std::size(pool)]);
  return s;
}

// Leading zeros may occur, so the number of digits written is not the number that count.
std::string Random_digits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Puts a random value (or NULL, sometimes) into a slot of the column.
void Fill_random(quarn::IDataslot& slot, const Column& c, std::mt19937_64& rng) {
  // About one value in six is NULL.
  if (rng() % 6 == 0) {
    slot.Set_to_NULL();
    return;
  }
  // The same slots are filled row after row, so a NULL or an error from before must be cleared
  // before a new value is set.
  Head(slot).Set_value_state();
  // Shifting a random word right by 0 to 63 bits gives numbers of many magnitudes and so many
  // encoded lengths. Unshifted words would nearly all take the full 8 bytes.
  auto wide = [&] { return static_cast<int64_t>(rng()) >> (rng() % 64); };
  switch (c.type) {
    case quarn::BIT: static_cast<BIT&>(slot).data_val = static_cast<int64_t>(rng() % 2); break;
    case quarn::TINYINT: static_cast<TINYINT&>(slot).data_val = static_cast<int64_t>(rng() % 256); break;
    // The conversion keeps the low 16 bits, so the value fits the column whatever the wide number
    // was. INT does the same with 32 bits.
    case quarn::SMALLINT: static_cast<SMALLINT&>(slot).data_val = static_cast<int16_t>(wide()); break;
    case quarn::INT: static_cast<INT&>(slot).data_val = static_cast<int32_t>(wide()); break;
    case quarn::BIGINT: static_cast<BIGINT&>(slot).data_val = wide(); break;
    case quarn::MONEY: {
      // At most 15 digits before the point and 4 after it make 19, the precision that Dec is given
      // for MONEY.
      std::string t = (rng() % 2 ? "-" : "") + Random_digits(rng, 1 + static_cast<int>(rng() % 15)) + "." +
                      Random_digits(rng, 4);
      static_cast<MONEY&>(slot).data_val = Dec(t, 19, 4);
      break;
    }
    case quarn::NUMERIC: {
      // This is 0 for NUMERIC(12, 12). The check below then writes a plain "0" before the point
      // and also avoids a remainder by zero.
      const int int_digits = c.precision - c.scale;
      std::string t = (rng() % 2 ? "-" : "") +
                      (int_digits > 0 ? Random_digits(rng, 1 + static_cast<int>(rng() % int_digits)) : "0") +
                      (c.scale > 0 ? "." + Random_digits(rng, c.scale) : "");
      static_cast<NUMERIC&>(slot).data_val = Dec(t, c.precision, c.scale);
      break;
    }
    // Random bits instead of a random number, so NaNs, infinities and denormals can turn up. Same
    // compares them as bits for this reason.
    case quarn::FLOAT: static_cast<FLOAT&>(slot).data_val = std::bit_cast<double>(rng()); break;
    case quarn::DATE:
      // Day numbers run from 0 for 0001-01-01 to 3652058 for 9999-12-31, and a datetime holds
      // seconds from that first day. One day more would be beyond what a DATE field may hold.
      static_cast<DATE&>(slot).data_val = {static_cast<int64_t>(rng() % 3652059) * 86400, 0};
      break;
    case quarn::TIME: {
      const int64_t s = static_cast<int64_t>(rng() % 86400);
      // A third of the times are whole seconds, which would almost never come up by chance. The
      // limit of 1000000000 is exclusive and keeps the nanoseconds below one second.
      const auto ns = static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 1000000000);
      static_cast<TIME&>(slot).data_val = {mdat::TIME_1900_01_01.seconds + s, ns};
      break;
    }
    case quarn::DATETIME: {
      const int64_t day = static_cast<int64_t>(rng() % 3652059);
      // A third of the values fall on midnight and half have no nanoseconds, so the 4, 8 and 12
      // byte forms all come up often.
      const int64_t s = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 86400);
      const auto ns = static_cast<int32_t>(rng() % 2 == 0 ? 0 : rng() % 1000000000);
      static_cast<DATETIME&>(slot).data_val = {day * 86400 + s, ns};
      break;
    }
    case quarn::VARCHAR: {
      auto& v = static_cast<VARCHAR&>(slot);
      v.data_val = Random_text(rng, c.precision);
      // Reading a CHAR gives it back padded to the precision, so the value written must be padded
      // too or Same would report a difference. The count is in characters, and Random_text makes
      // at most c.precision of them, so the subtraction cannot go below zero.
      if (c.fixlen) {
        const size_t chars = quarn::Utf8_count(v.data_val);
        v.data_val.append(c.precision - chars, ' ');
      }
      break;
    }
    case quarn::VARBINARY: {
      auto& v = static_cast<VARBINARY&>(slot);
      // The loop appends to the slot's string, which still holds the value of an earlier row.
      v.data_val.clear();
      const size_t n = rng() % (c.precision + 1u);
      for (size_t i = 0; i < n; i++) v.data_val += static_cast<char>(rng() % 256);
      break;
    }
    default: FAIL();
  }
}

// Same state and the same value bits.
::testing::AssertionResult Same(const quarn::IDataslot& a, const quarn::IDataslot& b) {
  const Header& ha = Head(a);
  const Header& hb = Head(b);
  // An error on either side counts as a difference, even if both slots have the same one. These
  // tests compare values that should have been read successfully.
  if (ha.data_error || hb.data_error) return ::testing::AssertionFailure() << "an error";
  if (ha.data_NULL_flag != hb.data_NULL_flag) return ::testing::AssertionFailure() << a.String() << " vs " << b.String();
  // Two NULL slots are the same whatever old value is still in data_val, since setting or reading
  // a NULL need not reset it.
  if (ha.data_NULL_flag) return ::testing::AssertionSuccess();
  bool same = false;
  switch (a.Datatype()) {
// Compares data_val through the slot's own class, for the types where == is exact. Decimals and
// floats are left out of the macro and handled below.
#define QUARN_SAME(T) \
  case quarn::T: same = static_cast<const T&>(a).data_val == static_cast<const T&>(b).data_val; break;
    QUARN_SAME(BIT)
    QUARN_SAME(TINYINT)
    QUARN_SAME(SMALLINT)
    QUARN_SAME(INT)
    QUARN_SAME(BIGINT)
    QUARN_SAME(DATE)
    QUARN_SAME(TIME)
    QUARN_SAME(DATETIME)
    QUARN_SAME(VARCHAR)
    QUARN_SAME(VARBINARY)
#undef QUARN_SAME
    case quarn::MONEY:
      // Compared byte by byte, so 1.5 and 1.50 count as different: a record has to keep the
      // exponent as well as the number.
      same = std::memcmp(&static_cast<const MONEY&>(a).data_val, &static_cast<const MONEY&>(b).data_val, 16) == 0;
      break;
    case quarn::NUMERIC:
      same = std::memcmp(&static_cast<const NUMERIC&>(a).data_val, &static_cast<const NUMERIC&>(b).data_val, 16) == 0;
      break;
    case quarn::FLOAT:
      // As numbers, a NaN would differ from itself and -0.0 would match 0.0.
      same = std::bit_cast<uint64_t>(static_cast<const FLOAT&>(a).data_val) ==
             std::bit_cast<uint64_t>(static_cast<const FLOAT&>(b).data_val);
      break;
    default: return ::testing::AssertionFailure() << "unexpected type";
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.String() << " vs " << b.String();
}

// Builds a table definition whose columns are named c0, c1 and so on and numbered in the order of
// the array. The key is left empty, so tests that need node rows set Td_nk themselves.
quarn::Tabledef Table_of(std::span<const Column> cols) {
  quarn::Tabledef td;
  for (size_t i = 0; i < cols.size(); i++) {
    auto cd = std::make_shared<quarn::Coldef>();
    cd->Cd_colname = "c" + std::to_string(i);
    cd->Cd_datatype = cols[i].type;
    cd->Cd_precision = cols[i].precision;
    cd->Cd_scale = cols[i].scale;
    cd->Cd_fixlen_flag = cols[i].fixlen;
    cd->Cd_base_seqno = static_cast<uint16_t>(i);
    td.Td_coldefs.push_back(cd);
  }
  return td;
}

TEST(RecordRoundTrip, RandomRowsOfEveryType) {
  const quarn::Tabledef td = Table_of(kColumns);
  Slot_store store;
  // The two rows have separate slots owned by one store. Reading goes into its own slots, so a
  // field the reader skipped would not pass by still holding the value that was written.
  const Leaf_row_t written = New_leaf_row(store, KIND_COL_LEAF, td);
  const Leaf_row_t read = New_leaf_row(store, KIND_COL_LEAF, td);
  std::mt19937_64 rng(20240601);
  std::string buf, by_layout;
  // Built once for the table and used for the whole run. The loop checks that writing through it
  // gives the same bytes as the writer that looks at each slot's type.
  const Record_layout layout = Record_layout::Of_leaf(td);
  ASSERT_EQ(layout.Size(), std::size(kColumns));
  std::vector<Datatype_t> types;
  for (const Column& c : kColumns) types.push_back(c.type);
  for (int r = 0; r < 3000; r++) {
    for (size_t i = 0; i < std::size(kColumns); i++) Fill_random(*written.row[i], kColumns[i], rng);
    buf.clear();
    ASSERT_EQ(Write_serialized_row(buf, written.row), nullptr);
    ASSERT_LE(buf.size(), RECORD_MAX_BYTES);
    // The encoders picked once per column write the same bytes.
    by_layout.clear();
    ASSERT_EQ(Write_serialized_row(by_layout, written.row, layout), nullptr);
    ASSERT_EQ(by_layout, buf) << "row " << r;
    ASSERT_EQ(quarn::Tuple_field_count(buf), static_cast<int>(std::size(kColumns)));
    // Whatever the writer makes passes the check of records read from files.
    ASSERT_EQ(Record_fault(buf, types), "") << "row " << r;
    // This copies the pointers and not the slots, so decoding through it fills the slots of read.
    quarn::Row into = read.row;  // the same slots, reused row after row
    Read_row_from_record(into, td, buf);
    for (size_t i = 0; i < std::size(kColumns); i++) {
      ASSERT_TRUE(Same(*written.row[i], *into[i])) << "row " << r << " column " << i;
      // A field is empty exactly when the value is NULL.
      ASSERT_EQ(quarn::Tuple_field_part(buf, static_cast<int>(i)).empty(), Head(*written.row[i]).data_NULL_flag);
    }
  }
}

// The row reader, bound to some of the columns (in the table's order, the
// others empty), leaves in its slots what Read_row_from_record leaves,
// whether its integer fields are loaded a word at a time (room after the
// record) or byte by byte (the record ends the buffer), and whatever the
// slots held before (an error, NULL, an old value); the unbound columns'
// slots are not touched.
TEST(RecordRoundTrip, RowReaderReadsWhatTheRecordReaderReads) {
  // Three sets of slots: the rows to write, the slots filled by Read_row_from_record as the
  // reference, and the slots filled by the Row_reader under test.
  const quarn::Tabledef td = Table_of(kColumns);
  Slot_store store;
  const Leaf_row_t written = New_leaf_row(store, KIND_COL_LEAF, td);
  const Leaf_row_t general = New_leaf_row(store, KIND_COL_LEAF, td);
  const Leaf_row_t fast = New_leaf_row(store, KIND_COL_LEAF, td);
  std::mt19937_64 rng(20261215);
  const quarn::Err stale = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_OVERFLOW, quarn::ERROR_BATCH_ABORT);
  std::string buf;
  quarn::Row want, got;
  Row_reader reader;
  for (int r = 0; r < 3000; r++) {
    if (r % 100 == 0) {  // another choice of columns
      want.assign(std::size(kColumns), nullptr);
      got.assign(std::size(kColumns), nullptr);
      for (size_t i = 0; i < std::size(kColumns); i++) {
        // About a third of the columns stay null in both rows and so are not asked for.
        if (rng() % 3 == 0) continue;
        want[i] = general.row[i];
        got[i] = fast.row[i];
      }
      reader.Bind(got, td);
      ASSERT_TRUE(reader.Bound_to(got));
      // Both rows have the same columns set but point to different slots. A reader is bound to the
      // slots themselves, so an equal choice of columns is not enough.
      ASSERT_FALSE(reader.Bound_to(want));
    }
    for (size_t i = 0; i < std::size(kColumns); i++) {
      Fill_random(*written.row[i], kColumns[i], rng);
      // Slots that are not bound get the error before each row, so that finding it again
      // afterwards proves they were not touched. About one bound slot in ten gets it as well, and
      // there the reader must clear it.
      if (!got[i] || rng() % 10 == 0) fast.row[i]->Set_Error(stale);
    }
    buf.clear();
    ASSERT_EQ(Write_serialized_row(buf, written.row), nullptr);
    Read_row_from_record(want, td, buf);
    const bool wide = r % 2 == 0;
    if (wide) {
      // Eight bytes that are not zero follow the record, so that a word load near its end picks up
      // foreign bytes. If the reader did not cut them off, the integers would come out wrong. The
      // view still ends with the record, and the second argument says how many bytes may be read
      // from its start.
      const std::string padded = buf + std::string(8, '\x55');
      reader.Read(std::string_view(padded.data(), buf.size()), padded.size());
    } else {
      // No extra room is promised here, so the reader may not load past the last byte of the
      // record.
      reader.Read(buf);
    }
    for (size_t i = 0; i < std::size(kColumns); i++) {
      if (!got[i]) {
        ASSERT_EQ(Head(*fast.row[i]).data_error, stale) << "column " << i << " is not bound";
        continue;
      }
      ASSERT_TRUE(Same(*want[i], *got[i])) << "row " << r << " column " << i << (wide ? " (wide)" : "");
      ASSERT_EQ(Head(*got[i]).data_error, nullptr);
    }
  }
}

// --- The empty-text marker --------------------------------------------------

// The field FF alone is the empty text.  A text whose stored bytes would be
// FF alone (FF itself, or a CHAR of FF and blanks, whose blanks the format
// drops) is never valid UTF-8 and would read back as '': the writer refuses
// it with a conversion error instead of corrupting it.  Every other text,
// FF bytes included, is stored as it is.
TEST(RecordFormat, TextThatWouldLookEmptyIsRefused) {
  const std::string refused = "Conversion error. VARCHAR 0xff is not valid UTF-8 text.";
  struct Case {
    std::string text;
    uint16_t precision;
    bool fixlen;
    std::string field;  // hex of the field, or "" when refused
  };
  const Case cases[] = {
      {"\xFF", 1, false, ""},                // CAST(0xFF AS VARCHAR(1))
      {"\xFF  ", 3, true, ""},               // CHAR(3): FF and two blanks
      {"\xFF", 1, true, ""},                 // CHAR(1)
      {"\xFF ", 2, false, "FF 20"},          // a VARCHAR keeps its blank
      {"\xFF\xFF", 2, false, "FF FF"},
      {"a\xFF", 2, false, "61 FF"},
      {" \xFF", 2, true, "20 FF"},
      {"", 1, false, "FF"},                  // the empty text itself
      {"   ", 3, true, "FF"},
  };
  for (const Case& c : cases) {
    auto v = Val<VARCHAR>(c.precision, c.fixlen);
    v->data_val = c.text;
    // The INT comes first so that one field is already encoded when the text is refused. The empty
    // buffer checked below then shows that the earlier field was taken back as well.
    auto n = Val<INT>();
    n->data_val = 1;
    const quarn::Row row = {n.get(), v.get()};
    const Record_layout layout = Record_layout::Of_row(row);
    // Both forms of the writer must refuse the same texts with the same error and write the same
    // bytes for the others.
    for (bool with_layout : {false, true}) {
      std::string buf;
      quarn::Err e = with_layout ? Write_serialized_row(buf, row, layout) : Write_serialized_row(buf, row);
      if (c.field.empty()) {
        ASSERT_NE(e, nullptr) << Hex(c.text);
        EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_VARCHAR_INVALID_UTF8);
        EXPECT_EQ(e->Category_id, quarn::ERROR_ARITH);
        EXPECT_EQ(e->Severity_id, quarn::ERROR_BATCH_ABORT);
        EXPECT_EQ(e->Error_short(), refused);
        EXPECT_TRUE(buf.empty());
        continue;
      }
      ASSERT_EQ(e, nullptr) << Hex(c.text);
      EXPECT_EQ(Hex(quarn::Tuple_field_part(buf, 1)), c.field) << Hex(c.text);
      auto back = Val<VARCHAR>(c.precision, c.fixlen);
      Deserialize_tuple_field(*back, buf, 1);
      EXPECT_EQ(back->data_val, c.text) << Hex(c.text);
    }
  }
  // The field encoder itself appends nothing for it.
  auto ff = Val<VARCHAR>(1, false);
  ff->data_val = "\xFF";
  // The buffer starts with a byte of its own, so it shows both that nothing is added and that
  // earlier content stays as it was.
  std::string b = "x";
  EXPECT_EQ(append_serialized_VARCHAR(b, *ff), FIELD_REFUSED);
  EXPECT_EQ(b, "x");
}

// --- Layouts -----------------------------------------------------------------

TEST(RecordLayout, EncodersFollowTheColumns) {
  const quarn::Tabledef td = Table_of(kColumns);
  const Record_layout leaf = Record_layout::Of_leaf(td);
  ASSERT_EQ(leaf.Size(), std::size(kColumns));
  for (size_t i = 0; i < std::size(kColumns); i++) EXPECT_EQ(leaf.Type(i), kColumns[i].type);

  quarn::Tabledef keyed = td;
  keyed.Td_nk = {td.Td_coldefs[13], td.Td_coldefs[3]};  // VARCHAR(40), INT
  const Record_layout node = Record_layout::Of_node(keyed);
  // A node row is the key columns followed by one BIGINT, the page number of the child. Two key
  // columns make three entries.
  ASSERT_EQ(node.Size(), 3u);
  EXPECT_EQ(node.Type(0), quarn::VARCHAR);
  EXPECT_EQ(node.Type(1), quarn::INT);
  EXPECT_EQ(node.Type(2), quarn::BIGINT);

  // A node row written with its layout is the node entry of the format.
  Slot_store store;
  quarn::Row r = New_node_row(store, KIND_COL_LEAF, keyed);
  auto& key = static_cast<VARCHAR&>(*r[0]);
  // Slots made by the row builders start out NULL, so setting data_val alone would still write an
  // empty field.
  key.Set_value_state();
  key.data_val = "k";
  auto& page = static_cast<BIGINT&>(*r[2]);
  page.Set_value_state();
  page.data_val = 7;
  std::string buf;
  ASSERT_EQ(Write_serialized_row(buf, r, node), nullptr);
  // Four offsets take 8 bytes. The key "k" is at 8, the INT key left NULL is empty at 9, and the
  // page number is at 9 to 10. It takes one byte because the writer stores it as a compressed
  // BIGINT.
  EXPECT_EQ(Hex(buf), "08 00 09 00 09 00 0A 00 6B 07");
}

TEST(RecordDeath, LayoutRefusesMisuse) {
  // A BOOLEAN has no stored form, so the layout already stops when it is built and not when a row
  // is first written.
  const Datatype_t unstorable[] = {quarn::BOOLEAN};
  EXPECT_DEATH(Record_layout{unstorable}, "unexpected datatype");
  const Datatype_t two_ints[] = {quarn::INT, quarn::INT};
  const Record_layout layout{two_ints};
  auto a = Val<INT>();
  std::string buf;
  // One slot against a layout of two columns. The length check is tested in all builds.
  EXPECT_DEATH(Write_serialized_row(buf, {a.get()}, layout), "assertion failed");  // length
#ifndef NDEBUG
  // A slot whose type differs from the layout's column is caught by an assertion that exists in
  // debug builds only, so this check is compiled only there.
  auto text = Val<VARCHAR>(3, false);
  EXPECT_DEATH(Write_serialized_row(buf, {a.get(), text.get()}, layout), "assertion failed");  // type
#endif
}

// --- Pages -------------------------------------------------------------------------

// A leaf page holding the records, laid out as the page store lays them:
// records from byte 0 up, offset entry i at 16310 - 2i, then the trailer.
std::vector<uint8_t> Leaf_page(const std::vector<std::string>& records, uint16_t type = PAGE_TYPE_LEAF) {
  std::vector<uint8_t> page(PAGE_SIZE, 0);
  size_t at = 0;
  // Stores a number at a byte position of the page, low byte first.
  auto put16 = [&](size_t pos, size_t v) {
    page[pos] = static_cast<uint8_t>(v & 0xFF);
    page[pos + 1] = static_cast<uint8_t>(v >> 8);
  };
  for (size_t i = 0; i < records.size(); i++) {
    put16(PAGE_OFFSETS_TOP - 2 * i, at);
    std::memcpy(page.data() + at, records[i].data(), records[i].size());
    at += records[i].size();
  }
  // One offset more than there are records marks where the last one ends, so record i runs from
  // entry i to entry i + 1.
  put16(PAGE_OFFSETS_TOP - 2 * records.size(), at);
  put16(PAGE_TUPLE_COUNT_AT, records.size());
  put16(PAGE_TYPE_AT, type);
  return page;
}

class RecordPage : public ::testing::Test {
 protected:
  // Fills one set of slots three times and keeps the record of each round. Row r is (100 + r,
  // "row" and r, NULL, May 1 + r 2020 at 08:00), so a test can tell from a value which record it
  // came from.
  void SetUp() override {
    td = Table_of(cols);
    auto w = New_leaf_row(store, KIND_COL_LEAF, td);
    for (int r = 0; r < 3; r++) {
      static_cast<INT&>(*w.row[0]).Set_value_state();
      static_cast<INT&>(*w.row[0]).data_val = 100 + r;
      auto& v = static_cast<VARCHAR&>(*w.row[1]);
      v.Set_value_state();
      v.data_val = "row" + std::to_string(r);
      w.row[2]->Set_to_NULL();
      auto& d = static_cast<DATETIME&>(*w.row[3]);
      d.Set_value_state();
      d.data_val = Dt(2020, 5, 1 + r, 8, 0, 0);
      std::string buf;
      ASSERT_EQ(Write_serialized_row(buf, w.row), nullptr);
      records.push_back(buf);
    }
    page = Leaf_page(records);
  }
  const Column cols[4] = {{quarn::INT, 0, 0, false},
                          {quarn::VARCHAR, 10, 0, false},
                          {quarn::FLOAT, 0, 0, false},
                          {quarn::DATETIME, 0, 0, false}};
  quarn::Tabledef td;
  Slot_store store;
  std::vector<std::string> records;
  std::vector<uint8_t> page;
};

TEST_F(RecordPage, ViewFindsRecordsAndTrailer) {
  Page_view view(std::span<const uint8_t, PAGE_SIZE>(page.data(), PAGE_SIZE));
  EXPECT_EQ(view.Pg_type(), PAGE_TYPE_LEAF);
  EXPECT_EQ(view.Pg_tuple_count(), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(view.Pg_tuple(i), records[i]);
  // The two pointers have different element types, so both are turned into void pointers to
  // compare the addresses.
  EXPECT_EQ(static_cast<const void*>(view.Pg_tuple(0).data()), static_cast<const void*>(page.data()))
      << "a view into the page, not a copy";
}

TEST_F(RecordPage, ReadsOnlyTheColumnsAskedFor) {
  Page_view view(page.data());
  // The row is as wide as the table, and a null entry means that the column is not wanted. The
  // reader skips such entries and leaves them null.
  quarn::Row row(4, nullptr);
  auto id = Val<INT>();
  auto when = Val<DATETIME>();
  row[0] = id.get();
  row[3] = when.get();
  Read_row_from_leaf_page(row, td, view, 1);
  EXPECT_EQ(id->data_val, 101);
  EXPECT_EQ(when->data_val, Dt(2020, 5, 2, 8, 0, 0));
  EXPECT_EQ(row[1], nullptr);
  EXPECT_EQ(row[2], nullptr);

  // The values are copies: they stay when the page changes.
  std::fill(page.begin(), page.end(), 0);
  // The page has just been zeroed, so a slot that still pointed into it would no longer read 101.
  EXPECT_EQ(id->data_val, 101);
}

TEST_F(RecordPage, MisuseStops) {
  quarn::Row row(4, nullptr);
  Page_view view(page.data());
  // The page has three records, so 2 is the last index that may be asked for.
  EXPECT_DEATH(Read_row_from_leaf_page(row, td, view, 3), "assertion failed");
  // The same records on a page of another type. Its contents would decode, so it is the page type
  // that stops the reader.
  auto node = Leaf_page(records, 2);
  EXPECT_DEATH(Read_row_from_leaf_page(row, td, Page_view(node.data()), 0), "assertion failed");
  // The row must have one entry per column of the table even when the entries are null, because
  // slots are matched to fields by position.
  quarn::Row short_row(3, nullptr);
  EXPECT_DEATH(Read_row_from_leaf_page(short_row, td, view, 0), "assertion failed");
  // A record with another field count than the table's columns.
  quarn::Tabledef three = Table_of(std::span<const Column>(cols, 3));
  // Here the row and the table agree on three columns, so the failure can only come from the
  // record, which has four fields.
  EXPECT_DEATH(Read_row_from_leaf_page(short_row, three, view, 0), "assertion failed");
}

// --- Damaged records and misuse ------------------------------------------------------

TEST(RecordDeath, WriterRefusesMisuse) {
  auto flag = std::make_unique<BOOLEAN>(KIND_COL_LEAF);
  std::string buf;
  // EXPECT_DEATH runs its statement in a child process, so buf stays empty here and can serve the
  // later checks.
  EXPECT_DEATH(Write_serialized_row(buf, {flag.get()}), "unexpected datatype");
  auto v = std::make_unique<VOID>(KIND_COL_LEAF);
  EXPECT_DEATH(Write_serialized_row(buf, {v.get()}), "unexpected datatype");
  auto failed = Val<INT>();
  failed->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT);
  EXPECT_DEATH(Write_serialized_row(buf, {failed.get()}), "assertion failed");
  std::string not_empty = "x";
  auto ok = Val<INT>();
  EXPECT_DEATH(Write_serialized_row(not_empty, {ok.get()}), "assertion failed");
  // The writer needs a slot for every column, unlike the page reader, which takes a null entry as
  // a column not wanted.
  EXPECT_DEATH(Write_serialized_row(buf, {nullptr}), "assertion failed");
  auto bad_date = Val<DATE>();
  // The sentinels stand for the ends of ranges and are not values a column can hold, so the writer
  // stops on them. For a TIME, 1900-01-02 is already outside the day.
  bad_date->data_val = mdat::TIME_UPPER_SENTINEL;
  EXPECT_DEATH(Write_serialized_row(buf, {bad_date.get()}), "assertion failed");
  auto bad_time = Val<TIME>();
  bad_time->data_val = mdat::TIME_1900_01_02_SENTINEL;
  EXPECT_DEATH(Write_serialized_row(buf, {bad_time.get()}), "assertion failed");
}

TEST(RecordDeath, ReaderRefusesDamagedRecords) {
  auto f = Val<FLOAT>();
  // The offsets 4 and 8 give a FLOAT of four bytes, too short for a double. The cases after it are
  // built the same way: nine bytes for a BIGINT, six and two for a DATETIME, three for a DATE.
  EXPECT_DEATH(Deserialize_tuple_field(*f, Unhex("04 00 08 00 01 02 03 04"), 0), "impossible");
  auto i = Val<BIGINT>();
  EXPECT_DEATH(Deserialize_tuple_field(*i, Unhex("04 00 0D 00 01 02 03 04 05 06 07 08 09"), 0), "impossible");
  auto dt = Val<DATETIME>();
  EXPECT_DEATH(Deserialize_tuple_field(*dt, Unhex("04 00 0A 00 01 02 03 04 05 06"), 0), "impossible");
  EXPECT_DEATH(Deserialize_tuple_field(*dt, Unhex("04 00 06 00 01 02"), 0), "impossible");
  auto d = Val<DATE>();
  EXPECT_DEATH(Deserialize_tuple_field(*d, Unhex("04 00 07 00 01 02 03"), 0), "impossible");
  // Offsets out of order, past the record, or a field index past the count.
  EXPECT_DEATH(Deserialize_tuple_field(*i, Unhex("06 00 08 00 07 00 01 02"), 1), "assertion failed");
  // The end offset says 9 while the record has 5 bytes.
  EXPECT_DEATH(Deserialize_tuple_field(*i, Unhex("04 00 09 00 01"), 0), "assertion failed");
  EXPECT_DEATH(Deserialize_tuple_field(*i, Unhex("04 00 05 00 01"), 1), "assertion failed");
  auto flag = std::make_unique<BOOLEAN>(KIND_COL_LEAF);
  EXPECT_DEATH(Deserialize_tuple_field(*flag, Unhex("04 00 05 00 01"), 0), "unexpected datatype");
}

// Records read from a file are checked before anything decodes them: a
// damaged header or a field no value of its type can have is named, and
// the record writer's own records pass (RandomRowsOfEveryType).
TEST(RecordCheck, DamagedRecordsAreNamedGoodOnesPass) {
  using quarn::BIGINT, quarn::BIT, quarn::DATE, quarn::DATETIME, quarn::FLOAT, quarn::INT, quarn::NUMERIC,
      quarn::SMALLINT, quarn::TIME, quarn::TINYINT, quarn::VARCHAR;
  struct Case {
    // The using-declarations above make INT, VARCHAR and the others name Datatype_t values inside
    // this test. Elsewhere in these tests the plain names are the slot classes.
    std::vector<Datatype_t> types;
    const char* hex;
    const char* fault;  // "" for a good record
  };
  // The check starts with the size and the header, goes on to the offsets, and then looks at the
  // fields, so the cases for the header use harmless field bytes. Several pairs sit right at a
  // limit: day 3652058 passes and 3652059 does not, and 999999999 nanoseconds pass where
  // 1000000000 do not.
  const Case cases[] = {
      {{INT, VARCHAR}, "06 00 07 00 09 00 05 61 62", ""},
      {{INT, VARCHAR}, "06 00 06 00 06 00", ""},  // two NULLs
      {{}, "02 00", ""},
      {{INT}, "04 00", "a record of 2 bytes, too short for 1 fields"},
      {{INT, INT}, "00 00 00 00 00 00", "a record whose header is 0 bytes long, not 6"},  // zeroed
      {{INT, INT}, "04 00 05 00 06 00 01", "a record whose header is 4 bytes long, not 6"},
      {{INT, INT}, "06 00 08 00 07 00 01 02", "field 1 of a record of 8 bytes ends at byte 7"},
      {{INT}, "04 00 09 00 01", "field 0 of a record of 5 bytes ends at byte 9"},
      {{INT}, "04 00 05 00 01 02", "a record of 6 bytes whose fields end at byte 5"},
      {{BIT}, "04 00 06 00 01 01", "field 0 is a one-byte field of another length"},
      {{TINYINT}, "04 00 06 00 01 01", "field 0 is a one-byte field of another length"},
      {{SMALLINT}, "04 00 07 00 01 02 03", "field 0 is a SMALLINT longer than 2 bytes"},
      {{INT}, "04 00 09 00 01 02 03 04 05", "field 0 is an INT longer than 4 bytes"},
      {{BIGINT}, "04 00 0D 00 01 02 03 04 05 06 07 08 09", "field 0 is a BIGINT longer than 8 bytes"},
      {{NUMERIC}, "04 00 06 00 F0 01", ""},  // zero: fifteen bytes dropped
      {{NUMERIC}, "04 00 07 00 F0 01 02", "field 0 is a decimal whose stored form is not whole"},
      {{NUMERIC}, "04 00 06 00 F5 01", "field 0 is a decimal whose stored form is not whole"},
      {{FLOAT}, "04 00 0B 00 00 00 00 00 00 00 F8", "field 0 is a FLOAT that is not 8 bytes long"},
      {{DATE}, "04 00 08 00 DA B9 37 00", ""},  // 9999-12-31
      {{DATE}, "04 00 08 00 DB B9 37 00", "field 0 is a DATE beyond the year 9999"},
      {{DATE}, "04 00 07 00 01 02 03", "field 0 is a DATE that is not 4 bytes long"},
      {{TIME}, "04 00 05 00 FF", "field 0 is a TIME outside one day"},  // -1 ns
      {{TIME}, "04 00 0B 00 00 00 00 00 00 00 01", "field 0 is a TIME longer than 6 bytes"},
      {{DATETIME}, "04 00 0E 00 81 43 6D 38 00 00 00 00 00 65", "field 0 is a DATETIME of neither 4, 8 nor 12 bytes"},
      {{DATETIME}, "04 00 0C 00 00 00 00 00 00 00 00 80", "field 0 is a DATETIME outside the years 1 to 9999"},
      {{DATETIME}, "04 00 10 00 81 43 6D 38 00 00 00 00 00 CA 9A 3B",
       "field 0 is a DATETIME with more than a second of nanoseconds"},
      {{DATETIME}, "04 00 10 00 81 43 6D 38 00 00 00 00 FF C9 9A 3B", ""},
  };
  // The check returns a description instead of stopping the program, and an empty string means the
  // record is good.
  for (const Case& c : cases) EXPECT_EQ(Record_fault(Unhex(c.hex), c.types), c.fault) << c.hex;
}

TEST(RecordDecode, AnyBytesOfAPossibleLengthDecode) {
  // Fields longer than the fixed widths read their first bytes; a DATETIME
  // of 9 to 11 or 13 bytes has no nanoseconds.
  auto f = Val<FLOAT>();
  // The field is nine bytes long, from 4 to 13. The first eight are 1.5 and the AA after them is
  // ignored. The decoder is more lenient than Record_fault, which insists on 8 bytes for a FLOAT.
  Deserialize_tuple_field(*f, Unhex("04 00 0D 00 00 00 00 00 00 00 F8 3F AA"), 0);
  EXPECT_EQ(f->data_val, 1.5);
  auto dt = Val<DATETIME>();
  // Ten bytes: eight for the seconds and two that are too few for nanoseconds, so the result is
  // the whole second.
  Deserialize_tuple_field(*dt, Unhex("04 00 0E 00 81 43 6D 38 00 00 00 00 00 65"), 0);
  EXPECT_EQ(dt->data_val, Dt(2000, 1, 1, 0, 0, 1));
  auto bit = Val<BIT>();
  Deserialize_tuple_field(*bit, Unhex("04 00 05 00 80"), 0);
  // The byte 80 is read as 1 and not as 128 or -128.
  EXPECT_EQ(bit->data_val, 1);
  auto bin = Val<VARBINARY>(5);
  Deserialize_tuple_field(*bin, Unhex("04 00 07 00 00 AB CD"), 0);  // the marker is not checked
  EXPECT_EQ(Hex(bin->data_val), "AB CD");
}

// --- Node entries ---------------------------------------------------------------------

TEST(RecordNodeEntry, ChildPageNumberDecodesAsBigint) {
  // Node entries copy key fields and end with the 8-byte page number, which
  // reads back through the BIGINT decoder and the last-field accessor.
  auto key = Val<VARCHAR>(10, false);
  key->data_val = "k";
  std::string leaf = Record_of({key.get()});
  // This is a view into leaf, which therefore has to stay alive while entries are built from it.
  const std::string_view key_field = quarn::Tuple_field_part(leaf, 0);
  // The last two numbers have the top bit set, so the BIGINT slot holds them as -2 and -1. Casting
  // back to unsigned gives the page number again.
  for (uint64_t page_no : {uint64_t{0}, uint64_t{5}, uint64_t{1} << 40, ~uint64_t{0} - 1, ~uint64_t{0}}) {
    // The offsets 6, 7 and 15 give a one-byte key and an 8-byte page number. The number has a
    // fixed width here, although a BIGINT written by the row writer would be shortened. The
    // decoder takes both.
    std::string entry = Unhex("06 00 07 00 0F 00");
    entry += key_field;
    for (int b = 0; b < 8; b++) entry += static_cast<char>((page_no >> (8 * b)) & 0xFF);
    quarn::Tuple t(entry);
    EXPECT_EQ(t.Get_last_field_uint64(), page_no);
    Slot_store store;
    quarn::Tabledef td = Table_of(std::vector<Column>{{quarn::VARCHAR, 10, 0, false}});
    td.Td_nk = td.Td_coldefs;
    quarn::Row row = New_node_row(store, KIND_COL_LEAF, td);
    ASSERT_EQ(row.size(), 2u);
    Deserialize_tuple_field(*row[0], t, 0);
    Deserialize_tuple_field(*row[1], t, 1);
    EXPECT_EQ(static_cast<VARCHAR&>(*row[0]).data_val, "k");
    EXPECT_EQ(static_cast<uint64_t>(static_cast<BIGINT&>(*row[1]).data_val), page_no);
  }
}

// --- Row builders ---------------------------------------------------------------------

// A base table (rowid, name, amount, ident) keyed by rowid, with an index
// on name whose records are (name, rowid).
struct Sample_table {
  // The base table and the index point to the same column definitions, so a change made through
  // one of these members shows in both tables.
  quarn::Coldef_ref rowid, name, amount, ident;
  quarn::Tabledef base, index;

  Sample_table() {
    auto col = [](const char* n, Datatype_t t, uint16_t p, uint16_t s, uint16_t seq, quarn::Cd_autonum_t a) {
      auto cd = std::make_shared<quarn::Coldef>();
      cd->Cd_colname = n;
      cd->Cd_datatype = t;
      cd->Cd_precision = p;
      cd->Cd_scale = s;
      cd->Cd_base_seqno = seq;
      cd->Cd_autonum = a;
      return cd;
    };
    rowid = col("rowid", quarn::BIGINT, 0, 0, 0, quarn::AUTONUM_ROWID);
    name = col("name", quarn::VARCHAR, 20, 0, 1, quarn::AUTONUM_NONE);
    amount = col("amount", quarn::NUMERIC, 10, 2, 2, quarn::AUTONUM_NONE);
    ident = col("ident", quarn::INT, 0, 0, 3, quarn::AUTONUM_IDENTITY);
    base.Td_type = quarn::TD_TYPE_BASE_TABLE;
    base.Td_coldefs = {rowid, name, amount, ident};
    base.Td_nk = {rowid};
    index.Td_type = quarn::TD_TYPE_INDEX_TABLE;
    index.Td_coldefs = {name, rowid};
    // The rowid closes the key, so entries with the same name still differ. It is also the key of
    // the base table and so leads from an index record to its base record.
    index.Td_nk = {name, rowid};
  }
};

TEST(RecordRows, LeafRowHasOneNullSlotPerColumnAndFindsAutonumbers) {
  Sample_table t;
  Slot_store store;
  Leaf_row_t r = New_leaf_row(store, KIND_COL_LEAF, t.base);
  ASSERT_EQ(r.row.size(), 4u);
  // The builder reports where the automatically numbered columns are in the row, or -1 if the
  // table has none of that kind.
  EXPECT_EQ(r.rowid_pos, 0);
  EXPECT_EQ(r.identity_pos, 3);
  const Datatype_t types[] = {quarn::BIGINT, quarn::VARCHAR, quarn::NUMERIC, quarn::INT};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(r.row[i]->Datatype(), types[i]);
    EXPECT_EQ(r.row[i]->Kind(), KIND_COL_LEAF);
    EXPECT_TRUE(r.row[i]->NULL_flag());
  }
  EXPECT_EQ(static_cast<VARCHAR&>(*r.row[1]).Data_precision, 20);
  EXPECT_EQ(static_cast<NUMERIC&>(*r.row[2]).Data_scale, 2);

  Leaf_row_t plain = New_leaf_row(store, KIND_COL_LEAF, t.index);
  // The position is that of the column within this table. The same rowid column is 0 in the base
  // table and 1 in the index.
  EXPECT_EQ(plain.rowid_pos, 1);
  t.rowid->Cd_autonum = quarn::AUTONUM_NONE;
  t.ident->Cd_autonum = quarn::AUTONUM_NONE;
  Leaf_row_t none = New_leaf_row(store, KIND_COL_LEAF, t.base);
  EXPECT_EQ(none.rowid_pos, -1);
  EXPECT_EQ(none.identity_pos, -1);

  // The value 3 belongs to no kind the builder handles, so it stops instead of treating the column
  // as an ordinary one.
  t.ident->Cd_autonum = static_cast<quarn::Cd_autonum_t>(3);
  EXPECT_DEATH(New_leaf_row(store, KIND_COL_LEAF, t.base), "impossible");
}

TEST(RecordRows, NodeRowIsTheKeyAndAPageNumber) {
  Sample_table t;
  Slot_store store;
  quarn::Row r = New_node_row(store, KIND_COL_LEAF, t.index);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]->Datatype(), quarn::VARCHAR);
  EXPECT_EQ(r[1]->Datatype(), quarn::BIGINT);
  EXPECT_EQ(r[2]->Datatype(), quarn::BIGINT);
  EXPECT_TRUE(r[2]->NULL_flag());
  // The page number slot is NULL but already holds 0.
  EXPECT_EQ(static_cast<BIGINT&>(*r[2]).data_val, 0);
}

TEST(RecordRows, KeyLookupRowPlacesKeySlots) {
  Sample_table t;
  Slot_store store;
  // The key is moved away from the first column to show that a key slot goes to its column's place
  // in the full row, not to the front. The other entries stay null, so a page reader using this
  // row decodes the key alone.
  t.base.Td_nk = {t.amount};  // a base table clustered on its third column
  quarn::Row b = New_leaf_row_for_nk_lookup(store, KIND_RO_LEAF, t.base);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], nullptr);
  EXPECT_EQ(b[1], nullptr);
  ASSERT_NE(b[2], nullptr);
  EXPECT_EQ(b[2]->Datatype(), quarn::NUMERIC);
  EXPECT_EQ(b[2]->Kind(), KIND_RO_LEAF);
  EXPECT_EQ(b[3], nullptr);

  quarn::Row i = New_leaf_row_for_nk_lookup(store, KIND_RO_LEAF, t.index);
  // Both columns of the index belong to its key, so both entries have a slot.
  ASSERT_EQ(i.size(), 2u);
  ASSERT_NE(i[0], nullptr);
  ASSERT_NE(i[1], nullptr);
  EXPECT_EQ(i[0]->Datatype(), quarn::VARCHAR);
  EXPECT_EQ(i[1]->Datatype(), quarn::BIGINT);
}

TEST(RecordRows, IndexRowSharesTheBaseRowsSlots) {
  Sample_table t;
  Slot_store store;

  // The base table itself: the same entries, covering.
  {
    quarn::Row base_row = New_leaf_row(store, KIND_COL_LEAF, t.base).row;
    // For the base table itself the result holds the same slot pointers as base_row, so a value
    // read through one row is seen through the other.
    auto [row, covering] = New_index_leaf_row_from_base_fields(store, KIND_COL_LEAF, t.base, t.base, base_row);
    EXPECT_TRUE(covering);
    EXPECT_EQ(row, base_row);
  }
  // Only the name is asked for: the index covers it, nothing is added.
  {
    auto name_slot = Val<VARCHAR>(20, false);
    quarn::Row base_row = {nullptr, name_slot.get(), nullptr, nullptr};
    auto [row, covering] = New_index_leaf_row_from_base_fields(store, KIND_COL_LEAF, t.index, t.base, base_row);
    EXPECT_TRUE(covering);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], name_slot.get());
    // The rowid was not asked for in the base row, so the index row has no slot for it either and
    // the reader can skip it.
    EXPECT_EQ(row[1], nullptr);
    EXPECT_EQ(base_row, (quarn::Row{nullptr, name_slot.get(), nullptr, nullptr}));
  }
  // The amount is not in the index: not covering, and the base row gains
  // its rowid slot, which the index row then shares.
  {
    auto name_slot = Val<VARCHAR>(20, false);
    auto amount_slot = Val<NUMERIC>(10, 2);
    quarn::Row base_row = {nullptr, name_slot.get(), amount_slot.get(), nullptr};
    // The store grows by exactly one slot, the rowid. The ident column is not wanted and gets
    // none.
    const size_t before = store.size();
    auto [row, covering] = New_index_leaf_row_from_base_fields(store, KIND_COL_LEAF, t.index, t.base, base_row);
    EXPECT_FALSE(covering);
    ASSERT_NE(base_row[0], nullptr);
    EXPECT_EQ(base_row[0]->Datatype(), quarn::BIGINT);
    EXPECT_TRUE(base_row[0]->NULL_flag());
    EXPECT_EQ(store.size(), before + 1);
    EXPECT_EQ(base_row[3], nullptr);
    // The index row uses the very slot that was added to the base row. Reading the index record
    // therefore also puts the rowid into the base row.
    EXPECT_EQ(row, (quarn::Row{name_slot.get(), base_row[0]}));
  }
}

}  // namespace
}  // namespace data
