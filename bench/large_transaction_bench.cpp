// One large change transaction through the SQL layer: 100,000
// UPDATE ... WHERE key = ... on a table of 1,000,000 rows, each statement
// text parsed anew, all in one transaction, next to SQLite running the same
// statements on the same rows in the same run. The time per statement is
// printed for every tenth of the run: it must stay flat as the transaction's
// record locks grow (lock escalation), where single byte-range locks would
// make each lock call walk a longer kernel list.
//
// FICHA_BENCH_ROWS and FICHA_BENCH_CHANGES change the counts;
// FICHA_BENCH_SIDE=ficha leaves SQLite out; FICHA_BENCH_SINGLE_LOCKS=1
// turns escalation off, for comparison; FICHA_BENCH_DIR=DIR keeps the
// table there (for `ficha check DIR T`), else a fresh folder under the
// temporary-files directory is used and removed.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTables.h"
#include "bench/SqliteBench.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string UpdateText(int64_t k) {
  return "UPDATE T SET N = N + 1 WHERE K = " + std::to_string(k);
}

// Runs statement(i) for i in [0, count) and returns the seconds of each
// tenth of the run.
std::vector<double> TimedTenths(int count, const std::function<void(int)>& statement) {
  std::vector<double> tenths;
  int done = 0;
  for (int part = 1; part <= 10; ++part) {
    const int end = static_cast<int>(static_cast<int64_t>(count) * part / 10);
    const auto start = Clock::now();
    for (; done < end; ++done) statement(done);
    tenths.push_back(Since(start));
  }
  return tenths;
}

int Main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rows = bench::CountFromEnv("FICHA_BENCH_ROWS", 1000000);
  const int changes = std::min(rows, bench::CountFromEnv("FICHA_BENCH_CHANGES", 100000));
  const char* side = getenv("FICHA_BENCH_SIDE");
  const bool with_lite = side == nullptr || std::string(side) != "ficha";
  const char* keep = getenv("FICHA_BENCH_DIR");
  std::filesystem::path dir;
  if (keep != nullptr && *keep != '\0') {
    dir = keep;
    std::filesystem::create_directories(dir);
  } else {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ficha_txbench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    dir = pattern;
  }
  // Distinct keys scattered over the table (7919 is prime to the counts
  // used, else a key may come twice, which changes nothing measured).
  auto key = [&](int i) { return static_cast<int64_t>(i) * 7919 % rows + 1; };

  std::vector<double> ficha_tenths;
  double ficha_commit = 0;
  {
    TDataSession session;
    TDataDirectory* db = session.OpenDirectory("", (dir / "").string());
    TTableDefinition def;
    def.info.fields = {MakeFieldDef(1, "K", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 40),
                       MakeFieldDef(3, "N", kFldInteger)};
    def.primary.field_count = 1;
    def.primary.field_numbers[0] = 1;
    def.primary.unique = true;
    bench::LoadBenchTable(db, "T", std::move(def), rows,
                          [](uint8_t* record, const std::vector<TFieldDef>& f, int i) {
                            bench::PutInt(record, f[0], i);
                            bench::PutText(record, f[1], "Nome do contato " + std::to_string(i));
                            bench::PutInt(record, f[2], 0);
                          });
    TSqlExecutor executor;
    TQueryStatement statement(db);
    db->StartTransaction();
    const bool single_locks = getenv("FICHA_BENCH_SINGLE_LOCKS") != nullptr;
    ficha_tenths = TimedTenths(changes, [&](int i) {
      statement.Prepare(UpdateText(key(i)), &executor);
      statement.Execute({}, executor);
      // The table stays open in the transaction from its first statement on.
      if (i == 0 && single_locks) db->FindTable("T", false)->SetLockEscalationThreshold(INT32_MAX);
    });
    const auto start = Clock::now();
    db->Commit(true, true);
    ficha_commit = Since(start);
  }

  std::vector<double> lite_tenths(10, 0.0);
  double lite_commit = 0;
  if (with_lite) {
    sqlite3* lite = nullptr;
    sqlite3_open((dir / "lite.db").c_str(), &lite);
    bench::Exec(lite, "PRAGMA journal_mode=DELETE");
    bench::Exec(lite, "PRAGMA synchronous=FULL");
    bench::Exec(lite, "CREATE TABLE T (K INTEGER PRIMARY KEY, NAME VARCHAR(40), N INTEGER)");
    bench::Exec(lite, "BEGIN");
    sqlite3_stmt* insert = bench::Prepare(lite, "INSERT INTO T VALUES (?, ?, 0)");
    for (int i = 1; i <= rows; ++i) {
      const std::string name = "Nome do contato " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(lite, "COMMIT");
    bench::Exec(lite, "BEGIN");
    lite_tenths = TimedTenths(changes, [&](int i) {
      sqlite3_stmt* statement = bench::Prepare(lite, UpdateText(key(i)));
      if (sqlite3_step(statement) != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(lite));
        std::exit(1);
      }
      sqlite3_finalize(statement);
    });
    const auto start = Clock::now();
    bench::Exec(lite, "COMMIT");
    lite_commit = Since(start);
    sqlite3_close(lite);
    std::filesystem::remove(dir / "lite.db");
  }

  std::printf("%d UPDATE ... WHERE K = ... in one transaction on %d rows\n", changes, rows);
  std::printf("%-18s %14s %14s %7s\n", "statements", "ficha us/stmt", "sqlite us/stmt", "f/s");
  double ficha_total = ficha_commit;
  double lite_total = lite_commit;
  for (int part = 0; part < 10; ++part) {
    const int from = static_cast<int>(static_cast<int64_t>(changes) * part / 10);
    const int to = static_cast<int>(static_cast<int64_t>(changes) * (part + 1) / 10);
    const double ficha_us = ficha_tenths[part] * 1e6 / std::max(1, to - from);
    const double lite_us = lite_tenths[part] * 1e6 / std::max(1, to - from);
    ficha_total += ficha_tenths[part];
    lite_total += lite_tenths[part];
    std::printf("%8d - %-8d %14.1f %14.1f %7.2f\n", from + 1, to, ficha_us, lite_us,
                lite_us > 0 ? ficha_us / lite_us : 0.0);
  }
  std::printf("commit (flushed)   %13.3fs %13.3fs\n", ficha_commit, lite_commit);
  std::printf("total              %13.3fs %13.3fs %7.2f\n", ficha_total, lite_total,
              lite_total > 0 ? ficha_total / lite_total : 0.0);
  if (keep == nullptr || *keep == '\0') std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace ficha

int main() { return ficha::Main(); }
