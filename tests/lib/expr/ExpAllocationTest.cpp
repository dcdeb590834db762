// Testing a record allocates nothing once the evaluator's buffers and the
// node pool are warm: this program counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/lib/expr/AllocationCounter.h"
#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace ficha {
namespace {

using ExpAllocationTest = ExpEvalFixture;

// Each condition is prepared once and run ten times so the evaluator's buffers and the node pool
// reach their working size. The next thousand runs must then leave the allocation count unchanged.
TEST_F(ExpAllocationTest, NoHeapAllocationPerRecord) {
  const char* const conditions[] = {
      "CITY LIKE '011%'",
      "NAME like \"S%\" and F <> \"F\"",
      "NUM * 2 > 500",
      "UPPER(NAME) || CITY = 'SMITH011' OR SUBSTRING(NOTES FROM 2) LIKE '%text'",
      "REPLACE('a' WITH 'b' IN CITY) IN ('x', 'y') OR AMOUNT * 3 BETWEEN 1 AND 2",
      "CAST(NUM AS VARCHAR(10)) = '10' AND EXTRACT(YEAR FROM TS) = 2013",
  };
  for (const char* text : conditions) {
    // The parse is counted as well, which shows the replaced operator new is the one in use; if
    // the count did not rise, a zero difference at the end would prove nothing.
    const int64_t parsing = ficha::testing::AllocationCount();
    TExpTokenPtr prepared = PrepareText(text);
    EXPECT_GT(ficha::testing::AllocationCount(), parsing)
        << "the counter counts";  // the parser copies the text
    TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault);
    int64_t matches = 0;
    // These ten warm-up rounds run both Test and Evaluate, so anything either path allocates on
    // its first use happens here and not in the measured loop.
    for (int i = 0; i < 10; ++i) {
      matches += evaluator.Test(*prepared, record.data());
      TExpTokenPtr value = evaluator.Evaluate(*prepared, record.data());
    }
    const int64_t before = ficha::testing::AllocationCount();
    for (int i = 0; i < 1000; ++i) {
      // CITY alternates between a value that starts with 011 and one that does not, so the
      // measured runs take both the matching and the failing branch of LIKE.
      rec.SetText(record, city, i % 2 == 0 ? "0112345" : "0213456");
      matches += evaluator.Test(*prepared, record.data());
      TExpTokenPtr value = evaluator.Evaluate(*prepared, record.data());
    }
    // The text is streamed with the failure so that the condition that allocated can be told apart
    // from the other conditions.
    EXPECT_EQ(ficha::testing::AllocationCount() - before, 0) << text;
    EXPECT_GE(matches, 0);
  }
}

}  // namespace
}  // namespace ficha
