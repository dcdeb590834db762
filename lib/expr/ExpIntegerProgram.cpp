/*
 * Compiles a condition tree over integer columns and constants into a flat array of steps, then
 * tests records against it without building TExpValue results. Compile calls Add on the root, and
 * Add recurses through the operands. Each node reserves its step before its operands are added, so
 * the root always lands at index 0. Any node form Add does not handle returns -1, and Compile then
 * gives null. Run interprets a step, and Operand reads column and constant leaves inline. The NULL
 * rules and the order of operand evaluation follow the evaluator's, so the same overflow error is
 * raised first.
 */
#include "lib/expr/ExpIntegerProgram.h"

#include <limits>

#include "common/LittleEndian.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

std::unique_ptr<TExpIntegerProgram> TExpIntegerProgram::Compile(const TExpToken& root,
                                                                TExpColumnReader* reader,
                                                                const TExpErrorSettings& errors) {
  std::unique_ptr<TExpIntegerProgram> program(new TExpIntegerProgram(errors));
  if (program->Add(root, reader) != 0) return nullptr;
  return program;
}

int32_t TExpIntegerProgram::Add(const TExpToken& node, TExpColumnReader* reader) {
  // The placeholder fixes this node's index below its operands' indexes. It is overwritten at the
  // end, and the root's index 0 is what Compile tests for.
  const auto index = static_cast<int32_t>(steps_.size());
  steps_.push_back(TStep{});
  TStep step{};
  step.code = node.code;
  step.node = &node;
  switch (node.node_class) {
    case TExpNodeClass::kColumn: {
      TExpIntegerPlace place;
      // The column is rejected when there is no reader, when the node stands for all columns, when
      // the reader cannot place it, or when its type does not compare as an integer.
      if (reader == nullptr || node.IsAllColumns() || !reader->PlaceIntegerColumn(node, &place) ||
          !ComparesAsInteger(place.type))
        return -1;
      step.op = TOp::kColumn;
      step.type = place.type;
      // SmallInt is read as signed 16 bits, Word as unsigned 16 bits and LargeInt as 64 bits.
      // Every other accepted type is read as 32 bits.
      step.width = place.type == kFldSmallInt   ? TWidth::kI16
                   : place.type == kFldWord     ? TWidth::kU16
                   : place.type == kFldLargeInt ? TWidth::kI64
                                                : TWidth::kI32;
      // NULL comes from the null_row flag or from a byte at null_offset. With null_if_zero, a zero
      // byte means NULL; without it, a non-zero byte does. A non-null row replaces the record as
      // the base.
      step.null_offset = place.null_offset;
      step.null_if_zero = place.null_if_zero;
      step.value_offset = place.value_offset;
      step.row = place.row;
      step.null_row = place.null_row;
      break;
    }
    case TExpNodeClass::kConstant: {
      // An untyped NULL (IS NULL is stored as = NULL) compares as a NULL
      // integer would.
      const bool untyped_null = node.is_null && node.type == kFldUnknown;
      if (node.is_param || !(ComparesAsInteger(node.type) || untyped_null)) return -1;
      TExpValue value;
      LoadValue(node, &value);  // decoded once, as every evaluation would
      step.op = TOp::kConstant;
      // Giving the untyped NULL kFldInteger lets the comparisons, BETWEEN and IN above it accept
      // it.
      step.type = untyped_null ? kFldInteger : node.type;
      step.constant = value.i;
      step.constant_null = value.is_null;
      break;
    }
    case TExpNodeClass::kUnary: {
      if (node.left == nullptr) return -1;
      const int32_t operand = Add(*node.left, reader);
      if (operand < 0) return -1;
      const uint8_t operand_type = steps_[static_cast<size_t>(operand)].type;
      step.left = operand;
      // NOT accepts any compiled operand and yields a boolean. Negation needs an integer operand
      // type, and the plus sign passes its operand's type through.
      if (node.code == TExpCode::kNot) {
        step.op = TOp::kNot;
        step.type = kFldBoolean;
      } else if (node.code == TExpCode::kNegate && IsIntegerType(operand_type)) {
        step.op = TOp::kNegate;
        step.type = operand_type;
      } else if (node.code == TExpCode::kPlusSign) {
        step.op = TOp::kPlusSign;
        step.type = operand_type;
      } else {
        return -1;
      }
      break;
    }
    case TExpNodeClass::kBinary: {
      if (node.left == nullptr || node.right == nullptr) return -1;
      const int32_t left = Add(*node.left, reader);
      if (left < 0) return -1;
      const int32_t right = Add(*node.right, reader);
      if (right < 0) return -1;
      step.left = left;
      step.right = right;
      const uint8_t left_type = steps_[static_cast<size_t>(left)].type;
      const uint8_t right_type = steps_[static_cast<size_t>(right)].type;
      const bool integers = IsIntegerType(left_type) && IsIntegerType(right_type);
      // AND and OR accept any compiled operands. Comparisons need both sides to compare as
      // integers, and arithmetic needs integer operands and an integer node type. Anything else
      // fails the whole compile.
      if (node.code == TExpCode::kAnd || node.code == TExpCode::kOr) {
        step.op = node.code == TExpCode::kAnd ? TOp::kAnd : TOp::kOr;
        step.type = kFldBoolean;
      } else if (IsComparisonCode(node.code) && ComparesAsInteger(left_type) &&
                 ComparesAsInteger(right_type)) {
        step.op = TOp::kCompare;
        step.type = kFldBoolean;
      } else if ((node.code == TExpCode::kAdd || node.code == TExpCode::kSubtract ||
                  node.code == TExpCode::kMultiply) &&
                 integers && IsIntegerType(node.type)) {
        step.op = TOp::kArithmetic;
        step.type = node.type;
      } else {
        return -1;
      }
      break;
    }
    case TExpNodeClass::kExtendedPredicate: {
      // BETWEEN and IN lists: the tested value in args[0], then the bounds
      // or the list.
      const bool between = node.code == TExpCode::kBetween || node.code == TExpCode::kNotBetween;
      const bool in = node.code == TExpCode::kIn || node.code == TExpCode::kNotIn;
      // BETWEEN needs exactly three args and IN at least two (the tested value plus one item).
      // Every other predicate code is rejected.
      if (!(between ? node.args.size() == 3 : in && node.args.size() >= 2)) return -1;
      std::vector<int32_t> operands;
      for (const TExpTokenPtr& arg : node.args) {
        if (!arg) return -1;
        const int32_t operand = Add(*arg, reader);
        if (operand < 0 || !ComparesAsInteger(steps_[static_cast<size_t>(operand)].type)) return -1;
        operands.push_back(operand);
      }
      step.op = between ? TOp::kBetween : TOp::kIn;
      step.type = kFldBoolean;
      step.negated = node.code == TExpCode::kNotBetween || node.code == TExpCode::kNotIn;
      // left is the start of this predicate's operands in operand_list_, and right is their count,
      // including the tested value. For example, X IN (1, 2, 3) appended to an empty list gives
      // left 0 and right 4.
      step.left = static_cast<int32_t>(operand_list_.size());
      step.right = static_cast<int32_t>(operands.size());
      operand_list_.insert(operand_list_.end(), operands.begin(), operands.end());
      break;
    }
    default:
      return -1;
  }
  steps_[static_cast<size_t>(index)] = step;
  return index;
}

