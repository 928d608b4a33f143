// The backup archive's codecs and primitives (see backup_archive.h).
//
// The tar layer is made here over zlib alone: a header is one 512-byte
// block of fixed fields (a regular file carries the old NUL type flag, not
// the "0" of later writers), and the gzip stream is zlib's, so its header
// (no name, time 0, system 255) and its trailer check are exact.  Reading
// parses the tar blocks over zlib's inflate: the archive is outside input,
// and the reader must say exactly where it ends (a zero block, a second
// one, then nothing but zeros up to the gzip trailer) and take only
// regular-file entries with a sound ustar header, where a general tar
// reader stops at the first zero block and takes a dozen other entry
// kinds.
#include "stmt/backup_archive.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cache/journal.h"
#include "cache/page.h"
#include "dict/backup_lists.h"
#include "dict/show.h"
#include "platform/files.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace stmt {

using quarn::Err;

namespace {

// Writes and reads the archive that BACKUP makes and RESTORE takes: a gzip stream of tar entries,
// each a short text or a table file. On the way out, Table_archive_texts makes a table's texts,
// Check_table_texts measures them, and write_gtabledef_to_tar sends them with the table files
// through Tar_writer, which needs Begin_entry, then Write up to the announced size, and Close at
// the end. On the way in, Tar_reader goes through Open, Next, Read and Close, and the reading
// routines turn entries into key:[value] pairs or pages. Both directions run forward once, and a
// stream failure is kept in the Impl's `failed`, so later calls report it instead of going on.
constexpr size_t TAR_BLOCK = 512;

Err backup_error(quarn::Arg what) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BACKUP_IO_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::move(what));
}
Err copy_error(quarn::Arg what) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_COPY_IO_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::move(what));
}
// A failure while the archive's entry `name` is read: the entry is named,
// and the text is shown whole (both are this reader's own, not the
// archive's).
Err entry_copy_error(std::string_view name, std::string_view why) {
  Err e = copy_error("");
  e->Message_args = {quarn::Arg(quarn::Sprintf("%s: %s", name, why))};
  return e;
}
Err section_error(std::string_view section, quarn::Arg what) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_RESTORE_SECTION_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::string(section), std::move(what));
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) {
  // Works on views of the caller's bytes, so the result lives no longer than the text passed in.
  // ICU gives a negative code point for ill-formed UTF-8; trimming stops there and the bad bytes
  // stay part of the text. The backward loop is bounded by `begin`, so a text of blanks alone
  // comes out empty and is not walked twice.
  auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (begin < len) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// Fills the field with '0' digits, then puts the value in from the right, three bits a digit.
// Width 8 and value 0660 give "0000660" and a NUL. Digits beyond width - 1 are dropped without
// notice, so the caller must know that the value fits.
void put_octal(char* field, size_t width, uint64_t v) {
  // width - 1 digits and a NUL.
  std::memset(field, '0', width - 1);
  field[width - 1] = '\0';
  for (size_t i = width - 1; i-- > 0 && v != 0; v >>= 3) field[i] = static_cast<char>('0' + (v & 7));
}

}  // namespace

// Components are joined with a backslash, so {"tables", "gtable0", "base"} gives the top directory
// followed by \tables\gtable0\base. Writer and reader must build names alike, because
// read_next_string_entry_from_tar compares the whole name byte for byte.
std::string Backup_entry_name(std::initializer_list<std::string_view> components) {
  std::string name = BACKUP_TOP_DIRECTORY;
  for (std::string_view c : components) {
    name += '\\';
    name += c;
  }
  return name;
}

// The name may fill all 100 bytes of its field, and then no NUL ends it; header_text copes with
// that by stopping at the field's width. Begin_entry refuses longer names with an error before the
// assertion here can fire. Fields that are not set stay NUL, the name prefix among them.
std::string Tar_header_block(std::string_view name, uint64_t size) {
  std::string h(TAR_BLOCK, '\0');
  quarn::Assert(name.size() <= 100);
  std::memcpy(h.data(), name.data(), name.size());
  put_octal(&h[100], 8, 0660);  // mode
  put_octal(&h[108], 8, 0);     // uid
  put_octal(&h[116], 8, 0);     // gid
  bool gnu = false;
  // Eleven octal digits hold 33 bits, so sizes up to 8 GiB less one byte take the plain form. A
  // size of exactly 8 GiB takes base 256: 0x80 in the first byte and, counting from it, 2 in byte
  // 7 and zeros elsewhere.
  if (size < (uint64_t{1} << 33)) {
    put_octal(&h[124], 12, size);
  } else {
    // Base 256: the top bit of the first byte set, the value big-endian.
    gnu = true;
    h[124] = static_cast<char>(0x80);
    for (int i = 11; i >= 1; --i, size >>= 8) h[124 + i] = static_cast<char>(size & 0xFF);
  }
  put_octal(&h[136], 12, 0);  // modification time
  // h[156], the type flag, stays NUL.
  if (gnu) {
    // Eight bytes cover both the magic and the version field. The two forms differ from the sixth
    // byte on, and Tar_reader::Next compares the first five, so it takes either.
    std::memcpy(&h[257], "ustar  ", 8);  // "ustar", two blanks, NUL
  } else {
    std::memcpy(&h[257], "ustar", 6);  // with its NUL
    std::memcpy(&h[263], "00", 2);
  }
  put_octal(&h[329], 8, 0);  // device numbers
  put_octal(&h[337], 8, 0);
  // The checksum: the header's bytes with the field read as blanks.
  std::memset(&h[148], ' ', 8);
  // This has to come last, since the sum covers all the fields set above. At most it is 512 * 255
  // = 130560, octal 377000, which fits the six digits.
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  put_octal(&h[148], 7, sum);  // six digits and a NUL, then the blank
  h[155] = ' ';
  return h;
}

