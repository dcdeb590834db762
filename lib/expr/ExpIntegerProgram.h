// TExpIntegerProgram: a condition over integer columns in a form that tests
// a record without the evaluator's tree walk.
//
// A filter such as `val * 7 + grp > 1000` spends most of a scan in the
// general evaluator: one call per node, a full TExpValue per operand and a
// virtual column read that decodes the field's type every time. When every
// node of a condition is an integer, date or time column whose bytes the
// reader can place in the record, such a constant or NULL, + - * with an
// integer result, a comparison, BETWEEN or IN list of such values, AND, OR,
// NOT or a unary sign on an integer, the condition
// compiles into a flat array of steps that reads the column bytes in place
// and works on plain 64-bit integers. Anything else does not compile and
// stays with the evaluator.
//
// The program gives exactly the evaluator's answer: the same NULL rules
// (ExpEvaluator.h), AND and OR evaluating their right operand first and
// skipping the left one when the right decides, and the same overflow error
// (naming the node) when a result leaves its type's range. The program keeps
// pointers into the tree and the error settings: REQUIRES both outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

class TExpIntegerProgram {
 public:
  // The program of `root`, or null when some node is outside the forms above
  // or the reader (not owned; may be null) cannot place a column.
  static std::unique_ptr<TExpIntegerProgram> Compile(const TExpToken& root,
                                                     TExpColumnReader* reader,
                                                     const TExpErrorSettings& errors);

  TExpIntegerProgram(const TExpIntegerProgram&) = delete;
  TExpIntegerProgram& operator=(const TExpIntegerProgram&) = delete;

  // Whether the condition holds for `record` (NULL counts as False).
  // REQUIRES: record holds every compiled column at its place (record may
  // be null when every column has a row of its own).
  bool Test(const uint8_t* record) const {
    const TResult r = Run(0, record);
    return !r.is_null && r.value != 0;
  }

 private:
  enum class TOp : uint8_t {
    kColumn,
    kConstant,
    kArithmetic,  // + - * with the node's type range
    kCompare,
    kAnd,
    kOr,
    kNot,
    kNegate,
    kPlusSign,
    kBetween,  // operands: operand_list_[left .. left + right), tested first
    kIn,
  };
  enum class TWidth : uint8_t { kI16, kU16, kI32, kI64 };

  struct TStep {
    TOp op;
    TExpCode code = TExpCode::kNone;
    uint8_t type = kFldUnknown;  // the value's type (arithmetic: the node's)
    TWidth width = TWidth::kI32;
    bool null_if_zero = true;
    int32_t null_offset = -1;  // -1: never NULL
    int32_t value_offset = 0;
    const std::vector<uint8_t>* row = nullptr;  // else the tested record
    const bool* null_row = nullptr;
    int64_t constant = 0;
    bool constant_null = false;
    bool negated = false;  // NOT BETWEEN, NOT IN
    int32_t left = -1;     // step indexes of the operands
    int32_t right = -1;
    const TExpToken* node = nullptr;  // for the overflow message
  };

  struct TResult {
    int64_t value;
    bool is_null;
  };

  explicit TExpIntegerProgram(const TExpErrorSettings& errors) : errors_(errors) {}

  // Appends the steps of `node`; its index, or -1 when it does not compile.
  int32_t Add(const TExpToken& node, TExpColumnReader* reader);
  TResult Run(int32_t index, const uint8_t* record) const;
  TResult Operand(int32_t index, const uint8_t* record) const;
  // A comparison of two values with the evaluator's NULL rules.
  static bool Holds(TExpCode code, TResult l, TResult r);

  const TExpErrorSettings& errors_;
  std::vector<TStep> steps_;
  std::vector<int32_t> operand_list_;  // the operands of BETWEEN and IN steps
};

}  // namespace ficha
