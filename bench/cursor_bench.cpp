// Cursor navigation throughput on a table of 1,000,000 records (the
// environment variable FICHA_CURSOR_BENCH_RECORDS changes the count), and the
// same reads through SQLite on the same rows and index, in the same run:
//   - a walk in index order (primary index on ID, whose values are shuffled
//     against the record order) and a walk in record-number order;
//   - 100,000 FindKey of random IDs, each reading its record;
//   - 10,000 ranges of 10 consecutive IDs, each walked to its end.
// Every figure is records (or searches) per second of process CPU time; the
// ratio is Ficha / SQLite (above 1: Ficha is faster). Ficha runs three ways:
// a shared cursor (change checks and read locks before disk reads) and an
// exclusive one with the session's default caches (16 KiB of records and of
// pages per index), and an exclusive one with a 2 MiB index page cache,
// SQLite's default cache size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTables.h"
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

namespace ficha {
namespace {

using bench::CpuSeconds;
using bench::Exec;
using bench::Prepare;

constexpr int kFindKeys = 100000;
constexpr int kRanges = 10000;
constexpr int kRangeWidth = 10;

int RecordCount() { return bench::CountFromEnv("FICHA_CURSOR_BENCH_RECORDS", 1000000); }

struct Row {
  int32_t id;
  std::string name;
  int32_t grp;
};

std::vector<Row> MakeRows(int count) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids[i] = i + 1;
  std::mt19937 rng(7);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Row> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) rows[i] = {ids[i], "name" + std::to_string(i % 1000), i % 100};
  return rows;
}

std::vector<TFieldDef> Fields() {
  std::vector<TFieldDef> fields = {MakeFieldDef(1, "ID", kFldInteger),
                                   MakeFieldDef(2, "NAME", kFldString, 12),
                                   MakeFieldDef(3, "GRP", kFldInteger)};
  AssignFieldLayout(fields);
  return fields;
}

void FillRecord(const std::vector<TFieldDef>& f, const Row& row, uint8_t* record) {
  PutI32(FieldValue(record, f[0]), row.id);
  SetFieldHasValue(record, f[0], true);
  std::memcpy(FieldValue(record, f[1]), row.name.data(), row.name.size());
  SetFieldHasValue(record, f[1], true);
  PutI32(FieldValue(record, f[2]), row.grp);
  SetFieldHasValue(record, f[2], true);
}

// BENCH.DAT / BENCH.IDX with a primary index on ID, written through the
// file classes.
void CreateFichaTable(const std::string& dir, const std::vector<Row>& rows) {
  TPlainTableOwner owner("BENCH", dir);
  owner.exclusive = true;
  // The index pages stay cached until the end, as a transaction keeps
  // them; the records are written as the cache fills.
  TPlainTableOwner index_owner("BENCH", dir);
  index_owner.exclusive = true;
  index_owner.in_transaction = true;
  TNewTableInfo info;
  info.fields = Fields();
  TDataFile data(&owner);
  data.SetName(TableFileName(dir, "BENCH", kDataFileExt));
  data.InitializeDataFile(info);
  TIndexFile index(&index_owner);
  index.SetName(TableFileName(dir, "BENCH", kIndexFileExt));
  index.CreateNewFile();
  index.SetKeyContext(data.FieldDefs(), TKeyLanguage::Ansi());
  TIndexDef primary;
  primary.unique = true;
  primary.field_count = 1;
  primary.field_numbers[0] = 1;
  primary.key_size = 5;
  index.DefinePrimaryIndex(primary);
  std::vector<uint8_t> key(kMaxKeySize);
  for (const Row& row : rows) {
    TRecord* record = data.AllocateRecord();
    uint8_t* bytes = record->Data();
    SetRecordRowId(bytes, data.TakeRowIdentifier());
    FillRecord(data.FieldDefs(), row, bytes);
    const int32_t n = record->Number();
    index.Keys(kPrimaryIndex).BuildKey(bytes, key.data());
    index.InsertKey(kPrimaryIndex, key.data(), n);
    index.Keys(kSysDeletedIndex).BuildKey(bytes, key.data());
    index.InsertKey(kSysDeletedIndex, key.data(), n);
    record->MarkDirty();
    data.ReleaseRecord(record);
  }
  index.SetActiveRecords(static_cast<int32_t>(rows.size()));
  index_owner.in_transaction = false;
  data.WriteBack(true, false);
  data.CloseFile();
  index.FlushBuffers(true, false);
  index.CloseFile();
}

