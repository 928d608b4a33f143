// Files and directories: the only place where the server touches the file
// system.
//
// Guarantees:
//  1. Every failure comes back as a Sys_err whose text names the operation,
//     the path and the system's reason ("open data/d5: No such file or
//     directory"), together with the errno value, so callers can tell "does
//     not exist" and "already exists" from other failures.
//  2. Positioned reads and writes move the whole buffer or fail; a read stops
//     short only at the end of the file.
//  3. What creates, renames or removes a directory entry also flushes the
//     parent directory, so the change survives a crash once the call returns.
//     Whole-file writes flush the file before they return.
//  4. Recursive removal never follows a symbolic link: a link is removed,
//     never what it points to.
//  5. Nothing here decides access modes on its own: callers pass them.  The
//     server keeps its files private (see quarn/paths.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/perr.h"

namespace platform {

inline constexpr char PATH_SEPARATOR = '/';

// The outcome of one file-system operation; `err` is null on success.
struct Sys_err {
  Perr err;
  int errnum = 0;

  explicit operator bool() const { return err != nullptr; }
  const std::string& Text() const { return Perr_text(err); }
  bool Is_not_exist() const;  // ENOENT
  bool Is_exist() const;      // EEXIST
  // EACCES, EPERM or EROFS: the rights (or a read-only mount) refuse it.
  bool Is_not_permitted() const;
  // EMFILE or ENFILE: no descriptor could be had (the process's or the
  // system's table is full); closing some may let a retry succeed.
  bool Is_out_of_descriptors() const;
};

// A failure with the text "<op> <path>: <reason>".
Sys_err Make_sys_err(std::string_view op, std::string_view path, int errnum);

// ---- Paths (pure text, no system call) ----

// The shortest path naming the same entry by purely lexical processing:
// repeated separators collapse, "." elements go, ".." removes the element
// before it (at the root it stays at the root; in a relative path leading
// ".." elements are kept), no trailing separator; "" becomes ".".
std::string Clean_path(std::string_view path);
// The elements joined with the separator, then cleaned; empty elements are
// skipped.
std::string Join_path(std::initializer_list<std::string_view> elements);
bool Is_absolute_path(std::string_view path);
// The elements of a path between its separators, empty ones left out (views
// into path).
std::vector<std::string_view> Split_path(std::string_view path);
// Everything before the last separator ("/" for an entry of the root, "."
// for a bare name).
std::string Dir_part(std::string_view path);
// The last element ("" for the root).
std::string Base_name(std::string_view path);
// True when `path` equals `dir` or lies beneath it; both must be clean.
bool Path_is_within(std::string_view path, std::string_view dir);

// ---- Directory and status queries ----

std::pair<std::string, Sys_err> Working_directory();
Sys_err Change_directory(const std::string& path);

// The absolute, canonical form of a path: relative paths are taken from the
// working directory; the part of the path that exists is resolved with its
// symbolic links (as the kernel would follow them on open, dangling links
// included), the rest, which cannot hold links, is cleaned lexically.
std::pair<std::string, Sys_err> Canonical_path(std::string_view path);

enum class File_kind : uint8_t { NOT_FOUND, REGULAR, DIRECTORY, SYMLINK, OTHER };

// The kind of the entry.  With follow_links a symbolic link reports what it
// points to (NOT_FOUND for a dangling one).  A missing entry is NOT_FOUND
// with no error; other failures are errors.
std::pair<File_kind, Sys_err> Stat_kind(const std::string& path, bool follow_links);

// The permission bits (mode & 07777) of the entry a path leads to.
std::pair<uint32_t, Sys_err> Stat_mode(const std::string& path);

// The entry names of a directory, without "." and "..", in byte order.
std::pair<std::vector<std::string>, Sys_err> List_directory(const std::string& path);

// ---- Creating and removing ----

// One directory (its parent must exist), with exactly `mode` (the umask does
// not apply), then a flush of the parent.
Sys_err Make_directory(const std::string& path, uint32_t mode);
// Takes the mode bits `bits` away from the directory at `path` (a link
// there is not followed), through a descriptor of it.
Sys_err Remove_directory_mode_bits(const std::string& path, uint32_t bits);
// A new directory "<prefix>XXXXXX" with mode 0700, for tests and scratch.
std::pair<std::string, Sys_err> Make_temp_directory(const std::string& prefix);
// Removes one file, link or empty directory, then flushes the parent.
Sys_err Remove_entry(const std::string& path);
// Removes the path with everything beneath it; a missing path is success.
Sys_err Remove_all(const std::string& path);
// Removes every entry of the directory with everything beneath it and
// keeps the directory; entries removed before a failure stay removed.
// A link at the path is refused (ELOOP), never followed; links beneath it
// are removed, not followed.
Sys_err Remove_directory_content(const std::string& path);
// Renames, then flushes the parent directories of both names.
Sys_err Rename(const std::string& from, const std::string& to);
// The same, failing (Is_exist) when `to` exists; where the file system has
// no such rename, a link of the new name and a removal of the old one.
Sys_err Rename_exclusive(const std::string& from, const std::string& to);
// Makes the entries of a directory durable.
Sys_err Sync_directory(const std::string& path);
// Makes a symbolic link `path` holding `target`.
Sys_err Make_symlink(const std::string& target, const std::string& path);

// ---- Open files ----

// An open file; closes itself.  Not shared between threads without a lock.
class File {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~File();
  File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Is_open() const { return fd_ >= 0; }
  // The name under which the file was opened or created (an anonymous file
  // keeps the name it had before it was unlinked).
  const std::string& Name() const { return name_; }
  int Fd() const { return fd_; }
  void Rename_for_display(std::string name) { name_ = std::move(name); }

