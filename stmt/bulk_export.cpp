// BULK EXPORT: the rows of a table, a SELECT or a UNION into a delimited
// text file.
//
// Output chain:
//   line buffer -> Export_writer::Write -> code-page encoder (none for
//   UTF-8) -> 4,096-byte buffer -> an unnamed file of the target directory
//   -> named and renamed over the target at the end
//
// Invariants:
//  - One line per row: the fields of the row source's row in order, an
//    entry without slot (a table's rowid) skipped entirely, the field
//    terminator between fields, the row terminator after the last.  NULL
//    is an empty field, the empty text the single byte 0x00.
//  - Every text is read back whole by BULK INSERT with the same options,
//    or the export is refused naming the row and the column: the line is
//    checked the way the reader cuts it (Line_check).  A text that holds
//    the field terminator, or overlaps it at its end, is 1514; a line end
//    in a text, or a CR that would go before the line end, that the reader
//    would take for the end of the row is 1515; a text of the one byte
//    0x00 (read back as the empty text), one that is not valid UTF-8 or not
//    in NFC (the reader normalises), and a field terminator that ends the
//    row, are 1490.  Other values' texts are not looked at: only a date
//    pattern can put a terminator in them, which is the user's choice.
//  - The lines go to an unnamed private file in the target's directory,
//    which replaces the target only when every row was written, flushed and
//    the count message sent: a failure, a cancel or a kill never leaves a
//    half file or a temporary one, and never empties an existing file.
//  - Nothing is changed: the statement commits nothing.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csr/csr.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "dict/dict.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"
#include "quarn/text_encoding.h"
#include "quarn/utf8.h"
#include "stmt/bulk.h"
#include "stmt/code_page.h"
#include "stmt/file_paths.h"
#include "stmt/dml.h"

namespace stmt {

using quarn::Err;

namespace {

constexpr size_t BUFFER_BYTES = 4096;
constexpr int64_t PROGRESS_EVERY = 100000;

Err io_error(std::string_view what) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_EXPORT_IO_ERROR, quarn::ERROR_BATCH_ABORT,
                          std::string(what));
}

// The file writer with its code-page encoder.  Write and Close return the
// failure's text, empty on success.
class Export_writer {
 public:
  explicit Export_writer(platform::File& f) : file_(f) { buffered_.reserve(BUFFER_BYTES); }

  // Null encoder: the UTF-8 text is written unchanged.
  void Set_encoder(std::unique_ptr<quarn::Text_encoder> enc) { encoder_ = std::move(enc); }

  // A whole line: a line the code page cannot hold is not written at all.
  std::string Write(std::string_view utf8) {
    if (!encoder_) return put(utf8);
    encoded_.clear();
    if (std::string failure = encoder_->Encode(utf8, encoded_); !failure.empty()) return failure;
    return put(encoded_);
  }

  // The encoder's remaining bytes, then the buffer; the encoder's failure
  // comes before the flush's.  The file stays open.
  std::string Close() {
    std::string first;
    if (encoder_) {
      encoded_.clear();
      first = encoder_->Finish(encoded_);
      if (first.empty()) first = put(encoded_);
      encoder_.reset();
    }
    std::string second = flush();
    return first.empty() ? second : first;
  }

 private:
  std::string put(std::string_view bytes) {
    if (buffered_.size() + bytes.size() > BUFFER_BYTES) {
      if (std::string w = flush(); !w.empty()) return w;
    }
    if (bytes.size() >= BUFFER_BYTES) return write_out(bytes);
    buffered_.append(bytes);
    return {};
  }
  std::string flush() {
    std::string w = write_out(buffered_);
    buffered_.clear();
    return w;
  }
  std::string write_out(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (platform::Sys_err e = file_.Write_at(bytes.data(), bytes.size(), offset_)) return File_failure_text(e);
    offset_ += static_cast<int64_t>(bytes.size());
    return {};
  }

  platform::File& file_;
  std::unique_ptr<quarn::Text_encoder> encoder_;
  std::string buffered_;
  std::string encoded_;
  int64_t offset_ = 0;
};

// The encoder for a code-page label (none for the byte-transparent ones).
std::pair<std::unique_ptr<quarn::Text_encoder>, Err> get_encoder(const std::string& label) {
  auto [e, err] = Find_code_page(label);
  if (err || e == nullptr) return {nullptr, err};
  auto [enc, failure] = quarn::Text_encoder::Open(*e);
  if (!enc) return {nullptr, io_error(failure)};
  return {std::move(enc), nullptr};
}

// Whether BULK INSERT, with the same terminators, gives every text of a
// line back whole: the line is cut the way the reader cuts it.
class Line_check {
 public:
  enum Fault : uint8_t { NONE, FIELD_TERMINATOR, ROW_TERMINATOR, TERMINATOR_ENDS_ROW, NUL_TEXT, NOT_UTF8, NOT_NFC };
  struct Field {
    size_t begin, end;  // of its bytes in the line
    bool text;          // a text value (not NULL): the one kind checked
    bool nul;           // the text is the one byte 0x00
  };
  struct Found {
    Fault fault = NONE;
    size_t field = 0;
  };

