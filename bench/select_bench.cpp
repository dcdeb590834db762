// SELECT statements end to end -- parsed, prepared and executed through the
// SQL engine (TQueryStatement with TSqlExecutor), then every result row
// read through the result cursor -- on a table of 1,000,000 rows
// (FICHA_SELECT_BENCH_ROWS changes the count), next to SQLite preparing and
// stepping the same statement over the same rows in the same run:
//   - point queries on the primary key (100 statements);
//   - a prefix LIKE on an indexed string column;
//   - a scan with a condition on a column without an index;
//   - ORDER BY with a matching index (a live result walking the index;
//     SQLite walks its index) and without one (a sort of every row);
//   - GROUP BY over 1,000 groups;
//   - a join of a second table pointing into the first on its primary key.
// T: ID (primary), CODE "C%07d" (index BYCODE), GRP = ID mod 1,000, VAL
// (scattered, no index), NAME (no index). U: ID (primary), TID -> T.ID.
// FICHA_SELECT_BENCH_ONLY=text runs only the queries whose label holds
// text. Figures are wall-clock seconds; the ratio is SQLite / Ficha (above 1:
// Ficha is faster).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
#include "engine/session/TableMaintenance.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha {
namespace {

using bench::Exec;
using bench::LoadBenchTable;
using bench::Prepare;
using bench::PutInt;
using bench::PutText;
using Clock = std::chrono::steady_clock;

int RowCount() { return bench::CountFromEnv("FICHA_SELECT_BENCH_ROWS", 1000000); }

std::string Code(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "C%07d", i);
  return text;
}
int Val(int i) { return static_cast<int>((static_cast<int64_t>(i) * 7919) % 1000003); }
std::string Name(int i) { return "NAME " + std::to_string((i * 31) % 99991); }
int Target(int i, int rows) {
  return 1 + static_cast<int>((static_cast<int64_t>(i) * 48271) % rows);
}

void LoadFicha(TDataDirectory* db, int rows) {
  TTableDefinition t;
  t.info.fields = {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "CODE", kFldString, 10),
                   MakeFieldDef(3, "GRP", kFldInteger), MakeFieldDef(4, "VAL", kFldInteger),
                   MakeFieldDef(5, "NAME", kFldString, 20)};
  t.primary.field_count = 1;
  t.primary.field_numbers[0] = 1;
  t.primary.unique = true;
  TIndexDef by_code;
  by_code.name = "BYCODE";
  by_code.field_count = 1;
  by_code.field_numbers[0] = 2;
  t.secondary.push_back(by_code);
  LoadBenchTable(db, "T", std::move(t), rows,
                 [](uint8_t* r, const std::vector<TFieldDef>& f, int i) {
                   PutInt(r, f[0], i);
                   PutText(r, f[1], Code(i));
                   PutInt(r, f[2], i % 1000);
                   PutInt(r, f[3], Val(i));
                   PutText(r, f[4], Name(i));
                 });
  TTableDefinition u;
  u.info.fields = {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "TID", kFldInteger)};
  u.primary.field_count = 1;
  u.primary.field_numbers[0] = 1;
  u.primary.unique = true;
  LoadBenchTable(db, "U", std::move(u), rows,
                 [rows](uint8_t* r, const std::vector<TFieldDef>& f, int i) {
                   PutInt(r, f[0], i);
                   PutInt(r, f[1], Target(i, rows));
                 });
}

