// SELECT tests on the query fixture's database: tables of any field types
// filled from rows written as text, statements run end to end (parse,
// prepare, execute), and results rendered as text so that expected results
// read as they would be written by hand.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineError.h"
#include "engine/data/FieldDef.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableMaintenance.h"
#include "lib/expr/ExpConvert.h"
#include "sql/QueryStatement.h"
#include "sql/ResultColumns.h"
#include "sql/ResultValues.h"
#include "sql/SqlExecutor.h"
#include "tests/sql/QueryFixture.h"

namespace ficha::testing {

class SelectTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    std::filesystem::create_directory(dir_ / "private");
    session_.SetPrivateDirectory((dir_ / "private").string());
  }

  // Creates table `name` with fields and rows; each row holds one text per
  // field ("~" for NULL), converted to the field's type. index_fields: the
  // primary index's field numbers (none: no primary index). language: the
  // table's language identifier (0 "ANSI Standard"). language: the
  // table's language identifier (0 "ANSI Standard").
  void MakeTable(const std::string& name, std::vector<TFieldDef> fields,
                 const std::vector<std::vector<std::string>>& rows,
                 std::vector<uint16_t> index_fields = {}, std::vector<TIndexDef> secondary = {},
                 uint16_t language = 0) {
    TTableDefinition definition;
    definition.info.fields = std::move(fields);
    definition.info.language = language;
    definition.primary.field_count = static_cast<uint8_t>(index_fields.size());
    for (size_t i = 0; i < index_fields.size(); ++i) {
      definition.primary.field_numbers[i] = index_fields[i];
    }
    if (!index_fields.empty()) definition.primary.unique = true;
    definition.secondary = std::move(secondary);
    TDataCursor create(db_);
    create.SetTableName(name);
    create.SetExclusive(true);
    CreateTable(create, std::move(definition), true);
    TDataCursor cursor(db_);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    std::string buffer;
    for (const auto& row : rows) {
      cursor.InitRecord(record.data());
      for (size_t f = 0; f < row.size(); ++f) {
        const TFieldDef& def = cursor.Fields()[f];
        if (def.type == kFldBlob) {
          if (row[f] == "~") continue;
          int64_t length = 0;
          ASSERT_EQ(
              cursor.OpenBlob(def.number, record.data(), TBlobOpenMode::kWrite, false, &length), 0);
          ASSERT_EQ(
              cursor.PutBlob(def.number, record.data(), 0, static_cast<int64_t>(row[f].size()),
                             reinterpret_cast<const uint8_t*>(row[f].data())),
              0);
          continue;
        }
        TExpValue text;
        if (row[f] == "~") {
          text.SetNull(kFldString);
        } else {
          text.SetText(kFldString, row[f]);
        }
        ASSERT_TRUE(WriteRecordValue(def, text, record.data(), &buffer)) << row[f];
      }
      cursor.InsertRecord(record.data(), false);
    }
  }

  // Runs sql and renders its result: rows separated by "; ", columns by
  // "|", NULL as "~"; with header, the column names first ("a|b: ...").
  // An error gives "error: " + its detail text.
  std::string Run(const std::string& sql, bool header = false) {
    statement_ = std::make_unique<TQueryStatement>(db_);
    statement_->SetRequestLive(live_);
    statement_->SetMaxRowCount(max_rows_);
    statement_->SetKeptScanBudget(kept_scan_budget_);
    try {
      statement_->Prepare(sql, &executor_);
      TDataCursor* result = statement_->Execute({}, executor_);
      if (result == nullptr) return "no result";
      return Render(*result, header);
    } catch (const EFichaEngineError& e) {
      return "error: " + e.ErrorText();
    }
  }

  // The rendering of sql through the walk that takes the rows one at a
  // time (a progress callback keeps it): what the faster ways of reading
  // must give too.
  std::string RunRowByRow(const std::string& sql) {
    statement_ = std::make_unique<TQueryStatement>(db_);
    statement_->SetMaxRowCount(max_rows_);
    statement_->SetProgressCallback([](int, bool*) {});
    statement_->Prepare(sql, &executor_);
    return Render(*statement_->Execute({}, executor_), false);
  }

  struct Case {
    const char* sql;
    const char* expected;
  };
  // Runs each statement and compares its rendering.
  void RunCases(const std::vector<Case>& cases, bool header = false) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      EXPECT_EQ(Run(c.sql, header), c.expected);
    }
  }

  static std::string Render(TDataCursor& cursor, bool header) {
    std::string out;
    if (header) {
      for (const TFieldDef& f : cursor.Fields()) {
        if (f.name.rfind(kAvgCountPrefix, 0) == 0) continue;
        if (!out.empty()) out += "|";
        out += f.name;
      }
      out += ": ";
    }
    cursor.SetToBegin();
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    bool first = true;
    while (cursor.GetNext(record.data()) == 0) {
      if (!first) out += "; ";
      first = false;
      bool first_field = true;
      for (const TFieldDef& f : cursor.Fields()) {
        if (f.name.rfind(kAvgCountPrefix, 0) == 0) continue;
        if (!first_field) out += "|";
        first_field = false;
        if (f.type == kFldBlob) {
          out += BlobText(cursor, f, record);
          continue;
        }
        TExpValue value;
        ReadRecordValue(f, record.data(), &value);
        if (value.is_null) {
          out += "~";
        } else {
          std::string text;
          FormatValue(value, &text);
          out += text;
        }
      }
    }
    return out;
  }

  // A blob field's text as the cursor reads it; "~" when NULL.
  static std::string BlobText(TDataCursor& cursor, const TFieldDef& f,
                              const std::vector<uint8_t>& record) {
    if (FieldIsNull(record.data(), f)) return "~";
    std::vector<uint8_t> copy = record;
    int64_t length = 0;
    if (cursor.OpenBlob(f.number, copy.data(), TBlobOpenMode::kRead, false, &length) != 0)
      return "?";
    std::string text(static_cast<size_t>(length), '\0');
    int64_t copied = 0;
    cursor.GetBlob(f.number, copy.data(), 0, length, reinterpret_cast<uint8_t*>(text.data()),
                   &copied);
    cursor.FreeBlob(f.number, copy.data());
    return text;
  }

  TSqlExecutor executor_;
  bool live_ = false;
  int32_t max_rows_ = -1;
  size_t kept_scan_budget_ = 0;  // 0: the engine's
};

}  // namespace ficha::testing
