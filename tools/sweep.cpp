/*
 * Runs a recovery experiment over a range of sparsities K and several search configurations, then
 * turns the results into CSV rows, a text summary and two SVG plots. Options are checked first,
 * then each (configuration, K) pair becomes one numbered task, which generates its problem from a
 * seed derived from K, searches the vectors and returns a PointResult. The reporting half works on
 * those results or on a CSV table read back, so plots can be drawn without searching again.
 * Configurations, results, table rows and curves are tied together by the label alone, which is
 * why labels must be unique.
 */
#include "tools/sweep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>

#include "io/same_file.h"
#include "io/shown_text.h"
#include "tools/phase_grid.h"
#include "tools/random.h"
#include "tools/svg_plot.h"
#include "tools/tool_error.h"
#include "zentrik/evaluation.h"
#include "zentrik/recovery.h"

namespace zentrik::tools {
namespace {

// Purpose tag of the per-K problem seeds (the generator's own streams use 1 to 3).
constexpr std::uint64_t kSweepPointStream = 0x5357454550ULL;

// Reads one part of a K range as a whole number; `range` is the full text and serves only the
// error messages. The end pointer must reach the end of the part, so "12x" and an empty part are
// both refused.
int parseWhole(const std::string& range, const std::string& part) {
  char* end = nullptr;
  // strtol sets errno only on failure and never clears it, so an earlier ERANGE would otherwise be
  // taken for this call's.
  errno = 0;
  const long value = std::strtol(part.c_str(), &end, 10);
  if (part.empty() || end != part.c_str() + part.size())
    throw ToolError("--K " + shownToken(range) + ": '" + shownToken(part) +
                    "' is not a whole number (expected FIRST:LAST[:STEP])");
  // The bound makes the cast to int lossless. It also keeps the loop in parseKRange from
  // overflowing where long has 32 bits: the last K plus one step is at most 2000000000.
  if (errno == ERANGE || value < -1000000000L || value > 1000000000L)
    throw ToolError("--K " + shownToken(range) + ": '" + shownToken(part) + "' is out of range (K up to 1000000000)");
  return static_cast<int>(value);
}

// One line describing the generated problems, which sweepSettingsFile stores as the subtitle of
// the plots. Of a dictionary file only the name is shown, not its folder.
std::string problemDescription(const SweepOptions& o) {
  std::string text = "N = " + std::to_string(o.problem.N) + ", M = " + std::to_string(o.problem.M) + ", " +
                     std::to_string(o.problem.count) + " vectors per K; ";
  if (o.dictionary) {
    text += "dictionary " + std::filesystem::path(o.dictionaryFile).filename().string();
  } else {
    text += std::string(dictionaryKindName(o.problem.dictionary)) + (o.problem.unitNorm ? " unit-norm" : "") +
            (o.problem.multiDictionary ? " per-vector" : "") + " dictionary";
  }
  text += std::string(", ") + coefficientKindName(o.problem.coefficients) + " coefficients";
  if (o.problem.snrDecibels) text += ", SNR " + formatNumber("%g", *o.problem.snrDecibels) + " dB";
  return text + ", seed " + std::to_string(o.problem.seed);
}

// The middle value of the per-vector NMSEs, or the float mean of the two middle ones.
float medianOf(std::vector<float> values) {
  // No values give 0 rather than reading past the end; quantileOf does the same.
  if (values.empty()) return 0.0f;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  if (values.size() % 2 == 1) return values[half];
  // For an even count the two middle values sit at half - 1 and half: with four values, at indices
  // 1 and 2.
  return (values[half - 1] + values[half]) * 0.5f;
}

// The value at fraction q of the sorted values, linear between neighbours.
float quantileOf(std::vector<float> values, double q) {
  if (values.empty()) return 0.0f;
  std::sort(values.begin(), values.end());
  // The position may fall between two values: with four values and q = 0.25 it is 0.75, giving the
  // first value plus three quarters of the way to the second. With five values it is exactly 1,
  // the second value.
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  // At q = 1, or with a single value, there is no upper neighbour to read.
  if (below + 1 >= values.size()) return values.back();
  const double t = at - static_cast<double>(below);
  return static_cast<float>(values[below] + t * (static_cast<double>(values[below + 1]) - values[below]));
}

}  // namespace

// Turns FIRST[:LAST[:STEP]] into an ascending list of K. "5" gives 5 alone, "10:12" gives 10, 11,
// 12, and "10:50:15" gives 10, 25, 40, since LAST is a bound that need not be hit.
std::vector<int> parseKRange(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at each colon and keeps empty parts, so "10:" yields "10" and "", and parseWhole then
  // refuses the empty one.
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) throw ToolError("--K " + shownToken(text) + ": expected FIRST:LAST[:STEP]");
  const int first = parseWhole(text, parts[0]);
  const int last = parts.size() > 1 ? parseWhole(text, parts[1]) : first;
  const int step = parts.size() > 2 ? parseWhole(text, parts[2]) : 1;
  // This check has to come before the count below, which divides by the step.
  if (step < 1) throw ToolError("--K " + shownToken(text) + ": the step must be at least 1");
  if (first < 1) throw ToolError("--K " + shownToken(text) + ": K must be at least 1");
  if (last < first) throw ToolError("--K " + shownToken(text) + ": the last K is smaller than the first");
  // Counted before any is stored: 1:1000000000 is refused at once, not after
  // gigabytes of K values.
  const std::int64_t count = (std::int64_t{last} - first) / step + 1;
  // For 10:50:15 the count is 40 / 15 + 1 = 3 in whole-number division. It is computed in 64 bits
  // and also sizes the reservation below.
  if (count > kMaxKValues)
    throw ToolError("--K " + shownToken(text) + ": gives " + std::to_string(count) + " values, more than " +
                    std::to_string(kMaxKValues));
  std::vector<int> ks;
  ks.reserve(static_cast<std::size_t>(count));
  for (long k = first; k <= last; k += step) ks.push_back(static_cast<int>(k));
  return ks;
}

