#include "tools/sweep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "io/same_file.h"
#include "io/shown_text.h"
#include "numerics/evaluation.h"
#include "numerics/vector_kernels.h"
#include "zentrik/recovery.h"
#include "tools/random.h"
#include "tools/svg_plot.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

// Purpose tag of the per-K problem seeds (the generator's own streams use 1 to 3).
constexpr std::uint64_t kSweepPointStream = 0x5357454550ULL;

int parseWhole(const std::string& range, const std::string& part) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(part.c_str(), &end, 10);
  if (part.empty() || end != part.c_str() + part.size())
    throw ToolError("--K " + shownToken(range) + ": '" + shownToken(part) +
                    "' is not a whole number (expected FIRST:LAST[:STEP])");
  if (errno == ERANGE || value < -1000000000L || value > 1000000000L)
    throw ToolError("--K " + shownToken(range) + ": '" + shownToken(part) + "' is out of range (K up to 1000000000)");
  return static_cast<int>(value);
}

std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string problemDescription(const SweepOptions& o) {
  std::string text = "N = " + std::to_string(o.problem.N) + ", M = " + std::to_string(o.problem.M) + ", " +
                     std::to_string(o.problem.count) + " vectors per K; " + dictionaryKindName(o.problem.dictionary) +
                     (o.problem.unitNorm ? " unit-norm" : "") + (o.problem.multiDictionary ? " per-vector" : "") +
                     " dictionary, " + coefficientKindName(o.problem.coefficients) + " coefficients";
  if (o.problem.snrDecibels) text += ", SNR " + format("%g", *o.problem.snrDecibels) + " dB";
  return text + ", seed " + std::to_string(o.problem.seed);
}

std::vector<PlotSeries> seriesOf(const SweepOptions& options, const std::vector<PointResult>& results,
                                 double (*value)(const PointResult&)) {
  std::vector<PlotSeries> series;
  for (const SearchSettings& s : options.searches) {
    PlotSeries curve;
    curve.label = s.label;
    for (const PointResult& r : results)
      if (r.label == s.label) curve.points.emplace_back(r.K, value(r));
    series.push_back(std::move(curve));
  }
  return series;
}

void writeText(const std::string& path, const std::string& text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) {
    const int error = errno;
    throw ToolError("cannot write " + path + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  }
}

}  // namespace

std::vector<int> parseKRange(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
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
  if (step < 1) throw ToolError("--K " + shownToken(text) + ": the step must be at least 1");
  if (first < 1) throw ToolError("--K " + shownToken(text) + ": K must be at least 1");
  if (last < first) throw ToolError("--K " + shownToken(text) + ": the last K is smaller than the first");
  std::vector<int> ks;
  for (long k = first; k <= last; k += step) ks.push_back(static_cast<int>(k));
  return ks;
}

std::vector<SearchSettings> sweepConfigurations(const std::vector<SearchSettings>& requested) {
  std::vector<SearchSettings> all{ompSettings()};
  all.insert(all.end(), requested.begin(), requested.end());
  return all;
}

void checkSweepOptions(const SweepOptions& o) {
  if (o.ks.empty()) throw ToolError("--K gives no sparsity to sweep");
  if (o.searches.empty()) throw ToolError("no search configuration to run");
  if (o.jobs < 1) throw ToolError("--jobs must be at least 1");
  ProblemOptions largest = o.problem;
  largest.K = *std::max_element(o.ks.begin(), o.ks.end());
  checkProblemOptions(largest);
  const int smallestK = *std::min_element(o.ks.begin(), o.ks.end());
  std::set<std::string> labels;
  for (const SearchSettings& s : o.searches) {
    if (!labels.insert(s.label).second)
      throw ToolError("two configurations are labelled '" + shownToken(s.label) + "'; give one its own label=...");
    checkSearchSettings(s, smallestK, o.problem.N, o.problem.M);
  }
}

std::uint64_t pointSeed(std::uint64_t sweepSeed, int K) {
  return deriveSeed(deriveSeed(sweepSeed, kSweepPointStream), static_cast<std::uint64_t>(K));
}

