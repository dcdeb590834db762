/*
 * Binds a parsed expression tree by walking it children first. Columns are resolved through the
 * resolver, operand types are checked for each operator, predicate and function, and each node
 * gets its result type, subtype, size and scale. Children are bound before their parent, so the
 * parent reads their final types. Errors are raised as engine errors carrying the settings' error
 * code, table name and context text. Settings can let string constants stand for column names,
 * undoing this where both sides of a comparison or addition hold columns. They can also wrap lone
 * boolean columns and some functions in "= True".
 */
#include "lib/expr/ExpBinder.h"

#include <algorithm>

#include "common/EngineError.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeQueries.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/expr/ExpTypeRules.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

// The word used in type-mismatch messages: column, constant, function, or expression for any other
// node.
const char* ExpNodeKind(const TExpToken& node) {
  switch (node.node_class) {
    case TExpNodeClass::kColumn:
      return "column";
    case TExpNodeClass::kConstant:
      return "constant";
    case TExpNodeClass::kFunction:
      return "function";
    default:
      return "expression";
  }
}

namespace {

bool IsTextOrUntyped(const TExpToken& n) {
  return IsText(n.type, n.subtype) || n.type == kFldUnknown;
}

// A string constant, not a parameter and not NULL.
bool IsStringConstant(const TExpToken& n) {
  return n.IsConstant() && !n.is_param && n.type == kFldString;
}

class Binder {
 public:
  Binder(TExpColumnResolver& resolver, const TExpBindSettings& settings)
      : resolver_(resolver), settings_(settings) {}

  // The owning slot is passed, not the node, so that WrapLoneBoolean can replace the node in the
  // tree.
  void Bind(TExpTokenPtr& slot, TExpToken* parent) {
    TExpToken& node = *slot;
    node.parent = parent;
    switch (node.node_class) {
      case TExpNodeClass::kColumn:
        BindColumn(node);
        break;
      case TExpNodeClass::kConstant:
        // A string constant may become a column only when the settings allow it.
        if (settings_.strings_may_name_columns) OfferStringAsColumn(node);
        break;
      case TExpNodeClass::kUnary:
        Bind(node.left, &node);
        BindUnary(node);
        break;
      case TExpNodeClass::kBinary:
        Bind(node.left, &node);
        Bind(node.right, &node);
        BindBinary(node);
        break;
      case TExpNodeClass::kExtendedPredicate:
        for (TExpTokenPtr& arg : node.args) Bind(arg, &node);
        BindPredicate(node);
        break;
      case TExpNodeClass::kFunction:
        for (TExpTokenPtr& arg : node.args) Bind(arg, &node);
        if (IsAggregateCode(node.code)) {
          BindAggregate(node);
        } else {
          BindFunction(node);
        }
        break;
      default:
        break;  // sub-selects are typed by their query
    }
    // Wrapping comes after typing, because it only acts on nodes already typed boolean.
    if (settings_.wrap_lone_booleans) WrapLoneBoolean(slot, parent);
  }

 private:
  [[noreturn]] void Raise(const std::string& message) const {
    std::string text = message;
    // The message is cut to kMaxErrorContextText characters before it is raised.
    if (text.size() > kMaxErrorContextText) text.resize(kMaxErrorContextText);
    RaiseEngineError(settings_.error_code, settings_.table_name, {}, {}, text);
  }
  [[noreturn]] void RaiseIn(const std::string& prefix) const {
    Raise(prefix + " in " + settings_.context);
  }
  // The text already ends in "in ", so the context is appended directly.
  [[noreturn]] void RaiseFixed(const std::string& text_ending_in_in) const {
    Raise(text_ending_in_in + settings_.context);
  }

  void BindColumn(TExpToken& node) {
    // "*" names no single column, so there is nothing to resolve.
    if (node.IsAllColumns()) return;
    if (!resolver_.ResolveColumn(node)) {
      Raise("Invalid column name '" + node.column_name + "'" + " or table correlation name " + "'" +
            node.table_name + "'" + " specified in " + settings_.context);
    }
  }

