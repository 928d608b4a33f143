/*
 * Checks the message table and the life of an error record: how it is made, what happens to its
 * arguments and how its text is built. New_Error stores caller position, codes, format and
 * arguments, cutting long texts as it does so; the readable text is formed later by Error_short
 * and Error_full. Tests therefore change the format, the arguments or the message number between
 * the two steps and look at the result. Codes without a name must still give a text, since showing
 * an error may not end the process.
 */
#include "quarn/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/backtrace.h"
#include "quarn/datatype.h"
#include "quarn/messages_table.h"

namespace quarn {
namespace {

TEST(MessageTable, EveryIdHasADistinctNameAndAText) {
  // A set drops duplicates, so its final size proves that the names differ: ids 1000 to 1535 are
  // 1535 - 1000 + 1 = 536 names.
  std::set<std::string> names;
  for (uint32_t id = 1000; id <= MESSAGE_ID_LAST; id++) {
    auto m = static_cast<Message_id_t>(id);
    std::string name = String(m);
    // These ids may start with WARNING_ but need not; outside them only ERROR_ is accepted.
    const bool warning = (id >= 1523 && id <= 1528) || id == 1533;
    EXPECT_TRUE(name.starts_with("ERROR_") || (warning && name.starts_with("WARNING_"))) << id;
    EXPECT_FALSE(Message_format_text(m).empty()) << id;
    names.insert(name);
  }
  // The last id and the count are fixed on purpose, so adding a message means changing both
  // numbers and perhaps the warning ranges.
  EXPECT_EQ(MESSAGE_ID_LAST, 1535u);
  EXPECT_EQ(names.size(), 536u);
  // Ids outside the table give an empty name and are not fatal, which errors with a user-chosen
  // number such as 50000 rely on.
  EXPECT_EQ(String(static_cast<Message_id_t>(999)), "");
  EXPECT_EQ(String(static_cast<Message_id_t>(1536)), "");
  EXPECT_EQ(Message_format_text(static_cast<Message_id_t>(50000)), "");
}

TEST(MessageTable, SelectedEntries) {
  EXPECT_EQ(String(ERROR_SQLDATA_IDENTITY_xxxINT_COLUMN_OVERFLOW), "ERROR_SQLDATA_IDENTITY_xxxINT_COLUMN_OVERFLOW");
  // Numeric values are pinned as well as names, so an entry inserted earlier in the list, which
  // would shift the later ids, is noticed.
  EXPECT_EQ(ERROR_SQLDATA_IDENTITY_xxxINT_COLUMN_OVERFLOW, 1118u);
  EXPECT_EQ(ERROR_HEXASTRING_MUST_START_WITH_0x, 1390u);
  EXPECT_EQ(Message_format_text(ERROR_CONNECTION_FAILED), "Cannot transmit data, connection failed.");
  EXPECT_EQ(Message_format_text(ERROR_LITERAL_STRING_UHEXACODE_INVALID),
            "Syntax error. Invalid string literal: escaped \\u or \\U value \"%s\" is invalid.");
  EXPECT_EQ(Message_format_text(ERROR_BAD_ROWTERMINATOR_NO_NL),
            "Bad ROWTERMINATOR \"%s\". Row terminators must always end with \"\\n\".");
  EXPECT_EQ(Message_format_text(ERROR_SQLDATA_NUMERIC_INVALID_TEXT_TOO_LONG),
            "Arithmetic error. NUMERIC conversion failed, string %q too long.");
  EXPECT_EQ(ERROR_OUT_OF_MEMORY, 1534u);
  EXPECT_EQ(Message_format_text(ERROR_OUT_OF_MEMORY), "Memory ran out while %s.");
}

TEST(CodeNames, CategoriesAndSeverities) {
  EXPECT_EQ(String(ERROR_GENERAL), "ERROR_GENERAL");
  EXPECT_EQ(String(ERROR_UNEXPECTED), "ERROR_UNEXPECTED");
  // Unknown categories and severities give an empty string, unlike datatypes and kinds, whose
  // String ends the process.
  EXPECT_EQ(String(static_cast<Category_id_t>(9)), "");
  EXPECT_EQ(String(ERROR_IS_WARNING), "ERROR_IS_WARNING");
  EXPECT_EQ(String(ERROR_SERVER_ABORT), "ERROR_SERVER_ABORT");
  EXPECT_EQ(String(static_cast<Severity_id_t>(99)), "");
}

TEST(NewError, RecordsCallerAndFreshState) {
  // The New_Error call has to stay on the very next line, or the expected number is wrong.
  int line = __LINE__ + 1;
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_INT_OVERFLOW, ERROR_BATCH_ABORT);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Source_filename, "quarn/tests/error_test.cpp");
  EXPECT_EQ(e->Source_line_no, line);
  // "{anonymous}" is how GCC spells an unnamed namespace, and the class name is the one gtest
  // generates from suite and test name.
  EXPECT_EQ(e->Source_funcname, "quarn::{anonymous}::NewError_RecordsCallerAndFreshState_Test::TestBody()");
  EXPECT_FALSE(e->backtrace.empty());
  EXPECT_EQ(e->Category_id, ERROR_ARITH);
  EXPECT_EQ(e->Message_id, ERROR_SQLDATA_INT_OVERFLOW);
  EXPECT_EQ(e->Severity_id, ERROR_BATCH_ABORT);
  // A new error starts with state 1 and no batch position; the position fields stay 0 until
  // someone fills them in.
  EXPECT_EQ(e->State, 1u);
  EXPECT_EQ(e->Batch_line_no, 0u);
  EXPECT_EQ(e->Batch_line_pos, 0u);
  EXPECT_EQ(e->Message_fmt_string, Message_format_text(ERROR_SQLDATA_INT_OVERFLOW));
}

