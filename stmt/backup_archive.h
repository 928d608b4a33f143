// The backup archive: a ustar archive in one gzip stream, written and read
// strictly in order, and the primitives BACKUP and RESTORE build it from.
//
// Layers, from the disk outwards:
//   file <- 32,768-byte buffer <- gzip stream <- tar entries
//
// Invariants:
//  - Every entry is a regular file with mode 0660, a size, and every other
//    header field zero or empty (modification time 0, type flag NUL, ustar
//    magic "ustar\0" version "00"); a size beyond 11 octal digits is
//    written in base 256 with the GNU magic.  Data is padded to 512-byte
//    blocks; the archive ends with two zero blocks.
//  - The gzip header carries no name, no comment, modification time 0 and
//    operating-system byte 255.  The reader checks the stream's trailer
//    (CRC and length) and refuses data after the stream's end, and
//    anything but zeros after the tar end blocks.
//  - Entry names are "quarnbackup" and components joined by a backslash,
//    compared byte for byte.
//  - A writer refuses data beyond the size its header announced, and an
//    entry closed before it got all of it.
//  - Page files are streamed: one 32,768-byte buffer when writing, one
//    16,384-byte page when reading; nothing is held whole in memory but the
//    text entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/collation.h"
#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace platform {
class File;
}
namespace dict {
struct Backup_gtabledef_item;
}
namespace cache {
struct Page;
}

namespace stmt {

inline constexpr size_t BACKUP_BUFFER_BYTES = 32768;
inline constexpr char BACKUP_TOP_DIRECTORY[] = "quarnbackup";

// "quarnbackup\a\b..." for the components given.
std::string Backup_entry_name(std::initializer_list<std::string_view> components);

// ---- Writing ----

// The tar writer over the gzip compressor over the buffered file.  Every
// call returns the failure's text, empty on success; after a failure the
// writer refuses everything.
class Tar_writer {
 public:
  explicit Tar_writer(platform::File& file);
  ~Tar_writer();
  Tar_writer(const Tar_writer&) = delete;
  Tar_writer& operator=(const Tar_writer&) = delete;

  // The header of the next entry; the previous one must be complete.
  std::string Begin_entry(std::string_view name, uint64_t size);
  // Data of the current entry, at most what its header announced.
  std::string Write(const void* data, size_t n);
  // The two end blocks, the gzip trailer, the buffer's flush.  The file
  // stays open.
  std::string Close();

 private:
  std::string finish_entry();
  std::string put(const void* data, size_t n, bool final_block);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The 512-byte ustar header the writer makes for an entry.
std::string Tar_header_block(std::string_view name, uint64_t size);

// ---- Limits ----
// RESTORE reads every text entry whole into memory; these are the largest
// it takes.  BACKUP makes every text entry of an archive and checks it
// against the same limits before it writes the archive's first byte, so
// it never writes an archive that RESTORE refuses.
inline constexpr int64_t ONE_LINE_ENTRY_LIMIT = 65536;  // database, date, db_owner, info_tables
inline constexpr int64_t SCRIPT_ENTRY_LIMIT = 16 << 20;  // a table's creation script
// The principal sections (logins, users, roles, memberships), index2file
// and permissions; each line, its line end included, at most
// SECTION_LINE_LIMIT.
inline constexpr int64_t SECTION_ENTRY_LIMIT = 64 << 20;
inline constexpr int64_t SECTION_LINE_LIMIT = 65536;

// The reason RESTORE gives for an entry beyond its limit: "<size> bytes,
// over the entry limit of <limit>" (within the 50 bytes a message
// argument keeps).
std::string Over_entry_limit_text(int64_t size, int64_t limit);

// BACKUP's check of one text entry (its whole data) against RESTORE's
// limit, and, with `lines`, each of its lines against SECTION_LINE_LIMIT:
// 1492 "entry too long for RESTORE, no archive written", then the entry,
// `owner` (" (table [dbo].[t])", or empty), its size or the line, and the
// limit.
quarn::Err Check_text_entry(std::string_view name, std::string_view text, int64_t limit, bool lines,
                            std::string_view owner = "");

// BACKUP's writing routines; their errors are 1492 (headers, text
// entries, sizes) and 1494 (copies), or the session's cancel error.
quarn::Err write_string_to_tar(std::string_view name, std::string_view text, Tar_writer& w);
// One page-file entry: "base" for the base table (J must be 0), else
// "index<J>", under the entry directory of table N.
quarn::Err write_tabledef_to_tar(quarn::Context& ctx, int64_t table_no, const quarn::Tabledef& td,
                                 int64_t index_no, Tar_writer& w);

// The text entries of one table's group, made before anything is written.
struct Table_texts {
  std::string script;                        // the "script" entry, its final line feed included
  std::vector<quarn::Tabledef_ref> indexes;  // by position J
  std::string index2file;
  std::string permissions;
};
Table_texts Table_archive_texts(std::string_view database_name, const dict::Backup_gtabledef_item& item,
                                const quarn::Collator& coll);
// The three text entries of table N against RESTORE's limits
// (Check_text_entry).
quarn::Err Check_table_texts(int64_t table_no, const dict::Backup_gtabledef_item& item, const Table_texts& t);

// The group of one table (script, index2file, base, index<J>,
// permissions); the table item is the catalogue's BACKUP record, the
// texts made from it by Table_archive_texts.
quarn::Err write_gtabledef_to_tar(quarn::Context& ctx, const dict::Backup_gtabledef_item& item, int64_t table_no,
                                  const Table_texts& texts, Tar_writer& w);

// A byte source for copy_buffer: reads up to n bytes, 0 at the end.
class Byte_source {
 public:
  virtual ~Byte_source() = default;
  virtual std::pair<size_t, std::string> Read(void* buf, size_t n) = 0;
};
class Byte_sink {
 public:
  virtual ~Byte_sink() = default;
  virtual std::pair<size_t, std::string> Write(const void* data, size_t n) = 0;
};

// Copies the source into the sink in chunks of 32,768 bytes, polling the
// session's cancel state between chunks; returns the bytes written so far,
// also with an error (1494 for a read or write failure).
std::pair<int64_t, quarn::Err> copy_buffer(quarn::Context& ctx, Byte_sink& w, Byte_source& r);

// ---- Reading ----

// The tar reader over the gzip decompressor over the buffered file.
class Tar_reader {
 public:
  enum class Next_t { ENTRY, END, FAILED };