// ---- Tar writer ----

struct Tar_writer::Impl {
  platform::File& file;
  // Position in the file where the next compressed bytes go; it advances in flush_out alone, after
  // a write that succeeded.
  int64_t offset = 0;
  std::vector<unsigned char> out;  // compressed bytes not yet written
  z_stream z{};
  gz_header header{};
  // Set as soon as deflateInit2 has succeeded, so the destructor releases the compressor even when
  // a later step fails, and leaves it alone when nothing was ever written.
  bool z_ready = false;
  // The first failure of the stream. Once set, put and Write return it without touching the
  // compressor, so a caller cannot append good bytes after a gap.
  std::string failed;
  bool in_entry = false;
  uint64_t entry_size = 0;
  uint64_t entry_written = 0;

  explicit Impl(platform::File& f) : file(f) { out.reserve(BACKUP_BUFFER_BYTES); }
  ~Impl() {
    if (z_ready) deflateEnd(&z);
  }

  std::string flush_out() {
    if (out.empty()) return "";
    if (auto e = file.Write_at(out.data(), out.size(), offset)) return e.Text();
    offset += static_cast<int64_t>(out.size());
    out.clear();
    return "";
  }

  // Starts the compressor on first use, then feeds it n bytes and collects what comes out in
  // `out`, which goes to the file whenever it has reached BACKUP_BUFFER_BYTES. What stays below
  // that mark waits for a later call or for the flush in Tar_writer::Close.
  std::string deflate_bytes(const void* data, size_t n, int flush) {
    if (!z_ready) {
      if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return "gzip: cannot start the compressor";
      z_ready = true;
      header.time = 0;
      header.os = 255;
      // zlib keeps the pointer and reads the header when the first deflate call writes it out, so
      // the header is a member rather than a local and must be set before that call.
      if (deflateSetHeader(&z, &header) != Z_OK) return "gzip: cannot set the header";
    }
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = static_cast<uInt>(n);
    unsigned char chunk[BACKUP_BUFFER_BYTES];
    for (;;) {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return "gzip: compressor failure";
      const size_t produced = sizeof chunk - z.avail_out;
      out.insert(out.end(), chunk, chunk + produced);
      if (out.size() >= BACKUP_BUFFER_BYTES)
        if (std::string e = flush_out(); !e.empty()) return e;
      // A full chunk may mean that more output is waiting inside zlib, so without Z_FINISH the
      // loop ends only when the input is used up and the chunk has room left. With Z_FINISH it
      // goes on to Z_STREAM_END, which comes after the trailer. For an empty write deflate can
      // report Z_BUF_ERROR; that means no progress, not a failure, and the loop ends on the same
      // test.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return "";
    }
  }
};

Tar_writer::Tar_writer(platform::File& file) : impl_(std::make_unique<Impl>(file)) {}
Tar_writer::~Tar_writer() = default;

std::string Tar_writer::put(const void* data, size_t n, bool final_block) {
  Impl& m = *impl_;
  if (!m.failed.empty()) return m.failed;
  if (std::string e = m.deflate_bytes(data, n, final_block ? Z_FINISH : Z_NO_FLUSH); !e.empty()) m.failed = e;
  return m.failed;
}

// Closes the current entry, if there is one, by padding it to a whole block. The header has
// already announced the size, so an entry with fewer bytes cannot be mended and fails the whole
// stream.
std::string Tar_writer::finish_entry() {
  Impl& m = *impl_;
  if (!m.in_entry) return "";
  if (m.entry_written != m.entry_size) {
    m.failed = quarn::Sprintf("tar: entry closed after %d of %d bytes", m.entry_written, m.entry_size);
    return m.failed;
  }
  m.in_entry = false;
  // The outer remainder keeps a whole number of blocks from gaining an extra one: 1000 bytes need
  // 24 more, while 1024 bytes and an empty entry need none.
  const size_t pad = (TAR_BLOCK - m.entry_size % TAR_BLOCK) % TAR_BLOCK;
  static const char zeros[TAR_BLOCK] = {};
  return pad ? put(zeros, pad, false) : "";
}

// Ends the entry before it, so callers never close entries themselves. The size must be known
// here, because the header goes out ahead of the data and is not revisited.
std::string Tar_writer::Begin_entry(std::string_view name, uint64_t size) {
  if (std::string e = finish_entry(); !e.empty()) return e;
  if (name.size() > 100) return impl_->failed = "tar: entry name longer than 100 bytes";
  const std::string h = Tar_header_block(name, size);
  if (std::string e = put(h.data(), h.size(), false); !e.empty()) return e;
  impl_->in_entry = true;
  impl_->entry_size = size;
  impl_->entry_written = 0;
  return "";
}

