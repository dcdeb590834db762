// AlterTable: gives a table a new structure.
//
// Three ways, chosen by what changed:
//   - header only (field and index names, field descriptions, the table
//     description, the user version, the last auto-increment value): the
//     descriptors and header are rewritten in place;
//   - indexes only (an index added, removed or changed, the primary index,
//     the text-index parameters): the index file is copied to ".IBK", the
//     changed indexes are rebuilt from the records, and the backup is kept
//     unless no backups were asked for; a failure copies it back;
//   - otherwise (fields added, removed, reordered or retyped, encryption,
//     blob block size, language or sort order): every record is copied into
//     a new table in the session's private directory, which then takes the
//     table's place; the old files become ".DBK", ".IBK" and ".BBK" unless no
//     backups were asked for. A failure deletes the new table and leaves the
//     original as it was.
//
// Data loss is never silent. The data-loss callback is told of each loss
// (until it sets stop_asking) and may clear go_on to abandon the alteration;
// without a callback a value that does not fit its new type (kind 4), a
// required field left empty (kind 2) or a duplicate key (kind 1) stops the
// alteration with an error naming the field or index, the table unchanged.
// Dropping a field (kind 3) is what the definition asks for and goes on.
// Records are never dropped: a duplicate key in a unique index abandons the
// alteration with 9729 after the callback was told, even when it would go on
// (removing records needs record modification, which is not used here).
//
// Records and keys are written through the file classes directly, in small
// routines that record posting can replace later. The text index is not
// rebuilt (see TableMaintenance.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/session/TableMaintenance.h"

namespace ficha {

class TDataCursor;

enum TDataLossKind : int {
  kLossOther = 0,
  kLossDuplicateKey = 1,
  kLossValidation = 2,
  kLossFieldDropped = 3,
  kLossConversion = 4,
};

// name: the field or index concerned.
using TDataLossCallback =
    std::function<void(TDataCursor& cursor, TDataLossKind kind, bool* stop_asking, bool* go_on,
                       std::string_view name)>;

// The new structure. Fields and index key fields are numbered 1..n in their
// new order; source[i] is the number of the old field whose values new
// field i + 1 takes (0: a new field without values).
struct TAlterDefinition {
  TTableDefinition table;
  std::vector<uint16_t> source;
  int32_t last_autoinc = -1;  // -1 keeps the current value
};

// Which way AlterTable went.
enum class TAlterKind { kHeaderOnly, kIndexesOnly, kCopy };

// An alteration that copies the records is refused with 11013 while the
// table takes part in a transaction of its database (the transaction keeps
// its files open); the other two ways are buffered by the transaction like
// any change.
//
// Returns true when the table was altered, false when the data-loss callback
// abandoned the alteration (the table is then as it was). *kind (may be
// null) tells which way it went. REQUIRES: cursor closed, exclusive, not
// read-only; the cursor ends closed.
bool AlterTable(TDataCursor& cursor, TAlterDefinition definition, bool no_backups,
                const TProgressCallback& progress = {}, const TDataLossCallback& data_loss = {},
                TAlterKind* kind = nullptr);

}  // namespace ficha
