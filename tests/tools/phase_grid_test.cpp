// The phase sweep's grid: ranges of decimal ratios read exactly, M and K
// rounded half away from zero, repeated (M, K) pairs dropped, per-point seeds,
// and the Wilson interval of a rate.
#if defined(ZENTRIK_SWEEP_BINARY)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/phase_grid.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

std::vector<std::string> texts(const std::vector<GridValue>& values) {
  std::vector<std::string> out;
  for (const GridValue& v : values) out.push_back(v.text());
  return out;
}

TEST(GridRange, ReadsDecimalsExactlyWithoutDrift) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"0.1:0.5:0.1", {"0.1", "0.2", "0.3", "0.4", "0.5"}},
      {"0.05:0.3:0.05", {"0.05", "0.1", "0.15", "0.2", "0.25", "0.3"}},
      {"0.1:0.35:0.1", {"0.1", "0.2", "0.3"}},  // LAST not reached by a step
      {"0.5", {"0.5"}},
      {"1", {"1"}},
      {".25:1:.25", {"0.25", "0.5", "0.75", "1"}},
      {"5e-2:1.5e-1:5E-2", {"0.05", "0.1", "0.15"}},
      {"0.500:0.5:0.001", {"0.5"}},
      {"0.9:1.0:0.05", {"0.9", "0.95", "1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(parseGridRange("--rho", c.text)), c.values) << c.text;

  // 100 steps of 0.01 land on 1 exactly: no accumulated error.
  const std::vector<GridValue> fine = parseGridRange("--delta", "0.01:1:0.01");
  ASSERT_EQ(fine.size(), 100u);
  EXPECT_EQ(fine.back().text(), "1");
  EXPECT_EQ(fine[34].text(), "0.35");
  EXPECT_DOUBLE_EQ(fine[34].value(), 0.35);
}

TEST(GridRange, RejectsBadRangesNamingTheOptionAndValue) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"0:0.5:0.1", "--delta 0:0.5:0.1: '0' is outside (0, 1]"},
      {"0.1:1.1:0.1", "--delta 0.1:1.1:0.1: '1.1' is outside (0, 1]"},
      {"0.5:0.1:0.1", "--delta 0.5:0.1:0.1: the last value is smaller than the first"},
      {"0.1:0.5:0", "--delta 0.1:0.5:0: the step must be greater than 0"},
      {"0.1:0.5", "--delta 0.1:0.5: expected FIRST:LAST:STEP"},
      {"a:0.5:0.1", "--delta a:0.5:0.1: 'a' is not a decimal number"},
      {"0.1:0.5:", "--delta 0.1:0.5:: '' is not a decimal number"},
      {"-0.1", "--delta -0.1: '-0.1' is not a decimal number"},
      {"0.1x", "--delta 0.1x: '0.1x' is not a decimal number"},
      {"0.0000000001", "has more than 9 decimal places"},
      {"0.000000001:1:0.000000001", "gives 1000000000 values, more than 10000"},
      {"2e1", "'2e1' is outside (0, 1]"},
      {"12345678901234567890", "is outside (0, 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseGridRange("--delta", c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(PhaseGrid, RoundsHalfAwayFromZeroFromTheExactProduct) {
  struct Case {
    const char* fraction;
    std::int64_t whole;
    std::int64_t rounded;
  };
  const Case cases[] = {
      {"0.35", 10, 4},    // 3.5 exactly (0.35 * 10 is 3.4999... in binary)
      {"0.25", 26, 7},    // 6.5
      {"0.25", 22, 6},    // 5.5: away from zero, not to even
      {"0.1", 256, 26},   // 25.6
      {"0.05", 256, 13},  // 12.8
      {"0.05", 10, 1},    // 0.5
      {"0.04", 10, 0},    // 0.4
      {"1", 256, 256},   {"0.999999999", 1000000000, 999999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fraction) + " * " + std::to_string(c.whole));
    EXPECT_EQ(roundedProduct(parseGridRange("--rho", c.fraction)[0], c.whole), c.rounded);
  }
  // The same decimal reached by steps rounds the same way.
  const std::vector<GridValue> stepped = parseGridRange("--rho", "0.05:0.35:0.05");
  EXPECT_EQ(roundedProduct(stepped.back(), 10), 4);
}