// The same rows in the same order (rowid = record number), a unique index
// on id.
sqlite3* CreateSqliteTable(const std::string& path, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  std::filesystem::remove(path);
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(db, "CREATE TABLE bench(id INTEGER, name TEXT, grp INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO bench VALUES(?, ?, ?)");
  for (const Row& row : rows) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.grp);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "CREATE UNIQUE INDEX bench_id ON bench(id)");
  Exec(db, "COMMIT");
  return db;
}

// Reads every row of a statement; returns the rows and a checksum.
int64_t StepAll(sqlite3_stmt* statement, int64_t* sum) {
  int64_t count = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    *sum += sqlite3_column_int(statement, 0) + sqlite3_column_bytes(statement, 1) +
            sqlite3_column_int(statement, 2);
    ++count;
  }
  sqlite3_reset(statement);
  return count;
}

struct Figures {
  double index_walk = 0, record_walk = 0, find_keys = 0, ranges = 0;
};

Figures RunFicha(const std::string& dir, const std::vector<int32_t>& probes, bool exclusive,
                 int records, bool large_caches) {
  Figures f;
  TDataSession session;
  if (large_caches) {
    // Index pages: SQLite's default page cache, 2 MiB. (A record cache of
    // that size costs more than it saves: its ordered list of tens of
    // thousands of records is kept by insertion.)
    TCacheLimits limits = session.CacheLimits();
    limits.index_bytes = 2 << 20;
    session.SetCacheLimits(limits);
  }
  TDataDirectory* db = session.OpenDirectory("", dir);
  {
    TDataCursor cursor(db);
    cursor.SetTableName("BENCH");
    cursor.SetExclusive(exclusive);
    cursor.Open();
    const std::vector<TFieldDef>& fields = cursor.Fields();
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    int64_t sum = 0;
    auto walk = [&](int index) {
      cursor.SetIndexByNumber(index);
      cursor.SetToBegin();
      int64_t count = 0;
      const double t0 = CpuSeconds();
      while (cursor.GetNext(record.data()) == 0) {
        sum += GetI32(FieldValue(record.data(), fields[0]));
        ++count;
      }
      const double seconds = CpuSeconds() - t0;
      if (count != records) std::fprintf(stderr, "ficha walk: %lld rows\n", (long long)count);
      return count / seconds;
    };
    f.index_walk = walk(0);
    f.record_walk = walk(TDataCursor::kNoIndex);

    cursor.SetIndexByNumber(0);
    std::vector<uint8_t> key(record.size(), 0);
    std::vector<uint8_t> high(record.size(), 0);
    int64_t found = 0;
    double t0 = CpuSeconds();
    for (int i = 0; i < kFindKeys; ++i) {
      FillRecord(fields, {probes[i], "", 0}, key.data());
      found += cursor.FindKey(key.data(), false, record.data()) ? 1 : 0;
    }
    f.find_keys = kFindKeys / (CpuSeconds() - t0);
    if (found != kFindKeys) std::fprintf(stderr, "ficha: %lld keys found\n", (long long)found);

    int64_t in_ranges = 0;
    t0 = CpuSeconds();
    for (int i = 0; i < kRanges; ++i) {
      FillRecord(fields, {probes[i], "", 0}, key.data());
      FillRecord(fields, {probes[i] + kRangeWidth - 1, "", 0}, high.data());
      cursor.SetRange(key.data(), 1, high.data(), 1, false);
      cursor.SetToBegin();
      while (cursor.GetNext(record.data()) == 0) ++in_ranges;
    }
    f.ranges = in_ranges / (CpuSeconds() - t0);
    benchmark::DoNotOptimize(sum);
  }
  session.CloseDirectory(db);
  return f;
}

