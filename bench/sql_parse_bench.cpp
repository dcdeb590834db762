// Statement parsing: the utility sends every statement as new text, so each
// one is parsed anew by its query component's statement object. Each
// benchmark reports statements per second; the SQLite ones prepare the same
// statements (sqlite3_prepare_v2 and finalize, on tables of the same columns)
// as the yardstick. SQLite's prepare also resolves the names and compiles
// the statement, which the parser here leaves to execution.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "sql/QueryStatement.h"

namespace ficha {
namespace {

// The short changes of the insertion and removal steps, values filled in.
const std::vector<std::string>& ShortChanges() {
  static const std::vector<std::string> texts = {
      "UPDATE PREFIXO SET pre_tipo = \"C\",CID_CODIGO=16832 WHERE pre_prefix like \"0116%\"",
      "DELETE FROM \"PREFIXO\" WHERE PRE_PREFIX='0119876'",
      "INSERT INTO \"PREFIXO\" VALUES (\"01199876\", \"C\", 16832, Null , Null) NOAUTOINC",
      "UPDATE \"PREFIXO\" SET pre_tipo=\"CX\" where pre_prefix=\"0119876\"",
      "UPDATE \"PREFGEN\" SET PFG_TIPO=\"F\",OPE_CODIGO=\"\" WHERE PFG_PREF=\"0116\"",
      "DELETE FROM \"PREFGEN\" WHERE PFG_PREF='01177'",
      "INSERT INTO \"PREFGEN\" VALUES (1 ,\"01177\" ,\"C\" ,\"011\" ,\"011\" ,\"SP\" , Null , 31)",
      "DELETE FROM \"TELEFONE\" WHERE TLF_NUMERO='011987654321'",
      "INSERT INTO \"TELEFONE\" VALUES (1,42,\"011987654321\",\"C\",3)",
      "UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_DDD='11'",
      "DELETE FROM \"PREFIXO\" WHERE pre_prefix like \"011%\" and pre_tipo = \"CX\"",
      "DELETE FROM TELEFONE WHERE TLF_CODIGO=1234",
      "UPDATE PREFIXO SET CID_CODIGO=12587 WHERE PRE_TIPO LIKE 'C%' AND PRE_PREFIX LIKE '031%'",
      "INSERT INTO PREFIXO (PRE_PREFIX, PRE_TIPO, CID_CODIGO, PRE_DEGRAU, OPE_CODIGO) VALUES "
      "('01170', 'C', 10011,'','')",
      "INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('12', "
      "'2013-08-01 00:00:00','2013-11-25 00:00:00', 0)",
      "UPDATE DIGITO9 SET DIG_DATA='2016-11-06 00:00:00',DIG_DATAFIM='2016-12-16 00:00:00' "
      "WHERE DIG_DDD = '41'",
  };
  return texts;
}

// The selections of the run driver and the steps.
const std::vector<std::string>& Selections() {
  static const std::vector<std::string> texts = {
      "SELECT * FROM DIGITO9 WHERE DIG_DATA <= '2013-09-02' AND DIG_STATUS=0",
      "SELECT * FROM DIGITO9 ORDER BY DIG_DATA,DIG_DDD",
      "SELECT * FROM PREFIXO WHERE pre_prefix = '0111119'",
      "SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD='91'",
      "SELECT * FROM PREFIXO WHERE pre_prefix like \"011%\" and pre_tipo <> \"F\"",
      "SELECT * FROM \"TELEFONE\" WHERE TLF_NUMERO not like \"0%\"",
  };
  return texts;
}

// The statements are separated by semicolons, with carriage returns as line breaks inside them.
// BM_ParseCreateScript parses all of them on each iteration.
const char kCreateScript[] =
    "CREATE TABLE IF NOT EXISTS \"DIGITO9\"\r(\r   \"DIG_DDD\" VARCHAR(3),\r   \"DIG_DATA\" "
    "TIMESTAMP,\r   \"DIG_DATAFIM\" TIMESTAMP,\r   \"DIG_STATUS\" SMALLINT \rLANGUAGE \"ANSI "
    "Standard\" SORT \"Default Order\"\rUSER MAJOR VERSION 1\r);\rCREATE INDEX IF NOT EXISTS "
    "\"KDIGDDD\" ON \"DIGITO9\" (\"DIG_DDD\");\rCREATE INDEX IF NOT EXISTS \"KDIGDATA\" ON "
    "\"DIGITO9\" (\"DIG_DATA\");";

// One statement object is reused for the whole run, so each Prepare replaces the previous parse.
// The rate counter divides iterations times texts by elapsed time: 1000 iterations of the 16 short
// changes in 0.5 s give 32000 statements/s.
void ParseAll(benchmark::State& state, const std::vector<std::string>& texts) {
  TQueryStatement statement(nullptr);
  for (auto _ : state) {
    for (const std::string& text : texts) {
      statement.Prepare(text);
      // Passing the address of Master() through DoNotOptimize stops the compiler from discarding
      // the parse as unused work.
      benchmark::DoNotOptimize(&statement.Master());
    }
  }
  // The count multiplies by texts.size(), so the rate stays right if texts are added to either
  // list.
  state.counters["statements/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

void BM_ParseShortChanges(benchmark::State& state) { ParseAll(state, ShortChanges()); }
BENCHMARK(BM_ParseShortChanges);

void BM_ParseSelections(benchmark::State& state) { ParseAll(state, Selections()); }
BENCHMARK(BM_ParseSelections);

// The schedule table's CREATE script: three statements.
void BM_ParseCreateScript(benchmark::State& state) {
  TQueryStatement statement(nullptr);
  for (auto _ : state) {
    statement.Prepare(kCreateScript);
    // The empty body is intended. The loop repeats ParseNextStatement until it reports false, so
    // the rest of the script is parsed within the timed iteration.
    while (statement.ParseNextStatement()) {
    }
    benchmark::DoNotOptimize(&statement.Master());
  }
  // The count of 3 is fixed to match the script's three statements and must change if
  // kCreateScript gains or loses one.
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 3), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseCreateScript);

// SQLite on tables with the same columns; NOAUTOINC is this dialect's own
// and is left out of its texts.
sqlite3* OpenYardstick() {
  sqlite3* db = nullptr;
  // Failure aborts the process rather than skipping the benchmark, because the prepare timings
  // mean nothing without the schema.
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  const char* schema =
      "CREATE TABLE PREFIXO (PRE_PREFIX TEXT, PRE_TIPO TEXT, CID_CODIGO INTEGER, PRE_DEGRAU TEXT, "
      "OPE_CODIGO TEXT);"
      "CREATE TABLE PREFGEN (PFG_CODIGO INTEGER, PFG_PREF TEXT, PFG_TIPO TEXT, PFG_A TEXT, "
      "PFG_B TEXT, PFG_UF TEXT, PFG_C TEXT, OPE_CODIGO INTEGER);"
      "CREATE TABLE TELEFONE (TLF_CODIGO INTEGER, AGE_CODIGO INTEGER, TLF_NUMERO TEXT, "
      "TLF_TIPO TEXT, TLF_PREF INTEGER);"
      "CREATE TABLE DIGITO9 (DIG_DDD TEXT, DIG_DATA TEXT, DIG_DATAFIM TEXT, DIG_STATUS INTEGER);";
  // Every table and column named in ShortChanges and Selections must exist here, and insert value
  // counts must match the column counts. Otherwise SQLite's name resolution fails in
  // sqlite3_prepare_v2 and PrepareAll aborts.
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  return db;
}

// Cuts each text at the first " NOAUTOINC", dropping it and everything after it, so "... Null)
// NOAUTOINC" becomes "... Null)". Texts without it pass through unchanged. The loop takes text by
// value so it can be edited and then moved into the result.
std::vector<std::string> WithoutNoAutoInc(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (std::string text : texts) {
    const size_t at = text.find(" NOAUTOINC");
    if (at != std::string::npos) text.erase(at);
    out.push_back(std::move(text));
  }
  return out;
}

// The database is opened before the timed loop and closed after it. Each iteration prepares and
// finalizes every text, so only compilation is measured and nothing is executed.
void PrepareAll(benchmark::State& state, const std::vector<std::string>& texts) {
  sqlite3* db = OpenYardstick();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      sqlite3_stmt* stmt = nullptr;
      // Passing the byte length spares SQLite from scanning for the terminator. A failed prepare
      // prints the text and SQLite's message, then aborts.
      if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr) !=
          SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", text.c_str(), sqlite3_errmsg(db));
        std::abort();
      }
      // Finalizing right away keeps each iteration from piling up prepared statements on the
      // connection.
      sqlite3_finalize(stmt);
    }
  }
  sqlite3_close(db);
  state.counters["statements/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

void BM_SQLitePrepareShortChanges(benchmark::State& state) {
  // The stripping runs once, before PrepareAll and its timed loop begin, so it does not count
  // toward the rate.
  PrepareAll(state, WithoutNoAutoInc(ShortChanges()));
}
BENCHMARK(BM_SQLitePrepareShortChanges);

// Selections contain no NOAUTOINC, so they go to SQLite unchanged.
void BM_SQLitePrepareSelections(benchmark::State& state) { PrepareAll(state, Selections()); }
BENCHMARK(BM_SQLitePrepareSelections);

}  // namespace
}  // namespace ficha

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
