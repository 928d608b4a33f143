// Decoding recorded response streams: every value type, NULLs, layouts,
// counts, messages, errors, batch ends, and cut or malformed frames.
#include <gtest/gtest.h>

#include <random>

#include "data/binary.h"
#include "data/slots.h"
#include "data/text.h"
#include "data/wire.h"
#include "mdat/mdat.h"
#include "msgp/writer.h"
#include "quad/quad.h"
#include "quarnlib/session.h"
#include "quarnlib/tests/test_util.h"

namespace quarnlib {
namespace {

using namespace quarnlib_test;

// Reads one batch's answers the way the client's response loop does and
// writes them down, one line per record.  Stops at the batch end or at the
// first failure, which comes back with the lines read so far.
std::pair<std::string, Failure> Transcript(Session& s) {
  std::string out;
  // The layout in force: each layout record replaces it and each row record refills its values, so
  // a row is read by the descriptors last received. A row before any layout is filled into this
  // empty one.
  Row layout;
  auto join = [](const Row& row) {
    std::string t;
    // The bar goes before every value but the first, so an empty row gives an empty text; a NULL
    // shows as its own String(), <NULL>.
    for (size_t i = 0; i < row.size(); i++) t += (i ? "|" : "") + row[i]->String();
    return t;
  };
  for (;;) {
    // Each turn reads one code and then the whole body that belongs to it. The session does not
    // skip what is left of a body, so a case that read too little would have the next code taken
    // from the middle of a record.
    auto [code, err] = s.Read_response_type();
    if (err) return {out, err};
    switch (code) {
      case quarn::RESTYP_RECORD_LAYOUT: {
        // Names come before descriptors on the wire, so the two calls cannot change places. The
        // layout is replaced only once both have been read.
        auto [names, e] = s.Create_colname_list();
        if (e) return {out, e};
        auto [row, e2] = s.Create_row();
        if (e2) return {out, e2};
        out += "layout";
        for (const auto& n : names) out += " " + n;
        out += "\n";
        layout = std::move(row);
        break;
      }
      case quarn::RESTYP_RECORD:
        if (Failure e = s.Fill_row_with_values(layout)) return {out, e};
        out += "row " + join(layout) + "\n";
        break;
      case quarn::RESTYP_RECORD_FINISHED:
      case quarn::RESTYP_EXECUTION_FINISHED: {
        auto [n, e] = s.Read_int64();
        if (e) return {out, e};
        out += (code == quarn::RESTYP_RECORD_FINISHED ? "rows " : "affected ") + std::to_string(n) + "\n";
        break;
      }
      case quarn::RESTYP_PRINT: {
        // A print record brings its own descriptors, followed by its values, so it gets a row of
        // its own and leaves layout untouched for rows that may still follow.
        auto [row, e] = s.Create_row();
        if (e) return {out, e};
        if (Failure e2 = s.Fill_row_with_values(row)) return {out, e2};
        out += "print " + join(row) + "\n";
        break;
      }
      case quarn::RESTYP_MESSAGE: {
        auto [t, e] = s.Read_string();
        if (e) return {out, e};
        out += "message " + t + "\n";
        break;
      }
      case quarn::RESTYP_ERROR: {
        auto [info, e] = s.Read_Error_info();
        if (e) return {out, e};
        out += "error " + info->String() + "\n";
        break;
      }
      case quarn::RESTYP_BATCH_END: {
        auto [rc, e] = s.Read_batch_end_RC();
        if (e) return {out, e};
        // The one way out without a failure; a stream that ends before its batch end comes back as
        // a read failure instead.
        return {out + "end " + std::to_string(rc) + "\n", nullptr};
      }
      default:
        // The body of an unknown code has no known shape, so reading cannot go on past it. This
        // failure is made here, so the session has not recorded it as its own.
        return {out, platform::Make_perr("unexpected code " + std::to_string(code))};
    }
  }
}

// A hex escape runs on for as long as hex digits follow, so each one here stands before a
// character that is none: \xA9 before llo, \xAC before y. Keep to that when changing the texts.
const char* const ALL_TRANSCRIPT =
    "layout v b vb vc ch bit ti si i bi m n f d t dt\n"
    "row <NULL>|true|0x00ab|h\xC3\xA9llo|ab   |1|255|-32768|2147483647|-9223372036854775808|"
    "922337203685477.5807|-12345678901234.123456|0.1|9999-12-31|23:59:59.500000000|"
    "2000-01-01 01:02:04\n"
    "row <NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|"
    "<NULL>|<NULL>|<NULL>|<NULL>\n"
    "rows 2\n"
    "affected 300\n"
    "print x\xE2\x82\xACy|-5\n"
    "message Changed database context to 'master'.\n"
    "error 3:7 [CATEGORY_SQLDATA/ERROR_DIVISION_BY_ZERO/SEVERITY_BATCH_ABORT/1] Division by zero.\n"
    "end -1\n";

TEST(Decode, PythonStreamOfEveryRecordAndType) {
  const std::string stream = Unhex(Run_peer("stream all"));
  ASSERT_FALSE(stream.empty());
  // Whole, and served one byte per read so every value straddles reads.
  for (size_t chunk : {SIZE_MAX, size_t{1}}) {
    auto s = Open(stream, nullptr, chunk);
    ASSERT_TRUE(s);
    auto [text, err] = Transcript(*s);
    EXPECT_EQ(err, nullptr) << Text(err);
    EXPECT_EQ(text, ALL_TRANSCRIPT) << "chunk " << chunk;
  }
}

TEST(Decode, EmptyLayoutHasNoNamesAndAnEmptyRow) {
  auto s = Open(Unhex(Run_peer("stream empty_layout")));
  auto [text, err] = Transcript(*s);
  EXPECT_EQ(err, nullptr) << Text(err);
  // join gives an empty text for a row without values, hence the blank left after the word row.
  EXPECT_EQ(text, "layout\nrow \nrows 1\nend 0\n");
}

TEST(Decode, ErrorInfoFieldsInAnyOrder) {
  const std::string stream = Unhex(Run_peer("stream all"));
  auto s = Open(stream);
  for (;;) {  // skip to the error record
    auto [code, err] = s->Read_response_type();
    ASSERT_EQ(err, nullptr);
    // Only the code has been consumed at this point, so the reader stands at the error map that
    // Read_Error_info expects after the loop.
    if (code == quarn::RESTYP_ERROR) break;
    if (code == quarn::RESTYP_RECORD_LAYOUT) {
      s->Create_colname_list();
      auto [row, e] = s->Create_row();
      while (true) {
        auto [c, e2] = s->Read_response_type();
        ASSERT_EQ(e2, nullptr);
        if (c != quarn::RESTYP_RECORD) {
          ASSERT_EQ(c, quarn::RESTYP_RECORD_FINISHED);
          s->Read_int64();
          break;
        }
        ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
      }
    } else if (code == quarn::RESTYP_PRINT) {
      auto [row, e] = s->Create_row();
      ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
    } else if (code == quarn::RESTYP_MESSAGE) {
      s->Read_string();
    } else {
      // By ALL_TRANSCRIPT the only other record ahead of the error is the affected count, whose
      // body is one integer.
      s->Read_int64();
    }
  }
  auto [info, err] = s->Read_Error_info();
  ASSERT_EQ(err, nullptr) << Text(err);
  EXPECT_EQ(info->Src_file(), "arith_int.cpp");
  EXPECT_EQ(info->Src_line_no(), 1234);
  EXPECT_EQ(info->Src_funcname(), "Div_INT");
  EXPECT_EQ(info->Src_backtrace(), "goroutine 1\n  vm.run()");
  EXPECT_EQ(info->Category(), "CATEGORY_SQLDATA");
  EXPECT_EQ(info->Message(), "ERROR_DIVISION_BY_ZERO");
  EXPECT_EQ(info->Severity(), "SEVERITY_BATCH_ABORT");
  EXPECT_EQ(info->State(), 1);
  EXPECT_EQ(info->Text(), "Division by zero.");
  EXPECT_EQ(info->Line_no(), 3);
  EXPECT_EQ(info->Line_pos(), 7);
  // Shared by the four expectations below: level 0 starts with it, the higher levels put file,
  // function and line before it.
  const std::string head = "3:7 [CATEGORY_SQLDATA/ERROR_DIVISION_BY_ZERO/SEVERITY_BATCH_ABORT/1]";
  EXPECT_EQ(info->String_format(0, false), head + " <Division by zero.>");
  EXPECT_EQ(info->String_format(0, true), head + "\n<Division by zero.>");
  EXPECT_EQ(info->String_format(1, false), "arith_int.cpp.Div_INT:1234 " + head + " <Division by zero.>");
  // 7 stands for any level other than 0 and 1: it takes the form that adds the backtrace, which
  // follows the text after a line feed.
  EXPECT_EQ(info->String_format(7, true),
            "arith_int.cpp.Div_INT:1234 " + head + "\n<Division by zero.>\ngoroutine 1\n  vm.run()");
}

// ---- single values, from bytes of our own encoder ----

struct Value_case {
  // Also becomes the test's name, with punctuation turned into underscores, so two cases must
  // differ in more than punctuation.
  const char* name;
  // A MessagePack array: its header, the datatype code, then the parameters of that code. 92 04 cd
  // 1f 40 is an array of 2 holding code 4 and the length 0x1f40, which is 8000.
  const char* descriptor;  // hex
  const char* value;       // hex
  const char* text;        // String()
  bool is_null;
};

// Some cases in numbers: char(2) gets c3 a9, two bytes but one character, so one blank is added to
// fill it. The datetime carry holds day 1, second 0 and 0x3b9aca00 = 1000000000 nanoseconds, one
// full second, so it reads 00:00:01 on the second day. The time with a fraction has 0x1517f =
// 86399 seconds, which is 23:59:59, and 0x1dcd6500 = 500000000 nanoseconds.
const Value_case VALUE_CASES[] = {
    {"void", "91 01", "c0", "<NULL>", true},
    {"boolean false", "91 02", "c2", "false", false},
    {"boolean null", "91 02", "c0", "<NULL>", true},
    {"varbinary", "92 04 cd 1f 40", "c4 03 00 ff 10", "0x00ff10", false},
    {"varbinary empty", "92 04 05", "c4 00", "0x", false},
    {"varchar keeps its length", "93 06 05 c2", "a2 61 62", "ab", false},
    {"char(5) blank-filled", "93 06 05 c3", "a2 61 62", "ab   ", false},
    {"char(2) counts characters", "93 06 02 c3", "a2 c3 a9", "\xC3\xA9 ", false},
    {"varchar of its length", "93 06 03 c2", "a3 61 62 63", "abc", false},
    {"varchar(1) of one 4-byte character", "93 06 01 c2", "a4 f0 9f 98 80", "\xF0\x9F\x98\x80", false},
    {"char(1) blank-filled", "93 06 01 c3", "a0", " ", false},
    {"char null gets no blanks", "93 06 05 c3", "c0", "<NULL>", true},
    {"bit 0", "91 09", "00", "0", false},
    {"tinyint 200", "91 0a", "cc c8", "200", false},
    {"smallint -200", "91 0b", "d1 ff 38", "-200", false},
    {"int 200", "91 0c", "d1 00 c8", "200", false},
    {"bigint min", "91 0d", "d3 80 00 00 00 00 00 00 00", "-9223372036854775808", false},
    {"money", "93 0f 13 04", "a6 32 2e 30 30 35 30", "2.0050", false},
    {"numeric", "93 10 12 04", "a7 2d 30 2e 35 30 30 30", "-0.5000", false},
    // The widest columns of the dialect.
    {"numeric(34,34)", "93 10 22 22", "a3 30 2e 35", "0.5", false},
    {"numeric(34,0)", "93 10 22 00", "a1 37", "7", false},
    {"varchar(8000)", "93 06 cd 1f 40 c2", "a1 61", "a", false},
    {"char(8000) null", "93 06 cd 1f 40 c3", "c0", "<NULL>", true},
    {"varbinary(8000)", "92 04 cd 1f 40", "c4 01 07", "0x07", false},
    {"float 1234567", "91 11", "cb 41 32 d6 87 00 00 00 00", "1.234567e+06", false},
    {"float 123456.7", "91 11", "cb 40 fe 24 0b 33 33 33 33", "123456.7", false},
    {"float 0.0001", "91 11", "cb 3f 1a 36 e2 eb 1c 43 2d", "0.0001", false},
    {"float 1e-05", "91 11", "cb 3e e4 f8 b5 88 e3 68 f1", "1e-05", false},
    {"float -0.5", "91 11", "cb bf e0 00 00 00 00 00 00", "-0.5", false},
    {"float 1e300", "91 11", "cb 7e 37 e4 3c 88 00 75 9c", "1e+300", false},
    {"float 100000", "91 11", "cb 40 f8 6a 00 00 00 00 00", "100000", false},
    {"float zero", "91 11", "cb 00 00 00 00 00 00 00 00", "0", false},
    {"date 0", "91 13", "00", "0001-01-01", false},
    {"date 3652058", "91 13", "ce 00 37 b9 da", "9999-12-31", false},
    {"time midnight", "91 14", "92 00 00", "00:00:00", false},
    {"time with fraction", "91 14", "92 ce 00 01 51 7f ce 1d cd 65 00", "23:59:59.500000000", false},
    {"datetime zero", "91 15", "93 00 00 00", "0001-01-01 00:00:00", false},
    {"datetime nanosecond carry", "91 15", "93 01 00 ce 3b 9a ca 00", "0001-01-02 00:00:01", false},
    {"datetime null", "91 15", "c0", "<NULL>", true},
};

class Value_decoding : public testing::TestWithParam<Value_case> {};

TEST_P(Value_decoding, ReadsDescriptorThenValue) {
  const Value_case& c = GetParam();
  // Builds a print record, which carries descriptors and values together: code 10, an array of one
  // descriptor, an array of one value. For int 200 the bytes are 0a 91 91 0c 91 d1 00 c8.
  std::string body = "\x0a" + Unhex("91") + Unhex(c.descriptor) + Unhex("91") + Unhex(c.value);
  auto s = Open(body);
  auto [code, e0] = s->Read_response_type();
  ASSERT_EQ(e0, nullptr);
  ASSERT_EQ(code, quarn::RESTYP_PRINT);
  auto [row, e1] = s->Create_row();
  ASSERT_EQ(e1, nullptr) << Text(e1);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_TRUE(row[0]->IsNull()) << "a new value starts as NULL";
  ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
  EXPECT_EQ(row[0]->String(), c.text);
  EXPECT_EQ(row[0]->IsNull(), c.is_null);
  // Byte 0 of the descriptor is the array header and byte 1 the code, which fits one byte as all
  // codes here are below 128. The cast matches the char that indexing a string yields.
  EXPECT_EQ(Unhex(c.descriptor)[1], static_cast<char>(row[0]->Datatype()));
}

INSTANTIATE_TEST_SUITE_P(All, Value_decoding, testing::ValuesIn(VALUE_CASES),
                         [](const auto& info) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores: char(5)
                           // blank-filled turns into char_5__blank_filled.
                           for (char ch : std::string(info.param.name)) n += isalnum(ch) ? ch : '_';
                           return n;
                         });

// The values traced: cd 02 00 is day 512, counted from 0001-01-01, so 512 * 86400 = 44236800
// seconds. The time has cd 0e 10 = 3600 seconds and 5 nanoseconds, held on 1900-01-01 as 01:00:00.
// The datetime is day 1, second 2 and 1000000007 nanoseconds; a full second carries over, giving 2
// January of year 1 at 00:00:03 with 7 nanoseconds left.
TEST(Decode, PointsInTimeHoldTheirInstant) {
  auto s = Open(Unhex("0a 93 91 13 91 14 91 15  93 cd 02 00 92 cd 0e 10 05 93 01 02 ce 3b 9a ca 07"));
  // The results dropped here do not hide a failure: the session keeps its first read failure, so
  // Fill_row_with_values would return it.
  s->Read_response_type();
  auto [row, e] = s->Create_row();
  ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
  EXPECT_EQ(static_cast<Date&>(*row[0]).Val.seconds, 512 * 86400);
  EXPECT_EQ(static_cast<Time&>(*row[1]).Val, mdat::MyDatetime::From_parts(1900, 1, 1, 1, 0, 0, 5));
  EXPECT_EQ(static_cast<Datetime&>(*row[2]).Val, mdat::MyDatetime::From_parts(1, 1, 2, 0, 0, 3, 7));
}

// The server's own encoder (data slots) against our decoder: a layout of
// every type and a row of values, then the same row as NULLs.
TEST(Decode, ServerEncoderRoundTrip) {
  using quarn::KIND_COL_LEAF;
  std::vector<std::unique_ptr<quarn::IDataslot>> slots;
  // Parses a decimal text into precision p and scale sc, so -3.5 at scale 4 later prints as
  // -3.5000. A text that does not parse is reported by the expectation, though q is still
  // returned.
  auto dec = [](std::string_view t, uint16_t p, uint16_t sc) {
    quad::MyQuad q;
    EXPECT_EQ(quad::From_string(q, p, sc, t), nullptr);
    return q;
  };
  {
    slots.push_back(std::make_unique<data::VOID>(KIND_COL_LEAF));
    auto b = std::make_unique<data::BOOLEAN>(KIND_COL_LEAF);
    b->data_val = true;
    slots.push_back(std::move(b));
    auto vb = std::make_unique<data::VARBINARY>(KIND_COL_LEAF, 10);
    vb->data_val = std::string("\x01\xfe", 2);
    slots.push_back(std::move(vb));
    // Four characters, blank-filled (the true). The value has three characters in five bytes, so
    // the client shows one blank after it.
    auto ch = std::make_unique<data::VARCHAR>(KIND_COL_LEAF, 4, true);
    ch->data_val = "\xC3\xA9t\xC3\xA9";
    slots.push_back(std::move(ch));
    auto bit = std::make_unique<data::BIT>(KIND_COL_LEAF);
    bit->data_val = 1;
    slots.push_back(std::move(bit));
    auto ti = std::make_unique<data::TINYINT>(KIND_COL_LEAF);
    ti->data_val = 7;
    slots.push_back(std::move(ti));
    auto si = std::make_unique<data::SMALLINT>(KIND_COL_LEAF);
    si->data_val = 32767;
    slots.push_back(std::move(si));
    auto i = std::make_unique<data::INT>(KIND_COL_LEAF);
    i->data_val = -2147483648LL;
    slots.push_back(std::move(i));
    auto bi = std::make_unique<data::BIGINT>(KIND_COL_LEAF);
    bi->data_val = 4294967296LL;
    slots.push_back(std::move(bi));
    auto m = std::make_unique<data::MONEY>(KIND_COL_LEAF);
    m->data_val = dec("-3.5", 19, 4);
    slots.push_back(std::move(m));
    auto n = std::make_unique<data::NUMERIC>(KIND_COL_LEAF, 34, 10);
    // 22 digits before the point and 10 after it make 32 of the 34 allowed; a detour through a
    // double would lose digits, as that keeps about 17.
    n->data_val = dec("1234567890123456789012.5", 34, 10);
    slots.push_back(std::move(n));
    auto f = std::make_unique<data::FLOAT>(KIND_COL_LEAF);
    f->data_val = 2.5e-7;
    slots.push_back(std::move(f));
    auto d = std::make_unique<data::DATE>(KIND_COL_LEAF);
    d->data_val = mdat::MyDatetime::From_parts(2024, 2, 29, 0, 0, 0, 0);
    slots.push_back(std::move(d));
    auto t = std::make_unique<data::TIME>(KIND_COL_LEAF);
    t->data_val = mdat::MyDatetime::From_parts(1900, 1, 1, 13, 14, 15, 120000000);
    slots.push_back(std::move(t));
    auto dt = std::make_unique<data::DATETIME>(KIND_COL_LEAF);
    dt->data_val = mdat::MyDatetime::From_parts(1, 1, 1, 23, 0, 0, 0);
    slots.push_back(std::move(dt));
  }
  platform::Memory_sink sink;
  {
    msgp::Writer w(sink);
    w.WriteUint8(quarn::RESTYP_RECORD_LAYOUT);
    w.WriteArrayHeader(static_cast<uint32_t>(slots.size()));
    for (size_t i = 0; i < slots.size(); i++) w.WriteString("c" + std::to_string(i));
    w.WriteArrayHeader(static_cast<uint32_t>(slots.size()));
    for (auto& s : slots) data::Write_datatype_msgp(w, *s);
    for (int pass = 0; pass < 2; pass++) {
      w.WriteUint8(quarn::RESTYP_RECORD);
      w.WriteArrayHeader(static_cast<uint32_t>(slots.size()));
      for (auto& s : slots) {
        // The second pass only sets the NULL flag and leaves each data_val filled in, so the NULLs
        // expected below prove that the flag wins over the value. The cast to a reference throws
        // if a slot is no Header.
        if (pass == 1) dynamic_cast<data::Header&>(*s).data_NULL_flag = true;
        data::Write_dataslot_msgp(w, *s);
      }
    }
    w.WriteUint8(quarn::RESTYP_RECORD_FINISHED);
    w.WriteInt64(2);
    w.WriteUint8(quarn::RESTYP_BATCH_END);
    w.WriteInt64(0);
    ASSERT_EQ(w.Flush(), nullptr);
  }
  auto s = Open(sink.Data());
  auto [text, err] = Transcript(*s);
  ASSERT_EQ(err, nullptr) << Text(err);
  EXPECT_EQ(text,
            "layout c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 c13 c14\n"
            "row <NULL>|true|0x01fe|\xC3\xA9t\xC3\xA9 |1|7|32767|-2147483648|4294967296|-3.5000|"
            "1234567890123456789012.5000000000|2.5e-07|2024-02-29|13:14:15.120000000|"
            "0001-01-01 23:00:00\n"
            "row <NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|"
            "<NULL>|<NULL>|<NULL>|<NULL>\n"
            "rows 2\nend 0\n");
}

// The widest columns of the server's own slots, as its encoder writes
// them, 1024 of them: a layout the client takes, so its limits are the
// dialect's own.
TEST(Decode, WidestLayoutOfTheServersEncoderIsTaken) {
  // Checked at compile time: if a limit on the server changes without the client's, the build
  // stops here instead of a client refusing valid columns later.
  static_assert(MAX_TEXT_LENGTH == data::VARCHAR_MAX_CHARS);
  static_assert(MAX_TEXT_LENGTH == data::VARBINARY_LITERAL_MAX_BYTES);
  static_assert(MONEY_PRECISION == data::MONEY_PRECISION && MONEY_SCALE == data::MONEY_SCALE);
  using quarn::KIND_COL_LEAF;
  std::vector<std::unique_ptr<quarn::IDataslot>> widest;
  widest.push_back(std::make_unique<data::VARCHAR>(KIND_COL_LEAF, MAX_TEXT_LENGTH, true));
  widest.push_back(std::make_unique<data::VARCHAR>(KIND_COL_LEAF, MAX_TEXT_LENGTH, false));
  widest.push_back(std::make_unique<data::VARBINARY>(KIND_COL_LEAF, MAX_TEXT_LENGTH));
  widest.push_back(std::make_unique<data::MONEY>(KIND_COL_LEAF));
  widest.push_back(std::make_unique<data::NUMERIC>(KIND_COL_LEAF, MAX_NUMERIC_PRECISION, MAX_NUMERIC_PRECISION));
  widest.push_back(std::make_unique<data::NUMERIC>(KIND_COL_LEAF, MAX_NUMERIC_PRECISION, 0));
  widest.push_back(std::make_unique<data::VARCHAR>(KIND_COL_LEAF, MAX_VARCHAR_RESULT_LENGTH, false));  // CONCAT's
  platform::Memory_sink sink;
  {
    msgp::Writer w(sink);
    w.WriteUint8(quarn::RESTYP_RECORD_LAYOUT);
    w.WriteArrayHeader(MAX_RESULT_COLUMNS);
    for (uint32_t i = 0; i < MAX_RESULT_COLUMNS; i++) w.WriteString("");
    w.WriteArrayHeader(MAX_RESULT_COLUMNS);
    // The seven widest types repeat: columns 0 to 6 take one each and column 7 is the CHAR again.
    // That is why the checks below find a NUMERIC at 4 and the longest VARCHAR at 6.
    for (uint32_t i = 0; i < MAX_RESULT_COLUMNS; i++) data::Write_datatype_msgp(w, *widest[i % widest.size()]);
    ASSERT_EQ(w.Flush(), nullptr);
  }
  auto s = Open(sink.Data());
  s->Read_response_type();
  auto [names, e0] = s->Create_colname_list();
  ASSERT_EQ(e0, nullptr) << Text(e0);
  auto [row, e1] = s->Create_row();
  ASSERT_EQ(e1, nullptr) << Text(e1);
  EXPECT_EQ(names.size(), MAX_RESULT_COLUMNS);
  ASSERT_EQ(row.size(), MAX_RESULT_COLUMNS);
  EXPECT_EQ(static_cast<const Numeric&>(*row[4]).Precision, MAX_NUMERIC_PRECISION);
  EXPECT_EQ(static_cast<const Varchar&>(*row[0]).Precision, MAX_TEXT_LENGTH);
  EXPECT_EQ(static_cast<const Varchar&>(*row[6]).Precision, MAX_VARCHAR_RESULT_LENGTH);
}

TEST(Decode, SecondRowRefillsTheSameObjects) {
  // In order: a layout with the name a and one VARCHAR(10) column (0a is 10, c2 is false, so not
  // blank-filled), then two rows holding one and two.
  auto s = Open(Unhex("03 91 a1 61 91 93 06 0a c2  04 91 a3 6f 6e 65  04 91 a3 74 77 6f"));
  s->Read_response_type();
  auto [names, e0] = s->Create_colname_list();
  auto [row, e1] = s->Create_row();
  ASSERT_EQ(e1, nullptr);
  s->Read_response_type();
  ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
  const IField* first = row[0].get();
  // A reference into the value object, not a copy; this is what lets the last expectation see the
  // refill.
  const std::string& bytes = static_cast<const Varchar&>(*first).Val;
  EXPECT_EQ(bytes, "one");
  s->Read_response_type();
  ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
  // The same address means the row was refilled in place: a caller may hold on to a field pointer
  // but must copy the text it wants to keep past the next row.
  EXPECT_EQ(row[0].get(), first);
  EXPECT_EQ(bytes, "two") << "a value kept without copying shows the next row";
}

// ---- malformed and cut frames: always a failure, never a fault ----

struct Bad_case {
  const char* name;
  const char* body;  // hex, after the login
  const char* failure;
};

// Worked limits: VARCHAR(2) can take at most 2 * 4 = 8 bytes of UTF-8, so 9 bytes are refused by
// their count, while c3 a9 c3 a9 fits the 4 bytes of VARCHAR(1) and fails only on its 2
// characters. dc 04 01 announces 0x0401 = 1025 columns, one above the limit. An end before the
// first byte of a value reads EOF, one inside a value unexpected EOF.
const Bad_case BAD_CASES[] = {
    {"unknown datatype 3", "0a 91 91 03", "Unknown datatype received"},
    {"unknown datatype 200", "0a 91 91 cc c8", "Unknown datatype received"},
    {"varchar descriptor of two items", "0a 91 92 06 0a",
     "Protocol error: datatype descriptor of code 6 has 2 items, 3 expected."},
    {"int descriptor with a precision", "0a 91 92 0c 05",
     "Protocol error: datatype descriptor of code 12 has 2 items, 1 expected."},
    {"precision above 65535", "0a 91 92 04 ce 00 01 00 00", "msgp: ReadUint16 overflow, read 65536"},
    {"row longer than its layout", "0a 91 91 0c 92 01 02",
     "Protocol error: row of 2 values received for a layout of 1 columns."},
    {"void that is not nil", "0a 91 91 01 91 01", "Protocol error: VOID value is not nil."},
    {"bit 2", "0a 91 91 09 91 02", "Protocol error: BIT value 2 received."},
    {"tinyint 300", "0a 91 91 0a 91 cd 01 2c", "msgp: ReadUint8 overflow, read 300"},
    {"smallint out of range", "0a 91 91 0b 91 d2 00 01 00 00", "msgp: ReadInt16 overflow, read 65536"},
    {"int written unsigned", "0a 91 91 0c 91 cc c8", "msgp read int: bad prefix byte 11001100"},
    {"time of three parts", "0a 91 91 14 91 93 01 02 03",
     "Protocol error: TIME value is an array of 3 items, 2 expected."},
    {"datetime of two parts", "0a 91 91 15 91 92 01 02",
     "Protocol error: DATETIME value is an array of 2 items, 3 expected."},
    {"date above 32 bits", "0a 91 91 13 91 cf 00 00 00 01 00 00 00 00",
     "msgp: ReadUint32 overflow, read 4294967296"},
    {"float written as float32", "0a 91 91 11 91 ca 3f 80 00 00", "msgp read float64: bad prefix byte 11001010"},
    {"response code above 255", "cd 01 00", "msgp: ReadUint8 overflow, read 256"},
    {"huge string announced, nothing sent", "0b db ff ff ff ff 61", "unexpected EOF"},
    // A value longer than its column's declared length.
    {"char longer than its length", "0a 91 93 06 02 c3 91 a3 61 62 63",
     "Protocol error: a value of 3 characters received for a CHAR(2) column."},
    {"varchar of more characters than its length", "0a 91 93 06 01 c2 91 a4 c3 a9 c3 a9",
     "Protocol error: a value of 2 characters received for a VARCHAR(1) column."},
    {"varchar of more bytes than its characters can take", "0a 91 93 06 02 c2 91 a9 61 61 61 61 61 61 61 61 61",
     "Protocol error: a value of 9 bytes received for a VARCHAR(2) column."},
    {"huge varchar refused by its header", "0a 91 93 06 0a c2 91 db ff ff ff ff 61",
     "Protocol error: a value of 4294967295 bytes received for a VARCHAR(10) column."},
    {"varbinary longer than its length", "0a 91 92 04 02 91 c4 03 00 01 02",
     "Protocol error: a value of 3 bytes received for a VARBINARY(2) column."},
    {"huge varbinary refused by its header", "0a 91 92 04 02 91 c6 80 00 00 00",
     "Protocol error: a value of 2147483648 bytes received for a VARBINARY(2) column."},
    // A list of columns longer than any result has is refused by its
    // header: its elements are never read, nor room made for them.
    {"huge array of names announced", "03 dd ff ff ff ff a1 61",
     "Protocol error: a list of 4294967295 columns received, a result has at most 1024."},
    {"1025 names", "03 dc 04 01 a0", "Protocol error: a list of 1025 columns received, a result has at most 1024."},
    {"1025 column descriptors", "03 90 dc 04 01 91 0c",
     "Protocol error: a list of 1025 columns received, a result has at most 1024."},
    {"print of 1025 values", "0a dc 04 01 91 0c",
     "Protocol error: a list of 1025 columns received, a result has at most 1024."},
    // Descriptors beyond what a column of the dialect can be: the display
    // sizes its cells by them.
    {"numeric(65535,0)", "03 91 a1 6e 91 93 10 cd ff ff 00",
     "Protocol error: a NUMERIC(65535,0) column received, beyond what a column of the dialect can be."},
    {"numeric(35,0)", "0a 91 93 10 23 00",
     "Protocol error: a NUMERIC(35,0) column received, beyond what a column of the dialect can be."},
    {"numeric scale above its precision", "0a 91 93 10 05 06",
     "Protocol error: a NUMERIC(5,6) column received, beyond what a column of the dialect can be."},
    {"money(65535,4)", "0a 91 93 0f cd ff ff 04",
     "Protocol error: a MONEY(65535,4) column received, beyond what a column of the dialect can be."},
    {"money(19,5)", "0a 91 93 0f 13 05",
     "Protocol error: a MONEY(19,5) column received, beyond what a column of the dialect can be."},
    {"varchar(8003)", "0a 91 93 06 cd 1f 43 c2",
     "Protocol error: a VARCHAR(8003) column received, beyond what a column of the dialect can be."},
    {"char(8001)", "0a 91 93 06 cd 1f 41 c3",
     "Protocol error: a CHAR(8001) column received, beyond what a column of the dialect can be."},
    {"char(65535)", "0a 91 93 06 cd ff ff c3",
     "Protocol error: a CHAR(65535) column received, beyond what a column of the dialect can be."},
    {"varbinary(8001)", "0a 91 92 04 cd 1f 41",
     "Protocol error: a VARBINARY(8001) column received, beyond what a column of the dialect can be."},
    {"string where a number belongs", "05 a1 35", "msgp read int: bad prefix byte 10100001"},
    {"unknown error key", "0c 81 a3 66 6f 6f 01", "Unknown error info key \"foo\" has been received."},
    {"error line as text", "0c 81 a7 6c 69 6e 65 5f 6e 6f a1 31", "msgp read int: bad prefix byte 10100001"},
    {"nothing at all", "", "EOF"},
};

class Malformed : public testing::TestWithParam<Bad_case> {};

TEST_P(Malformed, EndsWithTheLibrarysFailure) {
  const Bad_case& c = GetParam();
  auto rec = std::make_shared<Memory_conn::Record>();
  auto s = Open(Unhex(c.body), rec);
  auto [text, err] = Transcript(*s);
  ASSERT_NE(err, nullptr) << text;
  EXPECT_EQ(err->text, c.failure);
  // The session stays broken: every later read returns the same failure.
  auto [code, again] = s->Read_response_type();
  EXPECT_EQ(again, err);
  EXPECT_EQ(s->Read_int64().second, err);
  EXPECT_TRUE(rec->closed) << "a broken stream ends the connection";
  // The read failure shut the connection down but does not count as a Close of the session, so
  // this first Close still succeeds; only a second one would fail.
  EXPECT_EQ(s->Close(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, Malformed, testing::ValuesIn(BAD_CASES), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += isalnum(ch) ? ch : '_';
  return n;
});

// Every cut of a whole stream fails cleanly, with an end-of-stream failure.
TEST(Decode, EveryCutOfAStreamFails) {
  const std::string stream = Unhex(Run_peer("stream all"));
  ASSERT_FALSE(stream.empty());
  // The bound leaves out the whole stream, which would succeed. A cut between two values gives the
  // plain end of file and a cut inside one the unexpected end, so both are accepted.
  for (size_t cut = 0; cut < stream.size(); cut++) {
    auto s = Open(stream.substr(0, cut));
    auto [text, err] = Transcript(*s);
    ASSERT_NE(err, nullptr) << "cut at " << cut;
    EXPECT_TRUE(err == platform::Perr_EOF() || err == platform::Perr_unexpected_EOF())
        << "cut at " << cut << ": " << err->text;
  }
}

// Random corruption of a stream: the reading ends (with a failure or not)
// and never faults.
TEST(Decode, CorruptedStreamsNeverFault) {
  const std::string stream = Unhex(Run_peer("stream all"));
  ASSERT_FALSE(stream.empty());
  // A fresh seed on each run tries other corruptions; the trace prints it with a failed check, and
  // putting that number here repeats the run.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; round++) {
    std::string bad = stream;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; k++) bad[rng() % bad.size()] = static_cast<char>(rng() & 0xff);
    auto s = Open(bad);
    // The result is not checked, because a changed byte can still make a valid stream, for
    // instance another letter in a text. What counts is that the call returns.
    Transcript(*s);
  }
}

