// The sweep's --success: the `exact` column counts the vectors recovered
// under the criterion asked for, the settings file and the plots say which.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/problem_generator.h"
#include "tools/search_settings.h"
#include "tools/sweep.h"
#include "zentrik/evaluation.h"
#include "zentrik/recovery.h"

namespace zentrik::tools {
namespace {

// searchPoint against a count made here, vector by vector, for each criterion,
// on a noisy problem scaled by 1e-7, where the criteria disagree.
TEST(SweepSuccess, SearchPointCountsTheCriterionAskedFor) {
  ProblemOptions options;
  options.N = 48;
  options.M = 24;
  options.K = 5;
  options.count = 40;
  options.snrDecibels = 30.0;
  Problem problem = generateProblem(options);
  for (float& t : problem.targets) t *= 1e-7f;
  for (float& y : problem.measurements) y *= 1e-7f;
  LabelledSettings search;
  search.label = "mul";
  const SuccessTest tests[] = {{SuccessCriterion::Exact, 0},
                               {SuccessCriterion::Support, 0},
                               {SuccessCriterion::RelativeError, 0.05f},
                               {SuccessCriterion::RelativeError, 1e-4f}};
  SearchSettings settings = search.settings;
  settings.K = options.K;
  Solver solver(settings, Dictionary(DictionaryView::atomAfterAtom(problem.dictionaryFor(0), options.M, options.N)));
  std::vector<int> counts;
  for (const SuccessTest& test : tests) {
    SCOPED_TRACE(successTestName(test));
    int expected = 0;
    std::vector<float> x(static_cast<std::size_t>(options.N));
    for (int v = 0; v < problem.count; ++v) {
      solver.solve(problem.measurements.data() + static_cast<std::size_t>(v) * options.M, x.data());
      expected += isSuccess(test, options.N, problem.target(v), x.data()) ? 1 : 0;
    }
    PointLimits limits;
    limits.success = test;
    EXPECT_EQ(searchPoint(problem, options.K, search, {}, limits).exact, expected);
    counts.push_back(expected);
  }
  // The fixture shows the difference: at this scale the fixed thresholds
  // pass every vector, the support test does not, and a loose relative error
  // passes more than a tight one.
  EXPECT_EQ(counts[0], options.count);
  EXPECT_LT(counts[1], options.count);
  EXPECT_GT(counts[2], counts[3]);
}

#if defined(ZENTRIK_SWEEP_BINARY)
TEST(SweepSuccess, IsRecordedInTheSettingsAndThePlotsOnlyWhenNotTheDefault) {
  const struct {
    std::vector<std::string> option;
    const char* line;   // in sweep-settings.txt; null: no success line
    const char* title;  // of exact.svg
  } cases[] = {
      {{}, nullptr, "Exact recovery rate with Wilson 95% intervals"},
      {{"--success", "exact"}, nullptr, "Exact recovery rate with Wilson 95% intervals"},
      {{"--success", "support"}, "success: support\n", "Recovery rate (support) with Wilson 95% intervals"},
      {{"--success", "relerr=1e-3"},
       "success: relerr=0.00100000005\n",
       "Recovery rate (relerr=0.00100000005) with Wilson 95% intervals"},
  };
  for (const auto& c : cases) {
    zt::TempDir dir;
    std::vector<std::string> args{"--N", "30", "--M", "14", "--K", "2:4:2", "--count", "5", "--out", "k"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    SCOPED_TRACE(args.back());
    const zt::RunResult run = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string settings = dir.read("k/sweep-settings.txt");
    EXPECT_EQ(settings.find("success:") != std::string::npos, c.line != nullptr) << settings;
    if (c.line) { EXPECT_NE(settings.find(c.line), std::string::npos) << settings; }
    EXPECT_NE(dir.read("k/exact.svg").find(c.title), std::string::npos);
    // --replot draws the same plot from the folder alone.
    const std::string svg = dir.read("k/exact.svg");
    ASSERT_EQ(zt::runProgram(ZENTRIK_SWEEP_BINARY, {"--replot", "k"}, dir.path()).status, 0);
    EXPECT_EQ(dir.read("k/exact.svg"), svg);
  }
  for (const char* bad : {"Support", "relerr=", "relerr=-1", "relerr=x"}) {
    zt::TempDir dir;
    const zt::RunResult run = zt::runProgram(
        ZENTRIK_SWEEP_BINARY, {"--N", "30", "--M", "14", "--K", "2", "--success", bad, "--out", "k"}, dir.path());
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.err, std::string("zentrik-sweep: --success '") + bad +
                           "' is not exact, support or relerr=T (T a finite number, 0 or above)\n");
    EXPECT_FALSE(dir.exists("k/results.csv"));
  }
}
#endif

}  // namespace
}  // namespace zentrik::tools

