/*
 * Builds the table a copied SELECT result goes into and the cursor returned on it. MakeResultTable
 * asks ChoosePlace for the directory, name and in-memory and temporary flags, and builds a
 * TResultCursor from them. It then creates and opens the table and copies the rows in with
 * WriteRows, or with WriteRowsWithBlobs when any field is a blob. Finally it leaves the cursor on
 * the first row. The cursor's destructor undoes what ChoosePlace took: it closes the cursor,
 * removes a temporary table and gives back any directory opened for it.
 */
#include "sql/ResultTable.h"

#include <array>
#include <atomic>
#include <cstring>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/DataFile.h"
#include "engine/data/Record.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableMaintenance.h"

namespace ficha {

// The base cursor works in the private directory when one was opened for this table, so the table
// is created and found there; database is used only when private_database is null.
TResultCursor::TResultCursor(TDataDirectory* database, TDataDirectory* private_database,
                             bool temporary)
    : TDataCursor(private_database != nullptr ? private_database : database),
      private_database_(private_database),
      temporary_(temporary) {}

TResultCursor::~TResultCursor() {
  // An exception from Close also skips DeleteTemporaryTable, but never the directory release
  // below, which runs outside the try.
  try {
    Close();
    if (temporary_) DeleteTemporaryTable(*this);
  } catch (const std::exception&) {
    // A destructor cannot report; a temporary table left behind is only
    // clutter in the private directory.
  }
  if (private_database_ != nullptr) {
    // The pointer is copied and the cursor unregistered before DetachDatabase, so the cursor
    // leaves the directory's list before the session closes that directory.
    TDataDirectory* database = private_database_;
    database->UnregisterCursor(this);
    DetachDatabase();
    database->Session()->CloseDirectory(database);
  }
}

namespace {

// Shared by all threads: SetMemoryResultLimit stores it and ChoosePlace loads it, so a change
// applies only to results placed afterwards.
std::atomic<size_t> memory_result_limit{kMemoryResultBytes};

// Where the result table goes.
struct TResultPlace {
  TDataDirectory* database = nullptr;
  // Non-null only when ChoosePlace opened a directory; database then points to the same directory,
  // and the cursor closes it.
  TDataDirectory* private_database = nullptr;  // a use taken for the table
  std::string name;
  bool in_memory = false;
  bool temporary = false;
};

// Example with the default 32 MiB limit: without INTO, 10 MB of rows stay in memory and 40 MB
// spill to a new table in the private directory. INTO MEMORY is temporary only without a name, and
// a plain INTO is never temporary.
TResultPlace ChoosePlace(TDataDirectory& database, const TResultTableRequest& request,
                         const TResultRows& rows) {
  TResultPlace place;
  place.database = &database;
  if (!request.has_into) {
    place.temporary = true;
    if (rows.Bytes() <= memory_result_limit.load()) {
      place.in_memory = true;
      place.name = database.MakeTempTableName(true);
      return place;
    }
    TDataSession* session = database.Session();
    place.private_database = session->OpenDirectory("", session->PrivateDirectory());
    place.database = place.private_database;
    place.name = place.private_database->MakeTempTableName(false);
    return place;
  }
  if (request.into_memory) {
    place.in_memory = true;
    place.temporary = request.into_table.empty();
    place.name = place.temporary ? database.MakeTempTableName(true) : request.into_table;
    return place;
  }
  // A name with a path, or a database prefix naming a directory, puts the
  // table in that directory.
  std::string directory = request.into_database;
  std::string name = request.into_table;
  // Both slash kinds count, and a path replaces into_database. For example, "out/sub/t" gives
  // directory "out/sub/" and name "t".
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) {
    directory = name.substr(0, slash + 1);
    name = name.substr(slash + 1);
  }
  place.name = name;
  // With neither a path nor into_database, the table goes in the statement's own database and no
  // directory is opened.
  if (!directory.empty()) {
    place.private_database = database.Session()->OpenDirectory("", directory);
    place.database = place.private_database;
  }
  return place;
}

// Each row's bytes after the record prefix are copied. The prefix is then set to not deleted,
// linked to the row's own record number and given a fresh row identifier. A status key is appended
// for each row, and the active count is raised once after the loop.
void WriteRows(TDataCursor& cursor, const TResultRows& rows) {
  TDataFile& data = cursor.Table()->DataFile();
  TIndexFile& index = cursor.Table()->IndexFile();
  std::array<uint8_t, kSysDeletedKeySize> status_key{};
  // A row may carry sort-only fields past the table's record.
  const size_t size = data.RecordSize();
  for (size_t i = 0; i < rows.Count(); ++i) {
    TRecord* record = data.AllocateRecord();
    uint8_t* bytes = record->Data();
    // MakeResultTable has already checked that the table's record is no larger than a row, so this
    // copy stays inside the row.
    std::memcpy(bytes + kRecordPrefixSize, rows.Row(i) + kRecordPrefixSize,
                size - kRecordPrefixSize);
    SetRecordDeleted(bytes, false);
    SetRecordLink(bytes, record->Number());
    SetRecordRowId(bytes, data.TakeRowIdentifier());
    // Row identifiers only grow: every status key goes at the right edge.
    index.Keys(kSysDeletedIndex).BuildKey(bytes, status_key.data());
    index.AppendKey(kSysDeletedIndex, status_key.data(), record->Number());
    record->MarkDirty();
    data.ReleaseRecord(record);
  }
  index.SetActiveRecords(index.ActiveRecords() + static_cast<int32_t>(rows.Count()));
}

// Rows with blob texts go through record posting, which writes the blobs
// to the blob file and puts their references in.
void WriteRowsWithBlobs(TDataCursor& cursor, const TResultRows& rows) {
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  for (size_t i = 0; i < rows.Count(); ++i) {
    std::memcpy(record.data(), rows.Row(i), record.size());
    for (const TFieldDef& f : cursor.Fields()) {
      if (f.type != kFldBlob) continue;
      const std::string_view text = rows.Blob(f, rows.Row(i));
      // The row's blob bytes are cleared and marked without value before posting, so only OpenBlob
      // and PutBlob put a reference in. An empty text leaves the field NULL.
      std::memset(FieldValue(record.data(), f), 0, f.phys_size);
      SetFieldHasValue(record.data(), f, false);
      if (text.empty()) continue;
      int64_t length = 0;
      int rc = cursor.OpenBlob(f.number, record.data(), TBlobOpenMode::kWrite, false, &length);
      if (rc == 0) {
        rc = cursor.PutBlob(f.number, record.data(), 0, static_cast<int64_t>(text.size()),
                            reinterpret_cast<const uint8_t*>(text.data()));
      }
      // The error code is negated and raised with the field's name; rows after this one are not
      // written.
      if (rc != 0) cursor.Raise(-rc, f.name);
    }
    cursor.InsertRecord(record.data(), false);
  }
}

}  // namespace

