/*
 * TField reads and writes one column value of the dataset's current row, converting between the
 * native bytes the dataset stores and a caller's text, integer, float, boolean or date. Reads
 * fetch the bytes through GetData into a stack buffer, then decode them per type, with ReadNumber
 * covering numeric and date types; text and blob fields are parsed as text using the process
 * format settings. Writes build the native bytes in a zeroed buffer and pass them to SetData,
 * which checks edit mode and read-only status unless the dataset is in dsSetKey state. A setter
 * called for a type it does not store passes the value on to the setter that does; for example,
 * SetAsFloat on an integer field rounds the value and calls SetAsLargeInt.
 */
#include "components/dataset/Field.h"

#include <array>
#include <cmath>
#include <cstring>

#include "common/EngineError.h"
#include "components/dataset/DataSet.h"
#include "lib/literal/Bcd.h"
#include "lib/literal/DateTimeValue.h"
#include "lib/literal/Literal.h"

namespace ficha {
namespace {

// Milliseconds of a day, as a double so that divisions keep the fraction.
constexpr double kDayMs = 86400000.0;

// Room for the native form of any non-blob field (value sizes fit a byte),
// with a terminating zero: no allocation per value read.
constexpr size_t kValueRoom = 264;
using TValueBuffer = std::array<uint8_t, kValueRoom>;

// Copies sizeof(T) bytes through memcpy, so p needs no particular alignment.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes only the leading sizeof(T) bytes; callers zero the whole buffer first, so the bytes after
// the value are 0.
template <typename T>
void StoreTo(TValueBuffer& out, T v) {
  std::memcpy(out.data(), &v, sizeof v);
}

// Removes leading and trailing bytes at or below ' ', control characters included; "\t 12 \n"
// gives "12", and all-blank text gives "".
std::string Trimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// A number written with the process decimal separator or with ".".
bool ParseNumber(std::string_view text, double* value) {
  // Each process decimal separator becomes '.', so with separator ',' the text "3,5" parses as
  // 3.5, and text already written with '.' also parses.
  std::string t = Trimmed(text);
  for (char& c : t) {
    if (c == FormatSettings().DecimalSeparator) c = '.';
  }
  return ParseFloatLiteral(t, value);
}

// A date (and time) in the process short date format, else as an SQL
// literal ("yyyy-mm-dd[ hh:nn:ss]").
bool ParseDateTimeText(std::string_view text, TDateTime* value) {
  const std::string t = Trimmed(text);
  const std::string& pattern = FormatSettings().ShortDateFormat;
  // A field the pattern lacks stays -1 and is passed to EncodeDate that way.
  int y = -1, m = -1, d = -1;
  size_t pos = 0;
  bool ok = true;
  // Walks the pattern: "yyyy" reads up to 4 digits, "mm" and "dd" up to 2, and each needs at least
  // one; any other pattern character must match the text exactly. With "dd/mm/yyyy", the text
  // "2/9/2013" gives d=2, m=9, y=2013, because the digit loop stops at '/'.
  for (size_t i = 0; i < pattern.size() && ok;) {
    int* target = nullptr;
    size_t width = 0;
    if (pattern.compare(i, 4, "yyyy") == 0) {
      target = &y, width = 4;
    } else if (pattern.compare(i, 2, "mm") == 0) {
      target = &m, width = 2;
    } else if (pattern.compare(i, 2, "dd") == 0) {
      target = &d, width = 2;
    }
    if (target) {
      int v = 0;
      size_t n = 0;
      while (pos < t.size() && n < width && t[pos] >= '0' && t[pos] <= '9') {
        v = v * 10 + (t[pos++] - '0');
        ++n;
      }
      ok = n > 0;
      *target = v;
      i += width;
    } else {
      ok = pos < t.size() && t[pos] == pattern[i];
      ++pos;
      ++i;
    }
  }
  int32_t day = 0;
  // When the pattern gives a real date, any text left after the spaces must be a time literal; a
  // bad time rejects the whole text and skips the SQL fallback.
  if (ok && EncodeDate(y, m, d, &day)) {
    int32_t ms = 0;
    std::string_view rest = std::string_view(t).substr(pos);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.empty() && !ParseTimeLiteral(rest, &ms)) return false;
    *value = DayNumberToDateTime(day) + ms / kDayMs;
    return true;
  }
  // Fallback to an SQL timestamp literal, used when the short date format did not match or did not
  // give a valid date.
  double timestamp = 0;
  if (ParseTimestampLiteral(t, &timestamp)) {
    *value = TimestampToDateTime(timestamp);
    return true;
  }
  return false;
}

}  // namespace

