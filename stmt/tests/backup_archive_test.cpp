// The backup archive's codecs and primitives: the bytes checked by Python's
// tarfile and gzip modules, the line syntax, the page copy.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ast/statements_ddl.h"
#include "cache/page.h"
#include "dict/backup_lists.h"
#include "platform/files.h"
#include "platform/test_child.h"
#include "quarn/error.h"
#include "quarn/messages.h"
#include "stmt/backup_archive.h"

namespace {

using stmt::Tar_reader;
using stmt::Tar_writer;

// Checks the backup archive code from both ends. Archives made with Tar_writer are read back by
// Tar_reader or by Python, and tar bytes built by hand or damaged on purpose go to the reader
// alone. The fixture gives each of its tests a fresh directory in dir_, in which path() names
// files; write_archive() fills an archive and closes it before a reader opens it, and python()
// returns what a script prints about a file. Failures come back as a text, empty for success, or
// as an Err, null for success. The tests of script limits, line syntax and permission letters use
// no files and run without the fixture.
class Archive_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // dir_, where path("a.bak") would be "/a.bak".
    auto [d, err] = platform::Make_temp_directory("/tmp/quarn_archive_");
    ASSERT_FALSE(err) << err.Text();
    dir_ = d;
  }
  // GoogleTest calls this after a failed test too. The result is dropped on purpose: a directory
  // left behind does not fail the test.
  void TearDown() override { (void)platform::Remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes entries (name, data) into an archive file.
  void write_archive(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    // ASSERT macros return from the function they stand in, which is why this helper is void. A
    // fatal failure ends write_archive only; the calling test goes on to its next statement.
    auto [f, err] = platform::Open_file(file, platform::Open_mode::CREATE_OR_TRUNCATE);
    ASSERT_FALSE(err) << err.Text();
    Tar_writer w(f);
    for (auto& [name, data] : entries) ASSERT_EQ(nullptr, stmt::write_string_to_tar(name, data, w));
    // The archive is finished here, not at the last entry, and an error at the end would go unseen
    // if Close's text were not compared.
    ASSERT_EQ("", w.Close());
  }

  // Runs Python over the archive; its standard output.
  std::string python(const std::string& script, const std::string& file) {
    quarn_test::Child c;
    // EXPECT rather than ASSERT, since this function returns a string and a fatal assertion needs
    // a void one. The file becomes sys.argv[1] of the script. A script that raises exits with a
    // code other than 0, and its traceback is added to the failure below.
    EXPECT_TRUE(c.Start("/usr/bin/python3", {"-c", script, file}, {"PATH=/usr/bin:/bin"}, ""));
    EXPECT_EQ(0, c.Wait_exit(std::chrono::seconds(30))) << c.Err();
    return c.Out();
  }

  std::string dir_;
  quarn::Context ctx_;
};

TEST_F(Archive_test, PeerReadsEntriesAndHeaders) {
  const std::string file = path("a.bak");
  // 70000 is 136 blocks of 512 bytes and 368 bytes more, so the last block needs 144 bytes of
  // padding. The letters repeat every 26 bytes.
  std::string big(70000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write_archive(file, {{stmt::Backup_entry_name({"database"}), "database_name:[db1]\n"},
                       {stmt::Backup_entry_name({"logins"}), ""},
                       {stmt::Backup_entry_name({"tables", "gtable0", "base"}), big}});
  // Header fields as the archive gives them, the gzip header's time and
  // system bytes, and the data.
  const std::string out = python(R"(
import gzip, sys, tarfile, hashlib
raw = open(sys.argv[1], 'rb').read()
print('gzip', raw[3], int.from_bytes(raw[4:8], 'little'), raw[9])
with tarfile.open(sys.argv[1], 'r:gz') as t:
    for m in t.getmembers():
        print(m.name, oct(m.mode), m.size, m.mtime, m.uid, m.gid, repr(m.type), m.uname == '', hashlib.sha1(t.extractfile(m).read()).hexdigest()[:8])
data = gzip.decompress(raw)
print('blocks', len(data) % 512, data[156], data[257:265])
)",
                                 file);
  const std::string big_sha = python("import hashlib,sys; print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest()[:8])",
                                     [&] {
                                       // The lambda runs while the arguments are evaluated, so the
                                       // file exists before Python starts. The hash is thus taken
                                       // from a plain copy of the data, apart from the archive.
                                       std::string p = path("big");
                                       EXPECT_FALSE(platform::Write_whole_file(p, big));
                                       return p;
                                     }());
  // In the gzip line, flags and time are 0 and the system byte 255 stands for unknown, so none of
  // them varies from run to run. In the last line, the tar length is a whole number of 512-byte
  // blocks, the type byte is NUL, and the magic "ustar" with its NUL is followed by version "00".
  // The hashes bring their own line end, as Python's print adds one.
  const std::string expected =
      "gzip 0 0 255\n"
      "quarnbackup\\database 0o660 20 0 0 0 b'\\x00' True " +
      python("import hashlib; print(hashlib.sha1(b'database_name:[db1]\\n').hexdigest()[:8])", "") +
      "quarnbackup\\logins 0o660 0 0 0 0 b'\\x00' True da39a3ee\n"
      "quarnbackup\\tables\\gtable0\\base 0o660 70000 0 0 0 b'\\x00' True " + big_sha +
      "blocks 0 0 b'ustar\\x0000'\n";
  EXPECT_EQ(expected, out);
}

