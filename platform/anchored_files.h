// Files opened under a directory handle reached without following any
// symbolic link on the way.
//
// Invariants:
//  1. A path is resolved once, by Directory_walk: each element is opened
//     from its parent's descriptor with O_NOFOLLOW; a link met on the way is
//     read (readlinkat) and its target walked the same way from where the
//     link stands.  What the walk ends on is a descriptor, so the directory
//     that is checked is the one the file is opened in: a link swapped in
//     later, anywhere on the path, changes nothing.
//  2. The walk keeps the identities (device, inode) of every directory from
//     the root down to where it stands, as it opened them; checks compare
//     identities, never texts.
//  3. The file itself is opened relative to the directory's descriptor,
//     again without following a link (Open_regular_file_at): a link at the
//     name is refused there, never read through.  The entry is taken as
//     it stands (O_PATH) and looked at before anything of it is opened, so
//     a device or a FIFO is never opened at all, and a regular file is
//     opened through that descriptor: what is read is what was looked at.
//  4. Files written this way (Replacing_file) are first an unnamed file of
//     the directory (O_TMPFILE), so a process killed while writing leaves
//     nothing behind; complete, the file is linked under a short temporary
//     name of our own (".quarn-tmp-" and 16 hexadecimal digits, whatever the
//     target's name) and renamed over the name, which then holds its old
//     content or the whole new one.  A link at the name is replaced, never
//     followed; only a regular file or a link is ever replaced: a
//     directory, a device, a FIFO or a socket at the name is refused when
//     the file is created and again at the rename, which holds only if the
//     name still holds what was looked at (renameat2: no replacing when
//     nothing was there, an exchange that is undone when what it took
//     away is none of the two).  Where the file system cannot make
//     unnamed files, the file is created under the temporary name at once;
//     Remove_stale_temporaries clears what a kill left under that name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace platform {

// What a file system object is, whatever the names that lead to it.
struct File_id {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const File_id&) const = default;
};

std::pair<File_id, Sys_err> Identity_of(const File& f);
// Of what the path leads to, links followed.
std::pair<File_id, Sys_err> Identity_of_path(const std::string& path);
// Of the directory that stands at the path itself: a link at the last
// element is not followed, and it or anything else but a directory fails
// (ENOTDIR).
std::pair<File_id, Sys_err> Identity_of_directory_at(const std::string& path);
// The number of names (hard links) the open file has.
std::pair<uint64_t, Sys_err> Link_count(const File& f);

// A directory reached from the root element by element (invariant 1).
class Directory_walk {
 public:
  // At the root directory.
  static std::pair<Directory_walk, Sys_err> At_root();
  // At the working directory, whose path `shown` names it in Path() (the
  // walk never goes above it: ".." there fails, EXDEV).
  static std::pair<Directory_walk, Sys_err> At_working_directory(const std::string& shown);
  Directory_walk() = default;
  Directory_walk(Directory_walk&&) noexcept = default;
  Directory_walk& operator=(Directory_walk&&) noexcept = default;

  // Another walk standing where this one stands.
  std::pair<Directory_walk, Sys_err> Clone() const;

  // Goes down the directories of `path`: an absolute path starts again at
  // the root, a relative one goes on from here; "." stays, ".." goes up to
  // the directory walked before (refused when that one no longer is the
  // parent, or when there is none: EXDEV in a walk begun in the working
  // directory).  Every element must be a directory, or a link to one, which is
  // walked in its place; more than 40 links in one walk is ELOOP, and more
  // than 1,000 elements that changed between two looks (swapped between a
  // directory and a link) is ESTALE.  After a failure the walk stands where
  // the failing element was looked up.
  Sys_err Descend(std::string_view path);

  // Goes down into the entry `name` (one element) only when a directory
  // stands there itself: a link is not followed and nothing else is
  // entered.  Returns what stands there instead ("symbolic link",
  // "regular file", "FIFO", ...; the walk stays), empty when it went down;
  // a missing entry or another failure is the error.
  std::pair<std::string, Sys_err> Enter_directory(const std::string& name);

  // The entry `name` of this directory, not following a link
  // (File_kind::NOT_FOUND when it does not exist).
  std::pair<File_kind, Sys_err> Kind_of(const std::string& name) const;
  // The text of the link `name` of this directory.
  std::pair<std::string, Sys_err> Link_target(const std::string& name) const;
  // Counts one more link followed by the caller; false past the bound.
  bool Count_link();

