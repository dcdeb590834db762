// Record changes through a cursor against SQLite on the same rows, in the
// same run:
//   - 1,000,000 inserts (FICHA_MODIFY_BENCH_RECORDS changes the count) into
//     a table with a primary index on ID and two secondary indexes (NAME,
//     GRP), in one transaction, committed with a flush to the device;
//   - 100,000 changes by key (FICHA_MODIFY_BENCH_CHANGES changes the count) (NAME and GRP change,
//   so both secondary
//     indexes move), in one transaction;
//   - 100,000 deletes by key, in one transaction.
// SQLite runs with synchronous=FULL, the table's rowid being ID, and the
// same two indexes. Figures are rows per second of wall time (the commits
// wait for the device); the ratio is Ficha / SQLite (above 1: Ficha is
// faster). Ficha runs a shared cursor, as the utility does, once with the
// session's default caches and once with caches that hold everything the
// transaction keeps unwritten.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

namespace ficha {
namespace {

using bench::Exec;
using bench::Prepare;

// A count the run accepts as given, zero included, so FICHA_MODIFY_BENCH_CHANGES=0 skips the
// change and delete phases; only unset or negative values fall back to 100,000, and text atoi
// cannot read becomes 0.
int ChangeCount() {
  const char* text = getenv("FICHA_MODIFY_BENCH_CHANGES");
  const int n = text != nullptr ? atoi(text) : -1;
  return n >= 0 ? n : 100000;
}

// Seconds on the steady clock as a double; only differences of two calls are used, so the clock's
// epoch does not matter.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Unlike ChangeCount, zero, negative or unreadable values all give the default of 1,000,000, so
// the table is never empty.
int RecordCount() {
  const char* text = getenv("FICHA_MODIFY_BENCH_RECORDS");
  const int n = text != nullptr ? atoi(text) : 0;
  return n > 0 ? n : 1000000;
}

// One record as both engines receive it.
struct Row {
  int32_t id;
  std::string name;
  int32_t grp;
};

// IDs 1..count in an order shuffled with the fixed seed 7, so inserts hit the primary index out of
// order but the same way every run. NAME repeats every 50,000 IDs and GRP every 100: ID 123456
// gives "name23456" and GRP 56. The longest name, "name49999", has 9 characters and fits the
// 12-character field.
std::vector<Row> MakeRows(int count) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids[i] = i + 1;
  std::mt19937 rng(7);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Row> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    rows[i] = {ids[i], "name" + std::to_string(ids[i] % 50000), ids[i] % 100};
  }
  return rows;
}

// A one-field, non-unique index on field; key_size is the field's key bytes from KeyFieldBytes
// plus 4.
TIndexDef Secondary(const std::string& name, uint16_t field, const std::vector<TFieldDef>& fields) {
  TIndexDef def;
  def.name = name;
  def.unique = false;
  def.field_count = 1;
  def.field_numbers[0] = field;
  def.key_size =
      static_cast<uint16_t>(KeyFieldBytes(def.field_numbers.data(), 1, fields, false) + 4);
  return def;
}

// An empty BENCH table: ID (primary index), NAME (12), GRP, indexes BYNAME
// and BYGRP.
void CreateFichaTable(const std::string& dir) {
  // The data file is initialized and written before the index file is built, because the key
  // context and both secondary definitions read data.FieldDefs(). Buffers are flushed and both
  // files closed, so RunFicha opens the table through its own session.
  TPlainTableOwner owner("BENCH", dir);
  owner.exclusive = true;
  TNewTableInfo info;
  info.fields = {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 12),
                 MakeFieldDef(3, "GRP", kFldInteger)};
  TDataFile data(&owner);
  data.SetName(TableFileName(dir, "BENCH", kDataFileExt));
  data.InitializeDataFile(info);
  data.WriteBack(true, false);
  TIndexFile index(&owner);
  index.SetName(TableFileName(dir, "BENCH", kIndexFileExt));
  index.CreateNewFile();
  index.SetKeyContext(data.FieldDefs(), TKeyLanguage::Ansi());
  TIndexDef primary;
  primary.unique = true;
  primary.field_count = 1;
  primary.field_numbers[0] = 1;
  primary.key_size = 5;
  index.DefinePrimaryIndex(primary);
  index.AddSecondaryIndex(Secondary("BYNAME", 2, data.FieldDefs()));
  index.AddSecondaryIndex(Secondary("BYGRP", 3, data.FieldDefs()));
  index.FlushBuffers(true, false);
  index.CloseFile();
  data.CloseFile();
}

