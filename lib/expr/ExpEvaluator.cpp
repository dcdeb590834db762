/*
 * Evaluates parsed expression trees against one record, and builds the short expression text used
 * in error messages. Evaluate, Test and EvaluateValue store the record and reset the
 * scratch-string pool, then Eval dispatches on node class to the unary, binary, string-compare,
 * predicate and function evaluators, which recurse into their operands. Column values come from a
 * TExpColumnReader and are typed TExpValues. Text results may point into pooled scratch strings,
 * and a later evaluation clears and reuses those strings. Errors are raised through
 * RaiseEngineError with the evaluator's error settings and a message cut to kMaxErrorContextText.
 */
#include "lib/expr/ExpEvaluator.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/EngineError.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpIntegerProgram.h"
#include "lib/expr/ExpLikeMatcher.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/lang/Collation.h"
#include "lib/literal/Bcd.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

namespace {

using Int128 = __int128;

// The largest integer whose BCD scaled form (value times kBcdScale) still fits in int64.
// AsBcdScaled refuses integers beyond it instead of letting the multiply overflow.
constexpr int64_t kMaxBcdUnits = std::numeric_limits<int64_t>::max() / kBcdScale;

bool FitsInt64(Int128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

// A number as a double (BCD by its value).
double AsDouble(const TExpValue& v) {
  // Timestamps are held in f and convert by that number. BCD is divided back by kBcdScale.
  if (v.type == kFldFloat || v.type == kFldTimestamp) return v.f;
  if (v.type == kFldBcd) return static_cast<double>(v.i) / kBcdScale;
  return static_cast<double>(v.i);
}

long double AsLongDouble(const TExpValue& v) {
  // Used for ordering comparisons where a float meets a 64-bit integer, which a double could
  // round.
  if (v.type == kFldFloat || v.type == kFldTimestamp) return v.f;
  if (v.type == kFldBcd) return static_cast<long double>(v.i) / kBcdScale;
  return static_cast<long double>(v.i);
}

// A number as a BCD scaled value; false when it does not fit.
bool AsBcdScaled(const TExpValue& v, int64_t* scaled) {
  if (v.type == kFldBcd) {
    *scaled = v.i;
    return true;
  }
  if (v.type == kFldFloat) {
    // Floats are rounded to the nearest scaled unit. The ±9.2e18 bound stays inside int64's
    // ±9.22e18, so the cast below cannot overflow.
    const double x = std::round(v.f * kBcdScale);
    if (!std::isfinite(x) || x < -9.2e18 || x > 9.2e18) return false;
    *scaled = static_cast<int64_t>(x);
    return true;
  }
  if (v.i > kMaxBcdUnits || v.i < -kMaxBcdUnits) return false;
  *scaled = v.i * kBcdScale;
  return true;
}

// a / b rounded half away from zero. REQUIRES: b != 0.
Int128 DivideRounded(Int128 a, Int128 b) {
  // The remainder decides the rounding: 7/2 gives q 3 and r 1, and 2·1 ≥ 2 moves q to 4. For -7/2,
  // q is -3, |r| is 1 and the signs differ, so q becomes -4.
  Int128 q = a / b;
  Int128 r = a % b;
  if (r < 0) r = -r;
  const Int128 abs_b = b < 0 ? -b : b;
  if (2 * r >= abs_b) q += ((a < 0) != (b < 0)) ? -1 : 1;
  return q;
}

// The timestamp of a date or timestamp value.
double AsTimestamp(const TExpValue& v) {
  // A date becomes the timestamp of that day with 0 milliseconds, so it compares equal to a
  // timestamp at midnight.
  return v.type == kFldDate ? MakeTimestamp(static_cast<int32_t>(v.i), 0) : v.f;
}

bool IsZero(const TExpValue& v) {
  // BCD and the integer types are zero when their i is 0.
  if (v.type == kFldFloat) return v.f == 0;
  return v.i == 0;
}

template <typename T>
int Sign(T a, T b) {
  // Gives -1, 0 or 1. A NaN compares neither less nor greater, so it gives 0.
  return a < b ? -1 : (a > b ? 1 : 0);
}

void AppendText(std::string* out, const TExpToken& node, int depth);

void AppendOperand(std::string* out, const TExpToken& node, int depth) {
  // Binary and extended-predicate operands are parenthesized, so (a + b) * c keeps its grouping.
  // The root itself is never wrapped.
  const bool group = node.node_class == TExpNodeClass::kBinary ||
                     node.node_class == TExpNodeClass::kExtendedPredicate;
  if (group) out->push_back('(');
  AppendText(out, node, depth + 1);
  if (group) out->push_back(')');
}

void AppendText(std::string* out, const TExpToken& node, int depth) {
  // Appending stops once the text passes the cap or nesting passes 64, which bounds both message
  // size and recursion on deep trees.
  if (out->size() > kMaxErrorContextText || depth > 64) return;
  switch (node.node_class) {
    case TExpNodeClass::kUnary:
      *out += node.text;
      if (node.code == TExpCode::kNot) out->push_back(' ');
      if (node.left) AppendOperand(out, *node.left, depth);
      break;
    case TExpNodeClass::kBinary:
    case TExpNodeClass::kStringCompare:
      if (node.left) AppendOperand(out, *node.left, depth);
      *out += ' ';
      *out += node.text;
      *out += ' ';
      if (node.right) AppendOperand(out, *node.right, depth);
      break;
    case TExpNodeClass::kFunction:
    case TExpNodeClass::kExtendedPredicate: {
      const bool function = node.node_class == TExpNodeClass::kFunction;
      if (function) *out += ExpCodeName(node.code);
      *out += function ? "(" : "";
      for (size_t i = 0; i < node.args.size(); ++i) {
        // Function arguments are joined by ", ". Predicate operands are joined by the node's own
        // text with a space on each side.
        if (i > 0) *out += function ? ", " : (" " + node.text + " ");
        if (function) {
          AppendText(out, *node.args[i], depth + 1);
        } else {
          AppendOperand(out, *node.args[i], depth);
        }
      }
      if (function) *out += ")";
      break;
    }
    case TExpNodeClass::kConstant:
      // Non-NULL string and blob constants are quoted. Other constants show their token text, or
      // NULL when that text is empty.
      if ((node.type == kFldString || node.type == kFldBlob) && !node.is_null) {
        *out += "'";
        *out += node.StringValue();
        *out += "'";
      } else {
        *out += node.text.empty() ? "NULL" : node.text;
      }
      break;
    default:
      *out += node.text;
      break;
  }
}

}  // namespace

std::string ExpressionText(const TExpToken& node) {
  std::string out;
  AppendText(&out, node, 0);
  // AppendText checks the size only before it appends, so the last piece can overshoot the cap;
  // this trims it back.
  if (out.size() > kMaxErrorContextText) out.resize(kMaxErrorContextText);
  return out;
}

TExpEvaluator::TExpEvaluator(TExpColumnReader* reader, LanguageId language, SortId sort,
                             TExpErrorSettings errors)
    : reader_(reader), language_(language), sort_(sort), errors_(std::move(errors)) {}

// The result becomes a new constant node. A non-NULL string takes at least the root's declared
// size, so a computed text does not shrink the declared width.
TExpTokenPtr TExpEvaluator::Evaluate(const TExpToken& root, const uint8_t* record) {
  TExpValue value;
  EvaluateValue(root, record, &value);
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kConstant;
  StoreValue(value, node.get());
  if (value.type == kFldString && !value.is_null) node->size = std::max(node->size, root.size);
  return node;
}

std::unique_ptr<TExpIntegerProgram> TExpEvaluator::CompileIntegerTest(const TExpToken& root) const {
  return TExpIntegerProgram::Compile(root, reader_, errors_);
}

bool TExpEvaluator::Test(const TExpToken& root, const uint8_t* record) {
  TExpValue value;
  EvaluateValue(root, record, &value);
  return value.Truth();
}

void TExpEvaluator::EvaluateValue(const TExpToken& root, const uint8_t* record, TExpValue* out) {
  // record_ must be set before Eval, because column reads use it. Resetting scratch_used_ lets
  // this evaluation reuse the strings of the previous one.
  record_ = record;
  scratch_used_ = 0;
  Eval(root, out);
}

std::string& TExpEvaluator::Scratch() {
  // Each string sits behind a unique_ptr, so growing the vector does not move strings already
  // handed out in this evaluation.
  if (scratch_used_ == scratch_.size()) scratch_.push_back(std::make_unique<std::string>());
  std::string& s = *scratch_[scratch_used_++];
  s.clear();
  return s;
}

std::string_view TExpEvaluator::TextOf(const TExpValue& value) {
  // NULL reads as the empty text. String, blob and byte types give their own bytes, and all other
  // types are formatted into a scratch string.
  if (value.is_null) return {};
  if (value.type == kFldString || value.type == kFldBlob || value.type == kFldBytes ||
      value.type == kFldVarBytes) {
    return value.s;
  }
  std::string& s = Scratch();
  FormatValue(value, &s);
  return s;
}

void RaiseExpOverflow(const TExpToken& node, const TExpErrorSettings& errors) {
  // The message names the offending subexpression and the context, and is cut to
  // kMaxErrorContextText.
  std::string message =
      "Arithmetic overflow in expression '" + ExpressionText(node) + "' in " + errors.context;
  if (message.size() > kMaxErrorContextText) message.resize(kMaxErrorContextText);
  RaiseEngineError(errors.error_code, errors.table_name, {}, {}, message);
}

void TExpEvaluator::RaiseOverflow(const TExpToken& node) const { RaiseExpOverflow(node, errors_); }

void TExpEvaluator::RaiseTooLong(const TExpToken& node) const {
  std::string message =
      "String result too long in expression '" + ExpressionText(node) + "' in " + errors_.context;
  if (message.size() > kMaxErrorContextText) message.resize(kMaxErrorContextText);
  RaiseEngineError(errors_.error_code, errors_.table_name, {}, {}, message);
}

void TExpEvaluator::ReadColumn(const TExpToken& node, TExpValue* out) {
  // A column needs a reader, and the all-columns marker is only meaningful as an aggregate
  // argument, so either case is an internal error.
  if (reader_ == nullptr || node.IsAllColumns()) {
    std::string message =
        "Internal error: Column '" + node.column_name + "'" + " specified illegally";
    if (message.size() > kMaxErrorContextText) message.resize(kMaxErrorContextText);
    RaiseEngineError(FICHA_SQLPARSE, errors_.table_name, {}, {}, message);
  }
  reader_->ReadColumn(node, record_, out);
  // An empty string or blob read from a column is turned into NULL, so '' and NULL are not told
  // apart for columns.
  if ((out->type == kFldString || out->type == kFldBlob) && out->s.empty()) out->is_null = true;
}

void TExpEvaluator::Eval(const TExpToken& node, TExpValue* out) {
  switch (node.node_class) {
    case TExpNodeClass::kColumn:
      ReadColumn(node, out);
      return;
    case TExpNodeClass::kConstant:
      LoadValue(node, out);
      return;
    case TExpNodeClass::kUnary:
      EvalUnary(node, out);
      return;
    case TExpNodeClass::kBinary:
      EvalBinary(node, out);
      return;
    case TExpNodeClass::kStringCompare:
      EvalStringCompare(node, out);
      return;
    case TExpNodeClass::kExtendedPredicate:
      EvalPredicate(node, out);
      return;
    case TExpNodeClass::kFunction:
      EvalFunction(node, out);
      return;
    default:
      out->SetNull(kFldUnknown);
      return;
  }
}

// The operand is always evaluated first, even for IS NULL.
void TExpEvaluator::EvalUnary(const TExpToken& node, TExpValue* out) {
  TExpValue v;
  Eval(*node.left, &v);
  switch (node.code) {
    case TExpCode::kNot:
      out->SetBoolean(!v.Truth());
      return;
    case TExpCode::kIsNull:
      out->SetBoolean(v.is_null);
      return;
    case TExpCode::kIsNotNull:
      out->SetBoolean(!v.is_null);
      return;
    case TExpCode::kPlusSign:
      *out = v;
      return;
    default:
      break;
  }
  // Unary minus.
  *out = v;
  if (v.is_null) return;
  if (v.type == kFldFloat || v.type == kFldTimestamp) {
    out->f = -v.f;
    return;
  }
  // Integer types and BCD negate i. The int64 minimum and values that leave the node's type
  // overflow, so a SMALLINT of -32768 raises because 32768 does not fit.
  if (v.i == std::numeric_limits<int64_t>::min() || !FitsIntegerType(v.type, -v.i))
    RaiseOverflow(node);
  out->i = -v.i;
}

bool TExpEvaluator::Compare(TExpCode code, const TExpValue& a, const TExpValue& b) const {
  // For = and <>, two NULLs are equal and a NULL differs from any value.
  if (code == TExpCode::kEqual) {
    if (a.is_null || b.is_null) return a.is_null && b.is_null;
    return CompareNonNull(a, b) == 0;
  }
  if (code == TExpCode::kNotEqual) {
    if (a.is_null || b.is_null) return a.is_null != b.is_null;
    return CompareNonNull(a, b) != 0;
  }
  int c;
  // Ordered comparisons involving text treat a NULL as the empty text. For other types one NULL
  // makes the comparison false, while two NULLs compare as equal, so <= and >= hold.
  if (IsText(a.type, a.subtype) || IsText(b.type, b.subtype)) {
    // A NULL string holds the empty text.
    c = CompareText(language_, sort_, a.is_null ? std::string_view("") : a.s, false, 0,
                    b.is_null ? std::string_view("") : b.s);
  } else if (a.is_null || b.is_null) {
    if (a.is_null != b.is_null) return false;
    c = 0;
  } else {
    c = CompareNonNull(a, b);
  }
  return ComparisonHolds(code, c);
}

// The tests run in a fixed order: text, then timestamp, bytes, boolean, float, BCD and integer.
// The first matching type decides how both values are read.
int TExpEvaluator::CompareNonNull(const TExpValue& a, const TExpValue& b) const {
  if (IsText(a.type, a.subtype) || IsText(b.type, b.subtype)) {
    return CompareText(language_, sort_, a.s, false, 0, b.s);
  }
  if (a.type == kFldTimestamp || b.type == kFldTimestamp) {
    // A date meeting a timestamp is widened to midnight of its day.
    return Sign(AsTimestamp(a), AsTimestamp(b));
  }
  if (a.type == kFldBytes || a.type == kFldVarBytes) {
    // Bytes are compared over a's length, with missing bytes of b read as 0; bytes of b beyond a's
    // length do not count.
    const size_t n = a.s.size();
    for (size_t k = 0; k < n; ++k) {
      const unsigned char x = static_cast<unsigned char>(a.s[k]);
      const unsigned char y = k < b.s.size() ? static_cast<unsigned char>(b.s[k]) : 0;
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  if (a.type == kFldBoolean || b.type == kFldBoolean) return Sign(a.i != 0, b.i != 0);
  const bool a_float = a.type == kFldFloat;
  const bool b_float = b.type == kFldFloat;
  if (a_float || b_float) {
    // Long double holds every 64-bit integer exactly: 3 < 2.5 is settled by
    // value, never by truncating the float.
    return Sign(AsLongDouble(a), AsLongDouble(b));
  }
  if (a.type == kFldBcd || b.type == kFldBcd) {
    // Integers are scaled to BCD units in 128 bits, so no overflow occurs before the comparison.
    const Int128 x = a.type == kFldBcd ? Int128(a.i) : Int128(a.i) * kBcdScale;
    const Int128 y = b.type == kFldBcd ? Int128(b.i) : Int128(b.i) * kBcdScale;
    return Sign(x, y);
  }
  return Sign(a.i, b.i);
}

void TExpEvaluator::EvalBinary(const TExpToken& node, TExpValue* out) {
  const TExpCode code = node.code;
  // The right operand is evaluated first. AND stops when it is false and OR stops when it is true;
  // otherwise the result is the left operand's truth.
  if (code == TExpCode::kAnd || code == TExpCode::kOr) {
    TExpValue r;
    Eval(*node.right, &r);
    const bool right = r.Truth();
    if (code == TExpCode::kAnd ? !right : right) {
      out->SetBoolean(right);
      return;
    }
    TExpValue l;
    Eval(*node.left, &l);
    out->SetBoolean(l.Truth());
    return;
  }
  TExpValue l;
  TExpValue r;
  Eval(*node.left, &l);
  Eval(*node.right, &r);
  // Two integers, the commonest operands of a filter, are settled here: the
  // general rules would reach the same comparison, sum, difference or
  // product only after their tests of type.
  if (!l.is_null && !r.is_null && IsIntegerType(l.type) && IsIntegerType(r.type) &&
      IntegerBinary(node, l.i, r.i, out))
    return;
  if (IsComparisonCode(code)) {
    out->SetBoolean(Compare(code, l, r));
    return;
  }
  EvalArithmetic(node, l, r, out);
}

bool TExpEvaluator::IntegerBinary(const TExpToken& node, int64_t a, int64_t b, TExpValue* out) {
  // Comparisons of two integers are always settled here, whatever the node's type.
  if (IsComparisonCode(node.code)) {
    out->SetBoolean(ComparisonHolds(node.code, Sign(a, b)));
    return true;
  }
  // Arithmetic is settled here only when the node's result type is an integer type. Otherwise the
  // general path computes it, for example when the result is BCD or float.
  if (!IsIntegerType(node.type)) return false;
  int64_t v;
  bool overflow;
  switch (node.code) {
    case TExpCode::kAdd:
      overflow = __builtin_add_overflow(a, b, &v);
      break;
    case TExpCode::kSubtract:
      overflow = __builtin_sub_overflow(a, b, &v);
      break;
    case TExpCode::kMultiply:
      overflow = __builtin_mul_overflow(a, b, &v);
      break;
    default:
      return false;  // a division's NULL and rounding rules
  }
  // Both int64 overflow and overflow of the node's narrower type raise; SMALLINT 30000 + 30000 =
  // 60000 fails the second test.
  if (overflow || !FitsIntegerType(node.type, v)) RaiseOverflow(node);
  out->SetInt(node.type, v);
  out->subtype = node.subtype;
  return true;
}

void TExpEvaluator::EvalArithmetic(const TExpToken& node, const TExpValue& l, const TExpValue& r,
                                   TExpValue* out) {
  const TExpCode code = node.code;
  const uint8_t type = node.type;
  // String concatenation reads NULL operands as empty text. The size is the length + 1, the same
  // convention as declared strings.
  if (code == TExpCode::kAdd && (type == kFldString || type == kFldBlob)) {
    // Concatenation: a NULL string counts as the empty text.
    std::string& s = Scratch();
    s.append(TextOf(l));
    s.append(TextOf(r));
    if (s.size() > kMaxTextResult) RaiseTooLong(node);
    out->SetText(type, s);
    out->subtype = node.subtype;
    out->size = static_cast<int32_t>(s.size() + 1);
    return;
  }
  if (l.is_null || r.is_null || type == kFldUnknown) {
    out->SetNull(type);
    out->subtype = node.subtype;
    out->scale = node.scale;
    return;
  }
  // Division by zero yields NULL of the node's type rather than an error.
  if (code == TExpCode::kDivide && IsZero(r)) {
    out->SetNull(type);
    out->subtype = node.subtype;
    out->scale = node.scale;
    return;
  }
  const uint8_t lt = l.type;
  const uint8_t rt = r.type;
  // Temporal arithmetic.
  if (IsTemporalType(lt) || IsTemporalType(rt)) {
    // Subtracting a value of the same temporal type gives a difference: a float for timestamps,
    // and an integer of days or milliseconds for dates or times.
    if (code == TExpCode::kSubtract && lt == rt) {
      if (lt == kFldTimestamp) {
        out->SetFloat(l.f - r.f);
      } else {
        out->SetInt(kFldInteger, l.i - r.i);
        if (!FitsIntegerType(kFldInteger, out->i)) RaiseOverflow(node);
      }
      return;
    }
    if (lt == kFldTimestamp && (rt == kFldDate || rt == kFldTime)) {
      int32_t day;
      int32_t ms;
      SplitTimestamp(l.f, &day, &ms);
      // A timestamp minus a date gives the day difference, and a timestamp minus a time gives the
      // millisecond difference within the day.
      out->SetInt(kFldInteger, rt == kFldDate ? int64_t{day} - r.i : int64_t{ms} - r.i);
      if (!FitsIntegerType(kFldInteger, out->i)) RaiseOverflow(node);
      return;
    }
    const TExpValue& temporal = IsTemporalType(lt) ? l : r;
    const TExpValue& count = IsTemporalType(lt) ? r : l;
    // For a temporal plus or minus a count, the count is negated for subtraction whichever side it
    // stands on. Timestamps move by n * kMsPerDay, and dates and times move by n.
    const int64_t n = code == TExpCode::kSubtract ? -count.i : count.i;
    if (temporal.type == kFldTimestamp) {
      out->SetTimestamp(temporal.f + static_cast<double>(n) * kMsPerDay);
    } else {
      out->SetInt(temporal.type, temporal.i + n);
      if (!FitsIntegerType(kFldInteger, out->i)) RaiseOverflow(node);
    }
    return;
  }
  switch (type) {
    case kFldFloat: {
      // BCD or integer operands are read by value. Only division reaches the default branch, with
      // a nonzero divisor because of the check above.
      const double a = AsDouble(l);
      const double b = AsDouble(r);
      double v = 0;
      switch (code) {
        case TExpCode::kAdd:
          v = a + b;
          break;
        case TExpCode::kSubtract:
          v = a - b;
          break;
        case TExpCode::kMultiply:
          v = a * b;
          break;
        default:
          v = a / b;
          break;
      }
      out->SetFloat(v);
      break;
    }
    case kFldBcd: {
      int64_t a;
      int64_t b;
      if (!AsBcdScaled(l, &a) || !AsBcdScaled(r, &b)) RaiseOverflow(node);
      Int128 v = 0;
      switch (code) {
        case TExpCode::kAdd:
          v = Int128(a) + b;
          break;
        case TExpCode::kSubtract:
          v = Int128(a) - b;
          break;
        case TExpCode::kMultiply:
          // Both operands carry one kBcdScale factor. A product carries two, so it is divided back
          // once, and a quotient would carry none, so the dividend is scaled first. Both use
          // half-away rounding: 1.5 × 2 gives (1.5S · 2S) / S = 3S.
          v = DivideRounded(Int128(a) * b, kBcdScale);
          break;
        default:
          v = DivideRounded(Int128(a) * kBcdScale, b);
          break;
      }
      if (!FitsInt64(v)) RaiseOverflow(node);
      // The unrounded result is rounded to the node's scale, so a BCD with scale 2 keeps two
      // places of the four stored.
      out->SetBcd(RoundBcdScaled(static_cast<int64_t>(v), node.scale), node.scale);
      break;
    }
    default: {
      // Integer results: computed wide, then checked against the type.
      Int128 v = 0;
      switch (code) {
        case TExpCode::kAdd:
          v = Int128(l.i) + r.i;
          break;
        case TExpCode::kSubtract:
          v = Int128(l.i) - r.i;
          break;
        case TExpCode::kMultiply:
          v = Int128(l.i) * r.i;
          break;
        default:
          v = Int128(l.i) / r.i;
          break;
      }
      if (!FitsInt64(v) || !FitsIntegerType(type, static_cast<int64_t>(v))) RaiseOverflow(node);
      out->SetInt(type, static_cast<int64_t>(v));
      break;
    }
  }
  out->subtype = node.subtype;
}

void TExpEvaluator::EvalStringCompare(const TExpToken& node, TExpValue* out) {
  TExpValue l;
  TExpValue r;
  Eval(*node.left, &l);
  Eval(*node.right, &r);
  bool equal;
  if (l.is_null || r.is_null) {
    equal = l.is_null && r.is_null;
  } else {
    // Case folding and a prefix length come from the node. The left side goes through TextOf,
    // while the right side is read as stored text.
    equal = CompareText(language_, sort_, TextOf(l), node.case_insensitive,
                        static_cast<size_t>(node.partial_length), r.s) == 0;
  }
  out->SetBoolean(node.code == TExpCode::kNotEqual ? !equal : equal);
}

void TExpEvaluator::EvalPredicate(const TExpToken& node, TExpValue* out) {
  TExpValue tested;
  Eval(*node.args[0], &tested);
  bool result = false;
  bool negated = false;
  switch (node.code) {
    case TExpCode::kNotLike:
      negated = true;
      [[fallthrough]];
    case TExpCode::kLike: {
      TExpValue pattern;
      Eval(*node.args[1], &pattern);
      // LIKE with a NULL on either side is false, so NOT LIKE becomes true after negation.
      if (!tested.is_null && !pattern.is_null) {
        const std::string_view text = TextOf(tested);
        result = LikeMatch(language_, sort_, text, TextOf(pattern));
      }
      break;
    }
    case TExpCode::kNotIn:
      negated = true;
      [[fallthrough]];
    case TExpCode::kIn:
      // Items are evaluated one by one up to the first equal one. Equality follows Compare, so a
      // NULL tested value matches a NULL item.
      for (size_t i = 1; i < node.args.size() && !result; ++i) {
        TExpValue item;
        Eval(*node.args[i], &item);
        result = Compare(TExpCode::kEqual, tested, item);
      }
      break;
    case TExpCode::kNotInSelect:
      negated = true;
      [[fallthrough]];
    case TExpCode::kInSelect: {
      const TExpToken& sub = *node.args[1];
      // The subquery is either owned by the node or shared with another node. Without it or
      // without a reader the result is false.
      const TExpSubSelect* query = sub.sub_select ? sub.sub_select.get() : sub.shared_sub_select;
      result = query != nullptr && reader_ != nullptr && reader_->SubSelectHasRow(*query, tested);
      break;
    }
    case TExpCode::kNotBetween:
      negated = true;
      [[fallthrough]];
    case TExpCode::kBetween: {
      TExpValue low;
      Eval(*node.args[1], &low);
      // The upper bound is evaluated only once the lower bound holds. NOT BETWEEN simply inverts
      // the final result.
      if (Compare(TExpCode::kGreaterOrEqual, tested, low)) {
        TExpValue high;
        Eval(*node.args[2], &high);
        result = Compare(TExpCode::kLessOrEqual, tested, high);
      }
      break;
    }
    default:
      break;
  }
  out->SetBoolean(negated ? !result : result);
}

}  // namespace ficha