// For example, NULL <= NULL holds (c = 0) and NULL < NULL does not. NULL >= 5 fails because only
// one side is NULL.
bool TExpIntegerProgram::Holds(TExpCode code, TResult l, TResult r) {
  int c;
  if (l.is_null || r.is_null) {
    // = holds for two NULLs, <> for one; an ordering holds only as between
    // two equal zeros when both are NULL.
    if (code == TExpCode::kEqual) return l.is_null && r.is_null;
    if (code == TExpCode::kNotEqual) return l.is_null != r.is_null;
    if (l.is_null != r.is_null) return false;
    c = 0;
  } else {
    // Compared rather than subtracted, so values near the int64 limits cannot overflow.
    c = l.value < r.value ? -1 : (l.value > r.value ? 1 : 0);
  }
  return ComparisonHolds(code, c);
}

// Columns and constants, the leaves of nearly every step, are read here
// without a call of their own.
inline TExpIntegerProgram::TResult TExpIntegerProgram::Operand(int32_t index,
                                                               const uint8_t* record) const {
  const TStep& s = steps_[static_cast<size_t>(index)];
  if (s.op == TOp::kConstant) return {s.constant, s.constant_null};
  if (s.op != TOp::kColumn) return Run(index, record);
  if (s.null_row != nullptr && *s.null_row) return {0, true};
  const uint8_t* base = s.row != nullptr ? s.row->data() : record;
  if (s.null_offset >= 0 && (base[s.null_offset] == 0) == s.null_if_zero) return {0, true};
  const uint8_t* p = base + s.value_offset;
  switch (s.width) {
    case TWidth::kI16:
      return {GetI16(p), false};
    case TWidth::kU16:
      return {GetU16(p), false};
    case TWidth::kI32:
      return {GetI32(p), false};
    case TWidth::kI64:
      return {GetI64(p), false};
  }
  return {0, true};
}

