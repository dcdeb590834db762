/*
 * Groups result records by a sort key and computes their aggregates. For each input record,
 * TGroupTable::Find builds the key and returns the group's number; the first record of a new group
 * is copied, and one TAggregateState per column is created for it. Add feeds a column value into
 * that group's state. Finish puts the groups in key order, copies each group's first record into
 * the output and writes every aggregate result over it. RUNSUM accumulates across groups in that
 * order. Groups are tracked in a hash map when the key language is ANSI, and in an ordered map
 * otherwise.
 */
#include "sql/Grouping.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/LittleEndian.h"
#include "engine/data/RecordLayout.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/literal/Bcd.h"
#include "sql/ResultValues.h"

namespace ficha {

namespace {

bool FloatLike(uint8_t type) { return type == kFldFloat || type == kFldTimestamp; }

// Text and byte values compare their common prefix first, STRING through the language's collation
// and the others with memcmp; on a tie the shorter value sorts first, so "ab" comes before "abc".
int CompareValues(const TExpValue& a, const TExpValue& b, const TKeyLanguage& language) {
  if (IsText(a.type, a.subtype) || a.type == kFldBytes || a.type == kFldVarBytes) {
    const size_t n = std::min(a.s.size(), b.s.size());
    int c = a.type == kFldString
                ? language.CompareText(reinterpret_cast<const uint8_t*>(a.s.data()),
                                       reinterpret_cast<const uint8_t*>(b.s.data()),
                                       static_cast<int>(n))
                : std::memcmp(a.s.data(), b.s.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return a.s.size() < b.s.size() ? -1 : (a.s.size() > b.s.size() ? 1 : 0);
  }
  // A float or timestamp on either side makes both sides compare as long double, with an integer
  // side widened from its integer value.
  if (FloatLike(a.type) || FloatLike(b.type)) {
    const long double x = FloatLike(a.type) ? a.f : a.i;
    const long double y = FloatLike(b.type) ? b.f : b.i;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
}

// BCD and LARGEINT totals only have to fit int64_t; the other integer types must also pass
// FitsIntegerType for their own width.
bool IntegerFits(uint8_t type, __int128 v) {
  if (type == kFldBcd || type == kFldLargeInt) {
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
  }
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max() &&
         FitsIntegerType(type, static_cast<int64_t>(v));
}

}  // namespace

void TAggregateState::Add(TExpCode code, const TExpValue& value, const TKeyLanguage& language) {
  // Nulls are skipped entirely, so COUNT and AVG count only non-null values.
  if (value.is_null) return;
  ++count_;
  switch (code) {
    case TExpCode::kCount:
      return;
    case TExpCode::kMin:
    case TExpCode::kMax: {
      if (count_ > 1) {
        const int c = CompareValues(value, best_, language);
        // The first value is always kept; after that a value replaces it only when strictly
        // smaller for MIN or strictly larger for MAX, so on ties the earliest value stays.
        if (code == TExpCode::kMin ? c >= 0 : c <= 0) return;
      }
      best_ = value;
      // The value's text lives in the source record: keep a copy.
      best_text_.assign(value.s.data(), value.s.size());
      best_.s = best_text_;
      return;
    }
    default:
      break;
  }
  // Float-like and integer values go into separate totals, which Result combines as needed.
  if (FloatLike(value.type)) {
    float_total_ += value.f;
    float_seen_ = true;
  } else {
    int_total_ += value.i;
  }
}

void TAggregateState::Result(const TResultColumn& column, const TExpToken& node,
                             __int128* running_int, long double* running_float,
                             TExpValue* out) const {
  const TFieldDef& def = column.def;
  // The output starts as a null of the column's type and scale, so MIN, MAX and SUM over no values
  // stay null.
  out->SetNull(def.type);
  out->scale = def.decimals;
  switch (column.aggregate) {
    case TExpCode::kCount:
      out->SetInt(def.type, count_);
      return;
    case TExpCode::kMin:
    case TExpCode::kMax:
      if (count_ > 0) *out = best_;
      return;
    case TExpCode::kAvg: {
      if (FloatLike(def.type)) {
        const long double total = float_total_ + static_cast<long double>(int_total_);
        out->SetFloat(count_ == 0 ? 0.0 : static_cast<double>(total / count_));
        out->type = def.type;
      } else if (def.type == kFldBcd) {
        // Nearest ten-thousandth, half away from zero.
        __int128 q = count_ == 0 ? 0 : int_total_ / count_;
        if (count_ != 0) {
          __int128 r = int_total_ % count_;
          if (r < 0) r = -r;
          if (2 * r >= count_) q += int_total_ < 0 ? -1 : 1;
        }
        out->SetBcd(static_cast<int64_t>(q), def.decimals);
      } else {
        // Dates, times and integers: cut toward zero.
        const long double total = float_total_ + static_cast<long double>(int_total_);
        // The first result goes through long double; when no float value was added it is replaced
        // by exact integer division, so 7 over 2 gives 3.
        out->SetInt(def.type, count_ == 0 ? 0 : static_cast<int64_t>(total / count_));
        if (!float_seen_ && count_ != 0) {
          out->i = static_cast<int64_t>(int_total_ / count_);
        }
      }
      return;
    }
    default: {  // SUM, RUNSUM
      const bool running = column.aggregate == TExpCode::kRunSum;
      // A plain SUM with no values stays null, but RUNSUM still emits the running total so far.
      if (count_ == 0 && !running) return;
      if (FloatLike(def.type)) {
        long double total = float_total_ + static_cast<long double>(int_total_);
        // The group's total is added to the column's running total before it is written: group
        // totals 5 and 3 produce 5 and 8.
        if (running) total = *running_float += total;
        out->SetFloat(static_cast<double>(total));
        out->type = def.type;
      } else {
        __int128 total = int_total_;
        if (running) total = *running_int += total;
        // The overflow check uses the running total for RUNSUM and the group total for SUM, before
        // either is narrowed to int64_t.
        if (!IntegerFits(def.type, total)) RaiseExpOverflow(node, TExpErrorSettings());
        if (def.type == kFldBcd) {
          out->SetBcd(static_cast<int64_t>(total), def.decimals);
        } else {
          out->SetInt(def.type, static_cast<int64_t>(total));
        }
      }
      return;
    }
  }
}

// The key sits on the heap because the ordered index's comparator keeps a pointer to it. Hashing
// is used only when the language is ANSI.
TGroupTable::TGroupTable(const std::vector<TResultColumn>& columns,
                         const std::vector<TFieldDef>& defs, size_t record_size, TResultSortKey key,
                         const TKeyLanguage& language)
    : columns_(columns),
      defs_(defs),
      key_(std::make_unique<TResultSortKey>(std::move(key))),
      language_(language),
      hashed_(language.IsAnsi()),
      index_(TResultKeyLess{key_.get()}),
      rows_(record_size) {}

// The key is built into a reused buffer. An unseen key starts a new group whose number is the row
// count before the copy, so group numbers are 0, 1, 2 in order of first appearance.
size_t TGroupTable::Find(const uint8_t* record) {
  scratch_key_.resize(static_cast<size_t>(key_->KeySize()));
  key_->Build(record, reinterpret_cast<uint8_t*>(scratch_key_.data()));
  if (hashed_) {
    auto it = hash_index_.find(scratch_key_);
    if (it != hash_index_.end()) return it->second;
  } else {
    auto it = index_.find(scratch_key_);
    if (it != index_.end()) return it->second;
  }
  const size_t group = rows_.Count();
  rows_.AppendCopy(record);
  states_.emplace_back(columns_.size());
  if (hashed_) {
    hash_index_.emplace(scratch_key_, group);
  } else {
    index_.emplace(scratch_key_, group);
  }
  return group;
}

void TGroupTable::Add(size_t group, size_t column, const TExpValue& value) {
  states_[group][column].Add(columns_[column].aggregate, value, language_);
}

void TGroupTable::Finish(TResultRows& out) {
  // The groups in key order.
  if (hashed_) {
    // Hashed groups enter the ordered index only here; until now the hash map alone tracked them.
    for (auto& [key, group] : hash_index_) index_.emplace(key, group);
    hash_index_.clear();
  }
  // One running total per column, starting at zero and carried from group to group in key order.
  std::vector<__int128> running_int(columns_.size(), 0);
  std::vector<long double> running_float(columns_.size(), 0);
  std::string buffer;
  for (const auto& [key, group] : index_) {
    out.AppendCopy(rows_.Row(group));
    uint8_t* record = out.Row(out.Count() - 1);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const TResultColumn& column = columns_[c];
      if (column.aggregate == TExpCode::kNone) continue;
      const TAggregateState& state = states_[group][c];
      TExpValue value;
      state.Result(column, *column.tree, &running_int[c], &running_float[c], &value);
      WriteRecordValue(column.def, value, record, &buffer);
      // avg_count_field is a 1-based position in defs_, and zero means the column has no count
      // field; when set, the number of non-null values is written there as an integer.
      if (column.avg_count_field != 0) {
        TExpValue count;
        count.SetInt(kFldInteger, state.count());
        WriteRecordValue(defs_[column.avg_count_field - 1u], count, record, &buffer);
      }
    }
  }
}

}  // namespace ficha
