// Preparation: a bound tree made ready for repeated evaluation, as a new
// tree of its own (the bound tree is left as it is).
//
//  - The right operand of a comparison, every function argument and every
//    operand of LIKE, IN and BETWEEN that holds no column (nor aggregate or
//    sub-select) is evaluated once. A comparison operand is then converted
//    to the type, size and scale of the value it is compared with, unless it
//    is NULL, a string, already of that type, or would change in the
//    conversion (`intcol < 2.5` keeps 2.5: the comparison stays exact).
//  - `=` and `<>` with a string constant on the right become prepared string
//    comparisons when the caller compares case-insensitively, or when the
//    constant ends in `*` (and has no other `*`): with partial comparison
//    allowed the `*`s are cut and only the rest is compared.
//  - LIKE and NOT LIKE with a constant pattern that has no `_` and no `%`
//    other than a run at its end become = and <> string comparisons: over
//    the part before the `%`s (a prefix test), or over the whole string when
//    there is no `%` (`'abcd' LIKE 'abc'` is False).
//  - A comparison, LIKE, IN or BETWEEN of UPPER(column) with UPPER(...)
//    operands only is marked case-insensitive (case_insensitive).
// Constant evaluation may raise what evaluation raises (ExpEvaluator.h).
// Parameters are constants here: their values are taken as they are when
// the tree is prepared, so a statement prepares again after setting them.
#pragma once

#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpToken.h"
#include "lib/lang/LanguageTable.h"

namespace ficha {

struct TExpPrepareSettings {
  bool whole_strings_only = true;  // SQL: a trailing `*` is an ordinary character
  bool case_insensitive = false;
  LanguageId language = kLanguageAnsiStandard;
  SortId sort = kSortDefault;
  TExpErrorSettings errors;
};

// A prepared copy of `bound`, owned by the caller. A sub-select's query
// stays owned by the bound tree, which must outlive the copy. reader (not owned, may be
// null) serves the functions that read tables when they are folded.
TExpTokenPtr PrepareExpression(const TExpToken& bound, TExpColumnReader* reader,
                               const TExpPrepareSettings& settings);

// A copy of one node without its operands and arguments (a sub-select's
// query is referred to, not copied).
TExpTokenPtr CopyExpNode(const TExpToken& node);

}  // namespace ficha
