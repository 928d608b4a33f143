#include "platform/pid_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace platform {
namespace {

class Pid_lock_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, err] = Make_temp_directory("/tmp/quarn_pid_lock_test_");
    ASSERT_FALSE(err) << err.Text();
    dir_ = d;
    path_ = dir_ + "/server.lock";
  }
  void TearDown() override { EXPECT_FALSE(Remove_all(dir_)); }
  std::string Content(const std::string& path) {
    auto [text, err] = Read_whole_file(path);
    EXPECT_FALSE(err) << err.Text();
    return text;
  }

  std::string dir_, path_;
};

const std::string OWN_ID = std::to_string(::getpid()) + "\n";

// One holder at a time, which the file names; another descriptor of the
// file opened and closed meanwhile does not release it; once it is let go,
// the file as it stands (a stale id in it) is taken over.
TEST_F(Pid_lock_test, OneHolderAtATimeNamedInTheFileAndTakenOverOnceLetGo) {
  ASSERT_FALSE(Write_whole_file(path_, "99999999\n"));
  {
    Pid_lock a = Pid_lock::Take(path_, 0600);
    ASSERT_EQ(a.Result(), Pid_lock::Outcome::HELD) << a.Error().Text();
    EXPECT_EQ(Content(path_), OWN_ID);  // read through a descriptor of its own, then closed
    Pid_lock b = Pid_lock::Take(path_, 0600);
    EXPECT_EQ(b.Result(), Pid_lock::Outcome::HELD_BY_OTHER);
    EXPECT_EQ(b.Holder(), ::getpid());
    // Moved, it is still held.
    Pid_lock moved = std::move(a);
    EXPECT_EQ(Pid_lock::Take(path_, 0600).Result(), Pid_lock::Outcome::HELD_BY_OTHER);
  }
  Pid_lock c = Pid_lock::Take(path_, 0600);
  EXPECT_EQ(c.Result(), Pid_lock::Outcome::HELD) << c.Error().Text();
  EXPECT_EQ(Content(path_), OWN_ID);
  auto [mode, merr] = Stat_mode(path_);
  ASSERT_FALSE(merr);
  EXPECT_EQ(mode & 077, 0u);
}

// A holder killed with SIGKILL leaves a file that blocks nobody.
TEST_F(Pid_lock_test, AHolderKilledLeavesNothingThatBlocks) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Pid_lock held = Pid_lock::Take(path_, 0600);
    const char c = held.Result() == Pid_lock::Outcome::HELD ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  Pid_lock other = Pid_lock::Take(path_, 0600);
  EXPECT_EQ(other.Result(), Pid_lock::Outcome::HELD_BY_OTHER);
  EXPECT_EQ(other.Holder(), child);
  ::kill(child, SIGKILL);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  Pid_lock after = Pid_lock::Take(path_, 0600);
  EXPECT_EQ(after.Result(), Pid_lock::Outcome::HELD) << after.Error().Text();
  EXPECT_EQ(Content(path_), OWN_ID);
}

// Only a regular file at the name is used: a link is not followed (its
// target stays as it was), a FIFO does not block, a directory or a socket
// is refused.
TEST_F(Pid_lock_test, OnlyARegularFileAtTheNameIsUsed) {
  const std::string target = dir_ + "/target";
  ASSERT_FALSE(Write_whole_file(target, "keep me\n"));
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* text;
  } cases[] = {
      {"link", [&](const std::string& p) { ASSERT_FALSE(Make_symlink(target, p)); }, "Too many levels of symbolic links"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_FALSE(Make_directory(p, 0700)); }, "Is a directory"},
      {"socket",
       [](const std::string& p) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(s);
       },
       "No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = dir_ + "/" + c.what;
    c.make(p);
    Pid_lock l = Pid_lock::Take(p, 0600);
    EXPECT_EQ(l.Result(), Pid_lock::Outcome::FAILED);
    EXPECT_NE(l.Error().Text().find(c.text), std::string::npos) << l.Error().Text();
    EXPECT_NE(l.Error().Text().find(p), std::string::npos) << l.Error().Text();
  }
  EXPECT_EQ(Content(target), "keep me\n");
}

// A process that finds the lock taken while its holder is still writing
// its id (the gate held) reads the id once it is written, never what the
// file held before.  The holder in the middle of its start is played
// here by hand: both bytes locked, a stale id in the file.
TEST_F(Pid_lock_test, AReaderWaitsForTheHolderToWriteItsId) {
  ASSERT_FALSE(Write_whole_file(path_, "4242\n"));
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto lock = [fd](off_t at, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
  };
  ASSERT_TRUE(lock(1, F_WRLCK));
  ASSERT_TRUE(lock(0, F_WRLCK));
  Pid_lock seen;
  std::thread reader([&] { seen = Pid_lock::Take(path_, 0600); });
  const std::string id = "31337\n";
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::pwrite(fd, id.data(), id.size(), 0), static_cast<ssize_t>(id.size()));
  ASSERT_TRUE(lock(1, F_UNLCK));
  reader.join();
  EXPECT_EQ(seen.Result(), Pid_lock::Outcome::HELD_BY_OTHER);
  EXPECT_EQ(seen.Holder(), 31337);
  ::close(fd);
  // The gate and the lock went with the descriptor.
  EXPECT_EQ(Pid_lock::Take(path_, 0600).Result(), Pid_lock::Outcome::HELD);
}

// Taken by root in a directory of another account, the file stays root's,
// and a file of that account stays that account's: the lock never changes
// a file's owner.
TEST_F(Pid_lock_test, RootNeverGivesTheFileAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown(dir_.c_str(), nobody, nobody), 0);
  { ASSERT_EQ(Pid_lock::Take(path_, 0600).Result(), Pid_lock::Outcome::HELD); }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Taken again by root on a file of that account: the owner stays too.
  ASSERT_EQ(::chown(path_.c_str(), nobody, nobody), 0);
  { ASSERT_EQ(Pid_lock::Take(path_, 0600).Result(), Pid_lock::Outcome::HELD); }
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
}

}  // namespace
}  // namespace platform
