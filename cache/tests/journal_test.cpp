// Journals: files, hand-out and return, reset, the start-up scan and the
// replay of hand-built journals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <random>

#include "cache/tests/wc_fixtures.h"
#include "quarn/log.h"

namespace cache_test {
namespace {

// A regular expression that matches the text literally.
std::string Literal(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) r += '\\';
    r += c;
  }
  return r;
}

class JournalTest : public Wc_instance {
  public:
  // A journal file with a header and these page images in slots 1, 2, ...
  void Write_journal(const std::string& name, uint64_t status, uint64_t count, uint64_t bak,
                     const std::vector<cache::Page>& slots) {
    auto [f, err] = platform::Open_file("journals/" + name, platform::Open_mode::CREATE_OR_TRUNCATE);
    ASSERT_FALSE(err);
    cache::Page h;
    h.Clear();
    h.put<uint64_t>(0, status);
    h.put<uint64_t>(8, count);
    h.put<uint64_t>(16, bak);
    ASSERT_FALSE(f.Write_at(h.Pg_canvas.data(), cache::PAGE_SIZE, 0));
    for (size_t i = 0; i < slots.size(); ++i)
      ASSERT_FALSE(f.Write_at(slots[i].Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>((i + 1) * cache::PAGE_SIZE)));
  }
  // A journal file with a sequenced header: READY (or CLEAR) with number
  // `seq` and watermark `mark`; `torn` spoils the first slot after the
  // checksum was taken.
  void Write_sequenced(const std::string& name, uint64_t status, uint64_t seq, uint64_t mark,
                       const std::vector<cache::Page>& slots, bool torn = false) {
    Write_journal(name, status, status == 1 ? slots.size() + 1 : 1, 0, slots);
    auto [f, err] = platform::Open_file("journals/" + name, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    uint64_t sum = 0;
    for (size_t i = 0; i < slots.size(); ++i) sum ^= cache::Slot_crc(static_cast<cache::Logpage_no_t>(i + 1), slots[i]);
    cache::Logfile_sector h;
    h.Set_plog_status(static_cast<cache::Log_status_t>(status));
    h.Set_plog_count(status == 1 ? slots.size() + 1 : 1);
    h.Set_sequence(seq, mark, sum);
    ASSERT_FALSE(h.Save(f));
    if (torn) {
      ASSERT_FALSE(f.Write_at("torn", 4, static_cast<int64_t>(cache::PAGE_SIZE) + 100));
    }
  }
  cache::Page Leaf(const quarn::Tabledef& td, cache::Page_no_t p, uint64_t stamp) {
    cache::Page page;
    page.Clear();
    page.Init_trailer(cache::PAGE_TYPE_LEAF, td, p);
    Put_pattern(page, stamp);
    return page;
  }
  std::vector<std::string> Capture(const std::function<void()>& f) {
    std::vector<std::string> lines;
    quarn::Set_log_prefix("");
    quarn::Set_log_with_date(false);
    quarn::Set_log_output([&](std::string_view l) {
      if (l.ends_with('\n')) l.remove_suffix(1);
      lines.emplace_back(l);
    });
    f();
    quarn::Set_log_output(nullptr);
    quarn::Set_log_prefix("quarn: ");
    quarn::Set_log_with_date(true);
    return lines;
  }
};

// The slot checksum of the journal format is zlib's CRC-32 of the slot
// number (8 bytes, little endian) followed by the page, whatever computes it.
TEST(SlotChecksum, IsZlibsCrc32OfTheSlotNumberAndThePage) {
  const uint64_t seed = 20261216;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  cache::Page page;
  for (int round = 0; round < 20; ++round) {
    for (auto& b : page.Pg_canvas) b = static_cast<uint8_t>(rng());
    const auto slot = static_cast<cache::Logpage_no_t>(round < 2 ? round + 1 : 1 + rng() % 100000);
    uint8_t no[8];
    for (int i = 0; i < 8; ++i) no[i] = static_cast<uint8_t>(static_cast<uint64_t>(slot) >> (8 * i));
    const uLong want = crc32(crc32(0, no, sizeof no), page.Pg_canvas.data(), cache::PAGE_SIZE);
    EXPECT_EQ(cache::Slot_crc(slot, page), static_cast<uint32_t>(want)) << "slot " << slot;
  }
}

TEST_F(JournalTest, FirstSessionCreatesThePrivateJournalAndGetsItBack) {
  cache::Workers_journals wj;
  cache::Journal_ref j = wj.Get_journal(3);
  ASSERT_TRUE(j->jr_file.Is_open());
  EXPECT_EQ(j->jr_path, "journals/journal_3.jrnl");
  EXPECT_EQ(j->jr_logfile_ppage_count, 1u);
  EXPECT_TRUE(j->jr_in_use);
  // Made with its first slots, zeros, in one run of blocks.
  EXPECT_EQ(File_size(j->jr_path), static_cast<int64_t>(cache::JOURNAL_PREALLOCATED_PAGES * 16384));
  EXPECT_EQ(Header(j->jr_path), std::make_tuple(0ull, 1ull, 0ull));
  EXPECT_EQ(platform::Stat_mode(j->jr_path).first, 0600u);
  wj.Release_journal(std::move(j));
  EXPECT_TRUE(wj.Is_idle(3));
  cache::Journal_ref again = wj.Get_journal(3);
  EXPECT_TRUE(again->jr_file.Is_open());
  EXPECT_FALSE(wj.Is_idle(3));
  auto twin = std::make_unique<cache::Journal>();
  twin->jr_id = 3;
  twin->jr_path = again->jr_path;
  twin->jr_file = platform::Open_file(again->jr_path, platform::Open_mode::READ_WRITE).first;
  wj.Release_journal(std::move(again));
  EXPECT_DEATH(wj.Release_journal(std::move(twin)), Literal("Release_journal failed for journals/journal_3.jrnl. Already exists in map."));
}

TEST_F(JournalTest, ResetCutsALongJournalOnlyPastTheHighWaterMark) {
  journal_ = cache::must_create_new_journal_and_open_it(4);
  ASSERT_FALSE(journal_->jr_file.Truncate(20000 * 16384LL));
  journal_->jr_logfile_ppage_count_highest = 10000;
  cache::Reset_journal_for_resuse_in_same_session(*journal_);
  EXPECT_EQ(File_size(journal_->jr_path), 20000 * 16384LL);
  journal_->jr_logfile_ppage_count_highest = 10001;
  journal_->jr_logfile_freed_pages = {4, 5};
  cache::Reset_journal_for_resuse_in_same_session(*journal_);
  EXPECT_EQ(File_size(journal_->jr_path), 16384000);
  EXPECT_EQ(journal_->jr_logfile_ppage_count_highest, 1u);
  EXPECT_TRUE(journal_->jr_logfile_freed_pages.empty());
}

TEST_F(JournalTest, HeaderSectorForClearAndReady) {
  journal_ = cache::must_create_new_journal_and_open_it(5);
  uint64_t sum = 0;
  for (cache::Logpage_no_t s = 1; s < 9; ++s) {
    journal_->write_slot(s, cache::G_PPAGE_CLEAR);
    sum ^= cache::Slot_crc(s, cache::G_PPAGE_CLEAR);
  }
  journal_->jr_logfile_ppage_count = 9;
  journal_->logfile_status_and_page_count(cache::LOG_STATUS_READY_FOR_TRANSFER, 41);
  EXPECT_EQ(Header(journal_->jr_path), std::make_tuple(1ull, 9ull, 0ull));
  {
    // The sequenced sector: number, watermark, the slots' checksum, sealed.
    auto [f, err] = platform::Open_file(journal_->jr_path, platform::Open_mode::READ_ONLY);
    ASSERT_FALSE(err);
    cache::Logfile_sector sector;
    ASSERT_FALSE(sector.Load(f));
    EXPECT_TRUE(sector.Intact());
    EXPECT_EQ(sector.Plog_seq(), 41u);
    EXPECT_EQ(sector.Plog_watermark(), cache::WORKERS_JOURNALS.Watermark());
    EXPECT_EQ(sector.Plog_checksum(), sum);
    EXPECT_NE(sum, 0u);
  }
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 9u);
  journal_->jr_logfile_freed_pages = {3};
  journal_->logfile_status_and_page_count(cache::LOG_STATUS_CLEAR);
  EXPECT_EQ(Header(journal_->jr_path), std::make_tuple(0ull, 1ull, 9ull));
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 1u);
  EXPECT_TRUE(journal_->jr_logfile_freed_pages.empty());
}

