// TExpEvaluator: evaluates a prepared expression tree against a record.
//
// The NULL rules: an empty string is NULL; for = both NULL is True and one
// NULL False, for <> the reverse; <, >, <=, >= on strings take a NULL as the
// empty text, on other types one NULL gives False and two NULLs compare as
// equal zeros. NOT of NULL is True; AND and OR evaluate their right operand
// first and skip the left one when the right decides (a NULL counts as
// False). Arithmetic with a NULL number or temporal value is NULL, and so is
// a division by zero; a string + NULL string concatenates the empty text.
// String functions that produce the empty text produce NULL.
//
// A result outside its type's range (every integer type and BCD) raises the
// evaluator's engine error naming the expression; float arithmetic gives the
// IEEE result. A CAST of a text that does not read raises EConvertError.
//
// Values are computed as TExpValue (ExpValue.h) and put into a node only by
// Evaluate; strings that functions build live in the evaluator's scratch
// buffers, reused from one evaluation to the next, so testing a record
// allocates nothing once the buffers have grown. One evaluator per cursor or
// statement, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ErrorCodes.h"
#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpValue.h"
#include "lib/lang/LanguageTable.h"

namespace ficha {

// Where evaluation errors go: the engine code, the table and the context
// phrase of the expression's owner.
struct TExpErrorSettings {
  int error_code = FICHA_SQLPARSE;
  std::string table_name;
  std::string context = "SQL statement";
};

class TExpIntegerProgram;

class TExpEvaluator {
 public:
  // Longest text a string function may build ("String result too long in
  // expression '...'" beyond it).
  static constexpr size_t kMaxTextResult = size_t{16} << 20;

  // reader (not owned) may be null for trees without columns; a column met
  // then raises "Internal error: Column '...' specified illegally".
  TExpEvaluator(TExpColumnReader* reader, LanguageId language, SortId sort,
                TExpErrorSettings errors = {});

  TExpEvaluator(const TExpEvaluator&) = delete;
  TExpEvaluator& operator=(const TExpEvaluator&) = delete;

  // The value of the tree for `record` as a constant node from the pool,
  // owned by the caller.
  TExpTokenPtr Evaluate(const TExpToken& root, const uint8_t* record);

  // Whether the condition holds for `record` (NULL counts as False).
  bool Test(const TExpToken& root, const uint8_t* record);

  // The value into *out; texts it points at stay valid until the next call.
  void EvaluateValue(const TExpToken& root, const uint8_t* record, TExpValue* out);

  // The compiled form of Test(root, ·) when root is a condition over integer
  // columns this evaluator's reader places in its records
  // (ExpIntegerProgram.h); null otherwise. REQUIRES: root and this evaluator
  // outlive the program.
  std::unique_ptr<TExpIntegerProgram> CompileIntegerTest(const TExpToken& root) const;

  LanguageId language() const { return language_; }
  SortId sort() const { return sort_; }

 private:
  void Eval(const TExpToken& node, TExpValue* out);
  void EvalUnary(const TExpToken& node, TExpValue* out);
  void EvalBinary(const TExpToken& node, TExpValue* out);
  void EvalArithmetic(const TExpToken& node, const TExpValue& l, const TExpValue& r,
                      TExpValue* out);
  // A comparison, sum, difference or product of two non-NULL integers into
  // *out, as the general rules give it; false (nothing done) for any other
  // operation or result type.
  bool IntegerBinary(const TExpToken& node, int64_t a, int64_t b, TExpValue* out);
  void EvalStringCompare(const TExpToken& node, TExpValue* out);
  void EvalPredicate(const TExpToken& node, TExpValue* out);
  void EvalFunction(const TExpToken& node, TExpValue* out);
  void EvalTextFunction(const TExpToken& node, TExpValue* out);
  void EvalExtract(const TExpToken& node, TExpValue* out);
  void EvalRound(const TExpToken& node, TExpValue* out);
  void EvalCast(const TExpToken& node, TExpValue* out);
  void ReadColumn(const TExpToken& node, TExpValue* out);

  // Comparison with the NULL rules above.
  bool Compare(TExpCode code, const TExpValue& a, const TExpValue& b) const;
  // Sign of a - b for two non-NULL values of comparable types.
  int CompareNonNull(const TExpValue& a, const TExpValue& b) const;

  // The result of a text function, in a scratch buffer.
  std::string& Scratch();
  // A value's text: strings as they are, other types formatted into scratch.
  std::string_view TextOf(const TExpValue& value);
  // Converts a value to the node's type (IF, COALESCE, IFNULL results).
  void ConvertToNodeType(const TExpToken& node, TExpValue* value);

  [[noreturn]] void RaiseOverflow(const TExpToken& node) const;
  [[noreturn]] void RaiseTooLong(const TExpToken& node) const;

  TExpColumnReader* reader_;
  LanguageId language_;
  SortId sort_;
  TExpErrorSettings errors_;
  const uint8_t* record_ = nullptr;
  std::vector<std::unique_ptr<std::string>> scratch_;
  size_t scratch_used_ = 0;
};

// Raises errors.error_code with "Arithmetic overflow in expression '" +
// ExpressionText(node) + "' in " + context.
[[noreturn]] void RaiseExpOverflow(const TExpToken& node, const TExpErrorSettings& errors);

// The expression a node heads, written out in infix form for messages
// ("QTY * 2"); at most 255 characters.
std::string ExpressionText(const TExpToken& node);

}  // namespace ficha
