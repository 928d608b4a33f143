// BULK INSERT through the whole road of a batch: files written into the
// instance's bulk directory, loaded, then read back with BULK EXPORT, whose
// text form shows every value (NULL an empty field, the empty text 0x00).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "quarn/sprintf.h"
#include "stmt/file_paths.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using namespace std::string_literals;
using stmt_test::Batch_result;
using stmt_test::Batch_session;

std::string inst() { return stmt_test::Batch_instance::Get().Dir; }

void put(const std::string& name, const std::string& content) {
  ASSERT_FALSE(platform::Write_whole_file(inst() + "/bulkdir/" + name, content));
}

std::string get(const std::string& name) {
  auto [text, err] = platform::Read_whole_file(inst() + "/bulkdir/" + name);
  return err ? "<" + err.Text() + ">" : text;
}

void run_ok(Batch_session& s, const std::string& text) { ASSERT_EQ(s.Run(text).Error_text(), "") << text; }

// The table's rows as BULK EXPORT writes them.
std::string rows_of(const std::string& table, const std::string& with = "") {
  Batch_session s;
  Batch_result r = s.Run("BULK EXPORT " + table + " TO 'rows_of.txt'" + with);
  if (!r.Error_text().empty()) return "<" + r.Error_text() + ">";
  return get("rows_of.txt");
}

void make_database() {
  static bool made = false;
  if (made) return;
  Batch_session s;
  run_ok(s, "CREATE DATABASE bitdb");
  made = true;
}

// A fresh table of the given columns.
void make_table(const std::string& name, const std::string& columns) {
  make_database();
  Batch_session s;
  (void)s.Run("DROP TABLE bitdb.." + name);
  Batch_session s2;
  run_ok(s2, "CREATE TABLE bitdb.." + name + " (" + columns + ")");
}

const char* ALL_TYPES =
    "b BIT, ti TINYINT, si SMALLINT, i INT, bi BIGINT, m MONEY, n NUMERIC(20, 5), f FLOAT, d DATE, t TIME, "
    "dt DATETIME, v VARCHAR(12), c CHAR(4), vb VARBINARY(6)";