  void OfferStringAsColumn(TExpToken& node) {
    // Only non-empty string constants other than "*" are tried; NULL, parameters and other types
    // are left alone.
    if (!IsStringConstant(node) || node.text.empty() || node.text == "*") return;
    // The constant's typing is saved before the node is turned into a column, so it can be
    // restored on failure or later by TurnBackToConstant.
    const uint8_t type = node.type;
    const uint8_t subtype = node.subtype;
    const int32_t size = node.size;
    const int32_t scale = node.scale;
    node.node_class = TExpNodeClass::kColumn;
    node.column_name = node.text;
    node.table_name.clear();
    // When the resolver accepts the name, from_string and the saved_ fields record what the
    // constant was.
    if (resolver_.ResolveColumn(node)) {
      node.from_string = true;
      node.saved_type = type;
      node.saved_subtype = subtype;
      node.saved_size = size;
      node.saved_scale = scale;
      return;
    }
    // When the resolver rejects it, the node becomes the same constant again; its text was never
    // changed.
    node.node_class = TExpNodeClass::kConstant;
    node.column_name.clear();
    node.field_number = 0;
    node.type = type;
    node.subtype = subtype;
    node.size = size;
    node.scale = scale;
  }

  // This depends on the saved_ fields that OfferStringAsColumn filled in.
  static void TurnBackToConstant(TExpToken& column) {
    column.node_class = TExpNodeClass::kConstant;
    column.column_name.clear();
    column.field_number = 0;
    column.from_string = false;
    column.type = column.saved_type;
    column.subtype = column.saved_subtype;
    column.size = column.saved_size;
    column.scale = column.saved_scale;
  }

  // When both sides hold columns, one string that was taken for a column
  // was meant as text: the right side's first, else the left side's.
  static void UndoStringColumns(TExpToken& node) {
    auto holds_column = [](const TExpToken& op) {
      // A function side counts only when it contains a column.
      return (op.IsColumn() || op.node_class == TExpNodeClass::kFunction) && ContainsColumn(op);
    };
    if (!holds_column(*node.left) || !holds_column(*node.right)) return;
    // FirstColumn returns a const pointer; the cast lets the column be turned back in place. In
    // 'Name' = 'City' where both strings resolved, only the right side becomes text again.
    auto* right_first = const_cast<TExpToken*>(FirstColumn(*node.right));
    if (right_first != nullptr && right_first->from_string) {
      TurnBackToConstant(*right_first);
      return;
    }
    auto* left_first = const_cast<TExpToken*>(FirstColumn(*node.left));
    if (left_first != nullptr && left_first->from_string) TurnBackToConstant(*left_first);
  }

  // A string constant meeting a date, time or timestamp is read as one.
  void ConvertStringToTemporal(TExpToken& a, TExpToken& b) {
    // At least one side must be constant for anything to be converted.
    if (!a.IsConstant() && !b.IsConstant()) return;
    TExpToken* text = nullptr;
    TExpToken* temporal = nullptr;
    if (a.type == kFldString && IsTemporalType(b.type)) {
      text = &a;
      temporal = &b;
    } else if (b.type == kFldString && IsTemporalType(a.type)) {
      text = &b;
      temporal = &a;
    }
    // The string side must itself be the constant; a string column beside a temporal constant is
    // left alone.
    if (text == nullptr || !text->IsConstant()) return;
    TExpValue value;
    // A NULL string becomes a NULL of the temporal side's type.
    if (text->is_null) {
      value.SetNull(temporal->type);
    } else if (!ReadTemporal(text->StringValue(), temporal->type, &value)) {
      Raise("Date, time, or timestamp expression expected, instead found '" + text->text + "'" +
            " in " + settings_.context);
    }
    // The converted constant takes the temporal side's scale and size, and no subtype.
    value.subtype = kSubNone;
    value.scale = temporal->scale;
    StoreValue(value, text);
    text->size = temporal->size;
  }

  void BindUnary(TExpToken& node) {
    const TExpToken& operand = *node.left;
    if (!UnaryOperandAllowed(node.code, operand.type)) {
      Raise("Type mismatch between '" + node.text + "'" + " operator and " + "'" + operand.text +
            "'" + " in " + settings_.context);
    }
    // Negation and unary plus keep the operand's typing. Every other unary operator yields a
    // 2-byte boolean.
    if (node.code == TExpCode::kNegate || node.code == TExpCode::kPlusSign) {
      node.type = operand.type;
      node.subtype = operand.subtype;
      node.size = operand.size;
      node.scale = operand.scale;
    } else {
      node.type = kFldBoolean;
      node.size = 2;
    }
  }

