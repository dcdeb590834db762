// A database directory of small tables for the change-statement tests:
// tables made from a list of columns, statements run through
// TQueryStatement and TSqlExecutor, rows read back as text and every table
// checked with `ficha check`.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineError.h"
#include "engine/data/FieldDef.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/CursorColumns.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableMaintenance.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpTokenStack.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"
#include "tests/sql/TestTables.h"
#include "tools/ficha/Ficha.h"

namespace ficha::testing {

struct TColumn {
  const char* name;
  uint8_t type;
  uint8_t size = 0;
  uint8_t subtype = 0;
  uint8_t decimals = 0;
};

class ChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() /
           ("ficha_change_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    session_ = std::make_unique<TDataSession>();
    session_->SetPrivateDirectory(dir_.string());
    db_ = session_->OpenDirectory("", dir_.string());
  }
  void TearDown() override {
    session_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Creates table with the columns in order, an optional primary index on
  // the first `primary` columns and the secondary indexes.
  void Create(const std::string& table, std::initializer_list<TColumn> columns,
              const std::vector<TTestIndex>& indexes = {}, int primary = 0) {
    TTableDefinition def;
    uint16_t n = 0;
    for (const TColumn& c : columns)
      def.info.fields.push_back(MakeFieldDef(++n, c.name, c.type, c.size, c.subtype, c.decimals));
    def.primary.field_count = static_cast<uint8_t>(primary);
    for (int i = 0; i < primary; ++i) def.primary.field_numbers[i] = static_cast<uint16_t>(i + 1);
    AddTestIndexes(indexes, &def);
    CreateTestTableFiles(db_, table, std::move(def));
  }

  // The utility's prefix table, unique on the prefix.
  void CreatePrefixo() {
    Create("PREFIXO",
           {{"PRE_PREFIX", kFldString, 10},
            {"PRE_TIPO", kFldString, 2},
            {"CID_CODIGO", kFldInteger},
            {"PRE_DEGRAU", kFldString, 3},
            {"OPE_CODIGO", kFldString, 3}},
           {{"KPREFIX", {1}, true}});
  }

  // The utility's schedule table and phone book.
  void CreateDigito9() {
    Create("DIGITO9",
           {{"DIG_DDD", kFldString, 3},
            {"DIG_DATA", kFldTimestamp},
            {"DIG_DATAFIM", kFldTimestamp},
            {"DIG_STATUS", kFldSmallInt}},
           {{"KDIGDDD", {1}}, {"KDIGDATA", {2}}});
  }
  void CreateTelefone() {
    Create("TELEFONE",
           {{"TLF_CODIGO", kFldInteger, 0, kSubAutoInc},
            {"AGE_CODIGO", kFldInteger},
            {"TLF_NUMERO", kFldString, 20},
            {"TLF_TIPO", kFldString, 1},
            {"TLF_PREF", kFldInteger}},
           {{"KNUMERO", {3}}}, 1);
  }

  // Runs a script; returns the rows affected.
  int64_t Run(const std::string& sql, const std::vector<const TExpToken*>& params = {}) {
    TQueryStatement statement(db_);
    statement.Prepare(sql, &executor_);
    statement.Execute(params, executor_);
    return statement.RowsAffected();
  }
  // The detail text of the error the script raises ("" when none), with
  // the engine code when it is not the SQL one; rows: the rows affected
  // that the statement reports after the error.
  std::string Error(const std::string& sql, int64_t* rows = nullptr) {
    TQueryStatement statement(db_);
    try {
      statement.Prepare(sql, &executor_);
      statement.Execute({}, executor_);
    } catch (const EFichaEngineError& e) {
      if (rows != nullptr) *rows = statement.RowsAffected();
      std::string text = e.ErrorText();
      if (e.ErrorCode() != 11949) text += " (code " + std::to_string(e.ErrorCode()) + ")";
      return text;
    }
    return "";
  }

  // The table's rows in record-number order, each "v1|v2|...", NULL as
  // "NULL".
  std::vector<std::string> Rows(const std::string& table) {
    TDataCursor cursor(db_);
    cursor.SetTableName(table);
    cursor.Open();
    cursor.SetIndexByNumber(TDataCursor::kNoIndex);
    TCursorColumns columns(&cursor);
    std::vector<TExpTokenPtr> nodes;
    for (const TFieldDef& f : cursor.Fields()) {
      TExpTokenPtr node = TakeExpToken();
      node->column_name = f.name;
      columns.ResolveColumn(*node);
      nodes.push_back(std::move(node));
    }
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    cursor.SetToBegin();
    while (cursor.GetNext(record.data()) == 0) {
      std::string row;
      for (size_t i = 0; i < nodes.size(); ++i) {
        TExpValue value;
        columns.ReadColumn(*nodes[i], record.data(), &value);
        std::string text;
        if (value.is_null) {
          text = "NULL";
        } else {
          FormatValue(value, &text);
        }
        row += (i == 0 ? "" : "|") + text;
      }
      rows.push_back(row);
    }
    return rows;
  }

  // `ficha check` on the table: empty when sound, else what it printed.
  std::string Check(const std::string& table) const {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunFicha({"check", dir_.string(), table}, out, err);
    return status == 0 ? "" : out.str() + err.str();
  }

  std::filesystem::path dir_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* db_ = nullptr;
  TSqlExecutor executor_;
};

}  // namespace ficha::testing
