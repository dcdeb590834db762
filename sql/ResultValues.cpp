/*
 * Moves values between expression values and record fields. WriteRecordValue stores one value into
 * a field and converts it when needed. TResultRecordColumns lets expressions evaluated on result
 * rows, such as HAVING, find result fields by name and read them from a record.
 */
#include "sql/ResultValues.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/FieldValues.h"
#include "engine/session/TableNames.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

bool WriteRecordValue(const TFieldDef& def, const TExpValue& value, uint8_t* record,
                      std::string* buffer) {
  // The field's bytes are zeroed first, so every return path leaves no earlier value behind. An
  // integer that fits the field's integer type is stored without ConvertValue, and any other type
  // mismatch is converted.
  uint8_t* p = FieldValue(record, def);
  std::memset(p, 0, def.phys_size);
  if (value.is_null) {
    SetFieldHasValue(record, def, false);
    return true;
  }
  const TExpValue* v = &value;
  TExpValue converted;
  if (value.type != def.type && !(IsIntegerType(value.type) && IsIntegerType(def.type) &&
                                  FitsIntegerType(def.type, value.i))) {
    if (ConvertValue(value, def.type, def.subtype, def.phys_size, def.decimals, &converted,
                     buffer) != TConvertStatus::kOk) {
      SetFieldHasValue(record, def, false);
      return false;
    }
    v = &converted;
    if (v->is_null) {
      SetFieldHasValue(record, def, false);
      return true;
    }
  }
  switch (def.type) {
    case kFldString: {
      // One byte is kept back: a 10-byte field holds at most 9 characters, and an empty or fully
      // cut string is stored as NULL.
      const size_t n = std::min<size_t>(v->s.size(), def.phys_size > 0 ? def.phys_size - 1u : 0u);
      if (n == 0) {
        SetFieldHasValue(record, def, false);
        return true;
      }
      std::memcpy(p, v->s.data(), n);
      break;
    }
    default:
      if (!PutFieldValueBytes(def, *v, p)) {
        SetFieldHasValue(record, def, false);
        return false;
      }
      break;
  }
  SetFieldHasValue(record, def, true);
  return true;
}

bool TResultRecordColumns::ResolveColumn(TExpToken& column) {
  for (const TFieldDef& f : *fields_) {
    // The first field whose name matches, ignoring case, wins.
    if (!EqualIgnoringCase(f.name, column.column_name)) continue;
    BindColumnToField(f, column);
    return true;
  }
  return false;
}

void TResultRecordColumns::ReadColumn(const TExpToken& column, const uint8_t* record,
                                      TExpValue* value) {
  // column.field_number is taken as a 1-based position in fields.
  ReadRecordValue((*fields_)[static_cast<size_t>(column.field_number - 1)], record, value);
}

}  // namespace ficha
