// Filters on a table of 1,000,000 prefixes (FICHA_FILTER_BENCH_RECORDS
// changes the count) next to SQLite running the same condition on the same
// rows in the same run:
//   - pre_prefix LIKE '011%' AND pre_tipo <> 'F' with an index on
//     pre_prefix (the range of the prefix is read from the index, only its
//     records are read) and on the same table without that index;
//   - 1,000 equalities on the indexed pre_prefix;
//   - a condition on a field without an index (every record is read).
// Each Ficha figure is the CPU time to build the filter's record set and
// read every record it lets through (an exclusive cursor in record-number
// order); SQLite steps the same SELECT to its end. The ratio is
// SQLite time / Ficha time (above 1: Ficha is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/SqliteBench.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/PlainTableOwner.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/TableFileSet.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/ExpressionFilter.h"
#include "lib/bitmap/RecordsBitmap.h"

namespace ficha {
namespace {

using bench::Exec;
using bench::Prepare;

// Each probe below uses the prefix of a row picked from the table, so each equality matches at
// least one record.
constexpr int kEqualities = 1000;
constexpr const char* kLike = "pre_prefix LIKE '011%' AND pre_tipo <> 'F'";
constexpr const char* kScan = "pre_tipo = 'M' AND pre_id < 600000";

// std::clock measures process CPU time, not wall time, so time spent waiting does not enter the
// ratios.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int RecordCount() {
  const char* text = getenv("FICHA_FILTER_BENCH_RECORDS");
  const int n = text != nullptr ? atoi(text) : 0;
  // A missing, zero, negative or non-numeric value falls back to 1,000,000, because atoi gives 0
  // for text it cannot read; for example "-5" and "abc" both give 1,000,000.
  return n > 0 ? n : 1000000;
}

struct Row {
  int32_t id;
  std::string prefix;
  std::string tipo;
};

std::vector<Row> MakeRows(int count) {
  // A fixed seed, so the Ficha and SQLite tables get the same rows in every run; pre_id runs from
  // 1 to count.
  std::mt19937 rng(17);
  const char* const tipos[] = {"F", "M", "C"};
  std::vector<Row> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Area codes 011 to 099 and a subscriber prefix of four digits.
    const int area = 11 + static_cast<int>(rng() % 89);
    char text[16];
    // The area is "0" and 11 to 99, then four digits, for 7 characters such as "0114821"; the
    // buffer of 16 leaves room for the terminator.
    std::snprintf(text, sizeof text, "0%02d%04u", area, static_cast<unsigned>(rng() % 10000));
    rows[static_cast<size_t>(i)] = {i + 1, text, tipos[rng() % 3]};
  }
  return rows;
}

std::vector<TFieldDef> Fields() {
  std::vector<TFieldDef> fields = {MakeFieldDef(1, "pre_id", kFldInteger),
                                   MakeFieldDef(2, "pre_prefix", kFldString, 15),
                                   MakeFieldDef(3, "pre_tipo", kFldString, 1)};
  // The definitions get their layout here, before they are handed to InitializeDataFile.
  AssignFieldLayout(fields);
  return fields;
}

void FillRecord(const std::vector<TFieldDef>& f, const Row& row, uint8_t* record) {
  PutI32(FieldValue(record, f[0]), row.id);
  SetFieldHasValue(record, f[0], true);
  // Only the string's bytes are copied, with no terminator; the has-value flag is set after each
  // field is written.
  std::memcpy(FieldValue(record, f[1]), row.prefix.data(), row.prefix.size());
  SetFieldHasValue(record, f[1], true);
  std::memcpy(FieldValue(record, f[2]), row.tipo.data(), row.tipo.size());
  SetFieldHasValue(record, f[2], true);
}