TEST_F(JournalTest, FlushGivesSlotOneOnceAndErasingTemporaryWritesNothing) {
  Make_table_file(*td_, 4);
  New_wcache();
  auto [d, err] = wc_->Require_DRAFT_page_and_pin_it(*td_, 2);
  ASSERT_FALSE(err);
  wc_->Unpin(d);
  wc_->flush_ppage_to_logfile(*d);
  EXPECT_EQ(d->pce_logpage_no, 1);
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 2u);
  EXPECT_FALSE(d->pce_dirty);
  wc_->flush_ppage_to_logfile(*d);
  EXPECT_EQ(d->pce_logpage_no, 1);
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 2u);
  const int64_t size = File_size(journal_->jr_path);
  wc_->erase_logpage_in_logfile(-5, 1);
  EXPECT_EQ(Disk_page(journal_->jr_path, 1).Pg_tblid(), td_->Td_tblid);
  EXPECT_EQ(File_size(journal_->jr_path), size);
}

TEST_F(JournalTest, ReadyJournalIsReplayedIntoItsTableFile) {
  Make_table_file(*td_, 4);
  Write_journal("journal_2.jrnl", 1, 3, 0, {Leaf(*td_, 3, 77), cache::G_PPAGE_CLEAR});
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "recovering from log file journals/journal_2.jrnl (length: 3 pages)");
  EXPECT_EQ(lines[1], "recovered  from log file journals/journal_2.jrnl: 1 active pages (success)");
  cache::Page p = Disk_page(td_->Td_file_path, 3);
  EXPECT_EQ(p.get<uint64_t>(0), 77u);
  EXPECT_TRUE(Pattern_ok(p));
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 0u);
  EXPECT_EQ(Header("journals/journal_2.jrnl"), std::make_tuple(0ull, 1ull, 3ull));
  EXPECT_EQ(File_size("journals/journal_2.jrnl"), 16384);
  EXPECT_TRUE(wj.Is_idle(2));
  // The worker gets it back, clear.
  cache::Journal_ref j = wj.Get_journal(2);
  EXPECT_EQ(j->jr_logfile_ppage_count, 1u);
}