std::string Tar_writer::Write(const void* data, size_t n) {
  Impl& m = *impl_;
  if (!m.failed.empty()) return m.failed;
  // entry_written never exceeds entry_size, so the subtraction cannot wrap. Testing before
  // anything is compressed keeps a source that yields too much from running into the next header.
  if (!m.in_entry || n > m.entry_size - m.entry_written)
    return m.failed = "tar: write beyond the entry's size";
  m.entry_written += n;
  return put(data, n, false);
}

// Pads the last entry, writes the two zero blocks that end a tar archive, and finishes the gzip
// stream with them. The remaining compressed bytes reach the file only through flush_out here, so
// the file must not be committed before this has returned an empty text.
std::string Tar_writer::Close() {
  if (std::string e = finish_entry(); !e.empty()) return e;
  static const char zeros[2 * TAR_BLOCK] = {};
  if (std::string e = put(zeros, sizeof zeros, true); !e.empty()) return e;
  if (std::string e = impl_->flush_out(); !e.empty()) return impl_->failed = e;
  return "";
}

// ---- Writing routines ----

Err write_string_to_tar(std::string_view name, std::string_view text, Tar_writer& w) {
  if (std::string e = w.Begin_entry(name, text.size()); !e.empty()) return backup_error(e);
  if (std::string e = w.Write(text.data(), text.size()); !e.empty()) return backup_error(e);
  return nullptr;
}

namespace {

class File_source final : public Byte_source {
 public:
  explicit File_source(const platform::File& f) : f_(f) {}
  std::pair<size_t, std::string> Read(void* buf, size_t n) override {
    auto [got, e] = f_.Read_at(buf, n, offset_);
    if (e) return {0, e.Text()};
    offset_ += static_cast<int64_t>(got);
    return {got, ""};
  }

 private:
  const platform::File& f_;
  int64_t offset_ = 0;
};

class Tar_sink final : public Byte_sink {
 public:
  explicit Tar_sink(Tar_writer& w) : w_(w) {}
  std::pair<size_t, std::string> Write(const void* data, size_t n) override {
    std::string e = w_.Write(data, n);
    return {e.empty() ? n : 0, e};
  }

 private:
  Tar_writer& w_;
};

}  // namespace

// Copies until the source returns no bytes and no error. Bytes that arrive together with an error
// are passed on first, so the count tells what the sink took. Check_keepalive runs after each
// buffer, and its error ends the copy between two buffers.
std::pair<int64_t, Err> copy_buffer(quarn::Context& ctx, Byte_sink& w, Byte_source& r) {
  std::vector<char> buf(BACKUP_BUFFER_BYTES);
  int64_t count = 0;
  for (;;) {
    auto [got, rerr] = r.Read(buf.data(), buf.size());
    if (got > 0) {
      auto [put, werr] = w.Write(buf.data(), got);
      count += static_cast<int64_t>(put);
      if (!werr.empty()) return {count, copy_error(werr)};
      if (put < got) return {count, copy_error("short write")};
    }
    if (!rerr.empty()) return {count, copy_error(rerr)};
    if (got == 0) return {count, nullptr};
    if (Err e = ctx.Check_keepalive()) return {count, e};
  }
}

// The size is read first because the tar header needs it, and the file is then streamed in
// buffers. A base table has the entry name "base" and must come with index_no 0; an index is named
// by its place in Table_texts::indexes.
Err write_tabledef_to_tar(quarn::Context& ctx, int64_t table_no, const quarn::Tabledef& td, int64_t index_no,
                          Tar_writer& w) {
  const bool base = td.Td_type == quarn::TD_TYPE_BASE_TABLE;
  if (base) quarn::Assert(index_no == 0);
  auto [file, oerr] = platform::Open_file(td.Td_file_path, platform::Open_mode::READ_ONLY);
  if (oerr) return backup_error(oerr.Text());
  auto [size, serr] = file.Size();
  if (serr) return backup_error(serr.Text());
  const std::string gtable = quarn::Sprintf("gtable%d", table_no);
  const std::string name = base ? Backup_entry_name({"tables", gtable, "base"})
                                : Backup_entry_name({"tables", gtable, quarn::Sprintf("index%d", index_no)});
  if (std::string e = w.Begin_entry(name, static_cast<uint64_t>(size)); !e.empty()) return backup_error(e);
  File_source src(file);
  Tar_sink sink(w);
  auto [copied, cerr] = copy_buffer(ctx, sink, src);
  if (cerr) return cerr;
  // Catches a file that gave fewer bytes than its size promised. One that gives more has already
  // been refused by Tar_writer::Write.
  if (copied != size)
    return backup_error(quarn::Sprintf("file length mismatch (%d != %d) for backup %s", copied, size, td.Td_file_path));
  return nullptr;
}

// Shared by Check_text_entry and read_next_string_entry_from_tar, so the refusal before writing
// and the one while reading state the limit in the same words.
std::string Over_entry_limit_text(int64_t size, int64_t limit) {
  return quarn::Sprintf("%d bytes, over the entry limit of %d", size, limit);
}

