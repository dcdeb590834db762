/*
 * Moves a non-blob field between its bytes in a record and an expression value. Reading decodes by
 * field type, binding copies the field's number, type, size and scale onto a column node, and
 * writing encodes with the same helpers, so each type's read and write cases mirror each other.
 */
#include "engine/session/FieldValues.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"

namespace ficha {

void ReadRecordValue(const TFieldDef& def, const uint8_t* record, TExpValue* value) {
  // These are set before the NULL test, so a NULL still carries the field's type and size; i, f
  // and s are cleared of any earlier value.
  value->type = def.type;
  value->subtype = def.subtype;
  value->size = def.type == kFldString ? def.phys_size : def.size;
  value->scale = def.decimals;
  value->i = 0;
  value->f = 0;
  value->s = {};
  if (FieldIsNull(record, def)) {
    value->is_null = true;
    return;
  }
  value->is_null = false;
  const uint8_t* p = FieldValue(record, def);
  switch (def.type) {
    case kFldString: {
      const char* text = reinterpret_cast<const char*>(p);
      // strnlen bounds text that fills all phys_size bytes without a terminating zero.
      value->SetText(def.type, std::string_view(text, strnlen(text, def.phys_size)));
      break;
    }
    case kFldBytes:
    case kFldVarBytes:
      // This is a view into record, trailing zeros included, and it is valid only while the
      // record's buffer is.
      value->s = std::string_view(reinterpret_cast<const char*>(p), def.phys_size);
      break;
    case kFldFloat:
    case kFldTimestamp:
      value->f = GetF64(p);
      break;
    case kFldBoolean:
      value->i = GetU16(p) != 0 ? 1 : 0;
      break;
    case kFldWord:
      value->i = GetU16(p);
      break;
    case kFldSmallInt:
      value->i = GetI16(p);
      break;
    case kFldInteger:
    case kFldDate:
    case kFldTime:
      value->i = GetI32(p);
      break;
    case kFldLargeInt:
      value->i = GetI64(p);
      break;
    case kFldBcd: {
      int64_t scaled = 0;
      // The digits become one integer scaled by the field's decimals.
      GetBcdValue(p, &scaled);
      value->i = scaled;
      break;
    }
    default:
      value->is_null = true;
      break;
  }
}

void BindColumnToField(const TFieldDef& f, TExpToken& column) {
  column.field_number = f.number;
  column.type = f.type;
  column.subtype = f.subtype;
  column.size = f.type == kFldBcd ? kBcdSize : f.phys_size;
  column.scale = f.decimals;
}

bool PutFieldValueBytes(const TFieldDef& def, const TExpValue& v, uint8_t* target) {
  switch (def.type) {
    case kFldBytes:
    case kFldVarBytes:
      // A longer value is cut to phys_size; a shorter one leaves the caller's zeros after it.
      std::memcpy(target, v.s.data(), std::min<size_t>(v.s.size(), def.phys_size));
      return true;
    case kFldFloat:
    case kFldTimestamp:
      PutF64(target, v.f);
      return true;
    case kFldBoolean:
      PutU16(target, v.i != 0 ? 1 : 0);
      return true;
    case kFldWord:
      PutU16(target, static_cast<uint16_t>(v.i));
      return true;
    case kFldSmallInt:
      PutI16(target, static_cast<int16_t>(v.i));
      return true;
    case kFldInteger:
    case kFldDate:
    case kFldTime:
      PutI32(target, static_cast<int32_t>(v.i));
      return true;
    case kFldLargeInt:
      PutI64(target, v.i);
      return true;
    case kFldBcd:
      return PutBcdValue(target, v.i, def.decimals);
    default:
      return false;
  }
}

}  // namespace ficha
