// Values of result records: a field of a record in a table's layout read
// into an expression value and written from one. Result rows are built and
// merged in memory in the result table's own record layout, so that these
// two are the only translation between the expression language and rows.
//
// Blob fields are not read or written here (their values live in the blob
// file); callers keep them apart.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/session/FieldValues.h"
#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

// A field is read into an expression value by the engine's ReadRecordValue.

// Writes value (converted to the field's type; strings cut to the field's
// size) into record; a NULL value clears the field. False when the value
// does not convert to the field's type (the field is then left NULL).
// REQUIRES: def is not a blob field.
bool WriteRecordValue(const TFieldDef& def, const TExpValue& value, uint8_t* record,
                      std::string* buffer);

// The columns of a result record for expressions evaluated on result rows
// (HAVING): names resolve against the result fields (without regard to
// case), values are read from the record the evaluator is given. fields is
// not owned and must outlive this object.
class TResultRecordColumns : public TExpColumnResolver, public TExpColumnReader {
 public:
  explicit TResultRecordColumns(const std::vector<TFieldDef>* fields) : fields_(fields) {}
  bool ResolveColumn(TExpToken& column) override;
  void ReadColumn(const TExpToken& column, const uint8_t* record, TExpValue* value) override;

 private:
  const std::vector<TFieldDef>* fields_;
};

}  // namespace ficha
