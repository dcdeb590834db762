// Expression evaluation per record: the three conditions of the migration's
// hot paths, each tested against 1,000,000 in-memory records, next to SQLite
// running the same condition over the same rows in an in-memory table.
//
// The program replaces operator new to count heap allocations; a run that
// allocates while it tests records fails with "heap allocation per record".
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpressionParser.h"
#include "tests/lib/expr/AllocationCounter.h"
#include "tests/lib/expr/ExpTestRecord.h"

namespace ficha {
namespace {

// Each condition and the SQLite benchmark's version of it are picked by the same state.range(0),
// so index 0, 1 and 2 must stay in step between this array and the list in BM_SQLite.
constexpr int kRecords = 1000000;

const char* const kConditions[] = {
    "TLF_NUMERO LIKE '011%'",
    "pre_prefix like \"011%\" and pre_tipo <> \"F\"",
    "QTY * 2 > 500",
};

// The rows: a phone number, a prefix and its type, a quantity; a fifth of
// the numbers and prefixes begin with 011.
struct Rows {
  // Fields are added before RecordSize() is read, so the flat buffer is sized for the final
  // layout: kRecords records of RecordSize() bytes each, laid end to end.
  Rows() {
    numero = table.AddField("TLF_NUMERO", kFldString, 21);
    prefix = table.AddField("PRE_PREFIX", kFldString, 21);
    tipo = table.AddField("PRE_TIPO", kFldString, 3);
    qty = table.AddField("QTY", kFldInteger);
    data.resize(table.RecordSize() * kRecords);
    // The NewRecord buffer is reused for every row: each of the four fields is set again on every
    // pass before the copy into data.
    std::vector<uint8_t> record = table.NewRecord();
    uint64_t seed = 12345;
    auto next = [&seed]() {
      // A 64-bit linear congruential step with a fixed seed, so every run and both benchmarks see
      // the same rows; the shift keeps the top 31 bits.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<uint32_t>(seed >> 33);
    };
    texts.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      const uint32_t r = next();
      // One value in five gives area 11, so about a fifth of the numbers start with 011. Otherwise
      // the area is 12 to 98; for example r = 7 gives 12 + 7 = 19.
      const int area = r % 5 == 0 ? 11 : 12 + static_cast<int>(r % 87);
      char number[24];
      // The text is "0", the two-digit area and eight digits, 11 characters in all; substr(0, 7)
      // below keeps "0", the area and four digits as the prefix.
      std::snprintf(number, sizeof number, "0%02d%08u", area, next() % 100000000);
      const char* types[] = {"C", "F", "R"};
      const char* type = types[next() % 3];
      const int quantity = static_cast<int>(next() % 1000);
      table.SetText(record, numero, number);
      table.SetText(record, prefix, std::string(number).substr(0, 7));
      table.SetText(record, tipo, type);
      table.SetInt(record, qty, quantity);
      std::copy(record.begin(), record.end(), data.begin() + static_cast<long>(i * RecordSize()));
      // The same values kept as strings, so SQLite can load exactly the rows the engine tests.
      texts.push_back({number, std::string(number).substr(0, 7), type, quantity});
    }
  }
  size_t RecordSize() const { return table.RecordSize(); }
  const uint8_t* Record(int i) const { return data.data() + static_cast<size_t>(i) * RecordSize(); }

  struct Text {
    std::string numero, prefix, tipo;
    int qty;
  };
  TTestRecord table;
  int numero, prefix, tipo, qty;
  std::vector<uint8_t> data;
  std::vector<Text> texts;
};

// Built on first use, in BM_Evaluate before its timed loop; the function-local static is then
// shared by every run of both benchmarks.
Rows& TheRows() {
  static Rows rows;
  return rows;
}

void BM_Evaluate(benchmark::State& state) {
  Rows& rows = TheRows();
  TExpressionParser parser;
  parser.SetContext("WHERE clause");
  parser.LoadText(kConditions[state.range(0)]);
  TExpTokenPtr root = parser.ParseExpression(kExpAllowExtended);
  TExpBindSettings bind;
  bind.context = "WHERE clause";
  bind.strings_may_name_columns = true;
  BindExpression(root, rows.table, bind);
  TExpTokenPtr prepared = PrepareExpression(*root, &rows.table, TExpPrepareSettings{});
  TExpEvaluator evaluator(&rows.table, kLanguageAnsiStandard, kSortDefault);
  int64_t matches = 0;
  // The warm-up runs before the `before` snapshot, so anything it allocates is left out of the
  // allocation count.
  for (int i = 0; i < 1000; ++i) matches += evaluator.Test(*prepared, rows.Record(i));  // warm-up
  int64_t allocations = 0;
  for (auto _ : state) {
    matches = 0;
    const int64_t before = ficha::testing::AllocationCount();
    for (int i = 0; i < kRecords; ++i) matches += evaluator.Test(*prepared, rows.Record(i));
    allocations += ficha::testing::AllocationCount() - before;
    benchmark::DoNotOptimize(matches);
  }
  if (allocations != 0) state.SkipWithError("heap allocation per record");
  state.SetLabel(kConditions[state.range(0)]);
  // matches is reset at the start of each pass, so this is the last pass's count for one sweep
  // over kRecords rows.
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["evaluations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Evaluate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// SQLite over the same rows: an in-memory table, case-sensitive LIKE as in
// the expression language, the condition counted by a full scan.
void BM_SQLite(benchmark::State& state) {
  Rows& rows = TheRows();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t (TLF_NUMERO TEXT, PRE_PREFIX TEXT, PRE_TIPO TEXT, QTY INTEGER)",
               nullptr, nullptr, nullptr);
  // One explicit transaction around the million inserts, so SQLite does not commit each row on its
  // own in autocommit mode.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (const Rows::Text& row : rows.texts) {
    // SQLITE_STATIC makes SQLite use the strings in place; rows.texts outlives each step, and each
    // bind is followed by its step before the next row.
    sqlite3_bind_text(insert, 1, row.numero.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.prefix.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.tipo.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, row.qty);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const char* const conditions[] = {
      "TLF_NUMERO LIKE '011%'",
      "PRE_PREFIX LIKE '011%' AND PRE_TIPO <> 'F'",
      "QTY * 2 > 500",
  };
  const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + conditions[state.range(0)];
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    // count(*) yields one row per step; reset lets the next iteration run the full scan again,
    // while the table load above stays outside the timed loop.
    sqlite3_step(select);
    matches = sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetLabel(conditions[state.range(0)]);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["evaluations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SQLite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