TEST_F(JournalTest, ReadyJournalWithoutPagesAndClearJournalsAreCut) {
  Write_journal("journal_1.jrnl", 1, 1, 0, {});
  Write_journal("journal_2.jrnl", 0, 1, 7, {cache::G_PPAGE_CLEAR, cache::G_PPAGE_CLEAR});
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "recovered  from log file journals/journal_1.jrnl: 0 active pages (success)");
  EXPECT_EQ(File_size("journals/journal_1.jrnl"), 16384);
  EXPECT_EQ(File_size("journals/journal_2.jrnl"), 16384);
  EXPECT_EQ(Header("journals/journal_2.jrnl"), std::make_tuple(0ull, 1ull, 7ull));
  EXPECT_EQ(wj.Idle_count(), 2u);
}

// A journal file that was never given its header (no byte but zeros, an
// empty one included) can hold no commit: the start goes on with it made a
// clear journal, beside a READY one that is replayed.  What a stop left of a
// journal file being made goes, with a log line.
TEST_F(JournalTest, JournalFilesWithoutHeaderAndUnfinishedOnesDoNotStopTheStart) {
  Make_table_file(*td_, 4);
  Write_journal("journal_7.jrnl", 1, 2, 0, {Leaf(*td_, 2, 42)});
  ASSERT_FALSE(platform::Write_whole_file("journals/journal_0.jrnl", ""));
  ASSERT_FALSE(platform::Write_whole_file("journals/journal_1.jrnl", std::string(100, '\0')));
  ASSERT_FALSE(platform::Write_whole_file("journals/journal_2.jrnl", std::string(16 * cache::PAGE_SIZE, '\0')));
  ASSERT_FALSE(platform::Write_whole_file("journals/.tmp_journal_3.jrnl", "half made"));
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find("Init: removed \".tmp_journal_3.jrnl\", left by a journal file that was never finished"),
            std::string::npos)
      << all;
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, int>>{
           {"journal_0.jrnl", 0}, {"journal_1.jrnl", 100}, {"journal_2.jrnl", 16 * 16384}}) {
    EXPECT_NE(all.find("recovery: log file journals/" + name + " has no header and no pages (" +
                       std::to_string(bytes) + " bytes): it holds no commit and is made an empty journal"),
              std::string::npos)
        << all;
    EXPECT_EQ(File_size("journals/" + name), 16384) << name;
    EXPECT_EQ(std::get<0>(Header("journals/" + name)), 0u) << name;
    EXPECT_EQ(std::get<1>(Header("journals/" + name)), 1u) << name;
  }
  EXPECT_NE(all.find("recovered  from log file journals/journal_7.jrnl: 1 active pages (success)"), std::string::npos)
      << all;
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 42u);
  EXPECT_FALSE(quarn::File_exists("journals/.tmp_journal_3.jrnl"));
  EXPECT_EQ(wj.Idle_count(), 4u);
  // Started again, nothing is left to say about them.
  cache::Workers_journals again;
  auto second = Capture([&] { again.Initialize(); });
  for (const auto& l : second) EXPECT_EQ(l.find("no header"), std::string::npos) << l;
}

