/*
 * Keeps the running state of one aggregate node over a group of rows. Add counts each non-NULL
 * value and folds it into one of three places: a 128-bit integer total, a long double float total,
 * or the best value so far for MIN and MAX. Result turns that state into a value typed as the
 * node, and ResultNode wraps it as a constant token from the pool. Reset clears the state between
 * groups.
 */
#include "lib/expr/ExpAggregate.h"

#include <cmath>
#include <limits>

#include "lib/expr/ExpTokenStack.h"
#include "lib/literal/Bcd.h"

namespace ficha {

namespace {

// Timestamps are totalled and compared together with floats.
bool FloatLike(uint8_t type) { return type == kFldFloat || type == kFldTimestamp; }

// Integer totals of the result type: integer, largeint or BCD's scaled int64.
bool TotalFits(uint8_t type, __int128 v) {
  // An integer result must fit 32 bits; largeint and scaled BCD totals must fit 64 bits.
  if (type == kFldInteger) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  }
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

}  // namespace

TExpAggregate::TExpAggregate(const TExpToken& node, TExpErrorSettings errors)
    : node_(node), errors_(std::move(errors)) {}

void TExpAggregate::Reset() {
  count_ = 0;
  int_total_ = 0;
  float_total_ = 0;
  best_ = TExpValue();
}

void TExpAggregate::Add(const TExpValue& value) {
  // NULLs are neither counted nor totalled.
  if (value.is_null) return;
  ++count_;
  switch (node_.code) {
    case TExpCode::kCount:
      return;
    case TExpCode::kMin:
    case TExpCode::kMax: {
      // The first value becomes the best without any comparison.
      if (count_ == 1) {
        best_ = value;
        return;
      }
      int c;
      // When either side is float-like, both are compared as long double. Ties keep the earlier
      // value.
      if (FloatLike(value.type) || FloatLike(best_.type)) {
        const long double a = FloatLike(value.type) ? value.f : value.i;
        const long double b = FloatLike(best_.type) ? best_.f : best_.i;
        c = a < b ? -1 : (a > b ? 1 : 0);
      } else {
        c = value.i < best_.i ? -1 : (value.i > best_.i ? 1 : 0);
      }
      if (node_.code == TExpCode::kMin ? c < 0 : c > 0) best_ = value;
      return;
    }
    default:
      break;
  }
  // SUM, RUNSUM, AVG.
  if (FloatLike(value.type)) {
    float_total_ += value.f;
    return;
  }
  int_total_ += value.i;
  const bool summing = node_.code != TExpCode::kAvg;
  // SUM and RUNSUM are checked after every value. An integer result holding 2147483647 overflows
  // when 1 more is added.
  if (summing && !TotalFits(node_.type, int_total_)) RaiseExpOverflow(node_, errors_);
  // AVG lets the integer total grow to 1024 times the int64 range before raising, because the
  // total is divided by the count later.
  if (!summing &&
      (int_total_ > std::numeric_limits<int64_t>::max() * static_cast<__int128>(1024) ||
       int_total_ < std::numeric_limits<int64_t>::min() * static_cast<__int128>(1024))) {
    RaiseExpOverflow(node_, errors_);
  }
}

void TExpAggregate::Result(TExpValue* out) const {
  const uint8_t type = node_.type;
  if (node_.code == TExpCode::kCount) {
    out->SetInt(kFldInteger, count_);
    return;
  }
  // With no non-NULL values, the result is a NULL carrying the node's type and scale.
  if (count_ == 0) {
    out->SetNull(type);
    out->scale = node_.scale;
    return;
  }
  switch (node_.code) {
    case TExpCode::kMin:
    case TExpCode::kMax:
      *out = best_;
      out->subtype = node_.subtype;
      return;
    case TExpCode::kAvg: {
      if (FloatLike(type)) {
        // Both totals are combined, so integer values added to a float average are included.
        const long double total = float_total_ + static_cast<long double>(int_total_);
        out->SetFloat(static_cast<double>(total / count_));
        out->type = type;
      } else {
        // BCD, dates and times: the mean rounded half away from zero.
        __int128 q = int_total_ / count_;
        // The remainder gives the rounding. For total 7 and count 2, q = 3 and r = 1, and 2·1 ≥ 2
        // gives 4. For total -7, truncation gives q = -3 and |r| = 1, so the result is -4.
        __int128 r = int_total_ % count_;
        if (r < 0) r = -r;
        if (2 * r >= count_) q += int_total_ < 0 ? -1 : 1;
        out->SetInt(type, static_cast<int64_t>(q));
        // The BCD mean then passes through RoundBcdScaled at the node's scale.
        if (type == kFldBcd) out->SetBcd(RoundBcdScaled(out->i, node_.scale), node_.scale);
      }
      out->subtype = node_.subtype;
      return;
    }
    default:  // SUM, RUNSUM
      if (FloatLike(type)) {
        out->SetFloat(static_cast<double>(float_total_));
        out->type = type;
      } else if (type == kFldBcd) {
        // The BCD total is already an int64 scaled to the node's scale.
        out->SetBcd(static_cast<int64_t>(int_total_), node_.scale);
      } else {
        out->SetInt(type, static_cast<int64_t>(int_total_));
      }
      out->subtype = node_.subtype;
      return;
  }
}

TExpTokenPtr TExpAggregate::ResultNode() const {
  TExpValue value;
  Result(&value);
  // The constant takes its text from the aggregate node and its value from Result.
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kConstant;
  node->text = node_.text;
  StoreValue(value, node.get());
  return node;
}

}  // namespace ficha
