// Assigning values to the target columns of INSERT and UPDATE.
//
// At preparation a value that is a constant of another type than its target
// column is settled once (SettleConstant): a string for a date, time or
// timestamp column becomes that temporal value, any other constant must be
// comparable with the column by `=`.
//
// At execution TValueAssigner writes one evaluated value into a field of a
// record buffer: NULL makes the field NULL, a BLOB column receives the
// value's bytes through the cursor's blob buffers, anything else is
// converted to the column's type, size and scale with the literal formats
// (numbers with `.`, booleans TRUE/FALSE). A string longer than its column
// is cut to the column's size (then its trailing blanks go); floats and BCD
// go into integer columns truncated toward zero; a number outside the
// column's range, a number or date whose text does not fit a string column,
// or a text that does not read raise the type-mismatch message naming the
// column, so that nothing ever wraps or is silently cut to another value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/FieldDef.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

class TDataCursor;

// Settles the bound value tree `value` for its target column `field` (see
// above). context: the context phrase of the statement's values ("insert
// values", "update values"); errors are engine error 11949 naming table.
void SettleConstant(TExpToken& value, const TFieldDef& field, std::string_view table,
                    std::string_view context);

// Writes values into records of one cursor's table. The cursor is not owned
// and outlives the assigner. Used by one statement's execution; not
// copyable (it keeps scratch buffers).
class TValueAssigner {
 public:
  // statement: "INSERT" or "UPDATE", named in the type-mismatch message.
  TValueAssigner(TDataCursor& cursor, std::string_view statement);
  TValueAssigner(const TValueAssigner&) = delete;
  TValueAssigner& operator=(const TValueAssigner&) = delete;

  // Writes value into field of record (a record buffer of the cursor's
  // table). A BLOB field is opened as a temporary buffer of the cursor,
  // which the next post writes and releases (or ReleaseOpenBlobs drops).
  void Assign(const TFieldDef& field, const TExpValue& value, uint8_t* record);

 private:
  [[noreturn]] void RaiseMismatch(const TFieldDef& field, const TExpValue& value);
  void AssignBlob(const TFieldDef& field, const TExpValue& value, uint8_t* record);

  TDataCursor& cursor_;
  std::string statement_;
  std::string convert_buffer_;
  std::string text_buffer_;
  std::string field_bytes_;
};

}  // namespace ficha