TEST_F(JournalTest, PageOfAVanishedTableIsSkippedWithALogLine) {
  Make_table_file(*td_, 4);
  auto gone = Base_table(7000099);
  Write_journal("journal_1.jrnl", 1, 3, 0, {Leaf(*gone, 2, 5), Leaf(*td_, 2, 6)});
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("data/d100/s0/t7000099"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "recovered  from log file journals/journal_1.jrnl: 1 active pages (success)");
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 6u);
  EXPECT_FALSE(quarn::File_exists(gone->Td_file_path));
}

// Pages beyond the end of their file are replayed when the journal itself
// allocates them: its allocator page of their zone marks them in use, and
// a zone that begins past the file's end is counted by its table-info page.
TEST_F(JournalTest, PagesTheJournalAllocatesBeyondTheFileAreReplayed) {
  Make_table_file(*td_, 2);  // pages 0 to 3
  auto [zone0, info] = cache::New_table_file_images(*td_);
  (void)cache::zone_bitmap_set_bit_for_page_no(zone0, 6, true);
  cache::Page zone1;
  zone1.Clear();
  zone1.Init_trailer(cache::PAGE_TYPE_ZONE_ALLOCATOR, *td_, cache::PAGES_PER_ZONE);
  zone1.Pzone_bitmap()[0] = 0x05;  // the allocator itself and page 65538
  info.Set_pinf_zone_bitmaps_count(2);
  Write_journal("journal_1.jrnl", 1, 6, 0,
                {Leaf(*td_, 6, 61), zone0, zone1, info, Leaf(*td_, cache::PAGES_PER_ZONE + 2, 62)});
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "recovered  from log file journals/journal_1.jrnl: 5 active pages (success)");
  EXPECT_EQ(Disk_page(td_->Td_file_path, 6).get<uint64_t>(0), 61u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, cache::PAGES_PER_ZONE + 2).get<uint64_t>(0), 62u);
}

