#include "platform/pid_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr off_t LOCK_BYTE = 0;
constexpr off_t GATE_BYTE = 1;

// An exclusive lock of one byte of the open file description, or its
// release; false with errno set when the kernel refuses (EAGAIN or EACCES:
// another holds it).
bool lock_byte(int fd, off_t at, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  l.l_pid = 0;  // must be 0 for locks of the open file description
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool held_elsewhere(int errnum) { return errnum == EAGAIN || errnum == EACCES; }

// The gate, waited for a short while (see GATE_WAIT_MS).  False when it
// stayed taken; a failure other than a conflict is returned in `err`.
bool take_gate(int fd, const std::string& path, Sys_err& err) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Pid_lock::GATE_WAIT_MS);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (lock_byte(fd, GATE_BYTE, F_WRLCK)) return true;
    if (!held_elsewhere(errno)) {
      err = Make_sys_err("lock", path, errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

// The process id the file holds (digits up to a line end), 0 when none.
int64_t read_holder(int fd) {
  char buf[32];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  int64_t pid = 0;
  ssize_t i = 0;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    if (pid > (INT64_MAX - 9) / 10) return 0;
    pid = pid * 10 + (buf[i] - '0');
  }
  if (i == 0 || (i < n && buf[i] != '\n')) return 0;
  return pid;
}

Sys_err write_holder(int fd, const std::string& path) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0) return Make_sys_err("truncate", path, errno);
  ssize_t n;
  do {
    n = ::pwrite(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Make_sys_err("write", path, errno);
  if (static_cast<size_t>(n) != text.size()) return Make_sys_err("write", path, ENOSPC);
  return {};
}

}  // namespace

Pid_lock Pid_lock::Take(const std::string& path, uint32_t mode) {
  Pid_lock r;
  auto fail = [&r](Sys_err e) {
    r.outcome_ = Outcome::FAILED;
    r.err_ = std::move(e);
    return std::move(r);
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        static_cast<mode_t>(mode));
  if (fd < 0) return fail(Make_sys_err("open", path, errno));
  struct Closer {
    int fd;
    bool keep = false;
    ~Closer() {
      if (!keep) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Make_sys_err("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail({Make_perr("open " + path + ": not a regular file"), EINVAL});

  Sys_err gate_err;
  const bool gated = take_gate(fd, path, gate_err);
  if (gate_err) return fail(std::move(gate_err));
  if (!lock_byte(fd, LOCK_BYTE, F_WRLCK)) {
    if (!held_elsewhere(errno)) return fail(Make_sys_err("lock", path, errno));
    r.outcome_ = Outcome::HELD_BY_OTHER;
    r.holder_ = read_holder(fd);
    return r;  // the descriptor closes: the gate goes with it
  }
  if (Sys_err e = write_holder(fd, path)) return fail(std::move(e));
  if (gated && !lock_byte(fd, GATE_BYTE, F_UNLCK)) return fail(Make_sys_err("unlock", path, errno));
  closer.keep = true;
  r.outcome_ = Outcome::HELD;
  r.fd_ = fd;
  return r;
}

Pid_lock::~Pid_lock() {
  if (fd_ >= 0) ::close(fd_);
}

Pid_lock::Pid_lock(Pid_lock&& o) noexcept
    : outcome_(o.outcome_), fd_(std::exchange(o.fd_, -1)), holder_(o.holder_), err_(std::move(o.err_)) {}

Pid_lock& Pid_lock::operator=(Pid_lock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    outcome_ = o.outcome_;
    fd_ = std::exchange(o.fd_, -1);
    holder_ = o.holder_;
    err_ = std::move(o.err_);
  }
  return *this;
}

}  // namespace platform
