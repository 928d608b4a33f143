#include "platform/device_flush.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A counting fake flush.  Every event (a caller's data written, a flush
// begun) takes the next number of one clock; the fake keeps the highest
// start number of the flushes that ended.  A caller released by a flush that
// began after its data has that flush's start number above its own.
struct Fake_flush {
  std::atomic<uint64_t> clock{1};
  std::atomic<uint64_t> last_ended_start{0};
  std::atomic<uint64_t> flushes{0};
  std::atomic<bool> running{false};
  std::atomic<bool> overlapped{false};
  std::function<void(uint64_t)> inside;  // what the n-th flush does meanwhile

  Sys_err Flush() {
    if (running.exchange(true)) overlapped = true;
    const uint64_t start = clock.fetch_add(1);
    const uint64_t n = ++flushes;
    if (inside) inside(n);
    // The highest start among the ended flushes (flushes not shared overlap).
    for (uint64_t was = last_ended_start.load(); was < start && !last_ended_start.compare_exchange_weak(was, start);) {
    }
    running = false;
    return {};
  }
};

// The first flush holds on until every other thread waits; they all came
// after it began, so exactly one more flush releases them all.
TEST(Flush_group, Waiters_during_a_flush_share_the_next_one) {
  constexpr int THREADS = 12;
  Fake_flush fake;
  Flush_group group([&] { return fake.Flush(); });
  group.Set_sharing(true);
  fake.inside = [&](uint64_t n) {
    if (n == 1)
      while (group.Waiting() < THREADS - 1) std::this_thread::yield();
  };
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      const uint64_t data = fake.clock.fetch_add(1);
      EXPECT_FALSE(group.Flush_after_now());
      if (fake.last_ended_start.load() < data) late.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(fake.flushes.load(), 2u);
  EXPECT_EQ(group.Flushes(), 2u);
  EXPECT_EQ(group.Calls(), static_cast<uint64_t>(THREADS));
  EXPECT_FALSE(fake.overlapped.load());
}

