// Questions that filters and the SQL optimiser ask of an expression tree.
// All walk the operands, arguments and nothing else (a sub-select's own
// columns are its query's business).
#pragma once

#include "lib/expr/ExpToken.h"

namespace ficha {

// Whether the tree holds a column reference (the `*` node counts).
bool ContainsColumn(const TExpToken& node);

// Whether the tree holds a column reference that is not inside an aggregate.
bool ContainsColumnOutsideAggregates(const TExpToken& node);

// The first column node met depth first (left before right, arguments in
// order), or null.
const TExpToken* FirstColumn(const TExpToken& node);

// An OR node, or NOT directly over an OR.
bool IsOrNode(const TExpToken& node);

// An AND node, or NOT directly over an AND.
bool IsAndNode(const TExpToken& node);

// Whether the tree holds a NOT operator (NOT LIKE, NOT IN and NOT BETWEEN
// are predicates of their own and do not count).
bool ContainsNot(const TExpToken& node);

}  // namespace ficha
