// Conversions between value types: what CAST does, what Prepare does to a
// constant compared with a column, and the text forms of values (the literal
// formats of lib/literal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/expr/ExpValue.h"
#include "lib/literal/Literal.h"

namespace ficha {

enum class TConvertStatus {
  kOk,
  kOutOfRange,   // a number beyond the target type's range
  kInvalidText,  // a text that does not read as the target (see *kind)
  kNotAllowed,   // no conversion between these types
};

// Whether CAST accepts `source` for `target` (untyped is always accepted).
//   string, blob, bytes        any type
//   date                       string, date, bytes, timestamp
//   time                       string, bytes, time, timestamp
//   timestamp                  string, date, bytes, time, timestamp
//   boolean                    string, boolean, integer types, BCD, bytes
//   smallint, word             string, boolean, numeric, bytes
//   integer, float, BCD, large string, numeric, bytes
bool CastAllowed(uint8_t target, uint8_t source);

// Converts `in` to the target type, subtype, size (strings: declared length
// + 1, the text is cut to it; bytes: the declared length) and scale. A NULL
// converts to a NULL of the target. Texts that the result points at are
// kept in *buffer, which must outlive the result. Floats convert to integer
// types by truncation toward zero; BCD keeps four places in memory and is
// rounded to `scale` places. On failure *kind names the literal that did
// not read (kInvalidText).
TConvertStatus ConvertValue(const TExpValue& in, uint8_t type, uint8_t subtype, int32_t size,
                            int32_t scale, TExpValue* out, std::string* buffer,
                            LiteralKind* kind = nullptr);

// Reads a date, time or timestamp literal as the value type `type`.
bool ReadTemporal(std::string_view text, uint8_t type, TExpValue* out);

// The text form of a value (literal formats; BCD with the platform's
// decimal separator). A NULL gives the empty text.
void FormatValue(const TExpValue& value, std::string* out);

// Whether a number of any numeric type fits `type` exactly (no rounding, no
// overflow): Prepare converts a constant only then.
bool ConvertsExactly(const TExpValue& in, uint8_t type, int32_t scale);

}  // namespace ficha
