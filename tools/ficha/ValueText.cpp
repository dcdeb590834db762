/*
 * Turns the bytes of a record's fields into display text and into literals of the statement
 * language. ValueDisplayText needs only a record buffer and its TFieldDef, and fetches blob
 * content through a TBlobLoader callback. FieldDisplayText and CursorBlobLoader bind that callback
 * to a cursor's OpenBlob, GetBlob and FreeBlob calls. FieldLiteral instead copies the value out
 * with cursor.GetField and formats it by type, using TextLiteral for texts and memos and
 * BinaryLiteral for binary values. Both paths share IsoTime and IsoTimestamp for times and
 * timestamps.
 */
#include "tools/ficha/ValueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "lib/expr/ExpValue.h"
#include "lib/lang/Cp1252.h"
#include "lib/literal/DateTimeValue.h"
#include "tools/ficha/FieldText.h"

namespace ficha {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string IsoTime(int32_t ms_of_day) {
  int hour = 0, minute = 0, second = 0, ms = 0;
  DecodeTime(ms_of_day, &hour, &minute, &second, &ms);
  char text[32];
  // Fields are zero-padded, so parts 9, 5, 7 and 3 from DecodeTime give "09:05:07.003".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, ms);
  return text;
}

std::string IsoTimestamp(double timestamp) {
  int32_t day = 0, ms = 0;
  SplitTimestamp(timestamp, &day, &ms);
  return DateText(day) + " " + IsoTime(ms);
}

// Field is 1-based, as the Fields()[field - 1] lookups show. A length of 0 skips GetBlob and
// leaves copied at 0, so the result is an empty vector.
std::vector<uint8_t> BlobContent(TDataCursor& cursor, int field, uint8_t* record) {
  int64_t length = 0;
  int result = cursor.OpenBlob(field, record, TBlobOpenMode::kRead, false, &length);
  if (result < 0) cursor.Raise(result, cursor.Fields()[field - 1].name);
  std::vector<uint8_t> content(static_cast<size_t>(length));
  int64_t copied = 0;
  if (length > 0) result = cursor.GetBlob(field, record, 0, length, content.data(), &copied);
  // Freed before the error check, so the blob is released even when GetBlob fails. The vector is
  // then cut to the bytes actually copied.
  cursor.FreeBlob(field, record);
  if (result < 0) cursor.Raise(result, cursor.Fields()[field - 1].name);
  content.resize(static_cast<size_t>(copied));
  return content;
}

// Text with its control characters visible, for aligned columns.
std::string EscapedText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 sequences stay whole.
  for (char c : utf8) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      // Other control bytes become two lowercase hex digits, so 0x1B is written as \x1b.
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Shown(std::string utf8, bool escape) { return escape ? EscapedText(utf8) : utf8; }

std::string Hex(const uint8_t* data, size_t length) {
  std::string out = "0x";
  for (size_t i = 0; i < length; ++i) {
    // High nibble first, so bytes {0xAB, 0x01} give "0xab01"; an empty input gives just "0x".
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Binary content as a string cast to type (a text constant is no value of
// a binary column); false when a zero byte lies inside it (trailing zeros
// go: a shorter value is padded with zeros again).
bool BinaryLiteral(std::vector<uint8_t> bytes, const std::string& type, std::string* literal) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  // After the trim, any remaining zero is an inner one. For example, {0x41, 0, 0x42, 0} trims to
  // {0x41, 0, 0x42} and returns false.
  if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;
  // Empty or all-zero content has nothing left to write, so it becomes NULL.
  if (bytes.empty()) {
    *literal = "NULL";
    return true;
  }
  *literal =
      "CAST(" +
      TextLiteral(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) +
      " AS " + type + ")";
  return true;
}

// REQUIRES: IsIntegerType(def.type); v the field's value bytes.
int64_t IntegerFieldValue(const TFieldDef& def, const uint8_t* v) {
  // The default case covers the large-integer type allowed by the precondition. A word is read
  // unsigned, so 0xFFFF gives 65535, not -1.
  switch (def.type) {
    case kFldSmallInt:
      return GetI16(v);
    case kFldInteger:
      return GetI32(v);
    case kFldWord:
      return GetU16(v);
    default:
      return GetI64(v);
  }
}

}  // namespace

// Float and BCD count as numeric along with the integer types; date, time and timestamp do not.
bool FieldIsNumeric(uint8_t type) {
  switch (type) {
    case kFldSmallInt:
    case kFldInteger:
    case kFldFloat:
    case kFldBcd:
    case kFldWord:
    case kFldLargeInt:
      return true;
    default:
      return false;
  }
}

TBlobLoader CursorBlobLoader(TDataCursor& cursor, uint8_t* record) {
  // The lambda keeps a reference to cursor and the record pointer, so the loader must not be
  // called after either is gone.
  return [&cursor, record](int field) { return BlobContent(cursor, field, record); };
}

std::optional<std::string> FieldDisplayText(TDataCursor& cursor, int field, uint8_t* record,
                                            bool escape) {
  return ValueDisplayText(record, cursor.Fields()[field - 1], CursorBlobLoader(cursor, record),
                          escape);
}

bool AppendIntegerText(const uint8_t* record, const TFieldDef& def, std::string* out) {
  if (def.calculated || !IsIntegerType(def.type)) return false;
  // A NULL appends nothing but still returns true, so the caller knows the field was handled.
  if (FieldIsNull(record, def)) return true;
  // 24 characters cover the longest int64 text, "-9223372036854775808", which has 20.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits,
                                                 IntegerFieldValue(def, FieldValue(record, def)));
  out->append(digits, static_cast<size_t>(end.ptr - digits));
  return true;
}

std::optional<std::string> ValueDisplayText(const uint8_t* record, const TFieldDef& def,
                                            const TBlobLoader& blob, bool escape) {
  // Calculated fields are reported as nullopt, the same as NULL.
  if (def.calculated || FieldIsNull(record, def)) return std::nullopt;
  const uint8_t* v = FieldValue(record, def);
  if (IsIntegerType(def.type)) return std::to_string(IntegerFieldValue(def, v));
  switch (def.type) {
    case kFldString: {
      // Up to the first zero; a string filling its field has none.
      const char* text = reinterpret_cast<const char*>(v);
      // The search is bounded by phys_size, so a string filling its field is not read past its
      // end.
      const void* end = std::memchr(text, 0, def.phys_size);
      const size_t length = end != nullptr
                                ? static_cast<size_t>(static_cast<const char*>(end) - text)
                                : def.phys_size;
      return Shown(Cp1252ToUtf8(std::string_view(text, length)), escape);
    }
    case kFldDate:
      return DateText(GetI32(v));
    case kFldBoolean:
      return GetU16(v) != 0 ? "true" : "false";
    case kFldFloat:
      return FloatText(GetF64(v));
    case kFldBcd: {
      int64_t scaled = 0;
      // An undecodable BCD is shown as a marker text instead of failing the display.
      if (!GetBcdValue(v, &scaled)) return "#invalid-bcd";
      return BcdText(scaled, def.decimals);
    }
    case kFldTime:
      return IsoTime(GetI32(v));
    case kFldTimestamp:
      return IsoTimestamp(GetF64(v));
    case kFldBlob: {
      // The loader receives def.number, so it must accept the same field numbering the cursor
      // uses.
      std::vector<uint8_t> content = blob(def.number);
      if (def.subtype == kSubMemo || def.subtype == kSubFormattedMemo) {
        return Shown(Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(content.data()),
                                                   content.size())),
                     escape);
      }
      return Hex(content.data(), content.size());
    }
    default:
      // Types without their own format, such as byte fields, show their raw phys_size bytes.
      return Hex(v, def.phys_size);
  }
}

