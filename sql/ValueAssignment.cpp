/*
 * Moves expression values into record fields. SettleConstant checks that a constant fits its
 * column and rewrites a string constant into a date, time or timestamp value.
 * TValueAssigner::Assign converts each value to the field's type and writes it through the cursor,
 * sending BLOB columns to AssignBlob. The members text_buffer_, convert_buffer_ and field_bytes_
 * are scratch space reused by every call, so one assigner handles one value at a time.
 */
#include "sql/ValueAssignment.h"

#include <algorithm>
#include <cstring>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "engine/session/FieldValues.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpTypeRules.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

void SettleConstant(TExpToken& value, const TFieldDef& field, std::string_view table,
                    std::string_view context) {
  // Parameters and NULL have no type to check yet and pass through untouched.
  if (!value.IsConstant() || value.is_param || value.is_null) return;
  if (value.type == field.type) return;
  if (IsTemporalType(field.type) && value.type == kFldString) {
    TExpValue temporal;
    if (!ReadTemporal(value.StringValue(), field.type, &temporal)) {
      RaiseEngineError(FICHA_SQLPARSE, table, field.name, {},
                       "Date, time, or timestamp expression expected, instead found '" +
                           value.text + "'" + " in " + std::string(context));
    }
    // The token itself is overwritten with the parsed value, so later steps see a temporal
    // constant.
    StoreValue(temporal, &value);
    return;
  }
  TExpToken column;
  column.type = field.type;
  column.subtype = field.subtype;
  // A token carrying only the column's type and subtype lets the equality rule decide whether the
  // value can go in.
  if (!EqualCompatible(column, value)) {
    RaiseEngineError(FICHA_SQLPARSE, table, field.name, {},
                     "Type mismatch between column '" + field.name + "' and " + ExpNodeKind(value) +
                         " '" + value.text + "' in " + std::string(context));
  }
}

TValueAssigner::TValueAssigner(TDataCursor& cursor, std::string_view statement)
    : cursor_(cursor), statement_(statement) {}

void TValueAssigner::RaiseMismatch(const TFieldDef& field, const TExpValue& value) {
  FormatValue(value, &text_buffer_);
  RaiseEngineError(FICHA_SQLPARSE, cursor_.TableName(), field.name, {},
                   "Type mismatch between column " + field.name + " and constant value " +
                       text_buffer_ + " in " + statement_ + " statement");
}

void TValueAssigner::AssignBlob(const TFieldDef& field, const TExpValue& value, uint8_t* record) {
  std::string_view bytes;
  if (!value.is_null) {
    if (IsText(value.type, value.subtype) || value.type == kFldBlob || value.type == kFldBytes ||
        value.type == kFldVarBytes) {
      bytes = value.s;
    } else {
      // Any other value goes in whole, as the bytes of its own layout.
      TExpValue raw;
      if (ConvertValue(value, kFldBytes, kSubNone, 0, 0, &raw, &convert_buffer_) !=
          TConvertStatus::kOk)
        RaiseMismatch(field, value);
      bytes = raw.s;
    }
  }
  int64_t length = 0;
  // The BLOB is emptied before writing, so a shorter value leaves no tail of the old one; a NULL
  // or empty value leaves it empty.
  int rc = cursor_.OpenBlob(field.number, record, TBlobOpenMode::kReadWrite, true, &length);
  if (rc == 0 && length > 0) rc = cursor_.TruncateBlob(field.number, record, 0);
  if (rc == 0 && !bytes.empty())
    rc = cursor_.PutBlob(field.number, record, 0, static_cast<int64_t>(bytes.size()),
                         reinterpret_cast<const uint8_t*>(bytes.data()));
  // A failing step skips the rest, and the error is raised through the cursor with the field name.
  if (rc != 0) cursor_.Raise(rc, field.name);
}

void TValueAssigner::Assign(const TFieldDef& field, const TExpValue& value, uint8_t* record) {
  if (field.type == kFldBlob) {
    AssignBlob(field, value, record);
    return;
  }
  if (value.is_null || value.type == kFldUnknown) {
    cursor_.PutField(field.number, record, nullptr);
    return;
  }
  const bool text_source = IsText(value.type, value.subtype) || value.type == kFldBlob ||
                           value.type == kFldBytes || value.type == kFldVarBytes;
  if (field.type == kFldString && !text_source) {
    // A number or date cut to the column would be another value.
    FormatValue(value, &text_buffer_);
    // Example: a number whose formatted text has 7 characters raises for a column of size 5
    // instead of being cut.
    if (text_buffer_.size() > field.size) RaiseMismatch(field, value);
  }
  // Strings convert to phys_size, BCD to the fixed kBcdSize, and other types to field.size.
  const int32_t size = field.type == kFldString ? field.phys_size
                       : field.type == kFldBcd  ? kBcdSize
                                                : field.size;
  TExpValue out;
  if (ConvertValue(value, field.type, field.subtype, size, field.decimals, &out,
                   &convert_buffer_) != TConvertStatus::kOk)
    RaiseMismatch(field, value);
  if (out.is_null) {
    cursor_.PutField(field.number, record, nullptr);
    return;
  }
  // Arithmetic can leave a date or time outside what its type holds, which
  // no reader would give back as the value stored.
  const char* range = nullptr;
  if (field.type == kFldDate && !DayNumberInRange(out.i)) range = "0001-01-01 to 9999-12-31";
  if (field.type == kFldTime && !TimeInRange(out.i)) range = "00:00:00 to 23:59:59.999";
  if (field.type == kFldTimestamp && !TimestampInRange(out.f))
    range = "0001-01-01 00:00:00 to 9999-12-31 23:59:59.999";
  if (range != nullptr) {
    std::string shown = std::to_string(out.i) + " milliseconds";
    // A time shows its millisecond count; other types show their formatted text.
    if (field.type != kFldTime) {
      FormatValue(out, &text_buffer_);
      shown = text_buffer_;
    }
    RaiseEngineError(FICHA_SQLPARSE, cursor_.TableName(), field.name, {},
                     "Value " + shown + " is outside the range of column " + field.name + " (" +
                         range + ") in " + statement_ + " statement");
  }
  // Zero-filled and at least 8 bytes, so a short string ends in zeros and fixed-width writers
  // always have room.
  field_bytes_.assign(std::max<size_t>(field.phys_size, 8), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(field_bytes_.data());
  switch (field.type) {
    case kFldString: {
      // One byte is left for the terminator. Example: with phys_size 21, at most 20 bytes are
      // copied.
      const size_t room = field.phys_size > 0 ? field.phys_size - 1u : 0u;
      std::memcpy(p, out.s.data(), std::min(room, out.s.size()));
      break;
    }
    default:
      if (!PutFieldValueBytes(field, out, p)) RaiseMismatch(field, value);
      break;
  }
  cursor_.PutField(field.number, record, p);
}

}  // namespace ficha
