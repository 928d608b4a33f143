// BULK INSERT: a delimited text file into one table.
//
// Reading chain:
//   the file (opened where its path was checked) -> 64 KiB reads -> the
//   code-page decoder into UTF-8 (none for UTF-8 and raw) -> the row
//   splitter (lines, or a custom terminator before a line end) -> fields
//   cut at the field terminator -> one reused row of column slots ->
//   the base table and its indexes in the session's write cache
//
// Invariants:
//  - No allocation per row: the row slots, the scratch text and the
//    insertion work areas serve every row; the splitter's buffer holds at
//    most one read plus one row (a row with its terminator is at most
//    65,536 bytes).
//  - All or nothing: rows are DRAFT pages until the end step commits them
//    (when no transaction is open); a failing row returns at once, and the
//    session drops the write cache with the error, so the table is as it
//    was and no row is ever half inserted.
//  - Every failure of a row names the file as written and the row number.
//  - A text field is valid UTF-8 after decoding, or the row is refused: a
//    file that is not text in its code page never reaches a column.  A
//    decoding failure is reported at the row that holds it: the text
//    decoded before it is read first.
//  - A VARBINARY field is read whole up to the longest value (8,000 bytes,
//    16,002 characters of hexadecimal text), so every value that BULK
//    EXPORT writes comes back.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "cache/wcache.h"
#include "csr/csr.h"
#include "data/record.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "data/text.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/text_encoding.h"
#include "quarn/utf8.h"
#include "stmt/bulk.h"
#include "stmt/code_page.h"
#include "stmt/dml.h"
#include "stmt/file_paths.h"

