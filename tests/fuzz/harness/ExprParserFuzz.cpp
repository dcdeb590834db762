/*
 * Drives the expression parser with fuzz bytes: byte 0 picks the parse flags, the error code and
 * an optional data-type read, and the rest is parsed as text, expression after expression, until
 * the parser reaches its end. Each tree that comes back is checked for shape and height, printed,
 * then bound, prepared and evaluated against a shared table with one record of values and one of
 * NULLs. Any outcome other than a normal return, or an engine error of the expected code with a
 * bounded message, aborts so the fuzzer keeps the input.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/expr/ExpressionParser.h"
#include "lib/literal/ConvertError.h"
#include "lib/literal/DateTimeValue.h"
#include "tests/fuzz/harness/FuzzTargets.h"
#include "tests/lib/expr/ExpTestRecord.h"

namespace ficha {

namespace {

// Printing before abort lets the crash report name which promise broke.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "expression parser fuzz: %s\n", what);
  std::abort();
}

// Parameters are only recorded; a sub-select is read as the balanced tokens
// up to its closing parenthesis, as the statement parser would leave it.
class FuzzOwner : public TExpParserOwner {
 public:
  void AddParameter(TExpToken* node) override {
    if (node == nullptr || !node->is_param) Fail("parameter node without its flag");
    ++parameters;
  }
  // Skips tokens while tracking parenthesis depth and stops at the ')' met at depth zero, or at
  // the end, leaving that ')' for the caller. For `a, (b), c)` depth goes to 1 at '(' and back to
  // 0 at its ')', so the loop stops only at the last ')'.
  std::unique_ptr<TExpSubSelect> ParseSubSelect(TExpressionParser& parser) override {
    int depth = 0;
    while (!parser.AtEnd() && !(depth == 0 && parser.IsSymbol(')'))) {
      if (parser.IsSymbol('(')) ++depth;
      if (parser.IsSymbol(')')) --depth;
      parser.NextToken();
    }
    // The sub-select is empty; CheckTree only requires that one is attached.
    return std::make_unique<TExpSubSelect>();
  }
  int parameters = 0;
};

// Structural promises of ExpToken.h for a parsed tree.
int CheckTree(const TExpToken& node) {
  // Holds the tallest operand height, so a leaf must have height 1 and a parent exactly one more
  // than its tallest operand.
  int below = 0;
  // Only args entries can reach here null, since left and right are tested before the call.
  auto child = [&](const TExpTokenPtr& c) {
    if (!c) Fail("missing operand");
    below = std::max(below, CheckTree(*c));
  };
  // Predicates keep at least two operands and functions at least one, all in args; sub-select
  // nodes are checked only for their query; any other class aborts.
  switch (node.node_class) {
    case TExpNodeClass::kUnary:
      if (!node.left || node.right || !node.args.empty()) Fail("unary shape");
      break;
    case TExpNodeClass::kBinary:
      if (!node.left || !node.right || !node.args.empty()) Fail("binary shape");
      break;
    case TExpNodeClass::kExtendedPredicate:
      if (node.left || node.right || node.args.size() < 2) Fail("predicate shape");
      break;
    case TExpNodeClass::kFunction:
      if (node.left || node.right || node.args.empty()) Fail("function shape");
      break;
    case TExpNodeClass::kColumn:
    case TExpNodeClass::kConstant:
      if (node.left || node.right || !node.args.empty()) Fail("leaf shape");
      break;
    case TExpNodeClass::kSubSelect:
      if (!node.sub_select) Fail("sub-select without its query");
      break;
    default:
      Fail("node class");
  }
  if (node.left) child(node.left);
  if (node.right) child(node.right);
  for (const TExpTokenPtr& arg : node.args) child(arg);
  // Heights are recomputed bottom-up, so a binary node over two leaves must read 2.
  if (node.height != below + 1) Fail("height");
  if (node.height > TExpressionParser::kMaxHeight) Fail("height limit");
  return node.height;
}

// A table with a field of every type, and two records: one with values,
// one with every field NULL.
struct FuzzTable {
  FuzzTable() {
    const int name = table.AddField("NAME", kFldString, 21);
    const int num = table.AddField("NUM", kFldInteger);
    const int small = table.AddField("SMALL", kFldSmallInt);
    const int word = table.AddField("W", kFldWord);
    const int big = table.AddField("BIG", kFldLargeInt);
    const int flt = table.AddField("FLT", kFldFloat);
    const int money = table.AddField("PRICE", kFldFloat, 0, kSubMoney);
    const int bcd = table.AddField("AMOUNT", kFldBcd, 0, kSubNone, 2);
    const int date = table.AddField("D", kFldDate);
    const int time = table.AddField("T", kFldTime);
    const int ts = table.AddField("TS", kFldTimestamp);
    const int flag = table.AddField("FLAG", kFldBoolean);
    const int memo = table.AddField("NOTES", kFldBlob, 64, kSubMemo);
    const int raw = table.AddField("RAW", kFldBytes, 4);
    const int id = table.AddField("ID", kFldInteger, 0, kSubAutoInc);
    const int graphic = table.AddField("PIC", kFldBlob, 16, kSubGraphic);
    values = table.NewRecord();
    nulls = table.NewRecord();
    // Values sit at the edges of each type's range so that conversions and arithmetic during
    // evaluation meet overflow.
    table.SetText(values, name, "0112345678");
    // Written as a subtraction because 2147483648 alone does not fit an int literal.
    table.SetInt(values, num, -2147483647 - 1);
    table.SetInt(values, small, -32768);
    table.SetInt(values, word, 65535);
    table.SetInt(values, big, INT64_MAX);
    table.SetFloat(values, flt, 1e308);
    table.SetFloat(values, money, -0.5);
    table.SetInt(values, bcd, -99999999);
    table.SetInt(values, date, kMaxDayNumber);
    table.SetInt(values, time, kMsPerDay - 1);
    table.SetFloat(values, ts, MakeTimestamp(kDayNumber18991230, 1));
    table.SetInt(values, flag, 1);
    table.SetText(values, memo, "memo %_ text");
    table.SetText(values, raw, "\x01\x02");
    table.SetInt(values, id, 7);
    table.SetText(values, graphic, "GIF");
  }
  TTestRecord table;
  std::vector<uint8_t> values;
  std::vector<uint8_t> nulls;
};

// Binds, prepares and evaluates a parsed tree against both records. Only the
// caller's engine error (or the internal error of a `*` read as a value) and
// conversion errors may come out.
void BindAndEvaluate(TExpTokenPtr& root, const TExpressionParser& parser, uint8_t switches) {
  // Built once per process and reused by every run.
  static FuzzTable fuzz_table;
  TExpBindSettings bind;
  // Bind and prepare errors carry the parser's code, table name and context, so the catches below
  // can demand the same code as parsing.
  bind.error_code = parser.ErrorCode();
  bind.table_name = parser.TableName();
  bind.context = parser.Context();
  // Bits 1 and 2 choose binding options, 4 and 8 preparation options and 16 the evaluator's second
  // argument.
  bind.strings_may_name_columns = (switches & 1) != 0;
  bind.wrap_lone_booleans = (switches & 2) != 0;
  TExpPrepareSettings prepare;
  prepare.case_insensitive = (switches & 4) != 0;
  // Inverted: whole_strings_only is on when bit 8 is clear.
  prepare.whole_strings_only = (switches & 8) == 0;
  prepare.errors.error_code = bind.error_code;
  prepare.errors.table_name = bind.table_name;
  prepare.errors.context = bind.context;
  try {
    BindExpression(root, fuzz_table.table, bind);
    TExpTokenPtr prepared = PrepareExpression(*root, &fuzz_table.table, prepare);
    TExpEvaluator evaluator(&fuzz_table.table, (switches & 16) != 0 ? 0x0416 : 0, 0,
                            prepare.errors);
    // Each record gets its own try, so an error on the values record still lets the all-NULL
    // record run.
    for (const std::vector<uint8_t>* record : {&fuzz_table.values, &fuzz_table.nulls}) {
      try {
        TExpTokenPtr value = evaluator.Evaluate(*prepared, record->data());
        if (value->node_class != TExpNodeClass::kConstant) Fail("value is not a constant");
        // A condition may evaluate to NULL, but a non-null result must stay boolean.
        if (root->type == kFldBoolean && !value->is_null && value->type != kFldBoolean) {
          Fail("a condition evaluated to another type");
        }
        (void)evaluator.Test(*prepared, record->data());
      } catch (const EFichaEngineError& e) {
        if (e.ErrorCode() != bind.error_code && e.ErrorCode() != FICHA_SQLPARSE) {
          Fail("evaluation error code");
        }
      } catch (const EConvertError&) {
      }
    }
  } catch (const EFichaEngineError& e) {
    if (e.ErrorCode() != bind.error_code && e.ErrorCode() != FICHA_SQLPARSE)
      Fail("bind error code");
    // The message must be non-empty and no longer than kMaxErrorContextText.
    if (e.ErrorText().empty() || e.ErrorText().size() > kMaxErrorContextText) Fail("bind message");
  } catch (const EConvertError&) {
  }
}

}  // namespace

int FuzzExpressionParser(const uint8_t* data, size_t size) {
  // Byte 0 holds the switches, so an empty input has nothing to test.
  if (size == 0) return 0;
  // Example: byte 0 = 0x65 gives flags 5, the filter code and a data-type read, with bit 7 clear.
  const int flags = data[0] & 31;
  const bool filter = (data[0] & 32) != 0;
  const bool data_types = (data[0] & 64) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  FuzzOwner owner;
  TExpressionParser parser(&owner);
  // Filter mode sets the code, table name and context that parse errors, and later bind errors,
  // carry.
  parser.SetErrorCode(filter ? FICHA_INVALIDFILTER : FICHA_SQLPARSE);
  parser.SetTableName(filter ? "FUZZ" : "");
  parser.SetContext(filter ? "filter expression" : "WHERE clause");
  try {
    parser.LoadText(text);
    while (!parser.AtEnd()) {
      // Where this round began, for the progress check at its end.
      const size_t start = parser.TokenStart();
      if (data_types) {
        TExpTokenPtr holder = TakeExpToken();
        // A data-type read that reports success must have set a type.
        if (parser.ParseDataType(*holder, true) && holder->type == kFldUnknown) {
          Fail("data type read without a type");
        }
      }
      TExpTokenPtr root = parser.ParseExpression(flags);
      if (root) {
        CheckTree(*root);
        if (ExpTreeText(*root).empty()) Fail("empty printed tree");
        // Bit 7 of byte 0 becomes switch bit 0 and byte 1, which is also the first text byte,
        // fills bits 1 to 7, its top bit dropped by the cast. For 0x80 then 0x05 the switches are
        // 1 | 0x0A = 0x0B; a one-byte input leaves only bit 0.
        BindAndEvaluate(root, parser,
                        static_cast<uint8_t>(data[0] >> 7 | (size > 1 ? data[1] << 1 : 0)));
      } else if (!parser.AtEnd() && parser.TokenStart() == start) {
        parser.NextToken();  // what no expression begins with, as a statement would skip it
      }
      // Each round must move past start unless the text ended; otherwise the loop would not
      // finish.
      if (!parser.AtEnd() && parser.TokenStart() <= start) Fail("no progress");
    }
  } catch (const EFichaEngineError& e) {
    // A parse error ends the whole text; its code must match the one the filter bit chose.
    if (e.ErrorCode() != (filter ? FICHA_INVALIDFILTER : FICHA_SQLPARSE)) Fail("error code");
    if (e.ErrorText().empty() || e.ErrorText().size() > kMaxErrorContextText) Fail("message");
  }
  // Every node is back in the pool; freeing the spares lets a leak checker
  // that compares allocations with frees per run see a balanced run.
  ExpTokenPool().FreeSpares();
  // libFuzzer reserves nonzero returns; every fault has already aborted.
  return 0;
}

}  // namespace ficha
