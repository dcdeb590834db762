// The calculated fields of a cursor (see TDataCursor::AddCalculatedField):
// their prepared expressions and the evaluator that computes them.
//
// Owned by the cursor; the column reader reads the cursor's table fields
// from whatever record buffer is being computed. Used from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/session/CursorColumns.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

class TDataCursor;

struct TCalculatedFields {
  // REQUIRES: cursor open; it outlives this object.
  explicit TCalculatedFields(TDataCursor* cursor);

  TCalculatedFields(const TCalculatedFields&) = delete;
  TCalculatedFields& operator=(const TCalculatedFields&) = delete;

  // Definitions as the cursor lists them after the table's fields; their
  // offsets follow the data record (set by the cursor whenever it lays out
  // its buffers).
  std::vector<TFieldDef> defs;
  std::vector<TExpTokenPtr> trees;  // one per definition
  TCursorColumns columns;
  TExpEvaluator evaluator;
  TExpValue value;
  std::string converted;  // text of a value converted to its field's type
};

}  // namespace ficha