namespace stmt {

using quarn::Err;

namespace {

constexpr size_t READ_BYTES = 65536;
constexpr size_t MAX_ROW_BYTES = 65536;  // a row with its terminator and line end
constexpr int64_t PROGRESS_EVERY = 100000;
// "0x" and two digits a byte of the longest VARBINARY value.
constexpr uint16_t HEX_SCRATCH_CHARS = 2 + 2 * 8000;

Err general(quarn::Message_id_t id) { return quarn::New_Error(quarn::ERROR_GENERAL, id, quarn::ERROR_BATCH_ABORT); }

// An error that a conversion or the storage engine made, extended with the
// file and row.  It is copied first: an error held by a slot may be shared.
Err with_file_and_line(const Err& e, const std::string& file, uint64_t line) {
  auto copy = std::make_shared<quarn::Error>(*e);
  copy->More_info("File \"%s\", line %d.", file, static_cast<int64_t>(line));
  return copy;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

// The rows of the file, decoded, one at a time.
class Row_splitter {
 public:
  Row_splitter(platform::File& f, std::unique_ptr<quarn::Text_decoder> decoder, const std::string& rowterminator)
      : file_(f), decoder_(std::move(decoder)) {
    quarn::Assert(!rowterminator.empty() && rowterminator.back() == '\n');
    // The terminator text before the line end; a CR right before the LF
    // is part of the line end.
    std::string_view t(rowterminator);
    t.remove_suffix(1);
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    term_ = t;
    buf_.reserve(READ_BYTES + MAX_ROW_BYTES);
  }

  enum Outcome { ROW, END, FAILED };

  // ROW: `row` holds the next row's bytes until the next call.  FAILED:
  // `failure` holds the reason (empty for a last row without terminator,
  // which is error 1477).
  Outcome Next(std::string_view& row, std::string& failure) {
    // Drop what the previous row consumed, keeping the buffer bounded.
    if (start_ > 0 && (start_ >= buf_.size() || start_ > READ_BYTES)) {
      buf_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    for (;;) {
      const char* base = buf_.data();
      while (scan_ < buf_.size()) {
        const void* hit = std::memchr(base + scan_, '\n', buf_.size() - scan_);
        if (hit == nullptr) {
          scan_ = buf_.size();
          break;
        }
        const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - base);
        scan_ = lf + 1;
        if (lf + 1 - start_ > MAX_ROW_BYTES) return too_long(failure);
        size_t e = lf;
        if (e > start_ && base[e - 1] == '\r') --e;
        if (term_.empty()) {
          row = std::string_view(base + start_, e - start_);
          start_ = lf + 1;
          return ROW;
        }
        std::string_view before(base + start_, e - start_);
        if (before.size() >= term_.size() && before.substr(before.size() - term_.size()) == term_) {
          row = before.substr(0, before.size() - term_.size());
          start_ = lf + 1;
          return ROW;
        }
        // This line end belongs to the row: look for the next.
      }
      if (buf_.size() - start_ > MAX_ROW_BYTES) return too_long(failure);
      if (eof_) {
        if (start_ == buf_.size()) return END;
        if (!term_.empty()) {
          failure.clear();
          return FAILED;
        }
        size_t e = buf_.size();
        if (e > start_ && base[e - 1] == '\r') --e;
        row = std::string_view(base + start_, e - start_);
        start_ = buf_.size();
        return ROW;
      }
      if (!fill(failure)) return FAILED;
    }
  }

 private:
  Outcome too_long(std::string& failure) {
    failure = "the row is longer than 65536 bytes";
    return FAILED;
  }

  // Appends the next read, decoded; false with the failure's text.  A
  // decoding failure waits until the text before it has been taken.
  bool fill(std::string& failure) {
    if (!decode_failure_.empty()) {
      failure = decode_failure_;
      return false;
    }
    char in[READ_BYTES];
    auto [n, err] = file_.Read_at(in, sizeof in, offset_);
    if (err) {
      failure = File_failure_text(err);
      return false;
    }
    offset_ += static_cast<int64_t>(n);
    if (n == 0) eof_ = true;
    if (!decoder_) {
      buf_.append(in, n);
      return true;
    }
    std::string f = decoder_->Decode(std::string_view(in, n), eof_, buf_);
    if (!f.empty()) {
      decode_failure_ = std::move(f);
      eof_ = false;  // what follows the failure is never read
    }
    return true;
  }

  platform::File& file_;
  std::unique_ptr<quarn::Text_decoder> decoder_;
  std::string term_;
  std::string buf_;
  std::string decode_failure_;
  size_t start_ = 0;  // the next row begins here
  size_t scan_ = 0;   // line ends before this were looked at
  int64_t offset_ = 0;
  bool eof_ = false;
};

enum class Col_kind : uint8_t { IGNORED_IDENTITY, TEXT, BINARY, OTHER };

struct Column {
  quarn::IDataslot* slot;
  Col_kind kind;
  bool not_null;
  const std::string* name;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The whole load once the file is open.
class Loader {
 public:
  Loader(quarn::Context& ctx, const quarn::Object_qname_t& qname, const std::string& file,
         const quarn::Bulk_insert_params& p, const quarn::GTabledef& gtd, data::SYSLANGUAGE* lang)
      : ctx_(ctx), file_(file), p_(p), gtd_(gtd), lang_(lang), wc_(csr::Session_wcache(ctx)),
        scratch_(quarn::KIND_COL_LEAF, 8000, false), hex_scratch_(quarn::KIND_COL_LEAF, HEX_SCRATCH_CHARS, false),
        style_(quarn::KIND_TMP) {
    const quarn::Tabledef& td = *gtd.Base;
    data::Leaf_row_t lr = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, td);
    row_ = std::move(lr.row);
    quarn::Assert(!row_.empty() && lr.rowid_pos == 0 && row_[0]->Datatype() == quarn::BIGINT);
    for (size_t i = 1; i < row_.size(); ++i) {
      const quarn::Coldef& cd = *td.Td_coldefs[i];
      const quarn::Datatype_t t = row_[i]->Datatype();
      Col_kind k = t == quarn::VARCHAR ? Col_kind::TEXT : t == quarn::VARBINARY ? Col_kind::BINARY : Col_kind::OTHER;
      if (static_cast<int>(i) == lr.identity_pos && !p.Bi_opt_keepidentity) k = Col_kind::IGNORED_IDENTITY;
      cols_.push_back({row_[i], k, cd.Cd_NOT_NULL_flag, &cd.Cd_colname});
    }
    style_.Set_value_state();
    style_.data_val = 0;
    bag_.Initialize(qname, gtd);
  }

  Err Run(Row_splitter& rows) {
    const auto start = std::chrono::steady_clock::now();
    auto progress = start;
    uint64_t read = 0;
    int64_t inserted = 0;
    std::string_view row;
    std::string failure;
    for (;;) {
      const Row_splitter::Outcome o = rows.Next(row, failure);
      if (o == Row_splitter::END) break;
      if (o == Row_splitter::FAILED) {
        if (failure.empty()) return with_file_and_line(general(quarn::ERROR_LAST_LINE_WITHOUT_ROWTERMINATOR), file_, read + 1);
        return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_SCANNER_FAILURE, quarn::ERROR_BATCH_ABORT, file_,
                                static_cast<int64_t>(read + 1), failure);
      }
      ++read;
      if (read >= p_.Bi_opt_firstrow) {
        if (Err e = fill_row(row, read)) return e;
        if (Err e = btree::Insert_row_into_base_table_and_indexes(wc_, bag_, gtd_, row_, nullptr,
                                                                  p_.Bi_opt_keepidentity))
          return with_file_and_line(e, file_, read);
        ++inserted;
        if (inserted % PROGRESS_EVERY == 0) {
          // A clock too coarse to see the time pass reports no rate rather
          // than dividing by zero.
          const double s = seconds_since(progress);
          if (Err e = ctx_.Send_MESSAGE("records inserted: %14d   rec/s: %.0f", inserted,
                                        s > 0 ? static_cast<double>(PROGRESS_EVERY) / s : 0.0))
            return e;
          progress = std::chrono::steady_clock::now();
        }
      }
      if (Err e = ctx_.Check_keepalive()) return e;
      if (p_.Bi_opt_lastrow != 0 && read >= p_.Bi_opt_lastrow) break;
    }
    if (read > 0) Statement_publish(ctx_, wc_);
    if (Err e = ctx_.Send_MESSAGE("records inserted: %14d   in   : %.0f seconds", inserted, seconds_since(start)))
      return e;
    return Statement_report_count(ctx_, wc_, inserted);
  }

 private:
  // The row's fields into the row slots.
  Err fill_row(std::string_view row, uint64_t line) {
    const std::string& ft = p_.Bi_opt_fieldterminator;
    quarn::Assert(!ft.empty());
    size_t pos = 0;
    bool more = true;  // a field is still to come
    int64_t fields = 0;
    for (const Column& c : cols_) {
      if (!more) break;
      std::string_view field;
      const size_t hit = ft.size() == 1 ? row.find(ft[0], pos) : row.find(ft, pos);
      if (hit == std::string_view::npos) {
        field = row.substr(pos);
        more = false;
      } else {
        field = row.substr(pos, hit - pos);
        pos = hit + ft.size();
      }
      ++fields;
      if (p_.Bi_opt_rtrim) {
        size_t n = field.size();
        while (n > 0 && field[n - 1] == ' ') --n;
        if (n > 0) field = field.substr(0, n);
      }
      if (Err e = fill_column(c, field, line)) return e;
    }
    if (more) {
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TOO_MANY_COLUMNS_IN_INPUT_FILE,
                              quarn::ERROR_BATCH_ABORT, file_, static_cast<int64_t>(line));
    }
    if (fields != static_cast<int64_t>(cols_.size())) {
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BAD_COLUMNS_COUNT_IN_INPUT_FILE,
                              quarn::ERROR_BATCH_ABORT, file_, static_cast<int64_t>(line), fields,
                              static_cast<int64_t>(cols_.size()));
    }
    return nullptr;
  }

