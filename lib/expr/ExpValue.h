// TExpValue: the value of one node while an expression is evaluated.
//
// Evaluation works on these small values instead of pool nodes, so that a
// record is tested without touching the node pool or the heap; only the
// final result is put into a node (StoreValue). The layouts follow the
// value types of ExpToken.h:
//   boolean, smallint, integer, word, largeint, date, time   in `i`
//   BCD                                  `i`, scaled by 10,000; `scale` places
//   float, timestamp                                         in `f`
//   string, blob (memo text), bytes     `s`: a view of the bytes, without the
//                                        terminating zero
// A value does not own the bytes `s` points at: they live in the record, in
// a node of the prepared tree or in the evaluator's scratch buffers, all of
// which outlive one evaluation. A NULL value has is_null set; its type may
// still be known (a NULL string). An empty string is always NULL.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/FieldTypeCodes.h"

namespace ficha {

class TExpToken;

struct TExpValue {
  uint8_t type = kFldUnknown;
  uint8_t subtype = kSubNone;
  int32_t size = 0;   // declared size of strings and bytes (0 when unknown)
  int32_t scale = 0;  // BCD decimal places
  bool is_null = true;
  int64_t i = 0;
  double f = 0;
  std::string_view s;

  void SetNull(uint8_t value_type) {
    type = value_type;
    subtype = kSubNone;
    is_null = true;
    i = 0;
    f = 0;
    s = {};
  }
  void SetInt(uint8_t value_type, int64_t value) {
    type = value_type;
    subtype = kSubNone;
    is_null = false;
    i = value;
  }
  void SetBoolean(bool value) { SetInt(kFldBoolean, value ? 1 : 0); }
  void SetFloat(double value) {
    type = kFldFloat;
    subtype = kSubNone;
    is_null = false;
    f = value;
  }
  void SetTimestamp(double value) {
    SetFloat(value);
    type = kFldTimestamp;
  }
  void SetBcd(int64_t scaled, int32_t decimals) {
    SetInt(kFldBcd, scaled);
    scale = decimals;
  }
  // A string (or memo or bytes) value; the empty text is NULL.
  void SetText(uint8_t value_type, std::string_view text) {
    type = value_type;
    is_null = text.empty() && value_type != kFldBytes;
    s = text;
  }
  bool Truth() const { return !is_null && i != 0; }
};

// True for smallint, integer, word and largeint.
inline bool IsIntegerType(uint8_t type) {
  return type == kFldSmallInt || type == kFldInteger || type == kFldWord || type == kFldLargeInt;
}
// True for the integer types, and for dates and times, whose values (day and
// millisecond counts) compare as integers do.
inline bool ComparesAsInteger(uint8_t type) {
  return IsIntegerType(type) || type == kFldDate || type == kFldTime;
}
// True for the integer types, float and BCD.
inline bool IsNumericType(uint8_t type) {
  return IsIntegerType(type) || type == kFldFloat || type == kFldBcd;
}
inline bool IsTemporalType(uint8_t type) {
  return type == kFldDate || type == kFldTime || type == kFldTimestamp;
}
// Memo text: the blob subtypes that hold text.
inline bool IsMemo(uint8_t type, uint8_t subtype) {
  return type == kFldBlob && (subtype == kSubMemo || subtype == kSubFormattedMemo);
}
inline bool IsText(uint8_t type, uint8_t subtype) {
  return type == kFldString || IsMemo(type, subtype);
}

// The least and greatest values of `type` (smallint, word, and the 32-bit
// integer, date and time; any other type takes every int64).
struct TIntegerRange {
  int64_t least;
  int64_t greatest;
};
inline TIntegerRange IntegerRangeOf(uint8_t type) {
  switch (type) {
    case kFldSmallInt:
      return {-32768, 32767};
    case kFldWord:
      return {0, 65535};
    case kFldInteger:
    case kFldDate:
    case kFldTime:
      return {INT32_MIN, INT32_MAX};
    default:
      return {INT64_MIN, INT64_MAX};
  }
}
// Whether v fits the range of `type` (IntegerRangeOf).
inline bool FitsIntegerType(uint8_t type, int64_t v) {
  const TIntegerRange range = IntegerRangeOf(type);
  return v >= range.least && v <= range.greatest;
}

// The value a node holds (a constant, or a value node), as a view of the
// node's buffer. REQUIRES: node outlives the value.
void LoadValue(const TExpToken& node, TExpValue* value);

// Writes value into node (type, subtype, size, scale, null flag, buffer).
// A BCD value that does not fit its packed form raises nothing here: the
// scaled range is smaller than the packed one.
void StoreValue(const TExpValue& value, TExpToken* node);

}  // namespace ficha
