// The client's per-row path: decoding row records into a layout's values,
// and formatting them as console cells.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_main.h"
#include "mdat/mdat.h"
#include "msgp/append.h"
#include "quarn/init.h"
#include "quarnlib/display.h"
#include "quarnlib/session.h"

namespace {

using namespace quarnlib;

// Serves a login answer once, then one record over and over; takes every
// write.
class Cycling_conn : public platform::Conn {
 public:
  // Both strings are taken by value and moved in. cycle must not be empty, because Read takes a
  // position modulo its size.
  Cycling_conn(std::string head, std::string cycle) : head_(std::move(head)), cycle_(std::move(cycle)) {}
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  // Fills the whole request, with no short reads and no end of stream, so one call can run from
  // head_ into cycle_ and round it several times. With a head of 10 bytes and a cycle of 4,
  // position 13 maps to offset (13 - 10) % 4 = 3, so one byte is copied before the cycle starts
  // again.
  std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override {
    size_t done = 0;
    while (done < n) {
      const std::string& src = pos_ < head_.size() ? head_ : cycle_;
      size_t at = pos_ < head_.size() ? pos_ : (pos_ - head_.size()) % cycle_.size();
      size_t k = std::min(n - done, src.size() - at);
      std::memcpy(p + done, src.data() + at, k);
      done += k;
      pos_ += k;
    }
    return {done, nullptr};
  }
  void Close() override {}
  std::string Remote_address() const override { return "bench"; }

 private:
  std::string head_, cycle_;
  // Counts every byte served and is not reset at a wrap; the offset into cycle_ is worked out from
  // it.
  size_t pos_ = 0;
};

std::string Login() {
  std::string b;
  msgp::AppendUint8(b, 1);
  msgp::AppendMapHeader(b, 0);
  // The layout, as a PRINT record's descriptors would come.
  return b;
}

struct Layout {
  std::string descriptors;  // array of descriptors
  std::string row;          // one row record: code 4 and the values
};

// Five one-element descriptors, and a row whose values follow in the same order. The fourth value
// is a nested array of three integers that counts as one value, which is why the outer header says
// 5.
Layout Fixed_layout() {
  Layout l;
  msgp::AppendArrayHeader(l.descriptors, 5);
  for (uint8_t code : {12, 13, 17, 21, 9}) {
    msgp::AppendArrayHeader(l.descriptors, 1);
    msgp::AppendUint8(l.descriptors, code);
  }
  msgp::AppendUint8(l.row, 4);
  msgp::AppendArrayHeader(l.row, 5);
  msgp::AppendInt64(l.row, 123456789);
  msgp::AppendInt64(l.row, -9876543210LL);
  msgp::AppendFloat64(l.row, 3.14159);
  msgp::AppendArrayHeader(l.row, 3);
  msgp::AppendUint32(l.row, 738000);
  msgp::AppendUint32(l.row, 45296);
  msgp::AppendUint32(l.row, 123000000);
  msgp::AppendUint8(l.row, 1);
  return l;
}

// Columns whose descriptors carry sizes as well as a code. The values agree with them: the second
// has four decimals for the 4 in its descriptor, and the third is 16 bytes long for the 16 in its
// own.
Layout Text_layout() {
  Layout l;
  msgp::AppendArrayHeader(l.descriptors, 3);
  msgp::AppendArrayHeader(l.descriptors, 3);
  msgp::AppendUint8(l.descriptors, 6);
  msgp::AppendUint16(l.descriptors, 100);
  msgp::AppendBool(l.descriptors, false);
  msgp::AppendArrayHeader(l.descriptors, 3);
  msgp::AppendUint8(l.descriptors, 16);
  msgp::AppendUint16(l.descriptors, 20);
  msgp::AppendUint16(l.descriptors, 4);
  msgp::AppendArrayHeader(l.descriptors, 2);
  msgp::AppendUint8(l.descriptors, 4);
  msgp::AppendUint16(l.descriptors, 16);
  msgp::AppendUint8(l.row, 4);
  msgp::AppendArrayHeader(l.row, 3);
  msgp::AppendString(l.row, "The quick brown fox jumps over the lazy dog   ");
  msgp::AppendString(l.row, "-1234567.8900");
  msgp::AppendBytes(l.row, std::string(16, '\x7f'));
  return l;
}

// Returns a session positioned exactly at the start of a row record, with a row already holding
// the layout's values.
std::pair<std::unique_ptr<Session>, Row> Open(const Layout& l) {
  // The layout travels as a PRINT record first: code 10, descriptors, values.
  std::string head = Login();
  msgp::AppendUint8(head, 10);
  head += l.descriptors;
  // Drops the row's leading record code, which takes one byte, and keeps the array of values for
  // the PRINT record.
  head += l.row.substr(1);
  auto [s, err] = Connect_conn(std::make_unique<Cycling_conn>(head, l.row), "bench", "sa", "pw", "",
                               Options{}, std::chrono::milliseconds(0));
  // These three calls must run in this order: they consume the PRINT record's code, make a row
  // from its descriptors, then read its values. Leaving one out would start the timed loop in the
  // middle of a record.
  s->Read_response_type();
  auto [row, e] = s->Create_row();
  s->Fill_row_with_values(row);
  return {std::move(s), std::move(row)};
}

// Each iteration has to consume one whole record, first the code and then the values, or the next
// one would read a value as a code. The same row is refilled every time, so making its slots is
// not measured.
void Decode_rows(benchmark::State& state, const Layout& l) {
  auto [s, row] = Open(l);
  for (auto _ : state) {
    auto [code, e] = s->Read_response_type();
    benchmark::DoNotOptimize(code);
    if (s->Fill_row_with_values(row)) state.SkipWithError("decode failed");
  }
  state.SetItemsProcessed(state.iterations());
  // The size includes the record code, which the loop reads too.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.row.size()));
}

void BM_Decode_row_fixed_5_columns(benchmark::State& state) { Decode_rows(state, Fixed_layout()); }
BENCHMARK(BM_Decode_row_fixed_5_columns);

void BM_Decode_row_text_3_columns(benchmark::State& state) { Decode_rows(state, Text_layout()); }
BENCHMARK(BM_Decode_row_text_3_columns);

// Formats the values that Open left in the row; nothing is read from the connection inside the
// loop. An item is a row, so the fixed layout formats five cells per item.
void Format_rows(benchmark::State& state, const Layout& l) {
  auto [s, row] = Open(l);
  for (auto _ : state) {
    for (const auto& f : row) {
      std::string cell = stringval_formatted(f.get(), "NULL", 30, 3);
      benchmark::DoNotOptimize(cell.data());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Format_row_fixed_5_columns(benchmark::State& state) { Format_rows(state, Fixed_layout()); }
BENCHMARK(BM_Format_row_fixed_5_columns);

void BM_Format_row_text_3_columns(benchmark::State& state) { Format_rows(state, Text_layout()); }
BENCHMARK(BM_Format_row_text_3_columns);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    mdat::Init_mdat();
  });
}
