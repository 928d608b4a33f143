#include "platform/device_flush.h"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

// Inodes per run: a whole inode-table block with 128-byte inodes, two with
// 256-byte ones (the usual size), on 4 KB blocks.
constexpr uint64_t INODE_RUN = 32;
// Unnamed files made at most while looking for a whole run.  The group's
// free inodes are taken lowest first, and on a file system in use the low
// ones are scattered holes, hundreds of them, while other processes take
// inodes between ours: the search holds every file it makes until it is
// past them, with at most half the descriptors the process may open.
constexpr int INODE_RUN_TRIES = 4096;

int inode_run_tries() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return INODE_RUN_TRIES;
  return static_cast<int>(std::clamp<rlim_t>(rl.rlim_cur / 2, 1, INODE_RUN_TRIES));
}

// Whether a mount of device `dev` carries an option that journals or maps
// file data ("data=journal", "dax"): /proc/self/mountinfo, mount and
// superblock options.
bool mount_journals_data(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return true;  // unknown: assume the worst
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno;
    fields >> id >> parent >> devno;
    if (devno != want) continue;
    for (std::string f; fields >> f;) {
      std::istringstream opts(f);
      for (std::string o; std::getline(opts, o, ',');)
        if (o == "data=journal" || o == "dax" || o.rfind("dax=", 0) == 0) {
          if (o != "dax=never") return true;
        }
    }
  }
  return false;
}
}  // namespace

bool Overwrite_needs_no_metadata(const File& f) {
  struct statfs sf;
  if (::fstatfs(f.Fd(), &sf) != 0) return false;
  const auto magic = static_cast<unsigned long>(sf.f_type);
  if (magic != EXT4_SUPER_MAGIC && magic != XFS_SUPER_MAGIC) return false;
  // Data journaled per file, or written past the page cache.
  int flags = 0;
  if (::ioctl(f.Fd(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  if ((flags & (FS_JOURNAL_DATA_FL | FS_DAX_FL)) != 0) return false;
  struct stat st;
  if (::fstat(f.Fd(), &st) != 0) return false;
  return !mount_journals_data(st.st_dev);
}

Sys_err Device_flush::Open(const std::string& dir) {
  Close();
  struct statfs sf;
  if (::statfs(dir.c_str(), &sf) != 0) return Make_sys_err("statfs", dir, errno);
  const bool ext4 = static_cast<unsigned long>(sf.f_type) == EXT4_SUPER_MAGIC;
  std::vector<std::pair<uint64_t, File>> made;
  uint64_t run = 0;  // the first inode of a whole run held, or 0
  const int tries = ext4 ? inode_run_tries() : 1;
  for (int i = 0; i < tries && run == 0; ++i) {
    auto [f, err] = Create_unnamed_file(dir);
    if (err && (err.errnum == EMFILE || err.errnum == ENFILE) && !made.empty()) break;
    if (err) return err;
    struct stat st;
    if (::fstat(f.Fd(), &st) != 0) return Make_sys_err("stat", dir, errno);
    const auto ino = static_cast<uint64_t>(st.st_ino);
    made.emplace_back(ino, std::move(f));
    if (!ext4) break;
    // Inodes are numbered from 1; a block holds a run from 1 + k x 32.
    const uint64_t base = (ino - 1) / INODE_RUN * INODE_RUN + 1;
    uint64_t held = 0;
    for (const auto& [n, g] : made) held += n >= base && n < base + INODE_RUN ? 1 : 0;
    if (held == INODE_RUN) run = base;
  }
  if (run != 0) {
    // The run's files stay open (their inodes stay taken); the others go.
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, g] : made)
      if (n >= run && n < run + INODE_RUN) files_.push_back(std::move(g));
  } else {
    // No whole run: the last file, whose block other files may dirty (an
    // inode write in some flushes, nothing unsafe).
    files_.push_back(std::move(made.back().second));
  }
  if (!Overwrite_needs_no_metadata(files_.front())) {
    Close();
    return Make_sys_err("flush through", dir, EOPNOTSUPP);
  }
  // The creation left the inodes dirty: written now, once.
  if (Sys_err e = Flush()) {
    Close();
    return e;
  }
  return {};
}

Sys_err Device_flush::Flush() {
  if (files_.empty()) return Make_sys_err("fdatasync", "(device flush)", EBADF);
  return files_.front().Datasync();
}

Sys_err Flush_group::Flush_after_now() {
  std::unique_lock lk(mu_);
  ++calls_;
  if (!sharing_) {
    if (failed_) return failed_;
    lk.unlock();
    Sys_err e = flush_();
    lk.lock();
    ++flushes_;
    if (e && !failed_) failed_ = e;
    return failed_;
  }
  // A flush under way began before this call: it needs the next one.
  const uint64_t need = started_ + 1;
  while (ended_ < need && !failed_) {
    if (running_) {
      ++waiting_;
      ended_cv_.wait(lk);
      --waiting_;
      continue;
    }
    running_ = true;
    const uint64_t mine = ++started_;
    lk.unlock();
    Sys_err e = flush_();
    lk.lock();
    running_ = false;
    ended_ = mine;
    ++flushes_;
    if (e && !failed_) failed_ = e;
    ended_cv_.notify_all();
  }
  return failed_;
}

void Flush_group::Set_sharing(bool on) {
  std::lock_guard lk(mu_);
  sharing_ = on;
}

uint64_t Flush_group::Calls() {
  std::lock_guard lk(mu_);
  return calls_;
}
uint64_t Flush_group::Flushes() {
  std::lock_guard lk(mu_);
  return flushes_;
}
int Flush_group::Waiting() {
  std::lock_guard lk(mu_);
  return waiting_;
}

}  // namespace platform