// The noise's share of the measurement norm when signal and noise are uncorrelated: with power
// ratio r = 10^(dB/10) it is 1 / sqrt(1 + r). At 20 dB, r is 100 and the result about 0.0995; at 0
// dB it is about 0.707.
float noiseLevelEpsilon(double snrDecibels) {
  return static_cast<float>(1.0 / std::sqrt(1.0 + std::pow(10.0, snrDecibels / 10.0)));
}

// Gives the searches a stopping residual that matches the noise. A search whose epsilon was given
// explicitly keeps it, and without an SNR nothing changes.
void stopAtNoiseLevel(std::vector<LabelledSettings>& searches, const ProblemOptions& problem) {
  if (!problem.snrDecibels) return;
  for (LabelledSettings& search : searches)
    if (!search.epsilonGiven) search.settings.epsilon = noiseLevelEpsilon(*problem.snrDecibels);
}

// Puts OMP in front of the requested configurations. Task numbers follow this order, so its
// results come first as well.
std::vector<LabelledSettings> sweepConfigurations(const std::vector<LabelledSettings>& requested) {
  std::vector<LabelledSettings> all{ompSettings()};
  all.insert(all.end(), requested.begin(), requested.end());
  return all;
}

// Refuses bad options before any work starts. Throws ToolError at the first problem found and
// changes nothing.
void checkSweepOptions(const SweepOptions& o) {
  if (o.ks.empty()) throw ToolError("--K gives no sparsity to sweep");
  if (o.searches.empty()) throw ToolError("no search configuration to run");
  if (o.jobs < 1) throw ToolError("--jobs must be at least 1");
  // The problem options carry a single K, so they are tested once, on a copy holding the largest K
  // of the sweep.
  ProblemOptions largest = o.problem;
  largest.K = *std::max_element(o.ks.begin(), o.ks.end());
  checkProblemOptions(largest);
  if (o.dictionary) {
    if (o.problem.multiDictionary) throw ToolError("--dictionary serves every vector; it cannot be used with --multi");
    // The product is formed in size_t because N times M can exceed an int. sweepPointProblem later
    // passes the dictionary on as a bare pointer without a length, so a wrong size must be caught
    // here.
    const std::size_t expected = static_cast<std::size_t>(o.problem.N) * static_cast<std::size_t>(o.problem.M);
    if (o.dictionary->size() != expected)
      throw ToolError(o.dictionaryFile + ": holds " + std::to_string(o.dictionary->size()) +
                      " values, not N x M = " + std::to_string(expected));
  }
  // The search settings are checked against the smallest K, while the problem options above are
  // checked against the largest.
  const int smallestK = *std::min_element(o.ks.begin(), o.ks.end());
  // Results find their configuration by label in the summary, the notes and the CSV rows, so two
  // equal labels would mix their figures.
  std::set<std::string> labels;
  for (const LabelledSettings& s : o.searches) {
    if (!labels.insert(s.label).second)
      throw ToolError("two configurations are labelled '" + shownToken(s.label) + "'; give one its own label=...");
    checkSearchSettings(s, smallestK, o.problem.N, o.problem.M);
  }
}

// Derives the seed in two steps, first for the purpose and then for K. It depends on the value of
// K and not on its place in the list, so K = 20 gets the same seed in 10:30:10 as in 20:40.
std::uint64_t pointSeed(std::uint64_t sweepSeed, int K) {
  return deriveSeed(deriveSeed(sweepSeed, kSweepPointStream), static_cast<std::uint64_t>(K));
}

// The sweep's problem options with K and the seed replaced for one point; everything else is
// shared by all points.
ProblemOptions pointProblemOptions(const SweepOptions& options, int K) {
  ProblemOptions p = options.problem;
  p.K = K;
  p.seed = pointSeed(options.problem.seed, K);
  return p;
}

