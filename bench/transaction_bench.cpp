// Bulk appends through the engine's session, database and shared table, as
// the utility makes its changes: a transaction started on the database,
// records appended with AllocateRecord, their keys inserted into a primary
// index (ascending codes), a secondary string index (phone numbers in no
// particular order) and the record-status index, then a commit that writes
// everything and has the operating system flush it (ForceBufferFlush on).
// The time per row must stay flat as the transaction grows.
//
// SQLite runs the same rows into a table with the same two indexes in one
// transaction with synchronous=FULL, in the same run.
//
// A third case appends to an exclusive table outside a transaction (changes
// stay buffered until the cache overflows or the table closes) and reports
// the index pages read and written per row.
//
// The blob cases save one blob of 8, 16 or 32 MB into a new record of a
// table with a memo field (512-byte blocks), inside a transaction and
// committed, and outside one with the table's write-back after the save.
//
// Tables are made in a fresh directory under the temporary-files directory,
// removed at the end; with FICHA_BENCH_DIR set they are made there and kept,
// so that `ficha check` can look at them (one table per case and size).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/blob/BlobBuffer.h"
#include "engine/blob/BlobFile.h"
#include "engine/blob/BlobReference.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/PlainTableOwner.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/TableFileSet.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"

namespace ficha {
namespace {

constexpr int kCodeSize = 10;
constexpr int kNameSize = 40;
constexpr int kNumberSize = 12;

// The bench directory: FICHA_BENCH_DIR (kept) or a fresh temporary one.
class BenchDir {
 public:
  BenchDir() {
    const char* given = getenv("FICHA_BENCH_DIR");
    if (given != nullptr && given[0] != '\0') {
      path_ = given;
      keep_ = true;
      std::filesystem::create_directories(path_);
    } else {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "ficha_txbench_XXXXXX").string();
      path_ = mkdtemp(pattern.data()) != nullptr ? pattern : ".";
    }
  }
  ~BenchDir() {
    if (!keep_) std::filesystem::remove_all(path_);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  std::string EngineDir() const { return TDataSession::NormalizeDirectory(path_.string()); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// Row i: code "%010d" of i, a name, a phone number spread over the key
// space by a multiplicative hash, a value.
struct Row {
  char code[kCodeSize + 1];
  char name[kNameSize + 1];
  char number[kNumberSize + 1];
  int32_t value;
};

Row MakeRow(int32_t i) {
  Row row;
  std::snprintf(row.code, sizeof row.code, "%010d", i);
  std::snprintf(row.name, sizeof row.name, "ASSINANTE %d", i);
  const uint32_t spread = static_cast<uint32_t>(i) * 2654435761u;
  std::snprintf(row.number, sizeof row.number, "119%08u", spread % 100000000u);
  row.value = i;
  return row;
}

// Creates the table's files: fields CODIGO, NOME, NUMERO, VALOR; primary
// index on CODIGO, secondary index KNUMERO on NUMERO.
void CreateTable(const std::string& dir, const std::string& name) {
  TPlainTableOwner owner(name, dir);
  owner.exclusive = true;
  TNewTableInfo info;
  info.fields = {MakeFieldDef(1, "CODIGO", kFldString, kCodeSize),
                 MakeFieldDef(2, "NOME", kFldString, kNameSize),
                 MakeFieldDef(3, "NUMERO", kFldString, kNumberSize),
                 MakeFieldDef(4, "VALOR", kFldInteger)};
  TDataFile data(&owner);
  data.SetName(TableFileName(dir, name, kDataFileExt));
  data.InitializeDataFile(info);
  data.WriteBack(true, false);
  data.CloseFile();

  TIndexFile index(&owner);
  index.SetName(TableFileName(dir, name, kIndexFileExt));
  index.CreateNewFile();
  TIndexDef primary;
  primary.key_size = kCodeSize + 2;
  primary.unique = true;
  primary.field_count = 1;
  primary.field_numbers[0] = 1;
  index.DefinePrimaryIndex(primary);
  TIndexDef secondary;
  secondary.name = "KNUMERO";
  secondary.key_size = kNumberSize + 2 + 4;
  secondary.field_count = 1;
  secondary.field_numbers[0] = 3;
  index.AddSecondaryIndex(secondary);
  index.FlushBuffers(true, false);
  index.CloseFile();
}

void PutText(uint8_t* record, const TFieldDef& def, const char* text) {
  std::memcpy(FieldValue(record, def), text, std::strlen(text));
  SetFieldHasValue(record, def, true);
}

// Appends rows 0 ... count - 1 as the engine's insert does: a slot, the
// record, its keys in every index, the live-record count and, with
// write_back, the table's write-back after each row (which only counts the
// change inside a transaction).
void AppendRows(TDataTable& table, int32_t count, bool write_back) {
  TDataFile& data = table.DataFile();
  TIndexFile& index = table.IndexFile();
  const std::vector<TFieldDef>& defs = data.FieldDefs();
  const int indexes[] = {kPrimaryIndex, 1, kSysDeletedIndex};
  std::vector<uint8_t> key(kMaxKeySize);
  for (int32_t i = 0; i < count; ++i) {
    const Row row = MakeRow(i);
    TRecord* record = data.AllocateRecord();
    uint8_t* d = record->Data();
    SetRecordRowId(d, data.TakeRowIdentifier());
    PutText(d, defs[0], row.code);
    PutText(d, defs[1], row.name);
    PutText(d, defs[2], row.number);
    PutI32(FieldValue(d, defs[3]), row.value);
    SetFieldHasValue(d, defs[3], true);
    record->MarkDirty();
    for (int slot : indexes) {
      index.Keys(slot).BuildKey(d, key.data());
      index.InsertKey(slot, key.data(), record->Number());
    }
    index.IncActiveRecords();
    data.ReleaseRecord(record);
    if (write_back) table.FlushBuffers(kFlushDataHeader | kFlushIndexHeader);
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void ReportRows(benchmark::State& state, int32_t rows, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["s"] = seconds;
  state.counters["us_per_row"] = seconds * 1e6 / rows;
}

// One transaction over the whole load, committed with a device flush.
void BM_FichaTransaction(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  BenchDir dir;
  int round = 0;
  for (auto _ : state) {
    const std::string name = "TX" + std::to_string(rows) + "_" + std::to_string(round++);
    CreateTable(dir.EngineDir(), name);
    TDataSession session;
    session.SetForceBufferFlush(true);
    TDataDirectory* db = session.OpenDirectory("BENCH", dir.EngineDir());
    TDataTable* table = nullptr;
    if (db->OpenTable(name, false, false, false, &table) != 0) {
      state.SkipWithError("table not opened");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    db->StartTransaction();
    AppendRows(*table, rows, true);
    db->Commit(true, true);
    ReportRows(state, rows, Seconds(start));
    db->CloseTable(table);
    session.CloseDirectory(db);
  }
}

// An exclusive table outside a transaction: buffered until the caches
// overflow, written when the table closes.
void BM_FichaExclusive(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  BenchDir dir;
  int round = 0;
  for (auto _ : state) {
    const std::string name = "EX" + std::to_string(rows) + "_" + std::to_string(round++);
    CreateTable(dir.EngineDir(), name);
    TDataSession session;
    session.SetForceBufferFlush(true);
    TDataDirectory* db = session.OpenDirectory("BENCH", dir.EngineDir());
    TDataTable* table = nullptr;
    if (db->OpenTable(name, false, true, false, &table) != 0) {
      state.SkipWithError("table not opened");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    // Inserting rows on an exclusive cursor writes nothing until the cache
    // needs room: no write-back per row.
    AppendRows(*table, rows, false);
    table->FlushBuffers(kFlushForceOs);  // what the last close writes
    const TPageCacheCounters counters = table->IndexFile().Counters();
    ReportRows(state, rows, Seconds(start));
    state.counters["page_reads_per_row"] = static_cast<double>(counters.disk_reads) / rows;
    state.counters["page_writes_per_row"] = static_cast<double>(counters.pages_written) / rows;
    db->CloseTable(table);
    session.CloseDirectory(db);
  }
}

// A table with an integer ID and a memo NOTES (blob block size 512).
void CreateBlobTable(const std::string& dir, const std::string& name) {
  TPlainTableOwner owner(name, dir);
  owner.exclusive = true;
  TNewTableInfo info;
  info.fields = {MakeFieldDef(1, "ID", kFldInteger),
                 MakeFieldDef(2, "NOTES", kFldBlob, 0, kSubMemo)};
  TDataFile data(&owner);
  data.SetName(TableFileName(dir, name, kDataFileExt));
  data.InitializeDataFile(info);
  data.WriteBack(true, false);
  data.CloseFile();
  TIndexFile index(&owner);
  index.SetName(TableFileName(dir, name, kIndexFileExt));
  index.CreateNewFile();
  index.DefinePrimaryIndex(TIndexDef());
  index.FlushBuffers(true, false);
  index.CloseFile();
  TBlobFile blob(&owner);
  blob.SetName(TableFileName(dir, name, kBlobFileExt));
  blob.SetBlockSize(kDefaultBlobBlockSize);
  blob.CreateNewFile();
  blob.FlushBuffers(true, false, false);
  blob.CloseFile();
}

// One record whose memo holds length bytes, saved as the engine's insert
// does it, then written (committed when in_transaction).
void BlobSave(benchmark::State& state, bool in_transaction) {
  const int64_t length = state.range(0) << 20;
  std::vector<uint8_t> content(static_cast<size_t>(length));
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
  BenchDir dir;
  int round = 0;
  for (auto _ : state) {
    const std::string name = std::string(in_transaction ? "BT" : "BO") +
                             std::to_string(state.range(0)) + "_" + std::to_string(round++);
    CreateBlobTable(dir.EngineDir(), name);
    TDataSession session;
    session.SetForceBufferFlush(true);
    TDataDirectory* db = session.OpenDirectory("BENCH", dir.EngineDir());
    TDataTable* table = nullptr;
    if (db->OpenTable(name, false, false, false, &table) != 0) {
      state.SkipWithError("table not opened");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    if (in_transaction) {
      db->StartTransaction();
    } else {
      table->WriteLock();
    }
    TDataFile& data = table->DataFile();
    const std::vector<TFieldDef>& defs = data.FieldDefs();
    TRecord* record = data.AllocateRecord();
    uint8_t* d = record->Data();
    SetRecordRowId(d, data.TakeRowIdentifier());
    PutI32(FieldValue(d, defs[0]), 1);
    SetFieldHasValue(d, defs[0], true);
    TBlobBuffer blob(&table->BlobFile(), nullptr, 2, {});
    blob.Write(0, length, content.data());
    blob.SaveBlob(TakeBlobRevision(data));
    blob.Reference().Encode(FieldValue(d, defs[1]));
    SetFieldHasValue(d, defs[1], true);
    record->MarkDirty();
    std::vector<uint8_t> key(kSysDeletedKeySize);
    table->IndexFile().Keys(kSysDeletedIndex).BuildKey(d, key.data());
    table->IndexFile().InsertKey(kSysDeletedIndex, key.data(), record->Number());
    data.ReleaseRecord(record);
    table->IndexFile().IncActiveRecords();
    const unsigned flags = kFlushDataHeader | kFlushIndexHeader | kFlushBlobHeader;
    if (in_transaction) {
      table->FlushBuffers(flags);
      db->Commit(true, true);
    } else {
      table->FlushBuffers(flags);
      table->WriteUnlock();
    }
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    state.counters["s"] = seconds;
    state.counters["cached_blocks_after"] = static_cast<double>(table->BlobFile().CachedBlocks());
    db->CloseTable(table);
    session.CloseDirectory(db);
  }
}

void BM_FichaBlobTransaction(benchmark::State& state) { BlobSave(state, true); }
void BM_FichaBlobOutside(benchmark::State& state) { BlobSave(state, false); }

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
    sqlite3_free(error);
  }
}

// The same rows in SQLite: a table whose text primary key and secondary
// index match the engine's, one transaction, synchronous=FULL.
void BM_SQLiteTransaction(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  BenchDir dir;
  int round = 0;
  for (auto _ : state) {
    const std::string file =
        dir.File("SQLITE" + std::to_string(rows) + "_" + std::to_string(round++) + ".db");
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "PRAGMA synchronous=FULL");
    Exec(db,
         "CREATE TABLE agenda (codigo TEXT PRIMARY KEY, nome TEXT, numero TEXT, valor INTEGER)");
    Exec(db, "CREATE INDEX knumero ON agenda (numero)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO agenda VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Exec(db, "BEGIN");
    for (int32_t i = 0; i < rows; ++i) {
      const Row row = MakeRow(i);
      sqlite3_bind_text(insert, 1, row.code, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, row.number, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, row.value);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("sqlite insert failed");
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    ReportRows(state, rows, Seconds(start));
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_FichaTransaction)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteTransaction)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FichaExclusive)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FichaBlobOutside)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FichaBlobTransaction)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
