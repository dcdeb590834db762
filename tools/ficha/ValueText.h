// Field values of a cursor's record as the SQL shell writes them: as text
// for a person or a CSV file, and as literals of the statement language for
// the scripts of .dump.
//
// Display text is UTF-8: decimals with ".", dates yyyy-mm-dd, times
// hh:mm:ss.zzz, timestamps "yyyy-mm-dd hh:mm:ss.zzz", booleans true/false,
// binary values in hexadecimal, memo blobs as their text.
//
// Literals are Windows-1252 (the statement text the parser reads): strings
// in single quotes with quotes doubled and control characters written as
// character constants (#13) joined with || (grouped in parentheses when the
// chain is long, so that any text reads back), dates, times and timestamps as
// quoted literal texts, numbers as number tokens, TRUE/FALSE, NULL, binary
// values as such a string cast to BYTES(n) or BLOB.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/data/FieldDef.h"

namespace ficha {

class TDataCursor;

// The content of blob field number `field` of the record being shown.
using TBlobLoader = std::function<std::vector<uint8_t>(int field)>;

// The value of def's field in record (laid out by def); nullopt for NULL.
// With escape, control characters of texts are written visibly (\n, \t,
// \xNN) for aligned columns; CSV keeps them.
std::optional<std::string> ValueDisplayText(const uint8_t* record, const TFieldDef& def,
                                            const TBlobLoader& blob, bool escape);

// For an integer field (small, word, integer, large integer) that is not
// calculated: appends ValueDisplayText's text to *out (nothing for NULL) and
// returns true. Any other field: false, *out untouched.
bool AppendIntegerText(const uint8_t* record, const TFieldDef& def, std::string* out);

// The same for a cursor's record. REQUIRES: cursor open; record is a record
// buffer of its table; field is 1-based. Blob contents are read through the
// cursor (engine errors raise).
std::optional<std::string> FieldDisplayText(TDataCursor& cursor, int field, uint8_t* record,
                                            bool escape = true);

// Loads blobs of record through cursor.
TBlobLoader CursorBlobLoader(TDataCursor& cursor, uint8_t* record);

// Whether a field's values are shown right-aligned (numbers).
bool FieldIsNumeric(uint8_t type);

// The literal of the value, "NULL" for null. False, with *literal "NULL" and
// *why set, for a value the language has no literal for: binary values
// holding a zero byte before their last non-zero byte, and floats that are
// not finite.
bool FieldLiteral(TDataCursor& cursor, int field, uint8_t* record, std::string* literal,
                  std::string* why);

// A text (Windows-1252) as a string literal as described above. REQUIRES:
// no zero byte.
std::string TextLiteral(std::string_view cp1252);

}  // namespace ficha
