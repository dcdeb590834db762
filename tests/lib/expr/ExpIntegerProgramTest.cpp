// The compiled integer conditions against the evaluator's tree walk: the
// same answer or the same error for every condition and record, and no
// program for conditions outside integer columns and operators.
#include "lib/expr/ExpIntegerProgram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace ficha {
namespace {

class ExpIntegerProgramTest : public ExpEvalFixture {
 protected:
  // "true", "false" or "error: " + the detail, by the tree walk or by the
  // compiled program (which must compile).
  std::string Answer(const std::string& text, bool compiled) {
    TExpTokenPtr prepared = PrepareText(text);
    TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault, Errors({}));
    std::unique_ptr<TExpIntegerProgram> program;
    if (compiled) {
      program = evaluator.CompileIntegerTest(*prepared);
      if (!program) return "not compiled";
    }
    try {
      const bool holds =
          compiled ? program->Test(record.data()) : evaluator.Test(*prepared, record.data());
      return holds ? "true" : "false";
    } catch (const EFichaEngineError& e) {
      return "error: " + e.ErrorText();
    }
  }
};

TEST_F(ExpIntegerProgramTest, GivesTheTreeWalksAnswerOrErrorOnEveryRecord) {
  const std::vector<std::string> texts = {
      "NUM * 7 + SMALL > 60",
      "NUM * 7 + SMALL <= 67",
      "NUM - W = 3",
      "NUM <> W",
      "NUM < SMALL",
      "NUM >= 10",
      "BIG > NUM",
      "W * W * W > 100",
      "NUM = NULLINT",
      "NULLINT = NULLINT",
      "NULLINT <> NUM",
      "NULLINT <> NULLINT",
      "NULLINT >= NULLINT",
      "NULLINT <= NULLINT",
      "NULLINT > NULLINT",
      "NULLINT < NUM",
      "NUM > NULLINT",
      "NULLINT + 1 = NULLINT",
      "NULLINT * 0 >= 0",
      "NULLINT IS NULL",
      "NUM IS NOT NULL",
      "NOT (NULLINT > 1)",
      "NOT (NUM > 1)",
      "NUM > 1 AND SMALL < 0",
      "NUM > 1 AND NULLINT < 0",
      "NULLINT < 0 OR W = 7",
      "NOT (NUM > 1 OR W > 1) AND BIG > 0",
      "-NUM < 0",
      "-SMALL = 3",
      "+NUM = 10",
      "-BIG < 0",
      // Overflow, and AND/OR deciding on their right operand first.
      "NUM * 1000000 > 0",
      "NUM * NUM * NUM > 0",
      "BIG * BIG > 0",
      "BIG * 2 > 0",
      "SMALL * 20000 < 0",
      "W - 8 < 0",
      "W + 65535 > 0",
      "BIG * BIG > 0 AND NUM > 100",
      "NUM > 100 AND BIG * BIG > 0",
      "BIG * BIG > 0 OR NUM < 100",
      "NUM < 100 OR BIG * BIG > 0",
      // BETWEEN and IN lists: NULLs, the high bound and later items only
      // evaluated when they still matter.
      "NUM BETWEEN 1 AND 10",
      "NUM BETWEEN SMALL AND W * 2",
      "NUM NOT BETWEEN 11 AND 20",
      "NULLINT BETWEEN 1 AND 5",
      "NULLINT NOT BETWEEN 1 AND 5",
      "NUM BETWEEN NULLINT AND 20",
      "NUM BETWEEN 20 AND BIG * BIG",
      "NUM BETWEEN BIG * BIG AND 1",
      "NUM IN (1, 10, 100)",
      "NUM NOT IN (1, 2)",
      "NULLINT IN (1, NULL)",
      "NULLINT NOT IN (1, 2)",
      "NUM IN (10, BIG * BIG)",
      "NUM IN (BIG * BIG, 10)",
      "W IN (SMALL, 7)",
      // Dates and times compare as their day and millisecond counts.
      "D >= D",
      "D < D",
      "T = T",
      "D <= CURRENT_DATE",
      "D BETWEEN D AND CURRENT_DATE",
      "T IN (T, T)",
  };

  // Records: the fixture's (NUM 10, SMALL -3, W 7, BIG 5,000,000,000,
  // NULLINT NULL) and ones with values at their types' limits or NULL.
  const std::vector<uint8_t> base = record;
  std::vector<std::vector<uint8_t>> records = {base};
  auto variant = [&](auto change) {
    std::vector<uint8_t> r = base;
    change(r);
    records.push_back(r);
  };
  variant(
      [&](std::vector<uint8_t>& r) { rec.SetInt(r, num, std::numeric_limits<int32_t>::max()); });
  variant(
      [&](std::vector<uint8_t>& r) { rec.SetInt(r, num, std::numeric_limits<int32_t>::min()); });
  variant([&](std::vector<uint8_t>& r) { rec.SetInt(r, small, -32768); });
  variant([&](std::vector<uint8_t>& r) { rec.SetInt(r, word, 65535); });
  variant([&](std::vector<uint8_t>& r) { rec.SetInt(r, word, 0); });
  variant(
      [&](std::vector<uint8_t>& r) { rec.SetInt(r, big, std::numeric_limits<int64_t>::min()); });
  variant([&](std::vector<uint8_t>& r) { rec.SetInt(r, big, -1); });
  variant([&](std::vector<uint8_t>& r) {
    rec.SetNull(r, num);
    rec.SetInt(r, nullint, 10);
  });
  variant([&](std::vector<uint8_t>& r) {
    rec.SetNull(r, small);
    rec.SetNull(r, word);
    rec.SetNull(r, big);
    rec.SetNull(r, date);
    rec.SetNull(r, time);
  });

  int errors = 0;
  for (size_t k = 0; k < records.size(); ++k) {
    record = records[k];
    for (const std::string& text : texts) {
      const std::string expected = Answer(text, false);
      if (expected.rfind("error: ", 0) == 0) ++errors;
      EXPECT_EQ(Answer(text, true), expected) << text << " on record " << k;
    }
  }
  // The table reaches the overflow paths, not only answers.
  EXPECT_GT(errors, 10);
}