  // Reads up to n bytes at `offset`; fewer only at the end of the file.
  std::pair<size_t, Sys_err> Read_at(void* buf, size_t n, int64_t offset) const;
  // Reads up to n bytes from where the last read ended; fewer only at the
  // end of the stream.  Works on what has no positions too (a pipe, a
  // FIFO, a terminal), waiting for their bytes.
  std::pair<size_t, Sys_err> Read(void* buf, size_t n);
  // Reads what one read of the stream gives, up to n bytes: 0 only at the
  // end of the stream.  A pipe or a FIFO hands over what its writer has
  // written so far, without waiting for n bytes.
  std::pair<size_t, Sys_err> Read_some(void* buf, size_t n);
  // Writes all n bytes at `offset`.
  Sys_err Write_at(const void* buf, size_t n, int64_t offset);
  // Writes the pieces one after another from `offset`, in one system call
  // (more only when the system writes less).
  struct Piece {
    const void* data;
    size_t size;
  };
  Sys_err Write_pieces_at(const Piece* pieces, size_t count, int64_t offset);
  Sys_err Truncate(int64_t size);
  std::pair<int64_t, Sys_err> Size() const;
  // Flushes the file's data and metadata to disk.
  Sys_err Sync();
  // Flushes the file's data and the metadata needed to read it back (its
  // size included), not its times: one device flush less where they differ.
  Sys_err Datasync();
  // Writes the file's changed pages in [offset, offset + n) to the device
  // and waits for them (sync_file_range: before, write, after).  No
  // metadata and no device cache flush: what it wrote survives a power
  // loss only after a later flush of the device's cache, and only when it
  // overwrote blocks whose place in the file is already on disk.
  Sys_err Write_back(int64_t offset, int64_t n);
  // The end of the first run of data from 0: the first hole, or the size.
  std::pair<int64_t, Sys_err> Data_end() const;
  Sys_err Close();

 private:
  int fd_ = -1;
  std::string name_;
};

// The entry names of an open directory (any descriptor of it, an O_PATH
// one too), as List_directory gives them.
std::pair<std::vector<std::string>, Sys_err> List_directory(const File& dir);

enum class Open_mode : uint8_t {
  READ_ONLY,
  READ_WRITE,         // an existing file
  CREATE_EXCLUSIVE,   // a new file, read-write; fails when the name exists
  CREATE_OR_TRUNCATE  // read-write; an existing file is emptied
};

// Opens a file; `mode` is the access mode of a file that is created.  The
// two creating forms flush the parent directory.  Symbolic links are
// followed.
std::pair<File, Sys_err> Open_file(const std::string& path, Open_mode how, uint32_t mode = 0600);

// A new file "<dir>/<prefix><unique suffix>", created exclusively with
// `mode`, opened read-write and unlinked at once: nothing is left in the
// directory, and the storage goes when the handle closes.
std::pair<File, Sys_err> Create_anonymous_file(const std::string& dir, const std::string& prefix,
                                               uint32_t mode = 0600);

// A new file of directory `dir` without a name (created with `mode`, open
// read-write); Link_unnamed_file gives it one.  A stop before that leaves
// nothing in the directory.
std::pair<File, Sys_err> Create_unnamed_file(const std::string& dir, uint32_t mode = 0600);
// Whether a failure of Create_unnamed_file says that the file system (or
// the kernel) cannot make a file without a name at all, rather than that
// this one could not be made (no descriptor, no right, no space).
bool Unnamed_files_unsupported(const Sys_err& e);
// Gives the unnamed file `f` the name `path` (of the directory it was made
// in), replacing a file of that name when `replace`, else failing when the
// name exists; then flushes the directory.  `f` is renamed `path`.
Sys_err Link_unnamed_file(File& f, const std::string& path, bool replace);

// Raises the soft limit of open descriptors to the hard limit; the limit in
// force afterwards.
std::pair<uint64_t, Sys_err> Raise_descriptor_limit();
// How many descriptors the process has open.
std::pair<uint64_t, Sys_err> Open_descriptor_count();

// The whole content of a file.
std::pair<std::string, Sys_err> Read_whole_file(const std::string& path);
// The same of a file already open (read from its start).
std::pair<std::string, Sys_err> Read_whole_file(const File& f);
// Writes `content` as the whole file (created with `mode`, or emptied when
// it exists, keeping its mode), then flushes the file and its parent.
Sys_err Write_whole_file(const std::string& path, std::string_view content, uint32_t mode = 0600);
// Replaces the file by one holding exactly `content`, atomically: the text
// goes into a new file "<path>.tmpXXXXXX" of the same directory (created
// exclusively with `mode`), which is flushed and then renamed over `path`,
// and the directory is flushed.  After a crash the name holds either the
// old content or the whole new one, never a part; on failure the temporary
// file is removed and `path` is untouched.
Sys_err Replace_whole_file(const std::string& path, std::string_view content, uint32_t mode = 0600);

}  // namespace platform
