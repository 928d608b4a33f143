#include "platform/anchored_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2
#include <cstring>
#include <deque>

#include "platform/ownership.h"

namespace platform {

namespace {

// Links followed in one walk before giving up, as the kernel does.
constexpr int MAX_LINKS = 40;
// Elements looked at again in one walk because they changed between two
// looks (a directory one moment, a link the next), before giving up: only
// a process swapping them on purpose gets near it.
constexpr int MAX_CHANGES = 1000;

constexpr std::string_view TEMP_PREFIX = ".quarn-tmp-";
constexpr size_t TEMP_DIGITS = 16;

int open_retry(int dirfd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

File_id id_of(const struct stat& st) {
  return File_id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::pair<File_id, Sys_err> fd_identity(int fd, const std::string& shown) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {{}, Make_sys_err("stat", shown, errno)};
  return {id_of(st), {}};
}

bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// ".quarn-tmp-" and 16 hexadecimal digits, never the same twice in a
// process and unlikely to meet another process's.
std::string new_temp_name() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = counter.fetch_add(1) + 0x9e3779b97f4a7c15ULL *
                                          (static_cast<uint64_t>(::getpid()) ^
                                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // splitmix64: the digits of nearby inputs differ everywhere.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  char buf[TEMP_DIGITS + 1];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(x));
  return std::string(TEMP_PREFIX) + buf;
}

bool valid_entry_name(const std::string& name) {
  return !name.empty() && name.find(PATH_SEPARATOR) == std::string::npos && name != "." && name != "..";
}

// What stands at a name, as the failures say it.
const char* kind_text(mode_t m) { return Kind_text(static_cast<uint32_t>(m)); }

// A file to read: refused unless regular, and never opened when it is not.
Sys_err not_regular(mode_t m, const std::string& shown) {
  return Sys_err{Make_perr("not a regular file (" + std::string(kind_text(m)) + "): " + shown),
                 S_ISDIR(m) ? EISDIR : EINVAL};
}

// A written file replaces a regular file or a link at its name, nothing
// else: a device, a FIFO, a socket or a directory stays as it is.
bool replaceable(mode_t m) { return S_ISREG(m) || S_ISLNK(m); }

Sys_err not_replaced(mode_t m, const std::string& shown) {
  return Sys_err{Make_perr(std::string(kind_text(m)) + " at the name, not replaced: " + shown),
                 S_ISDIR(m) ? EISDIR : EEXIST};
}

}  // namespace

// ---- Identities ----

std::pair<File_id, Sys_err> Identity_of(const File& f) { return fd_identity(f.Fd(), f.Name()); }

std::pair<File_id, Sys_err> Identity_of_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {{}, Make_sys_err("stat", path, errno)};
  return {id_of(st), {}};
}

std::pair<File_id, Sys_err> Identity_of_directory_at(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {{}, Make_sys_err("lstat", path, errno)};
  if (!S_ISDIR(st.st_mode)) return {{}, Make_sys_err("lstat", path, ENOTDIR)};
  return {id_of(st), {}};
}

std::pair<uint64_t, Sys_err> Link_count(const File& f) {
  struct stat st;
  if (::fstat(f.Fd(), &st) != 0) return {0, Make_sys_err("stat", f.Name(), errno)};
  return {static_cast<uint64_t>(st.st_nlink), {}};
}

// ---- The walk ----

std::pair<Directory_walk, Sys_err> Directory_walk::At_root() {
  Directory_walk w;
  const int fd = open_retry(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Directory_walk(), Make_sys_err("open", "/", errno)};
  w.dir_ = File(fd, "/");
  auto [id, err] = Identity_of(w.dir_);
  if (err) return {Directory_walk(), err};
  w.chain_.push_back(id);
  return {std::move(w), Sys_err{}};
}

std::pair<Directory_walk, Sys_err> Directory_walk::At_working_directory(const std::string& shown) {
  Directory_walk w;
  const int fd = open_retry(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Directory_walk(), Make_sys_err("open", shown, errno)};
  for (std::string_view el : Split_path(shown)) w.names_.emplace_back(el);
  w.dir_ = File(fd, w.Path());
  auto [id, err] = Identity_of(w.dir_);
  if (err) return {Directory_walk(), err};
  w.chain_.push_back(id);
  return {std::move(w), Sys_err{}};
}

std::pair<Directory_walk, Sys_err> Directory_walk::Clone() const {
  const int fd = ::fcntl(dir_.Fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {Directory_walk(), Make_sys_err("dup", Path(), errno)};
  Directory_walk w;
  w.dir_ = File(fd, dir_.Name());
  w.names_ = names_;
  w.chain_ = chain_;
  w.links_ = links_;
  w.changes_ = changes_;
  return {std::move(w), Sys_err{}};
}

std::string Directory_walk::Path() const {
  if (names_.empty()) return std::string(1, PATH_SEPARATOR);
  std::string p;
  for (const std::string& n : names_) {
    p += PATH_SEPARATOR;
    p += n;
  }
  return p;
}

bool Directory_walk::Count_link() { return ++links_ <= MAX_LINKS; }

Sys_err Directory_walk::count_change(const std::string& shown) {
  if (++changes_ <= MAX_CHANGES) return {};
  // The reason first, as the statements show failures.
  return Sys_err{Make_perr("kept changing while it was resolved: " + shown), ESTALE};
}

Sys_err Directory_walk::enter(const std::string& name, int fd) {
  names_.push_back(name);
  File next(fd, Path());
  auto [id, err] = Identity_of(next);
  if (err) {
    names_.pop_back();
    return err;
  }
  dir_ = std::move(next);
  chain_.push_back(id);
  return {};
}

Sys_err Directory_walk::Descend(std::string_view path) {
  std::deque<std::string> pending;
  for (std::string_view el : Split_path(path)) pending.emplace_back(el);
  auto restart_at_root = [&]() -> Sys_err {
    auto [root, err] = At_root();
    if (err) return err;
    root.links_ = links_;
    root.changes_ = changes_;
    *this = std::move(root);
    return {};
  };
  if (Is_absolute_path(path)) {
    if (Sys_err e = restart_at_root()) return e;
  }
  while (!pending.empty()) {
    const std::string el = std::move(pending.front());
    pending.pop_front();
    if (el == ".") continue;
    if (el == "..") {
      if (names_.empty()) continue;  // the root is its own parent
      // Begun in the working directory: nothing above it was walked.
      if (chain_.size() < 2) return Make_sys_err("open", Path() + "/..", EXDEV);
      const int fd = open_retry(dir_.Fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return Make_sys_err("open", Path() + "/..", errno);
      File up(fd, "");
      auto [id, err] = Identity_of(up);
      if (err) return err;
      // The parent walked before must still be the parent: otherwise the
      // chain of identities would not be this directory's ancestry.
      if (id != chain_[chain_.size() - 2]) {
        return Sys_err{Make_perr("directory " + Path() + " moved while its path was resolved"), ESTALE};
      }
      names_.pop_back();
      chain_.pop_back();
      up.Rename_for_display(Path());
      dir_ = std::move(up);
      continue;
    }
    const int fd = open_retry(dir_.Fd(), el.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (Sys_err e = enter(el, fd)) return e;
      continue;
    }
    const int e = errno;
    const std::string shown = Join_path({Path(), el});
    if (e != ENOTDIR && e != ELOOP) return Make_sys_err("open", shown, e);
    auto [kind, kerr] = Kind_of(el);
    if (kerr) return kerr;
    if (kind == File_kind::DIRECTORY) {
      // It changed under the walk: look again, within the bound on changes.
      if (Sys_err ce = count_change(shown)) return ce;
      pending.push_front(el);
      continue;
    }
    if (kind != File_kind::SYMLINK) return Make_sys_err("open", shown, kind == File_kind::NOT_FOUND ? ENOENT : ENOTDIR);
    auto [target, terr] = Link_target(el);
    if (terr) {
      if (terr.errnum == EINVAL) {  // no longer a link: look again
        if (Sys_err ce = count_change(shown)) return ce;
        pending.push_front(el);
        continue;
      }
      return terr;
    }
    if (!Count_link()) return Make_sys_err("open", shown, ELOOP);
    if (target.empty()) return Make_sys_err("open", shown, ENOENT);
    const std::vector<std::string_view> parts = Split_path(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
    if (Is_absolute_path(target)) {
      if (Sys_err re = restart_at_root()) return re;
    }
  }
  return {};
}

std::pair<std::string, Sys_err> Directory_walk::Enter_directory(const std::string& name) {
  const std::string shown = Join_path({Path(), name});
  if (!valid_entry_name(name)) return {"", Make_sys_err("open", shown, EINVAL)};
  for (;;) {
    const int fd = open_retry(dir_.Fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return {"", enter(name, fd)};
    const int e = errno;
    if (e != ENOTDIR && e != ELOOP) return {"", Make_sys_err("open", shown, e)};
    struct stat st;
    const bool gone = ::fstatat(dir_.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    if (gone && errno != ENOENT) return {"", Make_sys_err("lstat", shown, errno)};
    if (!gone && !S_ISDIR(st.st_mode)) return {kind_text(st.st_mode), {}};
    // Gone, or a directory again, since the open: look again, within the
    // bound on changes.
    if (Sys_err ce = count_change(shown)) return {"", ce};
  }
}

std::pair<File_kind, Sys_err> Directory_walk::Kind_of(const std::string& name) const {
  struct stat st;
  if (::fstatat(dir_.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {File_kind::NOT_FOUND, {}};
    return {File_kind::NOT_FOUND, Make_sys_err("lstat", Join_path({Path(), name}), errno)};
  }
  if (S_ISREG(st.st_mode)) return {File_kind::REGULAR, {}};
  if (S_ISDIR(st.st_mode)) return {File_kind::DIRECTORY, {}};
  if (S_ISLNK(st.st_mode)) return {File_kind::SYMLINK, {}};
  return {File_kind::OTHER, {}};
}

std::pair<std::string, Sys_err> Directory_walk::Link_target(const std::string& name) const {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t k = ::readlinkat(dir_.Fd(), name.c_str(), target.data(), target.size());
    if (k < 0) return {"", Make_sys_err("readlink", Join_path({Path(), name}), errno)};
    if (static_cast<size_t>(k) < target.size()) {
      target.resize(static_cast<size_t>(k));
      return {std::move(target), {}};
    }
    if (target.size() > PATH_MAX) return {"", Make_sys_err("readlink", Join_path({Path(), name}), ENAMETOOLONG)};
    target.resize(target.size() * 2);
  }
}

// ---- Opening ----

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

std::pair<File, Sys_err> Open_regular_file_at(const File& dir, const std::string& name, bool for_writing) {
  const std::string shown = Join_path({dir.Name(), name});
  if (!valid_entry_name(name)) return {File(), Make_sys_err("open", shown, EINVAL)};
  // The entry is taken as it stands (O_PATH: nothing of the file is
  // opened, a device is not acted on, a FIFO not waited for) and looked
  // at; a regular file is then opened through that descriptor, so what is
  // read is what was looked at, whatever is put at the name meanwhile.
  const int pfd = open_retry(dir.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pfd < 0) return {File(), Make_sys_err("open", shown, errno)};
  const File entry(pfd, shown);  // closes it
  struct stat st;
  if (::fstat(pfd, &st) != 0) return {File(), Make_sys_err("stat", shown, errno)};
  if (S_ISLNK(st.st_mode)) return {File(), Make_sys_err("open", shown, ELOOP)};
  if (!S_ISREG(st.st_mode)) return {File(), not_regular(st.st_mode, shown)};
  const std::string self = "/proc/self/fd/" + std::to_string(pfd);
  const int access = for_writing ? O_RDWR : O_RDONLY;
  int fd = open_retry(AT_FDCWD, self.c_str(), access | O_CLOEXEC);
  const bool by_name = fd < 0 && errno == ENOENT;  // no /proc: by the name, without waiting
  if (by_name) fd = open_retry(dir.Fd(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {File(), Make_sys_err("open", shown, errno)};
  File f(fd, shown);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return {File(), Make_sys_err("stat", shown, errno)};
  if (!S_ISREG(opened.st_mode) || id_of(opened) != id_of(st))
    return {File(), Sys_err{Make_perr("replaced while it was opened: " + shown), ESTALE}};
  if (by_name && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return {File(), Make_sys_err("fcntl", shown, errno)};
  return {std::move(f), Sys_err{}};
}

// ---- Replacing files ----

std::pair<Replacing_file, Sys_err> Replacing_file::Create(const File& dir, const std::string& name, uint32_t mode) {
  const std::string shown = Join_path({dir.Name(), name});
  if (!valid_entry_name(name)) return {Replacing_file(), Make_sys_err("create", shown, EINVAL)};
  Replacing_file r;
  // Its own descriptor of the directory, one that can be flushed.
  const int dfd = open_retry(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {Replacing_file(), Make_sys_err("open", dir.Name(), errno)};
  r.dir_ = File(dfd, dir.Name());
  // What may not be replaced, or a name the file system does not take, is
  // refused now rather than at the rename, after all was written.
  struct stat st;
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!replaceable(st.st_mode)) return {Replacing_file(), not_replaced(st.st_mode, shown)};
  } else if (errno != ENOENT) {
    return {Replacing_file(), Make_sys_err("create", shown, errno)};
  }

  int fd = open_retry(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int e = errno;
    // A file system without unnamed files: a named one from the start.
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return {Replacing_file(), Make_sys_err("create", shown, e)};
    for (int attempt = 0;; ++attempt) {
      std::string tmp = new_temp_name();
      fd = open_retry(dfd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
      if (fd >= 0) {
        r.temp_name_ = std::move(tmp);
        break;
      }
      if (errno != EEXIST || attempt >= 100) return {Replacing_file(), Make_sys_err("create", Join_path({dir.Name(), tmp}), errno)};
    }
  }
  r.temp_ = File(fd, shown);
  r.name_ = name;
  // The umask does not narrow or widen what the caller asked for.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return {Replacing_file(), Make_sys_err("chmod", shown, errno)};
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
  if (committed_) return;
  if (temp_.Is_open()) (void)temp_.Close();
  if (!temp_name_.empty() && dir_.Is_open()) ::unlinkat(dir_.Fd(), temp_name_.c_str(), 0);
  temp_name_.clear();
}

Sys_err Replacing_file::Commit() {
  const std::string shown = Join_path({dir_.Name(), name_});
  if (Sys_err e = temp_.Sync()) return e;
  if (temp_name_.empty()) {
    // The unnamed file gets a name of ours first: a link cannot replace.
    const std::string self = "/proc/self/fd/" + std::to_string(temp_.Fd());
    for (int attempt = 0;; ++attempt) {
      std::string tmp = new_temp_name();
      if (::linkat(AT_FDCWD, self.c_str(), dir_.Fd(), tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_ = std::move(tmp);
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EEXIST || attempt >= 100) return Make_sys_err("link", Join_path({dir_.Name(), tmp}), errno);
    }
  }
  if (Sys_err e = temp_.Close()) return e;
  if (Sys_err e = rename_over_name(shown)) return e;
  committed_ = true;
  if (::fsync(dir_.Fd()) != 0) return Make_sys_err("fsync", dir_.Name(), errno);
  return Sys_err{};
}

Sys_err Replacing_file::rename_over_name(const std::string& shown) {
  const int d = dir_.Fd();
  const char* tmp = temp_name_.c_str();
  const char* name = name_.c_str();
  // Each look is followed by a rename that holds only if the name still
  // holds what was looked at: nothing (no replacing), or a file that is
  // exchanged with ours and then looked at again where ours stood.
  constexpr int LOOKS = 8;
  for (int look = 1; look <= LOOKS; ++look) {
    struct stat st;
    unsigned how = RENAME_NOREPLACE;
    if (::fstatat(d, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!replaceable(st.st_mode)) return not_replaced(st.st_mode, shown);
      how = RENAME_EXCHANGE;
    } else if (errno != ENOENT) {
      return Make_sys_err("lstat", shown, errno);
    }
    if (::renameat2(d, tmp, d, name, how) != 0) {
      const int e = errno;
      if ((how == RENAME_NOREPLACE && e == EEXIST) || (how == RENAME_EXCHANGE && e == ENOENT)) continue;
      if (e != EINVAL && e != ENOSYS) return Make_sys_err("rename", shown, e);
      // A file system that renames no other way: the look just made is
      // the last, a moment before the rename.
      if (::renameat(d, tmp, d, name) != 0) return Make_sys_err("rename", shown, errno);
      temp_name_.clear();
      return {};
    }
    if (how == RENAME_NOREPLACE) {
      temp_name_.clear();
      return {};
    }
    // The name holds the new content; what stood there now has our
    // temporary name.
    struct stat old;
    if (::fstatat(d, tmp, &old, AT_SYMLINK_NOFOLLOW) == 0 && !replaceable(old.st_mode)) {
      // Put there since the look: it goes back, unchanged.
      const bool back = ::renameat2(d, tmp, d, name, RENAME_EXCHANGE) == 0;
      const int e = errno;
      if (!back) {
        Sys_err failed = Make_sys_err("rename back", Join_path({dir_.Name(), temp_name_}), e);
        temp_name_.clear();  // no longer ours: never removed
        return failed;
      }
      // What came back under the temporary name is dropped with it, unless
      // it too is none of the two (the name changed again meanwhile).
      struct stat back_st;
      if (::fstatat(d, tmp, &back_st, AT_SYMLINK_NOFOLLOW) != 0 || !replaceable(back_st.st_mode)) temp_name_.clear();
      return not_replaced(old.st_mode, shown);
    }
    // A directory swapped in meanwhile is not removed by this.
    (void)::unlinkat(d, tmp, 0);
    temp_name_.clear();
    return {};
  }
  return Sys_err{Make_perr("changed at every look: rename " + shown), EAGAIN};
}

// ---- Entries of an open directory ----

Sys_err Sync_directory_at(const File& dir) {
  // An O_PATH descriptor cannot be flushed: the directory is opened through it.
  const int fd = open_retry(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Make_sys_err("open", dir.Name(), errno);
  const File d(fd, dir.Name());
  if (::fsync(fd) != 0) return Make_sys_err("fsync", dir.Name(), errno);
  return {};
}

Sys_err Make_directory_at(const File& dir, const std::string& name, uint32_t mode) {
  const std::string shown = Join_path({dir.Name(), name});
  if (!valid_entry_name(name)) return Make_sys_err("mkdir", shown, EINVAL);
  if (::mkdirat(dir.Fd(), name.c_str(), static_cast<mode_t>(mode)) != 0) return Make_sys_err("mkdir", shown, errno);
  // Set through a descriptor of what was made: a link put in its place
  // meanwhile is not followed.
  const int fd = open_retry(dir.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Make_sys_err("open", shown, errno);
  const File made(fd, shown);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return Make_sys_err("chmod", shown, errno);
  return Sync_directory_at(dir);
}

Sys_err Rename_exclusive_at(const File& dir, const std::string& from, const std::string& to) {
  const std::string shown = Join_path({dir.Name(), from});
  if (!valid_entry_name(from) || !valid_entry_name(to)) return Make_sys_err("rename", shown, EINVAL);
  const int d = dir.Fd();
  if (::renameat2(d, from.c_str(), d, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    if (e != EINVAL && e != ENOSYS) return Make_sys_err("rename", shown, e);
    // No such rename here: the new name first, so that a stop in between
    // leaves both names, never none.
    if (::linkat(d, from.c_str(), d, to.c_str(), 0) != 0)
      return Make_sys_err("link", Join_path({dir.Name(), to}), errno);
    if (::unlinkat(d, from.c_str(), 0) != 0) return Make_sys_err("remove", shown, errno);
  }
  return Sync_directory_at(dir);
}

Sys_err Remove_file_at(const File& dir, const std::string& name) {
  const std::string shown = Join_path({dir.Name(), name});
  if (!valid_entry_name(name)) return Make_sys_err("remove", shown, EINVAL);
  if (::unlinkat(dir.Fd(), name.c_str(), 0) != 0) return Make_sys_err("remove", shown, errno);
  return Sync_directory_at(dir);
}

bool Is_replacing_temporary_name(std::string_view name) {
  return name.size() == TEMP_PREFIX.size() + TEMP_DIGITS && name.substr(0, TEMP_PREFIX.size()) == TEMP_PREFIX &&
         is_hex(name.substr(TEMP_PREFIX.size()));
}

std::pair<std::vector<std::string>, Sys_err> Remove_stale_temporaries(const std::string& dir) {
  const int dfd = open_retry(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT) return {{}, {}};
    return {{}, Make_sys_err("open", dir, errno)};
  }
  return Remove_stale_temporaries(File(dfd, dir));
}

std::pair<std::vector<std::string>, Sys_err> Remove_stale_temporaries(const File& at) {
  const std::string& dir = at.Name();
  // Its own descriptor, one that can be listed and flushed.
  const int dfd = open_retry(at.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {{}, Make_sys_err("open", dir, errno)};
  File d(dfd, dir);
  auto [names, err] = List_directory(d);
  if (err) return {{}, err};
  std::vector<std::string> removed;
  for (const std::string& n : names) {
    if (!Is_replacing_temporary_name(n)) continue;
    struct stat st;
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) continue;
    if (::unlinkat(dfd, n.c_str(), 0) != 0) {
      if (errno == ENOENT) continue;
      return {std::move(removed), Make_sys_err("remove", Join_path({dir, n}), errno)};
    }
    removed.push_back(n);
  }
  if (!removed.empty() && ::fsync(dfd) != 0) return {std::move(removed), Make_sys_err("fsync", dir, errno)};
  return {std::move(removed), {}};
}

std::string Cause_first(const Sys_err& e) {
  if (!e) return "";
  const std::string& text = e.Text();
  if (e.errnum == 0) return text;
  const std::string reason = std::strerror(e.errnum);
  const std::string tail = ": " + reason;
  if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return text;
  return reason + ": " + text.substr(0, text.size() - tail.size());
}

}  // namespace platform