TEST(PhaseGrid, TakesMAndKFromTheRatiosAndDropsRepeatedPairs) {
  // N = 20: delta 0.1 -> M = 2, 0.12 -> 2 (repeats every pair), 0.5 -> 10.
  const PhaseGrid grid =
      buildPhaseGrid(20, parseGridRange("--delta", "0.1:0.5:0.02"), parseGridRange("--rho", "0.1:0.5:0.2"));
  std::set<std::pair<int, int>> pairs;
  for (const PhasePoint& p : grid.points) {
    EXPECT_TRUE(pairs.insert({p.M, p.K}).second) << p.M << "," << p.K;
    EXPECT_EQ(p.M, roundedProduct(grid.deltas[static_cast<std::size_t>(p.deltaIndex)], 20));
    EXPECT_EQ(p.K, std::max<std::int64_t>(1, roundedProduct(grid.rhos[static_cast<std::size_t>(p.rhoIndex)], p.M)));
    EXPECT_GE(p.K, 1);
    EXPECT_LE(p.K, p.M);
  }
  EXPECT_EQ(grid.points.size() + static_cast<std::size_t>(grid.dropped), grid.deltas.size() * grid.rhos.size());

  // The first points in full: delta 0.1 (M = 2) gives K = max(1, 0) = 1,
  // round(0.6) = 1 (dropped), round(1.0) = 1 (dropped); delta 0.12 repeats
  // M = 2 and adds nothing; delta 0.14 -> M = 3: K = 1, 1 (dropped), 2.
  ASSERT_GE(grid.points.size(), 3u);
  const std::vector<std::vector<int>> first = {{0, 0, 2, 1}, {2, 0, 3, 1}, {2, 2, 3, 2}};
  for (std::size_t i = 0; i < first.size(); ++i) {
    const PhasePoint& p = grid.points[i];
    EXPECT_EQ((std::vector<int>{p.deltaIndex, p.rhoIndex, p.M, p.K}), first[i]) << i;
  }
  // Nine distinct M (2 ... 10) with 1, 2, 2, then 3 distinct K each.
  EXPECT_EQ(grid.points.size(), 23u);
  EXPECT_EQ(grid.dropped, 63 - 23);
}

TEST(PhaseGrid, RejectsADeltaThatGivesNoMeasurement) {
  try {
    buildPhaseGrid(4, parseGridRange("--delta", "0.1:0.5:0.1"), parseGridRange("--rho", "0.5"));
    ADD_FAILURE() << "accepted";
  } catch (const ToolError& error) {
    EXPECT_EQ(std::string(error.what()), "--delta 0.1 gives M = 0 at N = 4; delta * N must be at least 0.5");
  }
}

TEST(PhaseGrid, SeedsDependOnTheSweepSeedMAndKOnly) {
  const std::uint64_t base = phasePointSeed(1, 50, 10);
  EXPECT_EQ(phasePointSeed(1, 50, 10), base);
  std::set<std::uint64_t> seeds{base};
  for (auto [seed, M, K] :
       {std::tuple<std::uint64_t, int, int>{2, 50, 10}, {1, 51, 10}, {1, 50, 11}, {1, 10, 50}, {0, 50, 10}})
    EXPECT_TRUE(seeds.insert(phasePointSeed(seed, M, K)).second) << seed << " " << M << " " << K;
}

TEST(WilsonInterval, MatchesPublishedValues) {
  struct Case {
    int successes, trials;
    double low, high;
  };
  const Case cases[] = {
      {0, 10, 0.0, 0.2775328},         {5, 10, 0.2365931, 0.7634069}, {10, 10, 0.7224672, 1.0},
      {81, 263, 0.2552885, 0.3662096}, {0, 1, 0.0, 0.7934507},        {1, 1, 0.2065493, 1.0},
      {3, 30, 0.0345999, 0.2562108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.successes) + "/" + std::to_string(c.trials));
    const RateInterval interval = wilsonInterval(c.successes, c.trials);
    EXPECT_NEAR(interval.low, c.low, 5e-8);
    EXPECT_NEAR(interval.high, c.high, 5e-8);
    const double rate = static_cast<double>(c.successes) / c.trials;
    EXPECT_LE(interval.low, rate);
    EXPECT_GE(interval.high, rate);
  }
  // Exactly 0 and 1 at the ends, not values a rounding away from them.
  EXPECT_EQ(wilsonInterval(0, 37).low, 0.0);
  EXPECT_EQ(wilsonInterval(37, 37).high, 1.0);
}

// ---- sequential stopping ---------------------------------------------------------

// Where the rule stops a sequence of outcomes ('1' recovered, '0' not),
// searched one vector at a time as the sweep does; the length when it never
// does.
struct StopCase {
  const char* name;
  StoppingRule rule;
  std::string outcomes;
  int stopsAfter;
  PointStop why;
};

std::pair<int, PointStop> firstStop(const StoppingRule& rule, const std::string& outcomes) {
  int exact = 0;
  for (std::size_t n = 1; n <= outcomes.size(); ++n) {
    exact += outcomes[n - 1] == '1' ? 1 : 0;
    const PointStop stop = stoppingDecision(rule, exact, static_cast<int>(n));
    if (stop != PointStop::Count) return {static_cast<int>(n), stop};
  }
  return {static_cast<int>(outcomes.size()), PointStop::Count};
}

