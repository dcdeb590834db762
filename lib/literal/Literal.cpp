/*
 * Parses literal text into the stored forms of dates, times, timestamps, booleans, integers,
 * floats and BCD values, and formats those values back to text. The parsers trim blanks, accept
 * only the exact shape they expect, and return false rather than throwing; InvalidLiteralMessage
 * and RaiseInvalidLiteral turn a failure into an EConvertError. Dates and times go through the
 * encoders of DateTimeValue.h, and the integer kinds share one overflow-checked reader.
 * IsValidFieldLiteral picks a parser by field type code. The decimal separator is a process-wide
 * setting held in an atomic.
 */
#include "lib/literal/Literal.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/AsciiCase.h"
#include "lib/literal/ConvertError.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

namespace {

// Only the character itself is shared; relaxed order gives no ordering with any other data.
std::atomic<char> g_decimal_separator{'.'};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads an unsigned decimal number of 1 to 9 digits at *pos.
bool ReadSmallNumber(std::string_view s, size_t* pos, int* value) {
  size_t start = *pos;
  int v = 0;
  while (*pos < s.size() && IsDigit(s[*pos])) {
    // A tenth digit fails instead of ending the number, so 999,999,999 is the most this reads and
    // v never overflows an int. Leading zeros count as digits.
    if (*pos - start >= 9) return false;
    v = v * 10 + (s[*pos] - '0');
    ++*pos;
  }
  if (*pos == start) return false;
  *value = v;
  return true;
}

// Optional sign and decimal digits, within [min, max].
bool ParseSigned(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // This is the bound on the magnitude. For int16 and a '-', 0 - (uint64)(-32768) is 32768, so
  // "-32768" reads while "32768" does not.
  const uint64_t limit = negative ? 0 - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  uint64_t magnitude = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Keeps magnitude * 10 + d within limit. When limit is below d, as with a word's limit 0 after
    // a '-', limit - d wraps around and this test passes; the check after the loop then decides.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  if (magnitude > limit) return false;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Power of ten of the first significant digit of a well-formed decimal
// number ("0.05" -> -2, "120" -> 2); 0 for zero.
int64_t DecimalOrder(std::string_view s) {
  // s must not be empty; ParseFloatLiteral calls this only after seeing a mantissa digit.
  size_t pos = s[0] == '-' ? 1 : 0;
  int64_t order = 0;
  bool seen_digit = false;
  bool after_point = false;
  for (; pos < s.size() && s[pos] != 'e' && s[pos] != 'E'; ++pos) {
    if (s[pos] == '.') {
      after_point = true;
      continue;
    }
    // Zeros before the first digit lower the order only past the point. In "0.05", the '0' after
    // '.' gives -1 and '5', the first digit, gives -2. In "120", '1' stands at 0, then '2' and '0'
    // raise it to 2.
    if (!seen_digit && s[pos] == '0') {
      if (after_point) --order;
      continue;
    }
    if (!seen_digit) {
      seen_digit = true;
      if (after_point) --order;
    } else if (!after_point) {
      ++order;
    }
  }
  if (!seen_digit) return 0;
  int64_t exponent = 0;
  if (pos < s.size()) {
    ++pos;
    bool negative = pos < s.size() && s[pos] == '-';
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;
    for (; pos < s.size(); ++pos) {
      // Digits stop accumulating once the exponent reaches a billion, so it cannot overflow, and
      // that size already settles the sign of the result.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[pos] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent;
}

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

char DecimalSeparator() { return g_decimal_separator.load(std::memory_order_relaxed); }

void SetDecimalSeparator(char separator) {
  g_decimal_separator.store(separator, std::memory_order_relaxed);
}

bool ParseDateLiteral(std::string_view text, int32_t* day_number) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  int year, month, day;
  // Each part is 1 to 9 digits with '-' between and no blanks inside; "2000-1-1" gives 730120.
  // EncodeDate then rejects a year outside 1..9999 or a day the month lacks.
  if (!ReadSmallNumber(s, &pos, &year) || pos >= s.size() || s[pos++] != '-') return false;
  if (!ReadSmallNumber(s, &pos, &month) || pos >= s.size() || s[pos++] != '-') return false;
  if (!ReadSmallNumber(s, &pos, &day) || pos != s.size()) return false;
  return EncodeDate(year, month, day, day_number);
}

bool ParseTimeLiteral(std::string_view text, int32_t* ms_of_day) {
  // A copy, since the AM or PM marker is cut out of it.
  std::string s(text);
  int meridian = 0;  // 1 AM, 2 PM
  // The first "AM" or "PM" anywhere, in any case, is removed and remembered; "1:30 pm" leaves
  // "1:30 " to trim.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    char a = AsciiUpper(s[i]);
    if ((a == 'A' || a == 'P') && AsciiUpper(s[i + 1]) == 'M') {
      meridian = a == 'A' ? 1 : 2;
      s.erase(i, 2);
      break;
    }
  }
  std::string_view t = Trim(s);
  size_t pos = 0;
  int hour, minute, second = 0, ms = 0;
  if (!ReadSmallNumber(t, &pos, &hour) || pos >= t.size() || t[pos++] != ':') return false;
  if (!ReadSmallNumber(t, &pos, &minute)) return false;
  if (pos < t.size()) {
    if (t[pos++] != ':' || !ReadSmallNumber(t, &pos, &second)) return false;
    if (pos < t.size()) {
      // The digits after '.' are a count of milliseconds, so ".5" is 5 ms, which is how FormatTime
      // writes it.
      if (t[pos++] != '.' || !ReadSmallNumber(t, &pos, &ms) || pos != t.size()) return false;
    }
  }
  if (meridian != 0) {
    // With a marker, 12 AM becomes hour 0, 1 to 11 PM gain 12, and hours above 12 fail; "1:30 PM"
    // becomes 13:30, which is 48,600,000 ms.
    if (hour > 12) return false;
    if (meridian == 1 && hour == 12) hour = 0;
    if (meridian == 2 && hour != 12) hour += 12;
  }
  return EncodeTime(hour, minute, second, ms, ms_of_day);
}

bool ParseTimestampLiteral(std::string_view text, double* timestamp) {
  std::string_view s = Trim(text);
  // A blank separates date from time, as FormatTimestamp writes them, for example "2000-01-01
  // 10:00".
  size_t blank = s.find(' ');
  int32_t day, ms;
  if (blank != std::string_view::npos) {
    if (!ParseDateLiteral(s.substr(0, blank), &day) ||
        !ParseTimeLiteral(s.substr(blank + 1), &ms)) {
      return false;
    }
  } else if (s.find(':') != std::string_view::npos) {
    if (!ParseTimeLiteral(s, &ms)) return false;
    // A time alone falls on kDayNumber18991230, and a date alone falls at midnight.
    day = kDayNumber18991230;
  } else {
    if (!ParseDateLiteral(s, &day)) return false;
    ms = 0;
  }
  *timestamp = MakeTimestamp(day, ms);
  return true;
}

bool ParseBooleanLiteral(std::string_view text, bool* value) {
  std::string_view s = Trim(text);
  if (EqualIgnoringAsciiCase(s, "TRUE")) {
    *value = true;
    return true;
  }
  if (EqualIgnoringAsciiCase(s, "FALSE")) {
    *value = false;
    return true;
  }
  return false;
}

bool ParseSmallIntLiteral(std::string_view text, int16_t* value) {
  int64_t v;
  if (!ParseSigned(text, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(),
                   &v)) {
    return false;
  }
  *value = static_cast<int16_t>(v);
  return true;
}

bool ParseIntegerLiteral(std::string_view text, int32_t* value) {
  int64_t v;
  if (!ParseSigned(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                   &v)) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseWordLiteral(std::string_view text, uint16_t* value) {
  int64_t v;
  if (!ParseSigned(text, 0, std::numeric_limits<uint16_t>::max(), &v)) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

bool ParseLargeIntLiteral(std::string_view text, int64_t* value) {
  return ParseSigned(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     value);
}

bool ParseFloatLiteral(std::string_view text, double* value) {
  std::string_view s = Trim(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus
  // Check the shape first: from_chars would also take "inf", "nan" and hex.
  size_t pos = 0;
  if (pos < s.size() && s[pos] == '-') ++pos;
  size_t mantissa_digits = 0;
  while (pos < s.size() && IsDigit(s[pos])) ++pos, ++mantissa_digits;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++mantissa_digits;
  }
  // At least one digit is needed before or after the point: "5." and ".5" pass, while "." and "e5"
  // fail.
  if (mantissa_digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    size_t exponent_digits = 0;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++exponent_digits;
    // An 'e' needs digits after its sign, so "1e" and "1e+" fail.
    if (exponent_digits == 0) return false;
  }
  if (pos != s.size()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return false;
  // from_chars leaves v untouched when out of range, and DecimalOrder tells the two cases apart:
  // "1e-400" has order -400 and reads as 0, while "1e400" has 400 and fails.
  if (ec == std::errc::result_out_of_range) {
    // Tiny values that underflow read as zero; overflow fails.
    if (DecimalOrder(s) >= 0) return false;
    v = 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  *value = v;
  return true;
}

bool ParseBcdLiteral(std::string_view text, char decimal_separator, int64_t* scaled) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The regional separator, and also '.', the decimal point of SQL texts, so
  // that a DEFAULT 1.5 written by SQL reads whatever the regional setting.
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsDigit(s[i])) continue;
    // Only the first separator is the point; a second one, or any other character, fails.
    if ((s[i] == decimal_separator || s[i] == '.') && point == std::string_view::npos) {
      point = i;
      continue;
    }
    return false;
  }
  std::string_view whole = s.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  // "", "-" and "." fail, while "5." and ".5" read.
  if (whole.empty() && fraction.empty()) return false;

  // One more for a negative number, so the int64 minimum is reachable.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  auto push = [&](int d) {
    if (magnitude > (limit - static_cast<uint64_t>(d)) / 10) return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(d);
    return true;
  };
  for (char c : whole) {
    if (!push(c - '0')) return false;
  }
  // The value is scaled by 10,000: exactly four fraction digits are pushed, zero-filled, so "1.5"
  // gives 15000.
  for (size_t i = 0; i < 4; ++i) {
    if (!push(i < fraction.size() ? fraction[i] - '0' : 0)) return false;
  }
  // Only the fifth fraction digit decides rounding, which is half up in magnitude: "1.23456"
  // pushes 12345, and '6' makes it 12346.
  if (fraction.size() > 4 && fraction[4] >= '5') {
    // Rounding up from the limit would pass it, so this fails instead.
    if (magnitude == limit) return false;
    ++magnitude;
  }
  *scaled = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string FormatDate(int32_t day_number) {
  int y, m, d;
  DecodeDate(day_number, &y, &m, &d);
  char buf[32];
  // Years are padded to four digits, the form ParseDateLiteral reads.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string FormatTime(int32_t ms_of_day) {
  int h, m, s, ms;
  DecodeTime(ms_of_day, &h, &m, &s, &ms);
  std::string out = TwoDigits(h) + ":" + TwoDigits(m);
  // Seconds also when only the milliseconds are set, so that no part of the
  // value is lost in the text.
  if (s != 0 || ms != 0) out += ":" + TwoDigits(s);
  // Milliseconds are not padded: 5 ms prints ".5" and 500 ms ".500", and ParseTimeLiteral reads
  // each back as the same count.
  if (ms != 0) out += "." + std::to_string(ms);
  return out;
}

std::string FormatTimestamp(double timestamp) {
  int32_t day, ms;
  SplitTimestamp(timestamp, &day, &ms);
  // Both parts are always written, so midnight still prints "00:00" after the date.
  return FormatDate(day) + " " + FormatTime(ms);
}

std::string FormatBoolean(bool value) { return value ? "True" : "False"; }

std::string FormatInteger(int64_t value) { return std::to_string(value); }

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // 15 significant digits as d.dddddddddddddde±x, then laid out by hand.
  char buf[64];
  // Precision 14 after the point gives 15 significant digits; 1234.5 becomes
  // "1.23450000000000e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  const size_t e = sci.find('e');
  int exponent = 0;
  // from_chars takes no '+', so it is skipped; "e-06" reads as -6.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // Below 0.00001, or from 1e15 up, the value prints in E notation with no plus sign and no
  // padding: 0.000001 prints "1E-6" and 1e15 prints "1E15".
  if (std::fabs(value) < 0.00001 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    // For 0.00125 the exponent is -3, giving "0." then two zeros then "125".
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // 1234.5 has exponent 3, so 4 whole digits give "1234.5"; 1200 keeps the digits "12" and pads
    // them to "1200".
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return out;
}

std::string FormatBcd(int64_t scaled, char decimal_separator) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic lets the int64 minimum be printed.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  // The four fraction digits are zero-filled, then stripped of trailing zeros: 12346 prints
  // "1.2346", 15000 prints "1.5", 5 prints "0.0005", and 10000 prints "1" with no separator.
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += decimal_separator + fraction;
  return out;
}

std::string InvalidLiteralMessage(LiteralKind kind, std::string_view text) {
  const char* tail = "";
  switch (kind) {
    case LiteralKind::kDate:
      tail = "' is not a valid date";
      break;
    case LiteralKind::kTime:
      tail = "' is not a valid time";
      break;
    case LiteralKind::kTimestamp:
      tail = "' is not a valid date and time";
      break;
    case LiteralKind::kBoolean:
      tail = "' is not a valid boolean value";
      break;
    case LiteralKind::kSmallInt:
    case LiteralKind::kInteger:
    case LiteralKind::kWord:
    case LiteralKind::kLargeInt:
      tail = "' is not a valid integer value";
      break;
    case LiteralKind::kFloat:
      tail = "' is not a valid floating point value";
      break;
    case LiteralKind::kBcd:
      tail = "' is not a valid BCD value";
      break;
  }
  // For example, kDate with "abc" gives "'abc' is not a valid date".
  return "'" + std::string(text) + tail;
}

void RaiseInvalidLiteral(LiteralKind kind, std::string_view text) {
  throw EConvertError(InvalidLiteralMessage(kind, text));
}

bool IsValidFieldLiteral(int field_type, std::string_view text, char decimal_separator) {
  // Empty text passes for every type code, even one the switch does not know.
  if (text.empty()) return true;
  int32_t i32;
  int16_t i16;
  uint16_t u16;
  int64_t i64;
  double f;
  bool b;
  // The type code chooses the parser, and the parsed value is discarded.
  switch (field_type) {
    case 1:   // string
    case 3:   // blob
    case 9:   // bytes
    case 15:  // variable bytes
      return true;
    case 2:
      return EqualIgnoringAsciiCase(text, "CURRENT_DATE") || ParseDateLiteral(text, &i32);
    case 10:
      return EqualIgnoringAsciiCase(text, "CURRENT_TIME") || ParseTimeLiteral(text, &i32);
    case 11:
      // Besides a timestamp, this type also takes any of the three keywords and plain date or time
      // text.
      return EqualIgnoringAsciiCase(text, "CURRENT_TIMESTAMP") ||
             EqualIgnoringAsciiCase(text, "CURRENT_DATE") ||
             EqualIgnoringAsciiCase(text, "CURRENT_TIME") || ParseDateLiteral(text, &i32) ||
             ParseTimestampLiteral(text, &f) || ParseTimeLiteral(text, &i32);
    case 4:
      return ParseBooleanLiteral(text, &b);
    case 5:
      return ParseSmallIntLiteral(text, &i16);
    case 6:
      return ParseIntegerLiteral(text, &i32);
    case 7:
      return ParseFloatLiteral(text, &f);
    case 8:
      // Only the BCD case uses decimal_separator.
      return ParseBcdLiteral(text, decimal_separator, &i64);
    case 12:
      return ParseWordLiteral(text, &u16);
    case 18:
      return ParseLargeIntLiteral(text, &i64);
    default:
      return false;
  }
}

}  // namespace ficha
