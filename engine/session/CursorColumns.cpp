/*
 * Binds expression column names to the cursor's table fields and reads their values out of record
 * buffers for record-by-record filters. Ordinary fields go through ReadRecordValue; a blob field
 * is opened, read whole and freed again on a scratch copy of the record, and its text is kept in a
 * per-field string. Integer-comparable fields can instead be handed out as fixed byte offsets, and
 * text-search functions are answered from the cursor's text search over the column's value.
 */
#include "engine/session/CursorColumns.h"

#include <cctype>
#include <cstring>

#include "common/EngineError.h"
#include "engine/data/BcdField.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "engine/session/FieldValues.h"
#include "engine/session/TableNames.h"
#include "engine/session/TextSearch.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

TCursorColumns::TCursorColumns(TDataCursor* cursor) : cursor_(cursor) {}

TCursorColumns::~TCursorColumns() = default;

// The first field whose name matches wins; false leaves the column unbound.
bool TCursorColumns::ResolveColumn(TExpToken& column) {
  for (const TFieldDef& f : cursor_->Fields()) {
    // The cursor's calculated fields are computed from the table's fields,
    // not the other way round.
    if (f.calculated && f.offset != 0) continue;
    if (!EqualIgnoringCase(f.name, column.column_name)) continue;
    BindColumnToField(f, column);
    return true;
  }
  return false;
}

std::string_view TCursorColumns::ReadBlob(int field, const uint8_t* record) {
  // One reused string per field, so the returned view stays valid until the same field is read
  // again.
  if (blob_text_.size() < cursor_->Fields().size()) blob_text_.resize(cursor_->Fields().size());
  std::string& text = blob_text_[static_cast<size_t>(field - 1)];
  text.clear();
  // Opening a blob marks the record's field; work on a copy. The calculated
  // fields' bytes are not needed (a record of a filter scan has none).
  scratch_record_.assign(cursor_->RecordBuffer().size(), 0);
  // Only the data record's bytes are copied; the rest of the scratch record stays zero.
  std::memcpy(scratch_record_.data(), record, cursor_->DataRecordSize());
  int64_t length = 0;
  int rc = cursor_->OpenBlob(field, scratch_record_.data(), TBlobOpenMode::kRead, false, &length);
  // The blob calls return negated statuses; -rc turns them back into the code Raise takes.
  if (rc != 0) cursor_->Raise(-rc, cursor_->Fields()[static_cast<size_t>(field - 1)].name);
  text.resize(static_cast<size_t>(length));
  int64_t copied = 0;
  if (length > 0)
    rc = cursor_->GetBlob(field, scratch_record_.data(), 0, length,
                          reinterpret_cast<uint8_t*>(text.data()), &copied);
  // Freed before any read error is raised, so no open entry is left behind in the cursor's list.
  cursor_->FreeBlob(field, scratch_record_.data());
  if (rc != 0) cursor_->Raise(-rc, cursor_->Fields()[static_cast<size_t>(field - 1)].name);
  // Shrinks to the bytes actually copied.
  text.resize(static_cast<size_t>(copied));
  return text;
}

void TCursorColumns::ReadColumn(const TExpToken& column, const uint8_t* record, TExpValue* value) {
  const TFieldDef& f = cursor_->Fields()[static_cast<size_t>(column.field_number - 1)];
  if (f.type == kFldBlob) {
    value->type = f.type;
    value->subtype = f.subtype;
    value->scale = f.decimals;
    value->i = 0;
    value->f = 0;
    value->s = {};
    value->is_null = FieldIsNull(record, f);
    if (!value->is_null) {
      value->SetText(f.type, ReadBlob(f.number, record));
      // An empty non-memo blob reads as NULL; an empty memo stays an empty text.
      if (!IsMemo(f.type, f.subtype)) value->is_null = value->s.empty();
    }
  } else {
    ReadRecordValue(f, record, value);
  }
  value->size = column.size;
}

bool TCursorColumns::PlaceIntegerColumn(const TExpToken& column, TExpIntegerPlace* place) {
  const TFieldDef& f = cursor_->Fields()[static_cast<size_t>(column.field_number - 1)];
  const int value_offset = FieldValueOffset(f);
  if (!ComparesAsInteger(f.type) || value_offset < 0) return false;
  place->type = f.type;
  // As FieldIsNull reads it: an autoincrement field is never NULL.
  place->null_offset = IsAutoIncField(f.type, f.subtype) ? -1 : f.offset;
  place->null_if_zero = true;
  place->value_offset = value_offset;
  return true;
}

int32_t TCursorColumns::TextOccurrences(const TExpToken& function, std::string_view words,
                                        const uint8_t* record) {
  // args[1] is the searched column.
  if (function.args.size() < 2 || !function.args[1]->IsColumn()) return 0;
  TExpValue text;
  ReadColumn(*function.args[1], record, &text);
  const TTextSearch& search = TextSearchOf(*cursor_);
  // TEXTSEARCH yields 1 or 0; any other code counts occurrences. A NULL column is searched as
  // empty text.
  return function.code == TExpCode::kTextSearch
             ? (search.RecordMatches(words, text.is_null ? std::string_view() : text.s) ? 1 : 0)
             : search.Occurrences(words, text.is_null ? std::string_view() : text.s);
}

}  // namespace ficha
