// Field values of records: a non-blob field of a record in a table's
// layout read into an expression value, and an expression value of the
// field's own type written as the field's value bytes. Filters, calculated
// fields and SQL result rows all translate through these, so that a field
// type's value image is read and written in one place.
#pragma once

#include <cstdint>

#include "engine/data/FieldDef.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

// The field's value in record (strings and bytes as views of the record's
// bytes); a blob or unknown field reads as NULL.
// REQUIRES: record has the layout def belongs to.
void ReadRecordValue(const TFieldDef& def, const uint8_t* record, TExpValue* value);

// Binds a resolved column node to field f: its number, type and the size
// and scale values of f take in expressions.
void BindColumnToField(const TFieldDef& f, TExpToken& column);

// Writes v as def's value bytes at target (def.phys_size bytes, zeroed by
// the caller). Strings are the caller's (each cuts and marks them its own
// way); bytes are cut to the field's size. False for a string, blob or
// unknown field, or a BCD value the field's digits cannot hold.
// REQUIRES: v is not NULL and already has def's type.
bool PutFieldValueBytes(const TFieldDef& def, const TExpValue& v, uint8_t* target);

}  // namespace ficha