  void BindBinary(TExpToken& node) {
    // Strings are turned back before the temporal conversion and the type check, so a restored
    // string is checked as text.
    if (settings_.strings_may_name_columns &&
        (IsComparisonCode(node.code) || node.code == TExpCode::kAdd)) {
      UndoStringColumns(node);
    }
    ConvertStringToTemporal(*node.left, *node.right);
    const TExpToken& l = *node.left;
    const TExpToken& r = *node.right;
    if (!BinaryOperandsAllowed(node.code, l.type, l.subtype, r.type, r.subtype)) {
      Raise("Type mismatch between " + std::string(ExpNodeKind(l)) + " " + "'" + l.text + "'" +
            " and " + ExpNodeKind(r) + " " + "'" + r.text + "'" + " in " + settings_.context);
    }
    SetBinaryResultType(node, l, r);
  }

  void BindPredicate(TExpToken& node) {
    node.type = kFldBoolean;
    node.size = 2;
    // For IN with a sub-select, only the sub-select's column count is checked here.
    if (node.code == TExpCode::kInSelect || node.code == TExpCode::kNotInSelect) {
      // The query's own columns are bound by the statement that runs it.
      const TExpToken& sub = *node.args[1];
      if (sub.sub_select && sub.sub_select->ColumnCount() > 1) {
        Raise("More than 1 column for sub-select  specified in " + settings_.context);
      }
      return;
    }
    TExpToken& tested = *node.args[0];
    // Each further argument is checked against the tested one. A string constant beside a temporal
    // tested value is read as that temporal type first.
    for (size_t i = 1; i < node.args.size(); ++i) {
      TExpToken& operand = *node.args[i];
      ConvertStringToTemporal(tested, operand);
      if (!EqualCompatible(tested, operand)) {
        Raise("Type mismatch between " + node.text + " operator and expression " + "'" +
              operand.text + "'" + " in " + settings_.context);
      }
    }
  }

  void SetType(TExpToken& node, uint8_t type, int32_t size, uint8_t subtype = kSubNone,
               int32_t scale = 0) {
    node.type = type;
    node.subtype = subtype;
    node.size = size;
    node.scale = scale;
  }

  void BindAggregate(TExpToken& node) {
    const TExpToken& arg = *node.args[0];
    const std::string keyword(ExpCodeName(node.code));
    // `*` has no type but is no untyped value either: only COUNT takes it.
    const uint8_t t = arg.IsAllColumns() ? kFldBytes : arg.type;
    switch (node.code) {
      case TExpCode::kCount:
        SetType(node, kFldInteger, 4);
        return;
      case TExpCode::kSum:
      case TExpCode::kRunSum:
        // An untyped argument is accepted, as it is for every type check below.
        if (!IsNumericType(t) && t != kFldUnknown) {
          RaiseFixed(keyword + " aggregate function " + "must contain a numeric expression in ");
        }
        // Sums widen their type: smallint and word sum to integer, and integer sums to 8-byte
        // largeint. Any other type keeps the argument's typing.
        if (t == kFldSmallInt || t == kFldWord) {
          SetType(node, kFldInteger, 4);
        } else if (t == kFldInteger) {
          SetType(node, kFldLargeInt, 8);
        } else {
          SetType(node, t, arg.size, arg.subtype, arg.scale);
        }
        return;
      default:  // MIN MAX AVG
        if (!IsNumericType(t) && !IsTemporalType(t) && t != kFldUnknown) {
          RaiseFixed(keyword + " aggregate function " +
                     "must contain a numeric, date, time, or timestamp expression in ");
        }
        // AVG of an integer type is an 8-byte float. MIN, MAX, and AVG of other types keep the
        // argument's typing.
        if (node.code == TExpCode::kAvg && IsIntegerType(t)) {
          SetType(node, kFldFloat, 8);
        } else {
          // An autoinc subtype is not carried over to the result.
          SetType(node, t, arg.size, arg.subtype == kSubAutoInc ? kSubNone : arg.subtype,
                  arg.scale);
        }
        return;
    }
  }