Figures RunSqlite(sqlite3* db, const std::vector<int32_t>& probes) {
  Figures f;
  int64_t sum = 0;
  auto walk = [&](const char* sql) {
    sqlite3_stmt* statement = Prepare(db, sql);
    const double t0 = CpuSeconds();
    const int64_t count = StepAll(statement, &sum);
    const double seconds = CpuSeconds() - t0;
    sqlite3_finalize(statement);
    return count / seconds;
  };
  f.index_walk = walk("SELECT id, name, grp FROM bench ORDER BY id");
  f.record_walk = walk("SELECT id, name, grp FROM bench");

  sqlite3_stmt* find = Prepare(db, "SELECT id, name, grp FROM bench WHERE id = ?");
  double t0 = CpuSeconds();
  for (int i = 0; i < kFindKeys; ++i) {
    sqlite3_bind_int(find, 1, probes[i]);
    StepAll(find, &sum);
  }
  f.find_keys = kFindKeys / (CpuSeconds() - t0);
  sqlite3_finalize(find);

  sqlite3_stmt* range =
      Prepare(db, "SELECT id, name, grp FROM bench WHERE id BETWEEN ? AND ? ORDER BY id");
  int64_t in_ranges = 0;
  t0 = CpuSeconds();
  for (int i = 0; i < kRanges; ++i) {
    sqlite3_bind_int(range, 1, probes[i]);
    sqlite3_bind_int(range, 2, probes[i] + kRangeWidth - 1);
    in_ranges += StepAll(range, &sum);
  }
  f.ranges = in_ranges / (CpuSeconds() - t0);
  sqlite3_finalize(range);
  benchmark::DoNotOptimize(sum);
  return f;
}

void Report(benchmark::State& state, const char* what, double ficha, double sqlite) {
  state.counters[std::string(what) + "_ficha"] = ficha;
  state.counters[std::string(what) + "_sqlite"] = sqlite;
  std::printf("%-28s %14.0f /s   SQLite %14.0f /s   ratio %.2f\n", what, ficha, sqlite,
              ficha / sqlite);
}

void BM_CursorNavigation(benchmark::State& state) {
  const int records = RecordCount();
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("cursor_bench_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  const std::string engine_dir = TDataSession::NormalizeDirectory(dir);
  const std::vector<Row> rows = MakeRows(records);
  std::vector<int32_t> probes(kFindKeys);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> pick(1, std::max(1, records - kRangeWidth));
  for (int32_t& p : probes) p = pick(rng);
  CreateFichaTable(engine_dir, rows);
  sqlite3* sqlite = CreateSqliteTable(dir + "/bench.sqlite", rows);
  for (auto _ : state) {
    const Figures shared = RunFicha(engine_dir, probes, false, records, false);
    const Figures exclusive = RunFicha(engine_dir, probes, true, records, false);
    const Figures large = RunFicha(engine_dir, probes, true, records, true);
    const Figures lite = RunSqlite(sqlite, probes);
    std::printf("%d records; records (or searches) per second of CPU time\n", records);
    Report(state, "walk_index_order", shared.index_walk, lite.index_walk);
    Report(state, "walk_record_order", shared.record_walk, lite.record_walk);
    Report(state, "findkey", shared.find_keys, lite.find_keys);
    Report(state, "short_ranges_records", shared.ranges, lite.ranges);
    Report(state, "excl_walk_index_order", exclusive.index_walk, lite.index_walk);
    Report(state, "excl_walk_record_order", exclusive.record_walk, lite.record_walk);
    Report(state, "excl_findkey", exclusive.find_keys, lite.find_keys);
    Report(state, "excl_short_ranges_records", exclusive.ranges, lite.ranges);
    Report(state, "idx2mib_walk_index_order", large.index_walk, lite.index_walk);
    Report(state, "idx2mib_walk_record_order", large.record_walk, lite.record_walk);
    Report(state, "idx2mib_findkey", large.find_keys, lite.find_keys);
    Report(state, "idx2mib_short_ranges_records", large.ranges, lite.ranges);
  }
  sqlite3_close(sqlite);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CursorNavigation)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