// Several journals waiting for a checkpoint: those above the highest
// watermark found are applied in commit order (the later image of a page
// wins), those at or below it are not; all are left clear, carrying the
// watermark of the last one applied, and the commit numbers go on past it.
TEST_F(JournalTest, SequencedJournalsAreReplayedInCommitOrderAboveTheWatermark) {
  Make_table_file(*td_, 4);
  Write_sequenced("journal_1.jrnl", 1, 5, 3, {Leaf(*td_, 3, 50)});
  Write_sequenced("journal_65.jrnl", 1, 7, 4, {Leaf(*td_, 3, 70), Leaf(*td_, 2, 71)});
  Write_sequenced("journal_129.jrnl", 1, 6, 3, {Leaf(*td_, 3, 60), Leaf(*td_, 4, 61)});
  // Covered by the watermark 4 of journal_2: its pages are older than the
  // files' (a reused file whose new header never landed).
  Write_sequenced("journal_3.jrnl", 1, 4, 2, {Leaf(*td_, 4, 40), Leaf(*td_, 5, 41)});
  Write_sequenced("journal_2.jrnl", 0, 0, 4, {});
  // An older-form journal goes first, whatever its id.
  Write_journal("journal_9.jrnl", 1, 2, 0, {Leaf(*td_, 5, 90)});
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "recovering from log file journals/journal_9.jrnl (length: 2 pages)");
  EXPECT_EQ(lines[2], "recovering from log file journals/journal_1.jrnl (length: 2 pages)");
  EXPECT_EQ(lines[4], "recovering from log file journals/journal_129.jrnl (length: 3 pages)");
  EXPECT_EQ(lines[6], "recovering from log file journals/journal_65.jrnl (length: 3 pages)");
  EXPECT_EQ(Disk_page(td_->Td_file_path, 3).get<uint64_t>(0), 70u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 71u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 61u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 5).get<uint64_t>(0), 90u);
  for (const char* name : {"journal_1.jrnl", "journal_2.jrnl", "journal_3.jrnl", "journal_9.jrnl", "journal_65.jrnl",
                           "journal_129.jrnl"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("journals/") + name;
    EXPECT_EQ(std::get<0>(Header(path)), 0u);
    EXPECT_EQ(std::get<1>(Header(path)), 1u);
    EXPECT_EQ(File_size(path), 16384);
  }
  EXPECT_EQ(Sector("journals/journal_65.jrnl").Plog_watermark(), 7u);
  EXPECT_EQ(wj.Watermark(), 7u);
  EXPECT_EQ(wj.Begin_commit(), 8u);
  // Worker 1 gets its three files back, the lowest current.
  cache::Journal_ref j = wj.Get_journal(1);
  EXPECT_EQ(j->jr_id, 1);
  EXPECT_EQ(j->jr_parked.size(), 2u);
  EXPECT_EQ(wj.Idle_count(), 3u);  // workers 2, 3, 9
  // The current file, one page long, is made again at its first length,
  // clear, with the watermark.
  EXPECT_EQ(File_size("journals/journal_1.jrnl"), static_cast<int64_t>(cache::JOURNAL_PREALLOCATED_PAGES * 16384));
  EXPECT_EQ(Header("journals/journal_1.jrnl"), std::make_tuple(0ull, 1ull, 0ull));
  EXPECT_EQ(Sector("journals/journal_1.jrnl").Plog_watermark(), 7u);
}

// A READY journal whose slots do not match its checksum never finished its
// flush: it ends the replay with a log line (no later commit was answered:
// its images may hold that commit's changes); a header whose own check
// fails is not applied either.  A second start finds nothing to do.
TEST_F(JournalTest, TornSequencedJournalsEndTheReplay) {
  Make_table_file(*td_, 4);
  Write_sequenced("journal_1.jrnl", 1, 5, 4, {Leaf(*td_, 2, 50)});
  Write_sequenced("journal_2.jrnl", 1, 6, 4, {Leaf(*td_, 3, 60), Leaf(*td_, 2, 61)}, true);
  Write_sequenced("journal_3.jrnl", 1, 7, 4, {Leaf(*td_, 4, 70)});
  Write_sequenced("journal_65.jrnl", 1, 8, 4, {Leaf(*td_, 3, 80)});
  {
    auto [f, err] = platform::Open_file("journals/journal_3.jrnl", platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f.Write_at("x", 1, 33));  // the header's number, torn
  }
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[2], "recovery: log file journals/journal_2.jrnl (commit 6) does not match its checksum: its commit "
                      "never completed and is skipped, with every later one");
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 50u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 3).get<uint64_t>(0), 0u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 0u);
  // Cleared with the count each had (a torn header's is not trusted).
  const std::vector<std::pair<std::string, uint64_t>> cleared = {{"journals/journal_1.jrnl", 2},
                                                                 {"journals/journal_2.jrnl", 3},
                                                                 {"journals/journal_3.jrnl", 0},
                                                                 {"journals/journal_65.jrnl", 2}};
  for (const auto& [path, bak] : cleared) {
    EXPECT_EQ(Header(path), std::make_tuple(0ull, 1ull, bak)) << path;
    EXPECT_TRUE(Sector(path).Intact()) << path;
    EXPECT_EQ(File_size(path), 16384) << path;
  }
  cache::Workers_journals again;
  EXPECT_TRUE(Capture([&] { again.Initialize(); }).empty());
  // Past every number found: the next commits follow a durable watermark.
  EXPECT_EQ(again.Watermark(), 8u);
}