namespace zentrik::tools {
namespace {

TEST(SweepNoiseLevel, SearchesWithoutEpsStopAtTheNoisesExpectedRelativeNorm) {
  EXPECT_FLOAT_EQ(noiseLevelEpsilon(20.0), static_cast<float>(1.0 / std::sqrt(101.0)));
  EXPECT_FLOAT_EQ(noiseLevelEpsilon(0.0), static_cast<float>(std::sqrt(0.5)));
  std::vector<LabelledSettings> searches =
      sweepConfigurations({parseSearchSettings("mode=MUL"), parseSearchSettings("mode=ADAP,Eps=1e-3")});
  ProblemOptions noiseless;
  stopAtNoiseLevel(searches, noiseless);
  for (const LabelledSettings& s : searches) EXPECT_EQ(s.settings.epsilon, s.epsilonGiven ? 1e-3f : 1e-6f);
  ProblemOptions noisy;
  noisy.snrDecibels = 20.0;
  stopAtNoiseLevel(searches, noisy);
  EXPECT_EQ(searches[0].settings.epsilon, noiseLevelEpsilon(20.0));  // OMP
  EXPECT_EQ(searches[1].settings.epsilon, noiseLevelEpsilon(20.0));
  EXPECT_EQ(searches[2].settings.epsilon, 1e-3f);  // given: kept
  // The expected relative norm matches what the generator draws.
  ProblemOptions drawn;
  drawn.N = 64;
  drawn.M = 200;
  drawn.K = 8;
  drawn.count = 50;
  drawn.snrDecibels = 10.0;
  const Problem noisyProblem = generateProblem(drawn);
  drawn.snrDecibels.reset();
  const Problem clean = generateProblem(drawn);
  double sum = 0.0;
  for (int v = 0; v < drawn.count; ++v) {
    double n2 = 0.0, y2 = 0.0;
    for (int m = 0; m < drawn.M; ++m) {
      const double y = noisyProblem.measurements[static_cast<std::size_t>(v * drawn.M + m)];
      const double d = y - clean.measurements[static_cast<std::size_t>(v * drawn.M + m)];
      n2 += d * d;
      y2 += y * y;
    }
    sum += std::sqrt(n2 / y2);
  }
  EXPECT_NEAR(sum / drawn.count, noiseLevelEpsilon(10.0), 0.02);
}

}  // namespace
}  // namespace zentrik::tools

#if defined(ZENTRIK_SWEEP_BINARY)
namespace zentrik::tools {
namespace {

// Noise far above a given Eps stalls every search at K: one note per
// best-first configuration (not OMP); stopping at the noise level, the
// default for --snr, gives none.
TEST(SweepStalledNote, NamesTheConfigurationsWhoseVectorsMostlyStalled) {
  for (const bool epsGiven : {true, false}) {
    SCOPED_TRACE(epsGiven ? "Eps given" : "noise level");
    zt::TempDir dir;
    const std::string search = epsGiven ? "label=mul,mode=MUL,Eps=1e-6" : "label=mul,mode=MUL";
    const zt::RunResult run =
        zt::runProgram(ZENTRIK_SWEEP_BINARY,
                       {"--N", "40", "--M", "20", "--K", "3:5:2", "--count", "10", "--snr", "10", "--search", search,
                        "--search", "label=adap,mode=ADAP,Eps=1e-6", "--out", "k"},
                       dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, epsGiven ? "zentrik-sweep: 'mul': 20 of 20 vectors ended at K atoms with residual above 0.01 of "
                                  "||y||: on coherent dictionaries try ADAP or a smaller alpha, see the guide "
                                  "(docs/guide.md, \"Coherent dictionaries\"); with noise, set Eps to its level\n"
                                : "");
  }
}

}  // namespace
}  // namespace zentrik::tools
#endif
