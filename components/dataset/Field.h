// TField: one column of an open dataset, read and written in the forms a
// caller wants (text, integer, float, date, boolean). TFieldDefItem: what a
// dataset knows of a column before its fields exist.
//
// A field holds no value of its own: it asks its dataset for the value of
// the current row in the field type's native form (the bytes an engine
// record holds for it; see TDataSet::GetFieldData) and converts. The text
// forms follow the process settings (FormatSettings.h): integers in
// decimal, booleans "True"/"False", dates with the short date format,
// times with the long time format, floating point with the decimal
// separator; NULL reads as the empty text, 0, false or date 0.
//
// Fields belong to their dataset, which creates them at open and frees
// them at close. Copying is disabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/dataset/FieldType.h"
#include "components/dataset/FormatSettings.h"

namespace ficha {

class TDataSet;

struct TFieldDefItem {
  std::string name;
  TFieldType data_type = TFieldType::ftUnknown;
  int size = 0;       // characters of strings, bytes of byte fields, BCD scale
  int precision = 0;  // BCD: 32
  int field_no = 0;   // the engine's field number (1-based)
  bool required = false;
  bool read_only = false;
  int data_size = 0;  // bytes of the native value form
};

class TField {
 public:
  // REQUIRES: dataset outlives the field.
  TField(TDataSet* dataset, const TFieldDefItem& def, int index);

  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  const std::string& FieldName() const { return def_.name; }
  TFieldType DataType() const { return def_.data_type; }
  int Size() const { return def_.size; }
  int FieldNo() const { return def_.field_no; }
  // Position among the dataset's fields, from 0.
  int Index() const { return index_; }
  bool Required() const { return def_.required; }
  // Bytes of the native value form.
  int DataSize() const { return def_.data_size; }
  bool IsBlob() const { return IsBlobFieldType(def_.data_type); }

  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }
  // The text shown for the field (its name unless a description replaced it).
  const std::string& DisplayLabel() const {
    return display_label_.empty() ? def_.name : display_label_;
  }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  // "TABLE.FIELD" of the column the field comes from, when known.
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }

  bool IsNull() const;
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Each requires the dataset in edit or insert mode ("Table is not in edit
  // or insert mode.") and a field that may be modified ("Field %s cannot be
  // modified."); a text that does not read as the field's type raises
  // "'%s' is not a valid ... value". An empty text makes the field NULL.
  void SetAsString(std::string_view text);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  void Clear();

  // The native value form (DataSize bytes) into out; false for NULL.
  bool GetData(uint8_t* out) const;
  // Stores the native value form (null: NULL).
  void SetData(const uint8_t* value);

 private:
  // The value of a numeric, date or boolean field as a double/int64.
  bool ReadNumber(double* f, int64_t* i, bool* is_float) const;
  [[noreturn]] void ConversionError(std::string_view type_name, std::string_view text) const;

  TDataSet* dataset_;
  TFieldDefItem def_;
  int index_;
  bool read_only_ = false;
  std::string display_label_;
  std::string origin_;
};

}  // namespace ficha