// A primary index on pre_id and, with_index, a secondary one on pre_prefix.
void CreateFichaTable(const std::string& dir, const std::string& name, const std::vector<Row>& rows,
                      bool with_index) {
  TPlainTableOwner owner(name, dir);
  owner.exclusive = true;
  TPlainTableOwner index_owner(name, dir);
  index_owner.exclusive = true;
  index_owner.in_transaction = true;
  TNewTableInfo info;
  info.fields = Fields();
  TDataFile data(&owner);
  data.SetName(TableFileName(dir, name, kDataFileExt));
  data.InitializeDataFile(info);
  TIndexFile index(&index_owner);
  index.SetName(TableFileName(dir, name, kIndexFileExt));
  index.CreateNewFile();
  index.SetKeyContext(data.FieldDefs(), TKeyLanguage::Ansi());
  TIndexDef primary;
  primary.unique = true;
  primary.field_count = 1;
  primary.field_numbers[0] = 1;
  primary.key_size = 5;
  index.DefinePrimaryIndex(primary);
  if (with_index) {
    TIndexDef by_prefix;
    by_prefix.name = "BYPREFIX";
    by_prefix.field_count = 1;
    by_prefix.field_numbers[0] = 2;
    by_prefix.unique = false;
    by_prefix.key_size = static_cast<uint16_t>(
        KeyFieldBytes(by_prefix.field_numbers.data(), 1, data.FieldDefs(), false) + 4);
    index.AddSecondaryIndex(by_prefix);
  }
  // One buffer of kMaxKeySize, so a key for any slot fits; it is rebuilt for every slot of every
  // record.
  std::vector<uint8_t> key(kMaxKeySize);
  for (const Row& row : rows) {
    TRecord* record = data.AllocateRecord();
    uint8_t* bytes = record->Data();
    SetRecordRowId(bytes, data.TakeRowIdentifier());
    FillRecord(data.FieldDefs(), row, bytes);
    const int32_t n = record->Number();
    // Each record gets a key in the primary index and in kSysDeletedIndex, plus one in slot 1
    // (BYPREFIX) when with_index is set; each key carries the record number n.
    for (int slot : {kPrimaryIndex, 1, kSysDeletedIndex}) {
      if (slot == 1 && !with_index) continue;
      index.Keys(slot).BuildKey(bytes, key.data());
      index.InsertKey(slot, key.data(), n);
    }
    record->MarkDirty();
    data.ReleaseRecord(record);
  }
  index.SetActiveRecords(static_cast<int32_t>(rows.size()));
  index_owner.in_transaction = false;
  // The data file is written back and closed before the index is flushed and closed.
  data.WriteBack(true, false);
  data.CloseFile();
  index.FlushBuffers(true, false);
  index.CloseFile();
}