namespace {

// Joins the parts of a literal with ||. A long chain is grouped in
// parentheses, at most kGroup parts a group and groups of groups beyond, so
// that neither the height of the expression nor the nesting of parentheses
// outgrows what the parser reads, however many control characters a text
// holds; a short one stays as it always was.
std::string JoinLiteralParts(std::vector<std::string> parts) {
  constexpr size_t kGroup = 64;
  const auto join = [](const std::vector<std::string>& from, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end; ++i) {
      if (i > begin) out += " || ";
      out += from[i];
    }
    return out;
  };
  // For example, 200 parts become groups of 64, 64, 64 and 8. That is four parts, so the loop ends
  // and they are joined at the top level.
  while (parts.size() > kGroup) {
    std::vector<std::string> groups;
    for (size_t i = 0; i < parts.size(); i += kGroup) {
      const size_t end = std::min(i + kGroup, parts.size());
      // A group of one part is kept bare: with 129 parts, the last group is the 129th part without
      // parentheses.
      groups.push_back(end - i == 1 ? std::move(parts[i]) : "(" + join(parts, i, end) + ")");
    }
    parts.swap(groups);
  }
  return join(parts, 0, parts.size());
}

}  // namespace

std::string TextLiteral(std::string_view cp1252) {
  std::vector<std::string> parts;
  bool open = false;
  // Tracing "a'b\r\n": the quote is doubled inside "'a''b'", then #13 and #10 follow as separate
  // parts. The result is "'a''b' || #13 || #10".
  for (char c : cp1252) {
    unsigned char u = static_cast<unsigned char>(c);
    // The unsigned value is tested, so bytes from 0x80 up stay inside the quotes rather than
    // becoming #-constants.
    if (u < 0x20) {
      if (open) parts.back() += "'";
      parts.push_back("#" + std::to_string(u));
      open = false;
      continue;
    }
    if (!open) {
      parts.push_back("'");
      open = true;
    }
    if (c == '\'') parts.back() += '\'';
    parts.back() += c;
  }
  if (open) parts.back() += "'";
  // An empty text produces no parts and is written as NULL.
  return parts.empty() ? "NULL" : JoinLiteralParts(std::move(parts));
}

