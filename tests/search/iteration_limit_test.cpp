// SearchSettings::maxIterations: a search ends at the limit with the best open
// path's answer, the same whether vectors are searched one at a time or side
// by side; a limit never reached changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "search/recovery_internal.h"
#include "search/test_problems.h"
#include "tools/problem_generator.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace {

struct LimitRun {
  std::vector<float> X;
  std::vector<VectorOutcome> outcomes;
};

LimitRun runBatch(const tools::Problem& p, const SearchSettings& s) {
  LimitRun run;
  run.X.assign(static_cast<std::size_t>(p.N) * p.count, -1.0f);
  run.outcomes.resize(static_cast<std::size_t>(p.count));
  BatchRequest request;
  request.settings = s;
  request.dictionaries =
      DictionarySource::single(Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N)));
  request.Y = VectorsView{p.measurements.data(), p.M, 1};
  request.count = p.count;
  request.X = OutputView{run.X.data(), p.N, 1};
  request.outcomes = run.outcomes.data();
  recoverBatch(request);
  return run;
}

// Beyond the transition: searches take many iterations.
tools::Problem hardProblem() { return generatedProblem(64, 24, 12, 8, 5); }

SearchSettings wideSearch() {
  SearchSettings s;
  s.K = 12;
  s.P = 50;
  return s;
}

TEST(IterationLimit, EndsEverySearchAtTheLimitWithAnAnswer) {
  const tools::Problem p = hardProblem();
  const LimitRun unlimited = runBatch(p, wideSearch());
  for (SideBySide side : {SideBySide::Auto, SideBySide::Never}) {
    setSideBySide(side);
    SearchSettings s = wideSearch();
    s.maxIterations = 3;
    const LimitRun capped = runBatch(p, s);
    setSideBySide(SideBySide::Auto);
    int limited = 0;
    for (int v = 0; v < p.count; ++v) {
      SCOPED_TRACE(v);
      const VectorOutcome& o = capped.outcomes[static_cast<std::size_t>(v)];
      EXPECT_LE(o.iterations, 3);
      EXPECT_TRUE(o.searched());
      if (unlimited.outcomes[static_cast<std::size_t>(v)].iterations > 3) {
        EXPECT_EQ(o.stop, StopReason::IterationLimit);
        EXPECT_EQ(o.iterations, 3);
        EXPECT_GT(o.nonzeros, 0);  // the best open path's coefficients
        ++limited;
      } else {  // ended before the limit: what the unlimited search gives
        EXPECT_EQ(o.stop, unlimited.outcomes[static_cast<std::size_t>(v)].stop);
        EXPECT_EQ(0, std::memcmp(capped.X.data() + static_cast<std::size_t>(v) * p.N,
                                 unlimited.X.data() + static_cast<std::size_t>(v) * p.N, sizeof(float) * p.N));
      }
    }
    EXPECT_GT(limited, 0) << "the problem must need more than 3 iterations somewhere";
  }
  EXPECT_STREQ(stopReasonName(StopReason::IterationLimit), "iteration-limit");
}

TEST(IterationLimit, ALimitNeverReachedChangesNoByte) {
  const tools::Problem p = hardProblem();
  const LimitRun unlimited = runBatch(p, wideSearch());
  SearchSettings s = wideSearch();
  s.maxIterations = 1000000;
  const LimitRun capped = runBatch(p, s);
  EXPECT_EQ(0, std::memcmp(unlimited.X.data(), capped.X.data(), sizeof(float) * unlimited.X.size()));
  for (std::size_t v = 0; v < unlimited.outcomes.size(); ++v) {
    EXPECT_EQ(unlimited.outcomes[v].iterations, capped.outcomes[v].iterations);
    EXPECT_EQ(unlimited.outcomes[v].stop, capped.outcomes[v].stop);
  }
}

TEST(IterationLimit, ANegativeLimitIsRefused) {
  SearchSettings s = wideSearch();
  s.maxIterations = -1;
  const std::vector<SettingViolation> found = validateSettings(s, 64, 24);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key, "maxIterations");
}

}  // namespace
}  // namespace zentrik
