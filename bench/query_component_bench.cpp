// Walking a query result through the query component against walking the
// same result through the engine cursor directly: the cost of the dataset
// layer. The table has 100,000 rows (FICHA_COMPONENT_BENCH_ROWS changes the
// count) of an integer, a string, a timestamp and a float; both walks read
// every row's four values into the same C++ forms (integer, text, date,
// float). The component walk reads its fields by name on every row, as the
// utility does. The statement is the same: its parse and execution are in
// the first figure; the second is the walk alone. Wall-clock seconds, best
// of three; the ratio is component / cursor (1.20 = 20% more).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchTables.h"
#include "components/EngineLinkData.h"
#include "components/FichaTb.h"
#include "lib/literal/DateTimeValue.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kSelect[] = "SELECT ID, CODE, STAMP, VAL FROM T";

// Seconds of a walk: the whole (statement and walk) and the walk alone.
struct Times {
  double whole = 1e9;
  double walk = 1e9;
  void Keep(const Times& t) {
    whole = std::min(whole, t.whole);
    walk = std::min(walk, t.walk);
  }
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Totals {
  int64_t ids = 0;
  size_t text = 0;
  double days = 0;
  double values = 0;
};

void LoadTable(TDataDirectory* db, int rows) {
  TTableDefinition def;
  def.info.fields = {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "CODE", kFldString, 20),
                     MakeFieldDef(3, "STAMP", kFldTimestamp), MakeFieldDef(4, "VAL", kFldFloat)};
  def.primary.field_count = 1;
  def.primary.field_numbers[0] = 1;
  def.primary.unique = true;
  bench::LoadBenchTable(db, "T", std::move(def), rows,
                        [](uint8_t* record, const std::vector<TFieldDef>& f, int i) {
                          bench::PutInt(record, f[0], i);
                          char code[24];
                          std::snprintf(code, sizeof code, "0%02d9%07d", i % 90 + 10, i);
                          bench::PutText(record, f[1], code);
                          const double stamp = MakeTimestamp(735000 + i % 1000, 0);
                          std::memcpy(FieldValue(record, f[2]), &stamp, sizeof stamp);
                          SetFieldHasValue(record, f[2], true);
                          const double val = i * 0.25;
                          std::memcpy(FieldValue(record, f[3]), &val, sizeof val);
                          SetFieldHasValue(record, f[3], true);
                        });
}

Times WalkCursor(TDataDirectory* db, Totals* totals) {
  const Clock::time_point start = Clock::now();
  TSqlExecutor executor;
  TQueryStatement statement(db);
  statement.Prepare(kSelect, &executor);
  TDataCursor* result = statement.Execute({}, executor);
  const Clock::time_point walk = Clock::now();
  std::vector<uint8_t> record(result->RecordBuffer().size());
  uint8_t value[264];
  result->SetToBegin();
  while (result->GetNext(record.data()) == 0) {
    int32_t id = 0;
    if (!result->GetField(1, record.data(), value)) std::memcpy(&id, value, sizeof id);
    std::string code;
    if (!result->GetField(2, record.data(), value)) code = reinterpret_cast<const char*>(value);
    double stamp = 0;
    if (!result->GetField(3, record.data(), value)) std::memcpy(&stamp, value, sizeof stamp);
    double val = 0;
    if (!result->GetField(4, record.data(), value)) std::memcpy(&val, value, sizeof val);
    totals->ids += id;
    totals->text += code.size();
    totals->days += TimestampToDateTime(stamp);
    totals->values += val;
  }
  return {Since(start), Since(walk)};
}

Times WalkQuery(TFichaQuery* query, Totals* totals) {
  const Clock::time_point start = Clock::now();
  query->SQL().Clear();
  query->SQL().Add(kSelect);
  query->Open();
  const Clock::time_point walk = Clock::now();
  while (!query->Eof()) {
    totals->ids += query->FieldByName("ID")->AsInteger();
    totals->text += query->FieldByName("CODE")->AsString().size();
    totals->days += query->FieldByName("STAMP")->AsDateTime();
    totals->values += query->FieldByName("VAL")->AsFloat();
    query->Next();
  }
  const double walked = Since(walk);
  query->Close();
  return {Since(start), walked};
}

int Run() {
  const int rows = bench::CountFromEnv("FICHA_COMPONENT_BENCH_ROWS", 100000);
  std::string pattern = (std::filesystem::temp_directory_path() / "fichacompXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  int status = 0;
  {
    auto form = std::make_unique<TComponent>(nullptr);
    auto* session = new TFichaSession(form.get());
    session->SetSessionName("BENCH");
    session->SetPrivateDir(dir.string());
    session->SetActive(true);
    auto* database = new TFichaDatabase(form.get());
    database->SetDatabaseName("DB");
    database->SetSessionName("BENCH");
    database->SetDirectory(dir.string());
    database->Open();
    TDataDirectory* db = DataDirectoryOf(database->Engine());
    LoadTable(db, rows);
    auto* query = new TFichaQuery(form.get());
    query->SetName("Query1");
    query->SetDatabaseName("DB");
    query->SetSessionName("BENCH");

    Times cursor_best, query_best;
    Totals a, b;
    for (int run = 0; run < 3; ++run) {
      a = b = Totals();
      cursor_best.Keep(WalkCursor(db, &a));
      query_best.Keep(WalkQuery(query, &b));
    }
    const bool same =
        a.ids == b.ids && a.text == b.text && a.days == b.days && a.values == b.values;
    std::printf("Walking a %d-row result (wall-clock seconds, best of 3)\n", rows);
    std::printf("%-32s %12s %12s\n", "", "statement+walk", "walk alone");
    std::printf("%-32s %12.4f %12.4f\n", "engine cursor", cursor_best.whole, cursor_best.walk);
    std::printf("%-32s %12.4f %12.4f\n", "query component", query_best.whole, query_best.walk);
    std::printf("%-32s %12.2f %12.2f%s\n", "ratio component / cursor",
                query_best.whole / cursor_best.whole, query_best.walk / cursor_best.walk,
                same ? "" : "  VALUES DIFFER");
    if (!same) status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}

}  // namespace
}  // namespace ficha

int main() { return ficha::Run(); }
