// Calculated fields of a cursor: fields computed from the record by a
// prepared expression, laid out after the record's own bytes.
//
// Record buffer of a cursor with calculated fields:
//
//   0                   data record size bytes   the record as the data file
//                                                holds it
//   data record size    1 + physical size        first calculated field: a
//                                                null byte (1 = has a value)
//                                                and the value, encoded as a
//                                                table field of its type
//   ...                                          the next ones, in the order
//                                                they were added
#include "engine/session/CalculatedFields.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/AsciiCase.h"
#include "common/ErrorCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "engine/session/FieldValues.h"
#include "lib/expr/ExpConvert.h"

namespace ficha {

namespace {

constexpr uint8_t kLongestText = 250;

TExpErrorSettings CalculatedErrors(const TDataCursor& cursor) {
  TExpErrorSettings errors;
  errors.table_name = cursor.TableName();
  return errors;
}

// Whether values of this type can be held in record bytes.
bool Storable(uint8_t type) {
  switch (type) {
    case kFldString:
    case kFldDate:
    case kFldBoolean:
    case kFldSmallInt:
    case kFldInteger:
    case kFldFloat:
    case kFldBcd:
    case kFldBytes:
    case kFldTime:
    case kFldTimestamp:
    case kFldWord:
    case kFldVarBytes:
    case kFldLargeInt:
      return true;
    default:
      return false;
  }
}

// Writes value into def's null byte and value bytes of record; a value that
// cannot take the field's type (out of range, unreadable text) is stored as
// null, as a failed conversion gives no value.
void StoreInRecord(const TFieldDef& def, const TExpValue& in, std::string* buffer,
                   uint8_t* record) {
  uint8_t* target = record + def.offset + 1;
  std::memset(target, 0, def.phys_size);
  record[def.offset] = 0;
  TExpValue v = in;
  if (!in.is_null && in.type != def.type &&
      ConvertValue(in, def.type, def.subtype, def.size, def.decimals, &v, buffer) !=
          TConvertStatus::kOk) {
    return;
  }
  if (v.is_null) return;
  switch (def.type) {
    case kFldString: {
      const size_t n = std::min<size_t>(v.s.size(), def.phys_size - 1u);
      std::memcpy(target, v.s.data(), n);
      record[def.offset] = n > 0 ? 1 : 0;
      return;
    }
    default:
      if (!PutFieldValueBytes(def, v, target)) return;
      break;
  }
  record[def.offset] = 1;
}

}  // namespace

TCalculatedFields::TCalculatedFields(TDataCursor* cursor)
    : columns(cursor),
      evaluator(&columns, static_cast<LanguageId>(cursor->LanguageId()),
                static_cast<SortId>(cursor->SortId()), CalculatedErrors(*cursor)) {}

uint16_t TDataCursor::AddCalculatedField(std::string_view name, TExpTokenPtr prepared) {
  RequireOpenCursor();
  for (const TFieldDef& def : *fields_) {
    if (EqualIgnoringAsciiCase(def.name, name)) Raise(FICHA_INVALIDFIELDNAME, name);
  }
  if (!prepared || !Storable(prepared->type)) Raise(FICHA_SQLPARSE, name);
  TFieldDef def;
  def.name = std::string(name);
  def.type = prepared->type;
  def.subtype = prepared->subtype;
  if (def.type == kFldString || def.type == kFldBytes || def.type == kFldVarBytes) {
    const int32_t size = prepared->size;
    def.size = size >= 1 && size <= kLongestText ? static_cast<uint8_t>(size) : kLongestText;
  }
  if (def.type == kFldBcd) def.decimals = static_cast<uint8_t>(std::clamp(prepared->scale, 0, 4));
  def.phys_size = static_cast<uint8_t>(FieldPhysicalSize(def.type, def.size));
  def.phys_decimals = def.decimals;
  def.calculated = true;
  def.expression = prepared.get();
  if (!calculated_) calculated_ = std::make_unique<TCalculatedFields>(this);
  calculated_->defs.push_back(def);
  calculated_->trees.push_back(std::move(prepared));
  LayOutCalculatedFields();
  ComputeCalculatedFields(record_buffer_.data());
  return static_cast<uint16_t>(fields_->size());
}

bool TDataCursor::HasCalculatedFields() const {
  return calculated_ != nullptr && !calculated_->defs.empty();
}

void TDataCursor::LayOutCalculatedFields() {
  size_t offset = data_record_size_;
  if (calculated_ && !calculated_->defs.empty()) {
    auto fields = std::make_shared<std::vector<TFieldDef>>(
        fields_->begin(), fields_->begin() + static_cast<std::ptrdiff_t>(table_field_count_));
    for (TFieldDef& def : calculated_->defs) {
      def.number = static_cast<uint16_t>(fields->size() + 1);
      def.offset = static_cast<uint16_t>(offset);
      offset += def.phys_size + 1u;
      fields->push_back(def);
    }
    fields_ = std::move(fields);
  } else {
    fields_ = TableFields();
  }
  record_buffer_.resize(offset, 0);
}

std::shared_ptr<const std::vector<TFieldDef>> TDataCursor::TableFields() const {
  if (fields_->size() == table_field_count_) return fields_;
  return std::make_shared<const std::vector<TFieldDef>>(
      fields_->begin(), fields_->begin() + static_cast<std::ptrdiff_t>(table_field_count_));
}

void TDataCursor::ComputeCalculatedFields(uint8_t* record) const {
  if (!HasCalculatedFields() || record == nullptr) return;
  TCalculatedFields& calc = *calculated_;
  for (size_t i = 0; i < calc.defs.size(); ++i) {
    calc.evaluator.EvaluateValue(*calc.trees[i], record, &calc.value);
    StoreInRecord((*fields_)[calc.defs[i].number - 1u], calc.value, &calc.converted, record);
  }
}

}  // namespace ficha
