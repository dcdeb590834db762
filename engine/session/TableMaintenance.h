// Table maintenance through a cursor: creating a table from a definition,
// deleting, renaming and emptying it, adding and deleting an index, and
// rebuilding the index file of a table from its data file.
//
// Every operation names the table in its errors (EFichaEngineError) and
// checks the cursor first: 10031 for an open cursor where a closed one is
// needed, 10253 without exclusive use, 11013 on a read-only cursor.
//
// Records and keys are written through the data and index files directly
// (IndexFill below), not through the cursor's record modification: the
// fill routines are small so that record posting can take their place.
//
// Not here: the alteration of a table's structure (fields and indexes
// changed in one step, with backups and the data-loss callback).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/DataFile.h"
#include "engine/index/IndexHeader.h"
#include "engine/index/TextIndexSettings.h"

namespace ficha {

class TDataCursor;
class TDataTable;

// Receives the percentage done of a long operation.
using TProgressCallback = std::function<void(int percent)>;

// The progress rule of long operations: after slot i of n the percentage is
// round(i / n * 100); it is reported when it has grown by at least the step
// (100 div steps, 100 when steps is 0) since the last report, and a final
// 100 is reported when it was not reached.
class TProgressReporter {
 public:
  TProgressReporter(const TProgressCallback& callback, uint16_t steps, int32_t total);
  TProgressReporter(const TProgressReporter&) = delete;
  TProgressReporter& operator=(const TProgressReporter&) = delete;

  void Done(int32_t i);
  void Finish();

 private:
  TProgressCallback callback_;  // a copy: callers pass temporaries
  int step_;
  int32_t total_;
  int last_ = 0;
};

// What CreateTable makes a table from.
struct TTableDefinition {
  TNewTableInfo info;
  // field_count 0: the table has no primary index.
  TIndexDef primary;
  std::vector<TIndexDef> secondary;
  // The string or memo fields whose words the text index keeps (at most
  // 16); none: the table has no text index.
  std::vector<uint16_t> text_fields;
  // Replaces the default stop words and character sets when given.
  std::optional<TTextIndexSettings> text_settings;
};

// Checks a definition in the order the engine promises (password, language,
// field and index limits, blob block size, each field, each index) and
// completes it: field layout, trimmed names, every index's key size (plus
// four bytes for the row identifier of a non-unique index).
void CheckTableDefinition(std::string_view table_name, TTableDefinition& definition);

// Creates the data, index and (with blob fields) blob files of the cursor's
// table. 13060 when the table exists and overwrite is not set; 11013 while
// the table is open in this process or takes part in a transaction.
// REQUIRES: cursor closed, exclusive, not read-only. The cursor stays closed.
void CreateTable(TDataCursor& cursor, TTableDefinition definition, bool overwrite);

// Deletes the table's files. 11010 when the data file does not exist, 11013
// while the table is open in this process; an encrypted table needs a
// password the session knows (10498). REQUIRES: cursor closed.
void DeleteTable(TDataCursor& cursor);

// Deletes a temporary table that this process created for the cursor (a
// copied result): as DeleteTable, without reading the header back to check
// the password, which the creator already had. 11013 while the table is open
// in this process. REQUIRES: cursor closed.
void DeleteTemporaryTable(TDataCursor& cursor);

// Renames the table's files to new_name (in the table's directory unless
// new_name holds a path), with the checks of DeleteTable. REQUIRES: cursor
// closed.
void RenameTable(TDataCursor& cursor, std::string_view new_name);

// Removes every record: the files are cut back to their headers, the
// counters start again (the next auto-increment value is 1) and the cursor
// stands before the first record. REQUIRES: open, exclusive, writable.
void EmptyTable(TDataCursor& cursor);

// Defines a secondary index and fills it from the records, reporting
// progress. A unique index over records with equal keys is refused with
// 9729 naming the index before anything is written: the table and its
// files stay as they were. Restores the cursor's active index and puts it
// before the first record. REQUIRES: open, exclusive, writable.
void AddIndex(TDataCursor& cursor, TIndexDef definition, const TProgressCallback& progress = {});

// Removes the index of that name ("" = the primary index), freeing its
// pages; 10022 when there is none. Selects the primary index and puts the
// cursor before the first record. REQUIRES: open, exclusive, writable.
void DeleteIndex(TDataCursor& cursor, std::string_view name);

// Builds the keys of index slot from every live record and inserts them,
// in key order. A unique index with equal keys raises 9729 naming the index
// before any key is inserted. REQUIRES: the slot is defined and empty; the
// table is held exclusively.
void FillIndex(TDataTable& table, int slot, const TProgressCallback& progress, uint16_t steps);

// Inserts the words of the text-indexed fields of every live record into
// the text index, in key order. REQUIRES: the text index is defined and
// empty; the table is held exclusively.
void FillTextIndex(TDataTable& table, const TProgressCallback& progress, uint16_t steps);

// An index that RebuildIndexFileSet could not build, and why.
struct TIndexLeftOut {
  std::string index;  // "" for the primary index
  std::string reason;
};

// What RebuildIndexFileSet did.
struct TIndexRebuildReport {
  bool header_readable = false;  // the old index definitions were used
  bool backup_kept = false;      // the old index file is now ".IBK"
  // An older ".IBK" defining more indexes than the old index file stayed,
  // and the old index file was dropped: that backup may hold definitions an
  // earlier rebuild could not read.
  bool older_backup_kept = false;
  std::vector<std::string> indexes;  // rebuilt, "" for the primary index
  bool text_index_rebuilt = false;
  // Definitions of the old index file that could not be read or used.
  std::vector<TIndexLeftOut> left_out;
};

// Rebuilds the index file of the cursor's table from its data file. A new
// index file is built under a temporary name with every persistent index
// whose definition the old header holds in a usable form (none when the
// header cannot be read), the record-status index, the live-record count,
// the text index and its parameters, all filled from the records; its trees
// are checked, and only then does it replace the index file. The old index
// file becomes the backup ".IBK", replacing an older backup unless that one
// defines more indexes (see TIndexRebuildReport).
//
// A definition that cannot be used (no key fields, an unknown field, a bad
// name or key size) is left out and named in the report. A failure while
// building (records that cannot be read, equal keys in a unique index: 9729
// naming the index) raises, and every file of the table stays as it was.
// REQUIRES: cursor closed, exclusive, not read-only; the cursor ends closed.
TIndexRebuildReport RebuildIndexFileSet(TDataCursor& cursor,
                                        const TProgressCallback& progress = {});

}  // namespace ficha