// value is zeroed and reused for ID and GRP. The name goes through a zeroed 13-byte buffer, cut at
// 12 bytes, so the field gets a terminated, zero-padded text even for an empty name.
void PutRow(TDataCursor& cursor, const Row& row, uint8_t* record) {
  uint8_t value[16] = {};
  PutI32(value, row.id);
  cursor.PutField(1, record, value);
  char name[13] = {};
  std::memcpy(name, row.name.data(), std::min<size_t>(row.name.size(), 12));
  cursor.PutField(2, record, reinterpret_cast<const uint8_t*>(name));
  PutI32(value, row.grp);
  cursor.PutField(3, record, value);
}

// Rows per second for each phase; a phase with no IDs reports 0.
struct Figures {
  double insert = 0, update = 0, remove = 0;
};

// Each phase runs in one transaction, timed from before StartTransaction until the flushed commit
// returns, so the rate includes the wait for the device. The record-count checks only print to
// stderr and do not stop the run.
Figures RunFicha(const std::string& dir, const std::vector<Row>& rows,
                 const std::vector<int32_t>& updates, const std::vector<int32_t>& deletes,
                 bool large_caches) {
  Figures f;
  TDataSession session;
  if (large_caches) {
    // Room for every record and page the transaction keeps unwritten.
    TCacheLimits limits = session.CacheLimits();
    limits.data_bytes = 1 << 30;
    limits.data_count = 1 << 30;
    limits.index_bytes = 1 << 30;
    session.SetCacheLimits(limits);
  }
  TDataDirectory* db = session.OpenDirectory("", dir);
  {
    TDataCursor cursor(db);
    cursor.SetTableName("BENCH");
    cursor.Open();
    // A scratch record of the cursor's record size, reused for every insert, lookup and change.
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    double t0 = Now();
    db->StartTransaction();
    for (const Row& row : rows) {
      cursor.InitRecord(record.data());
      PutRow(cursor, row, record.data());
      cursor.InsertRecord(record.data(), false);
    }
    db->Commit(true, true);
    // Example: 1,000,000 rows committed 4 seconds after t0 give 250,000 rows/s.
    f.insert = rows.size() / (Now() - t0);
    if (cursor.RecordCount() != static_cast<int32_t>(rows.size())) {
      std::fprintf(stderr, "ficha: %d records\n", cursor.RecordCount());
    }

    // The lookup key is a whole record built by PutRow with the ID filled in and the name and
    // group blank. An ID that is not found ends the process with 1, since every later figure would
    // be wrong.
    std::vector<uint8_t> key(record.size(), 0);
    auto find = [&](int32_t id) {
      PutRow(cursor, {id, "", 0}, key.data());
      if (!cursor.FindKey(key.data(), false, record.data(), 0, false)) {
        std::fprintf(stderr, "ficha: id %d not found\n", id);
        std::exit(1);
      }
    };
    t0 = Now();
    db->StartTransaction();
    for (int32_t id : updates) {
      find(id);
      // The found record is read into record before PutRow overwrites all three fields. GRP
      // becomes id % 77 + 1000, from 1000 to 1076, values the inserted rows (0..99) never have, so
      // each change moves the row in BYGRP as well as in BYNAME.
      cursor.GetCurrent(record.data(), true);
      PutRow(cursor, {id, "changed" + std::to_string(id % 1000), id % 77 + 1000}, record.data());
      cursor.ModifyRecord(record.data(), true, false);
    }
    db->Commit(true, true);
    f.update = updates.empty() ? 0 : updates.size() / (Now() - t0);

    t0 = Now();
    db->StartTransaction();
    for (int32_t id : deletes) {
      find(id);
      cursor.DeleteRecord(record.data(), false);
    }
    db->Commit(true, true);
    f.remove = deletes.empty() ? 0 : deletes.size() / (Now() - t0);
    // Every delete ID differs from every other, so rows minus deletes is the count expected; a
    // mismatch is only printed.
    const int32_t left = cursor.RecordCount();
    if (left != static_cast<int32_t>(rows.size() - deletes.size())) {
      std::fprintf(stderr, "ficha: %d records left\n", left);
    }
  }
  session.CloseDirectory(db);
  return f;
}

// Any result other than SQLITE_DONE ends the process with 1; the reset lets the same prepared
// statement be bound again on the next row.
void Step(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) std::exit(1);
  sqlite3_reset(statement);
}

