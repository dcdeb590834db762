// Small tables for the SQL execution tests, made through CreateTable and
// filled through a cursor's record changes, and statements parsed against
// their database.
//
// A table is described by its columns ("NAME:I" an integer, "NAME:S10" a
// string of 10 characters) and its indexes; the first column is the primary
// key unless asked otherwise. Rows are given as texts, one per column, ""
// for NULL.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "sql/QueryStatement.h"
#include "tests/sql/TestTables.h"

namespace ficha::testing {

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // columns: "NAME:I" or "NAME:Sn". primary_key: the first column is the
  // primary index.
  void CreateTestTable(const std::string& name, const std::vector<std::string>& columns,
                       const std::vector<TTestIndex>& indexes = {}, bool primary_key = true);
  void InsertRows(const std::string& name, const std::vector<std::vector<std::string>>& rows);

  // Parses text (no execution) into statement_.
  TDataQuery& Parse(const std::string& text);

  std::filesystem::path dir_;
  TDataSession session_;
  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TQueryStatement> statement_;
};

// The text of field (1-based) of a record of cursor's table: integers in
// decimal, strings as they are, "NULL" for a null field.
std::string FieldText(const TDataCursor& cursor, int field, const uint8_t* record);

}  // namespace ficha::testing