// Many threads, many calls, flushes of varying length: every caller is
// released only after a flush that began after its data; shared, flushes
// never overlap and are no more than the calls; not shared, each call has
// its own.
TEST(Flush_group, Every_caller_waits_for_a_flush_begun_after_its_data) {
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "not shared");
    constexpr int THREADS = 8, CALLS = 400;
    const uint64_t seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fake_flush fake;
    Flush_group group([&] { return fake.Flush(); });
    group.Set_sharing(shared);
    fake.inside = [](uint64_t n) {
      for (uint64_t i = 0; i < n % 7; ++i) std::this_thread::yield();
    };
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
      threads.emplace_back([&, t] {
        std::mt19937_64 rng(seed + static_cast<uint64_t>(t));
        for (int c = 0; c < CALLS; ++c) {
          for (uint64_t i = rng() % 4; i > 0; --i) std::this_thread::yield();
          const uint64_t data = fake.clock.fetch_add(1);
          if (group.Flush_after_now()) late.fetch_add(1000);
          if (fake.last_ended_start.load() < data) late.fetch_add(1);
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(group.Calls(), static_cast<uint64_t>(THREADS * CALLS));
    EXPECT_EQ(group.Flushes(), fake.flushes.load());
    if (shared) {
      EXPECT_FALSE(fake.overlapped.load());
      EXPECT_LE(fake.flushes.load(), group.Calls());
    } else {
      EXPECT_EQ(fake.flushes.load(), group.Calls());
    }
  }
}

// A failed flush fails its waiters and every later call, and no flush is
// run after it.
TEST(Flush_group, A_failed_flush_fails_every_later_call) {
  for (const bool shared : {true, false}) {
    int runs = 0;
    Flush_group group([&] {
      ++runs;
      return Make_sys_err("fdatasync", "x", EIO);
    });
    group.Set_sharing(shared);
    EXPECT_EQ(group.Flush_after_now().errnum, EIO);
    EXPECT_EQ(group.Flush_after_now().errnum, EIO);
    EXPECT_EQ(runs, 1);
  }
}

// A scratch directory, and whether its file system accepts overwrites in
// place (the device flush opens only there).
class Device_flush_dir : public testing::Test {
 protected:
  void SetUp() override {
    auto [d, err] = Make_temp_directory("/tmp/quarn_device_flush_");
    ASSERT_FALSE(err) << err.Text();
    dir = d;
    auto [probe, perr] = Open_file(Join_path({dir, "probe"}), Open_mode::CREATE_EXCLUSIVE);
    ASSERT_FALSE(perr) << perr.Text();
    usable = Overwrite_needs_no_metadata(probe);
    (void)probe.Close();
    ASSERT_FALSE(Remove_entry(Join_path({dir, "probe"})));
  }
  void TearDown() override {
    if (!dir.empty()) {
      EXPECT_FALSE(Remove_all(dir));
    }
  }
  std::string dir;
  bool usable = false;
};

// On the file system of the tests' scratch directory: where it accepts
// overwrites in place, the device flush opens, flushes and leaves nothing
// in the directory; elsewhere it refuses.
TEST_F(Device_flush_dir, Opens_where_overwrites_need_no_metadata) {
  Device_flush d;
  const Sys_err oerr = d.Open(dir);
  EXPECT_EQ(!oerr, usable) << (oerr ? oerr.Text() : "opened");
  EXPECT_EQ(d.Is_open(), usable);
  if (usable) {
    EXPECT_FALSE(d.Flush());
    EXPECT_FALSE(d.Flush());
  } else {
    EXPECT_TRUE(d.Flush());
  }
  auto [names, lerr] = List_directory(dir);
  ASSERT_FALSE(lerr);
  EXPECT_TRUE(names.empty());
  d.Close();
  EXPECT_FALSE(d.Is_open());
}

// Under a low RLIMIT_NOFILE the search for a block of inodes of its own
// keeps half the descriptors free and stops short; the device flush opens
// all the same and gives back every descriptor but its own.  (Limits so low
// that the search itself runs out are left alone: the sanitizers' run-time
// needs descriptors of its own.)
TEST_F(Device_flush_dir, Opens_with_few_descriptors_left) {
  // The lowest free descriptor tells how many are open (about: the test
  // runner's own are below it).
  const int low = ::dup(0);
  ASSERT_GE(low, 0);
  ::close(low);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  for (const rlim_t spare : {rlim_t{16}, rlim_t{64}}) {
    SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
    struct rlimit tight = old;
    tight.rlim_cur = 2 * static_cast<rlim_t>(low) + spare;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Device_flush d;
    const Sys_err oerr = d.Open(dir);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(!oerr, usable) << (oerr ? oerr.Text() : "opened");
    if (usable) {
      EXPECT_FALSE(d.Flush());
    }
    d.Close();
    const int after = ::dup(0);
    ASSERT_GE(after, 0);
    ::close(after);
    EXPECT_EQ(after, low);
  }
}

// Write_back and Data_end on a file with a hole.
TEST(Device_flush, Write_back_and_the_first_hole) {
  auto [dir, err] = Make_temp_directory("/tmp/quarn_device_flush_");
  ASSERT_FALSE(err) << err.Text();
  auto [f, ferr] = Open_file(Join_path({dir, "f"}), Open_mode::CREATE_EXCLUSIVE);
  ASSERT_FALSE(ferr) << ferr.Text();
  std::vector<char> page(16384, 'q');
  ASSERT_FALSE(f.Write_at(page.data(), page.size(), 0));
  ASSERT_FALSE(f.Write_at(page.data(), page.size(), 1 << 20));
  ASSERT_FALSE(f.Datasync());
  auto [end, eerr] = f.Data_end();
  ASSERT_FALSE(eerr);
  // A file system without holes reports the size.
  EXPECT_TRUE(end == 16384 || end == (1 << 20) + 16384) << end;
  page[0] = 'r';
  ASSERT_FALSE(f.Write_at(page.data(), page.size(), 0));
  EXPECT_FALSE(f.Write_back(0, 16384));
  char c = 0;
  auto [n, rerr] = f.Read_at(&c, 1, 0);
  EXPECT_FALSE(rerr);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(c, 'r');
  (void)f.Close();
  EXPECT_FALSE(Remove_all(dir));
}

}  // namespace
}  // namespace platform
