// One Gram-Schmidt extension of a path of k atoms, reference kernels against
// the vector path, and what a branch costs its parent (its rows are shared:
// the handles, the residual and the support).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/standard_problem.h"
#include "numerics/kernel_level.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"

namespace zentrik::bench {
namespace {

struct PathFixture {
  GeneratedProblem generated;
  SearchProblem problem;
  RowStore rows;
  std::unique_ptr<PathNode> node;

  // A path of the first k atoms of the standard dictionary; K leaves room for one more.
  explicit PathFixture(int k)
      : generated(makeProblem(kStandardN, kStandardM, 10, 1, kStandardSeed)),
        problem(k + 1, kStandardN, kStandardM, 1e-6f, 1),
        rows(k + 1, kStandardM) {
    setDictionary(problem, generated.dictionary);
    problem.measurement = generated.measurement(0);
    node = newPathNode(rows, problem);
    resetPathNode(*node, problem);
    for (int a = 0; a < k; ++a) extendPath(problem, *node, a);
  }
};

void extendOnce(benchmark::State& state, bool vector) {
  const int k = static_cast<int>(state.range(0));
  if (vector && !avx2Available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const KernelLevel before = activeKernelLevel();
  setKernelLevel(vector ? KernelLevel::Avx2 : KernelLevel::Reference);
  PathFixture f(k);
  PathNode& node = *f.node;
  AlignedFloats savedResidual(static_cast<std::size_t>(kStandardM));
  std::memcpy(savedResidual.get(), node.residual.get(), sizeof(float) * kStandardM);
  const std::int32_t atom = kStandardN - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(extendPath(f.problem, node, atom));
    // Undo: drop the atom and restore the residual (the next extension lets
    // go of the row past the path and takes a fresh one).
    node.support.pop_back();
    std::memcpy(node.residual.get(), savedResidual.get(), sizeof(float) * kStandardM);
    benchmark::ClobberMemory();
  }
  setKernelLevel(before);
}

// The two branches of an expansion (B = 2): extended one after the other, or
// together so that their chains overlap.
void extendTwo(benchmark::State& state, bool together) {
  const int k = static_cast<int>(state.range(0));
  if (!avx2Available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  PathFixture f(k + 1);
  f.node->support.pop_back();  // the parent: k atoms, room for one more
  std::unique_ptr<PathNode> a = newPathNode(f.rows, f.problem), b = newPathNode(f.rows, f.problem);
  branchPathNode(*a, f.problem, *f.node);
  branchPathNode(*b, f.problem, *f.node);
  const std::int32_t atomA = kStandardN - 1, atomB = kStandardN - 2;
  for (auto _ : state) {
    float norms[2];
    if (together) {
      extendPathPairAvx2(f.problem, *a, atomA, *b, atomB, norms);
    } else {
      norms[0] = extendPathAvx2(f.problem, *a, atomA);
      norms[1] = extendPathAvx2(f.problem, *b, atomB);
    }
    benchmark::DoNotOptimize(norms);
    a->support.pop_back();
    b->support.pop_back();
    std::memcpy(a->residual.get(), f.node->residual.get(), sizeof(float) * kStandardM);
    std::memcpy(b->residual.get(), f.node->residual.get(), sizeof(float) * kStandardM);
    benchmark::ClobberMemory();
  }
}
void BM_ExtendTwoBranchesOneByOne(benchmark::State& state) { extendTwo(state, false); }
void BM_ExtendTwoBranchesTogether(benchmark::State& state) { extendTwo(state, true); }
BENCHMARK(BM_ExtendTwoBranchesOneByOne)->ArgName("k")->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(40);
BENCHMARK(BM_ExtendTwoBranchesTogether)->ArgName("k")->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(40);

void BM_ExtendPathReference(benchmark::State& state) { extendOnce(state, false); }
void BM_ExtendPathVector(benchmark::State& state) { extendOnce(state, true); }
BENCHMARK(BM_ExtendPathReference)->ArgName("k")->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(30)->Arg(40);
BENCHMARK(BM_ExtendPathVector)->ArgName("k")->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(30)->Arg(40);

void BM_BranchPathNode(benchmark::State& state) {
  const int L = static_cast<int>(state.range(0));
  PathFixture f(L);
  std::unique_ptr<PathNode> destination = newPathNode(f.rows, f.problem);
  for (auto _ : state) {
    branchPathNode(*destination, f.problem, *f.node);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BranchPathNode)->ArgName("L")->Arg(1)->Arg(10)->Arg(20)->Arg(40);

// The search branches from the best open path, which is rarely in cache: the
// same branch with the source taken in turn from 256 nodes, each with rows of
// its own (several MiB).
void BM_BranchColdSource(benchmark::State& state) {
  const int L = static_cast<int>(state.range(0));
  PathFixture f(L);
  std::vector<std::unique_ptr<PathNode>> sources;
  for (int n = 0; n < 256; ++n) {
    sources.push_back(newPathNode(f.rows, f.problem));
    resetPathNode(*sources.back(), f.problem);
    for (int a = 0; a < L; ++a) extendPath(f.problem, *sources.back(), a);
  }
  std::unique_ptr<PathNode> destination = newPathNode(f.rows, f.problem);
  std::size_t next = 0;
  for (auto _ : state) {
    branchPathNode(*destination, f.problem, *sources[next]);
    next = (next + 97) % sources.size();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BranchColdSource)->ArgName("L")->Arg(10)->Arg(20)->Arg(40);

}  // namespace
}  // namespace zentrik::bench