TEST_F(Archive_test, ReaderReadsWhatWriterWrote) {
  const std::string file = path("b.bak");
  write_archive(file, {{stmt::Backup_entry_name({"database"}), "database_name:[d]\n"},
                       {stmt::Backup_entry_name({"date"}), "backup_date:[2026-01-02 03:04:05];x:[y]\n"}});
  auto [f, err] = platform::Open_file(file, platform::Open_mode::READ_ONLY);
  ASSERT_FALSE(err);
  Tar_reader r(f);
  ASSERT_EQ("", r.Open());
  auto [db, e1] = stmt::read_next_key_value_entry_from_tar("quarnbackup\\database", "database_name", r);
  ASSERT_EQ(nullptr, e1);
  EXPECT_EQ("d", db);
  // The entry holds two pairs, and only the value of the key asked for comes back; the pair x:[y]
  // is passed over without an error. The colons of the time stand inside the brackets and so
  // belong to the value.
  auto [date, e2] = stmt::read_next_key_value_entry_from_tar("quarnbackup\\date", "backup_date", r);
  ASSERT_EQ(nullptr, e2);
  EXPECT_EQ("2026-01-02 03:04:05", date);
  // Both entries are used up, so this call meets the end of the archive. That is reported as a
  // missing section, and the reader itself has not failed: Close still succeeds.
  auto [none, e3] = stmt::read_next_string_entry_from_tar("quarnbackup\\logins", r);
  ASSERT_NE(nullptr, e3);
  EXPECT_EQ(quarn::ERROR_RESTORE_SECTION_ERROR, e3->Message_id);
  EXPECT_NE(std::string::npos, e3->Error_short().find("entry not found")) << e3->Error_short();
  EXPECT_EQ("", r.Close());
}

TEST_F(Archive_test, EntriesOutOfOrderNameTheEntryFound) {
  const std::string file = path("c.bak");
  write_archive(file, {{stmt::Backup_entry_name({"date"}), "backup_date:[x]\n"}});
  auto [f, err] = platform::Open_file(file, platform::Open_mode::READ_ONLY);
  Tar_reader r(f);
  ASSERT_EQ("", r.Open());
  // The reader takes the next entry and compares its name; it does not search further. Whoever
  // reads an archive must therefore ask for entries in the order they were written.
  auto [v, e] = stmt::read_next_key_value_entry_from_tar("quarnbackup\\database", "database_name", r);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ("RESTORE: backup file section \"quarnbackup\\database\": got quarnbackup\\date instead",
            e->Error_short());
}

