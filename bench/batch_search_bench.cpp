// Interleaved searches (R engines on one thread, their residuals scored in
// one pass over the dictionary) against the same vectors searched one at a
// time by one engine, in the same run. R = 0 is the one-at-a-time search.
// Arguments: N, M, K, vectors, I, B, P, R.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <tuple>

#include "bench/standard_problem.h"
#include "numerics/atom_scores.h"
#include "numerics/search_problem.h"
#include "search/batch_search.h"
#include "search/best_first_search.h"
#include "tests/search_steps.h"

namespace zentrik::bench {
namespace {

// The tables sit behind a pointer, so moving a Prepared into the cache leaves them at the same
// address.
struct Prepared {
  GeneratedProblem generated;
  std::unique_ptr<DictionaryTables> tables;
};

// Builds each problem once and keeps it for the life of the process, so repeated runs search the
// same data. I, B, P and R are left out of the key because they change the search, not the data.
// The returned reference stays valid as the cache grows, since a std::map does not move its
// elements.
const Prepared& prepared(int N, int M, int K, int vectors) {
  static std::map<std::tuple<int, int, int, int>, Prepared> cache;
  const auto key = std::make_tuple(N, M, K, vectors);
  auto found = cache.find(key);
  if (found == cache.end()) {
    Prepared p{makeProblem(N, M, K, vectors, kStandardSeed + static_cast<std::uint64_t>(K)), nullptr};
    // The tables take over the matrix they are given, so they get a copy and the generated problem
    // keeps its own dictionary.
    FloatMatrix atoms(N, M);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < M; ++j) atoms[i][j] = p.generated.dictionary[i][j];
    p.tables = std::make_unique<DictionaryTables>(std::move(atoms));
    found = cache.emplace(key, std::move(p)).first;
  }
  return found->second;
}

void BM_InterleavedSearch(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  const int K = static_cast<int>(state.range(2)), count = static_cast<int>(state.range(3));
  SearchSettings s;
  s.K = K;
  s.I = static_cast<int>(state.range(4));
  s.B = static_cast<int>(state.range(5));
  s.P = static_cast<int>(state.range(6));
  const int R = static_cast<int>(state.range(7));
  const Prepared& p = prepared(N, M, K, count);
  std::int64_t vectors = 0, iterations = 0;
  if (R == 0) {
    SearchProblem problem(K, N, M, s.epsilon, s.initialPathLength);
    setDictionary(problem, *p.tables);
    BestFirstSearch engine(s, N);
    engine.setProblem(&problem);
    for (auto _ : state) {
      for (int i = 0; i < count; ++i) {
        // The engine and problem are reused for every vector, so the new measurement must be in
        // place before initialize() starts the search afresh.
        setMeasurement(problem, p.generated.measurement(i));
        engine.initialize();
        engine.run();
        iterations += engine.statistics().iterations;
      }
      vectors += count;
    }
  } else {
    InterleavedSearch batch(s, *p.tables, R);
    for (auto _ : state) {
      // The first callback supplies the measurement for an index, the second collects a finished
      // search's iterations. Only a sum is kept, so the order in which searches finish does not
      // matter.
      searchAll(
          batch, count, [&](std::int32_t i) { return p.generated.measurement(i); },
          [&](std::int32_t, bool, const BestFirstSearch& e, const SearchProblem&) {
            iterations += e.statistics().iterations;
          });
      vectors += count;
    }
  }
  state.counters["vectors/s"] = benchmark::Counter(static_cast<double>(vectors), benchmark::Counter::kIsRate);
  // Both totals grow with every pass, so the ratio does not depend on how many passes ran: 3
  // passes over 500 vectors divide by 1500.
  state.counters["iterations/vector"] = static_cast<double>(iterations) / static_cast<double>(vectors);
}

void problems(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "K", "vectors", "I", "B", "P", "R"});
  // Six values of R times four argument sets give 24 runs but only three generated problems, as
  // the last two sets differ only in I, B and P.
  for (int R : {0, 1, 2, 4, 6, 8}) {
    b->Args({256, 100, 20, 500, 1, 1, 1, R});
    b->Args({256, 100, 30, 100, 3, 2, 200, R});
    b->Args({1024, 512, 64, 20, 1, 1, 1, R});
    b->Args({1024, 512, 64, 20, 3, 2, 200, R});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_InterleavedSearch)->Apply(problems);

}  // namespace
}  // namespace zentrik::bench