ProblemOptions pointProblemOptions(const SweepOptions& options, int K) {
  ProblemOptions p = options.problem;
  p.K = K;
  p.seed = pointSeed(options.problem.seed, K);
  return p;
}

PointResult searchPoint(const Problem& problem, int K, const SearchSettings& settings,
                        const std::function<bool()>& interrupted) {
  const int N = problem.N;
  const int M = problem.M;
  auto dictionaryOf = [&](int vector) { return Dictionary(DictionaryView::atomAfterAtom(problem.dictionaryFor(vector), M, N)); };
  const DictionarySource source =
      problem.multiDictionary ? DictionarySource::eachVector(M, N, [&](std::int32_t vector, Dictionary& out) {
        out = dictionaryOf(vector);
        return true;
      })
                              : DictionarySource::single(dictionaryOf(0));

  PointResult result;
  result.label = settings.label;
  result.K = K;
  result.vectors = problem.count;
  std::vector<float> error(static_cast<std::size_t>(N));
  std::vector<float> nmse(static_cast<std::size_t>(problem.count));
  std::int64_t totals[5] = {0, 0, 0, 0, 0};
  double seconds = 0.0;
  BatchOptions batchOptions;
  batchOptions.interrupted = interrupted;
  const BatchResult batch =
      recoverBatch(atSparsity(settings, K), source, VectorsView{problem.measurements.data(), M, 1}, problem.count,
               batchOptions, OutputView{}, nullptr, [&](const CommittedVector& v) {
                 const VectorOutcome& o = v.outcome;
                 if (o.stop == StopReason::NotStarted)
                   throw ToolError("search '" + settings.label + "' could not start on vector " +
                                   std::to_string(v.index) + " at K = " + std::to_string(K) + ": " + v.messages);
                 seconds += o.seconds;
                 const float* target = problem.target(v.index);
                 nmse[static_cast<std::size_t>(v.index)] = normalizedSquaredError(N, target, v.x, error.data());
                 if (isExactReconstruction(N, target, v.x)) ++result.exact;
                 totals[0] += o.iterations;
                 totals[1] += o.equivalent;
                 totals[2] += o.added;
                 totals[3] += o.ignored;
                 totals[4] += o.replaced;
                 return true;
               });
  result.finished = batch.end == BatchEnd::Complete;
  if (!result.finished) return result;
  result.averageNmse = vectorSum(problem.count, nmse.data()) / static_cast<float>(problem.count);
  result.averageSeconds = seconds / problem.count;
  for (int c = 0; c < 5; ++c) result.averageCounters[c] = static_cast<double>(totals[c]) / problem.count;
  return result;
}

std::vector<PointResult> runSweep(const SweepOptions& options, const std::function<void(int, int)>& progress) {
  checkSweepOptions(options);
  const int configurations = static_cast<int>(options.searches.size());
  const int kCount = static_cast<int>(options.ks.size());
  const int total = configurations * kCount;

  // The problem of each K, made by the first task that needs it and released
  // after the last one is done with it.
  struct KSlot {
    std::once_flag made;
    std::shared_ptr<const Problem> problem;
    std::atomic<int> remaining{0};
  };
  std::vector<KSlot> slots(static_cast<std::size_t>(kCount));
  for (KSlot& slot : slots) slot.remaining = configurations;

  // Largest K first: those points take longest, so the tail of the run is short.
  std::vector<int> order(static_cast<std::size_t>(total));
  for (int t = 0; t < total; ++t) order[t] = t;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return a / configurations > b / configurations; });

  std::vector<PointResult> results(static_cast<std::size_t>(total));
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex reportMutex;
  int done = 0;
  std::exception_ptr failure;

  auto work = [&]() {
    for (;;) {
      const int n = next.fetch_add(1);
      if (n >= total || stop) return;
      if (options.interrupted && options.interrupted()) {
        stop = true;
        return;
      }
      const int task = order[static_cast<std::size_t>(n)];
      const int kIndex = task / configurations;
      const int c = task % configurations;
      KSlot& slot = slots[static_cast<std::size_t>(kIndex)];
      try {
        const int K = options.ks[static_cast<std::size_t>(kIndex)];
        std::call_once(slot.made, [&]() {
          slot.problem = std::make_shared<const Problem>(generateProblem(pointProblemOptions(options, K)));
        });
        std::shared_ptr<const Problem> problem = slot.problem;
        PointResult r = searchPoint(*problem, K, options.searches[static_cast<std::size_t>(c)], options.interrupted);
        r.problemSeed = pointSeed(options.problem.seed, K);
        results[static_cast<std::size_t>(c) * kCount + kIndex] = std::move(r);
        problem.reset();
        if (slot.remaining.fetch_sub(1) == 1) slot.problem.reset();
        std::lock_guard<std::mutex> lock(reportMutex);
        ++done;
        if (progress) progress(done, total);
      } catch (...) {
        std::lock_guard<std::mutex> lock(reportMutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        return;
      }
    }
  };

  const int jobs = std::min(options.jobs, total);
  if (jobs <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
  }
  if (failure) std::rethrow_exception(failure);
  results.erase(std::remove_if(results.begin(), results.end(), [](const PointResult& r) { return !r.finished; }),
                results.end());
  return results;
}

