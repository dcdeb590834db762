/*
 * Turns a record's text-indexed fields into "Sys Text" keys and works out which keys change
 * between two versions of a record. TextIndexKeys splits each field's text with the settings and
 * builds one fixed-size key per word, holding the field and the row identifier. It returns the
 * keys sorted and without repeats. TextIndexKeyChanges builds the old and new key sets this way
 * and compares them.
 */
#include "engine/index/TextIndexWords.h"

#include <algorithm>
#include <cstring>

#include "engine/data/RecordLayout.h"

namespace ficha {

std::vector<uint16_t> TextIndexedFields(const TIndexDef& text_slot) {
  std::vector<uint16_t> fields;
  // Stops at field_count or kMaxKeyFields, whichever is smaller; a zero field number is skipped.
  for (int i = 0; i < text_slot.field_count && i < kMaxKeyFields; ++i)
    if (text_slot.field_numbers[static_cast<size_t>(i)] != 0)
      fields.push_back(text_slot.field_numbers[static_cast<size_t>(i)]);
  return fields;
}

std::string_view StringFieldText(const uint8_t* record, const TFieldDef& field) {
  if (FieldIsNull(record, field)) return {};
  const char* text = reinterpret_cast<const char*>(FieldValue(record, field));
  // strnlen stops at phys_size, so a text that fills the field without a terminator does not run
  // past it.
  return std::string_view(text, strnlen(text, field.phys_size));
}

std::vector<std::vector<uint8_t>> TextIndexKeys(const TTextIndexSettings& settings,
                                                const TKeyLanguage& language, int32_t row_id,
                                                const std::vector<TTextFieldText>& fields) {
  std::vector<std::vector<uint8_t>> keys;
  for (const TTextFieldText& f : fields) {
    for (const std::string& word : settings.SplitWords(f.text, language)) {
      std::vector<uint8_t> key(kSysTextKeySize);
      TKeyDescriptor::BuildTextKey(f.field, word, row_id, key.data());
      keys.push_back(std::move(key));
    }
  }
  // Sorting and removing repeats give the ordered, distinct input that std::set_difference below
  // relies on.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TTextKeyChanges TextIndexKeyChanges(const TTextIndexSettings& settings,
                                    const TKeyLanguage& language, int32_t old_row_id,
                                    const std::vector<TTextFieldText>& old_fields,
                                    int32_t new_row_id,
                                    const std::vector<TTextFieldText>& new_fields) {
  const auto before = TextIndexKeys(settings, language, old_row_id, old_fields);
  const auto after = TextIndexKeys(settings, language, new_row_id, new_fields);
  TTextKeyChanges changes;
  // Example: before {A, B}, after {B, C} gives removed {A} and added {C}; B stays untouched.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(changes.removed));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(changes.added));
  return changes;
}

}  // namespace ficha