TEST(Decode, ServerInfoOfAnotherKeyRefusesTheLogin) {
  // Code 1 accepts the login, but the map that follows has one entry with the key foo, so the
  // refusal comes from Read_server_info and not from the response code.
  std::string answer = Unhex("01 81 a3 66 6f 6f 01");
  auto rec = std::make_shared<Memory_conn::Record>();
  auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(answer, rec), "m", "sa", "pw", "",
                               Options{}, std::chrono::milliseconds(0));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(Text(err), "Unknown server info key \"foo\" has been received.");
  EXPECT_TRUE(rec->closed);
}

TEST(Decode, ServerInfoKeysInAnyOrderOrMissing) {
  // A map of two entries: the read time-out, then the version.
  std::string answer = Unhex("01 82 b3") + "server_read_timeout" + Unhex("d1 01 2c b5") + "server_version_string" +
           Unhex("a3") + "0.7";
  auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(answer, std::make_shared<Memory_conn::Record>()),
                               "m", "sa", "pw", "", Options{}, std::chrono::milliseconds(0));
  ASSERT_EQ(err, nullptr) << Text(err);
  // d1 01 2c is the signed 16-bit 0x012c = 300. The prefixes b3 and b5 in the answer announce
  // strings of 19 and 21 bytes, the lengths of the two key names, and must change with them.
  EXPECT_EQ(s->Server_read_timeout(), 300);
  EXPECT_EQ(s->Server_version_string(), "0.7");
  // The key was not sent, so the member keeps its initial 0; a missing key is no failure.
  EXPECT_EQ(s->Server_batch_text_max_size(), 0);
}

}  // namespace
}  // namespace quarnlib

