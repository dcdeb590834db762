// Table maintenance on a large table: a field added to a table of
// FICHA_BENCH_ROWS records (1,000,000 by default), which copies every record
// into the new structure and keeps backups, then a secondary index added on
// a 40-character text field. SQLite runs ALTER TABLE ADD COLUMN and CREATE
// INDEX on the same rows in the same run; the ratio is Ficha's time over
// SQLite's.
//
// The tables are loaded first (not timed): Ficha's through the data and
// index files, SQLite's in one transaction. They live in a fresh directory
// under the temporary-files directory, removed at the end.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTables.h"
#include "bench/SqliteBench.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/Record.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableAlter.h"
#include "engine/session/TableMaintenance.h"

namespace ficha {
namespace {

using bench::Exec;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Row i: CODE "C" + i, NAME a scrambled text, GRP i % 100.
std::string NameOf(int i) {
  const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  return "NAME " + std::to_string(h) + " " + std::to_string(i % 977);
}

TTableDefinition Definition() {
  TTableDefinition def;
  def.info.fields = {MakeFieldDef(1, "ID", kFldInteger, 0, kSubAutoInc),
                     MakeFieldDef(2, "CODE", kFldString, 10),
                     MakeFieldDef(3, "NAME", kFldString, 40), MakeFieldDef(4, "GRP", kFldInteger)};
  def.primary.field_count = 1;
  def.primary.field_numbers[0] = 1;
  return def;
}

void LoadFicha(TDataDirectory* db, int rows) {
  bench::LoadBenchTable(db, "BIGT", Definition(), rows,
                        [](uint8_t* r, const std::vector<TFieldDef>& f, int i) {
                          bench::PutText(r, f[1], "C" + std::to_string(i));
                          bench::PutText(r, f[2], NameOf(i));
                          bench::PutInt(r, f[3], i % 100);
                        });
}

void LoadSqlite(sqlite3* db, int rows) {
  Exec(db, "CREATE TABLE bigt (id INTEGER PRIMARY KEY, code TEXT, name TEXT, grp INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO bigt VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (int i = 1; i <= rows; ++i) {
    const std::string code = "C" + std::to_string(i);
    const std::string name = NameOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, i % 100);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
}

int Run() {
  const char* given = getenv("FICHA_BENCH_ROWS");
  const int rows = given != nullptr && atoi(given) > 0 ? atoi(given) : 1000000;
  std::string pattern = (std::filesystem::temp_directory_path() / "fichamaintXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directory(dir / "private");

  double ficha_alter = 0;
  double ficha_index = 0;
  {
    TDataSession session;
    session.SetPrivateDirectory((dir / "private").string());
    TDataDirectory* db = session.OpenDirectory("", dir.string());
    LoadFicha(db, rows);

    TAlterDefinition alter;
    alter.table = Definition();
    alter.table.info.fields.push_back(MakeFieldDef(5, "EXTRA", kFldInteger));
    alter.source = {1, 2, 3, 4, 0};
    TDataCursor cursor(db);
    cursor.SetTableName("BIGT");
    cursor.SetExclusive(true);
    Clock::time_point start = Clock::now();
    AlterTable(cursor, alter, false);
    ficha_alter = Seconds(start);

    start = Clock::now();
    cursor.Open();
    TIndexDef by_name;
    by_name.name = "BYNAME";
    by_name.field_count = 1;
    by_name.field_numbers[0] = 3;
    AddIndex(cursor, by_name);
    cursor.Close();
    ficha_index = Seconds(start);
    session.CloseDirectory(db);
  }

  double sqlite_alter = 0;
  double sqlite_index = 0;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bench.db").string().c_str(), &db);
    LoadSqlite(db, rows);
    Clock::time_point start = Clock::now();
    Exec(db, "ALTER TABLE bigt ADD COLUMN extra INTEGER");
    sqlite_alter = Seconds(start);
    start = Clock::now();
    Exec(db, "CREATE INDEX byname ON bigt (name)");
    sqlite_index = Seconds(start);
    sqlite3_close(db);
  }
  std::filesystem::remove_all(dir);

  const double ficha_total = ficha_alter + ficha_index;
  const double sqlite_total = sqlite_alter + sqlite_index;
  std::printf("rows: %d\n", rows);
  std::printf("ficha   add field (copy, backups kept): %8.3f s\n", ficha_alter);
  std::printf("ficha   add index on NAME:              %8.3f s\n", ficha_index);
  std::printf("sqlite  ALTER TABLE ADD COLUMN:         %8.3f s\n", sqlite_alter);
  std::printf("sqlite  CREATE INDEX on name:           %8.3f s\n", sqlite_index);
  std::printf("total: ficha %.3f s, sqlite %.3f s, ratio %.2f\n", ficha_total, sqlite_total,
              sqlite_total > 0 ? ficha_total / sqlite_total : 0.0);
  return 0;
}

}  // namespace
}  // namespace ficha

int main() { return ficha::Run(); }