// The file is removed first so each run starts from an empty database, and both indexes exist
// before the inserts, so SQLite maintains them during the insert phase as Ficha does.
// SQLITE_STATIC needs the bound text unchanged until Step returns: the row names live in rows, and
// name is reassigned only on the next pass.
Figures RunSqlite(const std::string& path, const std::vector<Row>& rows,
                  const std::vector<int32_t>& updates, const std::vector<int32_t>& deletes) {
  Figures f;
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE bench(id INTEGER PRIMARY KEY, name TEXT, grp INTEGER)");
  Exec(db, "CREATE INDEX byname ON bench(name)");
  Exec(db, "CREATE INDEX bygrp ON bench(grp)");
  double t0 = Now();
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO bench VALUES(?, ?, ?)");
  for (const Row& row : rows) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.grp);
    Step(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  f.insert = rows.size() / (Now() - t0);

  t0 = Now();
  Exec(db, "BEGIN");
  sqlite3_stmt* update = Prepare(db, "UPDATE bench SET name = ?, grp = ? WHERE id = ?");
  std::string name;
  for (int32_t id : updates) {
    name = "changed" + std::to_string(id % 1000);
    sqlite3_bind_text(update, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(update, 2, id % 77 + 1000);
    sqlite3_bind_int(update, 3, id);
    Step(update);
  }
  sqlite3_finalize(update);
  Exec(db, "COMMIT");
  f.update = updates.empty() ? 0 : updates.size() / (Now() - t0);

  t0 = Now();
  Exec(db, "BEGIN");
  sqlite3_stmt* remove = Prepare(db, "DELETE FROM bench WHERE id = ?");
  for (int32_t id : deletes) {
    sqlite3_bind_int(remove, 1, id);
    Step(remove);
  }
  sqlite3_finalize(remove);
  Exec(db, "COMMIT");
  f.remove = deletes.empty() ? 0 : deletes.size() / (Now() - t0);
  sqlite3_close(db);
  return f;
}

// Stores both rates as benchmark counters and prints them with the ratio Ficha / SQLite; at 2.0,
// Ficha handled twice as many rows per second.
void Report(benchmark::State& state, const char* what, double ficha, double sqlite) {
  state.counters[std::string(what) + "_ficha"] = ficha;
  state.counters[std::string(what) + "_sqlite"] = sqlite;
  std::printf("%-10s %12.0f rows/s   SQLite %12.0f rows/s   ratio %.2f\n", what, ficha, sqlite,
              ficha / sqlite);
}

// The directory is named after the process ID. The changes are capped at half the records so
// updates and deletes take disjoint slices of one shuffled list: with 1,000 records and the
// default 100,000 changes, 500 IDs are updated and the other 500 deleted, leaving none.
void BM_RecordChanges(benchmark::State& state) {
  const int records = RecordCount();
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("modify_bench_" + std::to_string(getpid())))
          .string();
  // The engine gets the directory in its normalized form; the filesystem calls keep the plain
  // path.
  const std::string engine_dir = TDataSession::NormalizeDirectory(dir);
  const std::vector<Row> rows = MakeRows(records);
  // Distinct IDs: the first part changed, the second deleted.
  std::vector<int32_t> ids(static_cast<size_t>(records));
  for (int i = 0; i < records; ++i) ids[i] = i + 1;
  std::mt19937 rng(11);
  std::shuffle(ids.begin(), ids.end(), rng);
  const size_t changes =
      std::min<size_t>(static_cast<size_t>(ChangeCount()), static_cast<size_t>(records) / 2);
  const std::vector<int32_t> updates(ids.begin(), ids.begin() + changes);
  const std::vector<int32_t> deletes(ids.begin() + changes, ids.begin() + 2 * changes);
  // The directory is wiped before each Ficha run, so the large-cache run starts from a fresh empty
  // table rather than the default run's leftovers. The SQLite file lives in the same directory
  // after that run.
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The default caches grow slowly once a transaction fills them:
    // FICHA_MODIFY_BENCH_LARGE_ONLY=1 leaves that run out for big counts.
    const char* large_only = getenv("FICHA_MODIFY_BENCH_LARGE_ONLY");
    Figures ficha;
    const bool default_run = large_only == nullptr || atoi(large_only) == 0;
    if (default_run) {
      CreateFichaTable(engine_dir);
      ficha = RunFicha(engine_dir, rows, updates, deletes, false);
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    CreateFichaTable(engine_dir);
    const Figures large = RunFicha(engine_dir, rows, updates, deletes, true);
    const Figures lite = RunSqlite(dir + "/bench.sqlite", rows, updates, deletes);
    std::printf("%d records, two secondary indexes; one transaction per phase\n", records);
    if (default_run) {
      Report(state, "insert", ficha.insert, lite.insert);
      Report(state, "update", ficha.update, lite.update);
      Report(state, "delete", ficha.remove, lite.remove);
    }
    std::printf("caches large enough for the whole transaction:\n");
    Report(state, "big_insert", large.insert, lite.insert);
    Report(state, "big_update", large.update, lite.update);
    Report(state, "big_delete", large.remove, lite.remove);
  }
  std::filesystem::remove_all(dir);
}

// A single iteration reported in seconds; the figures that matter are the rates in the counters
// and the printed lines.
BENCHMARK(BM_RecordChanges)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
