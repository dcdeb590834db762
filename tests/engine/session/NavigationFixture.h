// Tables with indexes of every kind for the navigation tests, written
// through the file classes (record changes through a cursor are not part of
// these tests), and the record changes another program makes.
//
// NAV tables have the fields ID (integer), NAME (12 characters) and GRP
// (small integer), a primary index on ID and the secondary indexes
//   BYGRP      GRP, not unique
//   BYNAMEDESC NAME, descending, not unique
//   BYNAMECI   NAME, case-insensitive, not unique
//   BYGRPNAME  GRP, NAME, not unique
//   BYGRPNC    GRP, not unique, inner pages without key counts
// Record i (creation order) holds ID = 3 i, NAME = NavName(i), GRP = NavGroup(i).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/IndexKey.h"
#include "tests/engine/session/LockTestUtil.h"

namespace ficha::testing {

struct NavRow {
  int32_t id = 0;
  std::string name;
  int16_t grp = 0;
};

std::string NavName(int i, bool accented);
int16_t NavGroup(int i);

// An index slot on the fields numbers (a non-unique one ends in the row
// identifier).
TIndexDef IndexOn(const std::string& name, std::vector<uint16_t> numbers, bool unique,
                  bool descending, bool case_insensitive, const std::vector<TFieldDef>& fields);

// Field and index layout of NAV tables.
std::vector<TFieldDef> NavFields();
std::vector<TIndexDef> NavSecondaryIndexes(const std::vector<TFieldDef>& fields);

// Inserts a row: a slot (a deleted one reused), keys in every index and the
// record-status index, the live count. Returns the record number.
int32_t InsertNavRow(TDataFile& data, TIndexFile& index, const NavRow& row);
// Deletes record n with its keys.
void DeleteNavRow(TDataFile& data, TIndexFile& index, int32_t n);
// The same through the shared table of an open cursor, under the write
// lock and written at once, as another program would.
int32_t InsertNavRow(TDataCursor& cursor, const NavRow& row);
void DeleteNavRow(TDataCursor& cursor, int32_t n);

NavRow ReadNavRow(const std::vector<TFieldDef>& fields, const uint8_t* record);
void FillNavRecord(const std::vector<TFieldDef>& fields, const NavRow& row, uint8_t* record);

class NavigationTest : public SessionTest {
 protected:
  void TearDown() override;

  // Creates name with records rows (record i from 1), deleting every
  // delete_every-th record afterwards (0: none). language: the table's.
  // secondary: the secondary indexes instead of NavSecondaryIndexes.
  void CreateNavTable(const std::string& name, int records, int delete_every = 0,
                      uint16_t language = 0, bool accented = false,
                      const std::vector<TIndexDef>* secondary = nullptr);
  void OpenNav(const std::string& name, bool strict = false);
  void CloseNav();

  // Record numbers in the order a walk visits them.
  std::vector<int32_t> WalkForward(TDataCursor& cursor);
  std::vector<int32_t> WalkBackward(TDataCursor& cursor);
  // Live record numbers of the table sorted by the keys of index slot
  // (ties by row identifier, as the index keeps them); slot 255 is
  // record-number order.
  std::vector<int32_t> ExpectedOrder(int slot);

  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

}  // namespace ficha::testing