std::string resultsCsv(const std::vector<PointResult>& results) {
  std::string csv =
      "label,K,vectors,exact,exact_rate,avg_nmse,avg_time_s,avg_iterations,avg_equivalent,avg_added,avg_ignored,"
      "avg_replaced,problem_seed\n";
  for (const PointResult& r : results) {
    csv += csvField(r.label) + "," + std::to_string(r.K) + "," + std::to_string(r.vectors) + "," +
           std::to_string(r.exact) + "," + format("%.6g", static_cast<double>(r.exact) / r.vectors) + "," +
           format("%.9g", r.averageNmse) + "," + format("%.6g", r.averageSeconds);
    for (double c : r.averageCounters) csv += "," + format("%.6g", c);
    csv += "," + std::to_string(r.problemSeed) + "\n";
  }
  return csv;
}

std::string exactRatePlot(const SweepOptions& options, const std::vector<PointResult>& results) {
  PlotSpec layout;
  layout.title = "Exact recovery rate";
  layout.subtitle = problemDescription(options);
  layout.xLabel = "K (non-zeros per vector)";
  layout.yLabel = "exactly recovered vectors";
  layout.yMin = 0.0;
  layout.yMax = 100.0;
  layout.yUnit = "%";
  return renderLinePlot(layout, seriesOf(options, results, [](const PointResult& r) {
                          return 100.0 * r.exact / r.vectors;
                        }));
}

std::string nmsePlot(const SweepOptions& options, const std::vector<PointResult>& results) {
  PlotSpec layout;
  layout.title = "Average normalized mean squared error";
  layout.subtitle = problemDescription(options);
  layout.xLabel = "K (non-zeros per vector)";
  layout.yLabel = "average NMSE (log scale)";
  layout.logY = true;
  return renderLinePlot(layout, seriesOf(options, results, [](const PointResult& r) {
                          return static_cast<double>(r.averageNmse);
                        }));
}

void checkSweepOutputFiles(const std::string& folder) {
  const std::filesystem::path dir(folder);
  std::vector<NamedFile> outputs;
  for (const char* name : {"results.csv", "exact.svg", "nmse.svg"})
    outputs.push_back({(dir / name).string(), (dir / name).string()});
  const FileClash clash = findOutputClash(outputs, {});
  if (clash) throw ToolError(clash.output->path + " names the same file as " + clash.other->path);
}

void writeSweepOutputs(const std::string& folder, const SweepOptions& options,
                       const std::vector<PointResult>& results) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw ToolError("cannot create the folder " + folder + (error ? ": " + error.message() : std::string()));
  checkSweepOutputFiles(folder);
  const std::filesystem::path dir(folder);
  writeText((dir / "results.csv").string(), resultsCsv(results));
  writeText((dir / "exact.svg").string(), exactRatePlot(options, results));
  writeText((dir / "nmse.svg").string(), nmsePlot(options, results));
}

}  // namespace zentrik::tools
