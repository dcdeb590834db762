// The restructure definitions of a table component: the fields and indexes
// a table is to have after RestructureTable, loaded from the table and
// changed by the caller. Plain objects; definition errors are raised as
// EDatabaseError with the texts below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/dataset/FieldType.h"

namespace ficha {

inline constexpr std::string_view kInvalidFieldSize = "Invalid field size";
inline constexpr std::string_view kDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr std::string_view kRestructureFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view kIndexNotFound = "Index '%s' not found";

class TRestructureFieldDefs;

// One field: name, type, size, its number in the old structure (0: new),
// the required flag and the four texts.
class TRestructureFieldDef {
 public:
  // Raises "Invalid field size" when size does not suit type: 1 to 250
  // for string, fixed-char, bytes and variable bytes, at most 32 for BCD,
  // 0 for every other type.
  TRestructureFieldDef(TRestructureFieldDefs* owner, std::string name, TFieldType type, int size);

  TRestructureFieldDefs* Owner() const { return owner_; }
  std::string Name;
  TFieldType DataType;
  int Size;
  int FieldNo = 0;
  bool Required = false;
  uint8_t Flags = 0;  // the second flag byte, carried as loaded
  std::string Description;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;

 private:
  TRestructureFieldDefs* owner_;
};

class TRestructureFieldDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TRestructureFieldDef& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
  const TRestructureFieldDef& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
  // Compared without regard to case; null when missing.
  TRestructureFieldDef* Find(std::string_view name) const;
  // Raises "Field '%s' not found".
  TRestructureFieldDef& ByName(std::string_view name) const;
  TRestructureFieldDef& Add(const std::string& name, TFieldType type, int size = 0);
  // position: 0-based place of the new field.
  TRestructureFieldDef& Insert(int position, const std::string& name, TFieldType type,
                               int size = 0);
  void Delete(int i);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TRestructureFieldDef>> items_;
};

// Index options.
inline constexpr uint8_t kIndexPrimary = 1;
inline constexpr uint8_t kIndexUnique = 2;
inline constexpr uint8_t kIndexDescending = 4;
inline constexpr uint8_t kIndexCaseInsensitive = 8;

struct TRestructureIndexDef {
  std::string Name;
  std::string Fields;  // field names separated by ";"
  uint8_t Options = 0;
  uint8_t Compression = 0;
};

class TRestructureIndexDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TRestructureIndexDef& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
  const TRestructureIndexDef& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  // Compared without regard to case; null when missing.
  TRestructureIndexDef* Find(std::string_view name);
  // Raises "Duplicate index name '%s'" for a name already present.
  TRestructureIndexDef& Add(const std::string& name, const std::string& fields, uint8_t options = 0,
                            uint8_t compression = 0);
  void Delete(int i);
  void Clear() { items_.clear(); }

 private:
  std::vector<TRestructureIndexDef> items_;
};

}  // namespace ficha