  explicit Tar_reader(platform::File& file);
  ~Tar_reader();
  Tar_reader(const Tar_reader&) = delete;
  Tar_reader& operator=(const Tar_reader&) = delete;

  // Opens the chain; the failure's text ("not a gzip stream", ...).
  std::string Open();
  // Called before each 32,768 bytes are decompressed: an error stops the
  // reading (the call that needed the bytes fails with "stopped") and is
  // kept in Stopped().  A long archive can so be cancelled at any point,
  // in an entry or between entries.
  void Set_poll(std::function<quarn::Err()> poll);
  const quarn::Err& Stopped() const;
  // Advances to the next entry (skipping what is left of the current one):
  // a regular file with a sound ustar header (type flag NUL or "0"), or
  // END at the two zero blocks that end the archive.  A single zero block
  // followed by anything else fails.
  Next_t Next();
  const std::string& Entry_name() const { return name_; }
  int64_t Entry_size() const { return size_; }
  // The failure of the last call.
  const std::string& Failure() const { return failure_; }
  // Reads up to n bytes of the current entry; 0 at its end.
  std::pair<size_t, std::string> Read(void* buf, size_t n);
  // Reads the rest of the archive: up to its end blocks when END was not
  // met yet (an entry there fails), then nothing but zeros up to the gzip
  // trailer, which is checked.
  std::string Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
  int64_t size_ = 0;
  std::string failure_;
};

struct pair_of_strings {
  std::string key;
  std::string val;
};

// The first key:[value] pair of a line and the rest after its ";"; 1521
// naming the section on a malformed pair.
std::pair<pair_of_strings, quarn::Err> eat_key_value_pair(std::string_view section, std::string_view text,
                                                          std::string* rest);
// A whole line of pairs; an empty line gives an empty map.  A key given
// twice keeps its later value.
std::pair<std::map<std::string, std::string>, quarn::Err> map_from_backup_line(std::string_view section,
                                                                                std::string_view line);
// The next entry, which must bear the name, read whole.  `limit` caps its
// size (1521 beyond it).
std::pair<std::string, quarn::Err> read_next_string_entry_from_tar(std::string_view name, Tar_reader& r,
                                                                   int64_t limit = INT64_MAX);
// The value of the first pair of the next entry, whose key must be `key`.
std::pair<std::string, quarn::Err> read_next_key_value_entry_from_tar(std::string_view name, std::string_view key,
                                                                      Tar_reader& r);
// A check of one page as it comes from the archive, before anything is
// rewritten: its position in the entry and the page; the reason it is
// refused, empty when it passes.
using Page_check = std::function<std::string(int64_t page_no, const cache::Page& page)>;
// Copies the current entry page by page into the (existing) file of the
// table, rewriting each page's identifiers to the table's; flushes it.  A
// page the check refuses stops the copy (1521 naming the entry).
std::pair<int64_t, quarn::Err> restore_backup_tablefile(quarn::Context& ctx, std::string_view name,
                                                        const quarn::Tabledef& td, Tar_reader& r,
                                                        const Page_check& check = nullptr);
// Reads the current entry page by page through the check, writing nothing
// but, when `keep` is given, the pages as they are into that file; returns
// the bytes read.
std::pair<int64_t, quarn::Err> scan_page_entry(quarn::Context& ctx, std::string_view name, Tar_reader& r,
                                               const Page_check& check, platform::File* keep = nullptr);
// The permission bits of a letter set: S 1, U 2, I 4, D 8; other
// characters ignored.
uint16_t rt_permissions_table(std::string_view letters);
// "SUID" order letters of a bit set.
std::string Permission_letters(uint16_t bits);

}  // namespace stmt
