// The session handler over loopback TCP, in this process: a login with its
// session set-up and end (worker slot, context, batch reader, journal), and
// one batch's round trip (reader hand-over, decorator, parse, locks, write
// cache, checks, run, end record).  The statement walk, its emission and
// the run are stand-ins (PRINT sends one message), so the figures are the
// session's own cost around the compiler and the machine.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ast/constants_token_category.h"
#include "bench/bench_main.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/worker.h"
#include "deco/decorator_base.h"
#include "dict/dict.h"
#include "lk/lock_manager.h"
#include "msgp/writer.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn_server/batch_road.h"
#include "quarn_server/listener.h"
#include "quarn_server/server.h"
#include "quarn_server/session.h"

namespace {

using namespace std::chrono_literals;

// Used for the server's environment and for the login request, which must agree.
constexpr const char* PASSWORD = "bench-password";
// Set by start_server() once the listener has its port; a Client made earlier would connect to
// port 0.
uint16_t g_port = 0;
std::mutex g_mu;
// Owns the blocks made by walk(), since the decorator gets a bare pointer.
std::vector<std::unique_ptr<quarn::Basicblock>> g_blocks;

// Gives the batch one empty block as its first; emit() fills it and run() goes through it.
quarn::Err walk(deco::Decorator& d, ast::Tokener) {
  auto b = std::make_unique<quarn::Basicblock>();
  d.Basicblock_first = b.get();
  // Each session has its own thread, so several may be here at once.
  std::lock_guard lk(g_mu);
  // At 4097 blocks the oldest 2048 go, leaving 2049. Trimming on every call would shift the whole
  // vector each time.
  if (g_blocks.size() > 4096) g_blocks.erase(g_blocks.begin(), g_blocks.begin() + 2048);  // long gone batches
  g_blocks.push_back(std::move(b));
  return nullptr;
}
// Makes one instruction per token in the list, with the token's category as its code; run() picks
// out the PRINTs by that code.
void emit(const ast::Dictionary_LABEL&, ast::Tokener first, quarn::Basicblock* b) {
  for (ast::Tokener t = first; t != nullptr; t = t->Next())
    b->Bb_instr3ac_list.push_back(quarn::New_instr3ac(t->Tok_batch_line.No, 0, t->Tok_category, {}));
}
std::pair<int64_t, quarn::Err> run(quarn::Context* ctx, quarn::Basicblock* b) {
  for (const auto& i : b->Bb_instr3ac_list)
    if (i.Code == ast::TOK_STMT_PRINT)
      if (quarn::Err e = ctx->Send_MESSAGE("line %d", static_cast<int64_t>(i.Batch_line_no))) return {0, e};
  return {0, nullptr};
}

void start_server() {
  auto [dir, e] = platform::Make_temp_directory("/tmp/quarn_session_bench_");
  // Relative paths from here on fall inside the scratch directory.
  if (e || platform::Change_directory(dir)) std::abort();
  // The exit handler is a plain function pointer and cannot capture, so the path is kept in a
  // static. As it is constructed before the handler is registered, it is destroyed after the
  // handler has run.
  static std::string g_dir = dir;
  std::atexit([] { (void)platform::Remove_all(g_dir); });
  quarn::Set_log_output([](std::string_view) {});
  ::setenv("QUARN_SA_PASSWORD", PASSWORD, 1);
  dict::Install_master_db(dict::MASTER, "bench", "en_ci_ai", "en-us", "");
  dict::MASTER.Open();
  dict::MASTER.Load_dict_from_master_db();
  // Read from the dictionary, so it has to follow the load above.
  quarn::G_SERVER_DEFAULT_COLLATION = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_DEFAULT_COLLATION);
  // 30 is the 0x1e that LOGIN_TAIL ends with; change both together, or read_until() will not find
  // its tail.
  quarn::Param_read_timeout = 30;
  quarn::G_BATCH_TEXT_MAX_SIZE = 1000000;
  cache::GPAGE_CACHE.Init_for_testing(64);
  cache::WORKERS_JOURNALS.Initialize();
  lk::G_LOCK_MANAGER.Initialize(10ms, 100);
  cache::G_WORKER_QUEUE.Initialize(8);
  quarn_server::Wacf_all_AST = walk;
  quarn_server::Instr_walk_all_AST = emit;
  quarn_server::Execute_basicblocks_all = run;
  auto* listener = new quarn_server::Tcp_listener;  // lives to the end of the process
  // Port 0 lets the system choose a free port, which is then read back for the clients.
  if (listener->Listen("127.0.0.1:0")) std::abort();
  g_port = static_cast<uint16_t>(listener->Port());
  std::thread([listener] {
    for (;;) {
      quarn_server::Accept_result r = listener->Accept();
      // A failed accept is passed over and the loop goes on.
      if (!r.conn) continue;
      // The connection is moved into the session's own thread, so a long session does not hold up
      // the next accept.
      std::thread(quarn_server::Handle_session, std::move(r.conn)).detach();
    }
  }).detach();
}