TExpIntegerProgram::TResult TExpIntegerProgram::Run(int32_t index, const uint8_t* record) const {
  const TStep& s = steps_[static_cast<size_t>(index)];
  switch (s.op) {
    case TOp::kColumn:
    case TOp::kConstant:
      return Operand(index, record);
    case TOp::kAnd:
    case TOp::kOr: {
      // The right operand first; the left one only when the right does not
      // decide (the evaluator's order, which decides which overflow shows).
      const TResult r = Operand(s.right, record);
      const bool right = !r.is_null && r.value != 0;
      // NULL counts as False. An AND whose right operand is False, or an OR whose right operand is
      // True, returns without reading the left one. The result is never NULL.
      if (s.op == TOp::kAnd ? !right : right) return {right ? 1 : 0, false};
      const TResult l = Operand(s.left, record);
      return {!l.is_null && l.value != 0 ? 1 : 0, false};
    }
    case TOp::kNot: {
      const TResult v = Operand(s.left, record);
      // NOT of NULL is True (1), as the evaluator gives it.
      return {!v.is_null && v.value != 0 ? 0 : 1, false};
    }
    case TOp::kPlusSign:
      return Operand(s.left, record);
    case TOp::kNegate: {
      const TResult v = Operand(s.left, record);
      if (v.is_null) return v;
      // Negating the int64 minimum overflows int64 itself. Any other value is negated and then
      // checked against the step's type.
      if (v.value == std::numeric_limits<int64_t>::min() || !FitsIntegerType(s.type, -v.value))
        RaiseExpOverflow(*s.node, errors_);
      return {-v.value, false};
    }
    case TOp::kCompare: {
      // Left before right: which overflow is raised first depends on it.
      const TResult l = Operand(s.left, record);
      const TResult r = Operand(s.right, record);
      return {Holds(s.code, l, r) ? 1 : 0, false};
    }
    case TOp::kBetween: {
      // The high bound only when the low one passed, as the evaluator does.
      const int32_t* args = operand_list_.data() + s.left;
      const TResult tested = Operand(args[0], record);
      const TResult low = Operand(args[1], record);
      bool result = false;
      // Both tests go through Holds, so a NULL tested value or a NULL bound fails unless both
      // sides are NULL. The negation is applied last, so NOT BETWEEN with a NULL bound gives 1.
      if (Holds(TExpCode::kGreaterOrEqual, tested, low)) {
        const TResult high = Operand(args[2], record);
        result = Holds(TExpCode::kLessOrEqual, tested, high);
      }
      return {result != s.negated ? 1 : 0, false};
    }
    case TOp::kIn: {
      // Items in order up to the first equal one.
      const int32_t* args = operand_list_.data() + s.left;
      const TResult tested = Operand(args[0], record);
      bool result = false;
      // Starts after the tested value and runs up to the operand count. A NULL tested value
      // matches a NULL item under the = rule.
      for (int32_t i = 1; i < s.right && !result; ++i)
        result = Holds(TExpCode::kEqual, tested, Operand(args[i], record));
      return {result != s.negated ? 1 : 0, false};
    }
    case TOp::kArithmetic: {
      const TResult l = Operand(s.left, record);
      const TResult r = Operand(s.right, record);
      // A NULL operand makes the result NULL before any overflow check.
      if (l.is_null || r.is_null) return {0, true};
      int64_t v;
      bool overflow;
      if (s.code == TExpCode::kAdd) {
        overflow = __builtin_add_overflow(l.value, r.value, &v);
      } else if (s.code == TExpCode::kSubtract) {
        overflow = __builtin_sub_overflow(l.value, r.value, &v);
      } else {
        overflow = __builtin_mul_overflow(l.value, r.value, &v);
      }
      // The builtins catch int64 overflow, such as LargeInt MAX + 1. A result that fits int64 is
      // still checked against the node's own integer type.
      if (overflow || !FitsIntegerType(s.type, v)) RaiseExpOverflow(*s.node, errors_);
      return {v, false};
    }
  }
  return {0, true};
}

}  // namespace ficha
