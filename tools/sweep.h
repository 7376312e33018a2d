#pragma once
// The recovery-rate sweep: for every sparsity K of a range, one generated
// problem, searched in-process by every configuration (plain OMP first), and
// the exact-recovery rate, NMSE, time and search counters of each point.
//
// Every (configuration, K) point is an independent task with its own
// SearchProblem and BaseAStar; the problem of one K is generated once, by the
// first task that needs it, and is the same whichever thread does so. All
// results except the times are therefore the same for any number of jobs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/problem_generator.h"
#include "tools/search_settings.h"

namespace zentrik::tools {

// "10:50:2" (first:last:step), "10:50" (step 1) or "20"; throws ToolError.
std::vector<int> parseKRange(const std::string& text);

struct SweepOptions {
  ProblemOptions problem;            // sizes, kinds and the sweep seed; K is ignored
  std::vector<int> ks;               // ascending
  std::vector<SearchSettings> searches;  // OMP first (see sweepConfigurations)
  int jobs = 1;
  // Polled between points and between the vectors of a point; true stops the
  // sweep, and runSweep returns the points finished by then.
  std::function<bool()> interrupted;
};

// The configurations a sweep runs: OMP, then `requested` in their order.
std::vector<SearchSettings> sweepConfigurations(const std::vector<SearchSettings>& requested);

// Throws ToolError for anything the sweep cannot run: an empty K range, K
// above M or N, duplicate labels, settings that do not fit the sizes.
void checkSweepOptions(const SweepOptions& options);

// The seed of the problem at sparsity K; `zentrik-gen --seed <it>` with the
// same sizes and kinds writes exactly the problem the sweep searched.
std::uint64_t pointSeed(std::uint64_t sweepSeed, int K);
ProblemOptions pointProblemOptions(const SweepOptions& options, int K);

struct PointResult {
  std::string label;
  int K = 0;
  int vectors = 0;
  int exact = 0;              // exactly recovered (support and signs)
  float averageNmse = 0.0f;   // float sum over vectors / vectors, as zentrik reports it
  double averageSeconds = 0.0;  // processor time of the search per vector
  // Per-vector averages of iterations, equivalent, added, ignored, replaced.
  double averageCounters[5] = {0, 0, 0, 0, 0};
  std::uint64_t problemSeed = 0;
  bool finished = false;  // every vector searched (false: the sweep was interrupted)
};

// Searches every vector of `problem` with `settings` and sparsity K.
PointResult searchPoint(const Problem& problem, int K, const SearchSettings& settings,
                        const std::function<bool()>& interrupted = {});

// All points, configuration by configuration, K ascending within each.
// `progress` (may be empty) is called after each finished point, from one
// thread at a time, with the number finished and the total.
std::vector<PointResult> runSweep(const SweepOptions& options,
                                  const std::function<void(int done, int total)>& progress = {});

// One row per point with a header row; columns: label, K, vectors, exact,
// exact_rate, avg_nmse, avg_time_s, avg_iterations, avg_equivalent,
// avg_added, avg_ignored, avg_replaced, problem_seed.
std::string resultsCsv(const std::vector<PointResult>& results);

// The two plots: exact-recovery rate (percent) and average NMSE (log scale)
// against K, one curve per configuration in the order of `configurations`.
std::string exactRatePlot(const SweepOptions& options, const std::vector<PointResult>& results);
std::string nmsePlot(const SweepOptions& options, const std::vector<PointResult>& results);

// Throws ToolError when two of results.csv, exact.svg and nmse.svg in
// `folder` are one file (hard or symbolic links).
void checkSweepOutputFiles(const std::string& folder);

// Writes results.csv, exact.svg and nmse.svg into `folder` (created when
// needed); throws ToolError when it cannot.
void writeSweepOutputs(const std::string& folder, const SweepOptions& options,
                       const std::vector<PointResult>& results);

}  // namespace zentrik::tools
