#include "quarn/paths.h"

#include <atomic>
#include <charconv>

#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace quarn {

namespace {

std::string Dec(char prefix, int64_t v) {
  char buf[24];
  buf[0] = prefix;
  auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Log and raise: the one "FATAL ERROR, ..." line, then the internal failure
// (Panic logs it again with the stack and aborts).
[[noreturn]] void Fatal(const std::string& reason) {
  Log_line("FATAL ERROR, " + reason);
  Panic(reason);
}

// Log and exit: the one "FATAL ERROR, ..." line, then exit status 1.
[[noreturn]] void Fatal_exit(const std::string& reason) { Log_and_exit(reason); }

// Where the routines put the directories that are shared with a group:
// bulkdir and dumpdir of the instance directory.
bool Is_shared_directory(const std::string& path) {
  std::string p = platform::Clean_path(path);
  if (platform::Is_absolute_path(p)) {
    auto [cwd, e] = platform::Working_directory();
    if (e || platform::Dir_part(p) != platform::Clean_path(cwd)) return false;
    p = platform::Base_name(p);
  }
  return p == "bulkdir" || p == "dumpdir";
}

// The working directory's subdirectories that hold the server's own files,
// in the order they are tested.
constexpr std::string_view RESERVED_DIRECTORIES[] = {"data", "index", "journals", "logging",
                                                     "tempdir"};

bool Is_reserved(const std::string& dir, const std::string& cwd,
                 const std::vector<std::string>& reserved) {
  if (dir == cwd) return true;
  for (const std::string& r : reserved) {
    if (platform::Path_is_within(dir, r)) return true;
  }
  return false;
}

}  // namespace

// ---- Path builders ----

std::string Db_path(std::string_view dir, int64_t dbid) {
  return platform::Join_path({dir, Dec('d', dbid)});
}

std::string Schema_path(std::string_view dir, int64_t dbid, int64_t schid) {
  return platform::Join_path({dir, Dec('d', dbid), Dec('s', schid)});
}

std::string Tabledef_path(std::string_view dir, int64_t dbid, int64_t schid, int64_t id) {
  char file_letter;
  if (dir == "data") {
    file_letter = 't';
  } else if (dir == "index") {
    file_letter = 'i';
  } else {
    Panic("impossible");
  }
  return platform::Join_path({dir, Dec('d', dbid), Dec('s', schid), Dec(file_letter, id)});
}

std::string Journal_path(std::string_view dir, int64_t worker_id) {
  return platform::Join_path({dir, "journal" + Dec('_', worker_id) + ".jrnl"});
}

// ---- The guard ----

Err Check_forbidden_file_path(std::string_view path) {
  auto path_error = [](const platform::Sys_err& e) {
    return New_Error(ERROR_GENERAL, ERROR_FILEPATH, ERROR_BATCH_ABORT, e.Text());
  };
  auto [cwd, cwd_err] = platform::Working_directory();
  if (cwd_err) return path_error(cwd_err);
  cwd = platform::Clean_path(cwd);

  // The path as written, made absolute and cleaned: what the message shows.
  const std::string abs = platform::Is_absolute_path(path)
                              ? platform::Clean_path(path)
                              : platform::Join_path({cwd, path});
  const std::string dir = platform::Dir_part(abs);

  // Text alone is not enough: a link inside dumpdir, or a ".." after one,
  // can lead into a reserved directory.  The written path, and the canonical
  // forms of the path both as given and as cleaned (callers open the cleaned
  // one, but the kernel reads a ".." after a link differently), are tested
  // against the written and the canonical reserved directories.
  auto [canon_cwd, ccwd_err] = platform::Canonical_path(cwd);
  if (ccwd_err) return path_error(ccwd_err);
  std::vector<std::string> reserved, canon_reserved;
  for (std::string_view r : RESERVED_DIRECTORIES) {
    reserved.push_back(platform::Join_path({cwd, r}));
    auto [c, e] = platform::Canonical_path(platform::Join_path({canon_cwd, r}));
    if (e) return path_error(e);
    canon_reserved.push_back(std::move(c));
  }

  bool refused = Is_reserved(dir, cwd, reserved);
  for (std::string_view form : {std::string_view(abs), path}) {
    if (refused) break;
    auto [canon, canon_err] = platform::Canonical_path(form);
    if (canon_err) return path_error(canon_err);
    refused = Is_reserved(platform::Dir_part(canon), canon_cwd, canon_reserved);
  }
  if (refused) return New_Error(ERROR_GENERAL, ERROR_SERVER_DIRECTORY, ERROR_BATCH_ABORT, dir);
  return nullptr;
}

Err Check_forbidden_path_text(std::string_view path) {
  auto [cwd, cwd_err] = platform::Working_directory();
  if (cwd_err)
    return New_Error(ERROR_GENERAL, ERROR_FILEPATH, ERROR_BATCH_ABORT, platform::Cause_first(cwd_err));
  cwd = platform::Clean_path(cwd);
  const std::string abs = platform::Is_absolute_path(path) ? platform::Clean_path(path)
                                                           : platform::Join_path({cwd, path});
  const std::string dir = platform::Dir_part(abs);
  std::vector<std::string> reserved;
  for (std::string_view r : RESERVED_DIRECTORIES) reserved.push_back(platform::Join_path({cwd, r}));
  if (Is_reserved(dir, cwd, reserved)) return New_Error(ERROR_GENERAL, ERROR_SERVER_DIRECTORY, ERROR_BATCH_ABORT, dir);
  return nullptr;
}

Err Check_forbidden_directory(const std::vector<platform::File_id>& chain, const std::string& shown) {
  auto path_error = [](const platform::Sys_err& e) {
    return New_Error(ERROR_GENERAL, ERROR_FILEPATH, ERROR_BATCH_ABORT, platform::Cause_first(e));
  };
  auto refused = [&] { return New_Error(ERROR_GENERAL, ERROR_SERVER_DIRECTORY, ERROR_BATCH_ABORT, shown); };
  if (chain.empty()) return refused();
  auto [instance, ierr] = platform::Identity_of_path(".");
  if (ierr) return path_error(ierr);
  if (chain.back() == instance) return refused();
  for (std::string_view r : RESERVED_DIRECTORIES) {
    auto [id, e] = platform::Identity_of_path(std::string(r));
    if (e) {
      if (e.Is_not_exist()) continue;  // nothing can lie in it
      return path_error(e);
    }
    for (const platform::File_id& c : chain)
      if (c == id) return refused();
  }
  return nullptr;
}

// ---- Must_ routines ----

void Must_create_ordinary_file(const std::string& path, std::string_view content) {
  // Replaced whole or not at all: a crash while the instance is set up must
  // never leave an empty "version" that stops every later start.
  if (platform::Sys_err e = platform::Replace_whole_file(path, content, FILE_MODE_PRIVATE))
    Fatal(e.Text());
}

std::string Must_read_ordinary_file(const std::string& path) {
  auto [content, e] = platform::Read_whole_file(path);
  if (e) {
    if (e.Is_not_exist()) Fatal_exit(Sprintf("file \"%s\" not found.", path));
    Fatal_exit(e.Text());
  }
  return std::move(content);
}

platform::File Must_create_and_open_flashfile(const std::string& prefix) {
  auto [f, e] = platform::Create_anonymous_file("tempdir", prefix, FILE_MODE_PRIVATE);
  if (e) Fatal_exit(e.Text());
  return std::move(f);
}

bool Directory_exists(const std::string& path) {
  auto [kind, e] = platform::Stat_kind(path, true);
  if (e) Fatal(e.Text());
  return kind == platform::File_kind::DIRECTORY;
}

bool File_exists(const std::string& path) {
  auto [kind, e] = platform::Stat_kind(path, false);
  if (e) Fatal(e.Text());
  return kind == platform::File_kind::REGULAR;
}

void Must_create_directory(const std::string& path, uint32_t mode) {
  // The server's directories are its own whatever the caller asks for;
  // bulkdir and dumpdir may be shared with a group, never with others.
  const uint32_t granted = Is_shared_directory(path) ? (mode & DIR_MODE_SHARED) | DIR_MODE_PRIVATE : DIR_MODE_PRIVATE;
  platform::Sys_err e = platform::Make_directory(path, granted);
  if (!e) return;
  if (e.Is_exist()) {
    auto [kind, se] = platform::Stat_kind(path, true);
    if (!se && kind == platform::File_kind::DIRECTORY)
      Fatal(Sprintf("Directory \"%s\" already exists.", path));
  }
  Fatal(e.Text());
}

namespace {
std::atomic<uint64_t> tabledef_files_generation{0};
// After the change, so that whoever reads the new count finds the new name.
void tabledef_files_changed() { tabledef_files_generation.fetch_add(1, std::memory_order_release); }
}  // namespace

uint64_t Tabledef_files_generation() { return tabledef_files_generation.load(std::memory_order_acquire); }

void Must_remove_directory_all(const std::string& path) {
  platform::Sys_err e = platform::Remove_all(path);
  tabledef_files_changed();
  if (e) Fatal(e.Text());
}

void Must_remove_directory_content(const std::string& path) {
  platform::Sys_err e = platform::Remove_directory_content(path);
  tabledef_files_changed();
  if (e) Fatal(e.Text());
}

void Must_create_tabledef_file(const std::string& path, uint32_t mode) {
  auto [f, e] =
      platform::Open_file(path, platform::Open_mode::CREATE_EXCLUSIVE, mode & FILE_MODE_PRIVATE);
  tabledef_files_changed();
  if (e) {
    if (e.Is_exist()) {
      auto [kind, se] = platform::Stat_kind(path, false);
      if (!se && kind == platform::File_kind::REGULAR)
        Fatal(Sprintf("Tabledef file \"%s\" already exists.", path));
    }
    Fatal(e.Text());
  }
  if (platform::Sys_err ce = f.Close()) Fatal(ce.Text());
}

void Must_remove_tabledef_file(const std::string& path) {
  platform::Sys_err e = platform::Remove_entry(path);
  tabledef_files_changed();
  if (e && !e.Is_not_exist()) Fatal(e.Text());
}

}  // namespace quarn