// Every column type, NULLs and the empty text, exported in a code page and
// loaded back: the second table's rows are the first's.
TEST(Bulk_insert, Round_trip_of_every_type_in_each_code_page) {
  struct Case {
    const char* codepage;
    std::string text;      // a text value the code page can hold
    std::string in_file;   // its bytes in the file
  } cases[] = {
      {"utf8", "e\xcc\x81t\xc3\xa9\xe2\x82\xac", "\xc3\xa9t\xc3\xa9\xe2\x82\xac"},  // NFC on the way in
      {"acp", "\xc3\xa9t\xc3\xa9\xe2\x82\xac", "\xe9t\xe9\x80"},
      {"iso-8859-7", "\xce\xb1\xce\xb2\xce\xb3", "\xe1\xe2\xe3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepage);
    make_table("rt_src", ALL_TYPES);
    make_table("rt_dst", ALL_TYPES);
    Batch_session s;
    run_ok(s, "INSERT INTO bitdb..rt_src VALUES "
              "(1, 255, -32768, -2147483648, 9223372036854775807, -922337203685477.5808, 123456789012345.12345, "
              "1.5E-300, '2024-01-31', '13:05:09.25', '2000-02-29 23:59:58.5', '" + c.text + "', 'ab', 0x00ff10),"
              "(0, 0, 0, 0, 0, 0, 0, 0, '0001-01-01', '00:00:00', '9999-12-31 00:00:00', '', '', 0x),"
              "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
              "(1, 1, 1, 1, -1, 0.0001, -0.00001, 2.5E10, '1999-12-31', '23:59:59.999', '2024-06-01 12:00:00', "
              "' x ', 'a', 0x01)");
    const std::string opts = std::string(" WITH (CODEPAGE = '") + c.codepage + "', DATE_FORMAT = 'yyyy-MM-dd', "
                             "DATETIME_FORMAT = 'yyyy-MM-dd HH:mm:ss.FFFFFFFFF')";
    run_ok(s, "BULK EXPORT bitdb..rt_src TO 'rt.txt'" + opts);
    const std::string file = get("rt.txt");
    EXPECT_NE(file.find(c.in_file), std::string::npos) << file;
    Batch_result r = s.Run(std::string("BULK INSERT bitdb..rt_dst FROM 'rt.txt' WITH (KEEPNULLS, CODEPAGE = '") + c.codepage +
                           "')");
    EXPECT_EQ(r.Error_text(), "");
    ASSERT_EQ(r.Output.size(), 2u);
    EXPECT_EQ(r.Output[0], "MESSAGE records inserted:              4   in   : 0 seconds");
    EXPECT_EQ(r.Output[1], "COUNT 4");
    const std::string src = rows_of("bitdb..rt_src"), dst = rows_of("bitdb..rt_dst");
    EXPECT_EQ(dst, src);
    // NULL and the empty text stay apart; CHAR keeps its padding.
    EXPECT_NE(src.find("\t\0\t    \t0x\n"s), std::string::npos) << src;
    EXPECT_NE(src.find("\n\t\t\t\t\t\t\t\t\t\t\t\t\t\n"), std::string::npos) << src;
  }
}

// The file format's edge cases, each on a fresh table.
TEST(Bulk_insert, Rows_fields_and_their_failures) {
  struct Case {
    const char* columns;
    std::string file;
    const char* options;
    std::string error;  // a prefix of Error_text(); "" for success
    std::string rows;   // the table's rows after success
  } cases[] = {
      // CR LF line ends and a last line without one.
      {"a INT, v VARCHAR(5)", "1\tx\r\n2\ty\r\n3\tz", "", "", "1\tx\n2\ty\n3\tz\n"},
      // A custom row terminator: rows may span lines; its count is rows.
      {"a VARCHAR(10)", "a|b|\r\nc\nd|\n", "ROWTERMINATOR = '|\\n'", "", "a|b|\nc\nd|\n"},
      {"a VARCHAR(10), b INT", "x\ny\t1|\nz\t2|\nw\t3", "ROWTERMINATOR = '|\\n'",
       "1477 Last line of file to import has no ROWTERMINATOR. File \"f.txt\", line 3.", ""},
      {"a INT, b INT, c INT", "1\t\t3\n", "", "", "1\t\t3\n"},
      {"a INT, b INT NOT NULL, c INT", "1\t\t3\n", "",
       "1474 BULK INSERT failed for \"f.txt\", line 1, because column \"b\" doesn't allow NULL.", ""},
      {"a VARCHAR(3), b VARCHAR(3)", "a\tb\t\n", "", "1471 Too many columns in input file \"f.txt\", line 1", ""},
      {"a VARCHAR(3), b VARCHAR(3), c VARCHAR(3)", "a\tb\t\n", "", "", "a\tb\t\n"},
      {"a INT, b INT, c INT", "1\t2\n", "",
       "1476 Bad columns count in file \"f.txt\", line 1. Found 2 columns, expected 3.", ""},
      {"v VARCHAR(3), c CHAR(3)", "\0\t\0\n"s, "", "", "\0\t   \n"s},
      {"a INT", "\0\n"s, "", "10", ""},
      {"v VARCHAR(5), a INT", "   \t   \nab  \t 7  \n", "RTRIM", "", "   \t0\nab\t7\n"},
      {"a INT", "h\n1\n2\n", "FIRSTROW = 2", "", "1\n2\n"},
      {"a INT", "1\n2\n3\nbad\n", "LASTROW = 3", "", "1\n2\n3\n"},
      {"a INT", "1\n", "FIRSTROW = 10, LASTROW = 5", "", ""},
      {"a INT", "", "", "", ""},
      {"v VARCHAR(3)", "ab\nabcd\n", "", "1016 ", ""},
      {"v VARCHAR(3), a INT", "ab\t1\nabc\tx\n", "", "10", ""},
      {"v VARCHAR(5)", "ok\na\xff\n", "",
       "1465 Error during scanning of \"f.txt\", line 2, column \"v\" is not valid UTF-8 text", ""},
      {"v VARCHAR(5)", "\xe9\n", "CODEPAGE = 'latin1'", "", "\xc3\xa9\n"},
      {"v VARCHAR(5)", "x\n", "CODEPAGE = 'xyz'", "1464 Encoding \"xyz\" not found.", ""},
      {"v VARCHAR(8000)", std::string(65535, 'a') + "\n", "", "1016 ", ""},
      {"v VARCHAR(8000)", "x\n" + std::string(65536, 'a') + "\n", "",
       "1465 Error during scanning of \"f.txt\", line 2, the row is longer than 65536 bytes", ""},
      {"d DATE", "2024-01-31\n", "", "", "20240131\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40) + " / " + c.options);
    make_table("ed", c.columns);
    put("f.txt", c.file);
    Batch_session s;
    const std::string with = std::string(" WITH (KEEPNULLS") + (*c.options ? ", " : "") + c.options + ")";
    Batch_result r = s.Run("BULK INSERT bitdb..ed FROM 'f.txt'" + with);
    if (c.error.empty()) {
      EXPECT_EQ(r.Error_text(), "");
      EXPECT_EQ(rows_of("bitdb..ed", std::string(c.options).rfind("ROWTERMINATOR", 0) == 0 ? " WITH (ROWTERMINATOR = '|\\n')" : ""), c.rows);
    } else if (c.error == "10") {
      EXPECT_EQ(r.Error_text().substr(0, 2), "10") << r.Error_text();
      EXPECT_NE(r.Error_text().find("File \"f.txt\", line " + std::to_string(std::count(c.file.begin(), c.file.end(), '\n')) + "."),
                std::string::npos)
          << r.Error_text();
      EXPECT_EQ(rows_of("bitdb..ed"), "");
    } else {
      EXPECT_EQ(r.Error_text().substr(0, c.error.size()), c.error) << r.Error_text();
      EXPECT_EQ(rows_of("bitdb..ed"), "");
    }
    EXPECT_FALSE(r.Session_ended);
  }
}

TEST(Bulk_insert, Keepidentity_and_newidentity) {
  make_table("idt", "id INT NOT NULL IDENTITY, v VARCHAR(5)");
  put("id.txt", "7\tx\n9\ty\n");
  put("idbad.txt", "abc\tz\n\tw\n");
  Batch_session s;
  EXPECT_EQ(s.Run("BULK INSERT bitdb..idt FROM 'id.txt' WITH (KEEPNULLS)").Error_text().substr(0, 5), "1475 ");
  Batch_session s2;
  run_ok(s2, "BULK INSERT bitdb..idt FROM 'id.txt' WITH (KEEPNULLS, KEEPIDENTITY)");
  run_ok(s2, "BULK INSERT bitdb..idt FROM 'idbad.txt' WITH (KEEPNULLS, NEWIDENTITY)");
  EXPECT_EQ(rows_of("bitdb..idt"), "7\tx\n9\ty\n10\tz\n11\tw\n");
  Batch_result r = s2.Run("BULK INSERT bitdb..idt FROM 'idbad.txt' WITH (KEEPNULLS, KEEPIDENTITY)");
  EXPECT_EQ(r.Error_text().substr(0, 5), "1027 ") << r.Error_text();
  EXPECT_NE(r.Error_text().find("File \"idbad.txt\", line 1."), std::string::npos) << r.Error_text();
}

// A failing line at 90 % of the file: nothing of the file stays, outside
// or inside a transaction, and the error names the line.
TEST(Bulk_insert, A_failing_line_leaves_the_table_as_it_was) {
  make_table("big", "k BIGINT NOT NULL PRIMARY KEY, v VARCHAR(10)");
  Batch_session s;
  run_ok(s, "INSERT INTO bitdb..big VALUES (-1, 'before')");
  std::string file;
  for (int i = 1; i <= 20000; ++i) file += std::to_string(i) + (i == 18000 ? "\tnot a key row\n" : "\tv\n");
  put("big.txt", file);
  const char* batches[] = {"BULK INSERT bitdb..big FROM 'big.txt' WITH (KEEPNULLS)",
                           "BEGIN TRANSACTION; INSERT INTO bitdb..big VALUES (-2, 'in tran'); "
                           "BULK INSERT bitdb..big FROM 'big.txt' WITH (KEEPNULLS)"};
  for (const char* b : batches) {
    Batch_session t;
    Batch_result r = t.Run(b);
    EXPECT_EQ(r.Error_text().substr(0, 5), "1016 ") << r.Error_text();
    EXPECT_NE(r.Error_text().find("File \"big.txt\", line 18000."), std::string::npos) << r.Error_text();
    EXPECT_EQ(t.Ctx().Ctx_trancount, 0);
    EXPECT_EQ(rows_of("bitdb..big"), "-1\tbefore\n");
  }
  // The same file mended loads whole, in one statement.
  file.replace(file.find("not a key row"), 13, "v");
  put("big.txt", file);
  Batch_session u;
  Batch_result r = u.Run("BULK INSERT bitdb..big FROM 'big.txt' WITH (KEEPNULLS)");
  EXPECT_EQ(r.Error_text(), "");
  EXPECT_EQ(r.Output.back(), "COUNT 20000");
  const std::string rows = rows_of("bitdb..big");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 20001);
  // A duplicate key in the file fails as a whole too.
  Batch_session w;
  r = w.Run("BULK INSERT bitdb..big FROM 'big.txt' WITH (KEEPNULLS, LASTROW = 1)");
  EXPECT_EQ(r.Error_text().substr(0, 5), "1462 ") << r.Error_text();
  EXPECT_NE(r.Error_text().find("File \"big.txt\", line 1."), std::string::npos) << r.Error_text();
}

TEST(Bulk_insert, Progress_every_hundred_thousand_rows) {
  make_table("prog", "a TINYINT");
  std::string f;
  f.reserve(400000);
  for (int i = 0; i < 200000; ++i) f += "1\n";
  put("prog.txt", f);
  Batch_session s;
  Batch_result r = s.Run("BULK INSERT bitdb..prog FROM 'prog.txt' WITH (KEEPNULLS)");
  ASSERT_EQ(r.Error_text(), "");
  ASSERT_EQ(r.Output.size(), 4u);
  EXPECT_EQ(r.Output[0].substr(0, 50), "MESSAGE records inserted:         100000   rec/s: ");
  EXPECT_EQ(r.Output[1].substr(0, 50), "MESSAGE records inserted:         200000   rec/s: ");
  EXPECT_EQ(r.Output[2].substr(0, 50), "MESSAGE records inserted:         200000   in   : ");
  EXPECT_EQ(r.Output[3], "COUNT 200000");
}

// The file is read with the server's rights: the paths that lead out of
// the bulk directory, or into the server's own files, are refused.
TEST(Bulk_insert, Path_attacks_are_refused) {
  make_table("pa", "v VARCHAR(100)");
  const std::string dir = inst();
  put("ok.txt", "fine\n");
  auto [outside, oerr] = platform::Make_temp_directory("/tmp/quarn_bulk_outside_");
  ASSERT_FALSE(oerr);
  ASSERT_FALSE(platform::Write_whole_file(outside + "/secret.txt", "secret\n"));
  (void)platform::Remove_entry(dir + "/bulkdir/to_data");
  ASSERT_FALSE(platform::Make_symlink(dir + "/data", dir + "/bulkdir/to_data"));
  (void)platform::Remove_entry(dir + "/bulkdir/to_secret");
  ASSERT_FALSE(platform::Make_symlink(outside + "/secret.txt", dir + "/bulkdir/to_secret"));
  {
    Batch_session sa;
    (void)sa.Run("CREATE LOGIN bip WITH PASSWORD = 'Secret-9', DEFAULT_DATABASE = bitdb");
    (void)sa.Run("USE bitdb; CREATE USER bip FOR LOGIN bip");
    run_ok(sa, "USE bitdb; GRANT INSERT ON pa TO bip; GRANT SELECT ON pa TO bip");
  }
  struct Case {
    const char* login;
    std::string file;
    const char* error;  // prefix; "" allowed
  } cases[] = {
      {"bip", "ok.txt", ""},
      {"bip", "../../" + platform::Base_name(outside) + "/secret.txt", "1518 "},
      {"bip", outside + "/secret.txt", "1518 "},
      {"bip", "to_secret", "1518 "},
      {"sa", outside + "/secret.txt", ""},
      {"sa", "to_secret", "1518 Path error: symbolic link, not followed: bulkdir/to_secret"},
      {"sa", "../master.db", "1517 "},
      {"bip", "../version", "1517 "},
      {"sa", "to_data/d1", "1517 "},
      {"bip", "to_data/x", "1517 "},
      {"sa", "../journals/journal_0.jrnl", "1517 "},
  };
  for (const Case& c : cases) {
    Batch_session s(c.login, std::string(c.login) == "sa" ? "" : "Secret-9");
    Batch_result r = s.Run("BULK INSERT bitdb..pa FROM '" + c.file + "' WITH (KEEPNULLS)");
    EXPECT_EQ(r.Error_text().substr(0, strlen(c.error)), c.error) << c.login << " " << c.file << ": "
                                                                  << r.Error_text();
    if (*c.error == 0) {
      EXPECT_EQ(r.Error_text(), "") << c.file;
    }
  }
  EXPECT_EQ(rows_of("bitdb..pa"), "fine\nsecret\n");
  (void)platform::Remove_all(outside);
}

// A link swapped in between the check and the open leads nowhere: the
// file is opened at the checked path, element by element, never through a
// link.
TEST(Bulk_insert, A_link_swapped_after_the_check_is_not_followed) {
  const std::string dir = inst();
  (void)platform::Remove_all(dir + "/bulkdir/sw");
  ASSERT_FALSE(platform::Make_directory(dir + "/bulkdir/sw", 0700));
  put("sw/f.txt", "x\n");
  put("plain.txt", "y\n");
  auto [inner, e1] = stmt::Resolve_user_file("sw/f.txt", stmt::File_area::BULK, 5000);
  ASSERT_FALSE(e1);
  auto [leaf, e2] = stmt::Resolve_user_file("plain.txt", stmt::File_area::BULK, 5000);
  ASSERT_FALSE(e2);
  EXPECT_FALSE(stmt::Open_user_file_for_reading(inner).second);
  // The directory becomes a link into data, the file a link to a secret.
  ASSERT_FALSE(platform::Remove_all(dir + "/bulkdir/sw"));
  ASSERT_FALSE(platform::Make_directory(dir + "/data/sw", 0700));
  ASSERT_FALSE(platform::Write_whole_file(dir + "/data/sw/f.txt", "data\n"));
  ASSERT_FALSE(platform::Make_symlink(dir + "/data/sw", dir + "/bulkdir/sw"));
  ASSERT_FALSE(platform::Remove_entry(dir + "/bulkdir/plain.txt"));
  ASSERT_FALSE(platform::Make_symlink(dir + "/data/sw/f.txt", dir + "/bulkdir/plain.txt"));
  EXPECT_TRUE(stmt::Open_user_file_for_reading(inner).second);
  EXPECT_TRUE(stmt::Open_user_file_for_reading(leaf).second);
  // Written files do not go through the link either: the link itself is
  // replaced, and what it pointed to is untouched.
  auto [w, e3] = stmt::Create_user_file(leaf);
  ASSERT_FALSE(e3);
  ASSERT_FALSE(w.Temp().Write_at("new\n", 4, 0));
  ASSERT_FALSE(w.Commit());
  EXPECT_EQ(platform::Read_whole_file(dir + "/data/sw/f.txt").first, "data\n");
  EXPECT_EQ(get("plain.txt"), "new\n");
  EXPECT_EQ(platform::Stat_mode(dir + "/bulkdir/plain.txt").first, 0600u);
  (void)platform::Remove_all(dir + "/data/sw");
  (void)platform::Remove_entry(dir + "/bulkdir/sw");
}

// BULK EXPORT writes through the same resolver: a failed export leaves an
// existing file as it was, and a finished one is private.
TEST(Bulk_insert, A_failed_export_keeps_the_old_file) {
  make_table("ex", "v VARCHAR(5)");
  Batch_session s;
  run_ok(s, "INSERT INTO bitdb..ex VALUES ('a'), ('b\tc')");
  put("keep.txt", "old\n");
  EXPECT_EQ(s.Run("BULK EXPORT bitdb..ex TO 'keep.txt'").Error_text().substr(0, 5), "1514 ");
  EXPECT_EQ(get("keep.txt"), "old\n");
  Batch_session s2;
  EXPECT_EQ(s2.Run("BULK EXPORT bitdb..ex TO 'keep.txt' WITH (CODEPAGE = 'xyz')").Error_text().substr(0, 5), "1464 ");
  EXPECT_EQ(get("keep.txt"), "old\n");
  Batch_session s3;
  run_ok(s3, "BULK EXPORT bitdb..ex TO 'keep.txt' WITH (FIELDTERMINATOR = '|')");
  EXPECT_EQ(get("keep.txt"), "a\nb\tc\n");
  EXPECT_EQ(platform::Stat_mode(inst() + "/bulkdir/keep.txt").first, 0600u);
  // No temporary file is left behind either way.
  auto [names, err] = platform::List_directory(inst() + "/bulkdir");
  ASSERT_FALSE(err);
  for (const std::string& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

}  // namespace
