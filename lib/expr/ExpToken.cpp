// Value layouts of a node's buffer (native byte order, the engine runs on
// little-endian machines only):
//
//   type                 bytes  layout
//   1 string, 3 blob     n + 1  8-bit text, then a zero byte
//   2 date               4      int32 day number, 0001-01-01 = 1
//   4 boolean            2      int16 1 or 0 (any non-zero reads as True)
//   5 smallint           2      int16
//   6 integer            4      int32
//   7 float              8      IEEE double
//   8 BCD                34     packed decimal (lib/literal/Bcd.h)
//   9 bytes              n      raw bytes
//   10 time              4      int32 milliseconds since midnight
//   11 timestamp         8      double, day number * 86,400,000 + ms
//   12 word              2      uint16
//   18 largeint          8      int64
#include "lib/expr/ExpToken.h"

#include <algorithm>
#include <cstring>

#include "lib/literal/Bcd.h"

namespace ficha {

int32_t FixedValueSize(uint8_t value_type) {
  switch (value_type) {
    case kFldDate:
    case kFldInteger:
    case kFldTime:
      return 4;
    case kFldBoolean:
    case kFldSmallInt:
    case kFldWord:
      return 2;
    case kFldFloat:
    case kFldTimestamp:
    case kFldLargeInt:
      return 8;
    case kFldBcd:
      return kBcdSize;
    default:
      return 0;
  }
}

void TExpToken::Reset() {
  text.clear();
  node_class = TExpNodeClass::kNone;
  code = TExpCode::kNone;
  type = kFldUnknown;
  subtype = kSubNone;
  size = 0;
  scale = 0;
  is_null = false;
  is_param = false;
  column_name.clear();
  table_name.clear();
  field_number = 0;
  from_string = false;
  partial_length = 0;
  case_insensitive = false;
  left.reset();
  right.reset();
  args.clear();
  parent = nullptr;
  sub_select.reset();
  shared_sub_select = nullptr;
  source = nullptr;
  saved_type = kFldUnknown;
  saved_subtype = kSubNone;
  saved_size = 0;
  saved_scale = 0;
  height = 1;
}

void TExpToken::EnsureValueSize(size_t bytes) {
  if (value_.size() < bytes) value_.resize(bytes);
}

void TExpToken::SetFixed(uint8_t value_type, const void* bytes, size_t length) {
  type = value_type;
  subtype = kSubNone;
  size = static_cast<int32_t>(length);
  is_null = false;
  EnsureValueSize(length);
  std::memcpy(value_.data(), bytes, length);
}

void TExpToken::SetString(std::string_view s) {
  type = kFldString;
  subtype = kSubNone;
  size = static_cast<int32_t>(s.size() + 1);
  is_null = false;
  EnsureValueSize(s.size() + 1);
  if (!s.empty()) std::memcpy(value_.data(), s.data(), s.size());
  value_[s.size()] = 0;
}

void TExpToken::SetBoolean(bool v) {
  int16_t raw = v ? 1 : 0;
  SetFixed(kFldBoolean, &raw, sizeof raw);
}
void TExpToken::SetSmallInt(int16_t v) { SetFixed(kFldSmallInt, &v, sizeof v); }
void TExpToken::SetInteger(int32_t v) { SetFixed(kFldInteger, &v, sizeof v); }
void TExpToken::SetFloat(double v) { SetFixed(kFldFloat, &v, sizeof v); }
void TExpToken::SetWord(uint16_t v) { SetFixed(kFldWord, &v, sizeof v); }
void TExpToken::SetLargeInt(int64_t v) { SetFixed(kFldLargeInt, &v, sizeof v); }
void TExpToken::SetDate(int32_t v) { SetFixed(kFldDate, &v, sizeof v); }
void TExpToken::SetTime(int32_t v) { SetFixed(kFldTime, &v, sizeof v); }
void TExpToken::SetTimestamp(double v) { SetFixed(kFldTimestamp, &v, sizeof v); }

bool TExpToken::SetBcd(int64_t scaled, int32_t decimals) {
  type = kFldBcd;
  subtype = kSubNone;
  size = kBcdSize;
  scale = decimals;
  is_null = false;
  EnsureValueSize(kBcdSize);
  return PackBcd(scaled, decimals, value_.data());
}

bool TExpToken::BcdScaledValue(int64_t* scaled) const {
  if (value_.size() < static_cast<size_t>(kBcdSize)) return false;
  return UnpackBcd(value_.data(), scaled);
}

void TExpToken::CopyValueFrom(const TExpToken& other) {
  type = other.type;
  subtype = other.subtype;
  size = other.size;
  scale = other.scale;
  is_null = other.is_null;
  const size_t bytes =
      std::max<size_t>(static_cast<size_t>(std::max(other.size, 0)), other.value_.size());
  EnsureValueSize(bytes);
  if (!other.value_.empty()) std::memcpy(value_.data(), other.value_.data(), other.value_.size());
}

void TExpToken::SetNullValue(uint8_t value_type) {
  type = value_type;
  subtype = kSubNone;
  is_null = true;
  size = value_type == kFldString ? 1 : FixedValueSize(value_type);
  EnsureValueSize(static_cast<size_t>(size) + 1);
  std::memset(value_.data(), 0, static_cast<size_t>(size) + 1);
}

std::string_view TExpToken::StringValue() const {
  if (value_.empty()) return {};
  const char* p = reinterpret_cast<const char*>(value_.data());
  return std::string_view(p, strnlen(p, value_.size()));
}

namespace {
template <typename T>
T Read(const std::vector<uint8_t>& buffer) {
  T v{};
  // A copy of constant size is one load; a copy of variable size is a loop
  // of byte stores the load of v then waits for.
  if (buffer.size() >= sizeof v) {
    std::memcpy(&v, buffer.data(), sizeof v);
  } else if (!buffer.empty()) {
    std::memcpy(&v, buffer.data(), buffer.size());
  }
  return v;
}
}  // namespace

bool TExpToken::BooleanValue() const { return Read<int16_t>(value_) != 0; }
int16_t TExpToken::SmallIntValue() const { return Read<int16_t>(value_); }
int32_t TExpToken::IntegerValue() const { return Read<int32_t>(value_); }
double TExpToken::FloatValue() const { return Read<double>(value_); }
uint16_t TExpToken::WordValue() const { return Read<uint16_t>(value_); }
int64_t TExpToken::LargeIntValue() const { return Read<int64_t>(value_); }

}  // namespace ficha
