// The whole search on the standard problem (N = 256, M = 100, Gaussian
// dictionary, 100 vectors, I = 3, B = 2, P = 200), for each cost mode and
// sparsity, with the reference kernels and with the vector path.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>

#include "bench/standard_problem.h"
#include "numerics/kernel_level.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"

namespace zentrik::bench {
namespace {

// One problem per K, shared by the cost modes and both kernel levels, so their figures refer to
// identical data. The map keeps its elements in place, so returned references survive later
// insertions.
const GeneratedProblem& standardProblem(int K) {
  static std::map<int, GeneratedProblem> cache;
  auto found = cache.find(K);
  if (found == cache.end())
    found = cache.emplace(K, makeProblem(kStandardN, kStandardM, K, kStandardVectors, kStandardSeed + K)).first;
  return found->second;
}

// Runs one search per vector over the whole problem in each benchmark iteration. Problem and
// engine are built once, before timing, and reused for all the vectors.
void wholeSearch(benchmark::State& state, CostMode mode, bool vector) {
  const int K = static_cast<int>(state.range(0));
  // Tested before the kernel level is touched, so this early return has nothing to restore.
  if (vector && !avx2Available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  // The level outlives this function, so it is saved here and put back at the end; otherwise the
  // next benchmark would start with this one's kernels.
  const KernelLevel before = activeKernelLevel();
  // Set before the problem and engine exist, so setup and search run under the same level.
  setKernelLevel(vector ? KernelLevel::Avx2 : KernelLevel::Reference);
  const GeneratedProblem& generated = standardProblem(K);
  SearchProblem problem(K, kStandardN, kStandardM, 1e-6f, 1);
  setDictionary(problem, generated.dictionary);
  SearchSettings settings;  // I = 3, B = 2, P = 200, alpha 0.8, beta 1.25
  settings.K = K;
  settings.mode = mode;
  BestFirstSearch engine(settings, kStandardN);
  // The engine works on this problem through a pointer, so problem has to stay alive and in place
  // while the engine runs.
  engine.setProblem(&problem);
  std::int64_t iterations = 0, vectors = 0;
  for (auto _ : state) {
    for (int i = 0; i < generated.vectors; ++i) {
      // The order matters: the measurement goes into the shared problem first, then initialize()
      // prepares the search for it, then run() searches. The iteration count is read before the
      // next vector starts.
      setMeasurement(problem, generated.measurement(i));
      engine.initialize();
      engine.run();
      iterations += engine.statistics().iterations;
    }
    vectors += generated.vectors;
    benchmark::DoNotOptimize(problem.reconstruction.get());
  }
  state.counters["vectors/s"] = benchmark::Counter(static_cast<double>(vectors), benchmark::Counter::kIsRate);
  // A check as much as a figure: reference and vector runs of one mode and K that search
  // identically show the same value, so their times compare equal work.
  state.counters["iterations/vector"] = static_cast<double>(iterations) / static_cast<double>(vectors);
  setKernelLevel(before);
}

// Each cost mode is registered as a pair, reference then vector, differing in the last argument
// alone.
void BM_SearchMulReference(benchmark::State& s) { wholeSearch(s, CostMode::Multiplicative, false); }
void BM_SearchMulVector(benchmark::State& s) { wholeSearch(s, CostMode::Multiplicative, true); }
void BM_SearchAdapReference(benchmark::State& s) { wholeSearch(s, CostMode::Adaptive, false); }
void BM_SearchAdapVector(benchmark::State& s) { wholeSearch(s, CostMode::Adaptive, true); }
void BM_SearchAdapMulReference(benchmark::State& s) { wholeSearch(s, CostMode::AdaptiveMultiplicative, false); }
void BM_SearchAdapMulVector(benchmark::State& s) { wholeSearch(s, CostMode::AdaptiveMultiplicative, true); }

// Four sparsities for each of the six benchmarks give 24 rows, every K well below M = 100.
void sparsities(benchmark::internal::Benchmark* b) {
  b->ArgName("K")->Arg(10)->Arg(20)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SearchMulReference)->Apply(sparsities);
BENCHMARK(BM_SearchMulVector)->Apply(sparsities);
BENCHMARK(BM_SearchAdapReference)->Apply(sparsities);
BENCHMARK(BM_SearchAdapVector)->Apply(sparsities);
BENCHMARK(BM_SearchAdapMulReference)->Apply(sparsities);
BENCHMARK(BM_SearchAdapMulVector)->Apply(sparsities);

}  // namespace
}  // namespace zentrik::bench
