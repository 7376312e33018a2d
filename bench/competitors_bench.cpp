// Time per vector of the competitors against plain OMP (the library's
// Solver with ompSettings), on the standard problem (N = 256, M = 100,
// K = 20) and on N = 1024, M = 512, K = 100; and basis pursuit by CLP and by
// GLPK on the phase diagram's sizes (N = 256, M = 64, 128, 192, K near the
// l1 transition).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "bench/standard_problem.h"
#include "search/competitors/competitors.h"
#include "zentrik/recovery.h"

namespace zentrik::bench {
namespace {

// Holds the dictionary twice: as the generated matrix and as one packed array. The solvers are
// given pointers into the packed copy, so a Loaded must outlive the solver built on it.
struct Loaded {
  GeneratedProblem problem;
  std::vector<float> atoms;  // atom a at atoms[a * M]
};

// Builds each problem on first request and keeps it for the life of the process, so generation
// happens before a timed loop starts. The key leaves out the vector count: callers here pass
// vectorsFor(N), which N already fixes. A caller passing another count for the same N, M and K
// would get the first one back.
const Loaded& loaded(int N, int M, int K, int vectors) {
  static std::map<std::tuple<int, int, int>, Loaded> cache;
  auto key = std::make_tuple(N, M, K);
  auto found = cache.find(key);
  if (found == cache.end()) {
    // K shifts the seed, so problems that differ in sparsity are drawn from different random
    // streams.
    Loaded l{makeProblem(N, M, K, vectors, kStandardSeed + static_cast<std::uint64_t>(K)), {}};
    l.atoms.resize(static_cast<std::size_t>(N) * M);
    // Copied element by element through the row accessor, so whatever spacing the matrix puts
    // between its rows is dropped and atom a starts at exactly a * M.
    for (int a = 0; a < N; ++a)
      for (int m = 0; m < M; ++m) l.atoms[static_cast<std::size_t>(a) * M + m] = l.problem.dictionary[a][m];
    found = cache.emplace(key, std::move(l)).first;
  }
  // Inserting into a std::map leaves existing elements in place, so this reference stays valid
  // when later sizes are added.
  return found->second;
}

// The larger problem gets fewer vectors to keep one pass over it affordable: 50 at N = 256, 10 at
// N = 1024.
int vectorsFor(int N) { return N <= 256 ? 50 : 10; }

// The first two counters are divided by elapsed time by the library, the second then inverted: 50
// vectors in 0.1 s show as 500 vectors/s and 0.002 s/vector. The other two are plain ratios of
// totals, so they don't depend on speed.
void counters(benchmark::State& state, std::int64_t vectors, std::int64_t iterations, std::int64_t exact) {
  state.counters["vectors/s"] = benchmark::Counter(static_cast<double>(vectors), benchmark::Counter::kIsRate);
  state.counters["s/vector"] =
      benchmark::Counter(static_cast<double>(vectors), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["iterations/vector"] = static_cast<double>(iterations) / static_cast<double>(vectors);
  state.counters["exact"] = static_cast<double>(exact) / static_cast<double>(vectors);
}

// The backend matters for basis pursuit alone; for the other algorithms it is ignored. Solver
// construction and setDictionary stay outside the timed loop, so the figures cover the solves and
// the exactness check.
void competitor(benchmark::State& state, competitors::Algorithm algorithm, competitors::LpBackend backend) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1)),
            K = static_cast<int>(state.range(2));
  const Loaded& l = loaded(N, M, K, vectorsFor(N));
  competitors::Settings settings;
  settings.K = K;
  std::unique_ptr<competitors::Competitor> solver;
  // makeCompetitor has no backend parameter, so basis pursuit is constructed directly to choose
  // between CLP and GLPK.
  if (algorithm == competitors::Algorithm::BasisPursuit)
    solver = std::make_unique<competitors::BasisPursuit>(settings, M, N, backend);
  else
    solver = competitors::makeCompetitor(algorithm, settings, M, N);
  solver->setDictionary(l.atoms.data());
  std::vector<float> x(static_cast<std::size_t>(N));
  std::int64_t vectors = 0, iterations = 0, exact = 0;
  for (auto _ : state) {
    for (int v = 0; v < l.problem.vectors; ++v) {
      const competitors::Outcome o = solver->solve(l.problem.measurement(v), x.data());
      iterations += o.iterations;
      // x is reused for each vector, so the check has to come before the next solve. omp() checks
      // at the same place, which keeps the two timings comparable.
      exact += isExactReconstruction(N, l.problem.target(v), x.data()) ? 1 : 0;
    }
    vectors += l.problem.vectors;
    benchmark::DoNotOptimize(x.data());
  }
  counters(state, vectors, iterations, exact);
}

