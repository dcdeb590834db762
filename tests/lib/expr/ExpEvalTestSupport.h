// The fixture of the binding and evaluation tests: a record with a field of
// every type, and one call that parses, binds, prepares and evaluates a text
// into the printed form of its value (ExpTreeText.h) or the error it raised.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/literal/ConvertError.h"
#include "lib/literal/DateTimeValue.h"
#include "tests/lib/expr/ExpTestRecord.h"
#include "tests/lib/expr/ExpTestSupport.h"

namespace ficha {

// Each flag feeds a setting of the parse, bind or prepare step. filter switches the error code,
// adds the table name PEOPLE and changes the context to "filter expression".
struct EvalOptions {
  bool strings_name_columns = false;
  bool wrap_booleans = false;
  bool case_insensitive = false;
  bool whole_strings_only = true;
  bool filter = false;
};

// gtest builds a new fixture for each test, so changes a test makes to the record, such as a new
// CITY, do not carry over to other tests.
class ExpEvalFixture : public ::testing::Test {
 protected:
  // Field numbers.
  int name, city, num, small, word, big, flt, money, bcd, date, time, ts, flag, memo, raw, empty,
      nullint, f_col;

  // The field numbers returned by AddField are kept so values can be set, and the tests refer to
  // the fields by the names given here.
  ExpEvalFixture() {
    name = rec.AddField("NAME", kFldString, 21);
    city = rec.AddField("CITY", kFldString, 21);
    num = rec.AddField("NUM", kFldInteger);
    small = rec.AddField("SMALL", kFldSmallInt);
    word = rec.AddField("W", kFldWord);
    big = rec.AddField("BIG", kFldLargeInt);
    flt = rec.AddField("FLT", kFldFloat);
    money = rec.AddField("PRICE", kFldFloat, 0, kSubMoney);
    bcd = rec.AddField("AMOUNT", kFldBcd, 0, kSubNone, 2);
    date = rec.AddField("D", kFldDate);
    time = rec.AddField("T", kFldTime);
    ts = rec.AddField("TS", kFldTimestamp);
    flag = rec.AddField("FLAG", kFldBoolean);
    memo = rec.AddField("NOTES", kFldBlob, 64, kSubMemo);
    raw = rec.AddField("RAW", kFldBytes, 4);
    // EMPTY and NULLINT are never set, and the evaluator tests read both as NULL.
    empty = rec.AddField("EMPTY", kFldString, 11);
    nullint = rec.AddField("NULLINT", kFldInteger);
    f_col = rec.AddField("F", kFldString, 5);
    record = rec.NewRecord();
    rec.SetText(record, name, "Smith");
    rec.SetText(record, city, "Sao Paulo");
    rec.SetInt(record, num, 10);
    rec.SetInt(record, small, -3);
    rec.SetInt(record, word, 7);
    rec.SetInt(record, big, 5000000000LL);
    rec.SetFloat(record, flt, 2.5);
    rec.SetFloat(record, money, 1.25);
    // The stored 123400 reads as 12.34, so this BCD field holds its value times 10000.
    rec.SetInt(record, bcd, 123400);  // 12.34
    int32_t day = 0;
    // EncodeDate writes a day number, and that same day with 37800000 ms (10.5 hours, 10:30)
    // builds TS, so D, T and TS all describe the same moment.
    EncodeDate(2013, 8, 1, &day);
    rec.SetInt(record, date, day);
    rec.SetInt(record, time, 37800000);  // 10:30
    rec.SetFloat(record, ts, MakeTimestamp(day, 37800000));
    rec.SetInt(record, flag, 1);
    rec.SetText(record, memo, "memo text");
    // RAW gets four raw bytes through the text setter, with their length given explicitly.
    const char bytes[4] = {1, 2, 3, 4};
    rec.SetText(record, raw, std::string_view(bytes, 4));
    rec.SetText(record, f_col, "X");
  }

