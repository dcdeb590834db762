// An in-memory record of typed fields for the expression tests, the fuzz
// target and the evaluation benchmark: it resolves column names and reads
// values, standing in for the engine's cursors.
//
// Record layout: per field one null byte (1 = NULL) and then the value:
//   string, memo      `size` bytes of zero-terminated text
//   bytes             `size` raw bytes
//   BCD               int64 scaled by 10,000 (not the packed form)
//   others            their value layout (ExpToken.h)
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/expr/ExpColumns.h"
#include "lib/literal/Bcd.h"

namespace ficha {

class TTestRecord : public TExpColumnResolver, public TExpColumnReader {
 public:
  struct Field {
    std::string name;
    uint8_t type;
    uint8_t subtype;
    int32_t size;  // value bytes in the record
    int32_t scale;
    size_t offset;
  };

  // Adds a field; `size` is the declared size for strings (length + 1),
  // bytes and memos, ignored for fixed types. Returns its field number.
  int AddField(std::string name, uint8_t type, int32_t size = 0, uint8_t subtype = kSubNone,
               int32_t scale = 0) {
    int32_t bytes = type == kFldBcd ? 8 : FixedValueSize(type);
    if (type == kFldString || type == kFldBlob || type == kFldBytes) bytes = size;
    fields_.push_back(Field{std::move(name), type, subtype, bytes, scale, record_size_});
    record_size_ += 1 + static_cast<size_t>(bytes);
    return static_cast<int>(fields_.size());
  }

  size_t RecordSize() const { return record_size_; }
  const std::vector<Field>& Fields() const { return fields_; }
  // A record with every field NULL.
  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> record(record_size_, 0);
    for (const Field& f : fields_) record[f.offset] = 1;
    return record;
  }

  void SetNull(std::vector<uint8_t>& record, int field) const {
    const Field& f = fields_[field - 1];
    std::fill_n(record.begin() + static_cast<long>(f.offset), 1 + f.size, 0);
    record[f.offset] = 1;
  }
  void SetText(std::vector<uint8_t>& record, int field, std::string_view text) const {
    const Field& f = fields_[field - 1];
    SetNull(record, field);
    record[f.offset] = 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(f.size) - 1);
    std::memcpy(record.data() + f.offset + 1, text.data(), n);
  }
  // Integer types, boolean, date, time and BCD (scaled).
  void SetInt(std::vector<uint8_t>& record, int field, int64_t value) const {
    const Field& f = fields_[field - 1];
    record[f.offset] = 0;
    std::memcpy(record.data() + f.offset + 1, &value, static_cast<size_t>(f.size));
  }
  void SetFloat(std::vector<uint8_t>& record, int field, double value) const {
    const Field& f = fields_[field - 1];
    record[f.offset] = 0;
    std::memcpy(record.data() + f.offset + 1, &value, sizeof value);
  }

  bool ResolveColumn(TExpToken& column) override {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Field& f = fields_[i];
      if (f.name.size() == column.column_name.size() &&
          std::equal(f.name.begin(), f.name.end(), column.column_name.begin(),
                     [](char a, char b) { return std::toupper(a) == std::toupper(b); })) {
        column.field_number = static_cast<int32_t>(i + 1);
        column.type = f.type;
        column.subtype = f.subtype;
        column.size = f.type == kFldBcd ? kBcdSize : f.size;
        column.scale = f.scale;
        return true;
      }
    }
    return false;
  }

  bool PlaceIntegerColumn(const TExpToken& column, TExpIntegerPlace* place) override {
    const Field& f = fields_[static_cast<size_t>(column.field_number - 1)];
    if (!ComparesAsInteger(f.type)) return false;
    place->type = f.type;
    place->null_offset = static_cast<int32_t>(f.offset);
    place->null_if_zero = false;  // this layout's null byte is 1 for NULL
    place->value_offset = static_cast<int32_t>(f.offset + 1);
    return true;
  }

  void ReadColumn(const TExpToken& column, const uint8_t* record, TExpValue* value) override {
    const Field& f = fields_[static_cast<size_t>(column.field_number - 1)];
    const uint8_t* p = record + f.offset + 1;
    value->type = f.type;
    value->subtype = f.subtype;
    value->size = column.size;
    value->scale = f.scale;
    if (record[f.offset] != 0) {
      value->is_null = true;
      value->s = {};
      return;
    }
    value->is_null = false;
    switch (f.type) {
      case kFldString:
      case kFldBlob: {
        const char* text = reinterpret_cast<const char*>(p);
        value->SetText(f.type, std::string_view(text, strnlen(text, static_cast<size_t>(f.size))));
        break;
      }
      case kFldBytes:
        value->s = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(f.size));
        break;
      case kFldFloat:
      case kFldTimestamp:
        std::memcpy(&value->f, p, sizeof(double));
        break;
      case kFldBoolean:
      case kFldSmallInt: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        value->i = v;
        break;
      }
      case kFldWord: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        value->i = v;
        break;
      }
      case kFldInteger:
      case kFldDate:
      case kFldTime: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        value->i = v;
        break;
      }
      default: {  // largeint, BCD
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        value->i = v;
        break;
      }
    }
  }

 private:
  std::vector<Field> fields_;
  size_t record_size_ = 0;
};

}  // namespace ficha
