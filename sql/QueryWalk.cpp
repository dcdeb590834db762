// The nested-loop walk over a planned query's row combinations.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "common/FieldTypeCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldDef.h"
#include "engine/index/IndexKey.h"
#include "engine/index/KeySort.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/ExpressionFilter.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/literal/Bcd.h"
#include "sql/QuerySources.h"

namespace ficha {

namespace {

// The outer row's value as the constant of a join filter: converted to the
// inner side's type where that changes nothing (a number of another numeric
// type), else kept as it is, so that the comparison stays exact.
void PutJoinConstant(const TExpValue& value, const TExpToken& inner, TExpToken* node,
                     std::string* scratch) {
  // The copy doubles as the fallback: a NULL is only retyped, a number that cannot convert exactly
  // stays as it is, and a failing conversion restores the outer value.
  TExpValue converted = value;
  // A NULL takes the inner column's type, so the comparison node is typed like the column it is
  // compared with.
  if (value.is_null) {
    converted.SetNull(inner.type);
  } else if (value.type != inner.type && IsNumericType(value.type) && IsNumericType(inner.type) &&
             ConvertsExactly(value, inner.type, inner.scale)) {
    if (ConvertValue(value, inner.type, inner.subtype, inner.size, inner.scale, &converted,
                     scratch) != TConvertStatus::kOk)
      converted = value;
  }
  // The node is turned into a constant leaf before the value is stored in it, so a reused node
  // never keeps its earlier class.
  node->node_class = TExpNodeClass::kConstant;
  StoreValue(converted, node);
}

// The outer value as the bytes of the inner key field in record; false
// when the field cannot hold it (a text too long, a BCD with more places).
bool PutKeyValue(TDataCursor& cursor, const TExpToken& inner, const TExpValue& value,
                 uint8_t* record) {
  // field_number counts from 1 while the field list counts from 0: field 1 is Fields()[0].
  const TFieldDef& field = cursor.Fields()[static_cast<size_t>(inner.field_number - 1)];
  // A NULL is written as a null pointer to PutField and always succeeds; only non-NULL values can
  // be refused.
  if (value.is_null) {
    cursor.PutField(field.number, record, nullptr);
    return true;
  }
  // The zero fill supplies a string's terminating byte and leaves the unused bytes of shorter
  // types zero.
  uint8_t bytes[256] = {};
  switch (field.type) {
    case kFldString:
      // The +1 reserves the terminating zero: a field of physical size 10 holds at most 9
      // characters, so "abcdefghij" needs 11 bytes and is refused; the 256-byte buffer caps it as
      // well.
      if (value.s.size() + 1 > field.phys_size || value.s.size() + 1 > sizeof bytes) return false;
      std::memcpy(bytes, value.s.data(), value.s.size());
      break;
    case kFldBoolean:
    case kFldWord:
      // Boolean and word share the unsigned 16-bit layout; the cast keeps only the low 16 bits of
      // value.i.
      PutU16(bytes, static_cast<uint16_t>(value.i));
      break;
    case kFldSmallInt:
      PutI16(bytes, static_cast<int16_t>(value.i));
      break;
    case kFldInteger:
    // Dates and times are written as signed 32-bit integers from value.i.
    case kFldDate:
    case kFldTime:
      PutI32(bytes, static_cast<int32_t>(value.i));
      break;
    case kFldLargeInt:
      PutI64(bytes, value.i);
      break;
    case kFldFloat:
    // Timestamps share the float layout and are written from value.f, not value.i.
    case kFldTimestamp:
      PutF64(bytes, value.f);
      break;
    case kFldBcd:
      // value.i is a scaled BCD integer; if rounding it to the field's decimals changes it, the
      // value has more places than the field holds and is refused.
      if (RoundBcdScaled(value.i, field.decimals) != value.i ||
          !PutBcdValue(bytes, value.i, field.decimals))
        return false;
      break;
    default:
      // Any other type, a BLOB for one, cannot become a key here; false makes the caller fall back
      // to testing rows.
      return false;
  }
  // The bytes go into the given record buffer, not into the row the cursor stands on.
  cursor.PutField(field.number, record, bytes);
  return true;
}

// Whether cursor walks its whole index, unfiltered, and has no BLOB field
// (a BLOB is read through the cursor's files, from the row it stands on):
// its rows may then be read apart from its walk, in record order or in
// batches, and visited from copies.
bool RowsReadableApart(const TDataCursor& cursor) {
  // A cursor already in record order, filtered, or limited by a range does not walk its whole
  // index.
  if (cursor.InRecordOrder() || cursor.Filtered() || cursor.RangeActive()) return false;
  for (const TFieldDef& f : cursor.Fields())
    if (f.type == kFldBlob) return false;
  return true;
}

}  // namespace

// Uses the level's separate lookup cursor when it has one, else its own source cursor. Only a key
// that yields kRange sets a range; before_setting runs just before that, and kScan or kNoMatch are
// returned with no range set.
TQuerySources::TLookup TQuerySources::SetLookupRange(TLevel& level,
                                                     const std::function<void()>& before_setting) {
  TDataCursor& cursor = level.lookup_cursor ? *level.lookup_cursor
                                            : *sources_[static_cast<size_t>(level.source)]->cursor;
  const TLookup lookup = FillLookupKey(level, cursor);
  if (lookup != TLookup::kRange) return lookup;
  if (before_setting) before_setting();
  // The range covers as many leading key fields as there are lookup terms.
  const int fields = static_cast<int>(level.lookup_terms.size());
  // The same record is both the low and the high bound, so the range holds exactly the rows whose
  // leading key fields equal the key.
  cursor.SetRange(level.key_record.data(), fields, level.key_record.data(), fields, false);
  return TLookup::kRange;
}

// Builds the lookup key from the current outer rows: each lookup term's outer expression is
// evaluated, converted to the inner column's type when needed and written into key_record. Returns
// kNoMatch when no row can be equal, kScan when a key cannot be built, else kRange.
TQuerySources::TLookup TQuerySources::FillLookupKey(TLevel& level, TDataCursor& cursor) {
  // Clears the previous outer row's key, so fields the terms do not write stay zero.
  std::fill(level.key_record.begin(), level.key_record.end(), 0);
  TExpValue value;
  TExpValue converted;
  bool scan = false;
  for (size_t t : level.lookup_terms) {
    const TJoinTerm& term = level.terms[t];
    const TExpToken& inner = *term.inner;
    evaluator_->EvaluateValue(*term.outer, nullptr, &value);
    const TExpValue* key = &value;
    // No conversion is made when the types already match or the value is NULL.
    if (!value.is_null && value.type != inner.type) {
      // Equal only to a value the column's type holds exactly.
      if (!ConvertsExactly(value, inner.type, inner.scale)) return TLookup::kNoMatch;
      if (ConvertValue(value, inner.type, inner.subtype, inner.size, inner.scale, &converted,
                       &level.scratch) != TConvertStatus::kOk)
        return TLookup::kNoMatch;
      key = &converted;
    }
    // A NULL equals the column's NULLs, which the key range does not
    // promise to find: the whole table is tested.
    if (key->is_null || !PutKeyValue(cursor, inner, *key, level.key_record.data())) {
      scan = true;
      break;
    }
  }
  if (scan) {
    // The level's own cursor walks the whole table.
    TDataCursor& own = *sources_[static_cast<size_t>(level.source)]->cursor;
    // Drops a range left by the previous outer row, so the scan sees every row.
    if (own.RangeActive()) own.ResetRange();
    return TLookup::kScan;
  }
  return TLookup::kRange;
}

// Sets a range on the first field of the active index from the comparisons and LIKEs that name
// that field. Returns false when the index does not qualify or no bound was found; otherwise
// before_setting receives the conditions the range answers exactly, just before SetRange.
bool TQuerySources::SetBoundRange(TSourceCursor& source,
                                  const std::vector<const TExpToken*>& conditions,
                                  const TBeforeBoundRange& before_setting) {
  TDataCursor& cursor = *source.cursor;
  const TIndexDef& def = cursor.Indexes()[static_cast<size_t>(cursor.ActiveIndex())];
  // Only an ascending index whose first field is ascending qualifies.
  if (!def.InUse() || def.field_count == 0 || def.descending || def.field_descending[0] != 0)
    return false;
  const uint16_t field = def.field_numbers[0];
  // Record-sized buffers in which only the bound field is written; the rest stays zero.
  std::vector<uint8_t> low(cursor.RecordBuffer().size(), 0);
  std::vector<uint8_t> high(cursor.RecordBuffer().size(), 0);
  bool has_low = false;
  bool has_high = false;
  // The comparisons whose bound the range keeps exactly: no row outside the
  // range passes them and none inside fails them.
  std::vector<const TExpToken*> answered;
  const TExpToken* answered_column = nullptr;
  TExpValue value;
  TExpValue converted;
  std::string scratch;
  // True for a column of this source that is the index's first field.
  auto names_field = [&](const TExpToken& side) {
    return side.IsColumn() && side.source == &source && side.field_number == field;
  };
  // A LIKE 'text%' on the field is the run of keys beginning with the text,
  // where the key keeps a text's characters as they are: a case-sensitive
  // index in byte order.
  const bool prefix_keys = !def.case_insensitive &&
                           cursor.Fields()[static_cast<size_t>(field - 1)].type == kFldString &&
                           cursor.IndexKeys(cursor.ActiveIndex()).Language().IsAnsi();
  std::vector<uint8_t> prefix;  // the record holding the LIKE's text
  int32_t prefix_length = 0;
  for (const TExpToken* condition : conditions) {
    if (condition->node_class == TExpNodeClass::kExtendedPredicate) {
      // Only the first usable LIKE is taken; a positive prefix_length marks that one was found.
      if (!prefix_keys || prefix_length > 0 || condition->code != TExpCode::kLike) continue;
      // Only a case-sensitive partial string equality with the field on the left and a non-NULL
      // constant on the right qualifies.
      const TExpTokenPtr like = Prepare(*condition);
      if (like->node_class != TExpNodeClass::kStringCompare || like->code != TExpCode::kEqual ||
          like->partial_length <= 0 || like->case_insensitive || !names_field(*like->left) ||
          !like->right->IsConstant() || like->right->is_null)
        continue;
      evaluator_->EvaluateValue(*like->right, nullptr, &value);
      prefix.assign(cursor.RecordBuffer().size(), 0);
      if (value.is_null || value.type != kFldString ||
          !PutKeyValue(cursor, *like->left, value, prefix.data()))
        continue;
      // The partial length is the count of leading characters the range compares.
      prefix_length = like->partial_length;
      // A LIKE is never put in answered, so it is still tested on every row.
      continue;
    }
    bool lower;
    bool strict;
    switch (condition->code) {
      case TExpCode::kGreater:
      case TExpCode::kGreaterOrEqual:
        lower = true;
        strict = condition->code == TExpCode::kGreater;
        break;
      case TExpCode::kLess:
      case TExpCode::kLessOrEqual:
        lower = false;
        strict = condition->code == TExpCode::kLess;
        break;
      default:
        continue;
    }
    const bool left_column = names_field(*condition->left);
    if (!left_column && !names_field(*condition->right)) continue;
    if (!left_column) lower = !lower;  // 5 < id bounds id from below
    // Only the first bound on each side is used; later ones on the same side stay with the per-row
    // test.
    if (lower ? has_low : has_high) continue;
    const TExpToken& column = left_column ? *condition->left : *condition->right;
    const TExpToken& other = left_column ? *condition->right : *condition->left;
    const uint8_t type = column.type;
    // Only types whose key order matches their value order can bound a range.
    if (!KeyOrdersAsValue(type)) continue;
    // The other side must have the column's type, or both must be numeric.
    if (!(other.type == type || (IsNumericType(other.type) && IsNumericType(type)))) continue;
    evaluator_->EvaluateValue(*Prepare(other), nullptr, &value);
    // A bound the column cannot hold exactly is left to the per-row test.
    if (value.is_null) continue;
    const TExpValue* key = &value;
    if (value.type != type) {
      if (!ConvertsExactly(value, type, column.scale) ||
          ConvertValue(value, type, column.subtype, column.size, column.scale, &converted,
                       &scratch) != TConvertStatus::kOk)
        continue;
      key = &converted;
    }
    // A strict bound of a column compared as an integer is the next value
    // inward, included: the range then answers the comparison.
    TExpValue inward;
    // A non-strict bound is answered exactly; a strict one only after it becomes the next value
    // inward.
    bool exact = !strict;
    const TIntegerRange range = IntegerRangeOf(type);
    // For example id > 5 on an integer column becomes id >= 6, and id < 5 becomes id <= 4. At the
    // type's greatest (lower) or least (upper) value no step is made, so the increment cannot
    // overflow; the bound stays inclusive and unanswered.
    if (strict && key->type == type && ComparesAsInteger(type) &&
        (lower ? key->i < range.greatest : key->i > range.least)) {
      inward = *key;
      inward.i += lower ? 1 : -1;
      key = &inward;
      exact = true;
    }
    // A bound the field cannot hold is dropped without marking the side as bounded.
    if (!PutKeyValue(cursor, column, *key, lower ? low.data() : high.data())) continue;
    (lower ? has_low : has_high) = true;
    if (exact) {
      answered.push_back(condition);
      // Every answered condition names the same field, so the last one serves as the column below.
      answered_column = &column;
    }
  }
  // A prefix range takes precedence over any comparison bounds found.
  if (prefix_length > 0) {
    // The keys whose first characters are the text; other bounds of the
    // field stay with the per-row test.
    before_setting({});
    // Zero whole fields are compared; prefix_length gives the leading characters compared at both
    // ends.
    cursor.SetRange(prefix.data(), 0, prefix.data(), 0, false, prefix_length, prefix_length);
    return true;
  }
  if (!has_low && !has_high) return false;
  // With only an upper bound, the NULL keys fall inside the range. If the least value cannot be
  // placed, answered is emptied so the per-row test rejects the NULLs.
  if (!has_low && !answered.empty()) {
    // The keys of NULLs come first and fail every comparison: the range
    // starts at the column's least value.
    const TExpToken& column = *answered_column;
    TExpValue least;
    least.SetInt(column.type, IntegerRangeOf(column.type).least);
    if (ComparesAsInteger(column.type) && PutKeyValue(cursor, column, least, low.data())) {
      has_low = true;
    } else {
      answered.clear();
    }
  }
  before_setting(answered);
  // A missing bound is passed as null, leaving that end of the one-field range open.
  cursor.SetRange(has_low ? low.data() : nullptr, 1, has_high ? high.data() : nullptr, 1, false);
  return true;
}

// Returns true when every condition holds, stopping at the first that fails. After tests_left
// uninterpreted calls, each condition is compiled once into an integer program; a null program
// falls back to evaluating the tree.
bool TQuerySources::PassesConditions(const std::vector<TExpTokenPtr>& conditions,
                                     TCompiledConditions& compiled) {
  if (compiled.allowed && compiled.programs.empty() && !conditions.empty()) {
    if (compiled.tests_left > 0) {
      // With kTestsBeforeCompiling set to N, the first N calls interpret; call N+1 compiles and
      // already runs the programs.
      --compiled.tests_left;
    } else {
      for (const TExpTokenPtr& condition : conditions)
        compiled.programs.push_back(evaluator_->CompileIntegerTest(*condition));
    }
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    // Programs exist for all conditions or for none; the bound check also covers the
    // not-yet-compiled case.
    const TExpIntegerProgram* program =
        i < compiled.programs.size() ? compiled.programs[i].get() : nullptr;
    if (!(program != nullptr ? program->Test(nullptr) : evaluator_->Test(*conditions[i], nullptr)))
      return false;
  }
  return true;
}

// Resets the three compiled sets of every level. With build false, compiling is forbidden and
// existing programs are dropped.
void TQuerySources::CompileConditions(bool build) {
  for (TLevel& level : levels_) {
    for (TCompiledConditions* compiled :
         {&level.compiled_conditions, &level.compiled_match_conditions,
          &level.compiled_range_conditions}) {
      compiled->programs.clear();
      compiled->allowed = build;
      compiled->tests_left = TCompiledConditions::kTestsBeforeCompiling;
    }
  }
}

// Builds, for the current outer row, the AND of each term's comparison of the inner column with
// the outer value as a constant, and sets it as a filter on the level's cursor. The first call
// adds and activates the filter; later calls only replace its expression.
void TQuerySources::SetJoinFilter(TLevel& level) {
  TExpTokenPtr tree;
  TExpValue value;
  for (const TJoinTerm& term : level.terms) {
    evaluator_->EvaluateValue(*term.outer, nullptr, &value);
    TExpTokenPtr constant = TakeExpToken();
    PutJoinConstant(value, *term.inner, constant.get(), &level.scratch);
    TExpTokenPtr comparison = CopyExpNode(*term.comparison);
    // A turned term had the inner column on the other side, so the comparison is mirrored to put
    // it on the left.
    if (term.turned) MirrorComparison(*comparison);
    comparison->left = CopyTree(*term.inner);
    comparison->right = std::move(constant);
    // A comparison is one level above the taller of its two operands.
    comparison->height = 1 + std::max(comparison->left->height, comparison->right->height);
    tree = AndOf(std::move(tree), std::move(comparison));
  }
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  // Outer rows after the first reuse the filter already added and active.
  if (level.has_join_filter) {
    cursor.ReplaceFilterExpression(level.join_filter, std::move(tree));
    return;
  }
  TFilterOptions options;
  options.no_partial_compare = true;
  auto filter = TExpressionFilter::FromPrepared(cursor, std::move(tree), options);
  level.join_filter_object = filter.get();
  level.join_filter = cursor.AddFilter(std::move(filter));
  level.has_join_filter = true;
  // The filter is recorded in filters_ together with its source.
  filters_.emplace_back(level.source, level.join_filter);
  cursor.ActivateFilter(level.join_filter);
}

// Returns false only when the callback asks to stop. The percent is passed driving rows over the
// total, capped at 100, and is reported only after it has grown by progress_step_; the final
// report sends 100 unless 100 was already sent.
bool TQuerySources::ReportProgress(bool final_report) {
  if (progress_ == nullptr || !*progress_) return true;
  int percent = 100;
  if (!final_report && driving_total_ > 0)
    percent = static_cast<int>(std::min<int64_t>(100, driving_passed_ * 100 / driving_total_));
  if (final_report ? last_percent_ >= 100 : percent - last_percent_ < progress_step_) return true;
  last_percent_ = percent;
  // The callback's true means continue.
  if ((*progress_)(percent)) return true;
  progress_stopped_ = true;
  return false;
}

// A row that fails the level's conditions ends as kDone, so the caller moves on to its next row.
TQuerySources::TWalkEnd TQuerySources::VisitCombination(size_t level) {
  if (!PassesConditions(levels_[level].conditions, levels_[level].compiled_conditions))
    return TWalkEnd::kDone;
  return VisitAccepted(level);
}

// In batched mode driving rows are only queued; otherwise the walk descends to the next level, and
// at the last level each combination is counted and given to the visitor.
TQuerySources::TWalkEnd TQuerySources::VisitAccepted(size_t level) {
  if (level == 0 && fetch_batched_) return QueueDrivingRow();
  if (level + 1 < levels_.size()) return WalkLevel(level + 1);
  ++visited_;
  // kNext maps to kDone, kCurrentRemoved to kDrivingRemoved, and kStop to kStop.
  switch ((*visit_)()) {
    case TRowVisit::kNext:
      return TWalkEnd::kDone;
    case TRowVisit::kCurrentRemoved:
      return TWalkEnd::kDrivingRemoved;
    case TRowVisit::kStop:
      break;
  }
  return TWalkEnd::kStop;
}

// One level of the nested loop. Level 0 reads the driving table in record order when that scan
// applies, else in cursor order. Deeper levels take candidates by a single key search, a lookup
// range, a join filter or a full walk, and a left outer level without matches gets one NULL row.
TQuerySources::TWalkEnd TQuerySources::WalkLevel(size_t level_index) {
  TLevel& level = levels_[level_index];
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  uint8_t* record = source.record.data();
  // Clears the NULL-row mark left by an earlier unmatched visit of this level.
  source.null_row = false;
  if (level_index == 0) {
    TWalkEnd scanned = TWalkEnd::kDone;
    // When the record-order scan applies it handles the whole level, and its result is returned.
    if (ScanDrivingInRecordOrder(&scanned)) return scanned;
    cursor.SetToBegin();
    int status = cursor.GetNext(record);
    while (status == 0) {
      // Counted before the range test, so progress measures every row read.
      ++driving_passed_;
      if (!ReportProgress(false)) return TWalkEnd::kStop;
      if (!PassesConditions(level.range_conditions, level.compiled_range_conditions)) {
        status = cursor.GetNext(record);
        continue;
      }
      const TWalkEnd end = VisitCombination(0);
      if (end == TWalkEnd::kStop) return end;
      if (end == TWalkEnd::kDrivingRemoved) {
        // The cursor stands on the row after the removed one already.
        status = cursor.GetCurrent(record);
        if (status != 0) status = cursor.GetNext(record);
        continue;
      }
      status = cursor.GetNext(record);
    }
    return TWalkEnd::kDone;
  }
  bool candidates = true;
  bool matched = false;
  // A filtered or ranged cursor falls through to the next branches instead.
  if (level.unique_fetch && !cursor.Filtered() && !cursor.RangeActive()) {
    // At most one row holds the key: one search reads it.
    const TLookup lookup = FillLookupKey(level, cursor);
    // Only kScan walks the table; kNoMatch and a kRange key, found or not, skip the loop.
    candidates = lookup == TLookup::kScan;
    const int fields = static_cast<int>(level.lookup_terms.size());
    if (lookup == TLookup::kRange &&
        cursor.FindKey(level.key_record.data(), false, record, 0, true, fields) &&
        PassesConditions(level.match_conditions, level.compiled_match_conditions)) {
      matched = true;
      const TWalkEnd end = VisitCombination(level_index);
      if (end != TWalkEnd::kDone) return end;
    }
  } else if (level.lookup) {
    const TLookup lookup = SetLookupRange(level);
    // A range on the own cursor is walked by the loop below; a range on the lookup cursor is
    // visited by WalkLookupMatches and the loop is skipped.
    candidates = lookup == TLookup::kScan || (lookup == TLookup::kRange && !level.lookup_cursor);
    if (lookup == TLookup::kRange && level.lookup_cursor) {
      const TWalkEnd end = WalkLookupMatches(level_index, &matched);
      if (end != TWalkEnd::kDone) return end;
    }
  } else if (!level.terms.empty()) {
    // Without a lookup, the join terms become a filter and the loop walks the filtered cursor.
    SetJoinFilter(level);
  }
  if (candidates) cursor.SetToBegin();
  while (candidates && cursor.GetNext(record) == 0) {
    if (!PassesConditions(level.match_conditions, level.compiled_match_conditions)) continue;
    matched = true;
    const TWalkEnd end = VisitCombination(level_index);
    if (end != TWalkEnd::kDone) return end;
  }
  // Runs after the candidates, so a left outer level gets its NULL row only when nothing matched.
  return VisitUnmatched(level_index, matched);
}

// For a left outer level with no match, visits once with the source marked as a NULL row, then
// clears the mark.
TQuerySources::TWalkEnd TQuerySources::VisitUnmatched(size_t level_index, bool matched) {
  TLevel& level = levels_[level_index];
  if (matched || !level.left_outer) return TWalkEnd::kDone;
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  source.null_row = true;
  const TWalkEnd end = VisitCombination(level_index);
  source.null_row = false;
  return end;
}

// Batching needs the record-order scan, no progress callback, at least two levels with a single
// key search at level 1, and level 1 rows that can be read apart into buffers of the source
// record's size.
bool TQuerySources::FetchesInBatches() const {
  if (!record_order_scan_ || *progress_ || levels_.size() < 2 || !levels_[1].unique_fetch)
    return false;
  const TSourceCursor& source = *sources_[static_cast<size_t>(levels_[1].source)];
  TDataCursor& cursor = *source.cursor;
  return RowsReadableApart(cursor) && cursor.RecordBuffer().size() == source.record.size();
}

// Copies the current driving record to the queue. Each full batch is visited and doubles the next
// batch size, capped at kMaxFetchBatch.
TQuerySources::TWalkEnd TQuerySources::QueueDrivingRow() {
  const std::vector<uint8_t>& record = sources_[static_cast<size_t>(levels_[0].source)]->record;
  queued_rows_.resize((queued_ + 1) * record.size());
  std::memcpy(queued_rows_.data() + queued_ * record.size(), record.data(), record.size());
  // Until the batch is full, kDone lets the driving walk read its next row.
  if (++queued_ < fetch_batch_) return TWalkEnd::kDone;
  fetch_batch_ = std::min(fetch_batch_ * 2, kMaxFetchBatch);
  return VisitQueuedRows();
}

// Replays the queued driving rows against level 1: all keys are built first, fetched in one
// FindKeys call, then each driving row is restored and visited with its fetched row. ForEachRow
// also calls it to flush a partial batch.
TQuerySources::TWalkEnd TQuerySources::VisitQueuedRows() {
  const size_t count = queued_;
  // Reset first, so the next batch starts empty whatever the visits return.
  queued_ = 0;
  if (count == 0) return TWalkEnd::kDone;
  TLevel& level = levels_[1];
  TSourceCursor& driving = *sources_[static_cast<size_t>(levels_[0].source)];
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  const size_t driving_size = driving.record.size();
  const size_t key_size = level.key_record.size();
  const size_t record_size = source.record.size();
  // The keys first, each from its driving row as the row's own walk would
  // build it, then the rows of those that make a key, in one operation.
  queued_lookups_.resize(count);
  fetch_keys_.clear();
  for (size_t i = 0; i < count; ++i) {
    // The driving row is restored because FillLookupKey evaluates the outer expressions from the
    // current records.
    std::memcpy(driving.record.data(), queued_rows_.data() + i * driving_size, driving_size);
    queued_lookups_[i] = FillLookupKey(level, cursor);
    if (queued_lookups_[i] == TLookup::kRange)
      fetch_keys_.insert(fetch_keys_.end(), level.key_record.begin(), level.key_record.end());
  }
  // The max guards against a zero key size.
  const size_t keys = fetch_keys_.size() / std::max<size_t>(1, key_size);
  fetched_rows_.resize(keys * record_size);
  fetch_found_.resize(keys);
  if (keys > 0)
    cursor.FindKeys(fetch_keys_.data(), key_size, keys, static_cast<int>(level.lookup_terms.size()),
                    fetched_rows_.data(), fetch_found_.data());
  size_t fetched = 0;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(driving.record.data(), queued_rows_.data() + i * driving_size, driving_size);
    TWalkEnd end = TWalkEnd::kDone;
    if (queued_lookups_[i] == TLookup::kScan) {
      // A NULL key: the row's own walk tests the whole table.
      end = WalkLevel(1);
    } else {
      source.null_row = false;
      bool matched = false;
      // fetched advances only for kRange rows, keeping step with the order of fetch_keys_; a
      // kNoMatch row goes straight to VisitUnmatched.
      if (queued_lookups_[i] == TLookup::kRange && fetch_found_[fetched++] != 0) {
        std::memcpy(source.record.data(), fetched_rows_.data() + (fetched - 1) * record_size,
                    record_size);
        if (PassesConditions(level.match_conditions, level.compiled_match_conditions)) {
          matched = true;
          end = VisitCombination(1);
        }
      }
      // The NULL row is considered only if the visit did not stop.
      if (end == TWalkEnd::kDone) end = VisitUnmatched(1, matched);
    }
    if (end != TWalkEnd::kDone) return end;
  }
  return TWalkEnd::kDone;
}