TEST(NewError, FullAndShortText) {
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_VARCHAR_OVERFLOW, ERROR_BATCH_ABORT, 12, 10);
  EXPECT_EQ(e->Error_short(), "Arithmetic error. VARCHAR overflow: string of length 12 exceeds precision 10.");
  // The full text wraps the short one, so the expected value is built from the record's own line
  // and function and does not depend on this place in the file.
  EXPECT_EQ(e->Error_full(), Sprintf("[quarn/tests/error_test.cpp:%d] [%s] "
                                     "[ERROR_ARITH/ERROR_SQLDATA_VARCHAR_OVERFLOW/ERROR_BATCH_ABORT] [%s]",
                                     e->Source_line_no, e->Source_funcname, e->Error_short()));
}

TEST(NewError, LongTextArgumentsAreCutAtFiftyBytes) {
  // The limit is 50 bytes inclusive: 50 pass unchanged, while 51 become the first 50 plus "...",
  // 53 in all.
  const std::string s50(50, 'a');
  const std::string s51(51, 'b');
  struct Case {
    std::string arg;
    std::string want;
  };
  // "é" is two bytes: bytes 50 and 51 lie inside one character and are cut apart.
  const std::string split = std::string(49, 'c') + "\xc3\xa9" + "zz";
  const Case cases[] = {
      {s50, s50},
      {s51, std::string(50, 'b') + "..."},
      {split, std::string(49, 'c') + "\xc3" + "..."},
      {"", ""},
  };
  for (const auto& c : cases) {
    Err e = New_Error(ERROR_GENERAL, ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE, ERROR_BATCH_ABORT, c.arg);
    // The stored argument itself is already cut, so the rest of the text cannot be recovered from
    // the error.
    ASSERT_EQ(e->Message_args.size(), 1u);
    EXPECT_EQ(e->Message_args[0].text(), c.want);
  }
}

TEST(NewError, OtherArgumentsAndSqliteMessageStayWhole) {
  // The SQLite message is exempt from the cut: all 300 bytes appear, where another text argument
  // would stop after 50.
  const std::string long_text(300, 'x');
  Err e = New_Error(ERROR_DICT, ERROR_SQLITE_GENERAL, ERROR_BATCH_ABORT, long_text);
  EXPECT_EQ(e->Error_short(), "Dictionary: " + long_text + ".");

  Err inner = New_Error(ERROR_GENERAL, ERROR_FOR_TESTING, ERROR_BATCH_ABORT);
  Err outer = New_Error(ERROR_GENERAL, ERROR_BACKUP_IO_ERROR, ERROR_BATCH_ABORT, inner, int64_t{123456789012});
  ASSERT_EQ(outer->Message_args.size(), 2u);
  // A nested error is kept as the same object, not turned into text when the outer one is made.
  EXPECT_EQ(outer->Message_args[0].err(), inner);
  EXPECT_EQ(outer->Message_args[1].i(), 123456789012);
}

