/*
 * Builds query parameters and finds them in SQL text. Each TParam keeps its value in one of three
 * slots (text, integer, number), chosen by the setter or field type, and SetBound records the type
 * and the bound and null flags afterwards. TParams owns its parameters through unique_ptr, so a
 * reference from Add or a pointer from FindParam stays valid while more are added, until Clear.
 * ParseSqlParams rewrites the text and adds one parameter per occurrence.
 */
#include "components/dataset/Params.h"

#include "components/NameCompare.h"
#include "components/dataset/Field.h"

namespace ficha {

// Every setter ends here, so a NULL set through Clear also counts as bound.
void TParam::SetBound(TFieldType type, bool is_null) {
  data_type_ = type;
  bound_ = true;
  is_null_ = is_null;
}

void TParam::SetAsString(std::string_view text) {
  text_ = std::string(text);
  SetBound(TFieldType::ftString, false);
}

void TParam::SetAsMemo(std::string_view text) {
  text_ = std::string(text);
  SetBound(TFieldType::ftMemo, false);
}

void TParam::SetAsInteger(int32_t value) {
  integer_ = value;
  SetBound(TFieldType::ftInteger, false);
}

void TParam::SetAsLargeInt(int64_t value) {
  integer_ = value;
  SetBound(TFieldType::ftLargeint, false);
}

void TParam::SetAsFloat(double value) {
  number_ = value;
  SetBound(TFieldType::ftFloat, false);
}

void TParam::SetAsBoolean(bool value) {
  integer_ = value ? 1 : 0;
  SetBound(TFieldType::ftBoolean, false);
}

void TParam::SetAsDate(TDateTime value) {
  number_ = value;
  SetBound(TFieldType::ftDate, false);
}

void TParam::SetAsDateTime(TDateTime value) {
  number_ = value;
  SetBound(TFieldType::ftDateTime, false);
}

// The value slots are zeroed so that no stale value survives; the type stays as it was.
void TParam::Clear() {
  text_.clear();
  integer_ = 0;
  number_ = 0;
  SetBound(data_type_, true);
}

void TParam::Assign(const TParam& other) {
  data_type_ = other.data_type_;
  bound_ = other.bound_;
  is_null_ = other.is_null_;
  text_ = other.text_;
  integer_ = other.integer_;
  number_ = other.number_;
}

void TParam::AssignField(const TField& field) {
  const TFieldType type = field.DataType();
  if (field.IsNull()) {
    // Set before Clear, because Clear keeps whatever type is current.
    data_type_ = type;
    Clear();
    return;
  }
  // Integer-like types land in integer_, floating, currency, BCD and date/time types in number_,
  // and every other type as text.
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftBoolean:
      integer_ = field.AsLargeInt();
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      number_ = field.AsFloat();
      break;
    default:
      text_ = field.AsString();
      break;
  }
  SetBound(type, false);
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_) {
    // The first match wins, so for a name used twice this returns its first occurrence.
    if (EqualIgnoringAsciiCase(p->Name(), name)) return p.get();
  }
  return nullptr;
}

TParam& TParams::Add(const std::string& name) {
  items_.push_back(std::make_unique<TParam>(name));
  return *items_.back();
}

// Example: "WHERE id = :id AND s = ':x'" returns "WHERE id = ? AND s = ':x'" and adds one
// parameter, id.
std::string ParseSqlParams(std::string_view text, TParams* params) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Text between quotes and parameters goes over as it is, a run at a time.
    const size_t special = text.find_first_of("'\"`:", i);
    if (special == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, special - i));
    i = special;
    const char c = text[i];
    if (c != ':') {
      // A quoted run, to its closing quote (or the end of the text).
      const size_t close = text.find(c, i + 1);
      // An unclosed quote copies everything to the end of the text.
      const size_t end = close == std::string_view::npos ? text.size() : close + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == ':') {
      out += ':';
      i += 2;
      continue;
    }
    // A parameter name, quoted or up to a delimiter.
    std::string name;
    size_t j = i + 1;
    // For example, :"my param" yields the name my param; an unclosed quote takes the rest of the
    // text.
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
      const char q = text[j++];
      while (j < text.size() && text[j] != q) name += text[j++];
      if (j < text.size()) ++j;
    } else {
      while (j < text.size()) {
        const char d = text[j];
        if (d == ' ' || d == ',' || d == ';' || d == ')' || d == '\r' || d == '\n' || d == '\t')
          break;
        name += d;
        ++j;
      }
    }
    // A ':' before a delimiter or at the end names nothing and stays as it is.
    if (name.empty()) {
      out += c;
      ++i;
      continue;
    }
    // A null params only rewrites the text.
    if (params != nullptr) params->Add(name);
    out += '?';
    i = j;
  }
  return out;
}

}  // namespace ficha