// Reads the driving table in runs of record slots and tests its conditions on each row. With
// any_order_scan_ rows are visited as read; otherwise keys and record numbers, and records while
// the budget allows, are collected, sorted by key and visited in index order. False leaves the
// level to the index walk.
bool TQuerySources::ScanDrivingInRecordOrder(TWalkEnd* end) {
  TLevel& level = levels_[0];
  if (!record_order_scan_ || *progress_) return false;
  // Without conditions the scan is used only when whole_table_scan_ is set.
  if (level.conditions.empty() && !whole_table_scan_) return false;
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  const size_t record_size = source.record.size();
  // Slots are copied straight into the record buffer, so their size must match.
  if (!RowsReadableApart(cursor) || cursor.DataRecordSize() != record_size) return false;
  const TKeyDescriptor& keys = cursor.IndexKeys(cursor.ActiveIndex());
  const size_t key_size = static_cast<size_t>(keys.KeySize());
  level.match_records.clear();
  level.match_keys.clear();
  level.match_numbers.clear();
  // Several disk reads' worth per navigation operation: fewer change checks
  // and lock round trips, and still a short operation.
  const int run = std::max(1, cursor.RecordsPerRead()) * 4;
  // The passing rows' records are kept while they fit the budget beside
  // their keys; past it only keys and record numbers are.
  bool records_kept = true;
  int32_t count = 0;
  for (int32_t first = 1;;) {
    const int got = cursor.ReadRecordSlots(first, run, &scan_run_);
    if (got == 0) break;
    for (int k = 0; k < got; ++k) {
      const uint8_t* bytes = scan_run_.data() + static_cast<size_t>(k) * record_size;
      if (bytes[0] != 0) continue;  // deleted slot
      std::memcpy(source.record.data(), bytes, record_size);
      if (!PassesConditions(level.conditions, level.compiled_conditions)) continue;
      // Rows in any order are visited at once and nothing is kept.
      if (any_order_scan_) {
        if (!VisitScannedRow()) {
          *end = TWalkEnd::kStop;
          return true;
        }
        continue;
      }
      // For example a budget of 1000, records of 100 and keys of 10: before row 10, 900+90+110 >
      // 1000, so all records are dropped and only keys and numbers continue.
      if (records_kept &&
          level.match_records.size() + level.match_keys.size() + record_size + key_size >
              kept_scan_budget_) {
        records_kept = false;
        level.match_records.clear();
        level.match_records.shrink_to_fit();
      }
      if (records_kept) {
        level.match_records.insert(level.match_records.end(), source.record.begin(),
                                   source.record.end());
      } else if ((static_cast<size_t>(count) + 1) * (key_size + kPassBookkeeping) >
                 kMaxScanBookkeepingBytes) {
        // The any-order case returned earlier, so no row has been visited yet.
        return false;  // nothing visited yet: the index walk takes over
      }
      level.match_keys.resize(level.match_keys.size() + key_size);
      keys.BuildKey(source.record.data(),
                    level.match_keys.data() + level.match_keys.size() - key_size);
      // Slot numbers rise, so match_numbers stays ascending, which the binary search in
      // VisitInPasses needs.
      level.match_numbers.push_back(first + k);
      ++count;
    }
    first += got;
  }
  if (any_order_scan_) {
    source.null_row = false;
    *end = TWalkEnd::kDone;
    return true;
  }
  // Kept in record-number order, which equal keys keep.
  bool descending = false;
  const int byte_order = keys.ByteOrderLength(keys.KeySize(), &descending);
  SortByKey(
      &level.match_order, static_cast<size_t>(count),
      [&](int32_t i) { return level.match_keys.data() + static_cast<size_t>(i) * key_size; },
      byte_order, descending, true,
      [&](const uint8_t* a, const uint8_t* b) { return keys.Compare(a, b); });
  source.null_row = false;
  *end = records_kept ? VisitKeptInKeyOrder(level) : VisitInPasses(level, run);
  return true;
}

