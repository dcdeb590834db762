// Row combinations of two-table joins on 1,000,000 rows per table
// (FICHA_JOIN_BENCH_RECORDS changes the count), next to SQLite running the
// same SELECT on the same rows in the same run:
//   - join_primary_x100: 100 joins of 100 driving rows each, the inner
//     table found through its primary index (t2.ref = t1.id);
//   - join_secondary_x100: 100 joins of 100 driving rows each, the inner
//     table found through a secondary index (t2.ref = t1.id with t1
//     driving);
//   - join_all: every row of t2 joined with its t1 row.
// The Ficha figure is the CPU time to parse, open, bind and plan the query
// and walk its combinations, evaluating the three select columns of each;
// SQLite prepares and steps the same SELECT to its end. Both tables stay
// open (and their caches warm) between the queries on either side, with the
// same cache memory (4 MiB) on each. The ratio is SQLite
// time / Ficha time (above 1: Ficha is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTables.h"
#include "bench/SqliteBench.h"
#include "common/FieldTypeCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/FieldDef.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableMaintenance.h"
#include "sql/QuerySources.h"
#include "sql/QueryStatement.h"

namespace ficha {
namespace {

using bench::CpuSeconds;
using bench::Exec;
using bench::Prepare;

constexpr int kQueries = 100;
constexpr int kDriving = 100;

int RecordCount() { return bench::CountFromEnv("FICHA_JOIN_BENCH_RECORDS", 1000000); }

int32_t RefOf(int i, int n) { return static_cast<int32_t>((int64_t{i} * 7919) % n + 1); }
std::string CodeOf(int i) { return "C" + std::to_string(i % 1000); }

void CreateTables(TDataDirectory* db, int n) {
  {
    TTableDefinition def;
    def.info.fields = {MakeFieldDef(1, "id", kFldInteger), MakeFieldDef(2, "code", kFldString, 8),
                       MakeFieldDef(3, "val", kFldInteger)};
    def.primary.field_count = 1;
    def.primary.field_numbers[0] = 1;
    bench::CreateBenchTable(db, "t1", std::move(def), true);
  }
  {
    TTableDefinition def;
    def.info.fields = {MakeFieldDef(1, "id2", kFldInteger), MakeFieldDef(2, "ref", kFldInteger),
                       MakeFieldDef(3, "qty", kFldInteger)};
    def.primary.field_count = 1;
    def.primary.field_numbers[0] = 1;
    TIndexDef by_ref;
    by_ref.name = "BYREF";
    by_ref.field_count = 1;
    by_ref.field_numbers[0] = 2;
    def.secondary.push_back(by_ref);
    bench::CreateBenchTable(db, "t2", std::move(def), true);
  }
  for (const char* name : {"t1", "t2"}) {
    TDataCursor cursor(db);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    const bool first = std::string(name) == "t1";
    for (int i = 1; i <= n; ++i) {
      cursor.InitRecord(record.data());
      uint8_t value[16] = {};
      PutI32(value, i);
      cursor.PutField(1, record.data(), value);
      if (first) {
        const std::string code = CodeOf(i);
        uint8_t text[16] = {};
        code.copy(reinterpret_cast<char*>(text), code.size());
        cursor.PutField(2, record.data(), text);
        PutI32(value, i % 97);
        cursor.PutField(3, record.data(), value);
      } else {
        PutI32(value, RefOf(i, n));
        cursor.PutField(2, record.data(), value);
        PutI32(value, i % 13);
        cursor.PutField(3, record.data(), value);
      }
      cursor.InsertRecord(record.data(), false);
    }
    cursor.FlushBuffers(true, 0);
  }
}

sqlite3* CreateSqlite(const std::string& path, int n) {
  sqlite3* db = nullptr;
  std::filesystem::remove(path);
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-4096;");
  Exec(db, "CREATE TABLE t1(id INTEGER PRIMARY KEY, code TEXT, val INTEGER)");
  Exec(db, "CREATE TABLE t2(id2 INTEGER PRIMARY KEY, ref INTEGER, qty INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert1 = Prepare(db, "INSERT INTO t1 VALUES(?, ?, ?)");
  sqlite3_stmt* insert2 = Prepare(db, "INSERT INTO t2 VALUES(?, ?, ?)");
  for (int i = 1; i <= n; ++i) {
    const std::string code = CodeOf(i);
    sqlite3_bind_int(insert1, 1, i);
    sqlite3_bind_text(insert1, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert1, 3, i % 97);
    sqlite3_step(insert1);
    sqlite3_reset(insert1);
    sqlite3_bind_int(insert2, 1, i);
    sqlite3_bind_int(insert2, 2, RefOf(i, n));
    sqlite3_bind_int(insert2, 3, i % 13);
    sqlite3_step(insert2);
    sqlite3_reset(insert2);
  }
  sqlite3_finalize(insert1);
  sqlite3_finalize(insert2);
  Exec(db, "CREATE INDEX t2_ref ON t2(ref)");
  Exec(db, "COMMIT");
  return db;
}

struct Result {
  double seconds = 0;
  int64_t rows = 0;
  int64_t sum = 0;
};

void RunFicha(TDataDirectory* db, const std::string& text, Result* r) {
  const double t0 = CpuSeconds();
  TQueryStatement statement(db);
  statement.Prepare(text);
  TDataQuery& query = statement.Master();
  TQuerySources sources(statement, query);
  sources.Open();
  sources.BindConditions();
  TExpBindSettings settings;
  settings.context = "source columns";
  settings.strings_may_name_columns = true;
  for (TResultField& column : query.columns) sources.Bind(column.expression, settings);
  sources.Plan(query.where, false);
  TExpEvaluator& evaluator = sources.Evaluator();
  TExpValue value;
  sources.ForEachRow([&] {
    for (const TResultField& column : query.columns) {
      evaluator.EvaluateValue(*column.expression, nullptr, &value);
      r->sum += value.is_null ? 0 : (value.type == kFldString ? value.s.size() : value.i);
    }
    ++r->rows;
    return TRowVisit::kNext;
  });
  r->seconds += CpuSeconds() - t0;
}

void RunSqlite(sqlite3* db, const std::string& text, Result* r) {
  const double t0 = CpuSeconds();
  sqlite3_stmt* statement = Prepare(db, text);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < 3; ++c) {
      r->sum += sqlite3_column_type(statement, c) == SQLITE_TEXT
                    ? sqlite3_column_bytes(statement, c)
                    : sqlite3_column_int(statement, c);
    }
    ++r->rows;
  }
  sqlite3_finalize(statement);
  r->seconds += CpuSeconds() - t0;
}

void Report(benchmark::State& state, const char* what, const Result& ficha, const Result& sqlite) {
  state.counters[std::string(what) + "_ficha_ms"] = ficha.seconds * 1000;
  state.counters[std::string(what) + "_sqlite_ms"] = sqlite.seconds * 1000;
  std::printf("%-22s Ficha %9.2f ms (%lld rows)   SQLite %9.2f ms (%lld rows)   ratio %.2f\n", what,
              ficha.seconds * 1000, static_cast<long long>(ficha.rows), sqlite.seconds * 1000,
              static_cast<long long>(sqlite.rows), sqlite.seconds / ficha.seconds);
  if (ficha.rows != sqlite.rows || ficha.sum != sqlite.sum) std::printf("  ANSWERS DIFFER\n");
}

void BM_Joins(benchmark::State& state) {
  const int n = RecordCount();
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("join_bench_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  TDataSession session;
  // The same cache memory on both sides: 1 MiB of records and 1 MiB of index
  // pages per table here, 4 MiB of pages for SQLite.
  TCacheLimits limits;
  limits.data_bytes = 1 << 20;
  limits.data_count = 1 << 16;
  limits.index_bytes = 1 << 20;
  session.SetCacheLimits(limits);
  TDataDirectory* db = session.OpenDirectory("", TDataSession::NormalizeDirectory(dir));
  CreateTables(db, n);
  sqlite3* lite = CreateSqlite(dir + "/join.sqlite", n);
  std::mt19937 rng(11);
  std::vector<int> lows;
  for (int i = 0; i < kQueries; ++i) lows.push_back(1 + static_cast<int>(rng() % (n - kDriving)));
  // Cursors that keep both tables open, as SQLite keeps its page cache
  // between statements: each query's own cursors then find the table's
  // caches warm instead of opening the files again.
  TDataCursor keep1(db);
  keep1.SetTableName("t1");
  keep1.Open();
  TDataCursor keep2(db);
  keep2.SetTableName("t2");
  keep2.Open();
  for (auto _ : state) {
    Result ficha, sqlite;
    for (int low : lows) {
      const std::string text =
          "SELECT t2.id2, t2.qty, t1.val FROM t2 INNER JOIN t1 ON t2.ref = t1.id WHERE t2.id2 >= " +
          std::to_string(low) + " AND t2.id2 < " + std::to_string(low + kDriving);
      RunFicha(db, text, &ficha);
      RunSqlite(lite, text, &sqlite);
    }
    Report(state, "join_primary_x100", ficha, sqlite);
    ficha = sqlite = {};
    for (int low : lows) {
      const std::string text =
          "SELECT t1.id, t1.val, t2.qty FROM t1 INNER JOIN t2 ON t2.ref = t1.id WHERE t1.id >= " +
          std::to_string(low) + " AND t1.id < " + std::to_string(low + kDriving);
      RunFicha(db, text, &ficha);
      RunSqlite(lite, text, &sqlite);
    }
    Report(state, "join_secondary_x100", ficha, sqlite);
    ficha = sqlite = {};
    const std::string all = "SELECT t2.id2, t2.qty, t1.val FROM t2 INNER JOIN t1 ON t2.ref = t1.id";
    RunFicha(db, all, &ficha);
    RunSqlite(lite, all, &sqlite);
    Report(state, "join_all", ficha, sqlite);
  }
  sqlite3_close(lite);
  keep1.Close();
  keep2.Close();
  session.CloseDirectory(db);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Joins)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
