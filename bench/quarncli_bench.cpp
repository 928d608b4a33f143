// The client program's own paths: cutting a script into batches, and the
// response loop that prints a result set row by row (output discarded).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_main.h"
#include "mdat/mdat.h"
#include "msgp/append.h"
#include "platform/stream.h"
#include "quarn/init.h"
#include "quarncli/config.h"
#include "quarncli/output.h"
#include "quarncli/run.h"
#include "quarncli/splitter.h"
#include "quarnlib/session.h"

namespace {

// A script of n batches: statements, a string, comments, a GO line each.
std::string Script(int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    // None of this may cut the batch: the -- stands inside a string that also holds a doubled
    // quote, and the GO that begins the second line is still within the block comment.
    s += "insert into t values (1, 'it''s -- not a comment', 2.5) /* block\nGO */\n";
    s += "select a, b from t where c = 'GO' -- trailing\n";
    // Alone on its line and outside strings and comments, this is the GO that ends the batch.
    s += "GO\n";
  }
  // The end mark is part of the text handed to the splitter, and so is counted in text.size().
  s.push_back('\0');
  return s;
}

// Cuts the whole text (its end mark included) into batches; how many.
int64_t Split_all(const std::string& text) {
  int64_t batches = 0;
  quarncli::Script_splitter sp("bench.sql", text);
  for (;;) {
    // The end is signalled by an empty b, so the loop needs no count of its own.
    auto [b, err] = sp.Next_batch();
    if (!b) return batches;
    benchmark::DoNotOptimize(b->data());
    batches++;
  }
}

void BM_Split_script(benchmark::State& state) {
  const std::string text = Script(static_cast<int>(state.range(0)));
  int64_t batches = 0;
  for (auto _ : state) batches += Split_all(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // batches adds up over all iterations, so a plain division by the time gives the rate.
  state.counters["batches/s"] = benchmark::Counter(static_cast<double>(batches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Split_script)->Arg(10000);

// One line of n bytes shaped against the splitter (range 1 picks the
// shape), then a GO line: the time per byte stays flat as n grows.
void BM_Split_hostile_line(benchmark::State& state) {
  // The chosen piece is repeated until the line has at least range(0) bytes: shape 1 has 5
  // characters, so 100000 bytes take 20000 copies.
  static const char* const shapes[] = {"[", "[--/*", "/*", "''", "e'"};
  const std::string piece = shapes[state.range(1)];
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += piece;
  text += "\nGO\nprint 2\n";
  text.push_back('\0');
  for (auto _ : state) benchmark::DoNotOptimize(Split_all(text));
  state.SetLabel(piece);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Two lengths by five shapes, ten runs; compare the two lengths of one shape to see whether the
// time grows in step with the bytes.
BENCHMARK(BM_Split_hostile_line)->ArgsProduct({{100000, 1000000}, {0, 1, 2, 3, 4}});

// Answers with a fixed recorded stream; takes every write.
class Recorded_conn : public platform::Conn {
 public:
  explicit Recorded_conn(const std::string& data) : src_(data) {}
  // The request bytes are dropped and success is reported, so the client goes straight on to
  // reading the recorded answer.
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override { return src_.Read(p, n); }
  void Close() override {}
  std::string Remote_address() const override { return "bench"; }

 private:
  platform::Memory_source src_;
};

// The numbers written here must follow the order in which the client reads an answer. An array
// header gives the count of the items after it, so a column added to the names also needs its
// type, a value in each row and a higher count in all three headers.
std::string Result_stream(int rows) {
  std::string b;
  msgp::AppendUint8(b, 1);
  msgp::AppendMapHeader(b, 0);
  msgp::AppendUint8(b, 3);
  msgp::AppendArrayHeader(b, 4);
  for (const char* n : {"id", "name", "amount", "flag"}) msgp::AppendString(b, n);
  msgp::AppendArrayHeader(b, 4);
  // In MessagePack 0x91 opens an array of one item and 0x93 one of three, so this type is a lone
  // code while the two with a size are followed by two more items.
  b += "\x91\x0d";                                             // BIGINT
  b += "\x93\x06";                                             // VARCHAR(20)
  msgp::AppendUint16(b, 20);
  // 0xc2 is MessagePack's false, the third item of the VARCHAR entry.
  b += "\xc2";
  b += "\x93\x10";                                             // NUMERIC(10, 2)
  msgp::AppendUint16(b, 10);
  msgp::AppendUint16(b, 2);
  b += "\x91\x09";                                             // BIT
  // The values follow the column order; the NUMERIC travels as text and the flag alternates
  // between 0 and 1.
  for (int i = 0; i < rows; i++) {
    msgp::AppendUint8(b, 4);
    msgp::AppendArrayHeader(b, 4);
    msgp::AppendInt64(b, i);
    msgp::AppendString(b, "name of the row");
    msgp::AppendString(b, "12345.67");
    msgp::AppendUint8(b, static_cast<uint8_t>(i & 1));
  }
  msgp::AppendUint8(b, 5);
  msgp::AppendInt64(b, rows);
  msgp::AppendUint8(b, 14);
  msgp::AppendInt64(b, 0);
  return b;
}

void BM_Response_loop_rows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string stream = Result_stream(rows);
  // A copy, so the run works on its own settings and leaves the global defaults alone.
  quarncli::Config cfg = quarncli::g_cfg_default;
  size_t printed = 0;
  // Both sinks hold a reference to the local `printed`, so they must be taken out again before
  // this function returns.
  quarncli::Set_output_for_test([&](std::string_view t) { printed += t.size(); },
                                [&](std::string_view t) { printed += t.size(); });
  for (auto _ : state) {
    // A new connection per iteration starts the recorded stream from its beginning; the login part
    // is therefore inside the timed loop, small beside 100000 rows.
    auto [s, err] = quarnlib::Connect_conn(std::make_unique<Recorded_conn>(stream), "bench", "sa", "", "",
                                           quarnlib::Options{}, std::chrono::milliseconds(0));
    if (err) {
      state.SkipWithError("login");
      break;
    }
    if (auto f = quarncli::process_script(*s, cfg, "bench.sql", "select * from t")) {
      state.SkipWithError(f->text.c_str());
      break;
    }
    (void)s->Close();
  }
  // Reached after the error breaks too, so no sink is left pointing at a dead local.
  quarncli::Set_output_for_test(nullptr, nullptr);
  benchmark::DoNotOptimize(printed);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Response_loop_rows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    mdat::Init_mdat();
  });
}