// Counts the row as passed and visits it; false only when the walk stops.
bool TQuerySources::VisitScannedRow() {
  ++driving_passed_;
  // The visit changes nothing, so a removal cannot be its answer.
  return VisitAccepted(0) != TWalkEnd::kStop;
}

// Visits the kept records in the sorted key order.
TQuerySources::TWalkEnd TQuerySources::VisitKeptInKeyOrder(TLevel& level) {
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  const size_t record_size = source.record.size();
  for (int32_t i : level.match_order) {
    std::memcpy(source.record.data(),
                level.match_records.data() + static_cast<size_t>(i) * record_size, record_size);
    if (!VisitScannedRow()) return TWalkEnd::kStop;
  }
  return TWalkEnd::kDone;
}

// Visits the collected rows in key order, one budget's worth per pass. Each pass reads slots from
// the pass's lowest to highest record number, keeps the rows whose rank falls in the pass, and
// visits them by rank.
TQuerySources::TWalkEnd TQuerySources::VisitInPasses(TLevel& level, int run) {
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  const size_t record_size = source.record.size();
  const size_t count = level.match_order.size();
  // Each pass reads the table again in record order and keeps the records
  // of the next budget's worth of rows in key order: a few reads through
  // the file instead of a read of its own for each row.
  std::vector<int32_t> rank(count);
  // rank maps a row in record order to its position in key order: match_order {2,0,1} gives
  // rank[2]=0, rank[0]=1, rank[1]=2.
  for (size_t i = 0; i < count; ++i) rank[static_cast<size_t>(level.match_order[i])] = int32_t(i);
  // For example a budget of 1000 with records of 100 gives 10 rows per pass; a zero budget still
  // gives 1.
  const size_t per_pass = std::max<size_t>(1, kept_scan_budget_ / record_size);
  std::vector<uint8_t>& kept = level.match_records;
  std::vector<bool> present;
  for (size_t start = 0; start < count; start += per_pass) {
    const size_t n = std::min(per_pass, count - start);
    // The record numbers of the pass's rows span [low, high].
    int32_t low = std::numeric_limits<int32_t>::max();
    int32_t high = 0;
    for (size_t i = start; i < start + n; ++i) {
      const int32_t number = level.match_numbers[static_cast<size_t>(level.match_order[i])];
      low = std::min(low, number);
      high = std::max(high, number);
    }
    kept.assign(n * record_size, 0);
    present.assign(n, false);
    // Starts at the first collected row whose record number is at least low.
    size_t j = static_cast<size_t>(
        std::lower_bound(level.match_numbers.begin(), level.match_numbers.end(), low) -
        level.match_numbers.begin());
    for (int32_t first = low; first <= high;) {
      const int got = cursor.ReadRecordSlots(first, run, &scan_run_);
      if (got == 0) break;
      // Advances over the collected rows inside this run of slots, skipping those that belong to
      // other passes.
      for (; j < count && level.match_numbers[j] < first + got; ++j) {
        const size_t r = static_cast<size_t>(rank[j]);
        if (r < start || r >= start + n) continue;
        const uint8_t* bytes =
            scan_run_.data() + static_cast<size_t>(level.match_numbers[j] - first) * record_size;
        // A row deleted or changed since the first read goes as it is now.
        if (bytes[0] != 0) continue;
        std::memcpy(source.record.data(), bytes, record_size);
        // The conditions are tested again on the row as it is now.
        if (!PassesConditions(level.conditions, level.compiled_conditions)) continue;
        std::memcpy(kept.data() + (r - start) * record_size, bytes, record_size);
        present[r - start] = true;
      }
      first += got;
    }
    // Rows deleted or no longer passing since the first read are not present and are skipped.
    for (size_t i = 0; i < n; ++i) {
      if (!present[i]) continue;
      std::memcpy(source.record.data(), kept.data() + i * record_size, record_size);
      if (!VisitScannedRow()) return TWalkEnd::kStop;
    }
  }
  return TWalkEnd::kDone;
}