  // Parses `text` as a WHERE clause (extended predicates, aggregates and
  // parameters allowed), binds, prepares and evaluates it against the
  // record. Returns the printed value, "error: " + the engine error's detail
  // or "convert: " + a conversion message.
  std::string Eval(const std::string& text, const EvalOptions& options = {}) {
    try {
      TExpTokenPtr prepared = PrepareText(text, options);
      // The evaluator gets the same error settings as preparation, so run-time errors such as
      // overflow carry the filter code and table name too.
      TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault, Errors(options));
      TExpTokenPtr value = evaluator.Evaluate(*prepared, record.data());
      return ExpTreeText(*value);
    } catch (const EFichaEngineError& e) {
      return "error: " + e.ErrorText();
    } catch (const EConvertError& e) {
      return "convert: " + e.Message();
    }
  }

  // The bound and prepared tree of `text`, printed (or the error).
  std::string Prepared(const std::string& text, const EvalOptions& options = {}) {
    // Only engine errors are caught here; a conversion error thrown during preparation propagates
    // to the test.
    try {
      return ExpTreeText(*PrepareText(text, options));
    } catch (const EFichaEngineError& e) {
      return "error: " + e.ErrorText();
    }
  }

  TExpTokenPtr BindText(const std::string& text, const EvalOptions& options = {}) {
    TExpressionParser parser;
    // The parser's error code is chosen before parsing, so syntax errors already carry the filter
    // code when filter is set.
    parser.SetErrorCode(options.filter ? FICHA_INVALIDFILTER : FICHA_SQLPARSE);
    parser.SetContext(Context(options));
    // Fixing the parser's current date and time keeps results that depend on the clock the same on
    // every run.
    parser.FixCurrentDateTime(LocalDateTime{735081, 37800000});
    parser.LoadText(text);
    TExpTokenPtr root = parser.ParseExpression(kAllFlags);
    // These are EXPECT checks, so a text that stops early is reported but binding still goes
    // ahead.
    EXPECT_TRUE(root) << text;
    EXPECT_TRUE(parser.AtEnd()) << text << " stops at " << parser.TokenText();
    TExpBindSettings bind;
    // Binding takes its error code from the parser, so both steps report with the same code.
    bind.error_code = parser.ErrorCode();
    bind.context = Context(options);
    bind.table_name = options.filter ? "PEOPLE" : "";
    bind.strings_may_name_columns = options.strings_name_columns;
    bind.wrap_lone_booleans = options.wrap_booleans;
    // Binding may put a new top node in place, as the boolean wrapping shows, so root is returned
    // only after binding.
    BindExpression(root, rec, bind);
    return root;
  }

  TExpTokenPtr PrepareText(const std::string& text, const EvalOptions& options = {}) {
    TExpTokenPtr bound = BindText(text, options);
    TExpPrepareSettings prepare;
    prepare.case_insensitive = options.case_insensitive;
    prepare.whole_strings_only = options.whole_strings_only;
    prepare.errors = Errors(options);
    // Preparation builds from the bound tree; the evaluator is always given the prepared tree and
    // never the bound one.
    return PrepareExpression(*bound, &rec, prepare);
  }

  static std::string Context(const EvalOptions& options) {
    return options.filter ? "filter expression" : "WHERE clause";
  }
  static TExpErrorSettings Errors(const EvalOptions& options) {
    TExpErrorSettings errors;
    errors.error_code = options.filter ? FICHA_INVALIDFILTER : FICHA_SQLPARSE;
    errors.table_name = options.filter ? "PEOPLE" : "";
    errors.context = Context(options);
    return errors;
  }

  struct Case {
    const char* text;
    const char* expected;
  };
  // Runs a table of cases, reporting each mismatch with its text.
  void ExpectCases(const std::vector<Case>& cases, const EvalOptions& options = {}) {
    // A failing case reports its text as well as both results, so one failure does not hide the
    // others.
    for (const Case& c : cases) EXPECT_EQ(Eval(c.text, options), c.expected) << c.text;
  }

  TTestRecord rec;
  std::vector<uint8_t> record;
};

}  // namespace ficha
