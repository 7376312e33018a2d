#pragma once
// The recovery-rate sweep: for every sparsity K of a range, one generated
// problem, searched in-process by every configuration (plain OMP first), and
// the exact-recovery rate, NMSE, time and search counters of each point.
//
// Every (configuration, K) point is an independent task with its own
// problem, SearchProblem and BestFirstSearch; the problem of one K is the same
// whichever thread generates it. All results except the times are therefore
// the same for any number of jobs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/phase_grid.h"
#include "tools/point_result.h"
#include "tools/problem_generator.h"
#include "tools/search_settings.h"
#include "tools/sweep_output.h"
#include "tools/sweep_runner.h"
#include "zentrik/evaluation.h"

namespace zentrik::tools {

// The most K values one --K range may give.
constexpr int kMaxKValues = 10000;
// "10:50:2" (first:last:step), "10:50" (step 1) or "20"; throws ToolError,
// also for a range of more than kMaxKValues values (counted, not stored).
std::vector<int> parseKRange(const std::string& text);

struct SweepOptions {
  ProblemOptions problem;                  // sizes, kinds and the sweep seed; K is ignored
  std::vector<int> ks;                     // ascending
  std::vector<LabelledSettings> searches;  // OMP first (see sweepConfigurations)
  int jobs = 1;
  // The user's dictionary (N atoms of M floats, one after another) instead of
  // a generated one; `dictionaryFile` names it in the plots.
  std::shared_ptr<const std::vector<float>> dictionary;
  std::string dictionaryFile;
  // --success: what counts as recovered (the `exact` column counts those).
  SuccessTest success;
  // Polled between points and between the vectors of a point; true stops the
  // sweep, and runSweep returns the points finished by then.
  std::function<bool()> interrupted;
};

// The expected ||noise|| / ||y|| of a problem made with this SNR (noise of
// variance ||D x||^2 / M / 10^(snr/10) per entry, so ||n||^2 ~ ||D x||^2 /
// 10^(snr/10) and ||y||^2 ~ ||D x||^2 + ||n||^2): 1 / sqrt(1 + 10^(snr/10)).
float noiseLevelEpsilon(double snrDecibels);
// With problem.snrDecibels set, every search whose Eps was not given stops
// at the noise level: Eps = noiseLevelEpsilon(snr). Nothing otherwise.
void stopAtNoiseLevel(std::vector<LabelledSettings>& searches, const ProblemOptions& problem);

// The configurations a sweep runs: OMP, then `requested` in their order.
std::vector<LabelledSettings> sweepConfigurations(const std::vector<LabelledSettings>& requested);

// Throws ToolError for anything the sweep cannot run: an empty K range, K
// above M or N, duplicate labels, settings that do not fit the sizes.
void checkSweepOptions(const SweepOptions& options);

// The seed of the problem at sparsity K; `zentrik-gen --seed <it>` with the
// same sizes and kinds writes exactly the problem the sweep searched.
std::uint64_t pointSeed(std::uint64_t sweepSeed, int K);
ProblemOptions pointProblemOptions(const SweepOptions& options, int K);

// What bounds the search of one point; the defaults search every vector
// without a limit.
struct PointLimits {
  StoppingRule stopping{false, kDefaultStopLow, kDefaultStopHigh};
  int maxIterations = 0;   // per vector (SearchSettings::maxIterations); 0: none
  double memoryLimit = 0;  // BatchOptions::memoryLimit of the point's batch; 0: none
  // What counts as a recovered vector (PointResult::exact counts those).
  SuccessTest success;
};

// The settings a point searches with: `settings` at sparsity K, the
// budget bounding the best-first search (the other algorithms keep their
// own iteration caps).
SearchSettings pointSearchSettings(const LabelledSettings& settings, int K, const PointLimits& limits);

// How one searched vector counts for its point.
struct VectorScore {
  float nmse = 0.0f;
  bool overBudget = false;  // the best-first search reached limits.maxIterations: not recovered
  bool success = false;     // recovered under limits.success
  bool stalled = false;     // ended at K atoms with a residual far above Eps (searchStalled)
};
// Scores x against the target for a search with `settings` (as
// pointSearchSettings gives them) at sparsity K. Basis pursuit's minimiser
// carries entries at the LP's tolerance off the support: under the exact
// test it is scored on its K largest entries (x itself is left as it is).
// `scratch`: N floats.
VectorScore scoreVector(const SearchSettings& settings, int N, int K, const float* target, const float* x,
                        const VectorOutcome& outcome, const SuccessTest& success, float* scratch);

// Searches the vectors of `problem` in order with `settings` and sparsity K:
// all of them, or as far as `limits.stopping` lets it (result.vectors says
// how many, result.stop why). A vector that reaches limits.maxIterations
// counts as not recovered (result.overBudget). Once `interrupted` (may be
// empty) returns true, it stops after the vector at hand and the result is
// not `finished`.
PointResult searchPoint(const Problem& problem, int K, const LabelledSettings& settings,
                        const std::function<bool()>& interrupted = {}, const PointLimits& limits = {});

// The problem of the point at sparsity K: generated, or with the user's dictionary.
Problem sweepPointProblem(const SweepOptions& options, int K);

// Task t of a K sweep is configuration t / ks.size() at K = ks[t % ks.size()]:
// configuration by configuration, K ascending within each (the order of the
// CSV rows). The largest K start first: they take longest.
SweepSchedule sweepSchedule(const SweepOptions& options);
PointResult sweepTaskResult(const SweepOptions& options, int task, const std::function<bool()>& cancelled = {});

// Runs every point. `finished` (may be empty) gets each point in task order as
// soon as it and all before it are done; see runSweepTasks for `progress`
// and for what options.interrupted does.
SweepRun runSweep(const SweepOptions& options, const std::function<void(int task, const PointResult&)>& finished,
                  const std::function<void(int done, int total)>& progress = {});
// The points finished, in task order (all of them unless interrupted).
std::vector<PointResult> runSweep(const SweepOptions& options,
                                  const std::function<void(int done, int total)>& progress = {});

// The CSV: a header line, then one line per point. Columns: label, K,
// vectors, exact, exact_rate, avg_nmse, avg_time_s, avg_iterations,
// avg_equivalent, avg_added, avg_ignored, avg_replaced, problem_seed, N, M,
// mode, alpha, beta, I, B, P, InitPL, Eps, wilson_low, wilson_high,
// median_nmse, q1_nmse, q3_nmse (the quartiles of the per-vector NMSE).
std::string sweepCsvHeader();
// A line per configuration for the console, from the points in task order:
// "OMP: exact rate at least 90% up to K = 24, first below at K = 26".
std::string sweepSummary(const SweepOptions& options, const std::vector<PointResult>& results);
// One line per best-first configuration (MUL or ADAPMUL, more than one path)
// most of whose vectors over the sweep stalled (stalledSearchNote), each
// "zentrik-sweep: 'LABEL': NOTE\n"; empty when none did. Single paths and
// ADAP are left out: the note's remedies are theirs already or do not apply.
std::string stalledSearchNotes(const SweepOptions& options, const std::vector<PointResult>& results);
// Whether the stalled-search notes speak of a configuration: not of ADAP nor
// of a plain OMP (I = B = P = 1), which the advice names or cannot help.
bool stalledNoteApplies(const LabelledSettings& search);
// "mode,alpha,beta,I,B,P,InitPL,Eps" values of one configuration.
std::string searchSettingsCsvFields(const LabelledSettings& settings);
// A whole number (0 ... 2^31-1) or a float of a CSV row; throws ToolError
// naming the file, column and text.
int wholeField(const CsvTable& table, const std::vector<std::string>& row, const std::string& column);
float floatField(const CsvTable& table, const std::vector<std::string>& row, const std::string& column);
std::string sweepCsvRow(const SweepOptions& options, const PointResult& result);
std::string resultsCsv(const SweepOptions& options, const std::vector<PointResult>& results);

// What sweep-settings.txt holds for a K sweep.
SweepSettingsFile sweepSettingsFile(const SweepOptions& options, const std::string& command);

// Legend texts for the configurations `labels` of a table with the label,
// mode and parameter columns: the algorithm ("OMP", or "A* " and the cost
// mode) and only the parameters whose values differ between the A* curves
// that use them ("A* MUL, α = 0.8"); the parameters shared by all go into
// `shared` ("A*: α = 0.8 (MUL), I = 3, B = 2, P = 200"). A label the tool did
// not make from the settings (label=...) is kept as it is, and so are all
// when two would read the same.
struct LegendNames {
  std::vector<std::string> legend;
  std::string shared;
};
LegendNames legendNames(const CsvTable& table, const std::vector<std::string>& labels);

// exact.svg (exact-recovery rate in percent with Wilson 95% error bars, the
// curves moved apart sideways) and nmse.svg (median NMSE with the band
// between the quartiles where the table has q1_nmse and q3_nmse, log scale)
// against K, one curve per configuration in the order the table first names
// them; drawn from results.csv alone.
std::vector<std::pair<std::string, std::string>> sweepPlots(const SweepSettingsFile& settings, const CsvTable& table);

// Throws ToolError when two of `names` in `folder` are one file (hard or
// symbolic links); the one-argument form checks the K sweep's files:
// results.csv, exact.svg, nmse.svg and sweep-settings.txt.
void checkSweepOutputFiles(const std::string& folder, const std::vector<std::string>& names);
void checkSweepOutputFiles(const std::string& folder);

// Writes results.csv, sweep-settings.txt, exact.svg and nmse.svg into
// `folder` (created when needed) at once; throws ToolError when it cannot.
void writeSweepOutputs(const std::string& folder, const SweepOptions& options, const std::vector<PointResult>& results);

}  // namespace zentrik::tools