// The settings one point is really searched with: fitted to K, then, for the best-first search
// only, given the iteration limit of the point. A limit of 0 or less leaves the settings' own
// limit in force.
SearchSettings pointSearchSettings(const LabelledSettings& settings, int K, const PointLimits& limits) {
  SearchSettings s = atSparsity(settings, K);
  if (s.algorithm == Algorithm::BestFirst && limits.maxIterations > 0) s.maxIterations = limits.maxIterations;
  return s;
}

// Judges one recovered vector x against its target. `scratch` is work space handed to the error
// computation; searchPointOrThrow passes a buffer of N floats and reuses it for each vector.
VectorScore scoreVector(const SearchSettings& settings, int N, int K, const float* target, const float* x,
                        const VectorOutcome& outcome, const SuccessTest& success, float* scratch) {
  VectorScore score;
  score.nmse = normalizedSquaredError(N, target, x, scratch);
  score.stalled = searchStalled(outcome, settings.epsilon);
  // Only a best-first search that ended at its iteration limit counts as over budget. Such a
  // vector is never a success below, even if its x would pass the test.
  score.overBudget = settings.algorithm == Algorithm::BestFirst && outcome.stop == StopReason::IterationLimit;
  // Basis pursuit under the exact criterion is judged by a separate test that also takes K. Under
  // any other criterion it is judged like the rest.
  const bool onLargest = settings.algorithm == Algorithm::BasisPursuit && success.criterion == SuccessCriterion::Exact;
  score.success =
      !score.overBudget && (onLargest ? isExactOnLargest(N, K, target, x) : isSuccess(success, N, target, x));
  return score;
}

namespace {
// searchPoint without its memory messages.
PointResult searchPointOrThrow(const Problem& problem, int K, const LabelledSettings& settings,
                               const std::function<bool()>& interrupted, const PointLimits& limits);
}  // namespace

// Searches one point and turns memory failures into a ToolError that names K, the configuration
// and the problem size. An AllocationFailure knows how many bytes were requested, so its message
// gives them; a plain bad_alloc cannot, and the message suggests smaller options instead.
PointResult searchPoint(const Problem& problem, int K, const LabelledSettings& settings,
                        const std::function<bool()>& interrupted, const PointLimits& limits) {
  const int N = problem.N;
  const int M = problem.M;
  try {
    return searchPointOrThrow(problem, K, settings, interrupted, limits);
  } catch (const AllocationFailure& failure) {
    throw ToolError("out of memory searching K = " + std::to_string(K) + " with '" + shownToken(settings.label) +
                    "': " + std::to_string(failure.bytes) + " bytes requested (N = " + std::to_string(N) +
                    ", M = " + std::to_string(M) + ", " + std::to_string(problem.count) + " vectors)");
  } catch (const std::bad_alloc&) {
    throw ToolError("out of memory searching K = " + std::to_string(K) + " with '" + shownToken(settings.label) +
                    "' (N = " + std::to_string(N) + ", M = " + std::to_string(M) + ", " +
                    std::to_string(problem.count) + " vectors): lower --N, --M, --count or --jobs");
  }
}

