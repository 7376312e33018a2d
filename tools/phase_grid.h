#pragma once
// The grid of a phase-transition sweep and the statistics of its points.
//
// A grid point is an undersampling ratio delta = M / N and a sparsity ratio
// rho = K / M. The ratios are read as the decimals the user wrote and kept
// exactly (units / 10^decimals), so the grid has no floating-point drift and
// the rounding of M and K never depends on how a decimal is represented in
// binary: M = round(delta * N) and K = max(1, round(rho * M)), both rounded
// half away from zero from the exact product. Two grid points with the same
// (M, K) would search the same problem; only the first one (delta ascending,
// then rho ascending) is kept.
#include <cstdint>
#include <string>
#include <vector>

namespace zentrik::tools {

// A non-negative decimal held exactly: units / 10^decimals.
struct GridValue {
  std::int64_t units = 0;
  int decimals = 0;

  double value() const;
  // The shortest decimal text: "0.35", "1", "0.05".
  std::string text() const;
};

// The most decimal places a grid value may have.
constexpr int kMaxGridDecimals = 9;
// The most values one range may give.
constexpr int kMaxGridValues = 10000;
// The most points (deltas x rhos) one grid may have.
constexpr std::int64_t kMaxGridPoints = 100000;

// "FIRST:LAST:STEP" or "VALUE"; every value in (0, 1]. The i-th value is
// FIRST + i * STEP exactly, up to and including LAST when the steps reach it.
// `option` names the option in messages ("--delta"). Throws ToolError.
std::vector<GridValue> parseGridRange(const std::string& option, const std::string& text);

// round(fraction * whole), half away from zero, computed exactly.
std::int64_t roundedProduct(const GridValue& fraction, std::int64_t whole);

struct PhasePoint {
  int deltaIndex = 0;  // position in PhaseGrid::deltas
  int rhoIndex = 0;    // position in PhaseGrid::rhos
  int M = 0;
  int K = 0;
};

struct PhaseGrid {
  int N = 0;
  std::vector<GridValue> deltas;
  std::vector<GridValue> rhos;
  // The kept points, delta ascending, rho ascending within each delta.
  std::vector<PhasePoint> points;
  int dropped = 0;  // grid points that repeated an earlier (M, K)
};

// Throws ToolError when N < 1, a delta gives M = 0, or the grid has more than
// kMaxGridPoints points (checked before any is built).
PhaseGrid buildPhaseGrid(int N, const std::vector<GridValue>& deltas, const std::vector<GridValue>& rhos);

// The seed of the problem at (M, K); `zentrik-gen --seed <it>` with that M and
// K and the sweep's other problem options writes exactly the searched problem.
std::uint64_t phasePointSeed(std::uint64_t sweepSeed, int M, int K);

// The Wilson score interval at 95% for `successes` out of `trials` (> 0).
struct RateInterval {
  double low = 0.0;
  double high = 0.0;
};
constexpr double kWilsonZ = 1.959963984540054;
RateInterval wilsonInterval(int successes, int trials);

// Sequential stopping of a phase point: its vectors are searched in order,
// and after each one the point stops once the Wilson 95% interval of the
// vectors so far lies entirely below `low` or entirely above `high`; it
// never searches more than --count. The decision reads the results of
// vectors 0 ... n-1 alone, so the vectors searched are the same for any
// threads, jobs or ranks. With the thresholds alone a point whose first 12
// vectors all fail (or all succeed) stops there; one whose rate lies
// between them runs to --count.
// With a precision P > 0, a point also stops once the interval excludes 50%
// and its half-width is below P: its side of the 50% curve is known, and its
// rate to within P. The default P = 0.15 stops a point whose first 9 all
// fail (or all succeed), and one at 20% after about 30 vectors; a rate
// near 50% still runs to --count (docs/performance.md, "Phase sweeps").
constexpr double kDefaultStopLow = 0.25;
constexpr double kDefaultStopHigh = 0.75;
constexpr double kDefaultStopPrecision = 0.15;
struct StoppingRule {
  bool on = true;
  double low = kDefaultStopLow;
  double high = kDefaultStopHigh;
  double precision = kDefaultStopPrecision;  // 0: no third clause
};

// Why a point's search ended: every vector up to --count ("count"), or the
// rule ("below", "above", or "precise" for the precision clause).
enum class PointStop : int { Count = 0, Below = 1, Above = 2, Precise = 3 };
const char* pointStopName(PointStop stop);

// Whether a point with `exact` of its first `vectors` (> 0) recovered stops
// now under `rule`, and why (Below or Above); Count: go on.
PointStop stoppingDecision(const StoppingRule& rule, int exact, int vectors);

// "off", "LOW:HIGH" or "LOW:HIGH:PRECISION" as --early-stop takes it
// ("0.25:0.75", "0.25:0.75:0.15").
std::string stoppingRuleText(const StoppingRule& rule);
// Parses --early-stop's "off" or "LOW:HIGH[:PRECISION]" (0 <= LOW < 1/2 <
// HIGH <= 1, 0 <= PRECISION < 1/2, 0: none); throws ToolError naming the
// option and the text.
StoppingRule parseStoppingRule(const std::string& text);

}  // namespace zentrik::tools
