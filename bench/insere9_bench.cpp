// The utility's migration run on a large installation, next to SQLite
// replaying the same work.
//
// An installation of about 100,000 prefixes (PREFIXO), 3,000 generic
// prefixes (PREFGEN) and 50,000 phone-book entries (TELEFONE) over the 67
// area codes is generated (the same rows every time). insere9 runs on it
// twice: first on a date when every area code is due for the ninth digit
// (2016-11-06), then on a date after every end date (2016-12-17). Every
// statement it gives the engine and every transaction start, commit and
// rollback is recorded; the same rows are loaded into SQLite and the record
// is replayed there (synchronous=FULL, journal_mode=DELETE,
// case_sensitive_like on, each statement prepared anew, every row of a
// SELECT read column by column, the same transactions). The dialect's few
// differences are translated: NOAUTOINC dropped, the phone book's given
// entry number left to SQLite, the schedule table created without the
// engine's table options.
//
// Figures per run: Ficha's time for the whole run (reading KOLBAR.INI, the
// log, the backup files included), SQLite's replay time, their ratio
// Ficha / SQLite (at or below 1: Ficha as fast or faster), and the
// statements and commits of the run. FICHA_BENCH_DIR keeps the
// installation there (for `ficha check`); else a fresh directory under
// /var/tmp is used and removed. FICHA_BENCH_PERCENT scales the three
// table sizes (a percentage, default 100).
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/StatementTrace.h"
#include "app/Unit1.h"
#include "bench/SqliteBench.h"
#include "components/FichaTb.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha {
namespace {

// Sizes in full; FICHA_BENCH_PERCENT scales them (default 100).
int kPrefixes = 100000;
int kGenericPrefixes = 3000;
int kPhoneBook = 50000;

const char* const kAreaCodes[] = {
    "11", "12", "13", "14", "15", "16", "17", "18", "19", "21", "22", "24", "27", "28",
    "31", "32", "33", "34", "35", "37", "38", "41", "42", "43", "44", "45", "46", "47",
    "48", "49", "51", "53", "54", "55", "61", "62", "63", "64", "65", "66", "67", "68",
    "69", "71", "73", "74", "75", "77", "79", "81", "82", "83", "84", "85", "86", "87",
    "88", "89", "91", "92", "93", "94", "95", "96", "97", "98", "99"};
constexpr int kAreaCount = static_cast<int>(std::size(kAreaCodes));

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next(uint32_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % n;
  }

 private:
  uint32_t state_;
};

std::string Digits(Lcg& rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng.Next(10));
  return s;
}

// The installation's rows as INSERT statements both engines read.
struct Installation {
  std::vector<std::string> prefixo, prefgen, telefone;
};

Installation Generate() {
  Installation inst;
  Lcg rng(20130902);
  std::set<std::string> seen;
  while (static_cast<int>(inst.prefixo.size()) < kPrefixes) {
    const std::string ddd = kAreaCodes[rng.Next(kAreaCount)];
    const std::string prefix = "0" + ddd + std::to_string(2 + rng.Next(8)) + Digits(rng, 3);
    if (!seen.insert(prefix).second) continue;
    const bool mobile = prefix[3] >= '6';
    inst.prefixo.push_back("INSERT INTO PREFIXO VALUES ('" + prefix + "', '" +
                           (mobile ? "C" : "F") + "', " + std::to_string(10000 + rng.Next(9000)) +
                           ", 'D" + std::to_string(1 + rng.Next(4)) + "', '" +
                           std::to_string(10 + rng.Next(80)) + "')");
  }
  seen.clear();
  while (static_cast<int>(inst.prefgen.size()) < kGenericPrefixes) {
    const std::string ddd = kAreaCodes[rng.Next(kAreaCount)];
    const std::string prefix = "0" + ddd + Digits(rng, 1 + rng.Next(2));
    if (!seen.insert(prefix).second) continue;
    inst.prefgen.push_back("INSERT INTO PREFGEN VALUES (1, '" + prefix + "', 'C', '048', '" +
                           ddd.substr(0, 3) + "', 'SP', '15', 2)");
  }
  for (int i = 1; i <= kPhoneBook; ++i) {
    const std::string ddd = kAreaCodes[rng.Next(kAreaCount)];
    const bool mobile = rng.Next(10) < 6;
    const std::string subscriber =
        std::to_string(mobile ? 7 + rng.Next(3) : 2 + rng.Next(4)) + Digits(rng, 7);
    // The local area code's numbers are stored without it.
    const std::string number = ddd == "48" ? subscriber : "0" + ddd + subscriber;
    inst.telefone.push_back("INSERT INTO TELEFONE VALUES (" + std::to_string(i) + ", " +
                            std::to_string(1 + rng.Next(20000)) + ", '" + number + "', '" +
                            (mobile ? "CEL" : "FIXO") + "', " + std::to_string(rng.Next(3)) + ")");
  }
  return inst;
}