namespace {
// Searches the problem's vectors as one batch, scores each as it is committed, and averages at the
// end. The result's `finished` tells whether the averages, median and quartiles were filled in.
PointResult searchPointOrThrow(const Problem& problem, int K, const LabelledSettings& settings,
                               const std::function<bool()>& interrupted, const PointLimits& limits) {
  const int N = problem.N;
  const int M = problem.M;
  auto dictionaryOf = [&](int vector) {
    return Dictionary(DictionaryView::atomAfterAtom(problem.dictionaryFor(vector), M, N));
  };
  // With one dictionary per vector, each is built when the batch asks for it; otherwise vector 0's
  // dictionary is built once and serves them all.
  const DictionarySource source = problem.multiDictionary
                                      ? DictionarySource::eachVector(M, N,
                                                                     [&](std::int32_t vector, Dictionary& out) {
                                                                       out = dictionaryOf(vector);
                                                                       return true;
                                                                     })
                                      : DictionarySource::single(dictionaryOf(0));

  PointResult result;
  result.label = settings.label;
  result.N = N;
  result.M = M;
  result.K = K;
  result.vectors = problem.count;
  std::vector<float> error(static_cast<std::size_t>(N));
  std::vector<float> nmse(static_cast<std::size_t>(problem.count));
  // The sums of iterations, equivalent, added, ignored and replaced, in that order. It is the
  // order of the matching avg_ columns in sweepCsvHeader, because sweepCsvRow writes the averages
  // by position.
  std::int64_t totals[5] = {0, 0, 0, 0, 0};
  double seconds = 0.0;
  BatchRequest request;
  request.settings = pointSearchSettings(settings, K, limits);
  request.dictionaries = source;
  request.Y = VectorsView{problem.measurements.data(), M, 1};
  request.count = problem.count;
  request.options.interrupted = interrupted;
  request.options.memoryLimit = limits.memoryLimit;
  int searched = 0;
  bool ruled = false;  // the stopping rule ended the point
  // Called for each committed vector; returning true goes on and false ends the batch. It updates
  // the counters and the shared error buffer without a lock, so it relies on commits coming one at
  // a time.
  request.onCommitted = [&](const CommittedVector& v) {
    const VectorOutcome& o = v.outcome;
    // A search that never started has no x worth scoring, so the whole point fails instead of
    // counting it as a miss.
    if (o.stop == StopReason::NotStarted)
      throw ToolError("search '" + settings.label + "' could not start on vector " + std::to_string(v.index) +
                      " at K = " + std::to_string(K));
    seconds += o.seconds;
    const VectorScore score =
        scoreVector(request.settings, N, K, problem.target(v.index), v.x, o, limits.success, error.data());
    // Stored by vector index but later cut to the first `searched` entries, so commits must come
    // in index order without gaps for an early stop to keep the right values.
    nmse[static_cast<std::size_t>(v.index)] = score.nmse;
    if (score.stalled) ++result.stalled;
    if (score.overBudget) ++result.overBudget;
    if (score.success) ++result.exact;
    totals[0] += o.iterations;
    totals[1] += o.equivalent;
    totals[2] += o.added;
    totals[3] += o.ignored;
    totals[4] += o.replaced;
    ++searched;
    // Must come after the counters are updated: the rule sees the successes and the number
    // searched with this vector included.
    const PointStop stop = stoppingDecision(limits.stopping, result.exact, searched);
    if (stop == PointStop::Count) return true;
    result.stop = static_cast<int>(stop);
    ruled = true;
    return false;
  };
  const BatchResult batch = recoverBatch(request);
  // A stopped batch is a finished point only if the stopping rule ended it. Stopped for another
  // reason, such as an interruption, it returns at once with the statistics left unset.
  result.finished = batch.end == BatchEnd::Complete || (batch.end == BatchEnd::Stopped && ruled);
  if (!result.finished) return result;
  // Until here this held the requested count. After an early stop the rates must be over the
  // vectors really searched: 50 of 200 searched with 45 recovered is 90%, not 22.5%.
  result.vectors = searched;
  nmse.resize(static_cast<std::size_t>(searched));
  result.averageNmse = vectorSum(searched, nmse.data()) / static_cast<float>(searched);
  result.medianNmse = medianOf(nmse);
  result.lowerQuartileNmse = quantileOf(nmse, 0.25);
  result.upperQuartileNmse = quantileOf(nmse, 0.75);
  result.averageSeconds = seconds / searched;
  for (int c = 0; c < 5; ++c) result.averageCounters[c] = static_cast<double>(totals[c]) / searched;
  return result;
}
}  // namespace

// Generates the problem of one K, around the dictionary that was supplied if there is one. The
// same options and K give the same seed.
Problem sweepPointProblem(const SweepOptions& options, int K) {
  const ProblemOptions point = pointProblemOptions(options, K);
  return options.dictionary ? generateProblem(point, options.dictionary->data()) : generateProblem(point);
}

// Numbers the tasks configuration by configuration: task = c * kCount + k. They are started from
// the last K to the first, with every configuration at one K before the next; three K and two
// configurations start as 2, 5, 1, 4, 0, 3.
SweepSchedule sweepSchedule(const SweepOptions& options) {
  const int kCount = static_cast<int>(options.ks.size());
  const int configurations = static_cast<int>(options.searches.size());
  SweepSchedule schedule;
  schedule.tasks = kCount * configurations;
  for (int k = kCount - 1; k >= 0; --k)
    for (int c = 0; c < configurations; ++c) schedule.startOrder.push_back(c * kCount + k);
  return schedule;
}

// Undoes the numbering of sweepSchedule: with three K, task 4 is 4 % 3 = 1, the second K, and 4 /
// 3 = 1, the second configuration. Each task generates its own problem, and as the seed ignores
// the configuration, all configurations at one K are given the same one.
PointResult sweepTaskResult(const SweepOptions& options, int task, const std::function<bool()>& cancelled) {
  const std::size_t kCount = options.ks.size();
  const std::size_t t = static_cast<std::size_t>(task);
  const int K = options.ks[t % kCount];
  const Problem problem = sweepPointProblem(options, K);
  PointLimits limits;
  limits.success = options.success;
  PointResult result = searchPoint(problem, K, options.searches[t / kCount], cancelled, limits);
  result.problemSeed = pointSeed(options.problem.seed, K);
  return result;
}