// Reads every row in the lookup cursor's range, then visits them in the order of the level's own
// cursor: by record number when it is in record order, else by its active index key. Each row must
// also pass the match conditions.
TQuerySources::TWalkEnd TQuerySources::WalkLookupMatches(size_t level_index, bool* matched) {
  TLevel& level = levels_[level_index];
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  TDataCursor& lookup = *level.lookup_cursor;
  const size_t record_size = source.record.size();
  const bool by_number = cursor.InRecordOrder();
  const TKeyDescriptor* keys = by_number ? nullptr : &cursor.IndexKeys(cursor.ActiveIndex());
  const size_t key_size = keys != nullptr ? static_cast<size_t>(keys->KeySize()) : 0;
  level.match_records.clear();
  level.match_keys.clear();
  level.match_numbers.clear();
  int32_t count = 0;
  lookup.SetToBegin();
  // Each row is read through the source's record buffer, which each visit overwrites again.
  while (lookup.GetNext(source.record.data()) == 0) {
    level.match_records.insert(level.match_records.end(), source.record.begin(),
                               source.record.end());
    if (by_number) {
      level.match_numbers.push_back(lookup.RecordNumber());
    } else {
      level.match_keys.resize(level.match_keys.size() + key_size);
      keys->BuildKey(source.record.data(),
                     level.match_keys.data() + level.match_keys.size() - key_size);
    }
    ++count;
  }
  level.match_order.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) level.match_order[static_cast<size_t>(i)] = i;
  if (count > 1) {
    std::sort(level.match_order.begin(), level.match_order.end(), [&](int32_t a, int32_t b) {
      if (by_number)
        return level.match_numbers[static_cast<size_t>(a)] <
               level.match_numbers[static_cast<size_t>(b)];
      return keys->Compare(level.match_keys.data() + static_cast<size_t>(a) * key_size,
                           level.match_keys.data() + static_cast<size_t>(b) * key_size) < 0;
    });
  }
  for (int32_t i : level.match_order) {
    std::memcpy(source.record.data(),
                level.match_records.data() + static_cast<size_t>(i) * record_size, record_size);
    if (!PassesConditions(level.match_conditions, level.compiled_match_conditions)) continue;
    *matched = true;
    const TWalkEnd end = VisitCombination(level_index);
    if (end != TWalkEnd::kDone) return end;
  }
  return TWalkEnd::kDone;
}

