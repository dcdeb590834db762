/*
 * Plans and runs a filter over a bitmap of candidate records, using table indexes where a
 * condition allows. Compile walks the expression tree depth first through Optimize and gives every
 * node a TNode with a level (2 answered wholly through an index, 1 partly, 0 record by record), an
 * estimate and a cost. It then sorts the entries by node address so NodeOf can binary-search them.
 * DescribeLeaf turns leaves into key ranges; TLeafBuilder serves it by writing a constant into a
 * zeroed scratch record and letting the index build the key. Evaluate and CountThroughIndex must
 * follow Compile on the same tree, since nodes are found by address and Compile may swap AND
 * operands.
 */
#include "engine/session/FilterPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "engine/session/TextSearch.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "lib/bitmap/RecordsBitmapStack.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpIntegerProgram.h"
#include "lib/literal/Bcd.h"

namespace ficha {

namespace {

bool IsComparison(TExpCode code) {
  switch (code) {
    case TExpCode::kEqual:
    case TExpCode::kNotEqual:
    case TExpCode::kLess:
    case TExpCode::kGreater:
    case TExpCode::kLessOrEqual:
    case TExpCode::kGreaterOrEqual:
      return true;
    default:
      return false;
  }
}

// The column a leaf tests: the node itself, or the argument of UPPER.
const TExpToken* TestedColumn(const TExpToken& node, bool* upper) {
  *upper = false;
  // The all-columns node names no single field, so only a plain column qualifies; UPPER qualifies
  // only with one column argument, and upper then tells the caller the field is seen folded.
  if (node.IsColumn() && !node.IsAllColumns()) return &node;
  if (node.node_class == TExpNodeClass::kFunction && node.code == TExpCode::kUpper &&
      node.args.size() == 1 && node.args[0]->IsColumn()) {
    *upper = true;
    return node.args[0].get();
  }
  return nullptr;
}

// One key range of a leaf's scan; an empty key is an open bound.
struct TKeyRange {
  // These are key bytes as the index builds them; the first byte sets NULL (0) apart from a value
  // (1), as NullRange and the one-byte low bound {1} of a less-than scan show.
  std::vector<uint8_t> low, high;
  // These say how many leading key bytes a bound compares and whether keys equal over those bytes
  // are left out; e.g. a three-character prefix compares n = 4 bytes, the marker plus three.
  int low_n = 0, high_n = 0;
  bool low_strict = false, high_strict = false;
};

// What a level-2 leaf scans: the union of ranges, complemented when negate.
struct TLeafScan {
  std::vector<TKeyRange> ranges;
  bool negate = false;
  bool text = false;  // TEXTSEARCH: words and field below
  std::string words;
  int field = 0;
};

class TLeafBuilder {
 public:
  // The builder holds references to the cursor and the field, so it must not outlive either;
  // record_ is a scratch record reused by each ValueKey call.
  TLeafBuilder(TDataCursor& cursor, int index, const TFieldDef& field, bool upper)
      : cursor_(cursor), index_(index), field_(field), upper_(upper) {}

