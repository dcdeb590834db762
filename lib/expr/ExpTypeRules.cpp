/*
 * Decides which operand types the unary and binary operators accept, and what type, subtype, size
 * and scale a binary operation yields. BinaryOperandsAllowed and UnaryOperandAllowed answer only
 * yes or no from type codes. SetBinaryResultType writes the result into the operator node from its
 * two operands and does not test whether those operands were allowed. NumericResult holds the
 * widening rule shared by the arithmetic operators.
 */
#include "lib/expr/ExpTypeRules.h"

#include <algorithm>

#include "lib/expr/ExpValue.h"

namespace ficha {

namespace {

bool IsBytes(uint8_t t) { return t == kFldBytes || t == kFldVarBytes; }
bool IsDateOrTimestamp(uint8_t t) { return t == kFldDate || t == kFldTimestamp; }

// + - * over two numbers.
void NumericResult(TExpToken& node, const TExpToken& l, const TExpToken& r) {
  // The widening order is float, then BCD, then largeint, else integer. So smallint + word gives
  // integer, and a BCD of scale 2 with an integer gives BCD of scale 2.
  if (l.type == kFldFloat || r.type == kFldFloat) {
    node.type = kFldFloat;
  } else if (l.type == kFldBcd || r.type == kFldBcd) {
    node.type = kFldBcd;
    node.scale = std::max(l.type == kFldBcd ? l.scale : 0, r.type == kFldBcd ? r.scale : 0);
  } else if (l.type == kFldLargeInt || r.type == kFldLargeInt) {
    node.type = kFldLargeInt;
  } else {
    node.type = kFldInteger;
  }
}

}  // namespace

bool BinaryOperandsAllowed(TExpCode code, uint8_t lt, uint8_t lsub, uint8_t rt, uint8_t rsub) {
  const bool comparison = IsComparisonCode(code);
  const bool ordering = comparison && code != TExpCode::kEqual && code != TExpCode::kNotEqual;
  // An untyped left operand is accepted whatever the code; when only the right is untyped, the
  // left operand alone decides.
  if (lt == kFldUnknown || rt == kFldUnknown) {
    // Untyped meets anything an operator accepts at all; ordering refuses
    // boolean, bytes and non-text blobs on the left even then.
    if (lt == kFldUnknown) return true;
    if (ordering) {
      return !(lt == kFldBoolean || IsBytes(lt) || (lt == kFldBlob && !IsMemo(lt, lsub)));
    }
    if (code == TExpCode::kAnd || code == TExpCode::kOr) return lt == kFldBoolean;
    if (comparison) return true;
    // With the right untyped, + accepts text, numeric or temporal on the left, - accepts numeric
    // or temporal, and every other code accepts numeric only.
    return code == TExpCode::kAdd ? (IsText(lt, lsub) || IsNumericType(lt) || IsTemporalType(lt))
           : code == TExpCode::kSubtract ? (IsNumericType(lt) || IsTemporalType(lt))
                                         : IsNumericType(lt);
  }
  if (comparison) {
    // Typed comparisons pair families: text with text, date with timestamp either way round, time
    // only with time, and numbers together. Boolean and bytes pairs pass only for = and <>.
    if (IsText(lt, lsub)) return IsText(rt, rsub);
    if (IsDateOrTimestamp(lt)) return IsDateOrTimestamp(rt);
    if (lt == kFldTime) return rt == kFldTime;
    if (IsNumericType(lt)) return IsNumericType(rt);
    if (ordering) return false;
    if (lt == kFldBoolean) return rt == kFldBoolean;
    if (IsBytes(lt)) return IsBytes(rt);
    return false;  // other blobs: untyped only
  }
  switch (code) {
    case TExpCode::kAnd:
    case TExpCode::kOr:
      return lt == kFldBoolean && rt == kFldBoolean;
    case TExpCode::kAdd:
      if (IsText(lt, lsub)) return IsText(rt, rsub);
      // An integer may stand on either side of a temporal value in +, so date + 3 and 3 + date
      // both pass.
      if (IsTemporalType(lt)) return IsIntegerType(rt);
      if (IsIntegerType(lt)) return IsNumericType(rt) || IsTemporalType(rt);
      if (IsNumericType(lt)) return IsNumericType(rt);
      return false;
    case TExpCode::kSubtract:
      // Subtraction allows date - date, date - integer, time - time and time - integer; a
      // timestamp may have any temporal value or an integer taken from it.
      if (lt == kFldDate) return rt == kFldDate || IsIntegerType(rt);
      if (lt == kFldTime) return rt == kFldTime || IsIntegerType(rt);
      if (lt == kFldTimestamp) return IsTemporalType(rt) || IsIntegerType(rt);
      return IsNumericType(lt) && IsNumericType(rt);
    case TExpCode::kMultiply:
    case TExpCode::kDivide:
      return IsNumericType(lt) && IsNumericType(rt);
    default:
      return false;
  }
}

int32_t ResultSize(uint8_t type, int32_t string_size) {
  if (type == kFldString || type == kFldBlob || IsBytes(type)) return string_size;
  return FixedValueSize(type);
}

void SetBinaryResultType(TExpToken& node, const TExpToken& l, const TExpToken& r) {
  node.subtype = kSubNone;
  node.scale = 0;
  const TExpCode code = node.code;
  if (IsComparisonCode(code) || code == TExpCode::kAnd || code == TExpCode::kOr) {
    node.type = kFldBoolean;
    node.size = 2;
    return;
  }
  if (l.type == kFldUnknown || r.type == kFldUnknown) {
    // With one operand untyped, the result takes the other's full type. When both are untyped the
    // right one is copied, so the result stays untyped.
    const TExpToken& typed = l.type == kFldUnknown ? r : l;
    node.type = typed.type;
    node.subtype = typed.subtype;
    node.size = typed.size;
    node.scale = typed.scale;
    return;
  }
  const uint8_t lt = l.type;
  const uint8_t rt = r.type;
  switch (code) {
    case TExpCode::kAdd:
      if (IsText(lt, l.subtype)) {
        if (lt == kFldString && rt == kFldString) {
          node.type = kFldString;
          // Both sizes count a terminating zero, so one is dropped: 'ab' (3) + 'cde' (4) gives
          // size 6, five characters and a zero.
          node.size = l.size + r.size - 1;
        } else {
          // Any other text pairing yields a memo blob of size 0 and returns before the size step
          // below.
          node.type = kFldBlob;
          node.subtype = kSubMemo;
          node.size = 0;
        }
        return;
      }
      if (IsTemporalType(lt) || IsTemporalType(rt)) {
        node.type = IsTemporalType(lt) ? lt : rt;
      } else {
        NumericResult(node, l, r);
      }
      break;
    case TExpCode::kSubtract:
      if (lt == kFldDate) {
        node.type = rt == kFldDate ? kFldInteger : kFldDate;
      } else if (lt == kFldTime) {
        node.type = rt == kFldTime ? kFldInteger : kFldTime;
      } else if (lt == kFldTimestamp) {
        // timestamp - timestamp gives float, timestamp - date or time gives integer, and timestamp
        // - integer gives timestamp.
        node.type = rt == kFldTimestamp                  ? kFldFloat
                    : (rt == kFldDate || rt == kFldTime) ? kFldInteger
                                                         : kFldTimestamp;
      } else {
        NumericResult(node, l, r);
      }
      break;
    case TExpCode::kMultiply:
      NumericResult(node, l, r);
      break;
    case TExpCode::kDivide:
      if (lt == kFldFloat || rt == kFldFloat) {
        node.type = kFldFloat;
      } else if (lt == kFldBcd || rt == kFldBcd) {
        node.type = kFldBcd;
        node.scale = std::max(lt == kFldBcd ? l.scale : 0, rt == kFldBcd ? r.scale : 0);
      } else {
        // Division never yields an integer: two integers, as in 7 / 2, give a float.
        node.type = kFldFloat;
      }
      break;
    default:
      break;
  }
  // Money carries through: from the left for + - * /, from the right for +
  // and * only.
  if (node.type == kFldFloat && IsNumericType(lt) && IsNumericType(rt)) {
    if (l.subtype == kSubMoney ||
        (r.subtype == kSubMoney && (code == TExpCode::kAdd || code == TExpCode::kMultiply))) {
      node.subtype = kSubMoney;
    }
  }
  // The larger operand size matters only for string, blob and bytes results; every other type
  // takes its fixed size.
  node.size = ResultSize(node.type, std::max(l.size, r.size));
}

bool UnaryOperandAllowed(TExpCode code, uint8_t type) {
  switch (code) {
    case TExpCode::kNot:
    case TExpCode::kIsNull:
    case TExpCode::kIsNotNull:
      return type == kFldBoolean || type == kFldUnknown;
    case TExpCode::kNegate:
    case TExpCode::kPlusSign:
      // A word may take a plus sign but cannot be negated. Just above, NOT, IS NULL and IS NOT
      // NULL accept only boolean or untyped operands.
      if (type == kFldWord) return code == TExpCode::kPlusSign;
      return type == kFldUnknown || type == kFldDate || type == kFldSmallInt ||
             type == kFldInteger || type == kFldFloat || type == kFldBcd || type == kFldTime ||
             type == kFldTimestamp || type == kFldLargeInt;
    default:
      return false;
  }
}

}  // namespace ficha