  Line_check(const std::string& field_terminator, const std::string& row_terminator)
      : ft_(field_terminator), rt_(row_terminator) {
    // The reader takes "\n" and "\r\n" for plain lines; any other row
    // terminator ends a row at a line end whose bytes before (a CR before
    // the LF left out) end with the rest of the terminator.
    lines_ = rt_ == "\n" || rt_ == "\r\n";
    if (!lines_) {
      std::string_view t(rt_);
      t.remove_suffix(1);
      if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
      term_ = t;
    }
  }

  // The fault of the first field that does not come back whole; `body` is
  // the line without its row terminator.
  Found Check(std::string_view body, const std::vector<Field>& fields) const {
    Found found;
    if (fields.empty()) return found;
    // The first fault a field has wins, so within a field the order below
    // is the order of the messages.
    auto consider = [&](size_t i, Fault f) {
      if (found.fault == NONE || i < found.field) found = {f, i};
    };
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      if (!f.text) continue;
      // The reader's field ends at the first terminator from its start.
      const size_t hit = ft_.size() == 1 ? body.find(ft_[0], f.begin) : body.find(ft_, f.begin);
      if (i + 1 == fields.size() ? hit != std::string_view::npos : hit != f.end) consider(i, FIELD_TERMINATOR);
    }
    auto row_end_at = [&](size_t pos) {
      // Whose bytes hold a line end that the reader would end the row at.
      for (size_t i = 0; i < fields.size(); ++i) {
        if (pos < fields[i].begin) {
          consider(i - 1, TERMINATOR_ENDS_ROW);
          return;
        }
        if (pos < fields[i].end) {
          if (fields[i].text) consider(i, ROW_TERMINATOR);
          return;
        }
      }
      consider(fields.size() - 1, TERMINATOR_ENDS_ROW);
    };
    for (size_t p = body.find('\n'); p != std::string_view::npos; p = body.find('\n', p + 1)) {
      if (!lines_) {
        const size_t e = p > 0 && body[p - 1] == '\r' ? p - 1 : p;
        if (e < term_.size() || body.compare(e - term_.size(), term_.size(), term_) != 0) continue;
      }
      row_end_at(p);
    }
    // A CR right before the line end goes with it.
    if (rt_ == "\n" && !body.empty() && body.back() == '\r') row_end_at(body.size() - 1);
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      if (!f.text) continue;
      const std::string_view v = body.substr(f.begin, f.end - f.begin);
      if (f.nul) {
        consider(i, NUL_TEXT);
      } else if (const Text_kind k = text_kind(v); k == Text_kind::INVALID) {
        consider(i, NOT_UTF8);
      } else if (k == Text_kind::COMBINING && !mstr::Is_nfc(v)) {
        consider(i, NOT_NFC);
      }
    }
    return found;
  }

 private:
  // What a text holds beyond ASCII.  Below U+0300 (lead bytes under
  // 0xCC) no character combines with another or changes in NFC.
  enum class Text_kind : uint8_t { PLAIN, COMBINING, INVALID };
  static Text_kind text_kind(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    for (uint64_t w; i + 8 <= n; i += 8) {  // ASCII a word at a time
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
    }
    bool combining = false;
    while (i < n) {
      if (p[i] < 0x80) {
        ++i;
        continue;
      }
      combining = combining || p[i] >= 0xCC;
      const quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
      if (!c.valid) return Text_kind::INVALID;
      i += c.len;
    }
    return combining ? Text_kind::COMBINING : Text_kind::PLAIN;
  }

  const std::string& ft_;
  const std::string& rt_;
  bool lines_ = true;
  std::string term_;
};

// The refusal of a line, naming its row and column.
Err line_error(Line_check::Fault f, int64_t row, const std::string& column) {
  Err e;
  switch (f) {
    case Line_check::FIELD_TERMINATOR:
      e = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_EXPORT_FIELD_CONTAINS_FIELDTERMINATOR,
                           quarn::ERROR_BATCH_ABORT);
      break;
    case Line_check::ROW_TERMINATOR:
      e = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_EXPORT_FIELD_CONTAINS_ROWTERMINATOR,
                           quarn::ERROR_BATCH_ABORT);
      break;
    case Line_check::TERMINATOR_ENDS_ROW: e = io_error("the field terminator ends the row when read"); break;
    case Line_check::NUL_TEXT: e = io_error("a text of the one byte 0x00 reads back empty"); break;
    case Line_check::NOT_UTF8: e = io_error("a text is not valid UTF-8"); break;
    case Line_check::NOT_NFC: e = io_error("a text not in NFC reads back in NFC"); break;
    case Line_check::NONE: quarn::Panic("impossible");
  }
  e->More_info("Row %d, column %s.", row, column);
  return e;
}

