#include "sql/ResultValues.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

void ReadRecordValue(const TFieldDef& def, const uint8_t* record, TExpValue* value) {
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
      value->SetText(def.type, std::string_view(text, strnlen(text, def.phys_size)));
      break;
    }
    case kFldBytes:
    case kFldVarBytes:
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
      GetBcdValue(p, &scaled);
      value->i = scaled;
      break;
    }
    default:
      value->is_null = true;
      break;
  }
}

bool WriteRecordValue(const TFieldDef& def, const TExpValue& value, uint8_t* record,
                      std::string* buffer) {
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
      const size_t n = std::min<size_t>(v->s.size(), def.phys_size > 0 ? def.phys_size - 1u : 0u);
      if (n == 0) {
        SetFieldHasValue(record, def, false);
        return true;
      }
      std::memcpy(p, v->s.data(), n);
      break;
    }
    case kFldBytes:
    case kFldVarBytes:
      std::memcpy(p, v->s.data(), std::min<size_t>(v->s.size(), def.phys_size));
      break;
    case kFldFloat:
    case kFldTimestamp:
      PutF64(p, v->f);
      break;
    case kFldBoolean:
      PutU16(p, v->i != 0 ? 1 : 0);
      break;
    case kFldWord:
      PutU16(p, static_cast<uint16_t>(v->i));
      break;
    case kFldSmallInt:
      PutI16(p, static_cast<int16_t>(v->i));
      break;
    case kFldInteger:
    case kFldDate:
    case kFldTime:
      PutI32(p, static_cast<int32_t>(v->i));
      break;
    case kFldLargeInt:
      PutI64(p, v->i);
      break;
    case kFldBcd:
      if (!PutBcdValue(p, v->i, def.decimals)) {
        SetFieldHasValue(record, def, false);
        return false;
      }
      break;
    default:
      SetFieldHasValue(record, def, false);
      return false;
  }
  SetFieldHasValue(record, def, true);
  return true;
}

bool TResultRecordColumns::ResolveColumn(TExpToken& column) {
  for (const TFieldDef& f : *fields_) {
    if (f.name.size() != column.column_name.size() ||
        !std::equal(f.name.begin(), f.name.end(), column.column_name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) ==
                 std::toupper(static_cast<unsigned char>(b));
        }))
      continue;
    column.field_number = f.number;
    column.type = f.type;
    column.subtype = f.subtype;
    column.size = f.type == kFldBcd ? kBcdSize : f.phys_size;
    column.scale = f.decimals;
    return true;
  }
  return false;
}

void TResultRecordColumns::ReadColumn(const TExpToken& column, const uint8_t* record,
                                      TExpValue* value) {
  ReadRecordValue((*fields_)[static_cast<size_t>(column.field_number - 1)], record, value);
}

}  // namespace ficha