// Checks the options, then hands the schedule and callbacks to the task runner. `options` is
// captured by reference, so it must stay alive and unchanged until the call returns.
SweepRun runSweep(const SweepOptions& options, const std::function<void(int, const PointResult&)>& finished,
                  const std::function<void(int, int)>& progress) {
  checkSweepOptions(options);
  SweepCallbacks callbacks;
  callbacks.compute = [&options](int task, const std::function<bool()>& cancelled) {
    return sweepTaskResult(options, task, cancelled);
  };
  callbacks.finished = finished;
  callbacks.progress = progress;
  return runSweepTasks(sweepSchedule(options), callbacks, options.jobs, options.interrupted);
}

// Returns only the points that were completed, still in task order. After an interruption the list
// is shorter than the schedule, so a position in it is no longer a task number.
std::vector<PointResult> runSweep(const SweepOptions& options, const std::function<void(int, int)>& progress) {
  const SweepRun run = runSweep(options, {}, progress);
  std::vector<PointResult> finished;
  for (std::size_t t = 0; t < run.results.size(); ++t)
    if (run.done[t]) finished.push_back(run.results[t]);
  return finished;
}

// Adaptive mode and settings with I, B and P all 1 get no note about stalled searches.
bool stalledNoteApplies(const LabelledSettings& search) {
  const SearchSettings& s = search.settings;
  return !(s.mode == CostMode::Adaptive || (s.I == 1 && s.B == 1 && s.P == 1));
}

// Adds up stalled and searched vectors over all K of a configuration and writes at most one line
// for each; an empty note writes none.
std::string stalledSearchNotes(const SweepOptions& options, const std::vector<PointResult>& results) {
  std::string text;
  for (const LabelledSettings& search : options.searches) {
    const SearchSettings& s = search.settings;
    if (!stalledNoteApplies(search)) continue;
    std::int64_t stalled = 0, vectors = 0;
    for (const PointResult& r : results)
      if (r.label == search.label) {
        stalled += r.stalled;
        vectors += r.vectors;
      }
    const std::string note = stalledSearchNote(stalled, vectors, s.epsilon);
    if (!note.empty()) text += "zentrik-sweep: '" + search.label + "': " + note + "\n";
  }
  return text;
}

// Writes one line per configuration with the last K before its exact rate first drops below 90%.
// The results of a configuration must come in ascending K, as task order gives them for a range
// from parseKRange.
std::string sweepSummary(const SweepOptions& options, const std::vector<PointResult>& results) {
  std::string text;
  for (const LabelledSettings& s : options.searches) {
    int lastGood = -1, firstBad = -1;
    for (const PointResult& r : results) {
      // Once one K is below 90% the later ones are ignored, so a rate that climbs again at a
      // larger K does not move the reported limit.
      if (r.label != s.label || firstBad >= 0) continue;
      // Compared in whole numbers to avoid rounding at the boundary: 90 of 100 gives 900 >= 900
      // and passes, 89 of 100 gives 890 and fails.
      if (10 * r.exact >= 9 * r.vectors)
        lastGood = r.K;
      else
        firstBad = r.K;
    }
    text += s.label + ": ";
    if (lastGood < 0)
      text += "exact rate below 90% from the first K";
    else
      text += "exact rate at least 90% up to K = " + std::to_string(lastGood);
    if (firstBad >= 0)
      text += ", first below at K = " + std::to_string(firstBad);
    else
      text += " (the whole range)";
    text += "\n";
  }
  return text;
}

// The column order must match sweepCsvRow field by field. sweepPlots and legendNames look columns
// up by these names, so renaming one also means changing them.
std::string sweepCsvHeader() {
  return "label,K,vectors,exact,exact_rate,avg_nmse,avg_time_s,avg_iterations,avg_equivalent,avg_added,avg_ignored,"
         "avg_replaced,problem_seed,N,M,mode,alpha,beta,I,B,P,InitPL,Eps,wilson_low,wilson_high,median_nmse,q1_nmse,"
         "q3_nmse\n";
}

// The eight fields from mode to Eps, without a comma at either end; sweepCsvRow adds those.
std::string searchSettingsCsvFields(const LabelledSettings& search) {
  const SearchSettings& s = search.settings;
  return std::string(costModeName(s.mode)) + "," + shortestFloat(s.alpha) + "," + shortestFloat(s.beta) + "," +
         std::to_string(s.I) + "," + std::to_string(s.B) + "," + std::to_string(s.P) + "," +
         std::to_string(s.initialPathLength) + "," + shortestFloat(s.epsilon);
}

namespace {
// Returns a reference into `searches`, valid only as long as that vector. A label without a
// configuration throws, so a row is never written with another search's settings.
const LabelledSettings& settingsLabelled(const std::vector<LabelledSettings>& searches, const std::string& label) {
  for (const LabelledSettings& s : searches)
    if (s.label == label) return s;
  throw ToolError("no configuration is labelled '" + label + "'");
}
}  // namespace

