// A fresh database directory for tests that execute SQL: statements run
// through TQueryStatement with TSqlExecutor, rows are put and read with the
// engine's cursor (independent of the SQL data statements), and tables are
// checked with `ficha check`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha::testing {

class SqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Prepares and executes a whole script; returns the statement's rows
  // affected. Errors propagate.
  int64_t Run(const std::string& script);
  // The number of rows a SELECT returns.
  int32_t SelectCount(const std::string& select);
  // What the error the script raises says ("" when none): the detail text
  // of an SQL error, else the message followed by " (code N)".
  std::string ErrorOf(const std::string& script);

  // A shared cursor on table, open.
  std::unique_ptr<TDataCursor> OpenCursor(const std::string& table, bool exclusive = false);
  // Appends a row; values are texts, one per field in order, "" for null
  // (string, integer, smallint and autoincrement fields).
  void InsertRow(TDataCursor& cursor, const std::vector<std::string>& values);
  // Every row in record-number order, each "v1|v2|..." (null as "").
  std::vector<std::string> Rows(const std::string& table);
  // The field names of table in order, joined with ",".
  std::string FieldNames(const std::string& table);

  // `ficha check DIR TABLE` (DIR the test's directory unless given): ""
  // when sound, else what it printed.
  std::string CheckTable(const std::string& table, const std::string& directory = "") const;
  std::string FileBytes(const std::string& file) const;
  bool FileExists(const std::string& file) const { return std::filesystem::exists(dir_ / file); }
  std::string Dir() const { return dir_.string(); }

  std::filesystem::path dir_;
  TDataSession session_;
  TDataDirectory* db_ = nullptr;
  TSqlExecutor executor_;
};

}  // namespace ficha::testing