TEST(StoppingRule, StopsWhereTheWilsonIntervalFirstLeavesTheMiddle) {
  const StoppingRule standard{true, 0.25, 0.75, 0.0};  // the thresholds alone
  const StoppingRule off{false, 0.25, 0.75};
  const StoppingRule narrow{true, 0.1, 0.9, 0.0};
  const StoppingRule defaults;  // 25% : 75% : 15%
  const StoppingRule precise{true, 0.25, 0.75, 0.15};
  const StoppingRule precise10{true, 0.25, 0.75, 0.1};
  const std::string fifty0(50, '0'), fifty1(50, '1');
  const std::vector<StopCase> cases = {
      // Twelve failures: the interval's top is 24.2% (11 give 25.9%).
      {"all fail", standard, fifty0, 12, PointStop::Below},
      {"all recovered", standard, fifty1, 12, PointStop::Above},
      // One early success delays the stop: 1 of 19 has its top at 24.6%, 1 of 18 at 25.8%.
      {"one success first", standard, "1" + std::string(49, '0'), 19, PointStop::Below},
      {"one failure first", standard, "0" + std::string(49, '1'), 19, PointStop::Above},
      // A rate near one half never leaves the middle.
      {"alternating", standard, "10101010101010101010101010101010101010101010101010", 50, PointStop::Count},
      {"too short to decide", standard, "00000000000", 11, PointStop::Count},
      {"off", off, fifty0, 50, PointStop::Count},
      // 0 of n lies below 10% from n = 35 (top 9.9%; 34 give 10.2%).
      {"narrow thresholds", narrow, fifty0, 35, PointStop::Below},
      // A rate of about 20% stays undecided for long: 4 of 20 has its top at 41.6%.
      {"low but uncertain", standard, "00001000010000100001", 20, PointStop::Count},
      // The precision clause (15%): 4 of 24 lies in [6.7%, 35.9%], off 50% and 14.6% either side;
      // the thresholds would wait (its top is above 25%).
      {"precise, a low rate", precise, "0000100001000010000100000", 24, PointStop::Precise},
      {"precise, a high rate", precise, "1111011110111101111011111", 24, PointStop::Precise},
      // A rate near one half never stops on precision: its interval holds 50%.
      {"precise, near one half", precise, "10101010101010101010101010101010101010101010101010", 50, PointStop::Count},
      // 0 of 9 ([0, 29.9%], half-width 15.0%) is precise before it is below 25% (at 12).
      {"precise, all fail", precise, fifty0, 9, PointStop::Precise},
      // One in eight: 5 of 42 is [5.2%, 25.0%], half-width 9.9%, a vector before it lies below 25%;
      // at 15% 2 of 18 already stops.
      {"precision 10%", precise10, "00010000000100000001000000010000000100000001000000", 42, PointStop::Precise},
      {"precision 15%", precise, "00010000000100000001000000010000000100000001000000", 18, PointStop::Precise},
      {"the defaults: all fail", defaults, fifty0, 9, PointStop::Precise},
      {"the defaults: a rate near one half", defaults, "10101010101010101010101010101010101010101010101010", 50,
       PointStop::Count},
      {"thresholds alone", standard, "00010000000100000001000000010000000100000001000000", 43, PointStop::Below},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [after, why] = firstStop(c.rule, c.outcomes);
    EXPECT_EQ(after, c.stopsAfter);
    EXPECT_EQ(why, c.why);
  }
}

TEST(StoppingRule, ParsesItsOptionAndRefusesThresholdsThatCannotDecide) {
  const StoppingRule rule = parseStoppingRule("0.1:0.95");
  EXPECT_TRUE(rule.on);
  EXPECT_EQ(rule.low, 0.1);
  EXPECT_EQ(rule.high, 0.95);
  EXPECT_EQ(stoppingRuleText(rule), "0.1:0.95");
  EXPECT_FALSE(parseStoppingRule("off").on);
  EXPECT_EQ(stoppingRuleText(parseStoppingRule("off")), "off");
  EXPECT_EQ(stoppingRuleText(StoppingRule{}), "0.25:0.75:0.15");
  EXPECT_EQ(stoppingRuleText(parseStoppingRule("0.25:0.75")), "0.25:0.75");
  const StoppingRule precise = parseStoppingRule("0.25:0.75:0.15");
  EXPECT_EQ(precise.precision, 0.15);
  EXPECT_EQ(stoppingRuleText(precise), "0.25:0.75:0.15");
  EXPECT_EQ(parseStoppingRule("0.25:0.75:0").precision, 0.0);
  EXPECT_EQ(stoppingRuleText(parseStoppingRule("0.25:0.75:0")), "0.25:0.75");
  for (const char* bad : {"", "0.25", "0.6:0.75", "0.25:0.4", "-0.1:0.75", "0.25:1.5", "a:b", "0.25:0.75:1", "nan:0.9",
                          "0.25:0.75:0.5", "0.25:0.75:-0.1", "0.25:0.75:0.1:0", "0.25:0.75:", "0.25::0.1"}) {
    SCOPED_TRACE(bad);
    try {
      parseStoppingRule(bad);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string("--early-stop '") + bad + "'", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace zentrik::tools
#endif
