/*
 * Builds and edits the field and index lists that a restructure is to apply. A field definition
 * checks its size against its type when it is made, and lookups go by name without regard to ASCII
 * case. A missing field or a duplicate index name raises EDatabaseError with the header's message
 * text, filled in by Raise.
 */
#include "components/RestructureDefs.h"

#include "common/EngineError.h"
#include "components/NameCompare.h"

namespace ficha {
namespace {

// Fills only the first "%s" of text with name, so Raise(kDuplicateIndexName, "ByDate") gives
// "Duplicate index name 'ByDate'". A text without "%s" is raised as it stands.
[[noreturn]] void Raise(std::string_view text, std::string_view name = {}) {
  std::string message(text);
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, name);
  throw EDatabaseError(message);
}

// Examples: a string of size 250 passes and 251 or 0 fails; BCD takes 0 to 32; any other type
// passes only with size 0.
bool SizeFits(TFieldType type, int size) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
      return size >= 1 && size <= 250;
    case TFieldType::ftBCD:
      return size >= 0 && size <= 32;
    default:
      return size == 0;
  }
}

}  // namespace

TRestructureFieldDef::TRestructureFieldDef(TRestructureFieldDefs* owner, std::string name,
                                           TFieldType type, int size)
    : Name(std::move(name)), DataType(type), Size(size), owner_(owner) {
  // The check runs in the constructor, so a bad size throws inside make_unique in Insert before
  // anything is added to the list.
  if (!SizeFits(type, size)) Raise(kInvalidFieldSize);
}

TRestructureFieldDef* TRestructureFieldDefs::Find(std::string_view name) const {
  for (const auto& f : items_) {
    if (EqualIgnoringAsciiCase(f->Name, name)) return f.get();
  }
  return nullptr;
}

TRestructureFieldDef& TRestructureFieldDefs::ByName(std::string_view name) const {
  TRestructureFieldDef* def = Find(name);
  if (def == nullptr) Raise(kRestructureFieldNotFound, name);
  return *def;
}

TRestructureFieldDef& TRestructureFieldDefs::Add(const std::string& name, TFieldType type,
                                                 int size) {
  return Insert(Count(), name, type, size);
}

TRestructureFieldDef& TRestructureFieldDefs::Insert(int position, const std::string& name,
                                                    TFieldType type, int size) {
  auto def = std::make_unique<TRestructureFieldDef>(this, name, type, size);
  // Clamps position into 0..Count. Insert(-3, ...) puts the field first, and Insert(99, ...) on a
  // list of 4 makes it the fifth.
  const size_t at = std::min(static_cast<size_t>(std::max(position, 0)), items_.size());
  return **items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(def));
}

void TRestructureFieldDefs::Delete(int i) { items_.erase(items_.begin() + i); }

TRestructureIndexDef* TRestructureIndexDefs::Find(std::string_view name) {
  for (TRestructureIndexDef& d : items_) {
    if (EqualIgnoringAsciiCase(d.Name, name)) return &d;
  }
  return nullptr;
}

TRestructureIndexDef& TRestructureIndexDefs::Add(const std::string& name, const std::string& fields,
                                                 uint8_t options, uint8_t compression) {
  // Only names are checked, without regard to case: adding 'main' after 'MAIN' raises, while two
  // indexes over the same fields are accepted.
  if (Find(name) != nullptr) Raise(kDuplicateIndexName, name);
  items_.push_back({name, fields, options, compression});
  return items_.back();
}

void TRestructureIndexDefs::Delete(int i) { items_.erase(items_.begin() + i); }

}  // namespace ficha