// Entry point of the walk: stores the visitor and progress callback, resets the counters, walks
// from level 0, and returns how many combinations reached the visitor. The callbacks are kept by
// pointer and used only during this call.
int64_t TQuerySources::ForEachRow(const std::function<TRowVisit()>& visit,
                                  const std::function<bool(int percent)>& progress) {
  visit_ = &visit;
  progress_ = &progress;
  visited_ = 0;
  driving_passed_ = 0;
  last_percent_ = 0;
  progress_stopped_ = false;
  // With no levels the visitor is never called.
  if (levels_.empty()) return 0;
  driving_total_ = 0;
  if (progress) {
    const uint16_t steps = statement_.Database()->Session()->ProgressSteps();
    // For example 4 steps give a step of 25 percent; 0 steps give 100; more than 100 steps give 0,
    // raised to 1.
    progress_step_ = std::max(1, steps == 0 ? 100 : 100 / steps);
    // The driving table's record count is the denominator of the percent.
    driving_total_ = Cursor(levels_[0].source).RecordCount();
  }
  // The conditions may run compiled in this walk; the programs point into
  // the trees, which a later plan may replace, so they go with the walk.
  CompileConditions(true);
  // The destructor runs on return and when an exception passes, clearing every NULL-row mark and
  // dropping the compiled programs.
  struct TWalkReset {
    TQuerySources* self;
    ~TWalkReset() {
      for (auto& source : self->sources_) source->null_row = false;
      self->CompileConditions(false);
    }
  } reset{this};
  fetch_batched_ = FetchesInBatches();
  fetch_batch_ = kFirstFetchBatch;
  queued_ = 0;
  // Rows still queued are visited unless the walk stopped.
  if (WalkLevel(0) != TWalkEnd::kStop && fetch_batched_) VisitQueuedRows();
  fetch_batched_ = false;
  // A stopped walk gets no final 100 percent report.
  if (!progress_stopped_) ReportProgress(true);
  return visited_;
}

}  // namespace ficha
