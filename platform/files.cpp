/*
 * Wraps the POSIX file calls so that a failure comes back as a Sys_err holding the operation, the
 * path and the errno value instead of being thrown. Paths are handled as plain text, except in
 * Canonical_path, which looks at the file system to follow links. Where a change of names has to
 * survive a crash, the function ends in an fsync of the directory that holds the name, through
 * Sync_directory or Sync_parent. Whole trees are removed relative to open directory descriptors,
 * with Remove_tree_at and Remove_content_at calling each other level by level. A File owns its
 * descriptor, and the helpers for whole files at the end are built from its methods.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace platform {

namespace {

// Symbolic links followed while canonicalising one path before giving up,
// as the kernel does (ELOOP).
constexpr int MAX_SYMLINK_HOPS = 40;

// Closes a descriptor on every way out of a scope.
struct Fd_guard {
  // Owned by the guard unless negative, so code in the scope must neither close it nor hand it to
  // something that will.
  int fd;
  ~Fd_guard() {
    if (fd >= 0) ::close(fd);
  }
};

// Serves files and directories alike: fsync of a directory's descriptor makes its entries durable.
// `path` is used for the message alone.
Sys_err Sync_fd(int fd, std::string_view path) {
  if (::fsync(fd) != 0) return Make_sys_err("fsync", path, errno);
  return {};
}

// A file's name is an entry of its parent, which fsync of the file itself need not cover. For
// "a/b" this flushes "a", for a bare "b" it flushes ".".
Sys_err Sync_parent(const std::string& path) { return Sync_directory(Dir_part(path)); }

// Removes everything beneath the directory open as `dfd`; `path` names it
// in messages.
Sys_err Remove_content_at(int dfd, const std::string& path);

// Removes the entry `name` of the directory `dfd`, with everything beneath
// it when it is a directory (links are never followed).
Sys_err Remove_tree_at(int dfd, const std::string& name, const std::string& path) {
  struct stat st;
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone is what the caller wanted, so another process removing it at
    // the same time is no failure. The unlinkat calls below treat ENOENT the same way.
    if (errno == ENOENT) return {};
    return Make_sys_err("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    // If the entry is replaced by a link after the fstatat, O_NOFOLLOW makes this open fail
    // instead of leading the removal somewhere else.
    int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Make_sys_err("open", path, errno);
    // The descriptor stays open during the recursion, so a tree takes one for each level of its
    // depth.
    Fd_guard g{fd};
    if (Sys_err e = Remove_content_at(fd, path)) return e;
    // The directory has to be empty by now. An entry added after Remove_content_at listed the
    // names makes this fail, and the error goes to the caller.
    if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return Make_sys_err("remove", path, errno);
    return {};
  }
  if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT)
    return Make_sys_err("remove", path, errno);
  return {};
}

// Returns the sorted names and leaves `fd` open for the caller. The copy made below shares its
// read position with `fd`, so a descriptor can be listed only once from the start; the callers
// here pass one they have just opened.
std::pair<std::vector<std::string>, Sys_err> List_fd(int fd, const std::string& path) {
  // fdopendir takes the descriptor over: give it a copy.
  int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return {{}, Make_sys_err("open", path, errno)};
  DIR* d = ::fdopendir(dup_fd);
  if (d == nullptr) {
    // Kept before close, which may overwrite errno.
    int e = errno;
    ::close(dup_fd);
    return {{}, Make_sys_err("open", path, e)};
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset an old value would read as a failure.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) {
        int e = errno;
        ::closedir(d);
        return {{}, Make_sys_err("readdirent", path, e)};
      }
      break;
    }
    std::string_view n = ent->d_name;
    // Besides being noise in a listing, these two would send Remove_content_at back into the
    // directory itself and up into its parent.
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir promises no order; sorting makes listings and the order of removal repeatable.
  std::sort(names.begin(), names.end());
  return {std::move(names), {}};
}

Sys_err Remove_content_at(int dfd, const std::string& path) {
  // The names are read first: removing entries while the directory stream
  // is open may make it skip some.
  auto [names, err] = List_fd(dfd, path);
  if (err) return err;
  for (const std::string& n : names) {
    // The first failure ends the work; what was removed before it stays removed.
    if (Sys_err e = Remove_tree_at(dfd, n, path + PATH_SEPARATOR + n)) return e;
  }
  return {};
}

}  // namespace

bool Sys_err::Is_not_exist() const { return err && errnum == ENOENT; }
bool Sys_err::Is_exist() const { return err && errnum == EEXIST; }
bool Sys_err::Is_not_permitted() const { return err && (errnum == EACCES || errnum == EPERM || errnum == EROFS); }
// EMFILE is the limit of this process, ENFILE that of the whole system.
bool Sys_err::Is_out_of_descriptors() const { return err && (errnum == EMFILE || errnum == ENFILE); }

// Make_sys_err("open", "/x", ENOENT) reads "open /x: No such file or directory". The number
// arrives by value, so building the text cannot disturb it, but a caller must take errno before
// making any other call.
Sys_err Make_sys_err(std::string_view op, std::string_view path, int errnum) {
  std::string t(op);
  t += ' ';
  t += path;
  t += ": ";
  t += std::strerror(errnum);
  return {Make_perr(std::move(t)), errnum};
}

// ---- Paths ----

std::string Clean_path(std::string_view path) {
  // Works on the text alone: "link/.." becomes "." even where the link leads to another directory.
  // Canonical_path is the one that respects links.
  const bool rooted = !path.empty() && path[0] == PATH_SEPARATOR;
  std::vector<std::string_view> out;
  size_t dotdots = 0;  // leading ".." elements of a relative path
  for (std::string_view el : Split_path(path)) {
    if (el == ".") continue;
    if (el == "..") {
      // Only a real element can be cancelled, never a kept "..". In "a/../../b" the first ".."
      // removes "a", the second is kept and counted, and the result is "../b". In a rooted path a
      // surplus ".." is dropped, so "/../a" gives "/a".
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(el);
        dotdots++;
      }
      continue;
    }
    out.push_back(el);
  }
  std::string r;
  if (rooted) r += PATH_SEPARATOR;
  for (size_t i = 0; i < out.size(); i++) {
    if (i > 0) r += PATH_SEPARATOR;
    r += out[i];
  }
  // Reached for an empty path and for one that cancels itself out, such as "a/..".
  if (r.empty()) r = ".";
  return r;
}

// Empty elements add no separator, so {"", "a"} gives "a" and not "/a". With nothing to join the
// result is "", not the "." that Clean_path would give. Because the result is cleaned, {"a",
// "../b"} gives "b".
std::string Join_path(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view el : elements) {
    if (el.empty()) continue;
    if (any) joined += PATH_SEPARATOR;
    joined += el;
    any = true;
  }
  if (!any) return "";
  return Clean_path(joined);
}

bool Is_absolute_path(std::string_view path) { return !path.empty() && path[0] == PATH_SEPARATOR; }

// Leading, trailing and doubled separators give no empty elements: "/a//b/" yields "a" and "b",
// and whether the path was rooted is lost. The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> Split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(PATH_SEPARATOR, i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// "/a" gives "/", "a" gives "." and "a/b" gives "a". A trailing separator is not stripped: "a/"
// gives "a" here and an empty Base_name, so clean such a path first.
std::string Dir_part(std::string_view path) {
  size_t k = path.rfind(PATH_SEPARATOR);
  if (k == std::string_view::npos) return ".";
  if (k == 0) return std::string(1, PATH_SEPARATOR);
  return std::string(path.substr(0, k));
}

std::string Base_name(std::string_view path) {
  size_t k = path.rfind(PATH_SEPARATOR);
  if (k == std::string_view::npos) return std::string(path);
  return std::string(path.substr(k + 1));
}

// Compares text, so both paths should be in the same cleaned form. The character after the prefix
// must be a separator, which keeps "/ab" out of "/a". The root needs its own case because its
// separator is already part of the prefix.
bool Path_is_within(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (dir == "/") return Is_absolute_path(path);
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
         path[dir.size()] == PATH_SEPARATOR;
}

// ---- Queries ----

std::pair<std::string, Sys_err> Working_directory() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return {std::move(buf), {}};
    }
    // ERANGE means that the buffer is too small, and the loop doubles it; anything else is final.
    if (errno != ERANGE) return {"", Make_sys_err("getwd", ".", errno)};
    buf.resize(buf.size() * 2);
  }
}

Sys_err Change_directory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return Make_sys_err("chdir", path, errno);
  return {};
}

// Elements move from `pending` to `resolved` one at a time, and a link puts the elements of its
// target back at the front of `pending`. With "l" a link to "x/y", "/a/l/c" reaches resolved {a},
// pending {x, y, c} and ends as "/a/x/y/c". Elements that do not exist are kept, so a path about
// to be created can be canonicalised too.
std::pair<std::string, Sys_err> Canonical_path(std::string_view path) {
  std::string abs;
  if (Is_absolute_path(path)) {
    abs = std::string(path);
  } else {
    auto [cwd, err] = Working_directory();
    if (err) return {"", err};
    abs = cwd + PATH_SEPARATOR + std::string(path);
  }

  // `resolved` holds canonical elements; the last `missing` of them do not
  // exist, so they can hold no link and ".." simply drops them.
  std::vector<std::string> resolved;
  size_t missing = 0;
  std::deque<std::string> pending;
  for (std::string_view el : Split_path(abs)) pending.emplace_back(el);
  int hops = 0;

  auto joined = [&](size_t n) {
    std::string r;
    for (size_t i = 0; i < n; i++) {
      r += PATH_SEPARATOR;
      r += resolved[i];
    }
    return r.empty() ? std::string(1, PATH_SEPARATOR) : r;
  };

  while (!pending.empty()) {
    std::string el = std::move(pending.front());
    pending.pop_front();
    if (el.empty() || el == ".") continue;
    // The parent is that of the resolved path, so ".." after a link leaves the link's target, not
    // the directory holding the link. Dropping a missing element lowers the count: in
    // "/a/none/../b" it returns to 0, and "b" is looked up again.
    if (el == "..") {
      if (!resolved.empty()) resolved.pop_back();
      if (missing > 0) missing--;
      continue;
    }
    resolved.push_back(el);
    if (missing > 0) {
      missing++;
      continue;
    }
    const std::string candidate = joined(resolved.size());
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) {
      // Below a missing entry, or below something that is not a directory,
      // nothing exists and nothing can be a link.
      if (errno == ENOENT || errno == ENOTDIR) {
        missing = 1;
        continue;
      }
      return {"", Make_sys_err("lstat", candidate, errno)};
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // A link that leads to itself would refill `pending` for ever. Forty links are followed; the
    // next one fails with ELOOP.
    if (++hops > MAX_SYMLINK_HOPS) return {"", Make_sys_err("lstat", abs, ELOOP)};
    // Some special links, such as those in /proc, report a size of 0, hence the other starting
    // size.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    for (;;) {
      ssize_t k = ::readlink(candidate.c_str(), target.data(), target.size());
      if (k < 0) return {"", Make_sys_err("readlink", candidate, errno)};
      // readlink cuts a long target without saying so, so only a buffer with room to spare proves
      // it whole. A target of 5 bytes fills the first buffer of 5, and is accepted on the second
      // try as 5 of 10.
      if (static_cast<size_t>(k) < target.size()) {
        target.resize(static_cast<size_t>(k));
        break;
      }
      target.resize(target.size() * 2);  // the link grew since lstat
    }
    // The link gives way to its target: a relative one goes on from the directory that held the
    // link, an absolute one from the root.
    resolved.pop_back();
    if (Is_absolute_path(target)) resolved.clear();
    auto parts = Split_path(target);
    // Pushed in reverse, so that the target's first element ends up at the front, ahead of what
    // was still pending.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
  }
  return {joined(resolved.size()), {}};
}

// A missing path is an answer, not an error. Other failures also carry NOT_FOUND, so check the
// error before the kind. SYMLINK can come back only without `follow_links`; with it, a link that
// leads nowhere is NOT_FOUND.
std::pair<File_kind, Sys_err> Stat_kind(const std::string& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT) return {File_kind::NOT_FOUND, {}};
    return {File_kind::NOT_FOUND, Make_sys_err(follow_links ? "stat" : "lstat", path, errno)};
  }
  if (S_ISREG(st.st_mode)) return {File_kind::REGULAR, {}};
  if (S_ISDIR(st.st_mode)) return {File_kind::DIRECTORY, {}};
  if (S_ISLNK(st.st_mode)) return {File_kind::SYMLINK, {}};
  return {File_kind::OTHER, {}};
}

std::pair<uint32_t, Sys_err> Stat_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {0, Make_sys_err("stat", path, errno)};
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return {static_cast<uint32_t>(st.st_mode & 07777), {}};
}

std::pair<std::vector<std::string>, Sys_err> List_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, Make_sys_err("open", path, errno)};
  Fd_guard g{fd};
  return List_fd(fd, path);
}

// Opening "." also gives a read position of its own, so the same `dir` can be listed repeatedly.
std::pair<std::vector<std::string>, Sys_err> List_directory(const File& dir) {
  // An O_PATH descriptor cannot be read: the directory is opened through it.
  int fd = ::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, Make_sys_err("open", dir.Name(), errno)};
  Fd_guard g{fd};
  return List_fd(fd, dir.Name());
}

// ---- Creating and removing ----

Sys_err Sync_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Make_sys_err("open", path, errno);
  Fd_guard g{fd};
  return Sync_fd(fd, path);
}

Sys_err Make_directory(const std::string& path, uint32_t mode) {
  // An existing directory is an error (EEXIST). If a later step fails, the new directory stays in
  // place.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return Make_sys_err("mkdir", path, errno);
  // The umask may have taken bits away that the caller asked for (a group
  // directory); the new directory is set through a descriptor so that a
  // link put in its place cannot redirect the change.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Make_sys_err("open", path, errno);
  Fd_guard g{fd};
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return Make_sys_err("chmod", path, errno);
  return Sync_parent(path);
}

Sys_err Remove_directory_mode_bits(const std::string& path, uint32_t bits) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Make_sys_err("open", path, errno);
  Fd_guard g{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Make_sys_err("stat", path, errno);
  const mode_t mode = st.st_mode & 07777;
  // fchmod is refused to anyone but the owner or a privileged process, so returning here lets
  // others succeed when there is nothing to take away. Otherwise mode 0775 with bits 0022 becomes
  // 0755.
  if ((mode & bits) == 0) return {};
  if (::fchmod(fd, mode & ~static_cast<mode_t>(bits)) != 0) return Make_sys_err("chmod", path, errno);
  return {};
}

std::pair<std::string, Sys_err> Make_temp_directory(const std::string& prefix) {
  // `prefix` is the start of the path, not a directory to create in. mkdtemp replaces the six X in
  // place, and the caller has to remove the directory.
  std::string tmpl = prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return {"", Make_sys_err("mkdtemp", tmpl, errno)};
  return {tmpl, {}};
}

// Removes a link itself, not what it leads to, and a directory only when it is empty. A missing
// entry is an error here, unlike in Remove_all.
Sys_err Remove_entry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Make_sys_err("remove", path, errno);
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0) return Make_sys_err("remove", path, errno);
  return Sync_parent(path);
}

Sys_err Remove_all(const std::string& raw_path) {
  // Cleaning first matters for "a/b/", whose last element would otherwise be empty.
  const std::string path = Clean_path(raw_path);
  const std::string parent = Dir_part(path);
  const std::string name = Base_name(path);
  // "/" leaves an empty name and "" cleans to "."; neither can be removed as an entry of a parent.
  if (name.empty() || name == "." || name == "..") return Make_sys_err("remove", path, EINVAL);
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT) return {};
    return Make_sys_err("open", parent, errno);
  }
  Fd_guard g{dfd};
  struct stat st;
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Make_sys_err("lstat", path, errno);
  }
  if (Sys_err e = Remove_tree_at(dfd, name, path)) return e;
  // The parent is the one directory left that has lost an entry, so one flush is enough.
  return Sync_fd(dfd, parent);
}

Sys_err Remove_directory_content(const std::string& path) {
  // Never through a link at the name: whoever can write the directory
  // above could otherwise have the content of any directory removed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    // A plain file gives ENOTDIR as well, so lstat decides whether the name really is a link. The
    // open's errno was saved above because lstat may overwrite it.
    if ((e == ELOOP || e == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Sys_err{Make_perr("\"" + path + "\" is a symbolic link, not a directory: what it leads to is not emptied "
                               "(mount a file system there instead of linking it)"),
                     ELOOP};
    }
    return Make_sys_err("open", path, e);
  }
  Fd_guard g{fd};
  if (Sys_err e = Remove_content_at(fd, path)) return e;
  return Sync_fd(fd, path);
}

Sys_err Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Make_sys_err("rename", from, errno);
  const std::string pf = Dir_part(from), pt = Dir_part(to);
  // The directory that gained the name comes first: once it is flushed the file can be reached by
  // its new name, whatever a crash leaves of the old one.
  if (Sys_err e = Sync_directory(pt)) return e;
  if (pf != pt) return Sync_directory(pf);
  return {};
}

Sys_err Rename_exclusive(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    // EINVAL is a file system without the flag, ENOSYS a kernel without the call. The link below
    // also fails when `to` exists, so nothing is replaced on that way either, but hard links do
    // not work for directories.
    if (e != EINVAL && e != ENOSYS) return Make_sys_err("rename", from, e);
    // No such rename here: the new name first, so that a stop in between
    // leaves both names, never none.
    if (::link(from.c_str(), to.c_str()) != 0) return Make_sys_err("link", to, errno);
    if (::unlink(from.c_str()) != 0) return Make_sys_err("remove", from, errno);
  }
  const std::string pf = Dir_part(from), pt = Dir_part(to);
  if (Sys_err e = Sync_directory(pt)) return e;
  if (pf != pt) return Sync_directory(pf);
  return {};
}

// `target` is stored as it stands: it need not exist, and a relative one is read from the link's
// own directory. The new entry is not flushed here.
Sys_err Make_symlink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return Make_sys_err("symlink", path, errno);
  return {};
}

// ---- Open files ----

File::~File() {
  // An error from close is lost here; callers who need it use Close.
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& o) noexcept {
  // Without this test, moving a File to itself would close its descriptor. Setting the source to
  // -1 leaves one owner, so the descriptor is closed once.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}

// Does not move the file position. A count below `n` without an error means that the file ended;
// with an error, the count tells how many bytes are valid.
std::pair<size_t, Sys_err> File::Read_at(void* buf, size_t n, int64_t offset) const {
  if (offset < 0) return {0, Make_sys_err("read", name_, EINVAL)};
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t k = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (k < 0) {
      if (errno == EINTR) continue;
      return {done, Make_sys_err("read", name_, errno)};
    }
    if (k == 0) break;  // end of file
    done += static_cast<size_t>(k);
  }
  return {done, {}};
}

// Takes bytes from the file position and advances it. On a pipe it waits until `n` bytes have come
// or the stream ends; Read_some returns with what one read gives.
std::pair<size_t, Sys_err> File::Read(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t k = ::read(fd_, p + done, n - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      return {done, Make_sys_err("read", name_, errno)};
    }
    if (k == 0) break;  // end of the stream
    done += static_cast<size_t>(k);
  }
  return {done, {}};
}

std::pair<size_t, Sys_err> File::Read_some(void* buf, size_t n) {
  for (;;) {
    const ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return {static_cast<size_t>(k), {}};
    if (errno != EINTR) return {0, Make_sys_err("read", name_, errno)};
  }
}

// A partial write goes on with the rest: if 4 of 10 bytes are taken, the next call writes 6 at
// offset + 4. After an error, part of the data may already be in the file.
Sys_err File::Write_at(const void* buf, size_t n, int64_t offset) {
  if (offset < 0) return Make_sys_err("write", name_, EINVAL);
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t k = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (k < 0) {
      if (errno == EINTR) continue;
      return Make_sys_err("write", name_, errno);
    }
    done += static_cast<size_t>(k);
  }
  return {};
}

Sys_err File::Write_pieces_at(const Piece* pieces, size_t count, int64_t offset) {
  if (offset < 0) return Make_sys_err("write", name_, EINVAL);
  // A copy, because a partial write moves the start of an entry below; the caller's pieces stay
  // unchanged.
  std::vector<iovec> iov(count);
  for (size_t i = 0; i < count; ++i) iov[i] = iovec{const_cast<void*>(pieces[i].data), pieces[i].size};
  size_t first = 0;
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    // Empty pieces ahead are skipped: a call with nothing to write would
    // return 0, which reads as a failure.
    while (first < count && iov[first].iov_len == 0) ++first;
    if (first == count) break;
    // pwritev refuses more than IOV_MAX entries, so a longer list takes several rounds.
    const int n = static_cast<int>(std::min<size_t>(count - first, IOV_MAX));
    ssize_t k = ::pwritev(fd_, iov.data() + first, n, at);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Make_sys_err("write", name_, errno);
    }
    // Data is left, so a 0 means no progress, and trying again might never end.
    if (k == 0) return Make_sys_err("write", name_, EIO);
    at += static_cast<off_t>(k);
    // Past the pieces written whole; into the one written in part.
    auto left = static_cast<size_t>(k);
    while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    // With pieces of 4, 6 and 5 bytes and 7 written, the first is passed whole and 3 bytes are
    // left over: the second now starts 3 bytes in and has 3 to go.
    if (first < count) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return {};
}

Sys_err File::Truncate(int64_t size) {
  if (size < 0) return Make_sys_err("truncate", name_, EINVAL);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Make_sys_err("truncate", name_, errno);
  return {};
}

std::pair<int64_t, Sys_err> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return {0, Make_sys_err("stat", name_, errno)};
  return {static_cast<int64_t>(st.st_size), {}};
}

Sys_err File::Sync() { return Sync_fd(fd_, name_); }

// Leaves out metadata that reading does not need, such as the times, but includes a changed size.
Sys_err File::Datasync() {
  if (::fdatasync(fd_) != 0) return Make_sys_err("fdatasync", name_, errno);
  return {};
}

// Waits for writes under way in the range, starts those of dirty pages and waits for them. It
// writes no metadata and does not flush the device's cache, so on its own it makes nothing
// durable. An `n` of 0 means up to the end of the file.
Sys_err File::Write_back(int64_t offset, int64_t n) {
  constexpr unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  for (;;) {
    if (::sync_file_range(fd_, offset, n, flags) == 0) return {};
    if (errno != EINTR) return Make_sys_err("sync_file_range", name_, errno);
  }
}

// The end of a file counts as a hole, so a file without holes gives its size. The seek moves the
// position that Read uses.
std::pair<int64_t, Sys_err> File::Data_end() const {
  const off_t at = ::lseek(fd_, 0, SEEK_HOLE);
  if (at < 0) return {0, Make_sys_err("seek", name_, errno)};
  return {static_cast<int64_t>(at), {}};
}

Sys_err File::Close() {
  if (fd_ < 0) return Make_sys_err("close", name_, EBADF);
  int fd = fd_;
  // Forgotten before the close, so that neither a second Close nor the destructor can close a
  // number that may by then belong to another file.
  fd_ = -1;
  // Linux releases the descriptor even when close reports a failure, so it
  // is never retried.
  if (::close(fd) != 0) return Make_sys_err("close", name_, errno);
  return {};
}

std::pair<File, Sys_err> Open_file(const std::string& path, Open_mode how, uint32_t mode) {
  int flags = O_CLOEXEC;
  bool creates = false;
  switch (how) {
    case Open_mode::READ_ONLY: flags |= O_RDONLY; break;
    case Open_mode::READ_WRITE: flags |= O_RDWR; break;
    case Open_mode::CREATE_EXCLUSIVE: flags |= O_RDWR | O_CREAT | O_EXCL; creates = true; break;
    case Open_mode::CREATE_OR_TRUNCATE: flags |= O_RDWR | O_CREAT | O_TRUNC; creates = true; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {File(), Make_sys_err("open", path, errno)};
  File f(fd, path);
  // open does not tell whether CREATE_OR_TRUNCATE made the file or found it, so the parent is
  // flushed in both cases. If that fails, the file stays on disk though no File is returned.
  if (creates) {
    if (Sys_err e = Sync_parent(path)) return {File(), e};
  }
  return {std::move(f), Sys_err{}};
}

std::pair<File, Sys_err> Create_anonymous_file(const std::string& dir, const std::string& prefix,
                                               uint32_t mode) {
  std::string tmpl = Join_path({dir, prefix + "XXXXXX"});
  // mkostemp creates the file exclusively, with mode 0600.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return {File(), Make_sys_err("open", tmpl, errno)};
  File f(fd, tmpl);
  // fchmod ignores the umask, so the file gets exactly `mode`.
  if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return {File(), Make_sys_err("chmod", tmpl, e)};
  }
  if (::unlink(tmpl.c_str()) != 0) return {File(), Make_sys_err("remove", tmpl, errno)};
  // Flushes the removal of the name, so that a crash does not bring it back. The File keeps the
  // old name for messages, and the file's space is freed once its last descriptor closes.
  if (Sys_err e = Sync_directory(Dir_part(tmpl))) return {File(), e};
  return {std::move(f), Sys_err{}};
}

// There is never a directory entry, so nothing needs flushing. Messages show `dir` until
// Link_unnamed_file gives the file a name. Support depends on the file system;
// Unnamed_files_unsupported recognises the errors that tell a caller to use another way.
std::pair<File, Sys_err> Create_unnamed_file(const std::string& dir, uint32_t mode) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {File(), Make_sys_err("open", dir, errno)};
  return {File(fd, dir), Sys_err{}};
}

bool Unnamed_files_unsupported(const Sys_err& e) {
  // EISDIR: a kernel without O_TMPFILE opens the directory itself.
  return e && (e.errnum == EOPNOTSUPP || e.errnum == EISDIR || e.errnum == EINVAL);
}

Sys_err Link_unnamed_file(File& f, const std::string& path, bool replace) {
  // linkat follows this /proc link to the open file, which avoids the privilege that linking
  // straight from a descriptor may need.
  const std::string self = "/proc/self/fd/" + std::to_string(f.Fd());
  // linkat cannot replace a name, so with `replace` the old one is unlinked and the link tried
  // again, as often as another process puts the name back. Without it, EEXIST goes to the caller.
  for (;;) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    // The old file goes first: a stop in between leaves no file of the name.
    if (e == EEXIST && replace && ::unlink(path.c_str()) == 0) continue;
    return Make_sys_err("link", path, e);
  }
  f.Rename_for_display(path);
  // Flushes the name, not the content: sync `f` before the call if the name must not survive a
  // crash without its data.
  return Sync_parent(path);
}

std::pair<uint64_t, Sys_err> Raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return {0, Make_sys_err("getrlimit", "RLIMIT_NOFILE", errno)};
  // A process may raise its soft limit up to the hard one without privilege. If that fails, the
  // old limit is returned with the error, so the caller still knows what it has.
  if (r.rlim_cur < r.rlim_max) {
    const rlim_t was = r.rlim_cur;
    r.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return {was, Make_sys_err("setrlimit", "RLIMIT_NOFILE", errno)};
  }
  return {r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(r.rlim_cur), {}};
}

std::pair<uint64_t, Sys_err> Open_descriptor_count() {
  auto [names, err] = List_directory("/proc/self/fd");
  if (err) return {0, err};
  // Less the listing's own.
  return {names.empty() ? 0 : names.size() - 1, {}};
}

std::pair<std::string, Sys_err> Read_whole_file(const std::string& path) {
  auto [f, err] = Open_file(path, Open_mode::READ_ONLY);
  if (err) return {"", err};
  return Read_whole_file(f);
}

std::pair<std::string, Sys_err> Read_whole_file(const File& f) {
  std::string out;
  auto [size, serr] = f.Size();
  if (serr) return {"", serr};
  out.resize(static_cast<size_t>(size));
  auto [k, rerr] = f.Read_at(out.data(), out.size(), 0);
  if (rerr) return {"", rerr};
  // Fewer bytes than the size arrive when the file has shrunk since it was measured.
  out.resize(k);
  // A file that grew since fstat (or reports no size, as some special files
  // do) is read to its end.
  char buf[4096];
  for (;;) {
    // Goes on after the bytes held so far. A file that reports size 0 is read entirely here, 4096
    // bytes at a time, until a read gives nothing.
    auto [m, e] = f.Read_at(buf, sizeof buf, static_cast<int64_t>(out.size()));
    if (e) return {"", e};
    if (m == 0) break;
    out.append(buf, m);
  }
  return {std::move(out), {}};
}

// Empties the file in place before writing, so a crash can leave it empty or partly written;
// Replace_whole_file keeps the old content until the new is complete. `mode` matters only when the
// file is created.
Sys_err Write_whole_file(const std::string& path, std::string_view content, uint32_t mode) {
  auto [f, err] = Open_file(path, Open_mode::CREATE_OR_TRUNCATE, mode);
  if (err) return err;
  if (Sys_err e = f.Write_at(content.data(), content.size(), 0)) return e;
  if (Sys_err e = f.Sync()) return e;
  return f.Close();
}

Sys_err Replace_whole_file(const std::string& path, std::string_view content, uint32_t mode) {
  // Beside the target, because rename cannot cross file systems.
  std::string tmp = path + ".tmpXXXXXX";
  // mkostemp creates the file exclusively, with mode 0600.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Make_sys_err("open", path, errno);
  File f(fd, tmp);
  // Also serves after f.Close has run: a second Close only returns EBADF, which is ignored. The
  // error is built before the clean-up, so these calls cannot change its errno.
  auto fail = [&](Sys_err e) {
    (void)f.Close();
    ::unlink(tmp.c_str());
    return e;
  };
  if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(Make_sys_err("chmod", tmp, errno));
  if (Sys_err e = f.Write_at(content.data(), content.size(), 0)) return fail(e);
  // The content must be durable before the rename; otherwise a crash could leave the final name on
  // an incomplete file.
  if (Sys_err e = f.Sync()) return fail(e);
  if (Sys_err e = f.Close()) return fail(e);
  // The directory is flushed after the rename, so the new name survives a
  // crash with its content.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(Make_sys_err("rename", tmp, errno));
  // Not through `fail`, since the temporary name is gone. An error here means that the new content
  // is in place but may not survive a crash.
  return Sync_directory(Dir_part(path));
}

}  // namespace platform
