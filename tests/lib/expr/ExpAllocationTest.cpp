// Testing a record allocates nothing once the evaluator's buffers and the
// node pool are warm: this program counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace {
std::atomic<int64_t> g_allocations{0};
}  // namespace

// The replacements pair malloc with free by design; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ficha {
namespace {

using ExpAllocationTest = ExpEvalFixture;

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
    const int64_t parsing = g_allocations.load();
    TExpTokenPtr prepared = PrepareText(text);
    EXPECT_GT(g_allocations.load(), parsing) << "the counter counts";  // the parser copies the text
    TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault);
    int64_t matches = 0;
    for (int i = 0; i < 10; ++i) {
      matches += evaluator.Test(*prepared, record.data());
      TExpTokenPtr value = evaluator.Evaluate(*prepared, record.data());
    }
    const int64_t before = g_allocations.load();
    for (int i = 0; i < 1000; ++i) {
      rec.SetText(record, city, i % 2 == 0 ? "0112345" : "0213456");
      matches += evaluator.Test(*prepared, record.data());
      TExpTokenPtr value = evaluator.Evaluate(*prepared, record.data());
    }
    EXPECT_EQ(g_allocations.load() - before, 0) << text;
    EXPECT_GE(matches, 0);
  }
}

}  // namespace
}  // namespace ficha