const char kFichaTables[] =
    "CREATE TABLE \"PREFIXO\" (\"PRE_PREFIX\" VARCHAR(10), \"PRE_TIPO\" VARCHAR(2), "
    "\"CID_CODIGO\" INTEGER, \"PRE_DEGRAU\" VARCHAR(2), \"OPE_CODIGO\" VARCHAR(2), "
    "PRIMARY KEY (\"PRE_PREFIX\"));"
    "CREATE INDEX \"KPRECID\" ON \"PREFIXO\" (\"CID_CODIGO\");"
    "CREATE TABLE \"PREFGEN\" (\"PFG_NIVEL\" SMALLINT, \"PFG_PREF\" VARCHAR(10), "
    "\"PFG_TIPO\" VARCHAR(2), \"PFG_DDDORIG\" VARCHAR(3), \"PFG_DDDDEST\" VARCHAR(3), "
    "\"PFG_UF\" VARCHAR(2), \"OPE_CODIGO\" VARCHAR(2), \"PFG_DEGRAU\" SMALLINT, "
    "PRIMARY KEY (\"PFG_PREF\"));"
    "CREATE TABLE \"TELEFONE\" (\"TLF_CODIGO\" AUTOINC, \"AGE_CODIGO\" INTEGER, "
    "\"TLF_NUMERO\" VARCHAR(20), \"TLF_TIPO\" VARCHAR(12), \"TLF_PREF\" SMALLINT, "
    "PRIMARY KEY (\"TLF_CODIGO\"));"
    "CREATE INDEX \"KTLFNUMERO\" ON \"TELEFONE\" (\"TLF_NUMERO\");"
    "CREATE INDEX \"KTLFAGENDA\" ON \"TELEFONE\" (\"AGE_CODIGO\");";

const char kSqliteTables[] =
    "CREATE TABLE PREFIXO (PRE_PREFIX VARCHAR(10) PRIMARY KEY, PRE_TIPO VARCHAR(2), "
    "CID_CODIGO INTEGER, PRE_DEGRAU VARCHAR(2), OPE_CODIGO VARCHAR(2));"
    "CREATE INDEX KPRECID ON PREFIXO (CID_CODIGO);"
    "CREATE TABLE PREFGEN (PFG_NIVEL SMALLINT, PFG_PREF VARCHAR(10) PRIMARY KEY, "
    "PFG_TIPO VARCHAR(2), PFG_DDDORIG VARCHAR(3), PFG_DDDDEST VARCHAR(3), PFG_UF VARCHAR(2), "
    "OPE_CODIGO VARCHAR(2), PFG_DEGRAU SMALLINT);"
    "CREATE TABLE TELEFONE (TLF_CODIGO INTEGER PRIMARY KEY AUTOINCREMENT, AGE_CODIGO INTEGER, "
    "TLF_NUMERO VARCHAR(20), TLF_TIPO VARCHAR(12), TLF_PREF SMALLINT);"
    "CREATE INDEX KTLFNUMERO ON TELEFONE (TLF_NUMERO);"
    "CREATE INDEX KTLFAGENDA ON TELEFONE (AGE_CODIGO);";

void LoadFicha(const std::string& dados, const Installation& inst) {
  TDataSession session;
  session.SetPrivateDirectory(dados);
  TDataDirectory* db = session.OpenDirectory("", dados);
  TSqlExecutor executor;
  auto run = [&](const std::string& text) {
    TQueryStatement statement(db);
    statement.Prepare(text, &executor);
    statement.Execute({}, executor);
  };
  run(kFichaTables);
  db->StartTransaction();
  for (const auto* rows : {&inst.prefixo, &inst.prefgen, &inst.telefone}) {
    for (const std::string& row : *rows) run(row);
  }
  db->Commit(true, true);
  session.CloseDirectory(db);
}

sqlite3* OpenSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: cannot open %s\n", file.c_str());
    std::exit(1);
  }
  bench::Exec(db, "PRAGMA synchronous=FULL");
  bench::Exec(db, "PRAGMA journal_mode=DELETE");
  bench::Exec(db, "PRAGMA case_sensitive_like=ON");
  return db;
}

void LoadSqlite(sqlite3* db, const Installation& inst) {
  bench::Exec(db, kSqliteTables);
  bench::Exec(db, "BEGIN");
  for (const auto* rows : {&inst.prefixo, &inst.prefgen, &inst.telefone}) {
    for (const std::string& row : *rows) bench::Exec(db, row.c_str());
  }
  bench::Exec(db, "COMMIT");
}

// What the run did, in order.
struct Event {
  enum Kind { kStatement, kOpen, kStart, kCommit, kRollback } kind;
  std::string text;
};

