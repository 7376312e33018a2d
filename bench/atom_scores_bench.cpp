// The score kernel: |<column i, v>| / norm_i for every atom, reference (one
// dot product at a time) against the vector path, in the same run.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench/clock.h"
#include "bench/standard_problem.h"
#include "numerics/atom_scores.h"
#include "numerics/kernel_level.h"
#include "numerics/search_problem.h"

namespace zentrik::bench {
namespace {

enum class Kernel { Reference, Vector };

// The generated problem of `count` vectors, a search problem over its
// dictionary and room for N scores, as every benchmark here sets them up.
struct ScoredProblem {
  ScoredProblem(int N, int M, int count)
      : generated(makeProblem(N, M, count, 1, kStandardSeed)),
        problem(1, N, M, 1e-6f, 1),
        scores(static_cast<std::size_t>(N)) {
    setDictionary(problem, generated.dictionary);
  }
  GeneratedProblem generated;
  SearchProblem problem;
  std::vector<float> scores;
};

// True (and the benchmark marked skipped) when the vector path is asked for
// on a processor without it.
bool withoutVectorPath(benchmark::State& state, bool vectorPathNeeded) {
  if (!vectorPathNeeded || avx2Available()) return false;
  state.SkipWithError("no AVX2 on this processor");
  return true;
}

void scoreKernel(benchmark::State& state, Kernel kernel) {
  const int N = static_cast<int>(state.range(0));
  const int M = static_cast<int>(state.range(1));
  if (withoutVectorPath(state, kernel == Kernel::Vector)) return;
  ScoredProblem scored(N, M, 1);
  const GeneratedProblem& generated = scored.generated;
  SearchProblem& problem = scored.problem;
  const std::vector<float> v(generated.measurements.begin(), generated.measurements.begin() + M);
  std::vector<float> scores(static_cast<std::size_t>(N));
  const double hzBefore = measureClockHz();
  for (auto _ : state) {
    if (kernel == Kernel::Vector)
      computeAtomScoresAvx2(problem, v.data(), scores.data());
    else
      computeAtomScoresReference(problem, v.data(), scores.data());
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
  // One multiply and one add per dictionary entry; per cycle at the clock
  // measured around the run.
  const double hz = 0.5 * (hzBefore + measureClockHz());
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * N * M * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["madd/cycle"] = benchmark::Counter(N * M / hz, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["GHz"] = hz * 1e-9;
}

void BM_ScoresReference(benchmark::State& state) { scoreKernel(state, Kernel::Reference); }
void BM_ScoresVector(benchmark::State& state) { scoreKernel(state, Kernel::Vector); }

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M"});
  b->Args({256, 100});
  b->Args({128, 64});
  // How the time grows with N and with M.
  b->Args({512, 100});
  b->Args({1024, 100});
  b->Args({256, 200});
  b->Args({256, 50});
}

BENCHMARK(BM_ScoresReference)->Apply(sizes);
BENCHMARK(BM_ScoresVector)->Apply(sizes);

// R vectors scored in one pass over the dictionary (the batched kernel)
// against the same R vectors one at a time, in the same run; the counter is
// the time per vector.
void scoreBatch(benchmark::State& state, bool batched) {
  const int N = static_cast<int>(state.range(0));
  const int M = static_cast<int>(state.range(1));
  const int R = static_cast<int>(state.range(2));
  if (withoutVectorPath(state, true)) return;
  ScoredProblem scored(N, M, R);
  const GeneratedProblem& generated = scored.generated;
  SearchProblem& problem = scored.problem;
  std::vector<std::vector<float>> scores(static_cast<std::size_t>(R), std::vector<float>(static_cast<std::size_t>(N)));
  std::vector<const float*> v(static_cast<std::size_t>(R));
  std::vector<float*> out(static_cast<std::size_t>(R));
  for (int r = 0; r < R; ++r) {
    v[static_cast<std::size_t>(r)] = generated.measurement(r);
    out[static_cast<std::size_t>(r)] = scores[static_cast<std::size_t>(r)].data();
  }
  for (auto _ : state) {
    if (batched) {
      computeAtomScoresBatchAvx2(problem, R, v.data(), out.data());
    } else {
      for (int r = 0; r < R; ++r)
        computeAtomScoresAvx2(problem, v[static_cast<std::size_t>(r)], out[static_cast<std::size_t>(r)]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/vector"] = benchmark::Counter(
      static_cast<double>(R) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * N * M * R * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_ScoresOneAtATime(benchmark::State& state) { scoreBatch(state, false); }
void BM_ScoresBatched(benchmark::State& state) { scoreBatch(state, true); }
void batchSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "R"});
  for (const auto& size : {std::pair<int, int>{256, 100}, {1024, 512}, {4096, 1024}})
    for (int R : {1, 2, 4, 6, 8}) b->Args({size.first, size.second, R});
}
BENCHMARK(BM_ScoresOneAtATime)->Apply(batchSizes);
BENCHMARK(BM_ScoresBatched)->Apply(batchSizes);

// Keeping the B best of N scores already computed (the search's B = 2 and
// the initial I = 3), one by one against the vector scan.
void keepBest(benchmark::State& state, bool vector) {
  const int N = kStandardN, b = static_cast<int>(state.range(0));
  if (withoutVectorPath(state, vector)) return;
  ScoredProblem scored(N, kStandardM, 1);
  const GeneratedProblem& generated = scored.generated;
  SearchProblem& problem = scored.problem;
  std::vector<float>& scores = scored.scores;
  computeAtomScoresReference(problem, generated.measurement(0), scores.data());
  TopScores top;
  for (auto _ : state) {
    top.reset(b);
    if (vector)
      top.offerAllAvx2(scores.data(), N);
    else
      top.offerAllReference(scores.data(), N);
    benchmark::DoNotOptimize(top.atom(0));
  }
}
void BM_KeepBestReference(benchmark::State& state) { keepBest(state, false); }
void BM_KeepBestVector(benchmark::State& state) { keepBest(state, true); }
BENCHMARK(BM_KeepBestReference)->ArgName("b")->Arg(2)->Arg(3);
BENCHMARK(BM_KeepBestVector)->ArgName("b")->Arg(2)->Arg(3);

// One expansion's scoring and selection as the search does it: the vector
// score kernel, then keeping the best b; with the kernel's summary standing in
// for the selection's first pass (fused) or without it.
void scoreAndKeepBest(benchmark::State& state, bool fused) {
  const int N = static_cast<int>(state.range(0)), M = static_cast<int>(state.range(1));
  const int b = static_cast<int>(state.range(2));
  if (withoutVectorPath(state, true)) return;
  ScoredProblem scored(N, M, 1);
  const GeneratedProblem& generated = scored.generated;
  SearchProblem& problem = scored.problem;
  std::vector<float>& scores = scored.scores;
  ScoreSummary summary;
  TopScores top;
  for (auto _ : state) {
    top.reset(b);
    if (fused) {
      computeAtomScoresAvx2(problem, generated.measurement(0), scores.data(), &summary);
      top.offerAllAvx2(scores.data(), N, summary);
    } else {
      computeAtomScoresAvx2(problem, generated.measurement(0), scores.data());
      top.offerAllAvx2(scores.data(), N);
    }
    benchmark::DoNotOptimize(top.atom(0));
  }
}
void BM_ScoreAndKeepBestTwoPasses(benchmark::State& state) { scoreAndKeepBest(state, false); }
void BM_ScoreAndKeepBestFused(benchmark::State& state) { scoreAndKeepBest(state, true); }
void scoreAndKeepSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "M", "b"});
  for (const auto& size : {std::pair<int, int>{256, 100}, {1024, 512}})
    for (int B : {2, 3}) b->Args({size.first, size.second, B});
}
BENCHMARK(BM_ScoreAndKeepBestTwoPasses)->Apply(scoreAndKeepSizes);
BENCHMARK(BM_ScoreAndKeepBestFused)->Apply(scoreAndKeepSizes);

}  // namespace
}  // namespace zentrik::bench