// The slots in which the row source leaves each row.
const quarn::Row& exported_row(csr::Cursor* cursor) {
  if (auto* t = dynamic_cast<csr::Cursor_table*>(cursor)) return t->Base_fields;
  if (auto* s = dynamic_cast<csr::Cursor_select*>(cursor)) return s->Cols_dataslots;
  if (auto* u = dynamic_cast<csr::Cursor_union*>(cursor)) return u->Equalized_dataslots;
  quarn::Panic("impossible");
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The names of the exported fields for messages: a table's column names,
// else their positions.
std::vector<std::string> field_names(csr::Cursor* cursor, const quarn::Row& row) {
  std::vector<std::string> names;
  auto* t = dynamic_cast<csr::Cursor_table*>(cursor);
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == nullptr) continue;
    if (t != nullptr && t->Base_tabledef && i < t->Base_tabledef->Td_coldefs.size()) {
      names.push_back(quarn::Sprintf("\"%s\"", t->Base_tabledef->Td_coldefs[i]->Cd_colname));
    } else {
      names.push_back(std::to_string(names.size() + 1));
    }
  }
  return names;
}

// Rows to the writer, then the final message, the writer's close, the
// file put in place and the count.
Err export_rows(quarn::Context& ctx, csr::Cursor* cursor, Export_writer& w, Written_user_file& file,
                const quarn::Bulk_export_params& p) {
  const std::shared_ptr<const lang::Langinfo> culture = lang::Find_langinfo("en-us");
  quarn::Assert(culture != nullptr);
  const std::string& field = p.Be_opt_fieldterminator;
  const std::string& rowterm = p.Be_opt_rowterminator;
  quarn::Assert(!field.empty() && !rowterm.empty() && rowterm.back() == '\n');
  const quarn::Row& row = exported_row(cursor);
  const std::vector<std::string> names = field_names(cursor, row);
  const Line_check check(field, rowterm);
  std::vector<Line_check::Field> spans;
  std::string line;
  line.reserve(300);
  int64_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  auto progress = start;
  cursor->Reset();
  for (;;) {
    auto [state, err] = cursor->Next(ctx);
    if (err) {
      (void)w.Close();
      return err;
    }
    if (state == csr::CURS_RECORD_RESET) break;
    line.clear();
    spans.clear();
    for (const quarn::IDataslot* s : row) {
      if (s == nullptr) continue;
      quarn::Assert(!s->Error());
      if (!spans.empty()) line += field;
      Line_check::Field f{line.size(), 0, false, false};
      if (!s->NULL_flag() && s->Datatype() == quarn::VARCHAR) {
        const std::string& text = static_cast<const data::VARCHAR*>(s)->data_val;
        f.text = true;
        f.nul = text.size() == 1 && text[0] == '\0';
      }
      data::Append_export(line, *s, p.Be_opt_date_format, p.Be_opt_time_format, p.Be_opt_datetime_format, *culture);
      f.end = line.size();
      spans.push_back(f);
    }
    const Line_check::Found found = check.Check(line, spans);
    if (found.fault != Line_check::NONE) return line_error(found.fault, count + 1, names.at(found.field));
    line += rowterm;
    if (std::string failure = w.Write(line); !failure.empty()) {
      (void)w.Close();
      return io_error(failure);
    }
    count++;
    if (count % PROGRESS_EVERY == 0) {
      const double s = seconds_since(progress);
      if (Err e = ctx.Send_MESSAGE("records exported: %14d   rec/s: %.0f", count,
                                   s > 0 ? static_cast<double>(PROGRESS_EVERY) / s : 0.0))
        return e;
      progress = std::chrono::steady_clock::now();
    }
    if (Err e = ctx.Check_keepalive()) return e;
  }
  if (Err e = ctx.Send_MESSAGE("records exported: %14d   in   : %.0f seconds", count, seconds_since(start))) return e;
  if (std::string failure = w.Close(); !failure.empty()) return io_error(failure);
  // Whole, flushed and in place before the count says it is done.
  if (platform::Sys_err e = file.Commit()) return io_error(e.Text());
  ctx.Set_last_rowcount(count);
  if (ctx.Ctx_nocount) return nullptr;
  return Send_row_count(ctx, count);
}

}  // namespace

Err BULK_EXPORT(quarn::Context& ctx, csr::Cursor* cursor, const std::string& filename,
                const quarn::Bulk_export_params& p) {
  quarn::Assert(cursor != nullptr);
  auto [where, perr] = Resolve_user_file(filename, File_area::BULK, ctx.Ctx_login_id, File_use::WRITE);
  if (perr) return perr;
  auto [encoder, eerr] = get_encoder(p.Be_opt_codepage);
  if (eerr) return eerr;
  auto [file, ferr] = Create_user_file(where);
  if (ferr) return io_error(ferr.Text());
  // Any way out before the commit drops the unnamed file.
  Export_writer w(file.Temp());
  w.Set_encoder(std::move(encoder));
  return export_rows(ctx, cursor, w, file, p);
}

}  // namespace stmt