// A number missing above the watermark (a commit killed before its header
// reached the disk, while later ones flushed theirs): the replay stops
// there.  The journals past it are cleared with the highest number found,
// so that the commits after the start, numbered past it, are replayed by
// the next one.
TEST_F(JournalTest, AMissingCommitNumberEndsTheReplay) {
  Make_table_file(*td_, 5);
  Write_sequenced("journal_1.jrnl", 1, 11, 10, {Leaf(*td_, 2, 110)});
  Write_sequenced("journal_2.jrnl", 1, 13, 10, {Leaf(*td_, 2, 130), Leaf(*td_, 3, 131)});
  Write_sequenced("journal_66.jrnl", 1, 14, 10, {Leaf(*td_, 4, 140)});
  {
    cache::Workers_journals wj;
    auto lines = Capture([&] { wj.Initialize(); });
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "recovery: commit 12 is not in the journals: log file journals/journal_2.jrnl (commit 13) and "
                        "every later one never completed and are skipped");
    EXPECT_EQ(wj.Watermark(), 14u);
  }
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 110u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 3).get<uint64_t>(0), 0u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 0u);
  for (const char* path : {"journals/journal_2.jrnl", "journals/journal_66.jrnl"})
    EXPECT_EQ(Sector(path).Plog_watermark(), 14u) << path;
  // The next commit after that start is number 15; the next start applies it.
  Write_sequenced("journal_1.jrnl", 1, 15, 14, {Leaf(*td_, 3, 150)});
  cache::Workers_journals again;
  auto lines = Capture([&] { again.Initialize(); });
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 3).get<uint64_t>(0), 150u);
}

// Start-up failures: each exits with its text and writes no table file.
struct Scan_case {
  const char* name;
  std::function<void(JournalTest&)> setup;
  std::string text;
  bool exit1;  // exit status 1 (else a panic)
};

