// Data-change statements through the SQL layer, each statement text made
// and parsed anew as the utility does (values written into the text, no
// parameters), next to SQLite running the same statements (each prepared
// anew too) on the same rows in the same run:
//
//   insert   100,000 single-row INSERTs in one transaction
//   update   10,000 UPDATE ... WHERE key = ... in one transaction
//   delete   10,000 DELETE ... WHERE key = ... in one transaction
//   flush    1,000 transactions of one INSERT each, committed with FLUSH
//            (SQLite: BEGIN/INSERT/COMMIT, synchronous=FULL,
//            journal_mode=DELETE)
//
// The table has an integer key with a unique index, a 40-character name
// and an integer counter. Figures are statements per second and the ratio
// Ficha / SQLite (above 1: Ficha is faster). FICHA_BENCH_ROWS scales the
// counts (a percentage, default 100); FICHA_BENCH_SIDE=ficha runs Ficha alone. Tables live in a
// fresh directory under the temporary-files directory, removed at the end.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/BenchTables.h"
#include "bench/SqliteBench.h"
#include "engine/data/FieldDef.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableMaintenance.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha {
namespace {

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class FichaSide {
 public:
  explicit FichaSide(const std::string& dir) {
    db_ = session_.OpenDirectory("", dir);
    TTableDefinition def;
    def.info.fields = {MakeFieldDef(1, "K", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 40),
                       MakeFieldDef(3, "N", kFldInteger)};
    TIndexDef key;
    key.name = "KK";
    key.unique = true;
    key.field_count = 1;
    key.field_numbers[0] = 1;
    def.secondary.push_back(key);
    bench::CreateBenchTable(db_, "T", def, false);
  }

  // Parses and runs one statement text, in one statement object as a
  // query component does.
  void Run(const std::string& sql) {
    if (!statement_) statement_ = std::make_unique<TQueryStatement>(db_);
    statement_->Prepare(sql, &executor_);
    statement_->Execute({}, executor_);
  }
  TDataDirectory& Database() { return *db_; }

 private:
  TDataSession session_;
  TDataDirectory* db_ = nullptr;
  TSqlExecutor executor_;
  std::unique_ptr<TQueryStatement> statement_;
};

std::string InsertText(int k) {
  return "INSERT INTO T VALUES (" + std::to_string(k) + ", 'Nome do contato " + std::to_string(k) +
         "', 0)";
}
std::string UpdateText(int k) { return "UPDATE T SET N = N + 1 WHERE K = " + std::to_string(k); }
std::string DeleteText(int k) { return "DELETE FROM T WHERE K = " + std::to_string(k); }

void Report(const char* name, int statements, double ficha, double sqlite) {
  if (sqlite == 0) {
    std::printf("%-8s %7d statements  ficha %10.0f/s\n", name, statements, statements / ficha);
    return;
  }
  std::printf("%-8s %7d statements  ficha %10.0f/s  sqlite %10.0f/s  ratio %.2f\n", name,
              statements, statements / ficha, statements / sqlite, sqlite / ficha);
}

int Main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int percent = 100;
  if (const char* rows = getenv("FICHA_BENCH_ROWS"); rows != nullptr && atoi(rows) > 0)
    percent = atoi(rows);
  const int inserts = 100000 * percent / 100;
  const int changes = 10000 * percent / 100;
  const int flushes = 1000 * percent / 100;

  std::string pattern = (std::filesystem::temp_directory_path() / "ficha_chbench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  {
    FichaSide ficha((dir / "").string());
    sqlite3* lite = nullptr;
    sqlite3_open((dir / "lite.db").c_str(), &lite);
    bench::Exec(lite, "PRAGMA journal_mode=DELETE");
    bench::Exec(lite, "PRAGMA synchronous=FULL");
    bench::Exec(lite, "CREATE TABLE T (K INTEGER, NAME VARCHAR(40), N INTEGER)");
    bench::Exec(lite, "CREATE UNIQUE INDEX KK ON T (K)");
    auto lite_run = [&](const std::string& sql) {
      sqlite3_stmt* statement = bench::Prepare(lite, sql);
      if (sqlite3_step(statement) != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), sqlite3_errmsg(lite));
        std::exit(1);
      }
      sqlite3_finalize(statement);
    };

    // FICHA_BENCH_SIDE=ficha leaves SQLite out (for profiling Ficha alone).
    const char* side = getenv("FICHA_BENCH_SIDE");
    const bool with_lite = side == nullptr || std::string(side) != "ficha";
    auto Lite = [&](const std::function<void()>& work) { return with_lite ? Seconds(work) : 0.0; };

    // Keys in a scattered order, so that the index is not filled at its end.
    auto key = [&](int i) { return static_cast<int>((static_cast<int64_t>(i) * 7919) % inserts); };

    double f = Seconds([&] {
      ficha.Database().StartTransaction();
      for (int i = 0; i < inserts; ++i) ficha.Run(InsertText(key(i)));
      ficha.Database().Commit(true, false);
    });
    double s = Lite([&] {
      bench::Exec(lite, "BEGIN");
      for (int i = 0; i < inserts; ++i) lite_run(InsertText(key(i)));
      bench::Exec(lite, "COMMIT");
    });
    Report("insert", inserts, f, s);

    f = Seconds([&] {
      ficha.Database().StartTransaction();
      for (int i = 0; i < changes; ++i) ficha.Run(UpdateText(key(i * 3)));
      ficha.Database().Commit(true, false);
    });
    s = Lite([&] {
      bench::Exec(lite, "BEGIN");
      for (int i = 0; i < changes; ++i) lite_run(UpdateText(key(i * 3)));
      bench::Exec(lite, "COMMIT");
    });
    Report("update", changes, f, s);

    f = Seconds([&] {
      ficha.Database().StartTransaction();
      for (int i = 0; i < changes; ++i) ficha.Run(DeleteText(key(i * 5 + 1)));
      ficha.Database().Commit(true, false);
    });
    s = Lite([&] {
      bench::Exec(lite, "BEGIN");
      for (int i = 0; i < changes; ++i) lite_run(DeleteText(key(i * 5 + 1)));
      bench::Exec(lite, "COMMIT");
    });
    Report("delete", changes, f, s);

    f = Seconds([&] {
      for (int i = 0; i < flushes; ++i) {
        ficha.Run("START TRANSACTION");
        ficha.Run(InsertText(inserts + i));
        ficha.Run("COMMIT FLUSH");
      }
    });
    s = Lite([&] {
      for (int i = 0; i < flushes; ++i) {
        bench::Exec(lite, "BEGIN");
        lite_run(InsertText(inserts + i));
        bench::Exec(lite, "COMMIT");
      }
    });
    Report("flush", flushes, f, s);
    sqlite3_close(lite);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace ficha

int main() { return ficha::Main(); }