  Err fill_column(const Column& c, std::string_view field, uint64_t line) {
    if (c.kind == Col_kind::IGNORED_IDENTITY) {
      c.slot->Set_to_NULL();
      return nullptr;
    }
    if (field.empty()) {
      if (c.not_null) {
        return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_INSERT_COLUMN_DOESNT_ALLOW_NULL,
                                quarn::ERROR_BATCH_ABORT, file_, static_cast<int64_t>(line), *c.name);
      }
      c.slot->Set_to_NULL();
      return nullptr;
    }
    if (c.kind == Col_kind::TEXT) {
      auto* v = static_cast<data::VARCHAR*>(c.slot);
      if (field.size() == 1 && field[0] == '\0') {
        data::Assign_VARCHAR_empty_string(v);
        return nullptr;
      }
      if (!valid_utf8(field)) {
        return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_SCANNER_FAILURE, quarn::ERROR_BATCH_ABORT, file_,
                                static_cast<int64_t>(line),
                                "column \"" + *c.name + "\" is not valid UTF-8 text");
      }
      if (Err e = data::Assign_VARCHAR_bytes(v, field, true)) return with_file_and_line(e, file_, line);
      return nullptr;
    }
    data::VARCHAR* text = c.kind == Col_kind::BINARY ? &hex_scratch_ : &scratch_;
    if (Err e = data::Assign_VARCHAR_bytes(text, field, false)) return with_file_and_line(e, file_, line);
    data::Convert_VARCHAR_to_XXX(c.slot, text, &style_, lang_);
    if (const Err& e = c.slot->Error()) return with_file_and_line(e, file_, line);
    return nullptr;
  }

  quarn::Context& ctx_;
  const std::string& file_;
  const quarn::Bulk_insert_params& p_;
  const quarn::GTabledef& gtd_;
  data::SYSLANGUAGE* lang_;
  btree::Wcache& wc_;
  data::Slot_store store_;
  quarn::Row row_;
  std::vector<Column> cols_;
  data::VARCHAR scratch_;
  data::VARCHAR hex_scratch_;  // VARBINARY fields: hexadecimal text twice as long
  data::INT style_;
  btree::Inspad_bag bag_;
};

}  // namespace

