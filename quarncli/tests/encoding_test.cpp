// Script file reading: labels, conversion through ICU, what is kept
// unchanged in UTF-8 mode, and the leading byte-order mark that goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarncli/encoding.h"
#include "quarncli/tests/test_util.h"

namespace quarncli {
namespace {

using quarncli_test::Caught_output;
using quarncli_test::Scratch_dir;

TEST(Encoding, FileLabels) {
  using namespace std::string_literals;
  Scratch_dir dir;
  struct Case {
    std::string label;
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"utf-8", "caf\xE9", "caf\xE9"},  // no conversion, no check
      // One leading byte-order mark goes, in every encoding; a second one,
      // or one further on, is text.
      {"UTF8", "\xEF\xBB\xBFx", "x"},
      {"utf-8", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"utf-8", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"utf-8", "\xEF\xBB", "\xEF\xBB"},
      {"utf-16le", "\xFF\xFE" "a\0"s, "a"},
      {"windows-1252", "\xEF\xBB\xBFx", "\xC3\xAF\xC2\xBB\xC2\xBFx"},
      {"Utf-8", "", ""},
      {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"latin1", "\xE9", "\xC3\xA9"},
      {"ACP", "\x80", "\xE2\x82\xAC"},  // windows-1252: the euro sign
      {"cp1252", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"iso-8859-2", "\xB1", "\xC4\x85"},
      {"koi8-r", "\xC1", "\xD0\xB0"},
      {"windows-1251", "\xE0", "\xD0\xB0"},
      {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
      {"gbk", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
      {"big5", "\xA4\x40", "\xE4\xB8\x80"},
      {"utf-16le", "a\0\xE9\0"s, "a\xC3\xA9"},
      {"utf-16be", "\0a"s, "a"},
      {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
      {"replacement", "abc", "\xEF\xBF\xBD"},
      {"iso-8859-16", "\xA4\xAA\xE9", "\xE2\x82\xAC\xC8\x98\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write("f.sql", c.bytes);
    auto [text, err] = Read_file_in_utf8(path, c.label);
    EXPECT_EQ(err, nullptr) << c.label << ": " << platform::Perr_text(err);
    EXPECT_EQ(text, c.utf8) << c.label;
  }
}

TEST(Encoding, LongFileCrossesBufferBoundaries) {
  Scratch_dir dir;
  // A two-byte character cut by every 4096-byte boundary.
  std::string bytes = "x";
  std::string want = "x";
  for (int i = 0; i < 5000; i++) {
    bytes += "\x82\xA0";
    want += "\xE3\x81\x82";
  }
  std::string path = dir.Write("long.sql", bytes);
  auto [text, err] = Read_file_in_utf8(path, "sjis");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(text, want);
}

TEST(Encoding, Failures) {
  Scratch_dir dir;
  std::string path = dir.Write("f.sql", "x");
  // The open failure comes before the label.
  auto [t1, e1] = Read_file_in_utf8(dir.Path() + "/missing.sql", "no-such-label");
  ASSERT_NE(e1, nullptr);
  EXPECT_NE(e1->text.find("No such file or directory"), std::string::npos) << e1->text;
  auto [t2, e2] = Read_file_in_utf8(path, "no-such-label");
  ASSERT_NE(e2, nullptr);
  EXPECT_NE(e2->text.find("no-such-label"), std::string::npos);
  EXPECT_EQ(t2, "");
  auto [t3, e3] = Read_file_in_utf8(dir.Path() + "/missing.sql", "utf-8");
  EXPECT_NE(e3, nullptr);
  auto [t4, e4] = Read_file_in_utf8(dir.Path(), "latin1");  // a directory
  EXPECT_NE(e4, nullptr);
  auto [t5, e5] = Read_query_string_in_utf8("x", "klingon");
  EXPECT_NE(e5, nullptr);
}

TEST(Encoding, QueryString) {
  EXPECT_EQ(Read_query_string_in_utf8("s\xE9l", "UTF-8").first, "s\xE9l");
  EXPECT_EQ(Read_query_string_in_utf8("s\xE9l", "iso-8859-1").first, "s\xC3\xA9l");
  EXPECT_EQ(Read_query_string_in_utf8("", "latin1").first, "");
}

TEST(Encoding, VerboseLines) {
  Scratch_dir dir;
  std::string path = dir.Write("f.sql", "x");
  {
    Caught_output out;
    (void)Read_file_in_utf8(path, "ACP");
    (void)Read_query_string_in_utf8("x", "latin1");
    (void)Read_file_in_utf8(path, "utf8");
    EXPECT_EQ(out.Err(), "");  // verbose is off
  }
  Caught_output out;
  verbose = true;
  (void)Read_file_in_utf8(path, "ACP");
  (void)Read_query_string_in_utf8("x", "Latin1");
  (void)Read_file_in_utf8(path, "utf8");
  verbose = false;
  EXPECT_EQ(out.Err(), "VERBOSE: file encoding is windows-1252\nVERBOSE: query string encoding is latin1\n");
}

TEST(Encoding, EveryListedLabelHasADecoder) {
  // Every label of the table opens a decoder that converts plain ASCII.
  const auto labels = Whatwg_labels();
  EXPECT_GT(labels.size(), 200u);
  for (const auto& label : labels) {
    if (Whatwg_encoding_name(label) == "replacement" || label.rfind("utf-16", 0) == 0 || label == "unicode" ||
        label == "csunicode" || label == "ucs-2" || label == "iso-10646-ucs-2" ||
        label == "unicodefeff" || label == "unicodefffe") {
      continue;  // no ASCII-compatible decoding
    }
    auto [text, err] = Read_query_string_in_utf8("ab", label);
    ASSERT_EQ(err, nullptr) << label << ": " << platform::Perr_text(err);
    EXPECT_EQ(text, "ab") << label;
  }
  EXPECT_EQ(Whatwg_encoding_name(" latin1 "), "windows-1252");
  EXPECT_EQ(Whatwg_encoding_name("latin-1"), std::nullopt);
}

// A script from a pipe, read a piece at a time: each read hands over what
// the writer has written so far (a character or a byte-order mark cut
// between two writes waits for the rest), and one leading mark goes.
TEST(Encoding, PipeReadInPieces) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::vector<std::string> writes;
    std::vector<std::string> after_each;  // the text handed over after each write
  };
  const std::vector<Case> cases = {
      {"utf-8", {"\xEF", "\xBB", "\xBFx\n", "y"}, {"", "", "x\n", "x\ny"}},
      {"utf-8", {"\xEF", "a"}, {"", "\xEF" "a"}},
      {"utf-8", {"ab", "\xC3", "\xA9"}, {"ab", "ab\xC3", "ab\xC3\xA9"}},
      {"utf-16le", {"\xFF", "\xFE" "a"s, "\0\xE9"s, "\0"s}, {"", "", "a", "a\xC3\xA9"}},
      {"shift_jis", {"x\x82", "\xA0"}, {"x", "x\xE3\x81\x82"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto [source, err] = Open_script_file("/dev/fd/" + std::to_string(fds[0]), c.label);
    ::close(fds[0]);
    ASSERT_EQ(err, nullptr) << platform::Perr_text(err);
    std::string text;
    for (size_t i = 0; i < c.writes.size(); i++) {
      ASSERT_EQ(::write(fds[1], c.writes[i].data(), c.writes[i].size()), static_cast<ssize_t>(c.writes[i].size()));
      auto [ended, rerr] = source->Read(text);
      EXPECT_FALSE(ended);
      EXPECT_EQ(rerr, nullptr);
      EXPECT_EQ(text, c.after_each[i]) << "after write " << i;
    }
    ::close(fds[1]);
    for (int guard = 0; guard < 3 && !source->Read(text).first; guard++) {
    }
    EXPECT_EQ(text, c.after_each.back());
  }
}

}  // namespace
}  // namespace quarncli
