// Script runs and the response loop (see run.h).
#include "quarncli/run.h"

#include <climits>
#include <system_error>
#include <thread>

#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"
#include "quarncli/encoding.h"
#include "quarncli/output.h"
#include "quarncli/splitter.h"
#include "quarnlib/display.h"

namespace quarncli {

namespace {

// Limits too large for an int stop at its ends: 3000000000 becomes 2147483647, where a plain cast
// could turn it negative.
int Clamp_int(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Appends name left-aligned in exactly w characters: cut after w, filled
// with blanks when shorter.
void Append_cell(std::string& line, std::string_view name, int w) {
  // i counts bytes and count counts characters, so the cut never falls inside a character: "größe"
  // at width 3 copies the four bytes of "grö". A width of zero or less appends nothing.
  size_t i = 0;
  int count = 0;
  while (i < name.size() && count < w) {
    i += quarn::Utf8_decode(name.substr(i)).len;
    count++;
  }
  line.append(name.substr(0, i));
  if (count < w) line.append(static_cast<size_t>(w - count), ' ');
}

// null_string is a view into the Config, which must therefore outlive this object.
struct Presentation {
  explicit Presentation(const Config& cfg)
      : null_string(cfg.Presentation.Null_string),
        width(Clamp_int(cfg.Presentation.Width_limit)),
        fracsec(Clamp_int(cfg.Presentation.Fractional_second)) {}
  std::string_view null_string;
  int width;
  int fracsec;
};

void Print_layout(const std::vector<std::string>& names, const quarnlib::Row& row,
                  const Presentation& p) {
  std::string header;
  std::string separator;
  header.reserve(500);
  separator.reserve(500);
  for (size_t i = 0; i < row.size(); i++) {
    int w = quarnlib::stringval_col_width(row[i].get(), p.width, p.fracsec);
    Append_cell(header, names[i], w);
    header += '|';
    // A negative width cast to size_t would ask for an enormous string, hence the floor at zero.
    separator.append(static_cast<size_t>(w > 0 ? w : 0), '-');
    separator += '+';
  }
  header += '\n';
  separator += '\n';
  Out_write(header);
  Out_write(separator);
}

void Print_row(const quarnlib::Row& row, const Presentation& p) {
  std::string line;
  line.reserve(500);
  for (const auto& v : row) {
    line += quarnlib::stringval_formatted(v.get(), p.null_string, p.width, p.fracsec);
    line += '|';
  }
  line += '\n';
  // The row is built whole and written by one call, because the output lock covers a single
  // Out_write; cells written separately could mix with those of other tasks.
  Out_write(line);
}

void Print_print(const quarnlib::Row& values, const Config& cfg, const Presentation& p) {
  std::string line;
  line.reserve(100);
  // A single value is printed as plain text whatever Print_mode says. With several, mode 0 joins
  // the plain texts with blanks, and any other mode formats them like the cells of a row, each
  // followed by "|".
  if (values.size() == 1) {
    line = values[0]->String();
  } else if (cfg.Presentation.Print_mode == 0) {
    for (size_t i = 0; i < values.size(); i++) {
      if (i) line += ' ';
      line += values[i]->String();
    }
  } else {
    for (const auto& v : values) {
      line += quarnlib::stringval_formatted(v.get(), p.null_string, p.width, p.fracsec);
      line += '|';
    }
  }
  line += '\n';
  Out_write(line);
}

// Reads and prints the records of one batch up to its end record (code
// 14, not consumed beyond its code).  Sets stop on an error of state 127.
Failure Response_loop(quarnlib::Session& s, const Config& cfg, bool& stop) {
  const Presentation p(cfg);
  std::vector<std::string> names;
  quarnlib::Row current;
  for (;;) {
    auto [code, err] = s.Read_response_type();
    if (err) return err;
    switch (code) {
      case quarn::RESTYP_RECORD_LAYOUT: {
        auto [n, nerr] = s.Create_colname_list();
        if (nerr) return nerr;
        auto [row, rerr] = s.Create_row();
        if (rerr) return rerr;
        // Print_layout indexes names by the columns of the row, so unequal lengths must end here,
        // before anything is printed.
        if (n.size() != row.size()) {
          return platform::Make_perr(quarn::Sprintf(
              "Protocol error: column layout with %d names for %d columns",
              static_cast<int64_t>(n.size()), static_cast<int64_t>(row.size())));
        }
        names = std::move(n);
        current = std::move(row);
        Print_layout(names, current, p);
        break;
      }
      case quarn::RESTYP_RECORD: {
        // The row made by the layout record is filled again for each record, so only one record is
        // held at a time, however long the result.
        if (Failure f = s.Fill_row_with_values(current)) return f;
        Print_row(current, p);
        break;
      }
      case quarn::RESTYP_RECORD_FINISHED: {
        auto [n, e] = s.Read_int64();
        if (e) return e;
        Out_write(quarn::Sprintf("\n(%d row(s) affected)\n\n", n));
        current.clear();
        names.clear();
        break;
      }
      case quarn::RESTYP_EXECUTION_FINISHED: {
        auto [n, e] = s.Read_int64();
        if (e) return e;
        // A negative count prints nothing, while 0 still prints its line.
        if (n >= 0) Out_write(quarn::Sprintf("(%d row(s) affected)\n\n", n));
        break;
      }
      case quarn::RESTYP_PRINT: {
        auto [values, e] = s.Create_row();
        if (e) return e;
        if (Failure f = s.Fill_row_with_values(values)) return f;
        Print_print(values, cfg, p);
        break;
      }
      case quarn::RESTYP_MESSAGE: {
        auto [text, e] = s.Read_string();
        if (e) return e;
        Out_write(text + "\n");
        break;
      }
      case quarn::RESTYP_ERROR: {
        auto [info, e] = s.Read_Error_info();
        if (e) return e;
        std::string entry = info->String_format(Clamp_int(cfg.Presentation.Error_level),
                                                cfg.Presentation.Error_wrap);
        if (cfg.Presentation.Color) entry = "\33[0;31m" + entry + "\33[0m";
        Log_entry(entry);
        // The loop reads on after setting stop: the rest of this batch's records and its return
        // code must still be taken from the session, or the next script on it would start in the
        // middle of them.
        if (info->State() == 127) {
          Log_entry("error state 127: stop processing subsequent batches in this file.\n");
          stop = true;
        }
        break;
      }
      case quarn::RESTYP_BATCH_END:
        // The return code that follows is left unread for Run_batches.
        return nullptr;
      default:
        // The server sends no other code after a batch; the bytes come from
        // outside the process, so this ends the script, not the process.
        return platform::Make_perr(quarn::Sprintf("Protocol error: unexpected response code %d",
                                                  static_cast<int64_t>(code)));
    }
  }
}

}  // namespace

namespace {

// Runs the splitter's batches one after the other, each as soon as the
// splitter has it.
Failure Run_batches(quarnlib::Session& session, const Config& cfg, std::string_view name,
                    Script_splitter& splitter) {
  bool stop = false;
  // Each turn keeps one order: send, read all records, then read the return code. stop is looked
  // at only after that. Stopping returns no failure, so in sequential mode the next file still
  // runs.
  while (!stop) {
    auto [batch, err] = splitter.Next_batch();
    if (err) return err;
    if (!batch) break;
    Log_entry(quarn::Sprintf("--- executing batch %s:%d ---\n", std::string(name),
                             splitter.Current_batch_line_no()));
    if (Failure f = session.Send_batch(*batch)) return f;
    Verboseln("batch sent to server");
    if (Failure f = Response_loop(session, cfg, stop)) return f;
    auto [rc, rerr] = session.Read_batch_end_RC();
    if (rerr) return rerr;
    Log_entry(quarn::Sprintf("return code: %d\n\n", rc));
  }
  return nullptr;
}

}  // namespace

Failure process_script(quarnlib::Session& session, const Config& cfg, std::string_view name,
                       std::string_view text) {
  std::string text0(text);
  // The splitter is given text that ends in a NUL; one is added unless already there, so even an
  // empty script holds one character. text0 is declared before the splitter and so outlives it.
  if (text0.empty() || text0.back() != '\0') text0.push_back('\0');
  Script_splitter splitter{std::string(name), text0};
  return Run_batches(session, cfg, name, splitter);
}

Failure process_file(quarnlib::Session& session, const Config& cfg, const std::string& file_name) {
  auto [source, err] = Open_script_file(file_name, cfg.Presentation.File_encoding);
  if (err) return err;
  Script_splitter splitter{file_name, *source};
  return Run_batches(session, cfg, file_name, splitter);
}

namespace {

std::unique_ptr<quarnlib::Session> Connect_or_fatal(const Config& cfg,
                                                    const quarnlib::Options& options) {
  auto [s, err] = quarnlib::Connect(cfg.Remote_server.Address, cfg.Login.Login_name,
                                    cfg.Login.Password, cfg.Login.Default_database, options,
                                    cfg.Internal.Keepalive_interval);
  // The cause goes only to the verbose output; the log line names just the login. Fatal does not
  // return, so callers always get a session.
  if (err) {
    Verbosef("connection or login failure: %s", platform::Perr_text(err));
    Fatal(quarn::Sprintf("login failed for \"%s\"", cfg.Login.Login_name));
  }
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move must be written.
  return std::move(s);
}

}  // namespace

int Run_query_mode(const Config& cfg, const quarnlib::Options& options, const std::string& query) {
  auto session = Connect_or_fatal(cfg, options);
  // Converted after connecting, so a failed login is reported before an unknown encoding label.
  auto [text, err] = Read_query_string_in_utf8(query, cfg.Presentation.File_encoding);
  if (err) Fatal(quarn::Sprintf("--- %s ---", platform::Perr_text(err)));
  if (Failure f = process_script(*session, cfg, QUERY_SCRIPT_NAME, text)) {
    Fatal(quarn::Sprintf("--- %s ---", platform::Perr_text(f)));
  }
  (void)session->Close();
  return 0;
}

int Run_sequential_mode(const Config& cfg, const quarnlib::Options& options,
                        const std::vector<std::string>& files) {
  auto session = Connect_or_fatal(cfg, options);
  // All files share one session, in the order given. The first failure ends the process with
  // status 1, and the files after it are not run.
  for (const auto& file : files) {
    if (Failure f = process_file(*session, cfg, file)) {
      Fatal(quarn::Sprintf("--- %s ---", platform::Perr_text(f)));
    }
  }
  (void)session->Close();
  return 0;
}

void Wait_group::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
}

void Wait_group::Done() {
  std::lock_guard lk(mu_);
  // Notified under the lock, so a waiter cannot return from Wait before cv_ is done with.
  if (--count_ <= 0) cv_.notify_all();
}

void Wait_group::Wait() {
  std::unique_lock lk(mu_);
  // The condition also covers tasks that finished before Wait was called, and spurious wake-ups.
  cv_.wait(lk, [this] { return count_ <= 0; });
}

void New_connection_processes_file(Wait_group& wg, int task_no, const Config& cfg,
                                   const std::string& file_name, const quarnlib::Options& options,
                                   int64_t keepalive_interval) {
  // Counts the task as done on every way out. Being declared first, it is destroyed last, after
  // the session.
  struct Signal_done {
    Wait_group& wg;
    ~Signal_done() { wg.Done(); }
  } done{wg};
  const std::string prefix = quarn::Sprintf("task %d: ", static_cast<int64_t>(task_no));
  auto [s, err] = quarnlib::Connect(cfg.Remote_server.Address, cfg.Login.Login_name,
                                    cfg.Login.Password, cfg.Login.Default_database, options,
                                    keepalive_interval);
  if (err) {
    Verbosef("%sconnection or login failure: %s", prefix, platform::Perr_text(err));
    // A failure stays with its task: it is logged under the task's prefix, the other tasks go on,
    // and Run_concurrent_mode still returns 0.
    Log_entry(prefix + quarn::Sprintf("login failed for \"%s\"", cfg.Login.Login_name));
    return;
  }
  if (Failure f = process_file(*s, cfg, file_name)) {
    Log_entry(prefix + quarn::Sprintf("--- %s ---", platform::Perr_text(f)));
  }
  (void)s->Close();
}

int Run_concurrent_mode(const Config& cfg, const quarnlib::Options& options,
                        const std::vector<std::string>& files) {
  Wait_group wg;
  std::vector<std::thread> tasks;
  tasks.reserve(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    // Counted before the thread starts, since a quick task could otherwise call Done before its
    // Add.
    wg.Add(1);
    try {
      // std::thread copies plain arguments, so the shared objects are passed by reference
      // wrappers; they stay valid because this function joins the tasks before it returns.
      // Numbering starts at 0, so the first file is "task 0".
      tasks.emplace_back(New_connection_processes_file, std::ref(wg), static_cast<int>(i),
                         std::cref(cfg), std::cref(files[i]), std::cref(options),
                         cfg.Internal.Keepalive_interval);
    } catch (const std::system_error& e) {
      // The tasks already running end with the process.
      Fatal(std::string(THREAD_REFUSED_TEXT) + e.what() + ". ---");
    }
  }
  wg.Wait();
  // Wait returns when the last Done is called, perhaps before that thread has ended, and
  // destroying a std::thread not yet joined would terminate the process.
  for (auto& t : tasks) t.join();
  return 0;
}

}  // namespace quarncli
