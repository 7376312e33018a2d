#pragma once
// The kernel levels: the reference kernels, which follow the rounding contract
// one dot product at a time, and each vector instruction set the kernels are
// also written for. Every level gives the reference's bits; the search uses the
// best one the processor runs unless ZENTRIK_KERNELS=reference is set.
//
// Each level is one row of a table of kernel functions (KernelTable). The
// dispatching entry points (computeAtomScores, computeAtomScoresBatch,
// TopScores::offerAll, extendPath, extendPathPair) load the active row and call
// through it, naming no level. A new level (AVX-512, NEON) is an enumerator,
// its kernels, and its row in kernel_level.cpp; the kernel tests run every row
// against the reference on every processor that has it.
#include <atomic>
#include <cstdint>
#include <vector>

namespace zentrik {

struct SearchProblem;
struct ScoreSummary;
class TopScores;
class PathNode;

// In table order: the enumerator is the row's index.
enum class KernelLevel { Reference, Avx2 };
constexpr int kKernelLevelCount = 2;

// The kernels of one level. Every entry is filled: a level that has nothing
// faster for a step points at what gives the same bits (the reference's, or
// its own single kernel called in turn). The contracts are those of the
// entry points they stand behind (numerics/atom_scores.h,
// numerics/path_node.h).
struct KernelTable {
  KernelLevel level;
  const char* name;  // "reference", "avx2": the test name suffix and trace
  // Whether this processor runs the level (read once, at the first call).
  bool (*available)();

  // Scores of all atoms against v. With a summary (may be null), a level
  // that fills one marks it ready; one that does not marks it not ready.
  // Levels other than the reference read the score panels, so the dispatch
  // takes the reference when the problem has none.
  void (*scores)(const SearchProblem& problem, const float* v, float* scores, ScoreSummary* summary);
  // R vectors (1 <= R <= kMaxScoreBatch) in one pass; summaries may be null.
  void (*scoresBatch)(const SearchProblem& problem, int R, const float* const* v, float* const* scores,
                      ScoreSummary* const* summaries);
  // TopScores::offerAll without and with the scores' summary.
  void (*offerAll)(TopScores& top, const float* scores, int n);
  void (*offerAllSummarized)(TopScores& top, const float* scores, int n, const ScoreSummary& summary);
  // The Gram-Schmidt step alone, on the path's basis rows (see
  // appendAtomReference), and the whole extension of one path and of two
  // branches of one parent.
  bool (*appendAtom)(const float* const* basis, float* q, const float* column, int k, const SearchProblem& problem,
                     float* rFactorRowK, float* projectionK, float* residual);
  float (*extendPath)(const SearchProblem& problem, PathNode& node, std::int32_t atom);
  void (*extendPathPair)(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                         float norms[2]);
};

// The row of `level`, whether or not this processor runs it.
const KernelTable& kernelTable(KernelLevel level);
const KernelTable& referenceKernels();

const char* kernelLevelName(KernelLevel level);  // "reference", "avx2"
// The levels this processor runs, the reference first, in table order.
std::vector<KernelLevel> availableKernelLevels();
// The level the dispatching entry points use now: at the first call the best
// one the processor runs, or the reference when ZENTRIK_KERNELS=reference.
KernelLevel activeKernelLevel();
// The level the first dispatch takes when ZENTRIK_KERNELS holds `setting`
// (null when it is not set): the reference for exactly "reference", else the
// best level this processor runs (the last available row).
KernelLevel kernelLevelForSetting(const char* setting);
// For tests and benchmarks: use `level` from now on (the reference when this
// processor does not run it).
void setKernelLevel(KernelLevel level);

bool avx2Available();

namespace detail {
// The active row; null until the first dispatch chooses it. Worker threads
// read it concurrently; every thread that chooses chooses the same row, so
// relaxed order suffices.
extern std::atomic<const KernelTable*> activeKernels;
const KernelTable& chooseKernels();
}  // namespace detail

// What the dispatching entry points call through: one load of the row.
inline const KernelTable& activeKernels() {
  const KernelTable* table = detail::activeKernels.load(std::memory_order_relaxed);
  return __builtin_expect(table != nullptr, 1) ? *table : detail::chooseKernels();
}

}  // namespace zentrik
