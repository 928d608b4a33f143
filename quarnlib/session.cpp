// Session: login, requests and the readers of response records; see
// session.h for the protocol and its invariants.
#include "quarnlib/session.h"

#include <algorithm>

#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarnlib/tcp.h"

namespace quarnlib {

using platform::Perr;

// ---- Error_info ----

std::string Error_info::String() const {
  return quarn::Sprintf("%d:%d [%s/%s/%s/%d] %s", line_no, line_pos, category, message, severity,
                        state, text);
}

std::string Error_info::String_format(int level, bool wrap) const {
  const char* sep = wrap ? "\n" : " ";
  if (level == 0) {
    return quarn::Sprintf("%d:%d [%s/%s/%s/%d]%s<%s>", line_no, line_pos, category, message,
                          severity, state, sep, text);
  }
  std::string s = quarn::Sprintf("%s.%s:%d %d:%d [%s/%s/%s/%d]%s<%s>", src_file, src_funcname,
                                 src_line_no, line_no, line_pos, category, message, severity,
                                 state, sep, text);
  if (level != 1) {
    s += '\n';
    s += src_backtrace;
  }
  return s;
}

// ---- connecting ----

std::pair<std::unique_ptr<Session>, Failure> Connect(std::string_view remote_server,
                                                     std::string_view login_name,
                                                     std::string_view password,
                                                     std::string_view database,
                                                     const Options& options,
                                                     int64_t keepalive_interval) {
  auto [conn, err] = Dial(remote_server);
  if (err) return {nullptr, err};
  // Whole seconds; an interval of 0 or less keeps no task, and a huge one
  // (over 68 years) is cut so that the clock's deadline cannot overflow.
  constexpr int64_t MAX_INTERVAL = int64_t{1} << 31;
  std::chrono::milliseconds period{0};
  if (keepalive_interval > 0) period = std::chrono::seconds(std::min(keepalive_interval, MAX_INTERVAL));
  return Connect_conn(std::move(conn), remote_server, login_name, password, database, options,
                      period);
}

Session::Session(std::unique_ptr<platform::Conn> c, std::string_view remote,
                 std::string_view login)
    : login_name(login), remote_server(remote), conn(std::move(c)), mw(*conn), mr(*conn) {}

Session::~Session() {
  if (!closed) Close();
}

std::pair<std::unique_ptr<Session>, Failure> Connect_conn(std::unique_ptr<platform::Conn> conn,
                                                          std::string_view remote_server,
                                                          std::string_view login_name,
                                                          std::string_view password,
                                                          std::string_view database,
                                                          const Options& options,
                                                          std::chrono::milliseconds keepalive_period) {
  // The session owns the connection and its buffers from here on; on any
  // failure below, destroying it closes the connection.
  std::unique_ptr<Session> s(new Session(std::move(conn), remote_server, login_name));

  std::vector<std::pair<std::string, msgp::Simple_value>> login = {
      {"login_name", std::string(login_name)},
      {"password", std::string(password)},
      {"database", std::string(database)},
  };
  if (options.Showtree) login.emplace_back("opt_showtree", true);
  if (options.No_cf) login.emplace_back("opt_no_cf", true);
  if (options.No_exec) login.emplace_back("opt_no_exec", true);
  s->mw.WriteUint8(quarn::REQTYP_AUTH);
  s->mw.WriteMapStrSimpleType(login);
  if (Perr e = s->mw.Flush()) return {nullptr, e};

  auto [code, err] = s->Read_response_type();
  if (err) return {nullptr, err};
  if (code != quarn::RESTYP_LOGIN_SUCCESS) return {nullptr, platform::Make_perr("Login failed")};
  if (Perr e = s->Read_server_info()) return {nullptr, e};

  if (keepalive_period.count() > 0) s->start_keepalive(keepalive_period);
  return {std::move(s), nullptr};
}

Failure Session::Read_server_info() {
  if (read_doomed) return read_doomed;
  auto [n, err] = mr.ReadMapHeader();
  if (err) return read_failed(err);
  for (uint32_t i = 0; i < n; i++) {
    auto [key, e] = Read_str(mr);
    if (e) return read_failed(e);
    if (key == "server_version_string") {
      auto [v, e2] = Read_str(mr);
      if (e2) return read_failed(e2);
      server_version_string = std::move(v);
    } else if (key == "server_batch_text_max_size" || key == "server_read_timeout") {
      auto [v, e2] = mr.ReadInt64();
      if (e2) return read_failed(e2);
      (key == "server_read_timeout" ? server_read_timeout : server_batch_text_max_size) = v;
    } else {
      return read_failed(platform::Make_perr(
          quarn::Sprintf("Unknown server info key \"%s\" has been received.", key)));
    }
  }
  return nullptr;
}

// ---- closing and the keepalive task ----

Failure Session::Close() {
  if (closed) return platform::Make_perr("use of closed network connection");
  closed = true;
  {
    std::lock_guard<std::mutex> lk(ticker_mu);
    ticker_done = true;
  }
  ticker_cv.notify_all();
  // Shutting the connection down first wakes a keepalive request that is
  // blocked in its write; the task can then be joined.
  conn->Close();
  if (ticker.joinable()) ticker.join();
  return nullptr;
}

void Session::start_keepalive(std::chrono::milliseconds period) {
  ticker = std::thread([this, period] { keepalive_loop(period); });
}

void Session::keepalive_loop(std::chrono::milliseconds period) {
  using clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lk(ticker_mu);
  auto next = clock::now() + period;
  for (;;) {
    if (ticker_cv.wait_until(lk, next, [this] { return ticker_done; })) return;
    lk.unlock();
    Failure e = Send_special_request(quarn::REQTYP_KEEPALIVE);
    lk.lock();
    // A failed request is reported nowhere: the writer keeps it, and the
    // caller's next Send_batch returns it.
    if (e) return;
    // Ticks missed while the request waited for the writer are not made up.
    const auto now = clock::now();
    next += period;
    if (next <= now) next = now + period;
  }
}

// ---- requests ----

Failure Session::Send_batch(std::string_view text) {
  if (text.size() > UINT32_MAX) {
    return platform::Make_perr(quarn::Sprintf(
        "Batch text of %d bytes is too large to be sent, must be < 4294967296 bytes.",
        static_cast<uint64_t>(text.size())));
  }
  std::lock_guard<std::mutex> lk(mw_lock);
  mw.WriteUint8(quarn::REQTYP_BATCH);
  mw.WriteStringHeader(static_cast<uint32_t>(text.size()));
  // The body goes through the staging area a piece at a time: a long batch
  // is never copied whole, and the staging area stays small.
  constexpr size_t PIECE = 64 * 1024;
  for (size_t i = 0; i < text.size() && !mw.Error(); i += PIECE) {
    std::string& b = mw.TruncatedStaging();
    b.append(text.substr(i, PIECE));
    mw.SetStaging(std::move(b));
    mw.WriteStaging();
  }
  Perr e = mw.Flush();
  if (!e) return nullptr;
  // Only a limit the server has announced can explain the failure.
  if (server_batch_text_max_size > 0 &&
      text.size() > static_cast<uint64_t>(server_batch_text_max_size)) {
    return platform::Make_perr(
        quarn::Sprintf("Connection closed by server. Batch size too large, must be < %d bytes.",
                       server_batch_text_max_size));
  }
  return e;
}

Failure Session::Send_special_request(Request_t code) {
  if (code != quarn::REQTYP_KEEPALIVE) quarn::Panic("bad request type");
  std::lock_guard<std::mutex> lk(mw_lock);
  mw.WriteUint8(code);
  return mw.Flush();
}

// ---- reading ----

Failure Session::read_failed(Failure e) {
  if (e && !read_doomed) {
    read_doomed = e;
    // The reader may stand inside a record: nothing more can be read or
    // meant on this connection, so it is shut down at once (the server sees
    // the end of the stream, the keepalive task's next request fails).
    conn->Close();
  }
  return e;
}

std::pair<Response_t, Failure> Session::Read_response_type() {
  if (read_doomed) return {Response_t{}, read_doomed};
  auto [v, e] = mr.ReadUint8();
  if (e) return {Response_t{}, read_failed(e)};
  return {static_cast<Response_t>(v), nullptr};
}

std::pair<std::unique_ptr<Error_info>, Failure> Session::Read_Error_info() {
  if (read_doomed) return {nullptr, read_doomed};
  auto info = std::make_unique<Error_info>();
  auto [n, err] = mr.ReadMapHeader();
  if (err) return {nullptr, read_failed(err)};
  for (uint32_t i = 0; i < n; i++) {
    auto [key, e] = Read_str(mr);
    if (e) return {nullptr, read_failed(e)};
    std::string* text = nullptr;
    int64_t* number = nullptr;
    if (key == "src_file") text = &info->src_file;
    else if (key == "src_funcname") text = &info->src_funcname;
    else if (key == "src_backtrace") text = &info->src_backtrace;
    else if (key == "category") text = &info->category;
    else if (key == "message") text = &info->message;
    else if (key == "severity") text = &info->severity;
    else if (key == "text") text = &info->text;
    else if (key == "src_line_no") number = &info->src_line_no;
    else if (key == "state") number = &info->state;
    else if (key == "line_no") number = &info->line_no;
    else if (key == "line_pos") number = &info->line_pos;
    else {
      return {nullptr, read_failed(platform::Make_perr(
                           quarn::Sprintf("Unknown error info key \"%s\" has been received.", key)))};
    }
    if (text) {
      if (Perr e2 = Read_str_into(mr, *text)) return {nullptr, read_failed(e2)};
    } else {
      auto [v, e2] = mr.ReadInt64();
      if (e2) return {nullptr, read_failed(e2)};
      *number = v;
    }
  }
  return {std::move(info), nullptr};
}

std::pair<int64_t, Failure> Session::Read_batch_end_RC() { return Read_int64(); }

std::pair<int64_t, Failure> Session::Read_int64() {
  if (read_doomed) return {0, read_doomed};
  auto [v, e] = mr.ReadInt64();
  if (e) return {0, read_failed(e)};
  return {v, nullptr};
}

std::pair<std::string, Failure> Session::Read_string() {
  if (read_doomed) return {std::string(), read_doomed};
  auto [s, e] = Read_str(mr);
  if (e) return {std::string(), read_failed(e)};
  return {std::move(s), nullptr};
}

namespace {
// A list of columns longer than any result has is a malformed answer.  The
// lists are grown as their elements arrive, never to the count announced.
Failure Check_column_count(uint32_t n) {
  if (n <= MAX_RESULT_COLUMNS) return nullptr;
  return Protocol_error(quarn::Sprintf("a list of %d columns received, a result has at most %d", n,
                                       MAX_RESULT_COLUMNS));
}
}  // namespace

std::pair<std::vector<std::string>, Failure> Session::Create_colname_list() {
  if (read_doomed) return {{}, read_doomed};
  auto [n, err] = mr.ReadArrayHeader();
  if (err) return {{}, read_failed(err)};
  if (Failure f = Check_column_count(n)) return {{}, read_failed(f)};
  std::vector<std::string> names;
  for (uint32_t i = 0; i < n; i++) {
    auto [s, e] = Read_str(mr);
    if (e) return {{}, read_failed(e)};
    names.push_back(std::move(s));
  }
  return {std::move(names), nullptr};
}

std::pair<Row, Failure> Session::Create_row() {
  if (read_doomed) return {Row(), read_doomed};
  auto [n, err] = mr.ReadArrayHeader();
  if (err) return {Row(), read_failed(err)};
  if (Failure f = Check_column_count(n)) return {Row(), read_failed(f)};
  Row row;
  for (uint32_t i = 0; i < n; i++) {
    auto [f, e] = new_field(mr);
    if (e) return {Row(), read_failed(e)};
    row.push_back(std::move(f));
  }
  return {std::move(row), nullptr};
}

Failure Session::Fill_row_with_values(Row& row) {
  if (read_doomed) return read_doomed;
  auto [n, err] = mr.ReadArrayHeader();
  if (err) return read_failed(err);
  if (n != row.size()) {
    return read_failed(Protocol_error(quarn::Sprintf(
        "row of %d values received for a layout of %d columns", n, static_cast<uint64_t>(row.size()))));
  }
  for (auto& f : row) {
    if (Perr e = f->read_value(mr)) return read_failed(e);
  }
  return nullptr;
}

}  // namespace quarnlib
