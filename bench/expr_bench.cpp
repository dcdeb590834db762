// Expression parsing: the utility sends every statement as new text, so each
// WHERE clause is parsed anew; and the node pool that parsing and evaluation
// take every node from. Each benchmark reports expressions per second.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpressionParser.h"

namespace ficha {
namespace {

constexpr int kWhereFlags = kExpAllowExtended | kExpAllowParameters | kExpAllowSubSelects;

// WHERE clauses as the migration steps write them.
const std::vector<std::string>& UtilityWhereClauses() {
  static const std::vector<std::string> clauses = {
      "pre_prefix like \"011%\" and pre_tipo <> \"F\"",
      "DIG_DATA <= '2013-08-01' AND DIG_STATUS=0",
      "DIG_DATAFIM <= '2013-08-01' AND DIG_STATUS=1",
      "pre_prefix = \"0111119\"",
      "DIG_DDD = '11'",
      "pre_prefix like \"0116%\"",
      "PFG_PREF=\"0116\"",
      "TLF_NUMERO like \"011%\"",
      "TLF_NUMERO not like \"0%\"",
      "pre_prefix like \"021%\" and pre_tipo = \"CX\"",
      "ope_codigo=\"21\" AND ope_fixo=True",
      "plt_codigo = \"1\" AND ope_codigo=\"21\"",
  };
  return clauses;
}

// About 1 KB: a long OR of comparisons with functions, IN and BETWEEN.
std::string OneKilobyteExpression() {
  std::string text;
  for (int i = 0; text.size() < 1024; ++i) {
    if (!text.empty()) text += " OR ";
    text += "(UPPER(pre_prefix) LIKE '0" + std::to_string(10 + i) +
            "%' AND pre_tipo IN ('C', 'F', 'R') AND cid_codigo BETWEEN " + std::to_string(i) +
            " AND " + std::to_string(i * 100 + 99) + ")";
  }
  return text;
}

void BM_ParseUtilityWhereClauses(benchmark::State& state) {
  TExpressionParser parser;
  parser.SetContext("WHERE clause");
  const std::vector<std::string>& clauses = UtilityWhereClauses();
  for (auto _ : state) {
    for (const std::string& clause : clauses) {
      parser.LoadText(clause);
      TExpTokenPtr root = parser.ParseExpression(kWhereFlags);
      benchmark::DoNotOptimize(root.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clauses.size()));
  state.counters["expressions/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * clauses.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseUtilityWhereClauses);

void BM_ParseOneKilobyte(benchmark::State& state) {
  TExpressionParser parser;
  parser.SetContext("WHERE clause");
  const std::string text = OneKilobyteExpression();
  for (auto _ : state) {
    parser.LoadText(text);
    TExpTokenPtr root = parser.ParseExpression(kWhereFlags);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["expressions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseOneKilobyte);

// A parse error costs an exception; statements with errors are rare, but
// the figure shows what one costs.
void BM_ParseError(benchmark::State& state) {
  TExpressionParser parser;
  parser.SetContext("WHERE clause");
  for (auto _ : state) {
    parser.LoadText("pre_prefix like \"011%\" and pre_tipo <> \"F");
    try {
      parser.ParseExpression(kWhereFlags);
    } catch (const EFichaEngineError& e) {
      benchmark::DoNotOptimize(e.ErrorCode());
    }
  }
}
BENCHMARK(BM_ParseError);

// One take and give-back, as evaluation does per node per record.
void BM_PoolTakeGiveBack(benchmark::State& state) {
  for (auto _ : state) {
    TExpTokenPtr node = TakeExpToken();
    benchmark::DoNotOptimize(node.get());
  }
}
BENCHMARK(BM_PoolTakeGiveBack);

// Baseline for the figure above: the same take and give-back through one
// process-wide list under a mutex, the design the per-thread pool replaces.
void BM_PoolMutexBaseline(benchmark::State& state) {
  static std::mutex lock;
  static std::vector<TExpToken*> spares;
  for (auto _ : state) {
    TExpToken* node;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (spares.empty()) {
        node = new TExpToken;
      } else {
        node = spares.back();
        spares.pop_back();
      }
    }
    benchmark::DoNotOptimize(node);
    node->Reset();
    std::lock_guard<std::mutex> guard(lock);
    spares.push_back(node);
  }
}
BENCHMARK(BM_PoolMutexBaseline)->Threads(1)->Threads(2);
BENCHMARK(BM_PoolTakeGiveBack)->Threads(2);

}  // namespace
}  // namespace ficha

BENCHMARK_MAIN();
