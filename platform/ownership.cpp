/*
 * Reads the kind, owner, mode and link count of file system entries, and opens directories and
 * files that must belong to the process. The status functions fill an Entry_status through
 * status_from, starting from a name or from a descriptor. Open_own_file_at opens the file or
 * creates it exclusively, and for an existing one check_own decides from the descriptor already
 * held. Where a directory is passed in, the joined path serves error texts and the File's name,
 * while the system calls here use the directory's descriptor.
 */
#include "platform/ownership.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

// The opens here are of directories and of new regular files: none waits,
// so none is cut short by a signal (EINTR).

namespace platform {

namespace {

Entry_status status_from(const struct stat& st) {
  Entry_status s;
  if (S_ISREG(st.st_mode))
    s.kind = File_kind::REGULAR;
  else if (S_ISDIR(st.st_mode))
    s.kind = File_kind::DIRECTORY;
  else if (S_ISLNK(st.st_mode))
    s.kind = File_kind::SYMLINK;
  else
    s.kind = File_kind::OTHER;
  // Points at a string literal, so copies of the status need not own the text.
  s.kind_text = Kind_text(static_cast<uint32_t>(st.st_mode));
  s.uid = static_cast<uint32_t>(st.st_uid);
  s.mode = static_cast<uint32_t>(st.st_mode & 07777);
  s.links = static_cast<uint64_t>(st.st_nlink);
  s.id = File_id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return s;
}

std::pair<Entry_status, Sys_err> status_at(int dirfd, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is a result, not a failure: the default status already says NOT_FOUND. A
    // missing parent directory also gives ENOENT and so the same answer.
    if (errno == ENOENT) return {Entry_status{}, {}};
    return {Entry_status{}, Make_sys_err("stat", shown, errno)};
  }
  return {status_from(st), {}};
}

Sys_err refused(const std::string& text, int errnum) { return Sys_err{Make_perr(text), errnum}; }

// An open file that must be the process's own, of one name.
Sys_err check_own(const File& f) {
  // The status comes from the open descriptor, so it describes the file that will be used even if
  // the name is replaced meanwhile.
  auto [st, e] = Status_of(f);
  if (e) return e;
  // EPERM makes Is_not_permitted true for the caller, though no system call failed.
  if (st.uid != Effective_user_id())
    return refused(f.Name() + " belongs to uid " + std::to_string(st.uid) + ", not to this process's account", EPERM);
  // A count of 0, a file already unlinked, is refused as well as one with a second hard link.
  if (st.links != 1) return refused(f.Name() + " has " + std::to_string(st.links) + " names", EMLINK);
  return {};
}

}  // namespace

const char* Kind_text(uint32_t st_mode) {
  const mode_t m = static_cast<mode_t>(st_mode);
  if (S_ISREG(m)) return "regular file";
  if (S_ISDIR(m)) return "directory";
  if (S_ISLNK(m)) return "symbolic link";
  if (S_ISCHR(m)) return "character device";
  if (S_ISBLK(m)) return "block device";
  if (S_ISFIFO(m)) return "FIFO";
  if (S_ISSOCK(m)) return "socket";
  return "file of unknown type";
}

std::pair<Entry_status, Sys_err> Status_at(const File& dir, const std::string& name) {
  return status_at(dir.Fd(), name, Join_path({dir.Name(), name}));
}

std::pair<Entry_status, Sys_err> Status_of_path(const std::string& path) { return status_at(AT_FDCWD, path, path); }

std::pair<Entry_status, Sys_err> Status_of(const File& f) {
  struct stat st;
  if (::fstat(f.Fd(), &st) != 0) return {Entry_status{}, Make_sys_err("stat", f.Name(), errno)};
  return {status_from(st), {}};
}

std::pair<File, Sys_err> Open_directory(const std::string& path) {
  const int fd = ::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {File(), Make_sys_err("open", path, errno)};
  return {File(fd, path), Sys_err{}};
}

std::pair<File, Sys_err> Open_subdirectory_at(const File& dir, const std::string& name) {
  const std::string shown = Join_path({dir.Name(), name});
  const int fd = ::openat(dir.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {File(), Make_sys_err("open", shown, errno)};
  return {File(fd, shown), Sys_err{}};
}

uint32_t Effective_user_id() { return static_cast<uint32_t>(::geteuid()); }

std::string Account_name(uint32_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. It doubles until it reaches 1 MiB, six doublings from
    // the fallback of 16384; a further ERANGE falls to the empty result below.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return "";
    // pw_name points into buf, so the returned string copies it before buf is freed.
    return found->pw_name;
  }
}

std::pair<File, Sys_err> Open_own_file_at(const File& dir, const std::string& name, uint32_t mode) {
  const std::string path = Join_path({dir.Name(), name});
  auto [f, e] = Open_regular_file_at(dir, name, true);
  if (e && e.errnum == ELOOP) return {File(), refused(path + " is a symbolic link, not a regular file", ELOOP)};
  if (e && e.Is_not_exist()) {
    // Made exclusively: never through a link, a FIFO or a file that came
    // meanwhile.
    const int fd = ::openat(dir.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode));
    if (fd < 0) return {File(), Make_sys_err("create", path, errno)};
    File made(fd, path);
    // The umask may have cleared bits of mode at openat; fchmod sets them exactly. The File
    // already owns fd, so the early returns close it.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return {File(), Make_sys_err("chmod", path, errno)};
    if (Sys_err se = Sync_directory_at(dir)) return {File(), se};
    return {std::move(made), Sys_err{}};
  }
  if (e) return {File(), e};
  if (Sys_err ce = check_own(f)) return {File(), ce};
  return {std::move(f), Sys_err{}};
}

}  // namespace platform
