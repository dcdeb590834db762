/*
 * Gives each SQL test a fresh temporary database directory and the helpers that drive it. SetUp
 * creates the directory with a "private" subdirectory, points the session at it and opens the
 * directory as db_; TearDown closes db_ and deletes the whole tree. Every helper reaches the
 * database through db_: Run, SelectCount and ErrorOf prepare and execute text with executor_,
 * while OpenCursor, InsertRow, Rows and FieldNames work on table cursors without SQL. CheckTable
 * runs the ficha tool in process on the same directory.
 */
#include "tests/sql/SqlDatabaseFixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "common/FieldTypeCodes.h"
#include "common/LittleEndian.h"
#include "tools/ficha/Ficha.h"

namespace ficha::testing {

void SqlDatabaseTest::SetUp() {
  // mkdtemp replaces the trailing XXXXXX of the buffer in place, so the buffer has to be a
  // writable std::string.
  std::string pattern = (std::filesystem::temp_directory_path() / "fichasqlXXXXXX").string();
  // An ASSERT inside SetUp stops SetUp at this point, so the session is never pointed at a
  // directory that was not created.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::filesystem::create_directory(dir_ / "private");
  session_.SetPrivateDirectory((dir_ / "private").string());
  db_ = session_.OpenDirectory("", dir_.string());
}

void SqlDatabaseTest::TearDown() {
  session_.CloseDirectory(db_);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(dir_, ignored);
}

int64_t SqlDatabaseTest::Run(const std::string& script) {
  TQueryStatement statement(db_);
  statement.Prepare(script, &executor_);
  // The script runs with an empty parameter list; any exception it raises reaches the caller.
  statement.Execute({}, executor_);
  return statement.RowsAffected();
}

int32_t SqlDatabaseTest::SelectCount(const std::string& select) {
  TQueryStatement statement(db_);
  statement.Prepare(select, &executor_);
  TDataCursor* result = statement.Execute({}, executor_);
  // A statement whose Execute returns no cursor gives -1, so a statement that is not a SELECT does
  // not count as zero rows.
  return result == nullptr ? -1 : result->RecordCount();
}

std::string SqlDatabaseTest::ErrorOf(const std::string& script) {
  try {
    Run(script);
  } catch (const EFichaEngineError& e) {
    // SQL errors carry their text as detail; engine errors in the message.
    if (e.ErrorCode() == FICHA_SQLPARSE) return e.ErrorText();
    std::string text = e.Message();
    text += " (code " + std::to_string(e.ErrorCode()) + ")";
    return text;
  }
  // Only EFichaEngineError is caught; any other exception goes on to the test.
  return "";
}

std::unique_ptr<TDataCursor> SqlDatabaseTest::OpenCursor(const std::string& table, bool exclusive) {
  auto cursor = std::make_unique<TDataCursor>(db_);
  cursor->SetTableName(table);
  cursor->SetExclusive(exclusive);
  cursor->Open();
  return cursor;
}

void SqlDatabaseTest::InsertRow(TDataCursor& cursor, const std::vector<std::string>& values) {
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  cursor.InitRecord(record.data());
  // Field numbers are 1-based, and values past the last field are ignored.
  for (size_t i = 0; i < values.size() && i < cursor.Fields().size(); ++i) {
    const TFieldDef& field = cursor.Fields()[i];
    const int number = static_cast<int>(i + 1);
    if (values[i].empty()) {
      cursor.PutField(number, record.data(), nullptr);
      continue;
    }
    // The buffer is zero-filled and a string copies at most 255 bytes, so stored text always ends
    // in a zero.
    uint8_t value[256] = {};
    switch (field.type) {
      case kFldString:
        values[i].copy(reinterpret_cast<char*>(value), sizeof(value) - 1);
        break;
      case kFldSmallInt:
        PutI16(value, static_cast<int16_t>(std::stoi(values[i])));
        break;
      case kFldInteger:
        PutI32(value, std::stoi(values[i]));
        break;
      default:
        // FAIL() returns from InsertRow, so the record is never inserted.
        FAIL() << "no test value for field " << field.name;
    }
    cursor.PutField(number, record.data(), value);
  }
  cursor.InsertRecord(record.data(), false);
}

std::vector<std::string> SqlDatabaseTest::Rows(const std::string& table) {
  auto cursor = OpenCursor(table);
  // Without an index the cursor walks the records in the order they are stored.
  cursor->SetIndexByNumber(TDataCursor::kNoIndex);
  std::vector<std::string> rows;
  std::vector<uint8_t> record(cursor->RecordBuffer().size());
  cursor->SetToBegin();
  while (cursor->GetNext(record.data()) == 0) {
    std::string row;
    for (size_t i = 0; i < cursor->Fields().size(); ++i) {
      const TFieldDef& field = cursor->Fields()[i];
      uint8_t value[256] = {};
      if (i > 0) row += "|";
      const bool is_null = cursor->GetField(static_cast<int>(i + 1), record.data(), value);
      // A null leaves nothing between its separators, e.g. "1||3".
      if (is_null) continue;
      switch (field.type) {
        case kFldString:
          row += reinterpret_cast<const char*>(value);
          break;
        case kFldSmallInt:
          row += std::to_string(GetI16(value));
          break;
        case kFldInteger:
          row += std::to_string(GetI32(value));
          break;
        default:
          row += "?";
      }
    }
    rows.push_back(row);
  }
  return rows;
}

std::string SqlDatabaseTest::FieldNames(const std::string& table) {
  auto cursor = OpenCursor(table);
  std::string names;
  for (const TFieldDef& field : cursor->Fields()) names += (names.empty() ? "" : ",") + field.name;
  return names;
}

std::string SqlDatabaseTest::CheckTable(const std::string& table,
                                        const std::string& directory) const {
  std::ostringstream out, err;
  const int status =
      RunFicha({"check", directory.empty() ? dir_.string() : directory, table}, out, err);
  return status == 0 ? "" : out.str() + err.str();
}

std::string SqlDatabaseTest::FileBytes(const std::string& file) const {
  std::ifstream in(dir_ / file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ficha::testing
