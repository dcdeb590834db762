// Evaluation of the built-in functions and aggregates (TExpEvaluator).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/lang/CaseFolding.h"
#include "lib/literal/Bcd.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

namespace {

// Non-overlapping occurrences of `find` in `text`, left to right.
size_t CountOccurrences(std::string_view text, std::string_view find) {
  // An empty pattern counts 0 rather than matching at every position. The search resumes after
  // each hit, so "aa" occurs twice in "aaaa", not three times.
  if (find.empty()) return 0;
  size_t count = 0;
  for (size_t at = text.find(find); at != std::string_view::npos;
       at = text.find(find, at + find.size())) {
    ++count;
  }
  return count;
}

}  // namespace

// Aggregate nodes only yield the current row's value here, and COUNT(*) style all-columns
// arguments give 1 per row. Extracts are chosen by a range of codes, so kExtractYear to
// kExtractSecond must stay adjacent in TExpCode. Conditional functions convert the chosen branch
// to the node's type, so both branches give one type.
void TExpEvaluator::EvalFunction(const TExpToken& node, TExpValue* out) {
  const TExpCode code = node.code;
  if (IsAggregateCode(code)) {
    // The executor accumulates; the node itself yields the row's value.
    const TExpToken& arg = *node.args[0];
    if (arg.IsAllColumns()) {
      out->SetInt(kFldInteger, 1);
    } else {
      Eval(arg, out);
    }
    return;
  }
  if (code >= TExpCode::kExtractYear && code <= TExpCode::kExtractSecond) {
    EvalExtract(node, out);
    return;
  }
  switch (code) {
    case TExpCode::kCast:
      EvalCast(node, out);
      return;
    case TExpCode::kIf: {
      TExpValue cond;
      Eval(*node.args[0], &cond);
      // IF evaluates only the chosen branch: args[1] when the condition is true, args[2]
      // otherwise.
      Eval(*node.args[cond.Truth() ? 1 : 2], out);
      ConvertToNodeType(node, out);
      return;
    }
    case TExpCode::kIfNull: {
      TExpValue tested;
      Eval(*node.args[0], &tested);
      // A NULL tested value picks args[1]; any other value picks args[2].
      Eval(*node.args[tested.is_null ? 1 : 2], out);
      ConvertToNodeType(node, out);
      return;
    }
    case TExpCode::kCoalesce:
      // Arguments are evaluated left to right until one is not NULL; if all are NULL, the last
      // NULL is what gets retyped.
      for (const TExpTokenPtr& arg : node.args) {
        Eval(*arg, out);
        if (!out->is_null) break;
      }
      ConvertToNodeType(node, out);
      return;
    case TExpCode::kAbs: {
      Eval(*node.args[0], out);
      if (out->is_null) return;
      if (out->type == kFldFloat) {
        out->f = std::fabs(out->f);
      } else if (out->i < 0) {
        // The most negative value of each signed type has no positive counterpart, so negating it
        // would not fit. For example an INTEGER of -2147483648 raises overflow, while -5 becomes
        // 5.
        if (out->i == std::numeric_limits<int64_t>::min() ||
            (out->type == kFldSmallInt && out->i == -32768) ||
            (out->type == kFldInteger && out->i == std::numeric_limits<int32_t>::min())) {
          RaiseOverflow(node);
        }
        out->i = -out->i;
      }
      return;
    }
    case TExpCode::kRound:
      EvalRound(node, out);
      return;
    case TExpCode::kTextSearch:
    case TExpCode::kTextOccurs: {
      TExpValue words;
      Eval(*node.args[0], &words);
      // Without a column reader no text is searched and the count is 0.
      const int32_t found =
          reader_ == nullptr ? 0 : reader_->TextOccurrences(node, TextOf(words), record_);
      if (code == TExpCode::kTextSearch) {
        out->SetBoolean(found > 0);
      } else {
        // The count becomes a WORD, so it is clamped to 0..65535.
        out->SetInt(kFldWord, std::clamp<int32_t>(found, 0, 65535));
      }
      return;
    }
    case TExpCode::kLastAutoInc:
    case TExpCode::kIdentCurrent:
      // The result is 0 when there is no reader or the node has no source.
      out->SetInt(kFldInteger, reader_ != nullptr && node.source != nullptr
                                   ? reader_->LastAutoInc(node.source)
                                   : 0);
      return;
    default:
      EvalTextFunction(node, out);
      return;
  }
}