// Measures the text without writing anything. With `lines` set, each line is measured with its
// newline, and a last line without one still counts: "ab\ncd" has lines of 3 and 2 bytes. An empty
// text passes. The entry, its owner and the limit go into the error's further information.
Err Check_text_entry(std::string_view name, std::string_view text, int64_t limit, bool lines,
                     std::string_view owner) {
  auto refused = [&](const std::string& why) {
    Err e = backup_error("entry too long for RESTORE, no archive written");
    e->More_info("Entry \"%s\"%s: %s.", std::string(name), std::string(owner), why);
    return e;
  };
  const int64_t size = static_cast<int64_t>(text.size());
  if (size > limit)
    return refused(Over_entry_limit_text(size, limit) + " bytes that RESTORE reads");
  if (!lines) return nullptr;
  int64_t line_no = 0;
  for (size_t at = 0; at < text.size();) {
    ++line_no;
    const size_t nl = text.find('\n', at);
    const size_t len = (nl == std::string_view::npos ? text.size() : nl + 1) - at;
    if (static_cast<int64_t>(len) > SECTION_LINE_LIMIT)
      return refused(quarn::Sprintf("line %d of %d bytes, over the line limit of %d bytes that RESTORE reads",
                                    line_no, static_cast<int64_t>(len), SECTION_LINE_LIMIT));
    at += len;
  }
  return nullptr;
}

Table_texts Table_archive_texts(std::string_view database_name, const dict::Backup_gtabledef_item& item,
                                const quarn::Collator& coll) {
  const quarn::GTabledef& g = *item.Gt_gtabledef;
  Table_texts t;
  t.script = dict::Sql_creation_script_table(database_name, "dbo", g, "", coll, dict::Table_script_form::ARCHIVE);
  t.script += '\n';
  // The position an index gets here is its number throughout the archive: indexes[1] is listed as
  // index1:[name] in index2file, and its file becomes the entry index1 of the same table.
  // Reordering the vector after index2file is made would pair names with the wrong files.
  for (const auto& [name, td] : g.Indexmap) t.indexes.push_back(td);
  // Byte order first, so names the collator holds equal keep one order.
  std::sort(t.indexes.begin(), t.indexes.end(),
            [](const quarn::Tabledef_ref& a, const quarn::Tabledef_ref& b) { return a->Td_index_name < b->Td_index_name; });
  std::stable_sort(t.indexes.begin(), t.indexes.end(), [&](const quarn::Tabledef_ref& a, const quarn::Tabledef_ref& b) {
    return coll.Compare(a->Td_index_name, b->Td_index_name) < 0;
  });
  for (size_t j = 0; j < t.indexes.size(); ++j)
    t.index2file += quarn::Sprintf("index%d:[%s]\n", static_cast<int64_t>(j), t.indexes[j]->Td_index_name);
  // A principal gets up to two lines, the grant before the deny; a mask of 0 gives no line, so a
  // table without permissions has an empty text, which is still written as an entry.
  for (const dict::Backup_permission& p : item.Gt_permissions) {
    if (p.Pm_grant != 0)
      t.permissions += quarn::Sprintf("principal:[%s];grant:[%s]\n", p.Pm_principal, Permission_letters(p.Pm_grant));
    if (p.Pm_deny != 0)
      t.permissions += quarn::Sprintf("principal:[%s];deny:[%s]\n", p.Pm_principal, Permission_letters(p.Pm_deny));
  }
  return t;
}

Err Check_table_texts(int64_t table_no, const dict::Backup_gtabledef_item& item, const Table_texts& t) {
  const std::string gtable = quarn::Sprintf("gtable%d", table_no);
  const std::string owner = quarn::Sprintf(" (table [dbo].[%s])", item.Gt_gtabledef->Gtable_name);
  if (Err e = Check_text_entry(Backup_entry_name({"tables", gtable, "script"}), t.script, SCRIPT_ENTRY_LIMIT, false,
                               owner))
    return e;
  if (Err e = Check_text_entry(Backup_entry_name({"tables", gtable, "index2file"}), t.index2file,
                               SECTION_ENTRY_LIMIT, true, owner))
    return e;
  return Check_text_entry(Backup_entry_name({"tables", gtable, "permissions"}), t.permissions, SECTION_ENTRY_LIMIT,
                          true, owner);
}

// The order of the entries is part of the format: script, index2file, base, the indexes by number,
// permissions. The text readers accept nothing but the very next entry under the expected name, so
// a change of order here needs the same change in the restoring code.
Err write_gtabledef_to_tar(quarn::Context& ctx, const dict::Backup_gtabledef_item& item, int64_t table_no,
                           const Table_texts& texts, Tar_writer& w) {
  const quarn::GTabledef& g = *item.Gt_gtabledef;
  const std::string gtable = quarn::Sprintf("gtable%d", table_no);
  if (Err e = write_string_to_tar(Backup_entry_name({"tables", gtable, "script"}), texts.script, w)) return e;
  if (Err e = write_string_to_tar(Backup_entry_name({"tables", gtable, "index2file"}), texts.index2file, w)) return e;
  if (Err e = write_tabledef_to_tar(ctx, table_no, *g.Base, 0, w)) return backup_error(e);
  for (size_t j = 0; j < texts.indexes.size(); ++j)
    if (Err e = write_tabledef_to_tar(ctx, table_no, *texts.indexes[j], static_cast<int64_t>(j), w)) return e;
  return write_string_to_tar(Backup_entry_name({"tables", gtable, "permissions"}), texts.permissions, w);
}