namespace quarnlib {
namespace {

using namespace quarnlib_test;

// Answers to a login: every refusal or cut closes the connection and
// returns no session.
TEST(Decode, LoginAnswersThatFail) {
  // Codes 0, 2 and 14 all read Login failed, while 1 goes on to the server info. 01 alone ends
  // between two values and gives EOF; cc alone announces a byte that never comes, and b5 a string
  // of 21 bytes of which 6 arrive, so both are unexpected ends. The last case has a known key, but
  // its value is written unsigned (cc) where a signed integer is read.
  struct Case {
    const char* answer;
    const char* failure;
  } cases[] = {
      {"", "EOF"},
      {"00", "Login failed"},
      {"02", "Login failed"},
      {"0e 00", "Login failed"},
      {"01", "EOF"},
      {"cc", "unexpected EOF"},
      {"a1 61", "msgp read uint: bad prefix byte 10100001"},
      {"01 81 b5 73 65 72 76 65 72", "unexpected EOF"},
      {"01 81 b3 73 65 72 76 65 72 5f 72 65 61 64 5f 74 69 6d 65 6f 75 74 cc 05",
       "msgp read int: bad prefix byte 11001100"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Memory_conn::Record>();
    // The period of one millisecond would start a keepalive after a good login; that task starts
    // last, so a refused login does not get that far.
    auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(Unhex(c.answer), rec), "m", "sa", "pw",
                                 "", Options{}, std::chrono::milliseconds(1));
    EXPECT_EQ(s, nullptr) << c.answer;
    EXPECT_EQ(Text(err), c.failure) << c.answer;
    EXPECT_TRUE(rec->closed) << c.answer;
    // 0x14 is 20, the login code; it is written even when the answer is empty or malformed, as the
    // client writes before it reads.
    EXPECT_EQ(rec->written.substr(0, 1), "\x14") << "the login request went first";
  }
}

}  // namespace
}  // namespace quarnlib