void TExpEvaluator::EvalTextFunction(const TExpToken& node, TExpValue* out) {
  const TExpCode code = node.code;
  TExpValue a;
  // The first argument is evaluated before the code is examined, so every text function below has
  // it in `a`.
  Eval(*node.args[0], &a);
  switch (code) {
    case TExpCode::kUpper:
    case TExpCode::kLower: {
      if (a.is_null) {
        out->SetNull(kFldString);
        return;
      }
      // Scratch gives a string not handed out earlier in this evaluation, so the result is not
      // overwritten by later Scratch calls in the same evaluation.
      std::string& s = Scratch();
      s.assign(TextOf(a));
      if (code == TExpCode::kUpper) {
        UpperCaseInPlace(language_, sort_, s);
      } else {
        LowerCaseInPlace(language_, sort_, s);
      }
      out->SetText(kFldString, s);
      out->size = node.size;
      return;
    }
    case TExpCode::kLength:
      if (a.is_null) {
        out->SetNull(kFldInteger);
      } else {
        // The length is the byte size of the text form, so a non-text value counts its formatted
        // text: INTEGER 123 gives 3.
        out->SetInt(kFldInteger, static_cast<int64_t>(TextOf(a).size()));
      }
      return;
    case TExpCode::kSubstring: {
      TExpValue from;
      Eval(*node.args[1], &from);
      TExpValue count;
      const bool has_count = node.args.size() > 2;
      if (has_count) Eval(*node.args[2], &count);
      if (a.is_null || from.is_null || (has_count && count.is_null)) {
        out->SetNull(kFldString);
        return;
      }
      const std::string_view text = TextOf(a);
      // Positions are 1-based and a start below 1 counts as 1. Example: "hello" from 2 for 3 gives
      // begin 1 and n = min(4, 3) = 3, which is "ell". A start past the end or a negative count
      // gives NULL.
      const int64_t start = std::max<int64_t>(from.i, 1);
      if (start > static_cast<int64_t>(text.size()) || (has_count && count.i < 0)) {
        out->SetNull(kFldString);
        return;
      }
      const size_t begin = static_cast<size_t>(start - 1);
      size_t n = text.size() - begin;
      if (has_count) n = std::min<size_t>(n, static_cast<size_t>(count.i));
      out->SetText(kFldString, text.substr(begin, n));
      out->size = node.size;
      return;
    }
    case TExpCode::kReplace: {
      TExpValue with;
      TExpValue in;
      Eval(*node.args[1], &with);
      Eval(*node.args[2], &in);
      // Argument order is find, replacement, text. Only a NULL text gives NULL: a NULL find reads
      // as empty text and returns the text unchanged.
      if (in.is_null) {
        out->SetNull(kFldString);
        return;
      }
      const std::string_view find = TextOf(a);
      const std::string_view repl = TextOf(with);
      const std::string_view text = TextOf(in);
      if (find.empty() || find == repl) {
        out->SetText(kFldString, text);
        return;
      }
      std::string& s = Scratch();
      size_t at = 0;
      // Each hit copies the text since the previous hit plus the replacement, then resumes after
      // the match. For example, "abab" with "ab" replaced by "x" gives "xx".
      for (size_t hit = text.find(find); hit != std::string_view::npos; hit = text.find(find, at)) {
        s.append(text.substr(at, hit - at));
        s.append(repl);
        at = hit + find.size();
        // Nested replacements grow geometrically; refuse before memory runs out.
        if (s.size() > kMaxTextResult) RaiseTooLong(node);
      }
      s.append(text.substr(at));
      out->SetText(kFldString, s);
      return;
    }
    case TExpCode::kPos:
    case TExpCode::kOccurs: {
      TExpValue in;
      Eval(*node.args[1], &in);
      const std::string_view find = TextOf(a);
      const std::string_view text = TextOf(in);
      if (code == TExpCode::kOccurs) {
        out->SetInt(kFldInteger, static_cast<int64_t>(CountOccurrences(text, find)));
        return;
      }
      // POS is 1-based and 0 means not found. An empty search text also gives 0.
      const size_t at = find.empty() ? std::string_view::npos : text.find(find);
      out->SetInt(kFldInteger, at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1);
      return;
    }
    case TExpCode::kTrimLeading:
    case TExpCode::kTrimTrailing:
    case TExpCode::kTrimBoth: {
      TExpValue in;
      Eval(*node.args[1], &in);
      if (in.is_null) {
        out->SetNull(kFldString);
        return;
      }
      std::string_view text = TextOf(in);
      const std::string_view c = TextOf(a);
      // Only the first character of the trim argument is stripped, so TRIM of 'x' from 'xxaxx'
      // gives 'a'. An empty trim argument leaves the text as it is, and a text made only of that
      // character becomes empty.
      if (!c.empty()) {
        if (code != TExpCode::kTrimTrailing) {
          const size_t first = text.find_first_not_of(c[0]);
          text = first == std::string_view::npos ? std::string_view() : text.substr(first);
        }
        if (code != TExpCode::kTrimLeading) {
          const size_t last = text.find_last_not_of(c[0]);
          text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
        }
      }
      out->SetText(kFldString, text);
      out->size = node.size;
      return;
    }
    default:
      out->SetNull(kFldUnknown);
      return;
  }
}