// Seeded random conditions (nested arithmetic, signs, comparisons, BETWEEN,
// IN lists, AND, OR, NOT over columns that are NULL or hold their types' limits): the program
// gives the tree walk's answer or error every time.
TEST_F(ExpIntegerProgramTest, RandomConditionsAgreeWithTheTreeWalk) {
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const char* const columns[] = {"NUM", "SMALL", "W", "BIG", "NULLINT"};
  const char* const constants[] = {"0",     "1",          "-1",          "7",
                                   "32767", "-32768",     "65535",       "2147483647",
                                   "NULL",  "5000000000", "-2147483648", "100000"};
  const char* const comparisons[] = {"=", "<>", "<", ">", "<=", ">="};
  const char* const arithmetic[] = {"+", "-", "*"};
  std::function<std::string(int)> number = [&](int depth) -> std::string {
    switch (pick(depth > 2 ? 2 : 4)) {
      case 0:
        return columns[pick(std::size(columns))];
      case 1:
        return constants[pick(std::size(constants))];
      case 2:
        return "(" + number(depth + 1) + " " + arithmetic[pick(3)] + " " + number(depth + 1) + ")";
      default:
        return "-(" + number(depth + 1) + ")";
    }
  };
  std::function<std::string(int)> condition = [&](int depth) -> std::string {
    switch (pick(depth > 2 ? 3 : 6)) {
      case 0:
        return number(depth + 1) + " " + comparisons[pick(6)] + " " + number(depth + 1);
      case 1:
        return number(depth + 1) + (pick(2) ? " NOT" : "") + " BETWEEN " + number(depth + 1) +
               " AND " + number(depth + 1);
      case 2:
        return number(depth + 1) + (pick(2) ? " NOT" : "") + " IN (" + number(depth + 1) + ", " +
               number(depth + 1) + ", " + number(depth + 1) + ")";
      case 3:
        return "(" + condition(depth + 1) + ") AND (" + condition(depth + 1) + ")";
      case 4:
        return "(" + condition(depth + 1) + ") OR (" + condition(depth + 1) + ")";
      default:
        return "NOT (" + condition(depth + 1) + ")";
    }
  };
  const int fields[] = {num, small, word, big, nullint};
  const int64_t values[] = {0,          1,         -1,        3,         100,
                            32767,      -32768,    65535,     INT32_MAX, INT32_MIN,
                            5000000000, INT64_MAX, INT64_MIN, 46341,     181};
  int errors = 0;
  int checked = 0;
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> r = rec.NewRecord();
    for (int f : fields) {
      if (pick(4) == 0) continue;  // stays NULL
      int64_t v = values[pick(std::size(values))];
      if (f == small) v = static_cast<int16_t>(v);
      if (f == word) v = static_cast<uint16_t>(v);
      if (f == num || f == nullint) v = static_cast<int32_t>(v);
      rec.SetInt(r, f, v);
    }
    record = r;
    const std::string text = condition(0);
    try {
      PrepareText(text);
    } catch (const EFichaEngineError&) {
      continue;  // refused by the binder (a word's negation)
    }
    const std::string compiled = Answer(text, true);
    if (compiled == "not compiled") continue;  // an untyped NULL * NULL
    ++checked;
    const std::string expected = Answer(text, false);
    if (expected.rfind("error: ", 0) == 0) ++errors;
    ASSERT_EQ(compiled, expected) << text;
  }
  EXPECT_GT(checked, 4000);
  EXPECT_GT(errors, 20);
}

TEST_F(ExpIntegerProgramTest, LeavesOtherConditionsToTheEvaluator) {
  for (const char* text : {
           "NAME = 'Smith'",  // text
           "NUM / 2 > 1",     // division's NULL and rounding rules
           "FLT > 1",         // float column
           "AMOUNT > 1",      // BCD column
           "FLAG = TRUE",     // boolean column
           "D + 1 > D",       // date arithmetic
           "TS > TS",         // timestamp column
           "NAME BETWEEN 'a' AND 'z'",
           "NUM + 0.5 > 1",  // float constant
           "ABS(NUM) > 1",   // function
           "NUM > 1 AND NAME = 'Smith'",
       }) {
    EXPECT_EQ(Answer(text, true), "not compiled") << text;
  }
}

}  // namespace
}  // namespace ficha