// One CSV line in the order of sweepCsvHeader. `r.vectors` must be at least 1, since the rate
// divides by it. The NMSE values get nine significant digits, enough to read the same float back.
std::string sweepCsvRow(const SweepOptions& options, const PointResult& r) {
  const RateInterval interval = wilsonInterval(r.exact, r.vectors);
  std::string row = csvField(r.label) + "," + std::to_string(r.K) + "," + std::to_string(r.vectors) + "," +
                    std::to_string(r.exact) + "," + formatNumber("%.6g", static_cast<double>(r.exact) / r.vectors) +
                    "," + formatNumber("%.9g", r.averageNmse) + "," + formatNumber("%.6g", r.averageSeconds);
  for (double c : r.averageCounters) row += "," + formatNumber("%.6g", c);
  row += "," + std::to_string(r.problemSeed) + "," + std::to_string(r.N) + "," + std::to_string(r.M) + "," +
         searchSettingsCsvFields(settingsLabelled(options.searches, r.label)) + "," +
         formatNumber("%.6g", interval.low) + "," + formatNumber("%.6g", interval.high) + "," +
         formatNumber("%.9g", r.medianNmse) + "," + formatNumber("%.9g", r.lowerQuartileNmse) + "," +
         formatNumber("%.9g", r.upperQuartileNmse) + "\n";
  return row;
}

std::string resultsCsv(const SweepOptions& options, const std::vector<PointResult>& results) {
  std::string csv = sweepCsvHeader();
  for (const PointResult& r : results) csv += sweepCsvRow(options, r);
  return csv;
}

// The key=value record kept beside the results. sweepPlots takes its subtitle from here, so a
// later replot needs no SweepOptions.
SweepSettingsFile sweepSettingsFile(const SweepOptions& options, const std::string& command) {
  SweepSettingsFile settings = {{"kind", "K"}, {"subtitle", problemDescription(options)}, {"command", command}};
  // Written only when it is not the default, so that a default sweep's file
  // stays as it was.
  if (options.success.criterion != SuccessCriterion::Exact) settings["success"] = successTestName(options.success);
  return settings;
}

namespace {

// The data of one configuration, gathered from its table rows. The vectors run in parallel, one
// entry per row, except that quartiles stays empty when the table has no quartile columns.
struct KCurve {
  std::string label;
  std::vector<std::pair<double, double>> rate;       // (K, percent)
  std::vector<std::pair<double, double>> interval;   // Wilson bounds in percent
  std::vector<std::pair<double, double>> nmse;       // (K, median NMSE)
  std::vector<std::pair<double, double>> quartiles;  // (lower, upper) quartile of the NMSE
};

}  // namespace

// Reads a non-negative whole number that fits an int from the named column. Anything else,
// including an empty field or trailing characters, throws with the file, column and text.
int wholeField(const CsvTable& table, const std::vector<std::string>& row, const std::string& column) {
  const std::string& text = row[table.column(column)];
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || value < 0 || value > 2147483647L)
    throw ToolError(table.file + ": " + column + " '" + text + "' is not a whole number");
  return static_cast<int>(value);
}

// Reads a float from the named column. "nan" and "inf" are accepted, as strtof reads them, and the
// plot leaves out points with such values.
float floatField(const CsvTable& table, const std::vector<std::string>& row, const std::string& column) {
  const std::string& text = row[table.column(column)];
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size())
    throw ToolError(table.file + ": " + column + " '" + text + "' is not a number");
  return value;
}

