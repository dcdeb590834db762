/*
 * Each test gets a fresh temporary directory opened as a database, with one query statement bound
 * to it. Tables are made from "NAME:type" column specs and filled through an exclusive cursor.
 * Parse prepares text on that statement and hands back its master query. TearDown releases the
 * statement before closing the directory, then deletes the files.
 */
#include "tests/sql/QueryFixture.h"

#include <cstdlib>
#include <cstring>

#include "common/FieldTypeCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/FieldDef.h"
#include "engine/session/TableMaintenance.h"

namespace ficha::testing {

void QueryTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fichaqueryXXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  db_ = session_.OpenDirectory("", TDataSession::NormalizeDirectory(dir_.string()));
  statement_ = std::make_unique<TQueryStatement>(db_);
}

void QueryTest::TearDown() {
  // The statement was built on db_, so it is released before the directory closes. Errors while
  // removing the files are ignored.
  statement_.reset();
  session_.CloseDirectory(db_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void QueryTest::CreateTestTable(const std::string& name, const std::vector<std::string>& columns,
                                const std::vector<TTestIndex>& indexes, bool primary_key) {
  TTableDefinition def;
  uint16_t number = 1;
  for (const std::string& column : columns) {
    const size_t colon = column.find(':');
    const std::string field = column.substr(0, colon);
    const std::string type = column.substr(colon + 1);
    // "NAME:I" makes an integer column. Any other type takes its size from the digits after the
    // type's first character, so "NOME:S10" gives a string of size 10.
    if (type == "I") {
      def.info.fields.push_back(MakeFieldDef(number, field, kFldInteger));
    } else {
      def.info.fields.push_back(MakeFieldDef(number, field, kFldString,
                                             static_cast<uint8_t>(std::atoi(type.c_str() + 1))));
    }
    ++number;
  }
  // The primary key is always the first column alone.
  if (primary_key) {
    def.primary.field_count = 1;
    def.primary.field_numbers[0] = 1;
  }
  AddTestIndexes(indexes, &def);
  CreateTestTableFiles(db_, name, std::move(def));
}

void QueryTest::InsertRows(const std::string& name,
                           const std::vector<std::vector<std::string>>& rows) {
  TDataCursor cursor(db_);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.Open();
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  for (const auto& row : rows) {
    // The record is reset before each row. Cells are matched to fields by position, and an empty
    // cell stores NULL.
    cursor.InitRecord(record.data());
    for (size_t i = 0; i < row.size(); ++i) {
      const TFieldDef& f = cursor.Fields()[i];
      if (row[i].empty()) {
        cursor.PutField(f.number, record.data(), nullptr);
      } else if (f.type == kFldInteger) {
        uint8_t value[4];
        // Integers are stored as 4-byte little-endian values, and strings are passed
        // zero-terminated.
        PutI32(value, std::atoi(row[i].c_str()));
        cursor.PutField(f.number, record.data(), value);
      } else {
        std::vector<uint8_t> text(row[i].begin(), row[i].end());
        text.push_back(0);
        cursor.PutField(f.number, record.data(), text.data());
      }
    }
    cursor.InsertRecord(record.data(), false);
  }
}

TDataQuery& QueryTest::Parse(const std::string& text) {
  statement_->Prepare(text);
  return statement_->Master();
}

std::string FieldText(const TDataCursor& cursor, int field, const uint8_t* record) {
  // field is 1-based. The buffer is zeroed so that string text ends at its terminator. A true
  // result from GetField is rendered as NULL.
  const TFieldDef& f = cursor.Fields()[static_cast<size_t>(field - 1)];
  uint8_t value[256] = {};
  if (cursor.GetField(field, record, value)) return "NULL";
  if (f.type == kFldInteger) return std::to_string(GetI32(value));
  return std::string(reinterpret_cast<const char*>(value));
}

}  // namespace ficha::testing
