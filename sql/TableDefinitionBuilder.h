// TableDefinitionBuilder: turns the parsed column, index and option
// definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE into the
// engine's descriptors (TTableDefinition, TIndexDef, TAlterDefinition).
//
// Column and index names are looked up without regard to case. A name that
// is not a column raises 11949 with "Invalid field name '<name>' specified
// for index '<index>'" (or "... specified for text index"); an ALTER of a
// column that does not exist raises "Column <name> not found". Everything
// else (limits, field definitions, key sizes) the engine checks itself when
// it gets the descriptors.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/index/IndexHeader.h"
#include "engine/session/TableAlter.h"
#include "engine/session/TableMaintenance.h"
#include "sql/DataQuery.h"

namespace ficha {

class TDataTable;

// The definition of a new table from CREATE TABLE: columns numbered 1, 2, ...
// in order, the primary key (none: an empty primary index), the text index
// and the options with their defaults (language 0, BLOB block size 512,
// user version 1.0, no encryption).
TTableDefinition BuildNewTable(const TDataQuery& query);

// A secondary index (CREATE INDEX) over fields, the columns of an open
// table. table_name names the table in errors.
TIndexDef BuildIndex(std::string_view table_name, const TCreateIndex& index,
                     const std::vector<TFieldDef>& fields);

// The new structure of table (open, held exclusively) after the changes of
// ALTER TABLE, applied in written order to a copy of its columns. Options
// the statement does not give are taken from the table. An index that
// loses one of its columns by a DROP goes with it (the primary index
// becomes empty).
TAlterDefinition BuildAlteration(const TDataQuery& query, TDataTable& table);

}  // namespace ficha
