// What a record must satisfy before it is written, and what a new record
// starts with: default values, and the required, minimum and maximum checks.
//
// Defaults, minimums and maximums are literal texts in the field
// definitions, read by the field's type when they are used; the words
// CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP stand for the local clock
// at that moment.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/Fichacn.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "lib/lang/Collation.h"
#include "lib/literal/DateTimeValue.h"
#include "lib/literal/Literal.h"

namespace ficha {

namespace {

// Trims spaces on both sides, then compares the text with word letter by letter through
// AsciiUpper, so word must be upper case; an empty or all-space text never matches. For example "
// current_date " matches CURRENT_DATE.
bool SameWord(std::string_view text, std::string_view word) {
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, last - first + 1);
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != word[i]) return false;
  }
  return true;
}

// A literal of a numeric, boolean or clock type as a number, compared by
// value: dates and times as points in time, booleans as 0 and 1.
struct TLiteralValue {
  // Which of integer and real holds the value; CompareValues reads only the first operand's kind,
  // so both sides must come from one field type.
  enum class Kind { kInteger, kFloat } kind = Kind::kInteger;
  int64_t integer = 0;
  double real = 0;
};

// The literal text read by the field's type (the clock words included).
std::optional<TLiteralValue> ReadLiteral(const TFieldDef& def, std::string_view text) {
  TLiteralValue v;
  // Yields nullopt when the text does not parse as the field's type, and for every type not listed
  // here (strings among them), so the caller skips that default or limit.
  switch (def.type) {
    case kFldDate: {
      int32_t day = 0;
      // The clock words are tested before parsing and read the local clock at each call, so a
      // default of CURRENT_DATE is the day the record was initialised.
      if (SameWord(text, "CURRENT_DATE")) {
        day = CurrentLocalDateTime().day_number;
      } else if (!ParseDateLiteral(text, &day)) {
        return std::nullopt;
      }
      v.integer = day;
      return v;
    }
    case kFldTime: {
      int32_t ms = 0;
      if (SameWord(text, "CURRENT_TIME")) {
        ms = CurrentLocalDateTime().ms_of_day;
      } else if (!ParseTimeLiteral(text, &ms)) {
        return std::nullopt;
      }
      v.integer = ms;
      return v;
    }
    case kFldTimestamp: {
      v.kind = TLiteralValue::Kind::kFloat;
      const LocalDateTime now = CurrentLocalDateTime();
      if (SameWord(text, "CURRENT_TIMESTAMP")) {
        v.real = MakeTimestamp(now.day_number, now.ms_of_day);
      } else if (SameWord(text, "CURRENT_DATE")) {
        // CURRENT_DATE in a timestamp field gives midnight of the current day.
        v.real = MakeTimestamp(now.day_number, 0);
      } else if (SameWord(text, "CURRENT_TIME")) {
        // The current time on day zero, as a time literal would read.
        v.real = MakeTimestamp(kDayNumber18991230, now.ms_of_day);
      } else if (!ParseTimestampLiteral(text, &v.real)) {
        return std::nullopt;
      }
      return v;
    }
    case kFldBoolean: {
      bool b = false;
      if (!ParseBooleanLiteral(text, &b)) return std::nullopt;
      // Booleans become 0 or 1, matching how StoredValue reads a stored boolean.
      v.integer = b ? 1 : 0;
      return v;
    }
    case kFldSmallInt: {
      int16_t n = 0;
      if (!ParseSmallIntLiteral(text, &n)) return std::nullopt;
      v.integer = n;
      return v;
    }
    case kFldInteger: {
      int32_t n = 0;
      if (!ParseIntegerLiteral(text, &n)) return std::nullopt;
      v.integer = n;
      return v;
    }
    case kFldWord: {
      uint16_t n = 0;
      if (!ParseWordLiteral(text, &n)) return std::nullopt;
      v.integer = n;
      return v;
    }
    case kFldLargeInt: {
      int64_t n = 0;
      if (!ParseLargeIntLiteral(text, &n)) return std::nullopt;
      v.integer = n;
      return v;
    }
    case kFldFloat: {
      v.kind = TLiteralValue::Kind::kFloat;
      if (!ParseFloatLiteral(text, &v.real)) return std::nullopt;
      return v;
    }
    case kFldBcd: {
      // Scaled by 10,000 on both sides of a comparison.
      if (!ParseBcdLiteral(text, &v.integer)) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

// The stored value of a field of the types ReadLiteral reads.
TLiteralValue StoredValue(const TFieldDef& def, const uint8_t* value) {
  TLiteralValue v;
  // Reads each type in its stored width: 32 bits for dates, times and integers, 16 for booleans
  // and small integers; an unlisted type yields integer 0.
  switch (def.type) {
    case kFldDate:
    case kFldTime:
    case kFldInteger:
      v.integer = GetI32(value);
      break;
    case kFldBoolean:
      // Any non-zero stored boolean counts as 1, so it compares equal to a True literal.
      v.integer = GetI16(value) != 0 ? 1 : 0;
      break;
    case kFldSmallInt:
      v.integer = GetI16(value);
      break;
    case kFldWord:
      v.integer = GetU16(value);
      break;
    case kFldLargeInt:
      v.integer = GetI64(value);
      break;
    case kFldBcd:
      GetBcdValue(value, &v.integer);
      break;
    case kFldFloat:
    case kFldTimestamp:
      v.kind = TLiteralValue::Kind::kFloat;
      v.real = GetF64(value);
      break;
    default:
      break;
  }
  return v;
}

// Three-way result -1, 0 or 1. A float NaN on either side compares equal, since neither < nor >
// holds.
int CompareValues(const TLiteralValue& a, const TLiteralValue& b) {
  if (a.kind == TLiteralValue::Kind::kFloat) {
    return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
  }
  return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
}

}  // namespace

// True as soon as one field is required or has a minimum or maximum text, even one that
// ReadLiteral cannot read.
bool TDataCursor::HasChecks() const {
  for (const TFieldDef& def : *fields_) {
    if (def.required || !def.min_value.empty() || !def.max_value.empty()) return true;
  }
  return false;
}

bool TDataCursor::HasDefaults() const {
  for (const TFieldDef& def : *fields_) {
    if (!def.default_value.empty()) return true;
  }
  return false;
}

bool TDataCursor::HasAutoInc() const {
  for (const TFieldDef& def : *fields_) {
    if (IsAutoIncField(def.type, def.subtype)) return true;
  }
  return false;
}

// Zeroes the whole buffer (record must hold at least record_buffer_'s size), so every field starts
// zero and null; calculated and auto-increment fields, and defaults that do not read as the
// field's type, stay that way. Calculated fields are computed last, from the defaults.
void TDataCursor::InitRecord(uint8_t* record) const {
  std::memset(record, 0, record_buffer_.size());
  for (const TFieldDef& def : *fields_) {
    if (def.default_value.empty() || def.calculated || IsAutoIncField(def.type, def.subtype)) {
      continue;
    }
    uint8_t* value = FieldValue(record, def);
    if (def.type == kFldString) {
      // A string default is copied as written, uncased, and cut to phys_size - 1 bytes so a zero
      // byte of the cleared buffer ends it: a 10-byte field takes at most 9 characters.
      const size_t n = std::min<size_t>(def.default_value.size(), def.phys_size - 1u);
      std::memcpy(value, def.default_value.data(), n);
      SetFieldHasValue(record, def, true);
      continue;
    }
    const std::optional<TLiteralValue> v = ReadLiteral(def, def.default_value);
    if (!v) continue;
    switch (def.type) {
      case kFldDate:
      case kFldTime:
      case kFldInteger:
        PutI32(value, static_cast<int32_t>(v->integer));
        break;
      case kFldBoolean:
      case kFldSmallInt:
        PutI16(value, static_cast<int16_t>(v->integer));
        break;
      case kFldWord:
        PutU16(value, static_cast<uint16_t>(v->integer));
        break;
      case kFldLargeInt:
        PutI64(value, v->integer);
        break;
      case kFldBcd:
        // A value PutBcdValue refuses skips SetFieldHasValue, leaving the field null.
        if (!PutBcdValue(value, v->integer, def.decimals)) continue;
        break;
      case kFldFloat:
      case kFldTimestamp:
        PutF64(value, v->real);
        break;
      default:
        continue;
    }
    SetFieldHasValue(record, def, true);
  }
  ComputeCalculatedFields(record);
}

// Raises on the first failure, in field order, and within a field required before minimum before
// maximum; calculated fields are not checked.
void TDataCursor::CheckFields(const uint8_t* record) const {
  for (const TFieldDef& def : *fields_) {
    if (def.calculated) continue;
    if (def.required && FieldIsNull(record, def)) Raise(FICHA_REQDERR, def.name);
    if (def.min_value.empty() && def.max_value.empty()) continue;
    // A null field is checked as its zero-filled value.
    const uint8_t* value = FieldValue(record, def);
    for (int side = 0; side < 2; ++side) {
      const std::string& limit = side == 0 ? def.min_value : def.max_value;
      if (limit.empty()) continue;
      int order = 0;
      if (def.type == kFldString) {
        const char* text = reinterpret_cast<const char*>(value);
        // Strings are ordered by the table's language and sort order, the stored text read up to
        // its zero byte or phys_size.
        order = CompareText(language_id_, sort_id_,
                            std::string_view(text, strnlen(text, def.phys_size)), false, 0, limit);
      } else {
        const std::optional<TLiteralValue> bound = ReadLiteral(def, limit);
        // A bound that does not read as the field's type is not checked.
        if (!bound) continue;
        order = CompareValues(StoredValue(def, value), *bound);
      }
      // A value equal to a bound passes: with minimum "10", a stored 10 gives order 0.
      if (side == 0 && order < 0) Raise(FICHA_MINVALERR, def.name);
      if (side == 1 && order > 0) Raise(FICHA_MAXVALERR, def.name);
    }
  }
}

}  // namespace ficha
