// For the tests: the entries that are not regular files (a character
// device, a FIFO, a UNIX socket, a directory), made in a test's own
// directory, what stands at a name, and a watch on the files a directory's
// entries are opened as.
#pragma once

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarn_test {

struct Special_kind {
  const char* text;  // as the failures name it
  mode_t type;       // S_IFCHR, ...
  bool needs_root;
};

inline const std::vector<Special_kind>& Special_kinds() {
  static const std::vector<Special_kind> kinds = {
      {"character device", S_IFCHR, true},
      {"FIFO", S_IFIFO, false},
      {"socket", S_IFSOCK, false},
      {"directory", S_IFDIR, false},
  };
  return kinds;
}

// Makes the entry at `path`: the character device has the numbers of the
// null device (1, 3); the socket is bound and closed, so nothing listens.
inline bool Make_special(const Special_kind& k, const std::string& path) {
  switch (k.type) {
    case S_IFCHR:
      return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case S_IFIFO:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case S_IFDIR:
      return ::mkdir(path.c_str(), 0700) == 0;
    case S_IFSOCK: {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (path.size() >= sizeof a.sun_path) return false;
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      return bound;
    }
    default:
      return false;
  }
}

// What stands at a name, links not followed: its type and identity (all 0
// when nothing does).
struct Entry {
  mode_t type = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Entry&) const = default;
};

inline Entry Entry_at(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_dev, st.st_ino};
}

// The names of a directory's entries opened (by anyone) since the watch
// began or was last asked; O_PATH descriptors and the directory itself do
// not count.  The kernel queues each open before the open returns, so an
// open that a finished request made is always seen.
class Open_watch {
 public:
  explicit Open_watch(const std::string& dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Open_watch(const Open_watch&) = delete;
  Open_watch& operator=(const Open_watch&) = delete;
  ~Open_watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  std::vector<std::string> Opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return names;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && e->name[0] != '\0') names.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace quarn_test