sqlite3* LoadSqlite(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db,
       "CREATE TABLE t (id INTEGER PRIMARY KEY, code TEXT, grp INTEGER, val INTEGER, name TEXT)");
  Exec(db, "CREATE TABLE u (id INTEGER PRIMARY KEY, tid INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* t = Prepare(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  sqlite3_stmt* u = Prepare(db, "INSERT INTO u VALUES (?, ?)");
  for (int i = 1; i <= rows; ++i) {
    const std::string code = Code(i);
    const std::string name = Name(i);
    sqlite3_bind_int(t, 1, i);
    sqlite3_bind_text(t, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(t, 3, i % 1000);
    sqlite3_bind_int(t, 4, Val(i));
    sqlite3_bind_text(t, 5, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(t);
    sqlite3_reset(t);
    sqlite3_bind_int(u, 1, i);
    sqlite3_bind_int(u, 2, Target(i, rows));
    sqlite3_step(u);
    sqlite3_reset(u);
  }
  sqlite3_finalize(t);
  sqlite3_finalize(u);
  Exec(db, "CREATE INDEX bycode ON t (code)");
  Exec(db, "COMMIT");
  Exec(db, "ANALYZE");
  return db;
}

struct Query {
  const char* label;
  std::vector<std::string> ficha;  // statements, run one after the other
  std::vector<std::string> sqlite;
  bool live = false;
};

// Runs the statements, reading every row of every result; returns seconds
// and the rows read.
double RunFicha(TDataDirectory* db, const Query& q, int64_t* rows) {
  TSqlExecutor executor;
  *rows = 0;
  const Clock::time_point start = Clock::now();
  for (const std::string& sql : q.ficha) {
    TQueryStatement statement(db);
    statement.SetRequestLive(q.live);
    statement.Prepare(sql, &executor);
    TDataCursor* result = statement.Execute({}, executor);
    std::vector<uint8_t> record(result->RecordBuffer().size());
    result->SetToBegin();
    while (result->GetNext(record.data()) == 0) ++*rows;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunSqlite(sqlite3* db, const Query& q, int64_t* rows) {
  *rows = 0;
  const Clock::time_point start = Clock::now();
  for (const std::string& sql : q.sqlite) {
    sqlite3_stmt* statement = Prepare(db, sql);
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) sqlite3_column_value(statement, c);
      ++*rows;
    }
    sqlite3_finalize(statement);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<Query> Queries(int rows) {
  std::vector<Query> queries;
  Query point{"point query on the primary key (x100)", {}, {}};
  for (int i = 0; i < 100; ++i) {
    const std::string id = std::to_string(1 + (static_cast<int64_t>(i) * 7919) % rows);
    point.ficha.push_back("SELECT * FROM T WHERE ID = " + id);
    point.sqlite.push_back("SELECT * FROM t WHERE id = " + id);
  }
  queries.push_back(point);
  queries.push_back({"prefix LIKE on an indexed column",
                     {"SELECT * FROM T WHERE CODE LIKE 'C0012%'"},
                     {"SELECT * FROM t WHERE code LIKE 'C0012%'"}});
  queries.push_back({"scan, condition without an index",
                     {"SELECT ID, NAME FROM T WHERE VAL < 1000"},
                     {"SELECT id, name FROM t WHERE val < 1000"}});
  queries.push_back({"ORDER BY with a matching index",
                     {"SELECT * FROM T ORDER BY CODE"},
                     {"SELECT * FROM t ORDER BY code"},
                     true});
  queries.push_back({"ORDER BY without an index",
                     {"SELECT * FROM T ORDER BY NAME"},
                     {"SELECT * FROM t ORDER BY name"}});
  queries.push_back({"GROUP BY over 1,000 groups",
                     {"SELECT GRP, COUNT(*), SUM(VAL), MAX(VAL) FROM T GROUP BY GRP"},
                     {"SELECT grp, COUNT(*), SUM(val), MAX(val) FROM t GROUP BY grp"}});
  queries.push_back({"join on the primary key (10,000 outer rows)",
                     {"SELECT U.ID, T.CODE FROM U JOIN T ON T.ID = U.TID WHERE U.ID <= 10000"},
                     {"SELECT u.id, t.code FROM u JOIN t ON t.id = u.tid WHERE u.id <= 10000"}});
  return queries;
}

int Run() {
  const int rows = RowCount();
  std::string pattern = (std::filesystem::temp_directory_path() / "fichaselectXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directory(dir / "private");
  sqlite3* lite = LoadSqlite((dir / "select.sqlite").string(), rows);
  {
    TDataSession session;
    session.SetPrivateDirectory((dir / "private").string());
    TDataDirectory* db = session.OpenDirectory("", dir.string());
    LoadFicha(db, rows);
    std::printf("SELECT on %d rows (2 cores, RelWithDebInfo; wall-clock seconds)\n", rows);
    std::printf("%-46s %10s %10s %8s %9s\n", "query", "ficha", "sqlite", "ratio", "rows");
    const char* only = getenv("FICHA_SELECT_BENCH_ONLY");
    for (const Query& q : Queries(rows)) {
      if (only != nullptr && std::strstr(q.label, only) == nullptr) continue;
      int64_t ficha_rows = 0;
      int64_t sqlite_rows = 0;
      // One warm-up run of each, then the measured one.
      RunFicha(db, q, &ficha_rows);
      RunSqlite(lite, q, &sqlite_rows);
      const double f = RunFicha(db, q, &ficha_rows);
      const double s = RunSqlite(lite, q, &sqlite_rows);
      std::printf("%-46s %10.4f %10.4f %8.2f %9lld%s\n", q.label, f, s, s / f,
                  static_cast<long long>(ficha_rows),
                  ficha_rows == sqlite_rows ? "" : "  ROW COUNTS DIFFER");
    }
  }
  sqlite3_close(lite);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace ficha

int main() { return ficha::Run(); }
