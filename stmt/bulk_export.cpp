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
//  - The file is created (or emptied) once the path is accepted, before
//    the code page is checked or a row is read, and closed on every way
//    out; it is never removed, so after a failure it holds the lines that
//    reached it.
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

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Converter_close {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The file writer with its code-page encoder.  Write and Close return the
// failure's text, empty on success.
class Export_writer {
 public:
  explicit Export_writer(platform::File& f) : file_(f) { buffered_.reserve(BUFFER_BYTES); }

  // Null encoder: the UTF-8 text is written unchanged.
  void Set_encoder(std::unique_ptr<UConverter, Converter_close> enc) { encoder_ = std::move(enc); }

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
  std::unique_ptr<UConverter, Converter_close> encoder_;
  std::string buffered_;
  std::u16string wide_;
  std::string encoded_;
  int64_t offset_ = 0;
};

// The encoder for a code-page label: none for UTF-8 and "raw", windows-1252
// for "acp", otherwise the converter that the label names; 1464 with the
// label as received when there is none.
std::pair<std::unique_ptr<UConverter, Converter_close>, Err> get_encoder(const std::string& label) {
  const std::string name = lower_trimmed(label);
  if (name == "utf8" || name == "utf-8" || name == "raw") return {nullptr, nullptr};
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<UConverter, Converter_close> c;
  if (!name.empty()) c.reset(ucnv_open(name == "acp" ? "windows-1252" : name.c_str(), &e));
  if (c && U_SUCCESS(e)) ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  if (!c || U_FAILURE(e)) {
    return {nullptr, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_ENCODING_NAME_NOT_FOUND,
                                      quarn::ERROR_BATCH_ABORT, label)};
  }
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
Err export_rows(quarn::Context& ctx, csr::Cursor* cursor, Export_writer& w, const quarn::Bulk_export_params& p) {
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
  ctx.Set_last_rowcount(count);
  if (ctx.Ctx_nocount) return nullptr;
  return Send_row_count(ctx, count);
}

}  // namespace

std::pair<std::string, Err> Bulk_file_path(const std::string& name, int64_t login_id) {
  auto path_error = [](const std::string& text) {
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_FILEPATH, quarn::ERROR_BATCH_ABORT, text);
  };
  const std::string dir = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_BULK_DIR);
  std::string path;
  if (platform::Is_absolute_path(name)) {
    path = platform::Clean_path(name);
  } else {
    if (dir.empty()) {
      return {{}, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_BULK_DIR_NOT_INITIALIZED,
                                   quarn::ERROR_BATCH_ABORT)};
    }
    path = platform::Join_path({dir, name});
  }
  if (Err e = quarn::Check_forbidden_file_path(path)) return {{}, e};
  if (login_id != dict::SA_LOGIN_ID) {
    // Compared canonically, so neither ".." nor a link leads out.
    bool inside = false;
    if (!dir.empty()) {
      auto [canon_dir, derr] = platform::Canonical_path(dir);
      if (derr) return {{}, path_error(derr.Text())};
      auto [canon, perr] = platform::Canonical_path(path);
      if (perr) return {{}, path_error(perr.Text())};
      inside = canon != canon_dir && platform::Path_is_within(canon, canon_dir);
    }
    if (!inside) {
      return {{}, path_error(quarn::Sprintf(
                      "\"%s\": only login \"sa\" may use a file outside the bulk directory", path))};
    }
  }
  return {std::move(path), nullptr};
}

Err BULK_EXPORT(quarn::Context& ctx, csr::Cursor* cursor, const std::string& filename,
                const quarn::Bulk_export_params& p) {
  quarn::Assert(cursor != nullptr);
  auto [path, perr] = Bulk_file_path(filename, ctx.Ctx_login_id);
  if (perr) return perr;
  auto [file, ferr] = platform::Open_file(path, platform::Open_mode::CREATE_OR_TRUNCATE);
  if (ferr) return io_error(ferr.Text());
  Err err;
  {
    Export_writer w(file);
    auto [encoder, eerr] = get_encoder(p.Be_opt_codepage);
    err = eerr;
    if (!err) {
      w.Set_encoder(std::move(encoder));
      err = export_rows(ctx, cursor, w, p);
    }
  }
  // The file is closed on every way out; its failure counts only when
  // nothing failed before.
  platform::Sys_err cerr = file.Close();
  if (!err && cerr) err = io_error(cerr.Text());
  return err;
}

}  // namespace stmt