TEST(NewError, BinaryArgumentPrintsCutHex) {
  // The cut comes before the formatting: 60 bytes become 50 plus three dots, and the dots are then
  // printed as hex like the data, giving "2e2e2e" after 100 digits.
  std::string bin(60, '\x5a');
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_VARBINARY_CAST_TINYINT_OVERFLOW, ERROR_BATCH_ABORT, bin);
  std::string hex;
  for (int i = 0; i < 50; i++) hex += "5a";
  EXPECT_EQ(e->Error_short(), "Conversion error. VARBINARY 0x" + hex + "2e2e2e cannot be cast into TINYINT.");
}

TEST(NewError, QuotedCutText) {
  std::string t(120, 'q');
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_NUMERIC_INVALID_TEXT_TOO_LONG, ERROR_BATCH_ABORT, t);
  // Quoting also happens after the cut, so the dots end up inside the quotes.
  EXPECT_EQ(e->Error_short(),
            "Arithmetic error. NUMERIC conversion failed, string \"" + std::string(50, 'q') + "...\" too long.");
}

TEST(NewError, MissingArgumentsStillYieldAText) {
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_VARCHAR_OVERFLOW, ERROR_BATCH_ABORT);
  // A verb without an argument prints a marker in the style of Go's fmt, so a wrong call still
  // gives a readable message.
  EXPECT_EQ(e->Error_short(),
            "Arithmetic error. VARCHAR overflow: string of length %!d(MISSING) exceeds precision %!d(MISSING).");
}

TEST(MoreInfo, Joins) {
  Err e = New_Error(ERROR_GENERAL, ERROR_SQLDATA_BIT_OVERFLOW, ERROR_BATCH_ABORT);
  e->Message_fmt_string = "Column \"%s\" doesn't allow NULL.";
  e->Message_args = {Arg("c1")};
  // The joint depends on how the text ends: after a full stop only a space is added, otherwise a
  // full stop and a space. Arguments of the added part follow those already stored, so "c1" still
  // fills the first verb.
  e->More_info("File \"%s\", line %d.", "data.csv", 7);
  EXPECT_EQ(e->Error_short(), "Column \"c1\" doesn't allow NULL. File \"data.csv\", line 7.");

  // Replacing the format and clearing the arguments also removes the information added before.
  e->Message_fmt_string = "no final dot";
  e->Message_args.clear();
  e->More_info("more");
  EXPECT_EQ(e->Error_short(), "no final dot. more");

  e->Message_fmt_string.clear();
  e->More_info("alone");
  // With nothing in front, the joining space remains but no full stop is added.
  EXPECT_EQ(e->Error_short(), " alone");
}

TEST(NewError, ThrowNumberHasNoName) {
  Err e = New_Error(ERROR_GENERAL, ERROR_THROW, ERROR_BATCH_ABORT);
  e->Message_id = static_cast<Message_id_t>(50000);
  e->Message_fmt_string = "custom %s";
  e->State = 5;
  EXPECT_EQ(String(e->Message_id), "");
  // The missing name leaves two slashes next to each other, so the three-part shape of the bracket
  // is kept.
  EXPECT_NE(e->Error_full().find("[ERROR_GENERAL//ERROR_BATCH_ABORT] [custom %!s(MISSING)]"), std::string::npos);
}