sqlite3* CreateSqliteTable(const std::string& path, const std::vector<Row>& rows, bool with_index) {
  sqlite3* db = nullptr;
  // Any file left over from an earlier run is removed, so the table starts empty; a failed open
  // ends the program.
  std::filesystem::remove(path);
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA case_sensitive_like=ON;");
  Exec(db, "CREATE TABLE prefixos(pre_id INTEGER, pre_prefix TEXT, pre_tipo TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO prefixos VALUES(?, ?, ?)");
  for (const Row& row : rows) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.prefix.data(), static_cast<int>(row.prefix.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.tipo.data(), static_cast<int>(row.tipo.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // Both indexes are built after the bulk insert and inside the same transaction; the unique index
  // on pre_id matches Ficha's primary index.
  Exec(db, "CREATE UNIQUE INDEX prefixos_id ON prefixos(pre_id)");
  if (with_index) Exec(db, "CREATE INDEX prefixos_prefix ON prefixos(pre_prefix)");
  Exec(db, "COMMIT");
  return db;
}

struct Result {
  double seconds = 0;
  int64_t rows = 0;
};

// Builds the filter's set and reads every record it lets through.
Result RunFilter(TDataCursor& cursor, const std::string& condition, std::vector<uint8_t>& record) {
  Result r;
  // The clock starts before the filter is built, so the figure covers parsing the condition,
  // building the record set and reading every record.
  const double t0 = CpuSeconds();
  TFilterOptions options;
  options.estimate = true;
  options.may_fall_back = true;
  const auto handle = cursor.AddFilter(TExpressionFilter::FromText(cursor, condition, options));
  cursor.ActivateFilter(handle);
  cursor.SetToBegin();
  while (cursor.GetNext(record.data()) == 0) ++r.rows;
  // The filter is dropped so the next RunFilter on the same cursor starts without it.
  cursor.DropFilter(handle);
  r.seconds = CpuSeconds() - t0;
  return r;
}

Result RunSqlite(sqlite3* db, const std::string& condition) {
  Result r;
  const double t0 = CpuSeconds();
  // Prepare is inside the timing, to match the Ficha side, which parses its condition inside the
  // timing too.
  sqlite3_stmt* statement =
      Prepare(db, "SELECT pre_id, pre_prefix, pre_tipo FROM prefixos WHERE " + condition);
  int64_t sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Reading one column's value and another's length makes SQLite produce those columns for every
    // row; the sum is passed to DoNotOptimize below.
    sum += sqlite3_column_int(statement, 0) + sqlite3_column_bytes(statement, 1);
    ++r.rows;
  }
  sqlite3_finalize(statement);
  benchmark::DoNotOptimize(sum);
  r.seconds = CpuSeconds() - t0;
  return r;
}

void Report(benchmark::State& state, const char* what, const Result& ficha, const Result& sqlite) {
  state.counters[std::string(what) + "_ficha_ms"] = ficha.seconds * 1000;
  state.counters[std::string(what) + "_sqlite_ms"] = sqlite.seconds * 1000;
  std::printf("%-26s Ficha %9.2f ms (%lld rows)   SQLite %9.2f ms (%lld rows)   ratio %.2f\n", what,
              ficha.seconds * 1000, static_cast<long long>(ficha.rows), sqlite.seconds * 1000,
              static_cast<long long>(sqlite.rows), sqlite.seconds / ficha.seconds);
  if (ficha.rows != sqlite.rows) std::printf("  ROW COUNTS DIFFER\n");
}

void BM_Filters(benchmark::State& state) {
  const int records = RecordCount();
  // The process id in the directory name keeps concurrent runs from sharing files.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("filter_bench_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  const std::string engine_dir = TDataSession::NormalizeDirectory(dir);
  const std::vector<Row> rows = MakeRows(records);
  CreateFichaTable(engine_dir, "PREI", rows, true);
  CreateFichaTable(engine_dir, "PREN", rows, false);
  sqlite3* lite_i = CreateSqliteTable(dir + "/i.sqlite", rows, true);
  sqlite3* lite_n = CreateSqliteTable(dir + "/n.sqlite", rows, false);
  // A second fixed seed, so the same 1,000 probes are drawn on every run.
  std::vector<std::string> probes;
  std::mt19937 rng(5);
  for (int i = 0; i < kEqualities; ++i)
    probes.push_back("pre_prefix = '" + rows[rng() % rows.size()].prefix + "'");
  for (auto _ : state) {
    TDataSession session;
    TDataDirectory* db = session.OpenDirectory("", engine_dir);
    {
      TDataCursor with(db);
      with.SetTableName("PREI");
      with.SetExclusive(true);
      with.Open();
      with.SetIndexByNumber(TDataCursor::kNoIndex);
      TDataCursor without(db);
      without.SetTableName("PREN");
      without.SetExclusive(true);
      without.Open();
      without.SetIndexByNumber(TDataCursor::kNoIndex);
      // One buffer serves both cursors; PREI and PREN are built from the same field definitions,
      // so their records are the same size.
      std::vector<uint8_t> record(with.RecordBuffer().size());

      // The records the LIKE range holds: those the AND's right side reads.
      const Result range = RunFilter(with, "pre_prefix LIKE '011%'", record);
      std::printf("%d records; the LIKE range holds %lld records, the only ones read\n", records,
                  static_cast<long long>(range.rows));
      Report(state, "like_and_tipo_indexed", RunFilter(with, kLike, record),
             RunSqlite(lite_i, kLike));
      Report(state, "like_and_tipo_no_index", RunFilter(without, kLike, record),
             RunSqlite(lite_n, kLike));
      // The 1,000 probe timings and row counts are summed into one report line.
      Result ficha, lite;
      for (const std::string& probe : probes) {
        const Result f = RunFilter(with, probe, record);
        const Result s = RunSqlite(lite_i, probe);
        ficha.seconds += f.seconds;
        ficha.rows += f.rows;
        lite.seconds += s.seconds;
        lite.rows += s.rows;
      }
      Report(state, "equality_indexed_x1000", ficha, lite);
      Report(state, "scan_no_index", RunFilter(without, kScan, record), RunSqlite(lite_n, kScan));
    }
    session.CloseDirectory(db);
  }
  sqlite3_close(lite_i);
  sqlite3_close(lite_n);
  std::filesystem::remove_all(dir);
}
// The whole function runs once; the Ficha and SQLite figures come from the counters and printed
// lines, not from the benchmark's own time, which also covers building the tables.
BENCHMARK(BM_Filters)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
