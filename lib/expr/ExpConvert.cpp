/*
 * Converts expression values between field types, and decides which casts are allowed and whether
 * a conversion loses anything. ConvertValue is the core: it sorts the input into text, raw bytes
 * or number and dispatches on the target type. For numbers it uses NumberToNumber, for text
 * ParseNumber or ReadTemporal, and for bytes RawBytes. ConvertsExactly round-trips a number
 * through NumberToNumber and compares the result with the original. Text results may point into
 * the caller's buffer, so that buffer must outlive the converted value.
 */
#include "lib/expr/ExpConvert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "lib/literal/Bcd.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

namespace {

// The largest whole number that can be multiplied by kBcdScale without overflowing int64;
// integer-to-BCD conversions outside plus or minus this value fail.
constexpr int64_t kMaxBcdUnits = std::numeric_limits<int64_t>::max() / kBcdScale;

// A float truncated toward zero into int64; false when it does not fit.
bool FloatToInt64(double f, int64_t* out) {
  if (!std::isfinite(f)) return false;
  const double t = std::trunc(f);
  // -2^63 is exactly representable and fits, but 2^63 does not, so the upper bound is exclusive.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

// A float as a BCD's scaled units, rounded to nearest; false for NaN, infinity or a product
// outside int64.
bool FloatToBcd(double f, int64_t* scaled) {
  if (!std::isfinite(f)) return false;
  const double x = std::round(f * static_cast<double>(kBcdScale));
  if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) return false;
  *scaled = static_cast<int64_t>(x);
  return true;
}

// The first `n` bytes of a bytes value, zero-padded: bytes read as another
// type's layout.
template <typename T>
T RawBytes(std::string_view bytes) {
  // Bytes beyond the input's length stay zero, so a 2-byte value read as int32 has its other two
  // bytes zero; extra input bytes are ignored.
  T v{};
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

// The literal kind named in an invalid-text error; types not listed, such as integer, report
// kInteger.
LiteralKind KindOf(uint8_t type) {
  switch (type) {
    case kFldDate:
      return LiteralKind::kDate;
    case kFldTime:
      return LiteralKind::kTime;
    case kFldTimestamp:
      return LiteralKind::kTimestamp;
    case kFldBoolean:
      return LiteralKind::kBoolean;
    case kFldSmallInt:
      return LiteralKind::kSmallInt;
    case kFldWord:
      return LiteralKind::kWord;
    case kFldLargeInt:
      return LiteralKind::kLargeInt;
    case kFldFloat:
      return LiteralKind::kFloat;
    case kFldBcd:
      return LiteralKind::kBcd;
    default:
      return LiteralKind::kInteger;
  }
}

// Text of a number of any numeric type to `type`.
bool ParseNumber(std::string_view text, uint8_t type, TExpValue* out) {
  // Only numeric and boolean targets parse; any other type gives false.
  switch (type) {
    case kFldSmallInt: {
      int16_t v;
      if (!ParseSmallIntLiteral(text, &v)) return false;
      out->SetInt(type, v);
      return true;
    }
    case kFldInteger: {
      int32_t v;
      if (!ParseIntegerLiteral(text, &v)) return false;
      out->SetInt(type, v);
      return true;
    }
    case kFldWord: {
      uint16_t v;
      if (!ParseWordLiteral(text, &v)) return false;
      out->SetInt(type, v);
      return true;
    }
    case kFldLargeInt: {
      int64_t v;
      if (!ParseLargeIntLiteral(text, &v)) return false;
      out->SetInt(type, v);
      return true;
    }
    case kFldFloat: {
      double v;
      if (!ParseFloatLiteral(text, &v)) return false;
      out->SetFloat(v);
      return true;
    }
    case kFldBcd: {
      int64_t v;
      if (!ParseBcdLiteral(text, &v)) return false;
      // Parsed with scale 4 here; ConvertValue then re-rounds it to the requested scale.
      out->SetBcd(v, 4);
      return true;
    }
    case kFldBoolean: {
      bool v;
      if (!ParseBooleanLiteral(text, &v)) return false;
      out->SetBoolean(v);
      return true;
    }
    default:
      return false;
  }
}

// A number (or boolean) of any numeric type as a number of `type`.
TConvertStatus NumberToNumber(const TExpValue& in, uint8_t type, int32_t scale, TExpValue* out) {
  if (type == kFldBoolean) {
    // A float source tests f, every other source tests i, so 0.5 gives true.
    out->SetBoolean(in.type == kFldFloat ? in.f != 0 : in.i != 0);
    return TConvertStatus::kOk;
  }
  if (in.type == kFldFloat || in.type == kFldTimestamp) {
    if (type == kFldFloat) {
      out->SetFloat(in.f);
      return TConvertStatus::kOk;
    }
    if (type == kFldBcd) {
      int64_t scaled;
      if (!FloatToBcd(in.f, &scaled)) return TConvertStatus::kOutOfRange;
      out->SetBcd(RoundBcdScaled(scaled, scale), scale);
      return TConvertStatus::kOk;
    }
    // Truncation is toward zero, so -2.7 becomes -2 before the fit check against the target type.
    int64_t v;
    if (!FloatToInt64(in.f, &v) || !FitsIntegerType(type, v)) return TConvertStatus::kOutOfRange;
    out->SetInt(type, v);
    return TConvertStatus::kOk;
  }
  if (in.type == kFldBcd) {
    if (type == kFldFloat) {
      out->SetFloat(static_cast<double>(in.i) / kBcdScale);
    } else if (type == kFldBcd) {
      out->SetBcd(RoundBcdScaled(in.i, scale), scale);
    } else {
      // in.i holds scaled units; integer division drops the fraction toward zero.
      const int64_t v = in.i / kBcdScale;
      if (!FitsIntegerType(type, v)) return TConvertStatus::kOutOfRange;
      out->SetInt(type, v);
    }
    return TConvertStatus::kOk;
  }
  // Integer types and boolean.
  if (type == kFldFloat) {
    out->SetFloat(static_cast<double>(in.i));
  } else if (type == kFldBcd) {
    if (in.i > kMaxBcdUnits || in.i < -kMaxBcdUnits) return TConvertStatus::kOutOfRange;
    out->SetBcd(in.i * kBcdScale, scale);
  } else {
    if (!FitsIntegerType(type, in.i)) return TConvertStatus::kOutOfRange;
    out->SetInt(type, in.i);
  }
  return TConvertStatus::kOk;
}

}  // namespace

bool CastAllowed(uint8_t target, uint8_t source) {
  // An unknown source type always passes.
  if (source == kFldUnknown) return true;
  const bool from_text = source == kFldString || source == kFldBytes;
  switch (target) {
    case kFldString:
    case kFldBlob:
    case kFldBytes:
      return true;
    case kFldDate:
      return from_text || source == kFldDate || source == kFldTimestamp;
    case kFldTime:
      return from_text || source == kFldTime || source == kFldTimestamp;
    case kFldTimestamp:
      return from_text || IsTemporalType(source);
    case kFldBoolean:
      // Integers and BCD can become boolean, but floats cannot.
      return from_text || source == kFldBoolean || IsIntegerType(source) || source == kFldBcd;
    case kFldSmallInt:
    case kFldWord:
      // Only smallint and word accept a boolean source; integer, float, BCD and largeint do not.
      return from_text || source == kFldBoolean || IsNumericType(source);
    case kFldInteger:
    case kFldFloat:
    case kFldBcd:
    case kFldLargeInt:
      return from_text || IsNumericType(source);
    default:
      return false;
  }
}

bool ReadTemporal(std::string_view text, uint8_t type, TExpValue* out) {
  if (type == kFldDate) {
    int32_t day;
    if (!ParseDateLiteral(text, &day)) return false;
    out->SetInt(kFldDate, day);
    return true;
  }
  if (type == kFldTime) {
    int32_t ms;
    if (!ParseTimeLiteral(text, &ms)) return false;
    out->SetInt(kFldTime, ms);
    return true;
  }
  // Any type other than date or time is read as a timestamp.
  double ts;
  if (!ParseTimestampLiteral(text, &ts)) return false;
  out->SetTimestamp(ts);
  return true;
}

void FormatValue(const TExpValue& v, std::string* out) {
  out->clear();
  // NULL, and types not listed below, leave the output empty.
  if (v.is_null) return;
  switch (v.type) {
    case kFldString:
    case kFldBlob:
    case kFldBytes:
    case kFldVarBytes:
      out->assign(v.s);
      break;
    case kFldBoolean:
      *out = FormatBoolean(v.i != 0);
      break;
    case kFldSmallInt:
    case kFldInteger:
    case kFldWord:
    case kFldLargeInt:
      *out = FormatInteger(v.i);
      break;
    case kFldDate:
      *out = FormatDate(static_cast<int32_t>(v.i));
      break;
    case kFldTime:
      *out = FormatTime(static_cast<int32_t>(v.i));
      break;
    case kFldTimestamp:
      *out = FormatTimestamp(v.f);
      break;
    case kFldFloat:
      *out = FormatFloat(v.f);
      break;
    case kFldBcd:
      *out = FormatBcd(v.i);
      break;
    default:
      break;
  }
}

TConvertStatus ConvertValue(const TExpValue& in, uint8_t type, uint8_t subtype, int32_t size,
                            int32_t scale, TExpValue* out, std::string* buffer, LiteralKind* kind) {
  // The result is built locally and copied to *out only on success, so a failed conversion leaves
  // *out untouched; buffer may still have changed.
  TExpValue result;
  result.type = type;
  result.subtype = subtype;
  result.size = size;
  result.scale = scale;
  if (in.is_null || in.type == kFldUnknown) {
    // SetNull resets the descriptor, so subtype, size and scale are set again after it.
    result.SetNull(type);
    result.subtype = subtype;
    result.size = size;
    result.scale = scale;
    *out = result;
    return TConvertStatus::kOk;
  }
  const bool in_text = IsText(in.type, in.subtype) || in.type == kFldBlob;
  const bool in_bytes = in.type == kFldBytes || in.type == kFldVarBytes;
  switch (type) {
    case kFldString:
    case kFldBlob: {
      std::string_view text;
      if (in_text || in_bytes) {
        text = in.s;
        const size_t zero = text.find('\0');
        // Text stops at the first NUL byte.
        if (zero != std::string_view::npos) text = text.substr(0, zero);
      } else {
        FormatValue(in, buffer);
        text = *buffer;
      }
      // A string's size counts a terminator: with size 5, "abcdef" becomes "abcd". Blobs are never
      // cut.
      if (type == kFldString && size > 1 && text.size() > static_cast<size_t>(size - 1)) {
        text = text.substr(0, static_cast<size_t>(size - 1));
      }
      // For a formatted non-text input, this views *buffer.
      result.SetText(type, text);
      break;
    }
    case kFldBytes:
    case kFldVarBytes: {
      // A size of 0 keeps the whole input; otherwise the bytes are cut or zero-padded to exactly
      // size.
      const size_t length = size > 0 ? static_cast<size_t>(size) : 0;
      if (in_text || in_bytes) {
        buffer->assign(in.s.substr(0, length == 0 ? in.s.size() : length));
      } else {
        uint8_t raw[8] = {};
        size_t n = 0;
        switch (in.type) {
          case kFldFloat:
          case kFldTimestamp:
            std::memcpy(raw, &in.f, 8);
            n = 8;
            break;
          case kFldBcd:
            FormatValue(in, buffer);  // a BCD value's bytes are its text
            n = 0;
            break;
          default:
            std::memcpy(raw, &in.i, 8);
            // The width comes from the source type: 8 for largeint, 4 for integer, date and time,
            // and 2 for the rest (smallint, word, boolean).
            n = in.type == kFldLargeInt                                                  ? 8
                : (in.type == kFldInteger || in.type == kFldDate || in.type == kFldTime) ? 4
                                                                                         : 2;
            break;
        }
        if (in.type != kFldBcd) buffer->assign(reinterpret_cast<const char*>(raw), n);
      }
      if (length > 0) buffer->resize(length, '\0');
      result.type = type;
      result.is_null = false;
      result.s = *buffer;
      break;
    }
    case kFldDate:
    case kFldTime:
    case kFldTimestamp: {
      if (in_text) {
        if (!ReadTemporal(in.s, type, &result)) {
          if (kind != nullptr) *kind = KindOf(type);
          return TConvertStatus::kInvalidText;
        }
      } else if (in_bytes) {
        // Raw bytes are reinterpreted: 8 bytes as a timestamp's double, 4 as a date's or time's
        // count.
        if (type == kFldTimestamp) {
          result.SetTimestamp(RawBytes<double>(in.s));
        } else {
          result.SetInt(type, RawBytes<int32_t>(in.s));
        }
      } else {
        int32_t day = 0;
        int32_t ms = 0;
        if (in.type == kFldDate) {
          day = static_cast<int32_t>(in.i);
        } else if (in.type == kFldTime) {
          // A time alone gets this fixed day, so time to timestamp yields that day plus the
          // milliseconds. A date alone keeps ms at 0.
          day = kDayNumber18991230;
          ms = static_cast<int32_t>(in.i);
        } else if (in.type == kFldTimestamp) {
          SplitTimestamp(in.f, &day, &ms);
        } else {
          // Numbers and booleans never convert to a temporal type.
          return TConvertStatus::kNotAllowed;
        }
        if (type == kFldDate) {
          result.SetInt(kFldDate, day);
        } else if (type == kFldTime) {
          result.SetInt(kFldTime, ms);
        } else {
          // Timestamp to timestamp keeps the original double rather than rebuilding it from the
          // split parts.
          result.SetTimestamp(in.type == kFldTimestamp ? in.f : MakeTimestamp(day, ms));
        }
      }
      break;
    }
    case kFldBoolean:
    case kFldSmallInt:
    case kFldInteger:
    case kFldWord:
    case kFldLargeInt:
    case kFldFloat:
    case kFldBcd: {
      if (in_text) {
        if (!ParseNumber(in.s, type, &result)) {
          if (kind != nullptr) *kind = KindOf(type);
          return TConvertStatus::kInvalidText;
        }
        // Parsed BCD is re-rounded from its parse scale to the requested one.
        if (type == kFldBcd) result.SetBcd(RoundBcdScaled(result.i, scale), scale);
      } else if (in_bytes) {
        switch (type) {
          case kFldFloat:
            result.SetFloat(RawBytes<double>(in.s));
            break;
          case kFldLargeInt:
            result.SetInt(type, RawBytes<int64_t>(in.s));
            break;
          case kFldInteger:
            result.SetInt(type, RawBytes<int32_t>(in.s));
            break;
          case kFldWord:
            result.SetInt(type, RawBytes<uint16_t>(in.s));
            break;
          case kFldBcd: {
            uint8_t packed[kBcdSize] = {};
            std::memcpy(packed, in.s.data(), std::min<size_t>(kBcdSize, in.s.size()));
            int64_t scaled = 0;
            // The first kBcdSize bytes are taken as packed BCD; bytes that fail to unpack count as
            // out of range.
            if (!UnpackBcd(packed, &scaled)) return TConvertStatus::kOutOfRange;
            result.SetBcd(RoundBcdScaled(scaled, scale), scale);
            break;
          }
          case kFldBoolean:
            result.SetBoolean(RawBytes<int16_t>(in.s) != 0);
            break;
          default:
            // Smallint falls here and reads two bytes, the same as boolean.
            result.SetInt(type, RawBytes<int16_t>(in.s));
            break;
        }
      } else if (IsNumericType(in.type) || in.type == kFldBoolean) {
        const TConvertStatus status = NumberToNumber(in, type, scale, &result);
        if (status != TConvertStatus::kOk) return status;
      } else {
        // For example, a date or timestamp to an integer type is refused.
        return TConvertStatus::kNotAllowed;
      }
      break;
    }
    default:
      return TConvertStatus::kNotAllowed;
  }
  result.subtype = subtype;
  result.size = size;
  result.scale = scale;
  *out = result;
  return TConvertStatus::kOk;
}

bool ConvertsExactly(const TExpValue& in, uint8_t type, int32_t scale) {
  // NULL always converts exactly.
  if (in.is_null) return true;
  if (in.type == kFldTimestamp && type == kFldDate) {
    int32_t day;
    int32_t ms;
    SplitTimestamp(in.f, &day, &ms);
    // A timestamp fits a date only when it has no time of day, checked both on the split
    // milliseconds and by rebuilding the midnight timestamp.
    return ms == 0 && MakeTimestamp(day, 0) == in.f;
  }
  // Pairs that are not both numeric are reported exact without checking.
  if (!IsNumericType(in.type) || !IsNumericType(type)) return true;
  TExpValue out;
  if (NumberToNumber(in, type, scale, &out) != TConvertStatus::kOk) return false;
  // Back to the source type: the same value means nothing was lost.
  TExpValue back;
  // For example, 2.5 to integer gives 2, and 2 back to float is 2.0, not 2.5, so the result is
  // false. 70000 to smallint fails the first conversion.
  if (NumberToNumber(out, in.type, in.scale, &back) != TConvertStatus::kOk) return false;
  // A float must also survive the round trip exactly; for a non-float target its magnitude must
  // not exceed 9.0e15.
  if (in.type == kFldFloat)
    return back.f == in.f && !(type != kFldFloat && std::fabs(in.f) > 9.0e15);
  return back.i == in.i;
}

}  // namespace ficha