  // The key of a constant in this index over its first key field (prefix:
  // the first `partial` characters only). False when the index cannot
  // answer for this constant.
  bool ValueKey(const TExpToken& constant, int partial, std::vector<uint8_t>* key, int* n) {
    if (!constant.IsConstant() || constant.is_null) return false;
    const TKeyDescriptor& keys = cursor_.IndexKeys(index_);
    if (keys.Parts().empty()) return false;
    // A locale orders whole words: the first characters of a key are no
    // range of it, so prefixes are only looked up in byte order.
    if (partial > 0 && !keys.Language().IsAnsi()) return false;
    // A zeroed record of the cursor's size leaves every other field zero, so the key built below
    // differs only in the tested field.
    record_.assign(cursor_.RecordBuffer().size(), 0);
    uint8_t* value = FieldValue(record_.data(), field_);
    if (value == nullptr) return false;
    if (field_.type == kFldString) {
      if (constant.type != kFldString) return false;
      const std::string_view text = constant.StringValue();
      // Empty text is NULL to the expression language, so it has no value key; the text also needs
      // room for a terminating zero, e.g. a 10-byte field takes at most 9 characters.
      if (text.empty() || text.size() + 1 > field_.phys_size) return false;
      // UPPER(field) only yields folded text, so a constant that folding changes could match
      // nothing through this index and is left to record-by-record evaluation.
      if (upper_) {
        std::string folded(text);
        keys.Language().FoldUpper(folded);
        if (folded != text) return false;
      }
      std::memcpy(value, text.data(), text.size());
    } else {
      // No conversion is done: the constant must already have the field's type, and byte fields,
      // blobs and UPPER over a non-string are not keyed here.
      if (constant.type != field_.type || field_.type == kFldBlob || field_.type == kFldBytes ||
          field_.type == kFldVarBytes || upper_)
        return false;
      switch (field_.type) {
        case kFldBoolean:
          PutU16(value, constant.BooleanValue() ? 1 : 0);
          break;
        case kFldSmallInt:
          PutI16(value, constant.SmallIntValue());
          break;
        case kFldWord:
          PutU16(value, constant.WordValue());
          break;
        case kFldInteger:
        case kFldDate:
        case kFldTime:
          PutI32(value, constant.IntegerValue());
          break;
        case kFldLargeInt:
          PutI64(value, constant.LargeIntValue());
          break;
        case kFldFloat:
        case kFldTimestamp:
          PutF64(value, constant.FloatValue());
          break;
        case kFldBcd: {
          int64_t scaled = 0;
          if (!constant.BcdScaledValue(&scaled)) return false;
          // A constant that rounding to the field's decimals changes cannot equal any stored value
          // of the field, so it is not looked up.
          if (RoundBcdScaled(scaled, field_.decimals) != scaled) return false;
          if (!PutBcdValue(value, scaled, field_.decimals)) return false;
          break;
        }
        default:
          return false;
      }
    }
    // Without the has-value mark the key would be built as if the field were NULL.
    SetFieldHasValue(record_.data(), field_, true);
    key->assign(static_cast<size_t>(keys.KeySize()), 0);
    keys.BuildKey(record_.data(), key->data());
    // Only the marker byte and the first key part's bytes are compared, so on a multi-field index
    // the range covers every entry with this first-field value; a prefix compares the marker and
    // the first partial bytes.
    const TKeyPart& part = keys.Parts()[0];
    *n = 1 + (partial > 0 ? partial : part.value_length);
    return true;
  }

  // The keys of NULL values (and, for strings, of the empty text, which
  // the expression language takes for NULL).
  TKeyRange NullRange() const {
    // The low bound stays open, so the range runs from the first key up to the NULL keys; for
    // strings the two-byte high key {1, 0} also takes in present but empty text.
    TKeyRange r;
    if (field_.type == kFldString) {
      r.high = {1, 0};
      r.high_n = 2;
    } else {
      r.high = {0};
      r.high_n = 1;
    }
    return r;
  }

  bool Comparison(TExpCode code, const TExpToken& constant, int partial, TLeafScan* scan) {
    // A NULL constant answers only = and <>, as the NULL range or its complement; ordering against
    // NULL and a NULL prefix are left to the evaluator.
    if (constant.IsConstant() && constant.is_null && partial == 0) {
      if (code != TExpCode::kEqual && code != TExpCode::kNotEqual) return false;
      scan->ranges.push_back(NullRange());
      scan->negate = code == TExpCode::kNotEqual;
      return true;
    }
    TKeyRange r;
    std::vector<uint8_t> key;
    int n = 0;
    if (!ValueKey(constant, partial, &key, &n)) return false;
    switch (code) {
      case TExpCode::kEqual:
      case TExpCode::kNotEqual:
        // Equality is the single inclusive range [key, key] over n bytes; <> is the same range
        // complemented.
        r.high = key;
        r.low = std::move(key);
        r.low_n = r.high_n = n;
        scan->negate = code == TExpCode::kNotEqual;
        break;
      case TExpCode::kLess:
      case TExpCode::kLessOrEqual:
        if (partial != 0) return false;
        // Below a value: NULL strings count as the empty text, other NULLs
        // fail the comparison.
        if (field_.type != kFldString) {
          // The one-byte marker {1} sits above every NULL key.
          r.low = {1};
          r.low_n = 1;
        }
        r.high = std::move(key);
        r.high_n = n;
        r.high_strict = code == TExpCode::kLess;
        break;
      case TExpCode::kGreater:
      case TExpCode::kGreaterOrEqual:
        // Prefixes are planned only for = and <>.
        if (partial != 0) return false;
        r.low = std::move(key);
        r.low_n = n;
        r.low_strict = code == TExpCode::kGreater;
        break;
      default:
        return false;
    }
    scan->ranges.push_back(std::move(r));
    return true;
  }

