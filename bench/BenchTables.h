// The tables the benchmarks build on Ficha's side: sizes taken from the
// environment, tables created from a definition, and rows appended straight
// through the data and index files so that loading costs little next to
// what is measured.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/LittleEndian.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldDef.h"
#include "engine/data/Record.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableMaintenance.h"

namespace ficha::bench {

// The positive count in environment variable name, else fallback.
inline int CountFromEnv(const char* name, int fallback) {
  const char* text = getenv(name);
  const int n = text != nullptr ? atoi(text) : 0;
  return n > 0 ? n : fallback;
}

// Processor seconds of this process so far.
inline double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Creates table name in db from definition; overwrite as CreateTable takes it.
inline void CreateBenchTable(TDataDirectory* db, const std::string& name,
                             TTableDefinition definition, bool overwrite) {
  TDataCursor cursor(db);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  CreateTable(cursor, std::move(definition), overwrite);
}

// Field f of record set to text (which must fit) or to v.
inline void PutText(uint8_t* record, const TFieldDef& f, const std::string& text) {
  std::memcpy(FieldValue(record, f), text.data(), text.size());
  SetFieldHasValue(record, f, true);
}
inline void PutInt(uint8_t* record, const TFieldDef& f, int32_t v) {
  PutI32(FieldValue(record, f), v);
  SetFieldHasValue(record, f, true);
}

// Creates a table and appends rows through its data and index files; fill
// writes row i's fields (1-based) into a fresh record. Keys must come in
// ascending order, as the benchmarks' generators make them.
inline void LoadBenchTable(
    TDataDirectory* db, const std::string& name, TTableDefinition definition, int rows,
    const std::function<void(uint8_t*, const std::vector<TFieldDef>&, int)>& fill) {
  const size_t secondary = definition.secondary.size();
  CreateBenchTable(db, name, std::move(definition), true);
  TDataCursor cursor(db);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.Open();
  TDataFile& data = cursor.Table()->DataFile();
  TIndexFile& index = cursor.Table()->IndexFile();
  std::vector<int> slots = {kPrimaryIndex, kSysDeletedIndex};
  for (size_t s = 1; s <= secondary; ++s) slots.push_back(static_cast<int>(s));
  std::vector<uint8_t> key(kMaxKeySize);
  for (int i = 1; i <= rows; ++i) {
    TRecord* record = data.AllocateRecord();
    uint8_t* bytes = record->Data();
    SetRecordRowId(bytes, data.TakeRowIdentifier());
    fill(bytes, data.FieldDefs(), i);
    for (int slot : slots) {
      index.Keys(slot).BuildKey(bytes, key.data());
      index.InsertKey(slot, key.data(), record->Number());
    }
    record->MarkDirty();
    data.ReleaseRecord(record);
    index.IncActiveRecords();
  }
  cursor.Close();
}

}  // namespace ficha::bench
