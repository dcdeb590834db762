// The table that holds a copied SELECT result, and the cursor handed back
// on it.
//
// A result without INTO is a temporary table: an in-memory table of the
// statement's database while its rows take at most kMemoryResultBytes, a
// table in the session's private directory past that; nothing outside the
// process can tell the two apart, and small results never create files.
// Both are opened discard-on-close (unwritten buffers are dropped, not
// written) and removed when their result cursor is destroyed. INTO MEMORY
// [name] makes an in-memory table (a temporary one without a name); INTO
// name an ordinary table of the database's directory (or of the directory
// the name's path gives), replaced when it exists, which stays.
//
// The table has the result fields, no indexes, and the language, sort order
// and table options of the statement. Rows are written through the data
// file and the record-status index directly: the table is new and held
// exclusively, so the checks of record posting have nothing to find. Rows
// with blob texts go through record posting, which writes the blob file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/session/DataCursor.h"
#include "sql/DataQuery.h"
#include "sql/ResultRows.h"

namespace ficha {

class TDataDirectory;

// A result table spills to the private directory beyond this many bytes of
// records (by default; SetMemoryResultLimit changes it for the process).
constexpr size_t kMemoryResultBytes = size_t{32} << 20;
void SetMemoryResultLimit(size_t bytes);

struct TResultTableRequest {
  std::vector<TFieldDef> fields;  // laid out (AssignFieldLayout)
  uint16_t language = 0;
  uint16_t sort = 0;
  const TTableOptions* options = nullptr;  // the statement's; may be null
  // INTO.
  bool has_into = false;
  bool into_memory = false;
  std::string into_table;  // empty: a generated temporary name
  std::string into_database;
};

// A cursor on a result table; a temporary one is removed when the cursor
// goes. Not copyable.
class TResultCursor : public TDataCursor {
 public:
  // private_database: a use of the private directory's database that this
  // cursor releases when it goes (null when it has none).
  TResultCursor(TDataDirectory* database, TDataDirectory* private_database, bool temporary);
  ~TResultCursor() override;

 private:
  TDataDirectory* private_database_;
  bool temporary_;
};

// Creates the result table of request holding rows (each row starts with a
// record of request.fields; what follows is left out) and returns its cursor,
// standing on the first row. Errors of creating the table pass through; a
// temporary table made here goes with its cursor.
std::unique_ptr<TDataCursor> MakeResultTable(TDataDirectory& database,
                                             const TResultTableRequest& request,
                                             const TResultRows& rows);

}  // namespace ficha