 private:
  TDataCursor& cursor_;
  int index_;
  // This is a reference into the cursor's field list; DescribeLeaf's builder lives only for that
  // call.
  const TFieldDef& field_;
  bool upper_;
  std::vector<uint8_t> record_;
};

// The first ascending index whose first key field is field and whose case
// sensitivity fits (need_ci: -1 any, 0 case-sensitive, 1 insensitive).
int ServingIndex(TDataCursor& cursor, int field, int need_ci) {
  // Walks index slots in order and takes the first fit; slot 0 is passed over when the table file
  // has no primary index, and unused, temporary, field-less and descending indexes never serve.
  TIndexFile& files = cursor.Table()->IndexFile();
  const std::vector<TIndexDef>& defs = cursor.Indexes();
  for (size_t slot = 0; slot < defs.size(); ++slot) {
    if (slot == 0 && files.NoPrimaryIndex()) continue;
    const TIndexDef& def = defs[slot];
    if (!def.InUse() || def.temporary || def.field_count == 0) continue;
    if (def.field_numbers[0] != field) continue;
    if (def.descending || def.field_descending[0]) continue;
    if (need_ci >= 0 && def.case_insensitive != (need_ci == 1)) continue;
    return static_cast<int>(slot);
  }
  return -1;
}

// Describes a leaf's scan; false when no index answers it.
bool DescribeLeaf(TDataCursor& cursor, const TExpToken& node, TFilterPlan::TNode* plan,
                  TLeafScan* scan) {
  const TExpToken* tested = nullptr;
  bool upper = false;
  int need_ci = -1;
  // A comparison needs a comparison code and both operands; only the left operand is taken as the
  // tested column, so `5 < x` is not planned.
  const bool is_compare = (node.node_class == TExpNodeClass::kBinary ||
                           node.node_class == TExpNodeClass::kStringCompare) &&
                          IsComparison(node.code) && node.left && node.right;
  // TEXTSEARCH(words IN field) = True on a text-indexed field.
  if (is_compare && node.node_class == TExpNodeClass::kBinary && node.code == TExpCode::kEqual &&
      node.left->node_class == TExpNodeClass::kFunction &&
      node.left->code == TExpCode::kTextSearch && node.left->args.size() == 2 &&
      node.left->args[0]->IsConstant() && !node.left->args[0]->is_null &&
      node.left->args[1]->IsColumn() && node.right->IsConstant() && !node.right->is_null &&
      node.right->type == kFldBoolean && node.right->BooleanValue()) {
    // The text index must list the field among its fields; no key range is built, and the words
    // and field are kept for the text search.
    const TIndexDef text = cursor.Table()->IndexFile().IndexDefinition(kSysTextIndex);
    const int field = node.left->args[1]->field_number;
    if (!text.InUse()) return false;
    for (int i = 0; i < text.field_count; ++i) {
      if (text.field_numbers[static_cast<size_t>(i)] != field) continue;
      scan->text = true;
      scan->words = std::string(node.left->args[0]->StringValue());
      scan->field = field;
      plan->index = kSysTextIndex;
      return true;
    }
    return false;
  }
  if (is_compare) {
    tested = TestedColumn(*node.left, &upper);
  } else if (node.node_class == TExpNodeClass::kExtendedPredicate &&
             (node.code == TExpCode::kIn || node.code == TExpCode::kNotIn ||
              node.code == TExpCode::kBetween || node.code == TExpCode::kNotBetween) &&
             !node.args.empty()) {
    tested = TestedColumn(*node.args[0], &upper);
  }
  // field_number is 1-based into the cursor's fields; anything outside is refused.
  if (tested == nullptr || tested->field_number < 1 ||
      tested->field_number > static_cast<int>(cursor.Fields().size()))
    return false;
  const TFieldDef& field = cursor.Fields()[static_cast<size_t>(tested->field_number - 1)];
  if (field.type == kFldBlob || field.calculated) return false;
  const bool is_string = field.type == kFldString;
  const bool null_test = is_compare && node.right->IsNullConstant();
  if (node.node_class == TExpNodeClass::kStringCompare) {
    if (!is_string) return false;
    // A string comparison needs an insensitive index when it ignores case or tests UPPER(field),
    // and a sensitive one otherwise; comparing a non-string this way is refused.
    need_ci = node.case_insensitive || upper ? 1 : 0;
  } else if (upper) {
    need_ci = 1;
  } else if (is_string && !null_test) {
    // Plain string comparisons ask for a case-sensitive index; a test against NULL keeps need_ci
    // at -1, so either sensitivity serves.
    need_ci = 0;
  }
  const int index = ServingIndex(cursor, tested->field_number, need_ci);
  if (index < 0) return false;
  // UPPER(field) compared exactly can only equal an upper-case constant; a
  // case-insensitive comparison folds its constant itself.
  const bool ignores_case =
      node.node_class == TExpNodeClass::kStringCompare && node.case_insensitive;
  TLeafBuilder builder(cursor, index, field, upper && !ignores_case);
  bool ok = false;
  if (is_compare) {
    // A prefix length comes only from a string comparison; other comparisons compare whole values.
    const int partial = node.node_class == TExpNodeClass::kStringCompare ? node.partial_length : 0;
    if (node.node_class == TExpNodeClass::kStringCompare &&
        (node.right->is_null || !node.right->IsConstant()))
      return false;
    ok = builder.Comparison(node.code, *node.right, partial, scan);
  } else if (node.code == TExpCode::kIn || node.code == TExpCode::kNotIn) {
    // IN needs at least one listed value; each becomes an equality range, and a NULL in the list
    // or any value the index cannot key refuses the whole leaf.
    ok = node.args.size() > 1;
    for (size_t i = 1; ok && i < node.args.size(); ++i) {
      TLeafScan one;
      ok = builder.Comparison(TExpCode::kEqual, *node.args[i], 0, &one) && !one.negate;
      if (ok && !node.args[i]->is_null)
        scan->ranges.push_back(std::move(one.ranges[0]));
      else
        ok = false;
    }
    // NOT IN complements the union of the ranges.
    scan->negate = node.code == TExpCode::kNotIn;
  } else if (node.args.size() == 3) {
    // BETWEEN joins the low bound of `>= a` with the high bound of `<= b` into one inclusive
    // range; NOT BETWEEN complements it.
    TLeafScan low, high;
    ok = builder.Comparison(TExpCode::kGreaterOrEqual, *node.args[1], 0, &low) &&
         builder.Comparison(TExpCode::kLessOrEqual, *node.args[2], 0, &high);
    if (ok) {
      TKeyRange r = std::move(low.ranges[0]);
      r.high = std::move(high.ranges[0].high);
      r.high_n = high.ranges[0].high_n;
      scan->ranges.push_back(std::move(r));
      scan->negate = node.code == TExpCode::kNotBetween;
    }
  }
  if (!ok) return false;
  // The plan is written only on success; index and upper are all DescribeLeaf sets in it.
  plan->index = index;
  plan->upper = upper;
  return true;
}

// A bitmap of the pool for a scope (its buffer is reused from one
// evaluation to the next).
class TScratchBitmap {
 public:
  // The bitmap is acquired on construction and released on destruction; copying is deleted so each
  // bitmap goes back to the pool once.
  TScratchBitmap() : bitmap_(RecordsBitmapPool().Acquire()) {}
  ~TScratchBitmap() { RecordsBitmapPool().Release(bitmap_); }
  TScratchBitmap(const TScratchBitmap&) = delete;
  TScratchBitmap& operator=(const TScratchBitmap&) = delete;
  TRecordsBitmap& operator*() const { return *bitmap_; }

