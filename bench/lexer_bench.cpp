// Lexing speed: a 1 MB batch of typical SQL scanned to its end, in MB/s.
// Goal: at least 100 MB/s on one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "lex/lexer.h"
#include "lex/static_tables.h"

namespace {

// Statements of the kinds a batch holds: queries with joins and
// predicates, DML with literals of every family, declarations, control
// flow, comments.
const char* const STATEMENTS[] = {
    "SELECT c.customer_id, c.name, SUM(o.amount) AS total\n"
    "  FROM sales.dbo.customers c INNER JOIN sales.dbo.orders o ON o.customer_id = c.customer_id\n"
    " WHERE o.order_date >= '2024-01-01' AND o.status <> 'cancelled' -- open orders only\n"
    " GROUP BY c.customer_id, c.name HAVING SUM(o.amount) > 1000.50 ORDER BY total DESC;\n",
    "INSERT INTO dbo.events (event_id, kind, payload, created, price) VALUES\n"
    "  (1, N'login', 0x0A1B2C3D, '2024-03-05 10:11:12', $ 12.75),\n"
    "  (2, 'logout', NULL, CURRENT_TIMESTAMP, 1.5e3);\n",
    "/* refresh the counters\n   for every active account */\n"
    "DECLARE @n INT = 0, @limit BIGINT = 100000;\n"
    "WHILE @n < @limit BEGIN\n"
    "  UPDATE accounts SET balance += 1, touched = GETDATE() WHERE id = @n AND [active flag] = 1;\n"
    "  SET @n += 1;\n"
    "END\n",
    "IF EXISTS (SELECT 1 FROM inventory WHERE qty <= 0 OR qty IS NULL)\n"
    "  PRINT e'restock needed:\\t' + CAST(@@ROWCOUNT AS VARCHAR(20));\n"
    "ELSE\n"
    "  DELETE FROM audit_log WHERE logged < DATEADD(day, -30, SYSDATETIME());\n",
    "SELECT TOP 10 p.product_name, p.unit_price * 1.2 AS gross, CASE WHEN p.discontinued = 1 THEN 'no' "
    "ELSE 'yes' END AS available FROM products p LEFT JOIN categories k ON k.id = p.category_id "
    "WHERE p.product_name LIKE 'Ch%' ORDER BY p.unit_price;\n",
};

// Cycles through STATEMENTS in order, appending whole statements until the text holds at least
// `bytes`, so no lexeme is cut off at the end. The result overshoots by less than one statement.
std::shared_ptr<const std::string> Batch_of(size_t bytes) {
  auto text = std::make_shared<std::string>();
  // The 1024 spare bytes cover that overshoot, since each statement is shorter than this; the
  // appends then never reallocate.
  text->reserve(bytes + 1024);
  for (size_t i = 0; text->size() < bytes; i++) *text += STATEMENTS[i % std::size(STATEMENTS)];
  return text;
}

// The batch is built once, outside the timed loop. Constructing the lexer and attaching the text
// are timed along with the scan.
void BM_Lex_1MB_typical_SQL(benchmark::State& state) {
  const auto batch = Batch_of(1 << 20);
  // Runs on across iterations, not reset for each one.
  size_t lexemes = 0;
  for (auto _ : state) {
    lex::Lexer lx;
    if (lx.Attach_batch(batch)) state.SkipWithError("attach failed");
    for (;;) {
      if (lx.Eat_next_lexeme()) {
        state.SkipWithError("lexing failed");
        break;
      }
      // Tested before the increment, so the end marker is not counted as a lexeme.
      if (lx.Current_lexeme.Lex_type == lex::LEX_END_OF_BATCH) break;
      lexemes++;
    }
    benchmark::DoNotOptimize(lx.Current_lexeme);
  }
  // Uses the real size of the text, a little over 1048576 bytes, not the size asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch->size()));
  // `lexemes` is already the sum over the iterations, so kIsRate only has to divide it by the
  // elapsed time.
  state.counters["lexemes/s"] =
      benchmark::Counter(static_cast<double>(lexemes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lex_1MB_typical_SQL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    // Only the lexer is initialized, as no statement here is parsed or executed.
    lex::Init_lex();
  });
}
