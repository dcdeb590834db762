// Field values in a record buffer: every user of a cursor reads and writes
// them here, never by touching the record bytes itself, so that the null
// bytes, the character case and the auto-increment value stay right.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/Fichacn.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "lib/lang/CaseFolding.h"

namespace ficha {

// Field numbers are 1-based: 0, a negative number or one past the count raises
// FICHA_INVALIDFIELDNAME.
const TFieldDef& TDataCursor::FieldOf(int field) const {
  if (field < 1 || static_cast<size_t>(field) > fields_->size()) Raise(FICHA_INVALIDFIELDNAME);
  return (*fields_)[static_cast<size_t>(field) - 1];
}

bool TDataCursor::GetField(int field, const uint8_t* record, uint8_t* out) const {
  const TFieldDef& def = FieldOf(field);
  if (out != nullptr) std::memset(out, 0, def.phys_size);
  // A calculated field with offset 0 has no stored bytes: it is reported null with out left
  // zeroed.
  if (def.calculated && def.offset == 0) return true;
  const bool null = FieldIsNull(record, def);
  if (out != nullptr) {
    // A blob field hands out only its first block (or open buffer) word.
    const size_t n = def.type == kFldBlob ? 4 : def.phys_size;
    std::memcpy(out, FieldValue(record, def), n);
  }
  return null;
}

void TDataCursor::PutField(int field, uint8_t* record, const uint8_t* value,
                           bool blob_empty) const {
  const TFieldDef& def = FieldOf(field);
  if (def.calculated) return;
  WriteField(def, record, value, blob_empty);
  ComputeCalculatedFields(record);
}

void TDataCursor::WriteField(const TFieldDef& def, uint8_t* record, const uint8_t* value,
                             bool blob_empty) const {
  const bool auto_inc = IsAutoIncField(def.type, def.subtype);
  uint8_t* target = FieldValue(record, def);
  // Clearing an auto-increment field does nothing; any other field is zeroed and marked null.
  if (value == nullptr) {
    if (auto_inc) return;
    std::memset(target, 0, def.phys_size);
    SetFieldHasValue(record, def, false);
    return;
  }
  if (auto_inc) {
    // An auto-increment value goes into the record's row id, not into the field's bytes.
    SetRecordRowId(record, GetI32(value));
    return;
  }
  switch (def.type) {
    case kFldString: {
      const char* text = reinterpret_cast<const char*>(value);
      size_t length = strnlen(text, def.phys_size);
      while (length > 0 && text[length - 1] == ' ') --length;
      // Trailing spaces are dropped and the text cut to phys_size - 1 bytes; "AB  " is stored as
      // "AB", and an all-space text leaves the field null.
      length = std::min<size_t>(length, def.phys_size - 1u);
      std::string stored(text, length);
      if (def.char_case == kCaseUpper) {
        UpperCaseInPlace(language_id_, sort_id_, stored);
      } else if (def.char_case == kCaseLower) {
        LowerCaseInPlace(language_id_, sort_id_, stored);
      }
      std::memset(target, 0, def.phys_size);
      std::memcpy(target, stored.data(), stored.size());
      SetFieldHasValue(record, def, !stored.empty());
      return;
    }
    case kFldBlob: {
      const int32_t word = GetI32(value);
      PutI32(target, word);
      // A negative word has a value unless blob_empty says otherwise; any other word has one only
      // when non-zero.
      SetFieldHasValue(record, def, word < 0 ? !blob_empty : word != 0);
      return;
    }
    case kFldBoolean:
      // Any non-zero boolean is stored as 1.
      PutI16(target, GetI16(value) != 0 ? 1 : 0);
      SetFieldHasValue(record, def, true);
      return;
    default:
      std::memcpy(target, value, def.phys_size);
      SetFieldHasValue(record, def, true);
      return;
  }
}

}  // namespace ficha