Err BULK_INSERT(quarn::Context& ctx, const quarn::Object_qname_t& qname, const std::string& filename,
                const quarn::Bulk_insert_params& p, const quarn::GTabledef_ref& gtd, data::SYSLANGUAGE* language) {
  quarn::Assert(gtd != nullptr && language != nullptr);
  auto [where, perr] = Resolve_user_file(filename, File_area::BULK, ctx.Ctx_login_id, File_use::READ);
  if (perr) return perr;
  auto [file, ferr] = Open_user_file_for_reading(where);
  if (Err e = Refused_link_at_name(ferr, where)) return e;
  if (ferr) return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_FILE_OPEN_FAILED, quarn::ERROR_BATCH_ABORT,
                                    ferr.Text());
  auto [encoding, cerr] = Find_code_page(p.Bi_opt_codepage);
  if (cerr) return cerr;
  std::unique_ptr<quarn::Text_decoder> decoder;
  if (encoding != nullptr) {
    auto [d, failure] = quarn::Text_decoder::Open(*encoding, quarn::Invalid_input::FAIL);
    if (!d) {
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_ENCODING_NAME_NOT_FOUND, quarn::ERROR_BATCH_ABORT,
                              p.Bi_opt_codepage);
    }
    decoder = std::move(d);
  }
  if (p.Bi_opt_lastrow != 0 && p.Bi_opt_lastrow < p.Bi_opt_firstrow) return nullptr;
  Row_splitter rows(file, std::move(decoder), p.Bi_opt_rowterminator);
  Loader loader(ctx, qname, filename, p, *gtd, language);
  return loader.Run(rows);
}

}  // namespace stmt
