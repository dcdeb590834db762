/*
 * Builds the prepared copy of a bound tree. Preparer walks the tree recursively, copying each node
 * with CopyExpNode and rebuilding its children. Operands free of columns are evaluated by its own
 * TExpEvaluator and replaced with constants, which may be converted to the type of the value they
 * are compared with. Equality and LIKE nodes may then be rewritten into string-compare nodes. The
 * evaluator is built from the settings once for each PrepareExpression call.
 */
#include "lib/expr/ExpPrepare.h"

#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeQueries.h"
#include "lib/expr/ExpValue.h"

namespace ficha {

TExpTokenPtr CopyExpNode(const TExpToken& node) {
  TExpTokenPtr copy = TakeExpToken();
  copy->text = node.text;
  copy->node_class = node.node_class;
  copy->code = node.code;
  copy->CopyValueFrom(node);  // type, subtype, size, scale, null flag, value
  copy->is_param = node.is_param;
  copy->column_name = node.column_name;
  copy->table_name = node.table_name;
  copy->field_number = node.field_number;
  copy->from_string = node.from_string;
  copy->partial_length = node.partial_length;
  copy->case_insensitive = node.case_insensitive;
  // An owned sub-select is referred to through shared_sub_select, not copied; copying a copy
  // passes the same pointer on.
  copy->shared_sub_select = node.sub_select ? node.sub_select.get() : node.shared_sub_select;
  copy->source = node.source;
  copy->saved_type = node.saved_type;
  copy->saved_subtype = node.saved_subtype;
  copy->saved_size = node.saved_size;
  copy->saved_scale = node.saved_scale;
  copy->height = node.height;
  return copy;
}

namespace {

// Any sub-select or aggregate anywhere below keeps an operand from being folded.
bool ContainsAggregateOrSubSelect(const TExpToken& node) {
  if (node.node_class == TExpNodeClass::kSubSelect) return true;
  if (node.node_class == TExpNodeClass::kFunction && IsAggregateCode(node.code)) return true;
  if (node.left && ContainsAggregateOrSubSelect(*node.left)) return true;
  if (node.right && ContainsAggregateOrSubSelect(*node.right)) return true;
  for (const TExpTokenPtr& arg : node.args) {
    if (ContainsAggregateOrSubSelect(*arg)) return true;
  }
  return false;
}

bool IsUpperCall(const TExpToken& node) {
  return node.node_class == TExpNodeClass::kFunction && node.code == TExpCode::kUpper;
}

// The trailing run of `c` in text, when text has no other `c` and does not
// begin with one.
size_t TrailingRun(std::string_view text, char c) {
  // Examples: ab** gives 2; a*b* gives 0 (another `*`); *ab and *** give 0 (leading `*`); abc
  // gives 0. Because the first character is not `c`, find_last_not_of never returns npos.
  if (text.empty() || text.front() == c) return 0;
  const size_t last = text.find_last_not_of(c);
  const size_t run = text.size() - 1 - last;
  if (run == 0) return 0;
  if (text.substr(0, last + 1).find(c) != std::string_view::npos) return 0;
  return run;
}

class Preparer {
 public:
  Preparer(TExpColumnReader* reader, const TExpPrepareSettings& settings)
      : settings_(settings),
        evaluator_(reader, settings.language, settings.sort, settings.errors) {}

  TExpTokenPtr Prepare(const TExpToken& node) {
    TExpTokenPtr copy = CopyExpNode(node);
    // Constants, columns and other leaf classes take the default branch and keep only the node
    // copy.
    switch (node.node_class) {
      case TExpNodeClass::kUnary:
        copy->left = Prepare(*node.left);
        break;
      case TExpNodeClass::kBinary:
      case TExpNodeClass::kStringCompare:
        copy->left = Prepare(*node.left);
        if (IsComparisonCode(node.code)) {
          // The right operand is prepared against the already prepared left one, so the left's
          // type is known when a folded constant is converted.
          copy->right = PrepareOperand(*node.right, copy->left.get());
          copy->case_insensitive =
              IsUpperCall(*node.left) && node.left->args[0]->IsColumn() && IsUpperCall(*node.right);
          MakeStringCompare(*copy);
        } else {
          copy->right = Prepare(*node.right);
        }
        break;
      case TExpNodeClass::kExtendedPredicate: {
        // Argument 0 is the tested value; each later argument (pattern, list entry or bound) is
        // prepared against it.
        copy->args.push_back(Prepare(*node.args[0]));
        bool all_upper = true;
        for (size_t i = 1; i < node.args.size(); ++i) {
          all_upper = all_upper && IsUpperCall(*node.args[i]);
          copy->args.push_back(PrepareOperand(*node.args[i], copy->args[0].get()));
        }
        copy->case_insensitive =
            IsUpperCall(*node.args[0]) && node.args[0]->args[0]->IsColumn() && all_upper;
        if (node.code == TExpCode::kLike || node.code == TExpCode::kNotLike) {
          MakePrefixCompare(*copy);
        }
        break;
      }
      case TExpNodeClass::kFunction:
        for (const TExpTokenPtr& arg : node.args) {
          // Aggregate arguments go through Prepare and are never folded; other arguments are
          // folded when column-free, with no target, so they are never converted.
          copy->args.push_back(IsAggregateCode(node.code) ? Prepare(*arg)
                                                          : PrepareOperand(*arg, nullptr));
        }
        break;
      default:
        break;
    }
    return copy;
  }