// def is stored in def_; read_only_ starts from the definition, and SetReadOnly can change it
// later without changing def_.
TField::TField(TDataSet* dataset, const TFieldDefItem& def, int index)
    : dataset_(dataset), def_(def), index_(index), read_only_(def.read_only) {}

bool TField::GetData(uint8_t* out) const { return dataset_->GetFieldData(*this, out); }

void TField::SetData(const uint8_t* value) {
  // In dsSetKey state both checks are skipped, so key values can be set on read-only fields and
  // outside edit mode.
  if (dataset_->State() != TDataSetState::dsSetKey) {
    dataset_->CheckEditing();
    if (read_only_) dataset_->DatabaseError(kFieldReadOnly, def_.name);
  }
  dataset_->SetFieldData(*this, value);
}

bool TField::IsNull() const {
  // A blob with empty data reads as null; other fields pass GetFieldData a null buffer and treat
  // its false result as NULL.
  if (IsBlob()) return dataset_->GetBlobData(*this).empty();
  return !dataset_->GetFieldData(*this, nullptr);
}

// Integer-like types fill *i and then copy it into *f; float, BCD and date types fill only *f and
// set *is_float. The result is false for NULL and for any type not listed, such as strings, bytes
// and blobs. An ftTime value of 43200000 ms becomes 0.5 of a day.
bool TField::ReadNumber(double* f, int64_t* i, bool* is_float) const {
  TValueBuffer buf;  // the engine fills the value bytes
  if (!GetData(buf.data())) return false;
  const uint8_t* p = buf.data();
  *is_float = false;
  switch (def_.data_type) {
    case TFieldType::ftSmallint:
      *i = Load<int16_t>(p);
      break;
    case TFieldType::ftBoolean:
      *i = Load<int16_t>(p) != 0 ? 1 : 0;
      break;
    case TFieldType::ftWord:
      *i = Load<uint16_t>(p);
      break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      *i = Load<int32_t>(p);
      break;
    case TFieldType::ftLargeint:
      *i = Load<int64_t>(p);
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      *f = Load<double>(p);
      *is_float = true;
      break;
    case TFieldType::ftBCD: {
      int64_t scaled = 0;
      // UnpackBcd gives the value scaled by kBcdScale as an integer, and the division restores the
      // fraction.
      UnpackBcd(p, &scaled);
      *f = static_cast<double>(scaled) / kBcdScale;
      *is_float = true;
      break;
    }
    case TFieldType::ftDate:
      *f = DayNumberToDateTime(Load<int32_t>(p));
      *is_float = true;
      break;
    case TFieldType::ftTime:
      *f = Load<int32_t>(p) / kDayMs;
      *is_float = true;
      break;
    case TFieldType::ftDateTime:
      *f = TimestampToDateTime(Load<double>(p));
      *is_float = true;
      break;
    default:
      return false;
  }
  // Copying the integer into *f means callers can always read *f.
  if (!*is_float) *f = static_cast<double>(*i);
  return true;
}

std::string TField::AsString() const {
  // Blob data is returned as it is; NULL gives "".
  if (IsBlob()) return dataset_->GetBlobData(*this);
  TValueBuffer buf;  // the engine fills the value bytes
  if (!GetData(buf.data())) return {};
  const char* text = reinterpret_cast<const char*>(buf.data());
  switch (def_.data_type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      // strnlen is bounded by data_size, so a value that fills every byte with no zero is still
      // read correctly.
      return std::string(text, strnlen(text, static_cast<size_t>(def_.data_size)));
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      // Byte fields return exactly data_size bytes, zero bytes included.
      return std::string(text, static_cast<size_t>(def_.data_size));
    case TFieldType::ftBoolean:
      return Load<int16_t>(buf.data()) != 0 ? "True" : "False";
    case TFieldType::ftDate:
      return DateToStr(DayNumberToDateTime(Load<int32_t>(buf.data())));
    case TFieldType::ftTime:
      return TimeToStr(Load<int32_t>(buf.data()) / kDayMs);
    case TFieldType::ftDateTime:
      return DateTimeToStr(TimestampToDateTime(Load<double>(buf.data())));
    default:
      break;
  }
  double f = 0;
  int64_t i = 0;
  bool is_float = false;
  if (!ReadNumber(&f, &i, &is_float)) return {};
  // Integers use plain decimal; floats use FloatToStr with the process separator.
  return is_float ? FloatToStr(f) : std::to_string(i);
}