namespace {

// A search parameter as the legend names it, and the cost modes that use it.
struct LegendParameter {
  // `column` is the CSV column the value is read from, `name` the text shown for it; `uses` tells
  // whether a mode depends on the parameter, so that a curve is not labelled with a value that has
  // no effect on it.
  const char* column;
  const char* name;
  bool (*uses)(const std::string& mode);
};
bool usesAlpha(const std::string& mode) { return mode == "MUL" || mode == "ADAPMUL"; }
bool usesBeta(const std::string& mode) { return mode == "ADAP"; }
bool usesAll(const std::string&) { return true; }
// The order here is the order in which parameters appear in the legend and in the shared caption.
const LegendParameter kLegendParameters[] = {{"alpha", "\xCE\xB1", usesAlpha},
                                             {"beta", "\xCE\xB2", usesBeta},
                                             {"I", "I", usesAll},
                                             {"B", "B", usesAll},
                                             {"P", "P", usesAll},
                                             {"InitPL", "InitPL", usesAll},
                                             {"Eps", "Eps", usesAll}};
// The keys that may stand before '=' in a label made from settings. They are the column names of
// the table above, so a new parameter belongs in both.
const char* const kSearchKeys[] = {"alpha", "beta", "I", "B", "P", "InitPL", "Eps"};

// Whether `label` is the one the tool makes from the settings: the mode and
// the key=value items given.
bool madeFromSettings(const std::string& label, const std::string& mode) {
  // The label must start with the mode and go on only with " key=value" items. With mode "MUL",
  // "MUL B=2" passes, while "MULTI" fails at the 'T', where a space is required.
  if (label.compare(0, mode.size(), mode) != 0) return false;
  std::size_t at = mode.size();
  while (at < label.size()) {
    if (label[at] != ' ') return false;
    // The last item has no space after it; find then returns npos and the minimum takes the end of
    // the label instead.
    const std::size_t end = std::min(label.find(' ', at + 1), label.size());
    const std::string item = label.substr(at + 1, end - at - 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = item.substr(0, equals);
    if (std::find(std::begin(kSearchKeys), std::end(kSearchKeys), key) == std::end(kSearchKeys)) return false;
    at = end;
  }
  return true;
}

}  // namespace

// Shortens the legend: a parameter that differs between the searches is written at each curve, one
// with a single value moves into a shared caption text. Labels the user chose, OMP and tables
// lacking a needed column keep the labels as they are.
LegendNames legendNames(const CsvTable& table, const std::vector<std::string>& labels) {
  LegendNames names;
  names.legend = labels;
  if (!table.hasColumn("label") || !table.hasColumn("mode")) return names;
  for (const LegendParameter& p : kLegendParameters)
    if (!table.hasColumn(p.column)) return names;
  // The first row of each configuration.
  std::vector<const std::vector<std::string>*> rowOf(labels.size(), nullptr);
  const std::size_t labelColumn = table.column("label");
  for (const std::vector<std::string>& row : table.rows)
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (rowOf[i] == nullptr && row[labelColumn] == labels[i]) rowOf[i] = &row;
  const std::size_t modeColumn = table.column("mode");
  std::vector<bool> searched(labels.size(), false);  // A* curves named from their settings
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A label without a row has no settings to read. OMP is not one of the A* searches, so it
    // keeps its name.
    if (rowOf[i] == nullptr || labels[i] == "OMP") continue;
    if (!madeFromSettings(labels[i], (*rowOf[i])[modeColumn])) continue;
    searched[i] = true;
    names.legend[i] = "A* " + (*rowOf[i])[modeColumn];
  }
  std::vector<std::string> shared;
  for (const LegendParameter& p : kLegendParameters) {
    const std::size_t column = table.column(p.column);
    // Distinct values are compared as text, just as the table holds them, so "0.5" and "0.50"
    // would count as two.
    std::set<std::string> values;
    std::set<std::string> modes;
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (searched[i] && p.uses((*rowOf[i])[modeColumn])) {
        values.insert((*rowOf[i])[column]);
        modes.insert((*rowOf[i])[modeColumn]);
      }
    if (values.empty()) continue;
    // With B = 2 on every curve and P = 1 and 3, the caption gets "B = 2" and the curves get ", P
    // = 1" and ", P = 3". A parameter that only some modes use also names the modes present, as it
    // does not hold for all curves.
    if (values.size() == 1) {
      std::string text = std::string(p.name) + " = " + *values.begin();
      if (p.uses != usesAll) {
        std::string which;
        for (const std::string& m : modes) which += (which.empty() ? "" : ", ") + m;
        text += " (" + which + ")";
      }
      shared.push_back(text);
      continue;
    }
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (searched[i] && p.uses((*rowOf[i])[modeColumn]))
        names.legend[i] += std::string(", ") + p.name + " = " + (*rowOf[i])[column];
  }
  // Two labels can stand for the same settings and would then share a legend name. In that case
  // all the full labels come back, and the shared text stays empty because it is only put together
  // after this check.
  if (std::set<std::string>(names.legend.begin(), names.legend.end()).size() < labels.size()) {
    names.legend = labels;
    return names;
  }
  for (const std::string& text : shared) names.shared += (names.shared.empty() ? "A*: " : ", ") + text;
  return names;
}

namespace {
double nmseField(const CsvTable& table, const std::vector<std::string>& row, const std::string& column) {
  return static_cast<double>(floatField(table, row, column));
}
}  // namespace

