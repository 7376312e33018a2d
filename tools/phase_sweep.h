#pragma once
// The phase-transition sweep: the exact-recovery rate of every configuration
// (plain OMP first) over a grid of delta = M / N and rho = K / M at a fixed N,
// each grid point with its own generated problem, the same for every
// configuration.
//
// Task t is grid point t / C with configuration t % C (C configurations), the
// order of the CSV rows. Computing a task is a pure function of the options
// and t. With skipAfterZero = Z > 0 a configuration searches no larger rho at
// a delta once Z consecutive rho values there gave no exact recovery; such
// points are rows marked "skipped" and drawn as 0.
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/phase_grid.h"
#include "tools/point_result.h"
#include "tools/problem_generator.h"
#include "tools/search_settings.h"
#include "tools/svg_plot.h"
#include "tools/sweep.h"
#include "tools/sweep_output.h"
#include "tools/sweep_runner.h"

namespace zentrik::tools {

struct PhaseOptions {
  ProblemOptions problem;  // N, count, seed and kinds; M and K come from the grid
  PhaseGrid grid;
  std::vector<LabelledSettings> searches;  // OMP first (see sweepConfigurations)
  int skipAfterZero = 2;
  int jobs = 1;
  // Sequential stopping of each point (on by default; see StoppingRule);
  // problem.count is the most vectors a point searches.
  StoppingRule stopping;
  // Iterations one vector may take (0: no limit); a vector that reaches it
  // counts as not recovered.
  int maxIterations = 0;
  SuccessTest success;  // --success: what the `exact` column counts
  // Bytes the worst cases of the points in flight may take together (0: no
  // limit): each of the `jobs` points in flight gets maxMemory / jobs as its
  // batch's memory limit.
  double maxMemory = 0;
  // Polled between points and between the vectors of a point; true stops the
  // sweep with the points finished by then.
  std::function<bool()> interrupted;
};

// Throws ToolError for anything the sweep cannot run.
void checkPhaseOptions(const PhaseOptions& options);

// The problem of a grid point: `zentrik-gen` with these options writes it.
ProblemOptions phaseProblemOptions(const PhaseOptions& options, const PhasePoint& point);

// Tasks start with the largest delta (the costliest points), rho ascending
// within it, so that the long points do not start last.
SweepSchedule phaseSchedule(const PhaseOptions& options);
// Incomplete once `cancelled` (may be empty) returns true.
PointResult phaseTaskResult(const PhaseOptions& options, int task, const std::function<bool()>& cancelled = {});
// Whether task t is skipped, given the finished results of the tasks before
// it at the same delta and configuration.
bool phaseTaskSkipped(const PhaseOptions& options, int task, const std::vector<PointResult>& results);
PointResult phaseSkippedResult(const PhaseOptions& options, int task);
// Whether task t is sure not to be skipped before the tasks its decision reads
// have all finished: one of them sure to be searched has recovered a vector
// (`recoveredSoFar(u)`: how many of the vectors task u has counted so far
// were recovered, a lower bound of its final count; 0 when unknown), or the
// delta has fewer than --skip-after-zero points before it. Only tasks that
// `state` calls Wanted or Finished count.
bool phaseTaskCertain(const PhaseOptions& options, int task, const std::vector<PointResult>& results,
                      const std::function<TaskState(int)>& state, const std::function<int(int)>& recoveredSoFar = {});

// Runs every task; see runSweepTasks for the callbacks and for what
// options.interrupted does.
SweepRun runPhaseSweep(const PhaseOptions& options, const std::function<void(int task, const PointResult&)>& finished,
                       const std::function<void(int done, int total)>& progress = {});

// Columns: label, mode, alpha, beta, I, B, P, InitPL, Eps, N, M, K, delta,
// rho, vectors, exact, rate, wilson_low, wilson_high, avg_nmse, median_nmse,
// avg_time_s, avg_iterations, avg_equivalent, avg_added, avg_ignored,
// avg_replaced, problem_seed, status ("searched" or "skipped"; the measured
// columns of a skipped row are empty). With sequential stopping on or an
// iteration budget, two more at the end: stop (why the point ended: "count",
// "below", "above"; empty when skipped) and over_budget (vectors that
// reached the budget). `vectors` is how many were searched.
std::string phaseCsvHeader();
std::string phaseCsvHeader(const PhaseOptions& options);
// What one point's search is held to.
PointLimits phasePointLimits(const PhaseOptions& options);
// A line per configuration for the console: "OMP: 70 points searched, 38 skipped".
std::string phaseSummary(const PhaseOptions& options, const std::vector<PointResult>& results);
// The stalled-search note of the phase sweep, one line per configuration
// the note applies to (stalledNoteApplies). Past the transition every
// vector ends at K atoms far above Eps, so stalling alone says nothing
// there: a point counts when most of its vectors stalled (searchStalled)
// while another configuration's rate at the same point is clearly higher
// (its Wilson 95% interval wholly above this one's), and the note needs at
// least two such points and a tenth of the configuration's searched points
// (one, or a few of many, is what chance gives among the grid's
// comparisons). The line, for standard
// error: "zentrik-sweep: 'LABEL': at P of Q points another configuration
// recovered clearly more (95% intervals apart); there " and then
// stalledSearchNote of the vectors of those P points (nothing when it says
// nothing: fewer than kStalledNoteVectors). `results` in task order.
std::string phaseStalledNotes(const PhaseOptions& options, const std::vector<PointResult>& results);
std::string phaseCsvRow(const PhaseOptions& options, int task, const PointResult& result);

SweepSettingsFile phaseSettingsFile(const PhaseOptions& options, const std::string& command);

// "phase-LABEL.svg" for each configuration in the order the table first
// names them (characters other than letters, digits, '.', '-', '_', '=' and
// '+' become '_', a name already taken gets "-2", "-3", ...), then
// "phase.svg"; drawn from results.csv alone. Both use the grid's nominal
// delta and rho (the CSV's delta and rho columns), not the realised M / N
// and K / M. With the settings' "snr" line, the NMSE maps of
// phaseNmsePlotNames follow phase.svg. phase.svg draws phaseTransitionCurves and, after them, the
// `references` (see referenceCurve: e.g. a theoretical transition as
// (delta, rho) points), each named in the legend.
std::vector<std::pair<std::string, std::string>> phasePlots(const SweepSettingsFile& settings, const CsvTable& table,
                                                            const std::vector<PlotSeries>& references = {});

// Where a configuration's rate at one delta crosses 1/2, from (rho, rate)
// pairs in ascending rho: halfRateRho where it falls below 1/2 within the
// grid; the largest rho, marked AboveRange, where it never does; the
// smallest rho, marked BelowRange, where it is below 1/2 from the start.
struct HalfCrossing {
  double rho;
  PointMark where;
};
HalfCrossing halfCrossing(const std::vector<std::pair<double, double>>& rates);

// The 50% curve of each configuration (labels as in the table) over the
// deltas it has points at: (delta, halfCrossing of the rates) with its mark,
// and as its band the halfCrossing of the Wilson 95% lower bounds and that of
// the upper bounds (a skipped point counts as 0 for all three).
std::vector<PlotSeries> phaseTransitionCurves(const CsvTable& table);
// The rho where the rate first falls below 1/2, from (rho, rate) pairs in
// ascending rho: linear between the last point at or above 1/2 and the first
// below; NaN (a gap in the curve) when the first point is already below or
// none is.
double halfRateRho(const std::vector<std::pair<double, double>>& rates);

// The plots' file names for configurations with these labels, "phase.svg" last.
std::vector<std::string> phasePlotNames(const std::vector<std::string>& labels);
// A sweep of noisy problems (settings line "snr: DB", from --snr) also draws,
// per configuration, the median NMSE of each point on a log colour scale:
// "phase-nmse-LABEL.svg", named as phasePlotNames names the rate maps and
// apart from all of those. The median rather than the mean: with noise a
// few vectors on a wrong support (NMSE near 1) would set the mean of a point
// whose typical vector is recovered to the noise level.
std::vector<std::string> phaseNmsePlotNames(const std::vector<std::string>& labels);
// Every file a phase sweep writes into its folder.
std::vector<std::string> phaseOutputNames(const PhaseOptions& options);

}  // namespace zentrik::tools