int64_t TField::AsLargeInt() const {
  // Text and blob fields parse their trimmed text: blank text gives 0, and text that is not an
  // integer throws. Other types use ReadNumber, and llround rounds halves away from zero (2.5
  // gives 3, -2.5 gives -3). A date field therefore yields its rounded day count from 1899-12-30.
  if (IsStringFieldType(def_.data_type) || IsBlob()) {
    const std::string text = Trimmed(AsString());
    int64_t v = 0;
    if (text.empty()) return 0;
    if (!ParseLargeIntLiteral(text, &v)) ConversionError("integer", text);
    return v;
  }
  double f = 0;
  int64_t i = 0;
  bool is_float = false;
  if (!ReadNumber(&f, &i, &is_float)) return 0;
  return is_float ? static_cast<int64_t>(std::llround(f)) : i;
}

int32_t TField::AsInteger() const { return static_cast<int32_t>(AsLargeInt()); }

double TField::AsFloat() const {
  // Other types return ReadNumber's *f, so date fields give their TDateTime and integer fields
  // their value as a double; NULL gives 0.
  if (IsStringFieldType(def_.data_type) || IsBlob()) {
    const std::string text = Trimmed(AsString());
    double v = 0;
    if (text.empty()) return 0;
    if (!ParseNumber(text, &v)) ConversionError("floating point", text);
    return v;
  }
  double f = 0;
  int64_t i = 0;
  bool is_float = false;
  return ReadNumber(&f, &i, &is_float) ? f : 0;
}

bool TField::AsBoolean() const {
  // Blob fields are not in this branch, so AsLargeInt parses their text as an integer: "1" reads
  // as true, while "True" throws an integer conversion error.
  if (IsStringFieldType(def_.data_type)) {
    const std::string text = Trimmed(AsString());
    bool v = false;
    if (text.empty()) return false;
    if (!ParseBooleanLiteral(text, &v)) ConversionError("boolean", text);
    return v;
  }
  return AsLargeInt() != 0;
}

TDateTime TField::AsDateTime() const {
  // Other types go through AsFloat, so an integer field reads as that number of days.
  if (IsStringFieldType(def_.data_type)) {
    const std::string text = Trimmed(AsString());
    TDateTime v = 0;
    if (text.empty()) return 0;
    if (!ParseDateTimeText(text, &v)) {
      throw EDatabaseError("'" + text + "' is not a valid date and time");
    }
    return v;
  }
  return AsFloat();
}

// Builds messages such as "'abc' is not a valid integer value" and never returns.
void TField::ConversionError(std::string_view type_name, std::string_view text) const {
  throw EDatabaseError("'" + std::string(text) + "' is not a valid " + std::string(type_name) +
                       " value");
}

// Goes through SetData, so the same edit-mode and read-only checks apply.
void TField::Clear() { SetData(nullptr); }