  void CheckValueArguments(TExpToken& node, size_t first, const std::string& keyword) {
    bool any_value = false;
    // At least one argument must be something other than a NULL constant.
    for (size_t i = first; i < node.args.size(); ++i) {
      if (!node.args[i]->IsNullConstant()) any_value = true;
    }
    if (!any_value) {
      Raise("At least one of the " + keyword + " expression " + "arguments in " +
            settings_.context + " must be a non-NULL value");
    }
    // Compatibility is checked between neighbours only: argument i against argument i + 1.
    for (size_t i = first; i + 1 < node.args.size(); ++i) {
      if (!EqualCompatible(*node.args[i], *node.args[i + 1])) {
        Raise("Type mismatch between " + keyword + " expression arguments in " + settings_.context);
      }
    }
    // The first typed value argument gives the type (a leading NULL has none).
    const TExpToken* typed = node.args[first].get();
    for (size_t i = first; i < node.args.size(); ++i) {
      if (node.args[i]->type != kFldUnknown) {
        typed = node.args[i].get();
        break;
      }
    }
    SetType(node, typed->type, typed->size, typed->subtype, typed->scale);
    // A string result is as long as its longest argument, unless any argument is a memo; then it
    // keeps the typed argument's size.
    if (typed->type == kFldString) {
      int32_t size = 0;
      bool memo = false;
      for (size_t i = first; i < node.args.size(); ++i) {
        size = std::max(size, node.args[i]->size);
        memo = memo || IsMemo(node.args[i]->type, node.args[i]->subtype);
      }
      node.size = memo ? typed->size : size;
    }
  }

  void BindTextSearch(TExpToken& node, const std::string& keyword) {
    const TExpToken& words = *node.args[0];
    const TExpToken& column = *node.args[1];
    // The search text must be a string constant.
    if (!IsTextOrUntyped(words)) {
      RaiseFixed("Type mismatch between " + keyword + " function and search text function " +
                 "argument in ");
    }
    if (!IsStringConstant(words)) {
      RaiseFixed(keyword + " search text function argument must be a string constant in ");
    }
    // The second argument must be a single text column, not "*" and not an expression.
    if (!column.IsColumn() || column.IsAllColumns()) {
      RaiseFixed(keyword + " function column argument must be a valid column name in ");
    }
    if (!IsText(column.type, column.subtype)) {
      RaiseFixed("Type mismatch between " + keyword + " function and column function " +
                 "argument in ");
    }
  }