TEST_F(JournalTest, ScanAndReplayFailuresTouchNoTableFile) {
  const std::vector<Scan_case> cases = {
      {"directory", [](JournalTest& t) { ASSERT_FALSE(platform::Make_directory("journals/zdir", 0700)); (void)t; },
       "Init: file \"zdir\" is not a regular file", true},
      {"prefix", [](JournalTest& t) { t.Write_journal("jour_1.jrnl", 0, 1, 0, {}); },
       "Init: file \"jour_1.jrnl\" is not a journal file. Prefix should be \"journal_\".", true},
      {"extension", [](JournalTest& t) { t.Write_journal("journal_4.log", 0, 1, 0, {}); },
       "Init: file \"journal_4.log\" is not a journal file. Extension should be \".jrnl\".", true},
      {"no id", [](JournalTest& t) { t.Write_journal("journal_.jrnl", 0, 1, 0, {}); },
       "Init: file \"journal_.jrnl\" is not a journal file. Its filename has no journal id.", true},
      {"not numeric", [](JournalTest& t) { t.Write_journal("journal_1a.jrnl", 0, 1, 0, {}); },
       "Init: file \"journal_1a.jrnl\" is not a journal file. Journal id is not numeric: id \"1a\": invalid syntax)",
       true},
      {"duplicate", [](JournalTest& t) { t.Write_journal("journal_07.jrnl", 0, 1, 0, {}); },
       "Init: journal file \"journal_7.jrnl\" has duplicate filename", true},
      {"status 2", [](JournalTest& t) { t.Write_journal("journal_0.jrnl", 2, 1, 0, {}); },
       "FATAL ERROR, log file journals/journal_0.jrnl is corrupted. Status is 2, instead of LOG_STATUS_CLEAR.", true},
      {"clear count 5", [](JournalTest& t) { t.Write_journal("journal_0.jrnl", 0, 5, 0, {}); },
       "FATAL ERROR, log file journals/journal_0.jrnl is corrupted. Active log page count is 5, instead of 1.", true},
      {"page twice",
       [](JournalTest& t) { t.Write_journal("journal_0.jrnl", 1, 3, 0, {t.Leaf(*t.td_, 3, 9), t.Leaf(*t.td_, 3, 9)}); },
       "duplicate tblid/page_no 7000001:3 found in logfile", false},
      {"short",
       [](JournalTest& t) { t.Write_journal("journal_0.jrnl", 1, 4, 0, {t.Leaf(*t.td_, 3, 9)}); },
       "FATAL ERROR, log file rollforward failed: read journals/journal_0.jrnl: slot 2 is short (0 bytes)", false},
      {"page 10^9",
       [](JournalTest& t) { t.Write_journal("journal_0.jrnl", 1, 2, 0, {t.Leaf(*t.td_, 1000000000, 9)}); },
       "FATAL ERROR, log file journals/journal_0.jrnl is corrupted. Slot 1 holds page 1000000000 of table 7000001, "
       "beyond the end of its file \"data/d100/s0/t7000001\" (6 pages), which the journal does not allocate.",
       true},
      {"just past the end, not allocated",
       [](JournalTest& t) {
         auto [zone0, info] = cache::New_table_file_images(*t.td_);  // page 6's bit clear
         t.Write_journal("journal_0.jrnl", 1, 3, 0, {zone0, t.Leaf(*t.td_, 6, 9)});
       },
       "Slot 2 holds page 6 of table 7000001", true},
      {"a zone the journal does not count",
       [](JournalTest& t) {
         cache::Page zone1;
         zone1.Clear();
         zone1.Init_trailer(cache::PAGE_TYPE_ZONE_ALLOCATOR, *t.td_, cache::PAGES_PER_ZONE);
         zone1.Pzone_bitmap()[0] = 0x03;
         t.Write_journal("journal_0.jrnl", 1, 3, 0, {zone1, t.Leaf(*t.td_, cache::PAGES_PER_ZONE + 1, 9)});
       },
       "Slot 1 holds page 65536 of table 7000001", true},
      {"empty file",
       [](JournalTest& t) {
         (void)t;
         ASSERT_FALSE(platform::Write_whole_file("journals/journal_0.jrnl", "abc"));
       },
       "FATAL ERROR, log file rollforward failed: read journals/journal_0.jrnl: header is 3 bytes long, not 24", false},
      {"zeros for a header over a page",
       [](JournalTest& t) { t.Write_journal("journal_0.jrnl", 0, 0, 0, {t.Leaf(*t.td_, 2, 9)}); },
       "FATAL ERROR, log file journals/journal_0.jrnl is corrupted. Active log page count is 0, instead of 1.", true},
  };
  Make_table_file(*td_, 4);
  const std::string before = File_bytes(td_->Td_file_path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::Remove_directory_content("journals"));
    // A good READY journal that must not be replayed either.
    Write_journal("journal_7.jrnl", 1, 2, 0, {Leaf(*td_, 2, 42)});
    c.setup(*this);
    cache::Workers_journals wj;
    if (c.exit1)
      EXPECT_EXIT(wj.Initialize(), ::testing::ExitedWithCode(1), Literal(c.text));
    else
      EXPECT_DEATH(wj.Initialize(), Literal(c.text));
    EXPECT_EQ(File_bytes(td_->Td_file_path), before);
  }
}

TEST_F(JournalTest, SubdirectoryIsReportedBeforeABadName) {
  ASSERT_FALSE(platform::Make_directory("journals/sub", 0700));
  Write_journal("a_bad_name", 0, 1, 0, {});
  cache::Workers_journals wj;
  EXPECT_EXIT(wj.Initialize(), ::testing::ExitedWithCode(1), Literal("Init: file \"sub\" is not a regular file"));
}

TEST_F(JournalTest, LoneZeroPaddedNameCannotBeOpened) {
  Write_journal("journal_007.jrnl", 0, 1, 0, {});
  cache::Workers_journals wj;
  EXPECT_DEATH(wj.Initialize(), Literal("FATAL ERROR, log file rollforward failed: "));
}

TEST_F(JournalTest, EmptyDirectoryReplaysNothing) {
  cache::Workers_journals wj;
  auto lines = Capture([&] { wj.Initialize(); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(wj.Idle_count(), 0u);
}

}  // namespace
}  // namespace cache_test
