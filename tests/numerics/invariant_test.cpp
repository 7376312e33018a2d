// The internal invariants the kernels and the engine rely on: breaking one
// aborts with the file and line of the check instead of reading or writing
// past a buffer. Everything else in the suite runs with these checks on and
// must never trip them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/initial_candidates.h"
#include "numerics/kernel_level.h"
#include "numerics/kernel_test_support.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"
#include "search/test_engine_settings.h"
#include "search_steps.h"

namespace zentrik {
namespace {

// K = 2, N = 4, M = 3: atoms are the unit vectors and their sum.
struct SmallProblem : TestDictionary {
  SmallProblem() : TestDictionary({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, {3, 2, 1}, 2) {}
};

using ExtendFunction = float (*)(const SearchProblem&, PathNode&, std::int32_t);

struct BrokenCall {
  const char* name;
  const char* where;  // file:line pattern of the check
  std::function<void()> call;
};

// The initial supports of the given length (0: one-atom supports from the
// scores already there) into a list reserved for two supports, asked for three.
void fillPastTheReservedRoom(int length) {
  TestDictionary d({{1, 0}, {0, 1}, {1, 1}}, {1, 2}, 4, 2);
  CandidateScratch scratch;
  scratch.resize(d.problem.N, d.problem.M);
  InitialSupportList list;
  list.reserve(2, 2);
  if (length == 1) initialPathsLength1(&list, d.problem, 3, scratch);
  if (length == 0) initialPathsLength1FromScores(&list, d.problem.N, 3, scratch);
  if (length == 2) initialPathsLength2(d.problem, &list, 3, 0, scratch);
}

void extendBeyondK(ExtendFunction extend) {
  SmallProblem p;
  auto node = newPathNode(p.rows, p.problem);
  resetPathNode(*node, p.problem);
  extend(p.problem, *node, 0);
  extend(p.problem, *node, 1);
  extend(p.problem, *node, 2);  // a third atom with K = 2: there is no basis row 2
}

TEST(InvariantDeathTest, BrokenPreconditionsAbortWithFileAndLine) {
#if defined(NDEBUG) && !defined(ZENTRIK_KEEP_ASSERTS)
  GTEST_SKIP() << "ZENTRIK_ASSERT is compiled out (ZENTRIK_KEEP_ASSERTS=OFF)";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<BrokenCall> calls = {
      {"atom N", "path_node\\.cpp:[0-9]+",
       [] {
         SmallProblem p;
         auto node = newPathNode(p.rows, p.problem);
         resetPathNode(*node, p.problem);
         extendPath(p.problem, *node, 4);
       }},
      {"negative atom", "path_node\\.cpp:[0-9]+",
       [] {
         SmallProblem p;
         auto node = newPathNode(p.rows, p.problem);
         resetPathNode(*node, p.problem);
         extendPath(p.problem, *node, -1);
       }},
      {"reference step past K", "path_node\\.cpp:[0-9]+", [] { extendBeyondK(extendPathReference); }},
      {"offer repeats an atom", "atom_scores\\.h:[0-9]+",
       [] {
         TopScores top;
         top.reset(2);
         top.offer(1.0f, 3);
         top.offer(2.0f, 3);
       }},
      {"offer goes back", "atom_scores\\.h:[0-9]+",
       [] {
         TopScores top;
         top.reset(2);
         top.offer(1.0f, 3);
         top.offer(2.0f, 1);
       }},
      {"one-atom supports past the room", "initial_candidates\\.cpp:[0-9]+", [] { fillPastTheReservedRoom(1); }},
      {"supports from scores past the room", "initial_candidates\\.cpp:[0-9]+", [] { fillPastTheReservedRoom(0); }},
      {"two-atom supports past the room", "initial_candidates\\.cpp:[0-9]+", [] { fillPastTheReservedRoom(2); }},
      {"initialize before setProblem", "best_first_search\\.cpp:[0-9]+",
       [] {
         BestFirstSearch engine(engineSettings(2, 10, 2, 2, 0.8f, 1.25f, CostMode::Multiplicative), 4);
         engine.initialize();
       }},
  };
  if (avx2Available()) {
    calls.push_back({"vector step past K", "path_node_avx2\\.cpp:[0-9]+", [] { extendBeyondK(extendPathAvx2); }});
    calls.push_back({"score layout of another size", "atom_scores\\.cpp:[0-9]+", [] {
                       SmallProblem p;
                       p.problem.N = 9;  // the panels were laid out for 4 atoms, one group of eight
                       std::vector<float> scores(16);
                       computeAtomScoresAvx2(p.problem, p.measurement.data(), scores.data());
                     }});
  }
  for (const BrokenCall& c : calls)
    EXPECT_DEATH(c.call(), std::string(c.where) + ": internal error: ZENTRIK_ASSERT") << c.name;
}

// The checks leave legal use alone: a fresh reset() starts the order again.
TEST(Invariants, ResetStartsTheOfferOrderAgain) {
  TopScores top;
  top.reset(1);
  top.offer(1.0f, 5);
  top.reset(1);
  top.offer(2.0f, 0);
  ASSERT_EQ(top.size(), 1);
  EXPECT_EQ(top.atom(0), 0);
}

}  // namespace
}  // namespace zentrik