 private:
  // An operand without columns is evaluated now and, when `target` is
  // given, converted to its type where nothing is lost.
  TExpTokenPtr PrepareOperand(const TExpToken& node, const TExpToken* target) {
    // A constant with a target falls through to be evaluated and possibly converted.
    if (node.IsConstant() && target == nullptr) return CopyExpNode(node);
    // These operands cannot be evaluated without a record.
    if (ContainsColumn(node) || ContainsAggregateOrSubSelect(node)) return Prepare(node);
    TExpValue value;
    evaluator_.EvaluateValue(node, nullptr, &value);
    // Strings and NULLs are never converted; when ConvertValue does not return kOk the value stays
    // as evaluated.
    if (target != nullptr && !value.is_null && value.type != kFldString &&
        value.type != target->type && target->type != kFldUnknown &&
        (IsNumericType(value.type) || IsTemporalType(value.type)) &&
        (IsNumericType(target->type) || IsTemporalType(target->type)) &&
        ConvertsExactly(value, target->type, target->scale)) {
      TExpValue converted;
      std::string buffer;
      if (ConvertValue(value, target->type, target->subtype, target->size, target->scale,
                       &converted, &buffer) == TConvertStatus::kOk) {
        value = converted;
      }
    }
    TExpTokenPtr constant = TakeExpToken();
    constant->node_class = TExpNodeClass::kConstant;
    // A folded expression keeps its written form for messages.
    constant->text = node.IsConstant() ? node.text : ExpressionText(node);
    constant->is_param = node.is_param;
    StoreValue(value, constant.get());
    // An untyped result is NULL; SetNullValue gives the constant the operand's bound type.
    if (value.type == kFldUnknown && node.type != kFldUnknown) {
      constant->SetNullValue(node.type);  // keeps the bound type of a NULL
    }
    return constant;
  }

  void MakeStringCompare(TExpToken& node) {
    // Only = and <> can become string comparisons; other comparisons keep their class.
    if (node.code != TExpCode::kEqual && node.code != TExpCode::kNotEqual) return;
    TExpToken& right = *node.right;
    if (!right.IsConstant() || right.type != kFldString) return;
    if (!IsText(node.left->type, node.left->subtype) && node.left->type != kFldUnknown) return;
    const std::string_view text = right.StringValue();
    // A NULL constant counts no stars, so it becomes a string comparison only when the caller
    // compares case-insensitively.
    const size_t stars = right.is_null ? 0 : TrailingRun(text, '*');
    if (!settings_.case_insensitive && stars == 0) return;
    node.node_class = TExpNodeClass::kStringCompare;
    node.case_insensitive = node.case_insensitive || settings_.case_insensitive;
    node.partial_length = 0;
    // With partial comparison allowed, `= 'ab*'` compares against ab with partial_length 2; with
    // whole strings only the `*` stays and partial_length is 0.
    if (stars > 0 && !settings_.whole_strings_only) {
      const std::string cut(text.substr(0, text.size() - stars));
      right.SetString(cut);
      node.partial_length = static_cast<int32_t>(cut.size());
    }
  }

  void MakePrefixCompare(TExpToken& node) {
    TExpToken& pattern = *node.args[1];
    if (!pattern.IsConstant() || pattern.type != kFldString || pattern.is_null) return;
    if (!IsText(node.args[0]->type, node.args[0]->subtype)) return;
    const std::string_view text = pattern.StringValue();
    // Any `_` leaves the LIKE as it is.
    if (text.find('_') != std::string_view::npos) return;
    const size_t percents = TrailingRun(text, '%');
    // a%b has no trailing run but contains `%`, so it stays LIKE; so does %, whose run starts at
    // the beginning.
    if (percents == 0 && text.find('%') != std::string_view::npos) return;
    const std::string cut(text.substr(0, text.size() - percents));
    pattern.SetString(cut);
    node.node_class = TExpNodeClass::kStringCompare;
    node.code = node.code == TExpCode::kLike ? TExpCode::kEqual : TExpCode::kNotEqual;
    // ab% becomes `= 'ab'` with partial_length 2; abc becomes an exact `= 'abc'` with
    // partial_length 0.
    node.partial_length = percents > 0 ? static_cast<int32_t>(cut.size()) : 0;
    // The moved operands give the node the left and right shape of a comparison node.
    node.left = std::move(node.args[0]);
    node.right = std::move(node.args[1]);
    node.args.clear();
  }

  const TExpPrepareSettings& settings_;
  TExpEvaluator evaluator_;
};

}  // namespace

TExpTokenPtr PrepareExpression(const TExpToken& bound, TExpColumnReader* reader,
                               const TExpPrepareSettings& settings) {
  // The Preparer and its evaluator live only for this call.
  Preparer preparer(reader, settings);
  return preparer.Prepare(bound);
}

}  // namespace ficha