 private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

// An empty key stands for an open bound and is passed on as nullptr.
const uint8_t* Bound(const std::vector<uint8_t>& key) { return key.empty() ? nullptr : key.data(); }

// The run of index slot index's entries whose keys lie in r.
TDataCursor::TIndexSpan SpanOf(TDataCursor& cursor, int index, const TKeyRange& r) {
  return cursor.IndexRange(index, Bound(r.low), r.low_n, r.low_strict, Bound(r.high), r.high_n,
                           r.high_strict);
}

// A level-2 leaf of plan that scans one range of an index, neither negated
// nor a text search: its index slot and its range.
bool PlainRange(const TFilterPlan& plan, TDataCursor& cursor, const TExpToken& node, int* index,
                TKeyRange* range) {
  // Leaves are the nodes other than unary nodes, AND and OR.
  const bool leaf = node.node_class != TExpNodeClass::kUnary &&
                    !(node.node_class == TExpNodeClass::kBinary &&
                      (node.code == TExpCode::kAnd || node.code == TExpCode::kOr));
  const TFilterPlan::TNode* compiled = plan.NodeOf(node);
  // Only a leaf still at level 2 after compiling qualifies, so a demoted leaf or a tree compiled
  // without indexes gives false; the range is described again, since TNode keeps no key range.
  if (!leaf || compiled == nullptr || compiled->level != 2) return false;
  TFilterPlan::TNode described;
  TLeafScan scan;
  if (!DescribeLeaf(cursor, node, &described, &scan) || described.index < 0 || scan.text ||
      scan.negate || scan.ranges.size() != 1)
    return false;
  *index = described.index;
  *range = std::move(scan.ranges[0]);
  return true;
}

}  // namespace

// Walks left, right and every argument; a tree without columns gives the same answer for every
// record.
bool ExpHasColumns(const TExpToken& node) {
  if (node.IsColumn()) return true;
  if (node.left && ExpHasColumns(*node.left)) return true;
  if (node.right && ExpHasColumns(*node.right)) return true;
  for (const TExpTokenPtr& arg : node.args)
    if (arg && ExpHasColumns(*arg)) return true;
  return false;
}

// std::less gives a total order over node pointers, which the sorted nodes_ and NodeOf's
// lower_bound need.
bool TFilterPlan::NodeBefore(const TNodeEntry& a, const TNodeEntry& b) {
  return std::less<const TExpToken*>()(a.node, b.node);
}

const TFilterPlan::TNode* TFilterPlan::NodeOf(const TExpToken& node) const {
  // This is only valid after Compile sorted nodes_; a node of another tree is not found and reads
  // as unplanned.
  auto at = std::lower_bound(nodes_.begin(), nodes_.end(), TNodeEntry{&node, {}}, NodeBefore);
  return at == nodes_.end() || at->node != &node ? nullptr : &at->plan;
}

uint8_t TFilterPlan::Compile(TDataCursor& cursor, TExpToken& root, bool estimate,
                             bool may_fall_back, bool use_indexes) {
  nodes_.clear();
  estimate_ = estimate;
  may_fall_back_ = may_fall_back;
  has_fields_ = ExpHasColumns(root);
  // With indexes off or no columns, nodes_ stays empty, so EvalNode finds no plan and evaluates
  // the whole tree record by record.
  if (!use_indexes || !has_fields_) {
    level_ = 0;
    return level_;
  }
  level_ = Optimize(cursor, root).level;
  // Optimize appends entries in post-order; sorting by address lets NodeOf binary-search them.
  std::sort(nodes_.begin(), nodes_.end(), NodeBefore);
  return level_;
}

TFilterPlan::TNode TFilterPlan::Optimize(TDataCursor& cursor, TExpToken& node) {
  TNode plan;
  // A unary node, NOT included, takes its operand's plan; EvalNode does the inversion for NOT
  // itself.
  if (node.node_class == TExpNodeClass::kUnary && node.left) {
    const TNode operand = Optimize(cursor, *node.left);
    plan.level = operand.level;
    plan.estimate = operand.estimate;
    plan.cost = operand.cost;
  } else if (node.node_class == TExpNodeClass::kBinary &&
             (node.code == TExpCode::kAnd || node.code == TExpCode::kOr) && node.left &&
             node.right) {
    // Each operand's entry is the last one its walk added.
    TNode left = Optimize(cursor, *node.left);
    const size_t left_at = nodes_.size() - 1;
    TNode right = Optimize(cursor, *node.right);
    const size_t right_at = nodes_.size() - 1;
    // A side dropped only by the 90 percent rule comes back when the other
    // side is answered by an index.
    if (left.level == 2 && right.demoted) {
      right.level = 2;
      right.demoted = false;
      nodes_[right_at].plan = right;
    } else if (right.level == 2 && left.demoted) {
      left.level = 2;
      left.demoted = false;
      nodes_[left_at].plan = left;
    }
    const bool both_known = left.estimate >= 0 && right.estimate >= 0;
    if (node.code == TExpCode::kAnd) {
      // With both estimates known, an AND matches no more than its smaller side; otherwise max
      // picks the known one, or stays -1 when neither is known. E.g. 500 and -1 give 500.
      plan.estimate = both_known ? std::min(left.estimate, right.estimate)
                                 : std::max(left.estimate, right.estimate);
      if (left.level == 2 && right.level == 2) {
        plan.level = 2;
      } else if (left.level >= 1 || right.level >= 1) {
        plan.level = 1;
        // The index side is swapped to the left, so it runs first and the record-by-record right
        // side reads only the records it passed; the tree itself changes.
        if (left.level == 0) std::swap(node.left, node.right);
      }
    } else {
      // An OR is planned through indexes only when both sides are; one record-by-record side makes
      // the whole OR level 0.
      plan.estimate = both_known ? std::max(left.estimate, right.estimate) : -1;
      plan.level = left.level == 2 && right.level == 2 ? 2 : 0;
    }
    // Cost is the summed index bytes of both sides, and unknown (-1) if either is unknown.
    plan.cost = left.cost >= 0 && right.cost >= 0 ? left.cost + right.cost : -1;
  } else {
    plan = Leaf(cursor, node);
  }
  // Every node gets an entry, level 0 ones included.
  nodes_.push_back({&node, plan});
  return plan;
}

TFilterPlan::TNode TFilterPlan::Leaf(TDataCursor& cursor, const TExpToken& node) {
  TNode plan;
  TLeafScan scan;
  if (!DescribeLeaf(cursor, node, &plan, &scan)) return TNode();
  plan.level = 2;
  // Without estimating, the leaf keeps TNode's default estimate and cost; with it, Estimate may
  // drop the leaf to level 0.
  if (estimate_) Estimate(cursor, node, plan);
  return plan;
}

void TFilterPlan::Estimate(TDataCursor& cursor, const TExpToken& node, TNode& plan) {
  TLeafScan scan;
  TNode again;
  // The leaf is described again to get its ranges, which Leaf did not keep.
  if (!DescribeLeaf(cursor, node, &again, &scan)) return;
  const TKeyDescriptor& keys = cursor.IndexKeys(plan.index);
  int64_t count = 0;
  int64_t total = 0;
  if (scan.text) {
    // One count per word would need every word's records: the entries of
    // the first word stand for the estimate.
    const std::vector<std::string> words = TextSearchOf(cursor).IndexWords(scan.words);
    if (!words.empty()) {
      // A trailing '*' marks a prefix, and the key then compares the bytes before it, e.g. stem
      // "data" gives n = kTextWordOffset + 4; a whole word compares kTextWordBytes bytes.
      const std::string stem = words[0].substr(0, words[0].find('*'));
      uint8_t key[kSysTextKeySize];
      TKeyDescriptor::BuildTextKey(static_cast<uint16_t>(scan.field), stem, 0, key);
      const int n =
          kTextWordOffset + static_cast<int>(words[0].back() == '*' ? stem.size() : kTextWordBytes);
      count = cursor.IndexRange(kSysTextIndex, key, n, false, key, n, false).Count();
    }
  } else {
    for (const TKeyRange& r : scan.ranges) {
      const TDataCursor::TIndexSpan span = SpanOf(cursor, plan.index, r);
      count += span.Count();
      // Each span reports the index's entry count, so total ends as that count whichever range
      // came last.
      total = span.total;
    }
    // A negated scan counts the entries outside its ranges, clamped at zero.
    if (scan.negate) count = std::max<int64_t>(0, total - count);
  }
  plan.estimate = count;
  // Cost stands for the index bytes read: matching entries times the key size, e.g. 200 entries of
  // 12-byte keys cost 2400.
  plan.cost = count * keys.KeySize();
  if (may_fall_back_) {
    // A leaf matching more than 90 percent of live records is demoted to record by record: with
    // 1000 live records the limit is 900, so 901 matches demote it. Optimize may restore it beside
    // an indexed side.
    const int64_t limit = std::llround(static_cast<double>(cursor.LiveRecordCount()) * 0.9);
    if (count > limit) {
      plan.level = 0;
      plan.demoted = true;
    }
  }
}

void TFilterPlan::Evaluate(TDataCursor& cursor, const TExpToken& root, TExpEvaluator& evaluator,
                           TRecordsBitmap& candidates) const {
  if (!has_fields_) {
    // Nothing of a record is read: one answer for every record.
    if (!evaluator.Test(root, nullptr)) candidates.ClearAll();
    return;
  }
  EvalNode(cursor, root, evaluator, candidates);
}

void TFilterPlan::EvalNode(TDataCursor& cursor, const TExpToken& node, TExpEvaluator& evaluator,
                           TRecordsBitmap& candidates) const {
  const TNode* plan = NodeOf(node);
  // An unplanned or level-0 subtree is tested record by record over the current candidates.
  if (plan == nullptr || plan->level == 0) {
    RecordByRecord(cursor, node, evaluator, candidates);
    return;
  }
  if (plan->cost >= 0) {
    // Reading costs the record size times the remaining candidates: with 100-byte records and 50
    // candidates that is 5000, so a node whose index cost is 8000 is tested record by record
    // instead.
    const int64_t reading =
        static_cast<int64_t>(cursor.RecordBuffer().size()) * candidates.MemberCount();
    if (plan->cost > reading) {
      RecordByRecord(cursor, node, evaluator, candidates);
      return;
    }
  }
  if (node.node_class == TExpNodeClass::kBinary && node.code == TExpCode::kAnd) {
    // `x >= a AND x < b`: one walk over the entries both ranges hold rather
    // than one over each range.
    if (ScanRangePair(cursor, *node.left, *node.right, candidates)) return;
    // The right operand only sees what the left one passed.
    EvalNode(cursor, *node.left, evaluator, candidates);
    EvalNode(cursor, *node.right, evaluator, candidates);
    return;
  }
  if (node.node_class == TExpNodeClass::kBinary && node.code == TExpCode::kOr) {
    TScratchBitmap scratch;
    TRecordsBitmap& right = *scratch;
    // The right operand starts from the candidates as they were before the left one narrowed them;
    // the union then keeps records passing either side.
    right.Assign(candidates);
    EvalNode(cursor, *node.left, evaluator, candidates);
    EvalNode(cursor, *node.right, evaluator, right);
    candidates.UniteWith(right);
    return;
  }
  if (node.node_class == TExpNodeClass::kUnary) {
    // Other unary codes pass their operand's result through.
    if (node.code != TExpCode::kNot) {
      EvalNode(cursor, *node.left, evaluator, candidates);
      return;
    }
    TScratchBitmap scratch;
    TRecordsBitmap& passed = *scratch;
    // NOT runs its operand on a copy, inverts it and intersects, which removes the records the
    // operand passed.
    passed.Assign(candidates);
    EvalNode(cursor, *node.left, evaluator, passed);
    passed.Invert();
    candidates.IntersectWith(passed);
    return;
  }
  TScratchBitmap scratch;
  TRecordsBitmap& found = *scratch;
  // The pool hands bitmaps out cleared, and growing adds zero bytes.
  found.SetSize(candidates.Size());
  // found holds only the leaf's index matches, which then narrow candidates.
  ScanLeaf(cursor, node, *plan, found);
  candidates.IntersectWith(found);
}

void TFilterPlan::ScanLeaf(TDataCursor& cursor, const TExpToken& node, const TNode& plan,
                           TRecordsBitmap& found) const {
  TLeafScan scan;
  TNode again;
  if (!DescribeLeaf(cursor, node, &again, &scan)) {
    found.SetAll();  // cannot happen for a compiled leaf; leaves the records to the rest
    return;
  }
  if (scan.text) {
    // The text search starts from every record set and works on found itself.
    found.SetAll();
    TextSearchThroughIndex(cursor, scan.field, scan.words, found);
    return;
  }
  const int index = plan.index;
  bool invert = scan.negate;
  // Walking the complement is allowed only when fall-back is, and only for a single range on a
  // byte-order index that keeps counts.
  const bool complement_allowed = may_fall_back_ && cursor.IndexKeys(index).Language().IsAnsi() &&
                                  cursor.IndexKeepsCounts(index) && scan.ranges.size() == 1;
  for (const TKeyRange& r : scan.ranges) {
    const TDataCursor::TIndexSpan span = SpanOf(cursor, index, r);
    const int64_t matching = span.Count();
    const int64_t live = cursor.LiveRecordCount();
    // E.g. with 1000 live records and 700 matching, 300 < 700, so the entries outside the span are
    // gathered and the result inverted; with negate as well, the two inversions cancel.
    if (complement_allowed && live - matching < matching) {
      // The smaller walk: the entries below and above the range.
      cursor.CollectIndexEntries(index, 1, span.first - 1, found);
      // Entries are numbered from 1; for an empty span (last < first) the upper walk still starts
      // at first.
      cursor.CollectIndexEntries(index, std::max<int64_t>(span.last, span.first - 1) + 1,
                                 span.total, found);
      invert = !invert;
    } else {
      cursor.CollectIndexEntries(index, span.first, span.last, found);
    }
  }
  // For several ranges the union is collected first, and NOT IN then inverts it as a whole.
  if (invert) found.Invert();
}

bool TFilterPlan::CommonSpan(TDataCursor& cursor, const TExpToken& a, const TExpToken& b,
                             int* index, TDataCursor::TIndexSpan* span) const {
  // Both sides must be plain single ranges on the same index; the common span is the overlap of
  // their spans and may be empty.
  int index_b = -1;
  TKeyRange range_a, range_b;
  if (!PlainRange(*this, cursor, a, index, &range_a) ||
      !PlainRange(*this, cursor, b, &index_b, &range_b) || *index != index_b)
    return false;
  *span = SpanOf(cursor, *index, range_a);
  const TDataCursor::TIndexSpan other = SpanOf(cursor, *index, range_b);
  span->first = std::max(span->first, other.first);
  span->last = std::min(span->last, other.last);
  return true;
}

bool TFilterPlan::ScanRangePair(TDataCursor& cursor, const TExpToken& a, const TExpToken& b,
                                TRecordsBitmap& candidates) const {
  int index = -1;
  TDataCursor::TIndexSpan span;
  // This answers the whole AND from the index without the evaluator.
  if (!CommonSpan(cursor, a, b, &index, &span)) return false;
  TScratchBitmap scratch;
  TRecordsBitmap& found = *scratch;
  found.SetSize(candidates.Size());
  // An empty overlap collects nothing, so the intersection clears every candidate.
  if (span.Count() > 0) cursor.CollectIndexEntries(index, span.first, span.last, found);
  candidates.IntersectWith(found);
  return true;
}

bool TFilterPlan::CountThroughIndex(TDataCursor& cursor, const TExpToken& root,
                                    int64_t* count) const {
  // Both helpers ask for compiled level-2 leaves: a tree that was not
  // compiled through the indexes has none.
  int index = -1;
  TDataCursor::TIndexSpan span;
  // Counts index entries, not candidates: only an AND of two plain ranges on one index, or a
  // single plain leaf, is counted; otherwise the result is false.
  if (root.node_class == TExpNodeClass::kBinary && root.code == TExpCode::kAnd) {
    if (!CommonSpan(cursor, *root.left, *root.right, &index, &span)) return false;
  } else {
    TKeyRange range;
    if (!PlainRange(*this, cursor, root, &index, &range)) return false;
    span = SpanOf(cursor, index, range);
  }
  *count = span.Count();
  return true;
}

void TFilterPlan::RecordByRecord(TDataCursor& cursor, const TExpToken& node,
                                 TExpEvaluator& evaluator, TRecordsBitmap& candidates) const {
  // A condition on integer fields runs compiled: the same answers and errors
  // without the tree walk, which is most of a scan's time.
  if (const std::unique_ptr<TExpIntegerProgram> program = evaluator.CompileIntegerTest(node)) {
    cursor.ScanRecordsForFilter(candidates, [&](int32_t r, const uint8_t* record) {
      // A record given as nullptr is excluded as not passing.
      if (record == nullptr || !program->Test(record)) candidates.Exclude(r);
    });
    return;
  }
  cursor.ScanRecordsForFilter(candidates, [&](int32_t r, const uint8_t* record) {
    if (record == nullptr || !evaluator.Test(node, record)) candidates.Exclude(r);
  });
}

}  // namespace ficha