class Recorder : public TStatementTrace {
 public:
  void Statement(const std::string& text, bool opens) override {
    events.push_back({opens ? Event::kOpen : Event::kStatement, text});
  }
  void StartTransaction() override { events.push_back({Event::kStart, ""}); }
  void Commit() override { events.push_back({Event::kCommit, ""}); }
  void Rollback() override { events.push_back({Event::kRollback, ""}); }
  std::vector<Event> events;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The engine's statement as SQLite takes it.
std::string ForSqlite(const std::string& text) {
  if (text.rfind("CREATE TABLE IF NOT EXISTS \"DIGITO9\"", 0) == 0) {
    return "CREATE TABLE IF NOT EXISTS DIGITO9 (DIG_DDD VARCHAR(3), DIG_DATA TIMESTAMP, "
           "DIG_DATAFIM TIMESTAMP, DIG_STATUS SMALLINT);"
           "CREATE INDEX IF NOT EXISTS KDIGDDD ON DIGITO9 (DIG_DDD);"
           "CREATE INDEX IF NOT EXISTS KDIGDATA ON DIGITO9 (DIG_DATA);";
  }
  std::string out = Replace(text, " NOAUTOINC", "");
  return Replace(out, "INSERT INTO \"TELEFONE\" VALUES (1,",
                 "INSERT INTO \"TELEFONE\" VALUES (NULL,");
}

// Replays the record; returns the seconds it took.
double Replay(sqlite3* db, const std::vector<Event>& events) {
  std::vector<std::string> texts;
  for (const Event& e : events) texts.push_back(ForSqlite(e.text));
  const auto start = std::chrono::steady_clock::now();
  size_t checksum = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    switch (events[i].kind) {
      case Event::kStart:
        bench::Exec(db, "BEGIN");
        break;
      case Event::kCommit:
        bench::Exec(db, "COMMIT");
        break;
      case Event::kRollback:
        bench::Exec(db, "ROLLBACK");
        break;
      case Event::kStatement:
        bench::Exec(db, texts[i].c_str());
        break;
      case Event::kOpen: {
        sqlite3_stmt* st = bench::Prepare(db, texts[i]);
        while (sqlite3_step(st) == SQLITE_ROW) {
          for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char* v = sqlite3_column_text(st, c);
            if (v != nullptr) checksum += v[0];
          }
        }
        sqlite3_finalize(st);
        break;
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (checksum == 1) std::printf(" ");  // keeps the reads
  return seconds;
}

// One run of the utility on dir as on date today; returns its seconds.
double RunUtility(const std::string& dir, TDateTime today, Recorder* recorder) {
  TApplication& app = Application();
  const TApplication saved = app;
  app.Title = kApplicationTitle;
  app.ProgramDirectory = dir;
  app.FinalPauseMs = 0;
  app.Today = today;
  app.Out = nullptr;
  double seconds = 0;
  {
    TForm1 form(nullptr);
    form.Trace = recorder;
    const auto start = std::chrono::steady_clock::now();
    form.FormShow();
    form.TimerAtiva->Tick();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!form.Closed()) {
      std::fprintf(stderr, "insere9 did not finish its run\n");
      std::exit(1);
    }
  }
  app = saved;
  return seconds;
}

int Count(const std::vector<Event>& events, Event::Kind kind) {
  int n = 0;
  for (const Event& e : events) n += e.kind == kind;
  return n;
}

}  // namespace
}  // namespace ficha

int main() {
  using namespace ficha;
  if (const char* percent = getenv("FICHA_BENCH_PERCENT");
      percent != nullptr && atoi(percent) > 0) {
    kPrefixes = kPrefixes * atoi(percent) / 100;
    kGenericPrefixes = kGenericPrefixes * atoi(percent) / 100;
    kPhoneBook = kPhoneBook * atoi(percent) / 100;
  }
  const char* keep = getenv("FICHA_BENCH_DIR");
  std::string root;
  if (keep != nullptr && *keep != '\0') {
    root = keep;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  } else {
    char templ[] = "/var/tmp/insere9_benchXXXXXX";
    root = mkdtemp(templ);
  }
  const std::string dados = root + "/DADOS";
  std::filesystem::create_directories(dados);
  std::ofstream(root + "/KOLBAR.INI", std::ios::binary) << "[Localidade]\r\nDDD=048\r\n";

  std::printf("Generating %d prefixes, %d generic prefixes, %d phone-book entries...\n", kPrefixes,
              kGenericPrefixes, kPhoneBook);
  const Installation inst = Generate();
  LoadFicha(dados, inst);
  sqlite3* db = OpenSqlite(root + "/kolbar.sqlite");
  LoadSqlite(db, inst);

  struct RunDate {
    const char* label;
    int year, month, day;
  } runs[] = {{"run 1 (2016-11-06)", 2016, 11, 6}, {"run 2 (2016-12-17)", 2016, 12, 17}};
  std::printf("%-20s %10s %10s %8s %11s %8s\n", "", "Ficha s", "SQLite s", "ratio", "statements",
              "commits");
  for (const RunDate& r : runs) {
    Recorder recorder;
    const double ficha = RunUtility(root, EncodeDateTime(r.year, r.month, r.day), &recorder);
    const double sqlite = Replay(db, recorder.events);
    const int statements =
        Count(recorder.events, Event::kStatement) + Count(recorder.events, Event::kOpen);
    std::printf("%-20s %10.2f %10.2f %8.2f %11d %8d\n", r.label, ficha, sqlite, ficha / sqlite,
                statements, Count(recorder.events, Event::kCommit));
    std::fflush(stdout);
  }
  sqlite3_close(db);
  if (keep == nullptr || *keep == '\0') std::filesystem::remove_all(root);
  return 0;
}
