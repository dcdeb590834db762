// The definition of an open table as statements of the SQL dialect: one
// CREATE TABLE (columns with type, size, DESCRIPTION, NOT NULL, DEFAULT,
// MIN, MAX and CHARCASE; the primary key; the text index columns, table
// description, blob block size, language and sort, password, user version
// and last auto-increment value) and one CREATE INDEX per secondary index
// (UNIQUE, DESC, NOCASE, COMPRESS).
//
// The dialect cannot say everything a table file may hold; what is lost is
// described in *notes (one sentence each):
//  - an index whose fields are not all sorted the same way (the statements
//    sort a whole index ascending or descending);
//  - the text index's own stop words and character sets (the statements
//    recreate it with the default ones);
//  - VARBYTES, fixed and wide text subtypes and types without a definition
//    keyword come back as BYTES, VARCHAR and BYTES.
//
// Statement texts are Windows-1252, without the ending `;`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ficha {

class TDataCursor;

// rows_to_insert: the rows a script inserts after the CREATE TABLE. Each
// insert takes a row identifier, so that a table without an
// auto-increment column is created with a last value that many lower, and
// ends where the original is (an insert that gives its auto-increment
// value moves the last value only up to it). REQUIRES: cursor open.
std::vector<std::string> SchemaStatements(TDataCursor& cursor, std::vector<std::string>* notes,
                                          int32_t rows_to_insert = 0);

// One line per index of the table: name ("PRIMARY KEY" for the primary
// index), its columns and flags, as in a CREATE INDEX. REQUIRES: open.
std::vector<std::string> IndexLines(TDataCursor& cursor);

// name in double quotes, quotes doubled: a name token whatever it holds.
std::string QuotedName(const std::string& name);

}  // namespace ficha
