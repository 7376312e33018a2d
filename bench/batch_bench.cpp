// The library's batch call on the standard problem, on one thread and on
// several: what a front end (the console, the Python module) pays per vector
// on top of the search itself.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/standard_problem.h"
#include "zentrik/recovery.h"

namespace zentrik::bench {
namespace {

void BM_RecoverBatch(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const GeneratedProblem generated = makeProblem(kStandardN, kStandardM, K, kStandardVectors, kStandardSeed + K);
  const Dictionary dictionary(DictionaryView{generated.dictionary.data(), kStandardM, kStandardN,
                                             static_cast<std::ptrdiff_t>(generated.dictionary.stride()), 1});
  std::vector<float> X(static_cast<std::size_t>(kStandardN) * kStandardVectors);
  BatchRequest request;
  request.settings.K = K;
  request.dictionaries = DictionarySource::single(dictionary);
  request.Y = VectorsView{generated.measurements.data(), kStandardM, 1};
  request.count = kStandardVectors;
  request.options.threads = threads;
  request.X = OutputView{X.data(), kStandardN, 1};
  std::int64_t vectors = 0;
  for (auto _ : state) {
    recoverBatch(request);
    vectors += kStandardVectors;
    benchmark::DoNotOptimize(X.data());
  }
  state.counters["vectors/s"] = benchmark::Counter(static_cast<double>(vectors), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecoverBatch)
    ->ArgNames({"K", "threads"})
    ->Args({20, 1})
    ->Args({20, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zentrik::bench
