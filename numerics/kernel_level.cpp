/*
 * Holds one constant row of function pointers per kernel level and decides which row the
 * dispatching entry points call through. The choice is lazy: the first activeKernels() finds a
 * null pointer and lands in chooseKernels, which reads the environment, walks the table and stores
 * the chosen row for later calls. setKernelLevel writes the same pointer. Thin adapters give the
 * reference functions and the TopScores members the table's signatures.
 */
#include "numerics/kernel_level.h"

#include <cstdlib>
#include <cstring>

#include "numerics/atom_scores.h"
#include "numerics/path_node.h"

namespace zentrik {
namespace {

bool always() { return true; }

// The reference row's steps that have no kernel of their own: exactly what
// the contracts say they stand for.
void referenceScores(const SearchProblem& problem, const float* v, float* scores, ScoreSummary* summary) {
  computeAtomScoresReference(problem, v, scores);
  // The reference fills no summary, so a flag left over from an earlier fill must be cleared or
  // the caller would read stale contents.
  if (summary != nullptr) summary->ready = false;
}
void referenceScoresBatch(const SearchProblem& problem, int R, const float* const* v, float* const* scores,
                          ScoreSummary* const* summaries) {
  for (int r = 0; r < R; ++r) referenceScores(problem, v[r], scores[r], summaries ? summaries[r] : nullptr);
}
void referenceOfferAll(TopScores& top, const float* scores, int n) { top.offerAllReference(scores, n); }
void referenceOfferAllSummarized(TopScores& top, const float* scores, int n, const ScoreSummary&) {
  top.offerAllReference(scores, n);
}
void referenceExtendPathPair(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b,
                             std::int32_t atomB, float norms[2]) {
  norms[0] = extendPathReference(problem, a, atomA);
  norms[1] = extendPathReference(problem, b, atomB);
}

void avx2OfferAll(TopScores& top, const float* scores, int n) { top.offerAllAvx2(scores, n); }
void avx2OfferAllSummarized(TopScores& top, const float* scores, int n, const ScoreSummary& summary) {
  top.offerAllAvx2(scores, n, summary);
}

// One row per level, in the order of KernelLevel.
constexpr KernelTable kTables[kKernelLevelCount] = {
    {KernelLevel::Reference, "reference", always, referenceScores, referenceScoresBatch, referenceOfferAll,
     referenceOfferAllSummarized, appendAtomReference, extendPathReference, referenceExtendPathPair},
    {KernelLevel::Avx2, "avx2", avx2Available, computeAtomScoresAvx2, computeAtomScoresBatchAvx2, avx2OfferAll,
     avx2OfferAllSummarized, appendAtomAvx2, extendPathAvx2, extendPathPairAvx2},
};

// Evaluated at compile time by kernelTable's static_assert: swapped rows stop the build instead of
// handing one level the other's kernels.
constexpr bool rowsInEnumOrder() {
  for (int i = 0; i < kKernelLevelCount; ++i)
    if (static_cast<int>(kTables[i].level) != i) return false;
  return true;
}

}  // namespace

namespace detail {
std::atomic<const KernelTable*> activeKernels{nullptr};

const KernelTable& chooseKernels() {
  const KernelTable* chosen = &kernelTable(kernelLevelForSetting(std::getenv("ZENTRIK_KERNELS")));
  activeKernels.store(chosen, std::memory_order_relaxed);
  return *chosen;
}
}  // namespace detail

bool avx2Available() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    // Needed before __builtin_cpu_supports when the first call comes from a static initialiser,
    // ahead of the runtime's own processor detection.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

const KernelTable& kernelTable(KernelLevel level) {
  static_assert(sizeof(kTables) / sizeof(kTables[0]) == kKernelLevelCount, "one row per level");
  static_assert(rowsInEnumOrder(), "the rows follow the order of KernelLevel");
  const int index = static_cast<int>(level);
  // A value cast from outside the enumeration, such as -1 or 2, gets the reference row instead of
  // reading past the table.
  return index >= 0 && index < kKernelLevelCount ? kTables[index] : kTables[0];
}

const KernelTable& referenceKernels() { return kTables[0]; }

const char* kernelLevelName(KernelLevel level) {
  const int index = static_cast<int>(level);
  return index >= 0 && index < kKernelLevelCount ? kTables[index].name : "unknown";
}

KernelLevel kernelLevelForSetting(const char* setting) {
  KernelLevel level = KernelLevel::Reference;
  // Only the exact, case-sensitive word pins the reference. Null, "Reference" or "avx2" all fall
  // through to the loop, which ends on Avx2 where the processor has it and otherwise stays on the
  // reference.
  if (setting != nullptr && std::strcmp(setting, "reference") == 0) return level;
  for (const KernelTable& table : kTables)
    if (table.available()) level = table.level;  // the rows go from the reference to the fastest
  return level;
}

std::vector<KernelLevel> availableKernelLevels() {
  std::vector<KernelLevel> levels;
  for (const KernelTable& table : kTables)
    if (table.available()) levels.push_back(table.level);
  return levels;
}

KernelLevel activeKernelLevel() { return activeKernels().level; }

void setKernelLevel(KernelLevel level) {
  const KernelTable& table = kernelTable(level);
  // An unavailable level becomes the reference, so no unsupported instruction is reached. Called
  // before the first dispatch, this leaves the pointer non-null and ZENTRIK_KERNELS is then not
  // consulted.
  detail::activeKernels.store(table.available() ? &table : &kTables[0], std::memory_order_relaxed);
}

}  // namespace zentrik