// Draws both plots from the settings record and the table alone and returns them as (file name,
// SVG text) pairs; nothing is written here.
std::vector<std::pair<std::string, std::string>> sweepPlots(const SweepSettingsFile& settings, const CsvTable& table) {
  std::vector<KCurve> curves;
  const std::size_t labelColumn = table.column("label");
  // Tables written before the quartiles were measured: the median alone;
  // before the median, the average.
  const bool quartiles = table.hasColumn("q1_nmse") && table.hasColumn("q3_nmse");
  const bool median = table.hasColumn("median_nmse");
  for (const std::vector<std::string>& row : table.rows) {
    const std::string& label = row[labelColumn];
    // Curves are kept in order of first appearance in the table, which fixes their colour and
    // marker. A vector is searched rather than a map because a map would sort them by label.
    auto curve = std::find_if(curves.begin(), curves.end(), [&](const KCurve& c) { return c.label == label; });
    if (curve == curves.end()) {
      curves.push_back(KCurve{label, {}, {}, {}, {}});
      // push_back may move the curves in memory, so the iterator has to be taken anew.
      curve = curves.end() - 1;
    }
    const double K = wholeField(table, row, "K");
    const int vectors = wholeField(table, row, "vectors");
    const int exact = wholeField(table, row, "exact");
    // Keeps the division below from meeting zero and the rate from passing 100%.
    if (vectors < 1 || exact > vectors)
      throw ToolError(table.file + ": " + std::to_string(exact) + " exact of " + std::to_string(vectors) + " vectors");
    const RateInterval interval = wilsonInterval(exact, vectors);
    curve->rate.emplace_back(K, 100.0 * exact / vectors);
    curve->interval.emplace_back(100.0 * interval.low, 100.0 * interval.high);
    // The median is preferred; a table without that column falls back to the average, and the
    // title and axis label below follow the same choice.
    curve->nmse.emplace_back(K, nmseField(table, row, median ? "median_nmse" : "avg_nmse"));
    if (quartiles) curve->quartiles.emplace_back(nmseField(table, row, "q1_nmse"), nmseField(table, row, "q3_nmse"));
  }
  std::vector<std::string> labels;
  for (const KCurve& c : curves) labels.push_back(c.label);
  const LegendNames names = legendNames(table, labels);

  const auto subtitle = settings.find("subtitle");
  PlotSpec layout;
  layout.subtitle = subtitle == settings.end() ? std::string() : subtitle->second;
  layout.xLabel = "K (non-zeros per vector)";
  layout.caption = names.shared;

  PlotSpec rate = layout;
  const std::string success = successOfSettings(settings);
  rate.title = success.empty() ? "Exact recovery rate with Wilson 95% intervals"
                               : "Recovery rate (" + success + ") with Wilson 95% intervals";
  rate.yLabel = success.empty() ? "exactly recovered vectors" : "recovered vectors (" + success + ")";
  // A fixed range, so that plots of different sweeps can be compared by eye; it takes effect
  // because yMin is below yMax.
  rate.yMin = 0.0;
  rate.yMax = 100.0;
  rate.yUnit = "%";
  rate.dodge = true;
  std::vector<PlotSeries> rateSeries, nmseSeries;
  // Index i serves both lists, since the legend names were made from labels in curve order.
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const KCurve& c = curves[i];
    PlotSeries series;
    series.label = names.legend[i];
    series.points = c.rate;
    series.ranges = c.interval;
    rateSeries.push_back(std::move(series));
    PlotSeries errors;
    errors.label = names.legend[i];
    errors.points = c.nmse;
    errors.band = c.quartiles;
    nmseSeries.push_back(std::move(errors));
  }
  PlotSpec nmse = layout;
  // Errors can span many decades. A log axis has no place for an NMSE of exactly 0, so such a
  // point is left out and counted in the caption.
  nmse.logY = true;
  if (median) {
    nmse.title = quartiles ? "Median NMSE with the interquartile range" : "Median normalized mean squared error";
    nmse.yLabel = "median NMSE (log scale)";
  } else {
    nmse.title = "Average normalized mean squared error";
    nmse.yLabel = "average NMSE (log scale)";
  }
  return {{"exact.svg", renderLinePlot(rate, rateSeries)}, {"nmse.svg", renderLinePlot(nmse, nmseSeries)}};
}

// Refuses output names that lead to the same file, where one output would overwrite another.
// Throws before anything has been written.
void checkSweepOutputFiles(const std::string& folder, const std::vector<std::string>& names) {
  const std::filesystem::path dir(folder);
  std::vector<NamedFile> outputs;
  for (const std::string& name : names) outputs.push_back({(dir / name).string(), (dir / name).string()});
  const FileClash clash = findOutputClash(outputs, {});
  if (clash) throw ToolError(clash.output->path + " names the same file as " + clash.other->path);
}

// The files a sweep leaves in its folder. The two SVG names are those sweepPlots returns, so a
// change there must be made here too.
void checkSweepOutputFiles(const std::string& folder) {
  checkSweepOutputFiles(folder, {"results.csv", "exact.svg", "nmse.svg", "sweep-settings.txt"});
}

// Writes a finished sweep to a folder. The name check comes first so that a clash leaves the
// folder untouched, and the plots come last, after the settings and every row have been written.
// The command is recorded as empty.
void writeSweepOutputs(const std::string& folder, const SweepOptions& options,
                       const std::vector<PointResult>& results) {
  checkSweepOutputFiles(folder);
  writeSweepSettings(folder, sweepSettingsFile(options, ""));
  ResultsFile file(folder, sweepCsvHeader());
  for (const PointResult& r : results) file.append(sweepCsvRow(options, r));
  replotFolder(folder);
}

}  // namespace zentrik::tools