void TExpEvaluator::EvalExtract(const TExpToken& node, TExpValue* out) {
  TExpValue v;
  Eval(*node.args[0], &v);
  if (v.is_null) {
    out->SetNull(kFldInteger);
    return;
  }
  // A time value has no date part and decodes against kDayNumber18991230. A date has no time part
  // and decodes as midnight.
  int32_t day = kDayNumber18991230;
  int32_t ms = 0;
  if (v.type == kFldDate) {
    day = static_cast<int32_t>(v.i);
  } else if (v.type == kFldTime) {
    ms = static_cast<int32_t>(v.i);
  } else {
    SplitTimestamp(v.f, &day, &ms);
  }
  int year;
  int month;
  int d;
  DecodeDate(day, &year, &month, &d);
  int hour;
  int minute;
  int second;
  int milli;
  DecodeTime(ms, &hour, &minute, &second, &milli);
  int64_t part = 0;
  switch (node.code) {
    case TExpCode::kExtractYear:
      part = year;
      break;
    case TExpCode::kExtractMonth:
      part = month;
      break;
    case TExpCode::kExtractWeek:
      part = IsoWeek(day);
      break;
    case TExpCode::kExtractDay:
      part = d;
      break;
    case TExpCode::kExtractDayOfWeek:
      part = DayOfWeek(day);
      break;
    case TExpCode::kExtractDayOfYear:
      part = DayOfYear(day);
      break;
    case TExpCode::kExtractHour:
      part = hour;
      break;
    case TExpCode::kExtractMinute:
      part = minute;
      break;
    // The default branch serves kExtractSecond.
    default:
      part = second;
      break;
  }
  out->SetInt(kFldInteger, part);
}

void TExpEvaluator::EvalRound(const TExpToken& node, TExpValue* out) {
  Eval(*node.args[0], out);
  // Places default to 0, and a NULL places argument also counts as 0.
  int64_t places = 0;
  if (node.args.size() > 1) {
    TExpValue p;
    Eval(*node.args[1], &p);
    places = p.is_null ? 0 : p.i;
  }
  if (out->is_null) return;
  if (out->type == kFldBcd) {
    // BCD rounds its scaled integer directly, with no trip through a double.
    out->i = RoundBcdScaled(out->i, static_cast<int>(places));
    return;
  }
  if (out->type != kFldFloat || !std::isfinite(out->f)) return;
  // Negative places round left of the point: 1234 with -2 gives factor 0.01, then 12.34, then 12,
  // then 1200. Integer types return unchanged.
  if (places > 15) return;  // beyond a double's digits: nothing to round
  const double factor = std::pow(10.0, static_cast<double>(places));
  const double scaled = out->f * factor;
  if (!std::isfinite(scaled)) return;
  // For example, 1.25 at one place becomes 12.5, rounds to 13, and gives 1.3.
  out->f = std::round(scaled) / factor;  // std::round: half away from zero
}

void TExpEvaluator::EvalCast(const TExpToken& node, TExpValue* out) {
  TExpValue v;
  Eval(*node.args[0], &v);
  LiteralKind kind = LiteralKind::kInteger;
  std::string& buffer = Scratch();
  const TConvertStatus status =
      ConvertValue(v, node.type, node.subtype, node.size, node.scale, out, &buffer, &kind);
  if (status == TConvertStatus::kOk) return;
  if (status == TConvertStatus::kInvalidText) RaiseInvalidLiteral(kind, TextOf(v));
  if (status == TConvertStatus::kOutOfRange) RaiseOverflow(node);
  // Only kNotAllowed reaches this line, because the two error statuses above raise.
  out->SetNull(node.type);  // types that binding refused: nothing to convert
}

// Brings a branch result to the node's declared type. Any failed conversion, including text that
// does not read, is reported as an arithmetic overflow.
void TExpEvaluator::ConvertToNodeType(const TExpToken& node, TExpValue* value) {
  if (value->is_null) {
    value->SetNull(node.type);
    return;
  }
  if (value->type == node.type || node.type == kFldUnknown) return;
  // Text-to-text results are left as they are, so a string keeps its own subtype and size.
  if (IsText(node.type, node.subtype) && IsText(value->type, value->subtype)) return;
  TExpValue converted;
  std::string& buffer = Scratch();
  if (ConvertValue(*value, node.type, node.subtype, node.size, node.scale, &converted, &buffer) !=
      TConvertStatus::kOk) {
    RaiseOverflow(node);
  }
  *value = converted;
}

}  // namespace ficha
