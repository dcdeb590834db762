// TCursorColumns: the fields of a cursor's table as the expression language
// sees them, for filters evaluated record by record.
//
// Resolves column names (case-insensitively) against the cursor's field
// definitions and reads values from record buffers of the table's layout;
// blob fields are read whole through the cursor's blob operations (memo
// text as text, binary blobs as bytes). The text search of TEXTSEARCH and
// TEXTOCCURS is answered by the filter layer's word matching over the
// field's text.
//
// The cursor is not owned and must outlive this object. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/TextIndexSettings.h"
#include "lib/expr/ExpColumns.h"

namespace ficha {

class TDataCursor;

class TCursorColumns : public TExpColumnResolver, public TExpColumnReader {
 public:
  explicit TCursorColumns(TDataCursor* cursor);
  ~TCursorColumns() override;

  TCursorColumns(const TCursorColumns&) = delete;
  TCursorColumns& operator=(const TCursorColumns&) = delete;

  bool ResolveColumn(TExpToken& column) override;
  void ReadColumn(const TExpToken& column, const uint8_t* record, TExpValue* value) override;
  bool PlaceIntegerColumn(const TExpToken& column, TExpIntegerPlace* place) override;
  int32_t TextOccurrences(const TExpToken& function, std::string_view words,
                          const uint8_t* record) override;

 private:
  // The whole blob of field (1-based) of record into the field's buffer.
  std::string_view ReadBlob(int field, const uint8_t* record);

  TDataCursor* cursor_;
  std::vector<uint8_t> scratch_record_;
  std::vector<std::string> blob_text_;  // per field, reused
};

}  // namespace ficha