// Mirrors competitor() loop for loop, on the same cached problem and with the same counters, so a
// difference in the figures comes from the solver.
void omp(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1)),
            K = static_cast<int>(state.range(2));
  const Loaded& l = loaded(N, M, K, vectorsFor(N));
  Solver solver(ompSettings(K), Dictionary(DictionaryView::atomAfterAtom(l.atoms.data(), M, N)));
  std::vector<float> x(static_cast<std::size_t>(N));
  std::int64_t vectors = 0, iterations = 0, exact = 0;
  for (auto _ : state) {
    for (int v = 0; v < l.problem.vectors; ++v) {
      const VectorOutcome o = solver.solve(l.problem.measurement(v), x.data());
      iterations += o.iterations;
      exact += isExactReconstruction(N, l.problem.target(v), x.data()) ? 1 : 0;
    }
    vectors += l.problem.vectors;
    benchmark::DoNotOptimize(x.data());
  }
  counters(state, vectors, iterations, exact);
}

using competitors::Algorithm;
using competitors::LpBackend;
void BM_Omp(benchmark::State& s) { omp(s); }
// Clp here just fills the parameter; competitor() doesn't read it for this algorithm.
void BM_SubspacePursuit(benchmark::State& s) { competitor(s, Algorithm::SubspacePursuit, LpBackend::Clp); }
void BM_CoSaMP(benchmark::State& s) { competitor(s, Algorithm::CoSaMP, LpBackend::Clp); }
void BM_NormalizedIHT(benchmark::State& s) { competitor(s, Algorithm::NormalizedIHT, LpBackend::Clp); }
void BM_BasisPursuitClp(benchmark::State& s) { competitor(s, Algorithm::BasisPursuit, LpBackend::Clp); }
void BM_BasisPursuitGlpk(benchmark::State& s) { competitor(s, Algorithm::BasisPursuit, LpBackend::Glpk); }

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "K"})->Args({256, 100, 20})->Args({1024, 512, 100})->Unit(benchmark::kMillisecond);
}
// The phase diagram's columns, K at the l1 transition (rho 0.267, 0.386, 0.534).
void phaseSizes(benchmark::internal::Benchmark* b) {
  // K is rho * M rounded down: 0.267 * 64 = 17.1 gives 17, 0.386 * 128 = 49.4 gives 49, 0.534 *
  // 192 = 102.5 gives 102.
  b->ArgNames({"N", "M", "K"})->Args({256, 64, 17})->Args({256, 128, 49})->Args({256, 192, 102});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Omp)->Apply(sizes);
BENCHMARK(BM_SubspacePursuit)->Apply(sizes);
BENCHMARK(BM_CoSaMP)->Apply(sizes);
BENCHMARK(BM_NormalizedIHT)->Apply(sizes);
// Apply adds to the argument list instead of replacing it, so each basis pursuit benchmark runs on
// five sizes.
BENCHMARK(BM_BasisPursuitClp)->Apply(sizes)->Apply(phaseSizes);
BENCHMARK(BM_BasisPursuitGlpk)->Apply(sizes)->Apply(phaseSizes);

}  // namespace
}  // namespace zentrik::bench