void SetMemoryResultLimit(size_t bytes) { memory_result_limit = bytes; }

std::unique_ptr<TDataCursor> MakeResultTable(TDataDirectory& database,
                                             const TResultTableRequest& request,
                                             const TResultRows& rows) {
  TResultPlace place = ChoosePlace(database, request, rows);
  auto cursor =
      std::make_unique<TResultCursor>(place.database, place.private_database, place.temporary);
  cursor->SetTableName(place.name);
  cursor->SetInMemory(place.in_memory);
  cursor->SetExclusive(true);

  TTableDefinition definition;
  definition.info.fields = request.fields;
  // Result fields hold values already computed into the rows, so none is created as a calculated
  // field.
  for (TFieldDef& f : definition.info.fields) f.calculated = false;
  definition.info.language = request.language;
  definition.info.sort = request.sort;
  if (request.options != nullptr) {
    const TTableOptions& o = *request.options;
    // A block size of zero or less keeps the definition's default.
    if (o.blob_block_size > 0)
      definition.info.blob_block_size = static_cast<uint16_t>(o.blob_block_size);
    definition.info.description = o.description;
    definition.info.encrypted = o.encrypted;
    definition.info.password = o.password;
    if (o.has_user_major) definition.info.user_major = static_cast<uint16_t>(o.user_major);
    if (o.has_user_minor) definition.info.user_minor = static_cast<uint16_t>(o.user_minor);
    if (o.encrypted && !o.password.empty()) database.Session()->AddPassword(o.password);
  }
  // A named INTO table replaces one of that name; a temporary name is free.
  CreateTable(*cursor, std::move(definition), !place.temporary);
  cursor->SetResultCursor(true);
  cursor->SetDiscardOnClose(place.temporary);
  cursor->Open();
  // Rows may be wider than the table's record because of trailing sort-only fields, but never
  // narrower; WriteRows copies a full table record from each row.
  if (cursor->Table()->DataFile().RecordSize() > rows.RecordSize()) {
    RaiseEngineError(FICHA_SQLPARSE, place.name, {}, {},
                     "Internal error: result table layout differs from its rows");
  }
  bool blobs = false;
  // A single blob field sends every row through record posting.
  for (const TFieldDef& f : request.fields) blobs = blobs || f.type == kFldBlob;
  if (blobs) {
    WriteRowsWithBlobs(*cursor, rows);
  } else {
    WriteRows(*cursor, rows);
  }
  // Reloading follows writes that went around the cursor. A GetNext from the beginning then leaves
  // the cursor on the first row, and the record read into first is not used.
  cursor->ReloadStructure(0);
  cursor->SetToBegin();
  std::vector<uint8_t> first(cursor->RecordBuffer().size());
  cursor->GetNext(first.data());
  return cursor;
}

}  // namespace ficha
