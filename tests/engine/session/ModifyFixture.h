// Tables for the record-change tests, created empty through the file
// classes; their records are then written through cursors.
//
// MOD tables have the fields
//   1 ID    integer, the primary index (unique) when the table has one
//   2 NAME  12 characters, upper case, required; unique index BYNAME
//   3 QTY   small integer, minimum 0, maximum 100; index BYQTY (not unique)
//   4 DAY   date, default CURRENT_DATE
//   5 NOTES memo
//   6 DOC   binary blob
//   7 ROW   auto-increment
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/session/LockTestUtil.h"

namespace ficha::testing {

enum ModField { kModId = 1, kModName, kModQty, kModDay, kModNotes, kModDoc, kModRow };

struct ModRow {
  int32_t id = 0;
  std::string name;
  int16_t qty = 0;
};

// Creates an empty MOD table in directory (with_primary: the ID index).
void CreateModTable(const std::string& directory, const std::string& name,
                    bool with_primary = true);

// A new record of cursor's table (defaults in) with the row's values.
std::vector<uint8_t> NewModRecord(TDataCursor& cursor, const ModRow& row);
ModRow ReadModRow(TDataCursor& cursor, const uint8_t* record);
// Inserts a row; returns its record number (the cursor stands on it).
int32_t InsertModRow(TDataCursor& cursor, const ModRow& row);
// Puts the cursor on the record with that ID (primary index); false when
// there is none.
bool FindModId(TDataCursor& cursor, int32_t id, std::vector<uint8_t>* record);
// Writes text into blob field of record (opened read-write, left open).
void PutBlobText(TDataCursor& cursor, int field, uint8_t* record, const std::string& text);
// The blob's content as the cursor reads it (opened and freed again).
std::string BlobText(TDataCursor& cursor, int field, uint8_t* record);

class ModifyTest : public SessionTest {
 protected:
  void TearDown() override;
  // Opens a cursor on a new MOD table.
  void OpenMod(bool with_primary = true);

  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

}  // namespace ficha::testing