// Builds a request once in memory, so the timed loops send ready bytes; the writer is flushed
// before the sink is read.
std::string bytes(const std::function<void(msgp::Writer&)>& f) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  f(w);
  (void)w.Flush();
  return sink.Data();
}

class Client {
 public:
  Client() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(g_port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Client() { ::close(fd_); }
  void send(const std::string& b) {
    // The request must go out in a single call, a short count being fatal; MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE.
    if (::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size())) std::abort();
  }
  // Reads until the answer ends with `tail`.
  void read_until(const std::string& tail) {
    std::string got;
    char buf[4096];
    // The length test comes first because got.size() - tail.size() is unsigned and would wrap on a
    // short answer. Since `got` keeps all that was received, a tail split over two reads is still
    // found.
    while (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // 0 means the server closed the connection and a negative value an error; in both cases the
      // tail can no longer come.
      if (n <= 0) std::abort();
      got.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

const std::string& login_request() {
  static const std::string b = bytes([](msgp::Writer& w) {
    w.WriteUint8(quarn::REQTYP_AUTH);
    // Two key and value pairs, so four strings follow.
    w.WriteMapHeader(2);
    w.WriteString("login_name");
    w.WriteString("sa");
    w.WriteString("password");
    w.WriteString(PASSWORD);
  });
  return b;
}

// The login answer ends with the read time-out, 30 s by default.
const std::string LOGIN_TAIL = "\xb3server_read_timeout\x1e";

void BM_session_login_and_end(benchmark::State& state) {
  for (auto _ : state) {
    // The destructor closes the socket at the end of the iteration, and that is what ends the
    // session.
    Client c;
    c.send(login_request());
    c.read_until(LOGIN_TAIL);
  }
}
BENCHMARK(BM_session_login_and_end);

void BM_session_batch_round_trip(benchmark::State& state) {
  // One session serves all iterations, with its login outside the timed loop.
  Client c;
  c.send(login_request());
  c.read_until(LOGIN_TAIL);
  std::string text;
  // Arg(100) makes 100 lines of 8 bytes, and so 100 PRINT messages in the answer.
  for (int64_t i = 1; i <= state.range(0); ++i) text += "print 1\n";
  const std::string req = bytes([&](msgp::Writer& w) {
    w.WriteUint8(quarn::REQTYP_BATCH);
    w.WriteString(text);
  });
  for (auto _ : state) {
    c.send(req);
    // The length is given because the second byte is zero: a plain C string would stop after the
    // first. Reading to this end leaves nothing over for the next iteration.
    c.read_until(std::string("\x0e\x00", 2));
  }
}
BENCHMARK(BM_session_batch_round_trip)->Arg(1)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn_server::Init_server_packages();
    start_server();
  });
}
