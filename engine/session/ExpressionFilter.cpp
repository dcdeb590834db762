/*
 * Turns filter text or a prepared boolean tree into a cursor filter. Text is parsed, bound to the
 * cursor's columns, given fields on the left of comparisons, prepared with the options and
 * compiled into a plan. The plan narrows a records bitmap in `Evaluate`, while `Passes` tests one
 * record's bytes through an evaluator cached per cursor. Both `Evaluate` and `CountLive` recompile
 * when used on a cursor other than the one last compiled for. The callback filter instead reads
 * each candidate record and asks the caller's function.
 */
#include "engine/session/ExpressionFilter.h"

#include <algorithm>
#include <utility>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/session/DataCursor.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpressionParser.h"

namespace ficha {

namespace {

constexpr const char* kFilterContext = "filter expression";

// Shared by preparation and by every evaluator, so errors from either carry the filter's error
// code, the table name and the filter context.
TExpErrorSettings FilterErrors(const TDataCursor& cursor) {
  TExpErrorSettings errors;
  errors.error_code = FICHA_INVALIDFILTER;
  errors.table_name = cursor.TableName();
  errors.context = kFilterContext;
  return errors;
}

[[noreturn]] void RaiseFilterError(const TDataCursor& cursor, std::string_view text) {
  RaiseEngineError(FICHA_INVALIDFILTER, cursor.TableName(), {}, {}, text);
}

// The all-columns token is also a column but does not count as a field, so it is never swapped to
// the left.
bool IsField(const TExpToken& node) { return node.IsColumn() && !node.IsAllColumns(); }

}  // namespace

// Children are turned before their parent, post-order. Only a comparison whose right side is a
// field and whose left side is not gets swapped, so `5 < Age` becomes `Age > 5` while `A < B` over
// two fields stays unchanged.
void TurnComparisonsRound(TExpToken& node) {
  if (node.left) TurnComparisonsRound(*node.left);
  if (node.right) TurnComparisonsRound(*node.right);
  for (TExpTokenPtr& arg : node.args)
    if (arg) TurnComparisonsRound(*arg);
  if (node.node_class != TExpNodeClass::kBinary || !IsComparisonCode(node.code) || !node.left ||
      !node.right || !IsField(*node.right) || IsField(*node.left))
    return;
  std::swap(node.left, node.right);
  MirrorComparison(node);
}

// Only the four ordering comparisons change code and text; `=`, `<>` and any other code are left
// as they are, since they read the same with operands swapped.
void MirrorComparison(TExpToken& node) {
  switch (node.code) {
    case TExpCode::kLess:
      node.code = TExpCode::kGreater;
      node.text = ">";
      break;
    case TExpCode::kGreater:
      node.code = TExpCode::kLess;
      node.text = "<";
      break;
    case TExpCode::kLessOrEqual:
      node.code = TExpCode::kGreaterOrEqual;
      node.text = ">=";
      break;
    case TExpCode::kGreaterOrEqual:
      node.code = TExpCode::kLessOrEqual;
      node.text = "<=";
      break;
    default:
      break;
  }
}

TExpTokenPtr CopyTree(const TExpToken& node) {
  TExpTokenPtr copy = CopyExpNode(node);
  if (node.left) copy->left = CopyTree(*node.left);
  if (node.right) copy->right = CopyTree(*node.right);
  // A null argument is copied as null, so the copy keeps every argument at the same index.
  for (const TExpTokenPtr& arg : node.args) copy->args.push_back(arg ? CopyTree(*arg) : nullptr);
  return copy;
}

TExpTokenPtr AndOf(TExpTokenPtr left, TExpTokenPtr right) {
  if (!left) return right;
  TExpTokenPtr both = TakeExpToken();
  both->node_class = TExpNodeClass::kBinary;
  both->code = TExpCode::kAnd;
  both->text = "AND";
  both->type = kFldBoolean;
  both->size = 2;
  // The node is one level above its taller operand: operand heights 2 and 3 give 4.
  both->height = 1 + std::max(left->height, right->height);
  both->left = std::move(left);
  both->right = std::move(right);
  return both;
}

TExpressionFilter::TExpressionFilter(TExpTokenPtr prepared, const TFilterOptions& options)
    : tree_(std::move(prepared)), options_(options) {}

TExpressionFilter::~TExpressionFilter() = default;

std::unique_ptr<TExpressionFilter> TExpressionFilter::FromText(TDataCursor& cursor,
                                                               std::string_view text,
                                                               const TFilterOptions& options) {
  TExpressionParser parser;
  parser.SetErrorCode(FICHA_INVALIDFILTER);
  parser.SetTableName(cursor.TableName());
  parser.SetContext(kFilterContext);
  parser.LoadText(text);
  // A missing tree means nothing parsed, for example empty text.
  TExpTokenPtr tree = parser.ParseExpression(kExpAllowExtended);
  if (!tree) RaiseFilterError(cursor, "filter expression is invalid");
  // Text after a complete condition is a stray symbol.
  if (!parser.AtEnd())
    parser.RaiseError("Unknown or unexpected symbol '" + std::string(parser.TokenText()) +
                      "' found in " + kFilterContext);
  // Binding resolves names through this column reader; string constants may name columns and a
  // lone boolean field is wrapped into a condition.
  TCursorColumns columns(&cursor);
  TExpBindSettings bind;
  bind.error_code = FICHA_INVALIDFILTER;
  bind.table_name = cursor.TableName();
  bind.context = kFilterContext;
  bind.strings_may_name_columns = true;
  bind.wrap_lone_booleans = true;
  BindExpression(tree, columns, bind);
  // The result type is known only after binding, so the boolean check comes here.
  if (tree->type != kFldBoolean)
    RaiseFilterError(cursor, "filter expression must be a boolean expression");
  // Turned before preparation, so the prepared tree and its plan both see fields on the left.
  TurnComparisonsRound(*tree);
  TExpPrepareSettings prepare;
  prepare.case_insensitive = options.case_insensitive;
  prepare.whole_strings_only = options.no_partial_compare;
  prepare.language = static_cast<LanguageId>(cursor.LanguageId());
  prepare.sort = static_cast<SortId>(cursor.SortId());
  prepare.errors = FilterErrors(cursor);
  TExpTokenPtr prepared = PrepareExpression(*tree, &columns, prepare);
  return FromPrepared(cursor, std::move(prepared), options);
}

std::unique_ptr<TExpressionFilter> TExpressionFilter::FromPrepared(TDataCursor& cursor,
                                                                   TExpTokenPtr prepared,
                                                                   const TFilterOptions& options) {
  if (!prepared) RaiseFilterError(cursor, "filter expression is invalid");
  if (prepared->type != kFldBoolean)
    RaiseFilterError(cursor, "filter expression must be a boolean expression");
  // The constructor is private, hence `new` rather than `make_unique`.
  std::unique_ptr<TExpressionFilter> filter(new TExpressionFilter(std::move(prepared), options));
  filter->CompileOutsideSets(cursor);
  return filter;
}

void TExpressionFilter::Compile(TDataCursor& cursor) {
  // `compiled_for_` records which cursor the plan fits; `Evaluate` and `CountLive` compare against
  // it and recompile for any other cursor.
  level_ = plan_.Compile(cursor, *tree_, options_.estimate, options_.may_fall_back,
                         options_.use_indexes);
  compiled_for_ = &cursor;
}

void TExpressionFilter::CompileOutsideSets(TDataCursor& cursor) {
  // Estimation reads index pages: under the read lock of an operation.
  if (options_.estimate) {
    cursor.RunFilterStep([&] { Compile(cursor); });
  } else {
    Compile(cursor);
  }
}

void TExpressionFilter::ReplaceExpression(TDataCursor& cursor, TExpTokenPtr prepared) {
  if (!prepared) RaiseFilterError(cursor, "filter expression is invalid");
  if (prepared->type != kFldBoolean)
    RaiseFilterError(cursor, "filter expression must be a boolean expression");
  tree_ = std::move(prepared);
  CompileOutsideSets(cursor);
}

TExpEvaluator& TExpressionFilter::EvaluatorFor(TDataCursor& cursor) {
  if (evaluator_cursor_ != &cursor || !evaluator_) {
    // The evaluator keeps a pointer to this column reader, so the reader is held as a member for
    // as long as the evaluator lives.
    columns_ = std::make_unique<TCursorColumns>(&cursor);
    evaluator_ = std::make_unique<TExpEvaluator>(
        columns_.get(), static_cast<LanguageId>(cursor.LanguageId()),
        static_cast<SortId>(cursor.SortId()), FilterErrors(cursor));
    evaluator_cursor_ = &cursor;
  }
  return *evaluator_;
}

void TExpressionFilter::Evaluate(TDataCursor& cursor, TRecordsBitmap& result) {
  // A clone is compiled for its own cursor the first time it runs.
  if (compiled_for_ != &cursor) Compile(cursor);
  plan_.Evaluate(cursor, *tree_, EvaluatorFor(cursor), result);
}

bool TExpressionFilter::CountLive(TDataCursor& cursor, int64_t* count) {
  if (compiled_for_ != &cursor) Compile(cursor);
  // Compiled first in the same lazy way as `Evaluate`; the plan itself decides whether it can
  // count through the indexes.
  return plan_.CountThroughIndex(cursor, *tree_, count);
}

bool TExpressionFilter::Passes(TDataCursor& cursor, int32_t /*record*/, const uint8_t* data) {
  // A record with no bytes never passes.
  if (data == nullptr) return false;
  return EvaluatorFor(cursor).Test(*tree_, data);
}

std::unique_ptr<TCursorFilter> TExpressionFilter::Clone() const {
  // The plan and `compiled_for_` are not copied, so the clone compiles for its own cursor on first
  // use; only the level is carried over.
  std::unique_ptr<TExpressionFilter> copy(new TExpressionFilter(CopyTree(*tree_), options_));
  copy->level_ = level_;
  return copy;
}

uint8_t OptimizeExpression(TDataCursor& cursor, TExpToken& prepared, bool estimate,
                           bool may_fall_back) {
  // A throwaway plan: only its level is kept, and no filter is added to the cursor.
  TFilterPlan plan;
  uint8_t level = 0;
  cursor.RunFilterStep([&] { level = plan.Compile(cursor, prepared, estimate, may_fall_back); });
  return level;
}

void TCallbackFilter::Evaluate(TDataCursor& cursor, TRecordsBitmap& result) {
  const int32_t size = result.Size();
  // Only records already in `result` are read, so the bitmap can only shrink; an unreadable record
  // or a false callback removes the record.
  for (int32_t r = 1; r <= size; ++r) {
    if (!result.IsMember(r)) continue;
    const uint8_t* record = cursor.ReadRecordForFilter(r);
    if (record == nullptr || !callback_(owner_, cursor, record, r)) result.Exclude(r);
  }
}

bool TCallbackFilter::Passes(TDataCursor& cursor, int32_t record, const uint8_t* data) {
  return data != nullptr && callback_(owner_, cursor, data, record);
}

}  // namespace ficha
