// Expression and callback filters of a cursor (TCursorFilter).
//
// An expression filter holds a prepared condition of the expression
// language and the optimiser's plan for the cursor's table (FilterPlan.h);
// it is evaluated once per rebuild of the record sets into a bitmap, by
// index range scans where the plan allows and record by record elsewhere,
// and for one record after the cursor's own change. A callback filter asks
// a function of the caller for every candidate record; it is late: it only
// sees the records that the other active filters passed.
//
// Errors are 10051 ("Filter error for the table ...") with the detail text
// of the expression layer, whose messages end in "filter expression".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/session/CursorColumns.h"
#include "engine/session/CursorFilter.h"
#include "engine/session/FilterPlan.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

class TDataCursor;

struct TFilterOptions {
  bool case_insensitive = false;    // = and <> on strings ignore case
  bool no_partial_compare = false;  // a trailing "*" is an ordinary character
  bool estimate = false;            // count through the indexes when compiled
  bool may_fall_back = false;       // leave out an index matching > 90 percent
  bool late = false;
  // False evaluates every record without any index (the same records are
  // found either way; tests compare the two).
  bool use_indexes = true;
};

class TExpressionFilter : public TCursorFilter {
 public:
  // Parses text, binds it to cursor's fields (string constants may name
  // fields), turns comparisons with the field on the right round, prepares
  // it with the options and compiles it. 10051 for a parse or binding
  // error, a condition that is not boolean ("filter expression must be a
  // boolean expression") or an empty text ("filter expression is
  // invalid"). REQUIRES: cursor open; the filter is used on this cursor.
  static std::unique_ptr<TExpressionFilter> FromText(TDataCursor& cursor, std::string_view text,
                                                     const TFilterOptions& options);
  // A prepared boolean tree (the SQL engine's), owned from now on.
  static std::unique_ptr<TExpressionFilter> FromPrepared(TDataCursor& cursor, TExpTokenPtr prepared,
                                                         const TFilterOptions& options);

  ~TExpressionFilter() override;

  uint8_t OptimizationLevel() const override { return level_; }
  bool Late() const override { return options_.late; }
  void Evaluate(TDataCursor& cursor, TRecordsBitmap& result) override;
  bool Passes(TDataCursor& cursor, int32_t record, const uint8_t* data) override;
  bool CountLive(TDataCursor& cursor, int64_t* count) override;
  std::unique_ptr<TCursorFilter> Clone() const override;

  // A new condition (prepared, owned from now on), compiled for cursor.
  void ReplaceExpression(TDataCursor& cursor, TExpTokenPtr prepared);

  const TExpToken& Expression() const { return *tree_; }
  const TFilterPlan& Plan() const { return plan_; }

 private:
  TExpressionFilter(TExpTokenPtr prepared, const TFilterOptions& options);
  void Compile(TDataCursor& cursor);
  void CompileOutsideSets(TDataCursor& cursor);
  // The evaluator and column reader for cursor (rebuilt for another one).
  TExpEvaluator& EvaluatorFor(TDataCursor& cursor);

  TExpTokenPtr tree_;
  TFilterOptions options_;
  TFilterPlan plan_;
  uint8_t level_ = 0;
  TDataCursor* compiled_for_ = nullptr;
  std::unique_ptr<TCursorColumns> columns_;
  std::unique_ptr<TExpEvaluator> evaluator_;
  TDataCursor* evaluator_cursor_ = nullptr;
};

// A copy of a whole tree (each node as CopyExpNode copies it).
TExpTokenPtr CopyTree(const TExpToken& node);

// `left AND right` over two prepared boolean trees; a null left gives right.
TExpTokenPtr AndOf(TExpTokenPtr left, TExpTokenPtr right);

// `constant op field` becomes `field op' constant` throughout the tree, so
// that the optimiser finds the field on the left.
void TurnComparisonsRound(TExpToken& node);
// The comparison's code and text for its operands swapped (`<` becomes `>`);
// the operands stay where they are.
void MirrorComparison(TExpToken& node);

// The optimisation level (0, 1 or 2) of a prepared tree for cursor's table,
// without adding a filter; AND operands may be swapped (the optimisable
// side first).
uint8_t OptimizeExpression(TDataCursor& cursor, TExpToken& prepared, bool estimate,
                           bool may_fall_back);

class TCallbackFilter : public TCursorFilter {
 public:
  // Called with the owner, the cursor, the record bytes and its number.
  using Callback = bool (*)(void* owner, TDataCursor& cursor, const uint8_t* record,
                            int32_t record_number);

  // REQUIRES: callback is not null; owner is passed back as it is.
  TCallbackFilter(Callback callback, void* owner) : callback_(callback), owner_(owner) {}

  uint8_t OptimizationLevel() const override { return kNotOptimized; }
  bool Late() const override { return true; }
  void Evaluate(TDataCursor& cursor, TRecordsBitmap& result) override;
  bool Passes(TDataCursor& cursor, int32_t record, const uint8_t* data) override;
  std::unique_ptr<TCursorFilter> Clone() const override {
    return std::make_unique<TCallbackFilter>(callback_, owner_);
  }

 private:
  Callback callback_;
  void* owner_;
};

}  // namespace ficha