// The limits of text entries are the same on both sides: BACKUP's check
// takes an entry (and a line) of exactly the limit and refuses one byte
// more, naming the entry and the limit; RESTORE's reader takes what the
// check takes and refuses the rest with the limit too.
TEST_F(Archive_test, Text_entries_are_written_and_read_up_to_the_same_limits) {
  struct Kind {
    std::string name;
    int64_t limit;
    // Goes to the check as its fourth argument. With true the length of single lines is limited as
    // well, as the end of this test shows.
    bool lines;
  } kinds[] = {
      {stmt::Backup_entry_name({"database"}), stmt::ONE_LINE_ENTRY_LIMIT, false},
      {stmt::Backup_entry_name({"tables", "gtable0", "script"}), stmt::SCRIPT_ENTRY_LIMIT, false},
      {stmt::Backup_entry_name({"memberships"}), stmt::SECTION_ENTRY_LIMIT, true},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // Lines of 64 bytes (a section's lines must fit theirs).
    auto text_of = [&](int64_t n) {
      std::string t(static_cast<size_t>(n), 'x');
      // Line ends at offsets 63, 127, 191 and so on make lines of 64 bytes, line end included. The
      // section text then stays within the line limit, and only its total size can be refused.
      for (size_t at = 63; at < t.size(); at += 64) t[at] = '\n';
      return t;
    };
    const std::string at_limit = text_of(k.limit), beyond = text_of(k.limit + 1);
    EXPECT_EQ(stmt::Check_text_entry(k.name, at_limit, k.limit, k.lines), nullptr);
    // The last argument is put into the message right after the entry's name, so that the user
    // learns which table is meant.
    const quarn::Err refused = stmt::Check_text_entry(k.name, beyond, k.limit, k.lines, " (table [dbo].[t])");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->Message_id, quarn::ERROR_BACKUP_IO_ERROR);
    EXPECT_EQ(refused->Error_short(),
              "BACKUP error: entry too long for RESTORE, no archive written. Entry \"" + k.name +
                  "\" (table [dbo].[t]): " + std::to_string(k.limit + 1) + " bytes, over the entry limit of " +
                  std::to_string(k.limit) + " bytes that RESTORE reads.");

    const std::string file = path("limit.bak");
    // The writer does not apply the limits, so it takes the entry that is one byte too long. This
    // lets the reader's own limit be tested, with both entries under one name and read one after
    // the other.
    write_archive(file, {{k.name, at_limit}, {k.name, beyond}});
    auto [f, err] = platform::Open_file(file, platform::Open_mode::READ_ONLY);
    ASSERT_FALSE(err);
    Tar_reader r(f);
    ASSERT_EQ("", r.Open());
    auto [read, e1] = stmt::read_next_string_entry_from_tar(k.name, r, k.limit);
    // The text after << is evaluated only when the assertion fails, that is, when e1 is not null.
    ASSERT_EQ(e1, nullptr) << e1->Error_short();
    EXPECT_EQ(read.size(), at_limit.size());
    auto [none, e2] = stmt::read_next_string_entry_from_tar(k.name, r, k.limit);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e2->Error_short(), "RESTORE: backup file section \"" + k.name + "\": " +
                                     std::to_string(k.limit + 1) + " bytes, over the entry limit of " +
                                     std::to_string(k.limit));
  }
  // A line of a section, its line end included.
  const std::string name = stmt::Backup_entry_name({"logins"});
  const std::string line(static_cast<size_t>(stmt::SECTION_LINE_LIMIT) - 1, 'l');
  EXPECT_EQ(stmt::Check_text_entry(name, "a\n" + line + "\nb\n", stmt::SECTION_ENTRY_LIMIT, true), nullptr);
  EXPECT_EQ(stmt::Check_text_entry(name, "a\n" + line + "l", stmt::SECTION_ENTRY_LIMIT, true), nullptr);
  const quarn::Err long_line = stmt::Check_text_entry(name, "a\n" + line + "l\n", stmt::SECTION_ENTRY_LIMIT, true);
  ASSERT_NE(long_line, nullptr);
  EXPECT_EQ(long_line->Error_short(),
            "BACKUP error: entry too long for RESTORE, no archive written. Entry \"quarnbackup\\logins\": line 2 of "
            "65537 bytes, over the line limit of 65536 bytes that RESTORE reads.");
}