  void BindFunction(TExpToken& node) {
    const std::string keyword(ExpCodeName(node.code));
    std::vector<TExpTokenPtr>& args = node.args;
    switch (node.code) {
      case TExpCode::kUpper:
      case TExpCode::kLower:
        if (!IsTextOrUntyped(*args[0])) {
          Raise("Type mismatch between " + keyword + " function and function argument in " +
                settings_.context);
        }
        // The result size is the argument's size, at least 1.
        SetType(node, kFldString, std::max(args[0]->size, 1));
        return;
      case TExpCode::kLength:
        if (!IsTextOrUntyped(*args[0])) {
          RaiseFixed("Type mismatch between LENGTH function and function argument in ");
        }
        SetType(node, kFldInteger, 4);
        return;
      case TExpCode::kSubstring:
        if (!IsTextOrUntyped(*args[0])) {
          RaiseFixed("Expression argument of SUBSTRING function must be a string or memo in ");
        }
        if (!IsIntegerType(args[1]->type) && args[1]->type != kFldUnknown) {
          RaiseFixed("FROM argument of SUBSTRING function must be an integer value in ");
        }
        if (args.size() > 2 && !IsIntegerType(args[2]->type) && args[2]->type != kFldUnknown) {
          RaiseFixed("FOR argument of SUBSTRING function must be an integer value in ");
        }
        SetType(node, kFldString, std::max(args[0]->size, 1));
        return;
      case TExpCode::kReplace:
        // REPLACE checks the IN argument (third) first, then the search and replacement strings.
        if (!IsTextOrUntyped(*args[2])) {
          RaiseFixed("IN argument of REPLACE function must be a string or memo in ");
        }
        if (!IsTextOrUntyped(*args[0])) {
          RaiseFixed("Type mismatch between REPLACE function and search string argument in ");
        }
        if (!IsTextOrUntyped(*args[1])) {
          RaiseFixed("Type mismatch between REPLACE function and replacement string argument in ");
        }
        SetType(node, kFldString, std::max(args[2]->size, 1));
        return;
      case TExpCode::kPos:
      case TExpCode::kOccurs:
        if (!IsTextOrUntyped(*args[1])) {
          RaiseFixed("Type mismatch between " + keyword + " function and IN argument in ");
        }
        if (!IsTextOrUntyped(*args[0])) {
          RaiseFixed("Type mismatch between " + keyword +
                     " function and search string argument in ");
        }
        SetType(node, kFldInteger, 4);
        return;
      case TExpCode::kTrimLeading:
      case TExpCode::kTrimTrailing:
      case TExpCode::kTrimBoth:
        if (!IsTextOrUntyped(*args[1])) {
          RaiseFixed("FROM argument of TRIM function must be a string or memo in ");
        }
        // The trim character must be a non-NULL string constant exactly one character long.
        if (!IsStringConstant(*args[0]) || args[0]->is_null || args[0]->StringValue().size() != 1) {
          RaiseFixed(
              "Trim character argument of TRIM function must be a single character "
              "constant in ");
        }
        SetType(node, kFldString, std::max(args[1]->size, 1));
        return;
      case TExpCode::kCast: {
        const TExpToken& source = *args[0];
        // A NULL constant may be cast to any type.
        if (!source.IsNullConstant() && !CastAllowed(node.type, source.type)) {
          Raise("Type mismatch between " + std::string(ExpNodeKind(source)) + " " + "'" +
                source.text + "'" + " and AS argument in " + settings_.context);
        }
        return;  // the target type is the node's since parsing
      }
      case TExpCode::kIf:
        // IF's condition must be boolean or untyped; its value arguments start at index 1.
        if (args[0]->type != kFldBoolean && args[0]->type != kFldUnknown) {
          RaiseFixed("First expression argument of IF function must be a boolean type in ");
        }
        CheckValueArguments(node, 1, keyword);
        return;
      case TExpCode::kIfNull:
        CheckValueArguments(node, 1, keyword);
        return;
      case TExpCode::kCoalesce:
        // COALESCE has no condition, so every argument is a value argument.
        CheckValueArguments(node, 0, keyword);
        return;
      case TExpCode::kAbs: {
        const uint8_t t = args[0]->type;
        if (!IsNumericType(t) && t != kFldUnknown) {
          RaiseFixed(
              "Expression argument of ABS function must be an integer, floating-point, or BCD "
              "type in ");
        }
        SetType(node, t, args[0]->size, args[0]->subtype, args[0]->scale);
        return;
      }
      case TExpCode::kRound: {
        const uint8_t t = args[0]->type;
        if (t != kFldFloat && t != kFldBcd && t != kFldUnknown) {
          RaiseFixed(
              "Expression argument of ROUND function must be a floating-point or BCD "
              "type in ");
        }
        if (args.size() > 1) {
          const TExpToken& places = *args[1];
          // The place count must be a non-NULL integer constant; its value is loaded and must lie
          // between 0 and 32.
          if (!places.IsConstant() || places.is_null || !IsIntegerType(places.type)) {
            RaiseFixed(
                "Decimal places argument of ROUND function must be an integer constant "
                "in ");
          }
          TExpValue v;
          LoadValue(places, &v);
          if (v.i < 0 || v.i > 32) {
            RaiseFixed(
                "Decimal places argument of ROUND function must be an integer constant "
                "between 0 and 32 in ");
          }
        }
        SetType(node, t, args[0]->size, args[0]->subtype, args[0]->scale);
        return;
      }
      case TExpCode::kTextSearch:
        BindTextSearch(node, keyword);
        // TEXTSEARCH yields a 2-byte boolean.
        SetType(node, kFldBoolean, 2);
        return;
      case TExpCode::kTextOccurs:
        BindTextSearch(node, keyword);
        // TEXTOCCURS yields a 2-byte word.
        SetType(node, kFldWord, 2);
        return;
      case TExpCode::kLastAutoInc:
      case TExpCode::kIdentCurrent: {
        const TExpToken& table = *args[0];
        if (!IsTextOrUntyped(table)) {
          Raise("Type mismatch between " + keyword + " function and " +
                "table name function argument in " + settings_.context);
        }
        if (!IsStringConstant(table) || table.is_null) {
          Raise(keyword + " table name function argument must " + "be a string constant in " +
                settings_.context);
        }
        // The named table is resolved now, and the result is kept in node.source for evaluation.
        node.source = resolver_.ResolveTable(table.StringValue());
        SetType(node, kFldInteger, 4);
        return;
      }
      default:
        // Only the EXTRACT codes, a contiguous range, get a further check. Other functions keep
        // the typing they had from parsing.
        if (node.code >= TExpCode::kExtractYear && node.code <= TExpCode::kExtractSecond) {
          BindExtract(node);
        }
        return;
    }
  }

