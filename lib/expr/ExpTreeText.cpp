/*
 * Prints an expression tree as one line in prefix form. Append writes a leaf directly. For an
 * operator, predicate or function it writes a parenthesised name, then each left, right and
 * argument child after a space, recursing as deep as the tree goes. Names come from the switch in
 * ExpCodeName, and constants from ConstantText, which reads the value through the node's typed
 * readers and the literal formatters.
 */
#include "lib/expr/ExpTreeText.h"

#include "lib/literal/Literal.h"

namespace ficha {

std::string_view ExpCodeName(TExpCode code) {
  switch (code) {
    case TExpCode::kNone:
      return "";
    case TExpCode::kIsNull:
      return "IS NULL";
    case TExpCode::kIsNotNull:
      return "IS NOT NULL";
    case TExpCode::kEqual:
      return "=";
    case TExpCode::kNotEqual:
      return "<>";
    case TExpCode::kGreater:
      return ">";
    case TExpCode::kLess:
      return "<";
    case TExpCode::kGreaterOrEqual:
      return ">=";
    case TExpCode::kLessOrEqual:
      return "<=";
    case TExpCode::kNot:
      return "NOT";
    case TExpCode::kAnd:
      return "AND";
    case TExpCode::kOr:
      return "OR";
    case TExpCode::kNegate:
      return "-u";
    case TExpCode::kPlusSign:
      return "+u";
    case TExpCode::kAdd:
      return "+";
    case TExpCode::kSubtract:
      return "-";
    case TExpCode::kMultiply:
      return "*";
    case TExpCode::kDivide:
      return "/";
    case TExpCode::kLike:
      return "LIKE";
    case TExpCode::kNotLike:
      return "NOT LIKE";
    case TExpCode::kIn:
      return "IN";
    case TExpCode::kNotIn:
      return "NOT IN";
    case TExpCode::kInSelect:
      // A list IN and a sub-select IN print the same name; in the printed form they are told apart
      // by the (SELECT) child.
      return "IN";
    case TExpCode::kNotInSelect:
      return "NOT IN";
    case TExpCode::kBetween:
      return "BETWEEN";
    case TExpCode::kNotBetween:
      return "NOT BETWEEN";
    case TExpCode::kSum:
      return "SUM";
    case TExpCode::kRunSum:
      return "RUNSUM";
    case TExpCode::kCount:
      return "COUNT";
    case TExpCode::kMin:
      return "MIN";
    case TExpCode::kMax:
      return "MAX";
    case TExpCode::kAvg:
      return "AVG";
    case TExpCode::kUpper:
      return "UPPER";
    case TExpCode::kLower:
      return "LOWER";
    case TExpCode::kSubstring:
      return "SUBSTRING";
    case TExpCode::kReplace:
      return "REPLACE";
    case TExpCode::kPos:
      return "POS";
    case TExpCode::kOccurs:
      return "OCCURS";
    case TExpCode::kTrimLeading:
      return "TRIM LEADING";
    case TExpCode::kTrimTrailing:
      return "TRIM TRAILING";
    case TExpCode::kTrimBoth:
      return "TRIM BOTH";
    case TExpCode::kLength:
      return "LENGTH";
    case TExpCode::kCast:
      return "CAST";
    case TExpCode::kExtractYear:
      return "EXTRACT YEAR";
    case TExpCode::kExtractMonth:
      return "EXTRACT MONTH";
    case TExpCode::kExtractWeek:
      return "EXTRACT WEEK";
    case TExpCode::kExtractDay:
      return "EXTRACT DAY";
    case TExpCode::kExtractDayOfWeek:
      return "EXTRACT DAYOFWEEK";
    case TExpCode::kExtractDayOfYear:
      return "EXTRACT DAYOFYEAR";
    case TExpCode::kExtractHour:
      return "EXTRACT HOUR";
    case TExpCode::kExtractMinute:
      return "EXTRACT MINUTE";
    case TExpCode::kExtractSecond:
      return "EXTRACT SECOND";
    case TExpCode::kIf:
      return "IF";
    case TExpCode::kCoalesce:
      return "COALESCE";
    case TExpCode::kIfNull:
      return "IFNULL";
    case TExpCode::kAbs:
      return "ABS";
    case TExpCode::kRound:
      return "ROUND";
    case TExpCode::kTextSearch:
      return "TEXTSEARCH";
    case TExpCode::kTextOccurs:
      return "TEXTOCCURS";
    case TExpCode::kLastAutoInc:
      return "LASTAUTOINC";
    case TExpCode::kIdentCurrent:
      return "IDENT_CURRENT";
  }
  // Reached only for a value outside the listed codes, which then prints as an empty name.
  return "";
}

namespace {

std::string Quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Each quote is doubled, so it's prints as 'it''s'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string ConstantText(const TExpToken& node) {
  // The parameter test comes before the null test, so a parameter that is also flagged null still
  // prints as ?.
  if (node.is_param) return "?";
  // Only a string NULL is marked with its type; a NULL of any other type, and an untyped one,
  // prints plain null.
  if (node.is_null) return node.type == kFldString ? "null:str" : "null";
  switch (node.type) {
    case kFldString:
      return "str:" + Quoted(node.StringValue());
    case kFldBoolean:
      return "bool:" + FormatBoolean(node.BooleanValue());
    case kFldSmallInt:
      return "smallint:" + FormatInteger(node.SmallIntValue());
    case kFldInteger:
      return "int:" + FormatInteger(node.IntegerValue());
    case kFldWord:
      return "word:" + FormatInteger(node.WordValue());
    case kFldLargeInt:
      return "lint:" + FormatInteger(node.LargeIntValue());
    case kFldFloat:
      return "float:" + FormatFloat(node.FloatValue());
    case kFldDate:
      return "date:" + FormatDate(node.IntegerValue());
    case kFldTime:
      return "time:" + FormatTime(node.IntegerValue());
    case kFldTimestamp:
      return "ts:" + FormatTimestamp(node.FloatValue());
    case kFldBcd: {
      int64_t scaled = 0;
      node.BcdScaledValue(&scaled);
      return "bcd:" + FormatBcd(scaled, '.');
    }
    case kFldBlob:
      return "memo:" + Quoted(node.StringValue());
    default:
      // Types without a case of their own, such as bytes (9), print their type number and the
      // node's source text, as type9: followed by that text.
      return "type" + std::to_string(node.type) + ":" + node.text;
  }
}

void Append(const TExpToken& node, std::string& out);

void AppendChildren(const TExpToken& node, std::string& out) {
  if (node.left) {
    out.push_back(' ');
    Append(*node.left, out);
  }
  if (node.right) {
    out.push_back(' ');
    Append(*node.right, out);
  }
  for (const TExpTokenPtr& arg : node.args) {
    out.push_back(' ');
    Append(*arg, out);
  }
}

void Append(const TExpToken& node, std::string& out) {
  switch (node.node_class) {
    case TExpNodeClass::kConstant:
      out += ConstantText(node);
      return;
    case TExpNodeClass::kColumn:
      out += "col:";
      // The table part and its dot appear only when a correlation name was written, so both
      // col:NAME and col:T.NAME occur.
      if (!node.table_name.empty()) out += node.table_name + ".";
      out += node.column_name;
      return;
    case TExpNodeClass::kSubSelect:
      out += "(SELECT)";
      return;
    case TExpNodeClass::kNone:
      out += "(none)";
      return;
    default:
      break;
  }
  // kStringCompare nodes print STR= for code kEqual and STR<> for every other code. They add
  // partial:n only for a length above 0, since 0 compares whole strings.
  if (node.node_class == TExpNodeClass::kStringCompare) {
    out += node.code == TExpCode::kEqual ? "(STR=" : "(STR<>";
    AppendChildren(node, out);
    if (node.partial_length > 0) out += " partial:" + std::to_string(node.partial_length);
    if (node.case_insensitive) out += " ci";
    out.push_back(')');
    return;
  }
  out.push_back('(');
  // A binary node whose text is || prints that text in place of its code's name, since ExpCodeName
  // has no case that returns ||.
  out += node.node_class == TExpNodeClass::kBinary && node.text == "||" ? "||"
                                                                        : ExpCodeName(node.code);
  AppendChildren(node, out);
  // CAST prints its target after the operand as type/subtype/size/scale, e.g. AS 1/0/11/0 for a
  // string of size 11 whose subtype and scale are 0.
  if (node.code == TExpCode::kCast) {
    out += " AS " + std::to_string(node.type) + "/" + std::to_string(node.subtype) + "/" +
           std::to_string(node.size) + "/" + std::to_string(node.scale);
  }
  out.push_back(')');
}

}  // namespace

// Builds the whole text in one string that every nested Append call extends, instead of joining
// the results of the children.
std::string ExpTreeText(const TExpToken& node) {
  std::string out;
  Append(node, out);
  return out;
}

}  // namespace ficha