// ---- Tar reader ----

struct Tar_reader::Impl {
  platform::File& file;
  int64_t offset = 0;
  z_stream z{};
  bool z_ready = false;
  bool stream_end = false;
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  // Nothing is waiting when the two are equal, and inflate_some may be called only then, because
  // it overwrites `out` from the start.
  size_t out_pos = 0, out_len = 0;  // decompressed bytes not yet taken
  std::string failed;
  // Asked before each buffer is decompressed. An error it returns is kept in `stopped`, and
  // `failed` is set too, so callers that see only a text still fail and can fetch the real error
  // through Stopped().
  std::function<Err()> poll;
  Err stopped;
  // The current entry: its data not yet read, then its padding.
  bool in_entry = false;
  uint64_t left = 0;
  uint64_t padding = 0;
  bool at_end = false;  // the end blocks were read

  explicit Impl(platform::File& f) : file(f), in(BACKUP_BUFFER_BYTES), out(BACKUP_BUFFER_BYTES) {}
  ~Impl() {
    if (z_ready) inflateEnd(&z);
  }

  // Refills the compressed input; false at the end of the file.
  bool refill() {
    // Overwrites `in` from its start, so it may run only when zlib has used up the input; both
    // callers test avail_in first.
    auto [got, e] = file.Read_at(in.data(), in.size(), offset);
    if (e) {
      failed = e.Text();
      return false;
    }
    offset += static_cast<int64_t>(got);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    return got > 0;
  }

  // The next decompressed bytes into out; false at the stream's end or on
  // a failure (then `failed` says which).
  bool inflate_some() {
    if (!failed.empty() || stream_end) return false;
    if (poll) {
      if ((stopped = poll())) {
        failed = "stopped";
        return false;
      }
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Runs until at least one byte has come out, since a gzip header or a small piece of input may
    // yield none. Z_BUF_ERROR only means that zlib could not go on with what it had, and the next
    // round refills the input.
    while (z.avail_out == out.size()) {
      if (z.avail_in == 0 && !refill()) {
        if (failed.empty()) failed = "gzip stream ends early";
        return false;
      }
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // zlib reports the end only after the trailer's checksum and length have matched the data.
        stream_end = true;
        // Nothing may follow the one stream.
        if (z.avail_in != 0 || refill()) {
          if (failed.empty()) failed = "data after the gzip stream";
          return false;
        }
        if (!failed.empty()) return false;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        failed = std::string("gzip: ") + (z.msg ? z.msg : "data error");
        return false;
      }
    }
    out_pos = 0;
    out_len = out.size() - z.avail_out;
    // False with `failed` empty is the plain end of the stream; callers tell it from an error by
    // looking at `failed`.
    return out_len > 0;
  }

  // Up to n decompressed bytes (fewer only at the stream's end or on a
  // failure); data may be null to skip them.
  size_t take(void* data, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (out_pos == out_len && !inflate_some()) break;
      const size_t k = std::min(n - got, out_len - out_pos);
      if (data) std::memcpy(static_cast<unsigned char*>(data) + got, out.data() + out_pos, k);
      out_pos += k;
      got += k;
    }
    return got;
  }

  // Skips what is left of the current entry, its padding included.
  bool finish_entry() {
    if (!in_entry) return true;
    // A compressed stream cannot be jumped over, so the rest is decompressed and dropped, in
    // pieces of at most one buffer. The sum cannot overflow: Next admits sizes up to INT64_MAX,
    // and the padding is below 512.
    const uint64_t n = left + padding;
    for (uint64_t skipped = 0; skipped < n;) {
      const size_t k = take(nullptr, static_cast<size_t>(std::min<uint64_t>(n - skipped, BACKUP_BUFFER_BYTES)));
      if (k == 0) {
        if (failed.empty()) failed = "gzip stream ends inside an entry";
        return false;
      }
      skipped += k;
    }
    in_entry = false;
    left = padding = 0;
    return true;
  }
};

namespace {

bool all_zero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// A NUL-ended field of the header.
std::string header_text(const unsigned char* h, size_t from, size_t width) {
  const char* p = reinterpret_cast<const char*>(h + from);
  size_t n = 0;
  while (n < width && p[n] != '\0') ++n;
  return std::string(p, n);
}

// An octal field (leading blanks, digits, then NUL or blanks), or the
// base-256 form of a size; false when it is neither.
bool header_number(const unsigned char* h, size_t from, size_t width, uint64_t& v) {
  v = 0;
  if (h[from] & 0x80) {
    // Base 256, big-endian, positive: the first byte's other bits must be 0.
    if (h[from] != 0x80) return false;
    for (size_t i = 1; i < width; ++i) {
      // Stops before the shift would push bits out at the top. The octal branch does the same with
      // its test on bit 60, so an overlong number is refused rather than wrapped to a small one.
      if (v >> 56) return false;
      v = v << 8 | h[from + i];
    }
    return true;
  }
  size_t i = 0;
  while (i < width && h[from + i] == ' ') ++i;
  size_t digits = 0;
  for (; i < width && h[from + i] >= '0' && h[from + i] <= '7'; ++i, ++digits) {
    if (v >> 60) return false;
    v = v << 3 | static_cast<uint64_t>(h[from + i] - '0');
  }
  for (; i < width; ++i)
    if (h[from + i] != ' ' && h[from + i] != '\0') return false;
  return digits > 0;
}

}  // namespace

