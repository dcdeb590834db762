// Tables the SQL tests define field by field: their secondary indexes and
// the creation of the table files from the definition.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/TableMaintenance.h"

namespace ficha::testing {

struct TTestIndex {
  std::string name;
  std::vector<uint16_t> fields;  // 1-based field numbers
  bool unique = false;
  bool case_insensitive = false;
};

// Adds indexes, in order, as def's secondary indexes.
inline void AddTestIndexes(const std::vector<TTestIndex>& indexes, TTableDefinition* def) {
  for (const TTestIndex& index : indexes) {
    TIndexDef secondary;
    secondary.name = index.name;
    secondary.unique = index.unique;
    secondary.case_insensitive = index.case_insensitive;
    secondary.field_count = static_cast<uint8_t>(index.fields.size());
    for (size_t i = 0; i < index.fields.size(); ++i) secondary.field_numbers[i] = index.fields[i];
    def->secondary.push_back(secondary);
  }
}

// Creates table's files in db from def (the table must not exist yet).
inline void CreateTestTableFiles(TDataDirectory* db, const std::string& table,
                                 TTableDefinition def) {
  TDataCursor cursor(db);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  CreateTable(cursor, std::move(def), false);
}

}  // namespace ficha::testing
