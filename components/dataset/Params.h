// TParam, TParams: the parameters of a query's SQL text, and the rule that
// finds them in the text.
//
// A ":" outside quotes that is not followed by a second ":" starts a
// parameter name that runs to a blank, ",", ";", ")", CR, LF or the end of
// the text (a quoted name runs to its closing quote); "::" stands for one
// ":". Text between single, double or back quotes is not examined, so a
// literal such as '2013-08-01 00:00:00' stays as it is.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/dataset/FieldType.h"
#include "components/dataset/FormatSettings.h"

namespace ficha {

class TField;

// One parameter: its name, type and value. The value is kept as the caller
// gave it; the type follows the last setter used.
class TParam {
 public:
  explicit TParam(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type) { data_type_ = type; }
  // Whether a value was given (SetAs...), NULL included.
  bool Bound() const { return bound_; }
  bool IsNull() const { return is_null_; }

  void SetAsString(std::string_view text);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(TDateTime value);
  void SetAsDateTime(TDateTime value);
  void SetAsMemo(std::string_view text);
  // NULL of the current type.
  void Clear();
  // The value of a master's field, with its type.
  void AssignField(const TField& field);
  // Value and type of another parameter.
  void Assign(const TParam& other);

  const std::string& AsString() const { return text_; }
  int64_t AsLargeInt() const { return integer_; }
  double AsFloat() const { return number_; }

 private:
  void SetBound(TFieldType type, bool is_null);

  std::string name_;
  TFieldType data_type_ = TFieldType::ftUnknown;
  bool bound_ = false;
  bool is_null_ = true;
  std::string text_;     // strings, memos, bytes
  int64_t integer_ = 0;  // integers, booleans
  double number_ = 0;    // floats, dates and times (TDateTime)
};

class TParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
  const TParam& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
  // Compared without regard to case; null when missing.
  TParam* FindParam(std::string_view name) const;
  TParam& Add(const std::string& name);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

// Parses the parameters out of text: appends one parameter per occurrence
// (a name used twice appears twice, as positions are bound in order) and
// returns the text with each parameter replaced by "?" and "::" by ":".
std::string ParseSqlParams(std::string_view text, TParams* params);

}  // namespace ficha