TEST(QualifiedFunctionName, Signatures) {
  struct Case {
    const char* sig;
    const char* want;
  };
  // The name is what remains once return type, parameters, trailing const and the "[with ...]"
  // part are gone. Spaces and commas within a templated return type must not split it, and for
  // operator() the first pair of parentheses belongs to the name: "X::operator()(int) const" gives
  // "X::operator()()".
  const Case cases[] = {
      {"quarn::Err data::Add_BIGINT(Slot*, const Slot*)", "data::Add_BIGINT()"},
      {"void f()", "f()"},
      {"std::pair<int, std::shared_ptr<quarn::Error> > ns::g(int) [with T = int]", "ns::g()"},
      {"virtual void A::B::Run()", "A::B::Run()"},
      {"void X::operator()(int) const", "X::operator()()"},
      {"", "#anonymous()"},
  };
  for (const auto& c : cases) EXPECT_EQ(Qualified_function_name(c.sig), c.want) << c.sig;
}

// An error keeps only the raw frames of its stack; the text (the symbols)
// is made when the error is shown, and it is the same text each time.
TEST(NewError, BacktraceIsNamedOnlyWhenShown) {
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_INT_OVERFLOW, ERROR_BATCH_ABORT);
  ASSERT_FALSE(e->backtrace.empty());
  const size_t frames = e->backtrace.Frame_count();
  EXPECT_GT(frames, 1u);
  const std::string text = e->backtrace.Text();
  // The text has one line per frame, each ended by a newline, so counting newlines gives the frame
  // count.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), frames);
  EXPECT_EQ(e->backtrace.Text(), text);
  // A trace made from text returns it unchanged, which lets other tests use a fixed backtrace.
  EXPECT_EQ(platform::Stack_trace::From_text("bt").Text(), "bt");
  EXPECT_TRUE(platform::Stack_trace().empty());
  EXPECT_EQ(platform::Stack_trace().Text(), "");
}

// Code types in arguments: the name is looked up only when %s or %v asks
// for it, %d prints the number, and a code outside the table prints its
// number where String would stop the process.
TEST(ErrorArguments, CodeTypesPrintTheirNumberOrName) {
  struct Case {
    const char* format;
    Arg arg;
    const char* want;
  };
  // Code 8 prints as "8" under %s although String would refuse it. Category 9 prints nothing,
  // because looking up an unknown category gives an empty string. %q quotes the name, and %x works
  // on the number: 255 gives "ff".
  const Case cases[] = {
      {"%d", Arg(VARCHAR), "9"},
      {"%s", Arg(VARCHAR), "VARCHAR"},
      {"%v", Arg(DATETIME), "DATETIME"},
      {"%d", Arg(static_cast<Datatype_t>(8)), "8"},
      {"%s", Arg(static_cast<Datatype_t>(8)), "8"},
      {"%v", Arg(static_cast<Datatype_t>(31)), "31"},
      {"%d", Arg(static_cast<Kind_t>(3)), "3"},
      {"%s", Arg(static_cast<Kind_t>(3)), "3"},
      {"%s", Arg(KIND_TMP), "KIND_TMP"},
      {"%d", Arg(ERROR_ARITH), "11"},
      {"%s", Arg(ERROR_ARITH), "ERROR_ARITH"},
      {"%s", Arg(static_cast<Category_id_t>(9)), ""},
      {"%q", Arg(INT), "\"INT\""},
      {"%x", Arg(static_cast<Datatype_t>(255)), "ff"},
  };
  for (const Case& c : cases) {
    const Arg list[] = {c.arg};
    EXPECT_EQ(Sprintf_list(c.format, list), c.want) << c.format << " " << c.want;
  }
  // Making the error and showing it never stop the process.
  const auto bad_type = static_cast<Datatype_t>(8);
  const auto bad_kind = static_cast<Kind_t>(0);
  // Each verb uses up one argument, so both bad codes are passed twice, once for %d and once for
  // %s. The format is replaced afterwards, which works because the text is formed only in
  // Error_short.
  Err e = New_Error(ERROR_SQL_SYNTAX, ERROR_FOR_TESTING, ERROR_BATCH_ABORT, bad_type, bad_type, bad_kind, bad_kind);
  e->Message_fmt_string = "type %d (%s), kind %d (%s)";
  EXPECT_EQ(e->Error_short(), "type 8 (8), kind 0 (0)");
}

}  // namespace
}  // namespace quarn