Tar_reader::Tar_reader(platform::File& file) : impl_(std::make_unique<Impl>(file)) {}
Tar_reader::~Tar_reader() = default;

void Tar_reader::Set_poll(std::function<Err()> poll) { impl_->poll = std::move(poll); }
const Err& Tar_reader::Stopped() const { return impl_->stopped; }

std::string Tar_reader::Open() {
  Impl& m = *impl_;
  unsigned char magic[2] = {};
  // Reads at position 0 without moving the Impl's offset, so decompression still begins with these
  // two bytes. A file shorter than that is reported as not being gzip.
  auto [got, e] = m.file.Read_at(magic, 2, 0);
  if (e) return failure_ = e.Text();
  if (got < 2 || magic[0] != 0x1f || magic[1] != 0x8b) return failure_ = "not a gzip stream";
  if (inflateInit2(&m.z, 15 + 16) != Z_OK) return failure_ = "gzip: cannot start the decompressor";
  m.z_ready = true;
  return "";
}

// Moves to the next entry, first skipping whatever the caller left unread of the current one, and
// checks the header before any of its values is used. Once the end blocks have been read, further
// calls keep returning END.
Tar_reader::Next_t Tar_reader::Next() {
  Impl& m = *impl_;
  if (m.at_end) return Next_t::END;
  if (!m.z_ready) {
    failure_ = "the archive is not open";
    return Next_t::FAILED;
  }
  auto fail = [&](std::string why) {
    // A failure of the file or of the gzip layer is the cause and the tar message only its effect,
    // so the former is shown when there is one.
    failure_ = m.failed.empty() ? std::move(why) : m.failed;
    return Next_t::FAILED;
  };
  if (!m.finish_entry()) return fail("");
  unsigned char h[TAR_BLOCK];
  const size_t got = m.take(h, TAR_BLOCK);
  if (got < TAR_BLOCK)
    return fail(got == 0 ? "tar: the archive ends without its end blocks" : "tar: a header cut short");
  if (all_zero(h, TAR_BLOCK)) {
    // The end: a second zero block, then only zeros.
    if (m.take(h, TAR_BLOCK) < TAR_BLOCK) return fail("tar: the archive ends inside its end blocks");
    if (!all_zero(h, TAR_BLOCK)) return fail("tar: a zero block between entries");
    m.at_end = true;
    return Next_t::END;
  }
  // The checksum: the header's bytes with its own field read as blanks.
  uint64_t stored = 0;
  if (!header_number(h, 148, 8, stored)) return fail("tar: header without a checksum");
  uint64_t sum = 0;
  for (size_t i = 0; i < TAR_BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  if (sum != stored) return fail("tar: header checksum mismatch");
  if (std::memcmp(h + 257, "ustar", 5) != 0) return fail("tar: not a ustar header");
  if (h[156] != '\0' && h[156] != '0') return fail("tar: entry is not a regular file");
  uint64_t size = 0;
  // The base-256 form can carry sizes up to 64 bits, while Entry_size is signed; larger values are
  // refused here so that the conversion below stays positive.
  if (!header_number(h, 124, 12, size) || size > static_cast<uint64_t>(INT64_MAX))
    return fail("tar: header with a bad size");
  std::string name = header_text(h, 0, 100);
  if (const std::string prefix = header_text(h, 345, 155); !prefix.empty()) name = prefix + "/" + name;
  name_ = std::move(name);
  size_ = static_cast<int64_t>(size);
  m.in_entry = true;
  m.left = size;
  m.padding = (TAR_BLOCK - size % TAR_BLOCK) % TAR_BLOCK;
  return Next_t::ENTRY;
}

// Returns no more than the current entry holds; zero bytes with an empty text mean that its data
// is finished, or that there is no current entry. `left` is reduced even on a failure, so it
// always matches what has been taken from the stream.
std::pair<size_t, std::string> Tar_reader::Read(void* buf, size_t n) {
  Impl& m = *impl_;
  if (!m.in_entry || m.left == 0) return {0, ""};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, m.left));
  const size_t got = m.take(buf, want);
  m.left -= got;
  if (got < want) {
    failure_ = m.failed.empty() ? "gzip stream ends early" : m.failed;
    return {got, failure_};
  }
  return {got, ""};
}