// A table with indexes enough that its script crosses the limit: the
// texts BACKUP makes of it are refused, before anything is written,
// naming the table's script entry, the table and the limit; one index
// fewer and they pass.  (The catalogue bounds no table's index count:
// one of some 12,000 indexes of long names does it.)
TEST(Archive_limits, A_table_whose_script_is_beyond_the_limit_is_refused) {
  const std::string n120(120, 'n');
  // Ten columns with names of 122 characters, all of them in the key. Each index made from this
  // key adds well over a thousand bytes to the script, so the limit is reached with fewer indexes.
  std::string script = "CREATE TABLE [wide] (";
  for (int c = 0; c < 10; ++c) script += (c ? ", [c" : "[c") + std::to_string(c) + n120 + "] INT NOT NULL";
  script += ", CONSTRAINT [k" + n120 + "] UNIQUE (";
  for (int c = 0; c < 10; ++c) script += (c ? ", [c" : "[c") + std::to_string(c) + n120 + "]";
  script += "))";
  auto [schema, g, err] = ast::Get_gtabledef_from_create_table_script("d", script, true);
  ASSERT_EQ(err, nullptr) << err->Error_short();
  auto [coll, cerr] = quarn::Get_collator("en_ci_ai");
  ASSERT_EQ(cerr, nullptr);
  const quarn::Tabledef_ref model = g->Indexmap.begin()->second;
  // One principal with SELECT granted and DELETE denied. The permissions text gives this as two
  // lines, the grant first.
  dict::Backup_gtabledef_item item{g, {{"ux", quarn::PERM_SELECT, quarn::PERM_DELETE}}};
  // Names of one length, so that every index adds as much.
  auto name_of = [&](int i) {
    char digits[8];
    // Six digits with leading zeros, 42 as 000042, keep the names at 127 characters each. The size
    // predicted below relies on that; digits[8] has room for them and the terminating NUL.
    std::snprintf(digits, sizeof digits, "%06d", i);
    return std::string("k") + digits + n120;
  };
  auto add_index = [&](int i) {
    // A copy, so that the new name does not change the model, which is itself in the map. The item
    // refers to the same g, so the texts made from it include the added index.
    auto td = std::make_shared<quarn::Tabledef>(*model);
    td->Td_index_name = td->Td_index_name_original = name_of(i);
    g->Indexmap[td->Td_index_name] = td;
  };
  // Indexes up to the limit, in steps of the first table's size.
  const size_t one = stmt::Table_archive_texts("d", item, *coll).script.size();
  add_index(0);
  const size_t step = stmt::Table_archive_texts("d", item, *coll).script.size() - one;
  int i = 1;
  // Here size is the script's predicted length, so the long text need not be built anew for each
  // index. With a limit of 100, a start of 10 and steps of 20, size is 30 with index 0; indexes 1,
  // 2 and 3 bring it to 90, and 110 would be too much. The loop ends with i at 4, the first unused
  // number, and adding that index crosses the limit.
  for (size_t size = one + step; size + step <= static_cast<size_t>(stmt::SCRIPT_ENTRY_LIMIT); size += step)
    add_index(i++);
  stmt::Table_texts t = stmt::Table_archive_texts("d", item, *coll);
  // Confirms the prediction from the real text. If the step were not constant, this or the
  // matching check after the last index would fail.
  ASSERT_LE(t.script.size(), static_cast<size_t>(stmt::SCRIPT_ENTRY_LIMIT));
  // The 3 is the table's number in the archive and appears in the entry name as gtable3.
  EXPECT_EQ(stmt::Check_table_texts(3, item, t), nullptr) << t.script.size();
  EXPECT_EQ(t.indexes.size(), g->Indexmap.size());
  EXPECT_EQ(t.permissions, "principal:[ux];grant:[S]\nprincipal:[ux];deny:[D]\n");
  add_index(i);
  t = stmt::Table_archive_texts("d", item, *coll);
  ASSERT_GT(t.script.size(), static_cast<size_t>(stmt::SCRIPT_ENTRY_LIMIT));
  const quarn::Err refused = stmt::Check_table_texts(3, item, t);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Error_short(),
            "BACKUP error: entry too long for RESTORE, no archive written. Entry "
            "\"quarnbackup\\tables\\gtable3\\script\" (table [dbo].[wide]): " +
                std::to_string(t.script.size()) + " bytes, over the entry limit of " +
                std::to_string(stmt::SCRIPT_ENTRY_LIMIT) + " bytes that RESTORE reads.");
}

