// GROUP BY and aggregate-only queries: the rows of a query folded into one
// row per group while they are read.
//
// Each row's group is found by the sort key of its GROUP BY fields (the key
// SortRecords would sort on), so the groups come out in the order a sort of
// the ungrouped rows followed by merging equal runs gives, without keeping
// the ungrouped rows. An aggregate-only query is one group with an empty
// key, present even when no row comes.
//
// The aggregate rules: NULL values are skipped; COUNT counts the non-NULL
// values (COUNT(*) every row) and is 0 over none; SUM and MIN/MAX are NULL
// over none; AVG is 0 over none, else the sum divided by the count (a date
// or time average cut toward zero to whole days or milliseconds, a BCD
// average rounded to the nearest ten-thousandth before it is stored at the
// column's scale, float and timestamp averages exact); RUNSUM is the
// running total over the groups in their order. Each AVG column's hidden
// count column receives its count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/index/IndexKey.h"
#include "lib/expr/ExpValue.h"
#include "sql/ResultColumns.h"
#include "sql/ResultRows.h"

namespace ficha {

// The running state of one aggregate column within one group.
class TAggregateState {
 public:
  // value: the aggregate node's value for one row (its argument, 1 for
  // COUNT(*)).
  void Add(TExpCode code, const TExpValue& value, const TKeyLanguage& language);
  int64_t count() const { return count_; }
  // The group's result into *out (texts point into this state).
  // running: RUNSUM's total of the groups before (updated).
  void Result(const TResultColumn& column, const TExpToken& node, __int128* running_int,
              long double* running_float, TExpValue* out) const;

 private:
  int64_t count_ = 0;
  __int128 int_total_ = 0;
  long double float_total_ = 0;
  bool float_seen_ = false;
  TExpValue best_;
  std::string best_text_;
};

class TGroupTable {
 public:
  // key: over the GROUP BY fields of the result (no fields: one group).
  // columns, defs: the result columns and fields (not owned; outlive this
  // object).
  TGroupTable(const std::vector<TResultColumn>& columns, const std::vector<TFieldDef>& defs,
              size_t record_size, TResultSortKey key, const TKeyLanguage& language);
  TGroupTable(const TGroupTable&) = delete;
  TGroupTable& operator=(const TGroupTable&) = delete;

  // The group of record (a result record whose non-aggregate columns are
  // filled); a new group keeps a copy of record. Returns the group number.
  size_t Find(const uint8_t* record);
  // Adds one row's value of aggregate column `column` (index into columns).
  void Add(size_t group, size_t column, const TExpValue& value);
  size_t Count() const { return rows_.Count(); }

  // Appends the groups in key order to out, their aggregate columns and
  // AVG counts filled in. Raises the overflow error of a total beyond its
  // column's type.
  void Finish(TResultRows& out);

 private:
  const std::vector<TResultColumn>& columns_;
  const std::vector<TFieldDef>& defs_;
  std::unique_ptr<TResultSortKey> key_;
  TKeyLanguage language_;
  std::string scratch_key_;
  // With "ANSI Standard" keys are equal exactly when their bytes are, so a
  // hash finds groups; other languages compare through the sort key.
  bool hashed_;
  std::unordered_map<std::string, size_t> hash_index_;
  std::map<std::string, size_t, TResultKeyLess> index_;
  TResultRows rows_;
  std::vector<std::vector<TAggregateState>> states_;  // per group, per column
};

}  // namespace ficha
