// Field types of table columns and their storage sizes.
//
// A field's type code (1 to 18) and subtype decide how its value is stored in
// a record: the physical size below is the number of value bytes, not counting
// the null byte that precedes every value (see RecordLayout.h). The same codes
// type the values of expressions and the fields of datasets.
#pragma once

#include <cstdint>

#include "common/FieldTypeCodes.h"

namespace ficha {

// True for the type codes of common/FieldTypeCodes.h (1-15 and 18).
bool IsKnownFieldType(uint8_t type);

// True for types whose size is declared by the definition (1, 9, 15).
bool HasDeclaredSize(uint8_t type);

// Physical size of a value of this type in a record; -1 for a type code that
// is not known. declared_size matters only for types 1, 9 and 15.
int FieldPhysicalSize(uint8_t type, uint8_t declared_size);

// True for an autoincrement field (integer with subtype 29).
inline bool IsAutoIncField(uint8_t type, uint8_t subtype) {
  return type == kFldInteger && subtype == kSubAutoInc;
}

}  // namespace ficha
