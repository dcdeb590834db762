// What the text index "Sys Text" keeps for a record, and what changes in it
// when a record is inserted, modified or deleted.
//
// Record modification calls these after each change: the words of every
// text-indexed field of the old and new record give the keys to delete and
// the keys to insert (record number: the record's). A word that stays in a
// field with the same row identifier keeps its key. Memo fields are read by
// the caller (their text lives in the blob file); string fields are taken
// from the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/index/IndexHeader.h"
#include "engine/index/IndexKey.h"
#include "engine/index/TextIndexSettings.h"

namespace ficha {

// The text of one text-indexed field of a record.
struct TTextFieldText {
  uint16_t field = 0;
  std::string_view text;
};

// The keys ("Sys Text" key size each) to delete and to insert.
struct TTextKeyChanges {
  std::vector<std::vector<uint8_t>> removed;
  std::vector<std::vector<uint8_t>> added;
};

// The field numbers the text index covers (its slot's key fields).
std::vector<uint16_t> TextIndexedFields(const TIndexDef& text_slot);

// The text of a string field of record (up to its terminator; empty when
// null). REQUIRES: field is a string field of the record's table.
std::string_view StringFieldText(const uint8_t* record, const TFieldDef& field);

// The keys of the words of fields for row_id.
std::vector<std::vector<uint8_t>> TextIndexKeys(const TTextIndexSettings& settings,
                                                const TKeyLanguage& language, int32_t row_id,
                                                const std::vector<TTextFieldText>& fields);

// Between the old record (old_row_id, its fields; none for an insert) and
// the new one (none for a delete): the keys that go and the keys that come.
TTextKeyChanges TextIndexKeyChanges(const TTextIndexSettings& settings,
                                    const TKeyLanguage& language, int32_t old_row_id,
                                    const std::vector<TTextFieldText>& old_fields,
                                    int32_t new_row_id,
                                    const std::vector<TTextFieldText>& new_fields);

}  // namespace ficha