  void BindExtract(TExpToken& node) {
    TExpToken& arg = *node.args[0];
    // A string constant is read as a date, then a time, then a timestamp. The first reading that
    // succeeds replaces its value; if none does, the type check below raises.
    if (IsStringConstant(arg) && !arg.is_null) {
      TExpValue value;
      const std::string_view text = arg.StringValue();
      if (ReadTemporal(text, kFldDate, &value) || ReadTemporal(text, kFldTime, &value) ||
          ReadTemporal(text, kFldTimestamp, &value)) {
        StoreValue(value, &arg);
      }
    }
    if (!IsTemporalType(arg.type) && arg.type != kFldUnknown && !arg.IsNullConstant()) {
      RaiseFixed("FROM argument of EXTRACT function must be a date, time, or timestamp in ");
    }
    SetType(node, kFldInteger, 4);
  }

  void WrapLoneBoolean(TExpTokenPtr& slot, TExpToken* parent) {
    TExpToken& node = *slot;
    if (node.type != kFldBoolean) return;
    // Only boolean columns and boolean CAST, TEXTSEARCH, IF, IFNULL and COALESCE nodes are
    // wrapped.
    const bool candidate =
        node.IsColumn() || (node.node_class == TExpNodeClass::kFunction &&
                            (node.code == TExpCode::kCast || node.code == TExpCode::kTextSearch ||
                             node.code == TExpCode::kIf || node.code == TExpCode::kIfNull ||
                             node.code == TExpCode::kCoalesce));
    if (!candidate) return;
    // Wrapping happens only at the root or directly under a NOT, AND or OR node that is unary or
    // binary.
    if (parent != nullptr && parent->code != TExpCode::kNot && parent->code != TExpCode::kAnd &&
        parent->code != TExpCode::kOr) {
      return;
    }
    if (parent != nullptr && parent->node_class != TExpNodeClass::kUnary &&
        parent->node_class != TExpNodeClass::kBinary) {
      return;
    }
    // A new "=" node takes the slot, with the old node on its left and a True constant on its
    // right, one level higher.
    TExpTokenPtr equal = TakeExpToken();
    TExpTokenPtr truth = TakeExpToken();
    truth->node_class = TExpNodeClass::kConstant;
    truth->text = "True";
    truth->SetBoolean(true);
    equal->node_class = TExpNodeClass::kBinary;
    equal->code = TExpCode::kEqual;
    equal->text = "=";
    equal->type = kFldBoolean;
    equal->size = 2;
    equal->parent = parent;
    equal->height = node.height + 1;
    truth->parent = equal.get();
    node.parent = equal.get();
    // The old node is moved into the "=" node before the slot is replaced, so it stays owned and
    // `node` stays valid.
    equal->left = std::move(slot);
    equal->right = std::move(truth);
    slot = std::move(equal);
  }

  TExpColumnResolver& resolver_;
  const TExpBindSettings& settings_;
};

}  // namespace

void BindExpression(TExpTokenPtr& root, TExpColumnResolver& resolver,
                    const TExpBindSettings& settings) {
  // A fresh Binder is used per call. The root is bound with no parent, and the root pointer itself
  // may be replaced by a wrapping "=" node.
  Binder binder(resolver, settings);
  binder.Bind(root, nullptr);
}

}  // namespace ficha