bool FieldLiteral(TDataCursor& cursor, int field, uint8_t* record, std::string* literal,
                  std::string* why) {
  const TFieldDef& def = cursor.Fields()[field - 1];
  // The extra zero-filled byte terminates a string that fills its whole field, which the C-string
  // read at the kFldString case relies on.
  std::vector<uint8_t> value(def.phys_size + 1u, 0);
  *literal = "NULL";
  // When GetField returns true, the literal stays "NULL" and the call succeeds.
  if (cursor.GetField(field, record, value.data())) return true;
  const uint8_t* v = value.data();
  switch (def.type) {
    case kFldString:
      *literal = TextLiteral(reinterpret_cast<const char*>(v));
      return true;
    case kFldDate:
      *literal = "'" + DateText(GetI32(v)) + "'";
      return true;
    case kFldTime:
      *literal = "'" + IsoTime(GetI32(v)) + "'";
      return true;
    case kFldTimestamp:
      *literal = "'" + IsoTimestamp(GetF64(v)) + "'";
      return true;
    case kFldBoolean:
      *literal = GetU16(v) != 0 ? "TRUE" : "FALSE";
      return true;
    case kFldFloat: {
      const double d = GetF64(v);
      if (!std::isfinite(d)) {
        *why = "a float that is not a finite number";
        return false;
      }
      *literal = FloatText(d);
      return true;
    }
    case kFldBcd: {
      int64_t scaled = 0;
      if (!GetBcdValue(v, &scaled)) {
        *why = "a damaged decimal value";
        return false;
      }
      *literal = BcdText(scaled, def.decimals);
      return true;
    }
    case kFldBlob: {
      std::vector<uint8_t> content = BlobContent(cursor, field, record);
      if (def.subtype == kSubMemo || def.subtype == kSubFormattedMemo) {
        // The memo is cut at its first zero byte, which keeps TextLiteral's no-zero precondition.
        content.erase(std::find(content.begin(), content.end(), 0), content.end());
        *literal = TextLiteral(
            std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
        return true;
      }
      if (BinaryLiteral(std::move(content), "BLOB", literal)) return true;
      *why = "binary content with a zero byte inside it";
      return false;
    }
    case kFldBytes:
    case kFldVarBytes:
    case kFldType13:
    case kFldType14:
      // These types use the field's fixed phys_size as n in the BYTES(n) cast.
      if (BinaryLiteral(std::vector<uint8_t>(v, v + def.phys_size),
                        "BYTES(" + std::to_string(def.phys_size) + ")", literal)) {
        return true;
      }
      *why = "binary content with a zero byte inside it";
      return false;
    default: {
      // Remaining types, including the integers, take their display text with escaping on, or
      // "NULL" when there is none.
      std::optional<std::string> text = FieldDisplayText(cursor, field, record);
      *literal = text.value_or("NULL");
      return true;
    }
  }
}

}  // namespace ficha
