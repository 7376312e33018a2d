// The whole search, vector path, on the problems the performance targets name:
// the single-path case (I = B = P = 1) on the standard problem, and the
// best-first search (I = 3, B = 2, P = 200, MUL) and the single-path case on
// N = 1024, M = 512, K = 64. Counters: vectors per second and iterations per
// vector (the same in every build that searches identically).
#include <benchmark/benchmark.h>

#include <map>
#include <sstream>
#include <tuple>

#include "bench/standard_problem.h"
#include "numerics/kernel_level.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"

namespace zentrik::bench {
namespace {

const GeneratedProblem& cachedProblem(int N, int M, int K, int vectors) {
  static std::map<std::tuple<int, int, int, int>, GeneratedProblem> cache;
  const auto key = std::make_tuple(N, M, K, vectors);
  auto found = cache.find(key);
  if (found == cache.end())
    found = cache.emplace(key, makeProblem(N, M, K, vectors, kStandardSeed + static_cast<std::uint64_t>(K))).first;
  return found->second;
}

// Arguments: N, M, K, vectors, I, B, P.
void BM_SearchVectorPath(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  const int K = static_cast<int>(state.range(2)), count = static_cast<int>(state.range(3));
  const int I = static_cast<int>(state.range(4)), B = static_cast<int>(state.range(5));
  const int P = static_cast<int>(state.range(6));
  if (!avx2Available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const GeneratedProblem& generated = cachedProblem(N, M, K, count);
  SearchProblem problem(K, N, M, 1e-6f, 1);
  setDictionary(problem, generated.dictionary);
  SearchSettings settings;  // MUL, alpha 0.8
  settings.K = K;
  settings.I = I;
  settings.B = B;
  settings.P = P;
  BestFirstSearch engine(settings, N);
  engine.setProblem(&problem);
  std::int64_t iterations = 0, vectors = 0;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      problem.measurement = generated.measurement(i);
      problem.measurementNorm = vectorNorm(M, problem.measurement);
      engine.initialize();
      engine.run();
      iterations += engine.statistics().iterations;
    }
    vectors += count;
    benchmark::DoNotOptimize(problem.reconstruction.get());
  }
  state.counters["vectors/s"] = benchmark::Counter(static_cast<double>(vectors), benchmark::Counter::kIsRate);
  state.counters["iterations/vector"] = static_cast<double>(iterations) / static_cast<double>(vectors);
}
BENCHMARK(BM_SearchVectorPath)
    ->ArgNames({"N", "M", "K", "vectors", "I", "B", "P"})
    ->Args({256, 100, 20, 500, 1, 1, 1})
    ->Args({1024, 512, 64, 20, 1, 1, 1})
    ->Args({1024, 512, 64, 20, 3, 2, 200})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrik::bench