// Needed after the last entry, even when the caller is done reading: extra entries, stray bytes
// after the end blocks and a bad gzip trailer come to light here. An entry still open is skipped
// by Next. On a reader that was never opened it does nothing.
std::string Tar_reader::Close() {
  Impl& m = *impl_;
  if (!m.z_ready) return "";
  if (!m.at_end) {
    const Next_t next = Next();
    if (next == Next_t::FAILED) return failure_;
    if (next == Next_t::ENTRY) return failure_ = "tar: entries after the last one read";
  }
  // After the end blocks: zeros to the end of the stream (a tar record's
  // padding), whose trailer is then checked.
  while (m.out_pos < m.out_len || m.inflate_some()) {
    if (!all_zero(m.out.data() + m.out_pos, m.out_len - m.out_pos))
      return failure_ = "non-zero data after the tar end blocks";
    m.out_pos = m.out_len;
  }
  if (!m.failed.empty()) {
    failure_ = m.failed == "gzip stream ends early" ? "gzip stream ends early, after the tar end blocks" : m.failed;
    return failure_;
  }
  return "";
}

// ---- Reading routines ----

std::pair<pair_of_strings, Err> eat_key_value_pair(std::string_view section, std::string_view text,
                                                   std::string* rest) {
  // Takes one pair off the front and leaves the remainder in `rest`. From
  // "user:[bob];for_login:[b1]" it returns user and bob, with for_login:[b1] left over. White
  // space is allowed around the key and the separators, but inside the brackets it belongs to the
  // value. `text` must not be a view of `rest`, which is cleared first.
  rest->clear();
  std::string_view t = trim(text);
  if (t.empty()) return {{}, section_error(section, "no key:[value] pair in empty string")};
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return {{}, section_error(section, "colon expected in key:[value] pair")};
  const std::string_view key = trim(t.substr(0, colon));
  if (key.empty()) return {{}, section_error(section, "key cannot be empty string")};
  if (key.find_first_of(";[]") != std::string_view::npos)
    return {{}, section_error(section, "semicolon or brackets are not allowed in key string")};
  std::string_view after = trim(t.substr(colon + 1));
  if (after.empty() || after.front() != '[')
    return {{}, section_error(section, "opening bracket expected in key:[value] pair")};
  // The value ends at the first closing bracket; a semicolon, a colon or an opening bracket before
  // it is plain text.
  const size_t close = after.find(']');
  if (close == std::string_view::npos)
    return {{}, section_error(section, "closing bracket expected in key:[value] pair")};
  pair_of_strings p{std::string(key), std::string(after.substr(1, close - 1))};
  std::string_view tail = trim(after.substr(close + 1));
  if (tail.empty() || tail == ";") return {p, nullptr};
  if (tail.front() == ';') {
    *rest = std::string(trim(tail.substr(1)));
    return {p, nullptr};
  }
  return {{}, section_error(section, "semicolon expected to separate key:[value] pairs")};
}

std::pair<std::map<std::string, std::string>, Err> map_from_backup_line(std::string_view section,
                                                                         std::string_view line) {
  // An empty or blank line gives an empty map without an error. When a key comes twice, the later
  // value replaces the earlier one.
  std::map<std::string, std::string> m;
  std::string text(trim(line));
  while (!text.empty()) {
    std::string rest;
    auto [p, err] = eat_key_value_pair(section, text, &rest);
    if (err) return {{}, err};
    m[p.key] = p.val;
    text = std::move(rest);
  }
  return {m, nullptr};
}

// The entry must be the very next one, under exactly this name; nothing is searched for. The
// announced size is held against the limit before memory is reserved for it, so a header alone
// cannot make the server allocate more than the limit.
std::pair<std::string, Err> read_next_string_entry_from_tar(std::string_view name, Tar_reader& r, int64_t limit) {
  switch (r.Next()) {
    case Tar_reader::Next_t::END: return {"", section_error(name, "entry not found")};
    case Tar_reader::Next_t::FAILED: return {"", section_error(name, r.Failure())};
    case Tar_reader::Next_t::ENTRY: break;
  }
  if (r.Entry_name() != name) return {"", section_error(name, quarn::Sprintf("got %s instead", r.Entry_name()))};
  if (r.Entry_size() > limit) return {"", section_error(name, Over_entry_limit_text(r.Entry_size(), limit))};
  std::string data;
  data.reserve(static_cast<size_t>(r.Entry_size()));
  char buf[8192];
  for (;;) {
    auto [got, e] = r.Read(buf, sizeof buf);
    if (!e.empty()) return {"", section_error(name, e)};
    if (got == 0) break;
    data.append(buf, got);
  }
  return {data, nullptr};
}

// For entries of one line, such as db_owner:[sa], which gives sa for the key db_owner. The first
// pair alone is looked at, and its key must match exactly.
std::pair<std::string, Err> read_next_key_value_entry_from_tar(std::string_view name, std::string_view key,
                                                               Tar_reader& r) {
  auto [text, err] = read_next_string_entry_from_tar(name, r, ONE_LINE_ENTRY_LIMIT);
  if (err) return {"", err};
  std::string rest;
  auto [p, perr] = eat_key_value_pair(name, text, &rest);
  if (perr) return {"", perr};
  if (p.key != key) return {"", section_error(name, quarn::Sprintf("key %s not found", key))};
  return {p.val, nullptr};
}

namespace {

class File_sink final : public Byte_sink {
 public:
  explicit File_sink(platform::File& f) : f_(f) {}
  std::pair<size_t, std::string> Write(const void* data, size_t n) override {
    if (auto e = f_.Write_at(data, n, offset_)) return {0, e.Text()};
    offset_ += static_cast<int64_t>(n);
    return {n, ""};
  }