  // The directory (an O_PATH descriptor: search, *at calls and fstat only).
  const File& Directory() const { return dir_; }
  // Its absolute path as walked: links replaced by what they lead to.
  std::string Path() const;
  // The identities of the directories from the root to this one, itself
  // last (invariant 2).
  const std::vector<File_id>& Chain() const { return chain_; }

 private:
  Sys_err enter(const std::string& name, int fd);
  Sys_err count_change(const std::string& shown);
  File dir_;
  std::vector<std::string> names_;
  std::vector<File_id> chain_;
  int links_ = 0;
  int changes_ = 0;
};

// The directory at an absolute, clean path with no symbolic link in it
// (as Canonical_path gives it).  A link met on the way fails (ELOOP or
// ENOTDIR), as does a missing element.
std::pair<File, Sys_err> Open_directory_nofollow(const std::string& dir_path);

// The entry `name` (one element, no separator) of the directory, opened
// for reading (and writing, `for_writing`) without following a link (a
// link is ELOOP); anything but a regular file is refused without being
// opened, "not a regular file (<kind>): <path>" (EISDIR for a directory,
// else EINVAL).
std::pair<File, Sys_err> Open_regular_file_at(const File& dir, const std::string& name, bool for_writing = false);

// A file that replaces `name` of a directory only when it is committed.
class Replacing_file {
 public:
  // An unnamed file of the directory (or, where the file system makes
  // none, a file under a new temporary name), with exactly `mode`.
  // Anything at the name but a regular file or a link ("<kind> at the
  // name, not replaced: <path>", EISDIR for a directory, else EEXIST), or
  // a name the file system does not take (ENAMETOOLONG), is refused before
  // anything is written.
  static std::pair<Replacing_file, Sys_err> Create(const File& dir, const std::string& name,
                                                   uint32_t mode = 0600);
  Replacing_file() = default;
  Replacing_file(Replacing_file&&) noexcept = default;
  Replacing_file& operator=(Replacing_file&&) noexcept;
  // Drops the content unless it was committed; no name is left.
  ~Replacing_file();

  // Where the content goes.
  File& Temp() { return temp_; }
  // Flushes the file, names it with a temporary name, renames it over the
  // name (a link there is replaced, never followed; what Create refuses is
  // refused again, however it came there) and flushes the directory.
  Sys_err Commit();

 private:
  void discard();
  Sys_err rename_over_name(const std::string& shown);
  File dir_;  // opened for reading, so that it can be flushed
  File temp_;
  std::string name_;
  std::string temp_name_;  // empty while the file has no name
  bool committed_ = false;
};

// The directory `name` (one element) made in `dir` with exactly `mode`
// (the umask does not apply), then `dir` flushed; an entry already there
// fails (Is_exist) and is left as it is.
Sys_err Make_directory_at(const File& dir, const std::string& name, uint32_t mode);
// Renames the entry `from` of `dir` to `to` in the same directory, failing
// (Is_exist) when `to` exists; then flushes `dir`.  Where the file system
// has no such rename, a link of the new name and a removal of the old one.
Sys_err Rename_exclusive_at(const File& dir, const std::string& from, const std::string& to);
// Removes the entry `name` of `dir` (not a directory; a link is removed,
// never what it leads to), then flushes `dir`.
Sys_err Remove_file_at(const File& dir, const std::string& name);
// Flushes the entries of the open directory (an O_PATH descriptor too).
Sys_err Sync_directory_at(const File& dir);

// Whether an entry name is one that Replacing_file gives its files while
// they are written: ".quarn-tmp-" and 16 hexadecimal digits.  The older
// naming, "<name>.tmp" and 12 hexadecimal digits, is not one: it is a name
// anybody may give a file of their own (an export named with its date and
// time among them), and such a file is never removed as a temporary.
bool Is_replacing_temporary_name(std::string_view name);

// Removes from the directory every regular file whose name is a temporary
// name of Replacing_file, that belongs to this process's user and has mode
// 0600 (as they are made): what a process killed between naming and
// renaming, or writing without unnamed files, left.  Links and other
// entries are never touched.  The names removed are returned; a missing
// directory is no failure.
std::pair<std::vector<std::string>, Sys_err> Remove_stale_temporaries(const std::string& dir);
// The same in an open directory (an O_PATH descriptor too, such as a
// walk's).
std::pair<std::vector<std::string>, Sys_err> Remove_stale_temporaries(const File& dir);

// The failure's text with the reason first: "<reason>: <op> <path>" for a
// text made by Make_sys_err, so that a message cut after a few dozen bytes
// still says what went wrong; any other text unchanged.
std::string Cause_first(const Sys_err& e);

}  // namespace platform