void TField::SetAsString(std::string_view text) {
  // Blob data is written by SetBlobData rather than SetData, so SetData's checks are repeated
  // here; empty text stores empty blob data, which IsNull then reports as null.
  if (IsBlob()) {
    if (dataset_->State() != TDataSetState::dsSetKey) {
      dataset_->CheckEditing();
      if (read_only_) dataset_->DatabaseError(kFieldReadOnly, def_.name);
    }
    dataset_->SetBlobData(*this, text);
    return;
  }
  if (text.empty()) {
    Clear();
    return;
  }
  // Zeroed, so text shorter than the field leaves zero bytes after it.
  TValueBuffer buf{};
  switch (def_.data_type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: {
      // Strings keep room for their terminating zero.
      const size_t room = IsStringFieldType(def_.data_type) ? static_cast<size_t>(def_.size)
                                                            : static_cast<size_t>(def_.data_size);
      // Longer text is cut: a string field of size 10 given "abcdefghijkl" stores "abcdefghij".
      const size_t n = std::min(text.size(), room);
      std::memcpy(buf.data(), text.data(), n);
      SetData(buf.data());
      return;
    }
    case TFieldType::ftBoolean: {
      bool v = false;
      // The trimmed text is parsed, but the error message quotes the text as given.
      if (!ParseBooleanLiteral(Trimmed(text), &v)) ConversionError("boolean", text);
      SetAsBoolean(v);
      return;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      TDateTime v = 0;
      int32_t ms = 0;
      // Time fields first try a bare time literal ("10:30:00" is 37800000 ms, 0.4375 of a day);
      // otherwise a full date text is accepted, and SetAsDateTime keeps only its time part.
      if (def_.data_type == TFieldType::ftTime && ParseTimeLiteral(Trimmed(text), &ms)) {
        v = ms / kDayMs;
      } else if (!ParseDateTimeText(text, &v)) {
        throw EDatabaseError("'" + std::string(text) + "' is not a valid date and time");
      }
      SetAsDateTime(v);
      return;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: {
      double v = 0;
      if (!ParseNumber(text, &v)) ConversionError("floating point", text);
      SetAsFloat(v);
      return;
    }
    default: {
      int64_t v = 0;
      if (!ParseLargeIntLiteral(Trimmed(text), &v)) ConversionError("integer", text);
      SetAsLargeInt(v);
      return;
    }
  }
}

void TField::SetAsLargeInt(int64_t value) {
  // Each type's range is checked before narrowing; types with no integer form go through decimal
  // text or SetAsFloat.
  TValueBuffer buf{};
  switch (def_.data_type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean:
      // A boolean stores 0 or 1, so 5 is stored as 1.
      if (def_.data_type == TFieldType::ftBoolean) value = value != 0;
      if (value < INT16_MIN || value > INT16_MAX) ConversionError("integer", std::to_string(value));
      StoreTo(buf, static_cast<int16_t>(value));
      break;
    case TFieldType::ftWord:
      if (value < 0 || value > UINT16_MAX) ConversionError("integer", std::to_string(value));
      StoreTo(buf, static_cast<uint16_t>(value));
      break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      if (value < INT32_MIN || value > INT32_MAX) ConversionError("integer", std::to_string(value));
      StoreTo(buf, static_cast<int32_t>(value));
      break;
    case TFieldType::ftLargeint:
      StoreTo(buf, value);
      break;
    default:
      if (IsStringFieldType(def_.data_type) || IsBlob()) {
        SetAsString(std::to_string(value));
      } else {
        // Float, BCD and date fields take the value as a double; a date field takes it as a day
        // count.
        SetAsFloat(static_cast<double>(value));
      }
      return;
  }
  SetData(buf.data());
}

void TField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

void TField::SetAsBoolean(bool value) {
  if (IsStringFieldType(def_.data_type)) {
    SetAsString(value ? "True" : "False");
    return;
  }
  SetAsLargeInt(value ? 1 : 0);
}

void TField::SetAsFloat(double value) {
  TValueBuffer buf{};
  switch (def_.data_type) {
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      StoreTo(buf, value);
      break;
    case TFieldType::ftBCD: {
      // The scaled value is rounded and checked to be finite and below about 9.2e18, within int64
      // range, before the cast; PackBcd may still reject it for def_.size, and any failure throws
      // with the value's text.
      const double scaled = std::round(value * kBcdScale);
      if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18 ||
          !PackBcd(static_cast<int64_t>(scaled), def_.size, buf.data())) {
        ConversionError("floating point", FloatToStr(value));
      }
      break;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      // A number stored in a date field is taken as a TDateTime.
      SetAsDateTime(value);
      return;
    default:
      if (IsStringFieldType(def_.data_type) || IsBlob()) {
        SetAsString(FloatToStr(value));
      } else {
        // Rounded half away from zero, then range-checked by SetAsLargeInt.
        SetAsLargeInt(static_cast<int64_t>(std::llround(value)));
      }
      return;
  }
  SetData(buf.data());
}

void TField::SetAsDateTime(TDateTime value) {
  TValueBuffer buf{};
  switch (def_.data_type) {
    case TFieldType::ftDate:
      // The day number uses floor, so the time of day is dropped.
      StoreTo(buf, DateTimeToDayNumber(value));
      break;
    case TFieldType::ftTime: {
      // floor keeps the fraction non-negative for dates before 1899-12-30: -0.25 gives 0.75, which
      // is 18:00.
      const double fraction = value - std::floor(value);
      // Rounding can reach 86400000 when the fraction is close to 1, and % wraps that to midnight:
      // 0.999999999 gives 86399999.9, which rounds to 86400000 and wraps to 0.
      StoreTo(buf, static_cast<int32_t>(std::llround(fraction * kDayMs)) % 86400000);
      break;
    }
    case TFieldType::ftDateTime:
      StoreTo(buf, DateTimeToTimestamp(value));
      break;
    default:
      // Text fields get DateTimeToStr text; other types go through SetAsFloat, so an integer field
      // stores the rounded day count.
      if (IsStringFieldType(def_.data_type)) {
        SetAsString(DateTimeToStr(value));
      } else {
        SetAsFloat(value);
      }
      return;
  }
  SetData(buf.data());
}

}  // namespace ficha