 private:
  platform::File& f_;
  int64_t offset_ = 0;
};

// Page by page from the current entry into the sink, each page's four
// identifiers rewritten to the table's.
// With no table, nothing is rewritten.
std::pair<int64_t, Err> copy_and_adjust_pages(quarn::Context& ctx, Byte_sink& w, Tar_reader& r,
                                              const quarn::Tabledef* td, std::string_view name,
                                              const Page_check& check) {
  // One page buffer serves the whole entry, so memory use does not grow with the table. The count
  // returned is in bytes taken by the sink, not in pages.
  cache::Page page;
  int64_t count = 0;
  for (int64_t page_no = 0;; ++page_no) {
    size_t have = 0;
    while (have < cache::PAGE_SIZE) {
      auto [got, e] = r.Read(page.Pg_canvas.data() + have, cache::PAGE_SIZE - have);
      if (!e.empty()) return {count, entry_copy_error(name, e)};
      if (got == 0) break;
      have += got;
    }
    if (have == 0) return {count, nullptr};
    if (check && have == cache::PAGE_SIZE) {
      // The check sees the page as the archive holds it, before its identifiers are replaced and
      // before any of it is written.
      if (std::string why = check(page_no, page); !why.empty()) return {count, section_error(name, why)};
    }
    if (td) {
      page.put<int64_t>(cache::off::TBLID, td->Td_tblid);
      page.put<int64_t>(cache::off::DBID, td->Td_dbid);
      page.put<int64_t>(cache::off::SCHID, td->Td_schid);
      page.put<int64_t>(cache::off::BASE_GTBLID, td->Td_base_gtblid);
    }
    auto [put, werr] = w.Write(page.Pg_canvas.data(), have);
    count += static_cast<int64_t>(put);
    if (!werr.empty()) return {count, copy_error(werr)};
    if (put < have) return {count, copy_error("short write")};
    // An entry may end only between two pages. If it holds two pages and a half, both full pages
    // are checked and written, the half is written unchecked, and the copy then fails here, so the
    // caller must discard the target on an error.
    if (have < cache::PAGE_SIZE) return {count, entry_copy_error(name, "unexpected end of data inside a page")};
    if (Err e = ctx.Check_keepalive()) return {count, e};
  }
}

}  // namespace

// Overwrites the table's existing file from its start with the current entry, putting in the
// identifiers of `td`. Next must have returned that entry already: without one, Read yields
// nothing and the result is 0 bytes and no error. Success is reported only after the file has been
// synced and closed.
std::pair<int64_t, Err> restore_backup_tablefile(quarn::Context& ctx, std::string_view name,
                                                 const quarn::Tabledef& td, Tar_reader& r, const Page_check& check) {
  // The pages are written outside any journal: the journals still waiting
  // for a checkpoint (the CREATE TABLE's among them) reach the files first,
  // or a replay would write their older images over these.
  cache::WORKERS_JOURNALS.Checkpoint();
  auto [file, oerr] = platform::Open_file(td.Td_file_path, platform::Open_mode::READ_WRITE);
  if (oerr) return {0, section_error(name, oerr.Text())};
  File_sink sink(file);
  auto [count, err] = copy_and_adjust_pages(ctx, sink, r, &td, name, check);
  if (err) return {count, err};
  if (auto e = file.Sync()) return {count, section_error(name, e.Text())};
  if (auto e = file.Close()) return {count, section_error(name, e.Text())};
  return {count, nullptr};
}

// Runs the page check over the current entry without changing a byte. With `keep` null the pages
// are dropped after the check; otherwise they go to that file from position 0, and syncing it is
// left to the caller.
std::pair<int64_t, Err> scan_page_entry(quarn::Context& ctx, std::string_view name, Tar_reader& r,
                                        const Page_check& check, platform::File* keep) {
  class Null_sink final : public Byte_sink {
   public:
    std::pair<size_t, std::string> Write(const void*, size_t n) override { return {n, ""}; }
  } nothing;
  if (keep == nullptr) return copy_and_adjust_pages(ctx, nothing, r, nullptr, name, check);
  File_sink sink(*keep);
  return copy_and_adjust_pages(ctx, sink, r, nullptr, name, check);
}

// The inverse of Permission_letters: "SUD" gives 1 + 2 + 8 = 11. The order of the letters and
// repeats make no difference, and other characters are skipped without an error.
uint16_t rt_permissions_table(std::string_view letters) {
  uint16_t bits = 0;
  for (char c : letters) {
    switch (c) {
      case 'S': bits |= 1; break;
      case 'U': bits |= 2; break;
      case 'I': bits |= 4; break;
      case 'D': bits |= 8; break;
      default: break;
    }
  }
  return bits;
}

// The letters come out in the fixed order S, U, I, D, so equal masks give equal archive texts: 11
// gives "SUD", and 0 gives an empty text.
std::string Permission_letters(uint16_t bits) {
  std::string s;
  if (bits & 1) s += 'S';
  if (bits & 2) s += 'U';
  if (bits & 4) s += 'I';
  if (bits & 8) s += 'D';
  return s;
}

}  // namespace stmt
