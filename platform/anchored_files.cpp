#include "platform/anchored_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace platform {

namespace {

int open_retry(int dirfd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string temp_suffix() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1) ^
                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(::getpid()) << 40);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(n & 0xffffffffffffULL));
  return buf;
}

}  // namespace

std::pair<File, Sys_err> Open_directory_nofollow(const std::string& dir_path) {
  if (!Is_absolute_path(dir_path) || Clean_path(dir_path) != dir_path)
    return {File(), Make_sys_err("open", dir_path, EINVAL)};
  int fd = open_retry(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {File(), Make_sys_err("open", "/", errno)};
  File cur(fd, "/");
  std::string walked;
  size_t at = 1;
  while (at < dir_path.size()) {
    size_t end = dir_path.find(PATH_SEPARATOR, at);
    if (end == std::string::npos) end = dir_path.size();
    const std::string elem = dir_path.substr(at, end - at);
    walked += PATH_SEPARATOR + elem;
    // The last directory is opened for reading so that it can be flushed;
    // those on the way only need to be passed through.
    const int flags = (end == dir_path.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = open_retry(cur.Fd(), elem.c_str(), flags);
    if (next < 0) return {File(), Make_sys_err("open", walked, errno)};
    cur = File(next, walked);
    at = end + 1;
  }
  return {std::move(cur), Sys_err{}};
}

std::pair<File, Sys_err> Open_regular_file_at(const File& dir, const std::string& name) {
  const std::string shown = Join_path({dir.Name(), name});
  if (name.empty() || name.find(PATH_SEPARATOR) != std::string::npos || name == "." || name == "..")
    return {File(), Make_sys_err("open", shown, EINVAL)};
  int fd = open_retry(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {File(), Make_sys_err("open", shown, errno)};
  File f(fd, shown);
  struct stat st;
  if (::fstat(fd, &st) != 0) return {File(), Make_sys_err("stat", shown, errno)};
  if (!S_ISREG(st.st_mode)) return {File(), Make_sys_err("open", shown, S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  // Reads block as usual from here on.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return {File(), Make_sys_err("fcntl", shown, errno)};
  return {std::move(f), Sys_err{}};
}

std::pair<Replacing_file, Sys_err> Replacing_file::Create(File dir, const std::string& name, uint32_t mode) {
  Replacing_file r;
  const std::string shown = Join_path({dir.Name(), name});
  if (name.empty() || name.find(PATH_SEPARATOR) != std::string::npos || name == "." || name == "..")
    return {Replacing_file(), Make_sys_err("create", shown, EINVAL)};
  for (int attempt = 0;; ++attempt) {
    std::string tmp = name + ".tmp" + temp_suffix();
    int fd = open_retry(dir.Fd(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return {Replacing_file(), Make_sys_err("create", Join_path({dir.Name(), tmp}), errno)};
    }
    // The umask does not narrow or widen what the caller asked for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlinkat(dir.Fd(), tmp.c_str(), 0);
      return {Replacing_file(), Make_sys_err("chmod", Join_path({dir.Name(), tmp}), e)};
    }
    r.temp_ = File(fd, Join_path({dir.Name(), tmp}));
    r.temp_name_ = std::move(tmp);
    break;
  }
  r.dir_ = std::move(dir);
  r.name_ = name;
  return {std::move(r), Sys_err{}};
}

Replacing_file& Replacing_file::operator=(Replacing_file&& o) noexcept {
  if (this != &o) {
    discard();
    dir_ = std::move(o.dir_);
    temp_ = std::move(o.temp_);
    name_ = std::move(o.name_);
    temp_name_ = std::move(o.temp_name_);
    committed_ = o.committed_;
    o.temp_name_.clear();
  }
  return *this;
}

Replacing_file::~Replacing_file() { discard(); }

void Replacing_file::discard() {
  if (!committed_ && !temp_name_.empty() && dir_.Is_open()) {
    (void)temp_.Close();
    ::unlinkat(dir_.Fd(), temp_name_.c_str(), 0);
  }
  temp_name_.clear();
}

Sys_err Replacing_file::Commit() {
  const std::string shown = Join_path({dir_.Name(), name_});
  if (Sys_err e = temp_.Sync()) return e;
  if (Sys_err e = temp_.Close()) return e;
  if (::renameat(dir_.Fd(), temp_name_.c_str(), dir_.Fd(), name_.c_str()) != 0)
    return Make_sys_err("rename", shown, errno);
  committed_ = true;
  if (::fsync(dir_.Fd()) != 0) return Make_sys_err("sync", dir_.Name(), errno);
  return Sys_err{};
}

}  // namespace platform
