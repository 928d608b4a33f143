// BULK EXPORT: the rows of a table, a SELECT or a UNION into a delimited
// text file.
//
// Output chain:
//   line buffer -> Export_writer::Write -> code-page encoder (none for
//   UTF-8) -> 4,096-byte buffer -> the file
//
// Invariants:
//  - One line per row: the fields of the row source's row in order, an
//    entry without slot (a table's rowid) skipped entirely, the field
//    terminator between fields, the row terminator after the last.  NULL
//    is an empty field, the empty text the single byte 0x00.
//  - A text holding the field or the row terminator is refused (1514,
//    1515): the line could not be read back.  Other values' texts cannot
//    hold them unless a date pattern writes them, which is the user's
//    choice.
//  - The lines go to a private temporary file beside the target, which
//    replaces the target only when every row was written, flushed and the
//    count message sent: a failure or a cancel never leaves a half file
//    and never empties an existing one.
//  - Nothing is changed: the statement commits nothing.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "csr/csr.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "dict/dict.h"
#include "lang/lang.h"
#include "platform/files.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"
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
  void Set_encoder(Converter_ptr enc) { encoder_ = std::move(enc); }

  // A whole line: a line the code page cannot hold is not written at all.
  std::string Write(std::string_view utf8) {
    if (!encoder_) return put(utf8);
    // UTF-8 to UTF-16, then to the code page; a character the code page
    // lacks stops the conversion.
    wide_.resize(utf8.size() + 1);
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(wide_.data(), static_cast<int32_t>(wide_.size()), &n, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &e);
    if (U_FAILURE(e)) return std::string("invalid UTF-8 text: ") + u_errorName(e);
    const UChar* src = wide_.data();
    const UChar* end = src + n;
    encoded_.clear();
    char out[BUFFER_BYTES];
    for (;;) {
      char* dst = out;
      e = U_ZERO_ERROR;
      ucnv_fromUnicode(encoder_.get(), &dst, out + sizeof out, &src, end, nullptr, false, &e);
      encoded_.append(out, static_cast<size_t>(dst - out));
      if (e == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(e)) return std::string("a character cannot be written in the code page: ") + u_errorName(e);
      return put(encoded_);
    }
  }

  // The encoder's remaining bytes, then the buffer; the encoder's failure
  // comes before the flush's.  The file stays open.
  std::string Close() {
    std::string first;
    if (encoder_) {
      char out[64];
      char* dst = out;
      const UChar* none = nullptr;
      UErrorCode e = U_ZERO_ERROR;
      ucnv_fromUnicode(encoder_.get(), &dst, out + sizeof out, &none, none, nullptr, true, &e);
      if (U_FAILURE(e)) first = std::string("code page conversion: ") + u_errorName(e);
      else first = put(std::string_view(out, static_cast<size_t>(dst - out)));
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
    if (platform::Sys_err e = file_.Write_at(bytes.data(), bytes.size(), offset_)) return e.Text();
    offset_ += static_cast<int64_t>(bytes.size());
    return {};
  }

  platform::File& file_;
  Converter_ptr encoder_;
  std::string buffered_;
  std::u16string wide_;
  std::string encoded_;
  int64_t offset_ = 0;
};

// The encoder for a code-page label (none for the byte-transparent ones);
// a character the code page lacks stops the conversion.
std::pair<Converter_ptr, Err> get_encoder(const std::string& label) {
  auto [c, err] = Open_code_page(label);
  if (err || !c) return {std::move(c), err};
  UErrorCode e = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  if (U_FAILURE(e)) return {nullptr, io_error(std::string("code page: ") + u_errorName(e))};
  return {std::move(c), nullptr};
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

// Rows to the writer, then the final message, the writer's close and the
// count.  The file itself is closed by the caller.
Err export_rows(quarn::Context& ctx, csr::Cursor* cursor, Export_writer& w, platform::Replacing_file& file,
                const quarn::Bulk_export_params& p) {
  const std::shared_ptr<const lang::Langinfo> culture = lang::Find_langinfo("en-us");
  quarn::Assert(culture != nullptr);
  const std::string& field = p.Be_opt_fieldterminator;
  const std::string& rowterm = p.Be_opt_rowterminator;
  quarn::Assert(!field.empty() && !rowterm.empty());
  const quarn::Row& row = exported_row(cursor);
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
    for (const quarn::IDataslot* s : row) {
      if (s == nullptr) continue;
      quarn::Assert(!s->Error());
      if (!s->NULL_flag() && s->Datatype() == quarn::VARCHAR) {
        const std::string& text = static_cast<const data::VARCHAR*>(s)->data_val;
        if (text.find(field) != std::string::npos) {
          return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_EXPORT_FIELD_CONTAINS_FIELDTERMINATOR,
                                  quarn::ERROR_BATCH_ABORT);
        }
        if (text.find(rowterm) != std::string::npos) {
          return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_EXPORT_FIELD_CONTAINS_ROWTERMINATOR,
                                  quarn::ERROR_BATCH_ABORT);
        }
      }
      data::Append_export(line, *s, p.Be_opt_date_format, p.Be_opt_time_format, p.Be_opt_datetime_format, *culture);
      line += field;
    }
    if (line.size() >= field.size()) line.resize(line.size() - field.size());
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
  auto [where, perr] = Resolve_user_file(filename, File_area::BULK, ctx.Ctx_login_id);
  if (perr) return perr;
  auto [encoder, eerr] = get_encoder(p.Be_opt_codepage);
  if (eerr) return eerr;
  auto [file, ferr] = Create_user_file(where);
  if (ferr) return io_error(ferr.Text());
  // Any way out before the commit removes the temporary file.
  Export_writer w(file.Temp());
  w.Set_encoder(std::move(encoder));
  return export_rows(ctx, cursor, w, file, p);
}

}  // namespace stmt
