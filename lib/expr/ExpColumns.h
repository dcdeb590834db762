// What binding and evaluation ask of their caller: the column resolver (the
// table's field definitions) and the column reader (the record buffer).
// The engine's cursors and the SQL executor implement them; tests use an
// in-memory record.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

// Where a fixed-size integer column (smallint, word, integer, largeint, and
// date and time, held as day and millisecond counts) lies
// in the records a reader is given, for readers whose records hold it in
// place.
struct TExpIntegerPlace {
  uint8_t type = kFldUnknown;  // the type ReadColumn gives its values
  int32_t null_offset = -1;    // the null byte; -1 when the column is never NULL
  bool null_if_zero = true;    // NULL when that byte is 0 (else when it is not 0)
  int32_t value_offset = 0;    // the little-endian value, of the type's width
  // For a reader of several rows at once (a join's tables): the row the
  // column lies in, read instead of the record a test is given (not owned;
  // outlives the compiled condition), and a flag that makes it read NULL.
  const std::vector<uint8_t>* row = nullptr;
  const bool* null_row = nullptr;
};

class TExpColumnResolver {
 public:
  virtual ~TExpColumnResolver() = default;

  // Looks up column.column_name (with column.table_name, the correlation
  // name, possibly empty). False when there is no such column; else fills
  // column.field_number, type, subtype, size and scale.
  virtual bool ResolveColumn(TExpToken& column) = 0;

  // The table that LASTAUTOINC and IDENT_CURRENT name, or null when it is not
  // available (the functions then give 0). Not owned.
  virtual TExpSource* ResolveTable(std::string_view /*table_name*/) { return nullptr; }
};

class TExpColumnReader {
 public:
  virtual ~TExpColumnReader() = default;

  // Fills value from the record for a bound column node: type, subtype,
  // size, scale, the null flag and the value (strings as views of the
  // record's bytes; an empty string is NULL). Must not allocate: it runs for
  // every record.
  virtual void ReadColumn(const TExpToken& column, const uint8_t* record, TExpValue* value) = 0;

  // Fills *place for an integer column whose bytes every record this reader
  // is given holds in place, so that compiled conditions read them directly
  // (ExpIntegerProgram.h); false when the column is read otherwise.
  virtual bool PlaceIntegerColumn(const TExpToken& /*column*/, TExpIntegerPlace* /*place*/) {
    return false;
  }

  // Full-text search of TEXTSEARCH and TEXTOCCURS: occurrences of the words
  // in the column (field_number) of the current record through the text
  // index of `function.source`. The text indexes belong to the cursor's
  // filter layer; a reader without them finds nothing.
  virtual int32_t TextOccurrences(const TExpToken& /*function*/, std::string_view /*words*/,
                                  const uint8_t* /*record*/) {
    return 0;
  }

  // Last auto-increment value of the table `source` (from its header); 0
  // when the table is not available.
  virtual int32_t LastAutoInc(TExpSource* /*source*/) { return 0; }

  // IN (SELECT ...): whether the nested query, run with the extra condition
  // that its single column equals `tested`, yields a row. The SQL executor
  // runs sub-selects; a reader without them answers false.
  virtual bool SubSelectHasRow(const TExpSubSelect& /*query*/, const TExpValue& /*tested*/) {
    return false;
  }
};

}  // namespace ficha
