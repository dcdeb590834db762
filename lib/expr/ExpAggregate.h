// TExpAggregate: the running state of one aggregate (COUNT, SUM, RUNSUM,
// AVG, MIN, MAX) over the rows of a group, for the SELECT executor.
//
// The executor evaluates the aggregate node for each row (which yields the
// argument's value, or 1 for COUNT(*)) and adds the value here; NULL values
// are skipped. COUNT gives the number of values added (0 for none); the
// others give NULL for no values. SUM and RUNSUM total in the node's bound
// type (integer for smallint and word, largeint for integer) and raise the
// overflow error beyond it; AVG of integer types is a float, of BCD a BCD
// rounded to its scale, of dates and times the rounded mean. RUNSUM's
// result after each row is the running total.
#pragma once

#include <cstdint>

#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

class TExpAggregate {
 public:
  // REQUIRES: node is a bound aggregate node; it must outlive this object.
  TExpAggregate(const TExpToken& node, TExpErrorSettings errors = {});

  TExpAggregate(const TExpAggregate&) = delete;
  TExpAggregate& operator=(const TExpAggregate&) = delete;

  // Forgets every value (a new group).
  void Reset();
  void Add(const TExpValue& value);
  // The aggregate of the values added so far, typed as the node.
  void Result(TExpValue* out) const;
  // The same as a constant node from the pool.
  TExpTokenPtr ResultNode() const;

  int64_t count() const { return count_; }

 private:
  const TExpToken& node_;
  TExpErrorSettings errors_;
  int64_t count_ = 0;
  __int128 int_total_ = 0;  // integer types, BCD (scaled), dates and times
  long double float_total_ = 0;
  TExpValue best_;  // MIN and MAX
};

}  // namespace ficha