// Damaged files: the reader names what is wrong, never crashes.
TEST_F(Archive_test, DamagedArchivesAreRefused) {
  const std::string good = path("good.bak");
  write_archive(good, {{stmt::Backup_entry_name({"database"}), std::string(5000, 'q')}});
  auto [bytes, rerr] = platform::Read_whole_file(good);
  ASSERT_FALSE(rerr);
  struct Case {
    const char* what;
    std::string content;
    const char* open_failure;  // nullptr: Open succeeds
  };
  std::string bad_crc = bytes;
  // The gzip trailer is 8 bytes, the CRC in the first four and the length in the last four, so
  // size() - 6 is the CRC's third byte. XOR with a value other than 0 changes it whatever it was.
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // inside the CRC of the trailer
  // Cuts off the length and leaves the CRC whole. As in the other two cases that can be opened,
  // the compressed data is untouched and only the stream's end is wrong.
  std::string cut = bytes.substr(0, bytes.size() - 4);
  std::string trailing = bytes + "junk";
  const std::vector<Case> cases = {
      {"not gzip", "plain text, no archive", "not a gzip stream"},
      {"empty", "", "not a gzip stream"},
      {"bad crc", bad_crc, nullptr},
      {"cut short", cut, nullptr},
      {"data after the stream", trailing, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = path("damaged");
    ASSERT_FALSE(platform::Write_whole_file(p, c.content));
    auto [f, err] = platform::Open_file(p, platform::Open_mode::READ_ONLY);
    Tar_reader r(f);
    const std::string open = r.Open();
    if (c.open_failure) {
      EXPECT_EQ(c.open_failure, open);
      continue;
    }
    // The failure shows at the open (the reader reads ahead), at the
    // entry or at the close.
    bool failed = !open.empty();
    if (!failed) {
      auto [data, e] = stmt::read_next_string_entry_from_tar("quarnbackup\\database", r);
      // Reading the entry may succeed, as its data is intact, so Close must be asked as well. It
      // is called only when the read gave no error.
      failed = e != nullptr || !r.Close().empty();
    }
    EXPECT_TRUE(failed);
  }
}

// A gzip file of the given tar bytes.
std::string Gzip(const std::string& tar) {
  z_stream z{};
  // 15 is the largest window, and the 16 added to it asks zlib for a gzip header and trailer
  // instead of its own format.
  EXPECT_EQ(Z_OK, deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY));
  // deflateBound needs the initialised stream, as the bound depends on its settings. With this
  // much room a single call with Z_FINISH completes the stream; the string is cut to the bytes
  // really written afterwards.
  std::string out(deflateBound(&z, tar.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Where an archive ends: two zero blocks, then zeros only, however many;
// a zero block alone between entries, or data after the end, is refused.
TEST_F(Archive_test, TheEndIsTwoZeroBlocksThenZerosOnly) {
  const std::string name = stmt::Backup_entry_name({"database"});
  // One header block, then 5 bytes of data and 507 zeros that fill the second block: 1024 bytes in
  // all. The padding has to be there, or whatever follows would not start on a block boundary.
  const std::string entry = stmt::Tar_header_block(name, 5) + "abcde" + std::string(507, '\0');
  const std::string end(1024, '\0');
  struct Case {
    const char* what;
    std::string tar;
    const char* next;   // the second Next's failure, "" for END
    const char* close;  // Close's failure
  };
  // In the case of data after the end, Next still reports END, as the two zero blocks are in
  // order; the "x" 4000 bytes further on is found by Close, which reads the rest. The two faults
  // in the block structure show at Next instead.
  const Case cases[] = {
      {"two end blocks", entry + end, "", ""},
      {"a record of zeros after them", entry + end + std::string(9216, '\0'), "", ""},
      {"16 MB of zeros after them", entry + end + std::string(16 << 20, '\0'), "", ""},
      {"data after them", entry + end + std::string(4000, '\0') + "x", "",
       "non-zero data after the tar end blocks"},
      {"one zero block, then an entry", entry + std::string(512, '\0') + entry + end,
       "tar: a zero block between entries", ""},
      {"no end blocks", entry, "tar: the archive ends without its end blocks", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::Write_whole_file(path("end.bak"), Gzip(c.tar)));
    auto [f, err] = platform::Open_file(path("end.bak"), platform::Open_mode::READ_ONLY);
    Tar_reader r(f);
    ASSERT_EQ("", r.Open());
    ASSERT_EQ(Tar_reader::Next_t::ENTRY, r.Next());
    EXPECT_EQ(name, r.Entry_name());
    // The entry's data has not been read, so Next must pass over the 5 bytes and their padding by
    // itself to find the following header.
    const Tar_reader::Next_t next = r.Next();
    if (*c.next) {
      EXPECT_EQ(Tar_reader::Next_t::FAILED, next);
      EXPECT_EQ(c.next, r.Failure());
      // After a failed Next the test does not ask for Close's result, so the last column says
      // nothing for these cases.
      continue;
    }
    EXPECT_EQ(Tar_reader::Next_t::END, next);
    EXPECT_EQ(c.close, r.Close());
  }
}

// The poll runs while the archive is read, in an entry and after the end
// blocks alike: its error stops the reading at once and is kept.
TEST_F(Archive_test, PollStopsTheReadingAnywhere) {
  std::string data(1 << 20, '\0');
  uint32_t x = 12345;
  // Pseudo-random bytes, the same in each run, that hardly compress. The unsigned arithmetic wraps
  // round, which is well defined.
  for (char& ch : data) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string name = stmt::Backup_entry_name({"tables", "gtable0", "base"});
  // The data is 1 MiB, a whole number of blocks, so no padding is needed before the 1024 bytes of
  // end blocks. The 64 MiB of zeros after them give the poll time to stop the reader there.
  const std::string tar = stmt::Tar_header_block(name, data.size()) + data + std::string(1024 + (64 << 20), '\0');
  ASSERT_FALSE(platform::Write_whole_file(path("poll.bak"), Gzip(tar)));
  for (const bool in_entry : {true, false}) {
    SCOPED_TRACE(in_entry ? "in an entry" : "after the end blocks");
    auto [f, err] = platform::Open_file(path("poll.bak"), platform::Open_mode::READ_ONLY);
    Tar_reader r(f);
    int calls = 0;
    // Call 10 must come within the entry and call 100 after it, among the zeros. The checks on got
    // below fail if a change in how often the reader polls moves either point.
    const int stop_at = in_entry ? 10 : 100;
    // Null lets the reading go on. From call stop_at onwards an error is returned, and the count
    // compared at the end shows that the reader does not poll again after the first one.
    r.Set_poll([&]() -> quarn::Err {
      if (++calls < stop_at) return nullptr;
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_CANCEL_BY_EOF, quarn::ERROR_SESSION_ABORT);
    });
    ASSERT_EQ("", r.Open());
    ASSERT_EQ(Tar_reader::Next_t::ENTRY, r.Next());
    std::string buf(65536, '\0');
    size_t got = 0;
    std::string failure;
    for (;;) {
      auto [n, e] = r.Read(buf.data(), buf.size());
      // Bytes are counted before the error is looked at, so a call that gives both loses nothing.
      // No bytes and no error is the entry's regular end.
      got += n;
      if (!e.empty() || n == 0) {
        failure = e;
        break;
      }
    }
    if (in_entry) {
      EXPECT_EQ("stopped", failure);
      EXPECT_LT(got, data.size());
    } else {
      EXPECT_EQ(data.size(), got);
      EXPECT_EQ(Tar_reader::Next_t::END, r.Next());
      // Next already reports END at the two zero blocks. The zeros behind them are read by Close,
      // so the stop shows there.
      EXPECT_EQ("stopped", r.Close());
    }
    EXPECT_EQ(stop_at, calls);
    // The text "stopped" is the same for whatever error the poll returns; the error itself has to
    // be fetched from Stopped().
    ASSERT_TRUE(r.Stopped());
    EXPECT_EQ(quarn::ERROR_CANCEL_BY_EOF, r.Stopped()->Message_id);
  }
}

TEST_F(Archive_test, WriterRefusesDataBeyondTheHeader) {
  auto [f, err] = platform::Open_file(path("d.bak"), platform::Open_mode::CREATE_OR_TRUNCATE);
  Tar_writer w(f);
  // The size goes into the header before the data, so it is a promise the data must keep. "ab"
  // leaves room for one byte, and the two of "cd" are refused.
  ASSERT_EQ("", w.Begin_entry("quarnbackup\\x", 3));
  EXPECT_EQ("", w.Write("ab", 2));
  EXPECT_NE("", w.Write("cd", 2));
  EXPECT_NE("", w.Close());  // a failed writer stays failed
}

TEST_F(Archive_test, LargeSizesUseBaseTwoFiftySix) {
  // 9 GiB is more than the 11 octal digits of the size field can hold, so the field at offset 124
  // starts with the byte 0x80 and holds the number in binary. uint64_t is needed, as the shift
  // would overflow an int.
  const std::string h = stmt::Tar_header_block("n", uint64_t{9} << 30);
  EXPECT_EQ(static_cast<char>(0x80), h[124]);
  // The large size also changes the magic to the GNU form, "ustar" with two spaces and a NUL.
  EXPECT_EQ(std::string("ustar  \0", 8), h.substr(257, 8));
  const std::string small = stmt::Tar_header_block("n", 8);
  EXPECT_EQ(std::string("00000000010\0", 12), small.substr(124, 12));
  EXPECT_EQ('\0', small[156]);
  // Python's tarfile takes both headers (it checks their checksums) with
  // their sizes; the last size in 11 octal digits, and the first in base
  // 256, in both forms.
  const std::string file = path("headers");
  // The last two sizes are the two sides of the border: 2^33 - 1 = 8589934591 is eleven octal
  // sevens and still fits, 2^33 does not. A header is 512 bytes, so the script can step from one
  // to the next.
  ASSERT_FALSE(platform::Write_whole_file(file, h + small + stmt::Tar_header_block("n", (uint64_t{1} << 33) - 1) +
                                                    stmt::Tar_header_block("n", uint64_t{1} << 33)));
  EXPECT_EQ(python(R"(
import sys, tarfile
raw = open(sys.argv[1], 'rb').read()
for k in range(0, len(raw), 512):
    m = tarfile.TarInfo.frombuf(raw[k:k + 512], 'utf-8', 'surrogateescape')
    print(m.name, m.size, m.type, oct(m.mode), raw[k + 124] >= 0x80)
)",
                   file),
            "n 9663676416 b'\\x00' 0o660 True\n"
            "n 8 b'\\x00' 0o660 False\n"
            "n 8589934591 b'\\x00' 0o660 False\n"
            "n 8589934592 b'\\x00' 0o660 True\n");
}

TEST(Archive_lines, KeyValuePairs) {
  struct Case {
    const char* line;
    const char* expected;  // "k=v;k=v" or the error text
  };
  // Keys are trimmed but values are not, a repeated key keeps its last value, and the last
  // semicolon may be missing. A value runs to the first closing bracket, so it may contain colons,
  // semicolons and opening brackets. In the last case the literal is split because the "a" would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"a:[1];b:[2];", "a=1;b=2"},
      {"  a : [ 1 ] ;  b:[]", "a= 1 ;b="},
      {"login:[x];login:[y]", "login=y"},
      {"a:[1] b:[2]", "semicolon expected to separate key:[value] pairs"},
      {"a:[1]x]", "semicolon expected to separate key:[value] pairs"},
      {"a:[x:;[y]", "a=x:;[y"},
      {"a[1]", "colon expected in key:[value] pair"},
      {":[1]", "key cannot be empty string"},
      {"a;b:[1]", "semicolon or brackets are not allowed in key strin..."},
      {"a:1", "opening bracket expected in key:[value] pair"},
      {"a:[1", "closing bracket expected in key:[value] pair"},
      {"\xE2\x80\x83" "a:[1]\xC2\xA0", "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto [m, err] = stmt::map_from_backup_line("sec", c.line);
    std::string got;
    if (err) {
      const std::string t = err->Error_short();
      const std::string prefix = "RESTORE: backup file section \"sec\": ";
      ASSERT_EQ(0u, t.find(prefix)) << t;
      got = t.substr(prefix.size());
    } else {
      for (auto& [k, v] : m) got += (got.empty() ? "" : ";") + k + "=" + v;
    }
    EXPECT_EQ(c.expected, got);
  }
  // A blank line is no error and gives no pairs.
  auto [empty, err] = stmt::map_from_backup_line("sec", "   ");
  EXPECT_EQ(nullptr, err);
  EXPECT_TRUE(empty.empty());
}

TEST(Archive_lines, PermissionLetters) {
  EXPECT_EQ(15, stmt::rt_permissions_table("SUID"));
  EXPECT_EQ(9, stmt::rt_permissions_table("DS"));
  EXPECT_EQ(0, stmt::rt_permissions_table(""));
  EXPECT_EQ(3, stmt::rt_permissions_table("xSUSq"));
  EXPECT_EQ("SD", stmt::Permission_letters(9));
  EXPECT_EQ("SUID", stmt::Permission_letters(15));
}

// A page file goes in and comes out with its identifiers rewritten and
// everything else unchanged; a file ending inside a page fails after
// writing the partial page.
TEST_F(Archive_test, PagesAreCopiedWithNewIdentifiers) {
  const std::string src = path("t_src");
  std::string pages(3 * cache::PAGE_SIZE, '\0');
  // The pattern repeats every 251 bytes, so bytes copied to a wrong place within a page do not go
  // unnoticed.
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<char>(i * 7 % 251);
  ASSERT_FALSE(platform::Write_whole_file(src, pages));
  quarn::Tabledef from;
  from.Td_type = quarn::TD_TYPE_BASE_TABLE;
  from.Td_file_path = src;
  const std::string file = path("p.bak");
  {
    auto [f, err] = platform::Open_file(file, platform::Open_mode::CREATE_OR_TRUNCATE);
    Tar_writer w(f);
    ASSERT_EQ(nullptr, stmt::write_tabledef_to_tar(ctx_, 4, from, 0, w));
    // 20000 bytes are not a whole number of pages, which makes this the entry that ends inside a
    // page.
    ASSERT_EQ(nullptr, stmt::write_string_to_tar("quarnbackup\\partial", pages.substr(0, 20000), w));
    ASSERT_EQ("", w.Close());
  }
  quarn::Tabledef to;
  to.Td_tblid = 77;
  to.Td_dbid = 5;
  to.Td_schid = 6;
  to.Td_base_gtblid = 77;
  to.Td_file_path = path("t_dst");
  // Starts the target empty, so that the size compared below comes from the copy alone. It is
  // emptied again before the second copy.
  ASSERT_FALSE(platform::Write_whole_file(to.Td_file_path, ""));
  auto [f, err] = platform::Open_file(file, platform::Open_mode::READ_ONLY);
  Tar_reader r(f);
  ASSERT_EQ("", r.Open());
  ASSERT_EQ(Tar_reader::Next_t::ENTRY, r.Next());
  EXPECT_EQ("quarnbackup\\tables\\gtable4\\base", r.Entry_name());
  // Copies the data of the entry that Next has just reached, so Next must come first. The new
  // identifiers are taken from the Tabledef.
  auto [n, cerr] = stmt::restore_backup_tablefile(ctx_, r.Entry_name(), to, r);
  ASSERT_EQ(nullptr, cerr);
  EXPECT_EQ(static_cast<int64_t>(pages.size()), n);
  auto [got, rerr] = platform::Read_whole_file(to.Td_file_path);
  ASSERT_EQ(pages.size(), got.size());
  for (size_t p = 0; p < 3; ++p) {
    cache::Page page;
    std::memcpy(page.Pg_canvas.data(), got.data() + p * cache::PAGE_SIZE, cache::PAGE_SIZE);
    EXPECT_EQ(77, page.get<int64_t>(cache::off::TBLID));
    EXPECT_EQ(5, page.get<int64_t>(cache::off::DBID));
    EXPECT_EQ(6, page.get<int64_t>(cache::off::SCHID));
    EXPECT_EQ(77, page.get<int64_t>(cache::off::BASE_GTBLID));
    // Everything outside the four identifiers is as it was.
    for (size_t i = 0; i < cache::PAGE_SIZE; ++i) {
      // The four identifiers lie side by side, from DBID to the end of the 8 bytes at TBLID, so
      // one range leaves them all out.
      if (i >= cache::off::DBID && i < cache::off::TBLID + 8) continue;
      // ASSERT stops at the first wrong byte instead of reporting thousands of them.
      ASSERT_EQ(pages[p * cache::PAGE_SIZE + i], got[p * cache::PAGE_SIZE + i]) << "page " << p << " byte " << i;
    }
  }
  ASSERT_EQ(Tar_reader::Next_t::ENTRY, r.Next());
  ASSERT_FALSE(platform::Write_whole_file(to.Td_file_path, ""));
  auto [m, perr] = stmt::restore_backup_tablefile(ctx_, r.Entry_name(), to, r);
  ASSERT_NE(nullptr, perr);
  EXPECT_EQ(quarn::ERROR_COPY_IO_ERROR, perr->Message_id);
  // The count includes the partial page, so it is the entry's full 20000 bytes even though the
  // copy failed.
  EXPECT_EQ(20000, m);
  // The archive itself is sound: the fault lies in the entry's length, and the reader carries on
  // to a regular close.
  EXPECT_EQ("", r.Close());
}

TEST_F(Archive_test, SizeMismatchOfAMissingFileIsABackupError) {
  quarn::Tabledef td;
  td.Td_type = quarn::TD_TYPE_BASE_TABLE;
  // This file is not created, so the writer fails on the table file and not on the archive. The
  // error must still be the one for BACKUP.
  td.Td_file_path = path("missing");
  auto [f, err] = platform::Open_file(path("e.bak"), platform::Open_mode::CREATE_OR_TRUNCATE);
  Tar_writer w(f);
  quarn::Err e = stmt::write_tabledef_to_tar(ctx_, 0, td, 0, w);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(quarn::ERROR_BACKUP_IO_ERROR, e->Message_id);
}

}  // namespace
