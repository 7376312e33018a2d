/*
 * Runs search configurations over the points of a phase grid and turns their results into a table,
 * plots and notes. A task number is point * C + configuration, with C configurations, and the
 * scheduling, skipping and row functions share that numbering. checkPhaseOptions comes first;
 * runSweepTasks then calls back to compute, help or skip tasks. A computed point is a
 * PhasePointWork that helpers find through a shared map, with its own mutex over the vectors
 * handed out and recorded. The plots are made from the table and its settings, not from results in
 * memory.
 */
#include "tools/phase_sweep.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "io/shown_text.h"
#include "tools/svg_plot.h"
#include "tools/sweep.h"
#include "tools/tool_error.h"
#include "zentrik/errors.h"
#include "zentrik/evaluation.h"
#include "zentrik/memory.h"
#include "zentrik/recovery.h"
#include "zentrik/theory.h"

namespace zentrik::tools {
namespace {

// The theoretical curve drawn on phase.svg and written beside it.
const char* const kL1TheoryLabel =
    "\xE2\x84\x93"
    "1 theory (Gaussian)";
const char* const kL1TheoryFile = "l1-theory.csv";
// 48 equal steps give 49 points; when the table has a single delta, phasePlots uses one point
// instead.
constexpr int kL1TheorySteps = 48;

// The other functions divide by this count, so the list must not be empty; checkPhaseOptions
// refuses an empty one.
int configurationCount(const PhaseOptions& o) { return static_cast<int>(o.searches.size()); }

// Configurations vary fastest: with three of them, task 7 is point 7 / 3 = 2 with configuration 7
// % 3 = 1. The reference points into the options, which must outlive it.
const PhasePoint& pointOf(const PhaseOptions& o, int task) {
  return o.grid.points[static_cast<std::size_t>(task / configurationCount(o))];
}

std::string description(const PhaseOptions& o) {
  std::string text = "N = " + std::to_string(o.problem.N) + ", " + std::to_string(o.problem.count) +
                     " vectors per point; " + dictionaryKindName(o.problem.dictionary) +
                     (o.problem.unitNorm ? " unit-norm" : "") + (o.problem.multiDictionary ? " per-vector" : "") +
                     " dictionary, " + coefficientKindName(o.problem.coefficients) + " coefficients";
  if (o.problem.snrDecibels) text += ", SNR " + formatNumber("%g", *o.problem.snrDecibels) + " dB";
  return text + ", seed " + std::to_string(o.problem.seed);
}

// A file-name form of a label.
std::string fileLabel(const std::string& label) {
  // Different labels can end up alike: "a b" and "a/b" both give "a_b". The functions that build
  // file names number such repeats.
  std::string out;
  for (char c : label) {
    const bool keep =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '=' || c == '+';
    out += keep ? c : '_';
  }
  return out;
}

double numberField(const CsvTable& table, const std::vector<std::string>& row, const std::string& column) {
  const std::string& text = row[table.column(column)];
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The empty field needs its own test: strtod reads nothing from it and stops at its end, so it
  // would otherwise pass as 0.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    throw ToolError(table.file + ": " + column + " '" + text + "' is not a number");
  return value;
}

// One table row as the plots use it. The indices are positions in the axes of PhaseTable, which
// hold just the ratios found in the table, so they can differ from the indices of the PhaseGrid.
struct PhaseRow {
  int deltaIndex = 0;
  int rhoIndex = 0;
  double delta = 0.0;  // the grid's nominal values, as the heat maps' columns and rows
  double rho = 0.0;
  double rate = 0.0;                  // 0 for a skipped point
  RateInterval interval{-1.0, -1.0};  // Wilson 95%; none for a skipped point
  bool skipped = false;
};

struct PhaseConfiguration {
  std::string label;
  std::vector<PhaseRow> rows;
};

// Distinct values of a ratio column, ascending, with their texts.
std::vector<std::string> axisTexts(const CsvTable& table, const std::string& column) {
  std::map<double, std::string> values;
  const std::size_t index = table.column(column);
  // The map orders the texts by their number, and emplace keeps the first text met for each
  // number.
  for (const std::vector<std::string>& row : table.rows) values.emplace(numberField(table, row, column), row[index]);
  std::vector<std::string> texts;
  for (const auto& [value, text] : values) texts.push_back(text);
  return texts;
}

// The points of one delta, rho ascending.
std::vector<PhaseRow> columnOf(const PhaseConfiguration& c, int deltaIndex) {
  std::vector<PhaseRow> column;
  for (const PhaseRow& r : c.rows)
    if (r.deltaIndex == deltaIndex) column.push_back(r);
  // halfCrossing reads its points as rho ascending, while the table's rows may come in another
  // order.
  std::sort(column.begin(), column.end(), [](const PhaseRow& a, const PhaseRow& b) { return a.rhoIndex < b.rhoIndex; });
  return column;
}

// The configurations of a phase table in the order it first names them,
// with the grid's delta and rho texts, ascending.
struct PhaseTable {
  std::vector<std::string> deltas;
  std::vector<std::string> rhos;
  std::vector<PhaseConfiguration> configurations;
  // Sets the top of the y axis in the transition plot.
  double largestRho = 0.0;
};

// Builds both axes before it reads the rows, because a row's indices are positions in them.
// Configurations are told apart by label alone, and a status other than "searched" or "skipped" is
// an error.
PhaseTable readPhaseTable(const CsvTable& table) {
  PhaseTable t;
  t.deltas = axisTexts(table, "delta");
  t.rhos = axisTexts(table, "rho");
  const std::size_t labelColumn = table.column("label");
  const std::size_t deltaColumn = table.column("delta");
  const std::size_t rhoColumn = table.column("rho");
  const std::size_t statusColumn = table.column("status");
  for (const std::vector<std::string>& row : table.rows) {
    const std::string& label = row[labelColumn];
    auto c = std::find_if(t.configurations.begin(), t.configurations.end(),
                          [&](const PhaseConfiguration& p) { return p.label == label; });
    if (c == t.configurations.end()) {
      t.configurations.push_back(PhaseConfiguration{label, {}});
      // push_back may have moved the elements, so the iterator is taken anew.
      c = t.configurations.end() - 1;
    }
    PhaseRow r;
    r.deltaIndex = static_cast<int>(std::find(t.deltas.begin(), t.deltas.end(), row[deltaColumn]) - t.deltas.begin());
    r.rhoIndex = static_cast<int>(std::find(t.rhos.begin(), t.rhos.end(), row[rhoColumn]) - t.rhos.begin());
    const int N = wholeField(table, row, "N");
    const int M = wholeField(table, row, "M");
    // Called for its check of the field; the plots do not use K.
    wholeField(table, row, "K");
    if (N < 1 || M < 1) throw ToolError(table.file + ": N and M must be at least 1");
    r.delta = numberField(table, row, "delta");
    r.rho = numberField(table, row, "rho");
    t.largestRho = std::max(t.largestRho, r.rho);
    if (row[statusColumn] == "skipped") {
      r.skipped = true;
    } else if (row[statusColumn] == "searched") {
      const int vectors = wholeField(table, row, "vectors");
      const int exact = wholeField(table, row, "exact");
      // Keeps the division below from having a zero divisor and the rate from passing 1. The rate
      // is taken over the vectors searched, which a stopping rule can leave below the planned
      // count.
      if (vectors < 1 || exact > vectors)
        throw ToolError(table.file + ": " + std::to_string(exact) + " exact of " + std::to_string(vectors) +
                        " vectors");
      r.rate = static_cast<double>(exact) / vectors;
      r.interval = wilsonInterval(exact, vectors);
    } else {
      throw ToolError(table.file + ": status '" + row[statusColumn] + "' is neither searched nor skipped");
    }
    c->rows.push_back(r);
  }
  return t;
}

// legend[i] names configurations[i], so it needs an entry for each of them. Points, marks and band
// get one entry per delta together and stay parallel. The lower bounds fall under 50% no later
// than the rates and the upper bounds no sooner, so each band pair runs from the smaller rho to
// the larger.
std::vector<PlotSeries> transitionCurves(const PhaseTable& t, const std::vector<std::string>& legend) {
  std::vector<PlotSeries> curves;
  for (std::size_t i = 0; i < t.configurations.size(); ++i) {
    const PhaseConfiguration& c = t.configurations[i];
    PlotSeries curve;
    curve.label = legend[i];
    for (int d = 0; d < static_cast<int>(t.deltas.size()); ++d) {
      const std::vector<PhaseRow> column = columnOf(c, d);
      // A table need not hold this delta for every configuration; the curve then has no point
      // there.
      if (column.empty()) continue;
      // A skipped point recovered nothing: its rate and both bounds are 0.
      std::vector<std::pair<double, double>> rates, lows, highs;
      for (const PhaseRow& r : column) {
        rates.emplace_back(r.rho, r.rate);
        lows.emplace_back(r.rho, r.skipped ? 0.0 : r.interval.low);
        highs.emplace_back(r.rho, r.skipped ? 0.0 : r.interval.high);
      }
      const HalfCrossing middle = halfCrossing(rates);
      curve.points.emplace_back(column.front().delta, middle.rho);
      curve.marks.push_back(middle.where);
      curve.band.emplace_back(halfCrossing(lows).rho, halfCrossing(highs).rho);
    }
    curves.push_back(std::move(curve));
  }
  return curves;
}

}  // namespace

// Interpolates between the last rate at or above 50% and the first below it: (0.2, 0.9) and (0.3,
// 0.4) give 0.2 + 0.4 / 0.5 * 0.1 = 0.28. The divisor is above 0, as one rate is at least 0.5 and
// the other is less. NaN stands for two cases: the first rate is already below, or none is.
double halfRateRho(const std::vector<std::pair<double, double>>& rates) {
  for (std::size_t j = 0; j < rates.size(); ++j) {
    if (rates[j].second >= 0.5) continue;
    if (j == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto [rhoAbove, above] = rates[j - 1];
    const auto [rhoBelow, below] = rates[j];
    return rhoAbove + (above - 0.5) / (above - below) * (rhoBelow - rhoAbove);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// Testing the first rate beforehand settles one meaning of halfRateRho's NaN, so a NaN after it
// means that the rates stay at or above 50%. Both cases put the point at the end of the range it
// left by and mark it, so that the plot can show the direction.
HalfCrossing halfCrossing(const std::vector<std::pair<double, double>>& rates) {
  if (rates.empty()) return {std::numeric_limits<double>::quiet_NaN(), PointMark::Plain};
  if (rates.front().second < 0.5) return {rates.front().first, PointMark::BelowRange};
  const double rho = halfRateRho(rates);
  if (std::isnan(rho)) return {rates.back().first, PointMark::AboveRange};
  return {rho, PointMark::Plain};
}

std::vector<PlotSeries> phaseTransitionCurves(const CsvTable& table) {
  const PhaseTable t = readPhaseTable(table);
  std::vector<std::string> labels;
  for (const PhaseConfiguration& c : t.configurations) labels.push_back(c.label);
  return transitionCurves(t, labels);
}

// Goes through all points and configurations before a search starts, so that a combination that
// cannot run ends the sweep at once and not midway.
void checkPhaseOptions(const PhaseOptions& o) {
  if (o.grid.points.empty()) throw ToolError("the --delta and --rho ranges give no grid point");
  if (o.searches.empty()) throw ToolError("no search configuration to run");
  if (o.jobs < 1) throw ToolError("--jobs must be at least 1");
  if (o.skipAfterZero < 0) throw ToolError("--skip-after-zero must be 0 (never skip) or more");
  if (o.maxIterations < 0) throw ToolError("--max-iterations must be 0 (no limit) or more");
  // Written as a negated comparison so that NaN fails it too.
  if (!(o.maxMemory >= 0.0) || !std::isfinite(o.maxMemory))
    throw ToolError("--max-memory must be a number of bytes, 0 (no limit) or more");
  for (const PhasePoint& p : o.grid.points) checkProblemOptions(phaseProblemOptions(o, p));
  std::set<std::string> labels;
  for (const LabelledSettings& s : o.searches) {
    // The table, the summary and the plots tell configurations apart by label, so two with the
    // same one would be merged.
    if (!labels.insert(s.label).second)
      throw ToolError("two configurations are labelled '" + s.label + "'; give one its own label=...");
    for (const PhasePoint& p : o.grid.points) checkSearchSettings(s, p.K, o.grid.N, p.M);
  }
  if (o.maxMemory > 0.0) {
    // Every point must fit its share with one search at a time, before any is searched.
    const double share = phasePointLimits(o).memoryLimit;
    for (const LabelledSettings& s : o.searches)
      for (const PhasePoint& p : o.grid.points) {
        try {
          // The plan itself is dropped: the call is made for the MemoryLimitExceeded it throws
          // when even one search at a time does not fit.
          planBatchMemory(atSparsity(s, p.K), p.M, o.grid.N, 1, o.problem.count, o.problem.multiDictionary, share);
        } catch (const MemoryLimitExceeded& e) {
          throw ToolError("--max-memory " + formatNumber("%.0f", o.maxMemory) + " gives each of the " +
                          std::to_string(o.jobs) + " points in flight " + formatNumber("%.0f", share) +
                          " bytes, but '" + s.label + "' at M = " + std::to_string(p.M) +
                          ", K = " + std::to_string(p.K) + " needs " + formatNumber("%.0f", e.estimate().bytes) +
                          " with one search at a time: raise --max-memory or lower --jobs");
        }
      }
  }
}

PointLimits phasePointLimits(const PhaseOptions& o) {
  PointLimits limits;
  limits.stopping = o.stopping;
  limits.maxIterations = o.maxIterations;
  limits.success = o.success;
  // Points in flight divide the memory equally: 8e9 bytes and 4 jobs give 2e9 to each. 0 stays 0,
  // meaning no limit.
  limits.memoryLimit = o.maxMemory > 0.0 ? o.maxMemory / std::max(1, o.jobs) : 0.0;
  return limits;
}

ProblemOptions phaseProblemOptions(const PhaseOptions& o, const PhasePoint& point) {
  ProblemOptions p = o.problem;
  p.N = o.grid.N;
  p.M = point.M;
  p.K = point.K;
  p.seed = phasePointSeed(o.problem.seed, point.M, point.K);
  return p;
}

// Lists the tasks, the order to start them in and, with skipping on, the task each one follows.
// That is the same configuration at the previous rho of the same delta: with two configurations,
// task 5 (point 2, configuration 1) follows task 3. -1 marks the first rho of a delta.
SweepSchedule phaseSchedule(const PhaseOptions& o) {
  const int C = configurationCount(o);
  SweepSchedule schedule;
  schedule.tasks = static_cast<int>(o.grid.points.size()) * C;
  if (o.skipAfterZero > 0) {
    schedule.after.assign(static_cast<std::size_t>(schedule.tasks), -1);
    // Comparing neighbours is enough because the grid keeps the points of a delta together, rho
    // ascending.
    for (std::size_t p = 1; p < o.grid.points.size(); ++p)
      if (o.grid.points[p].deltaIndex == o.grid.points[p - 1].deltaIndex)
        for (int c = 0; c < C; ++c)
          schedule.after[p * static_cast<std::size_t>(C) + static_cast<std::size_t>(c)] =
              static_cast<int>(p - 1) * C + c;
  }
  // The costliest points first: delta descending (a point's vectors cost
  // more the larger M), rho ascending within a delta, as the skip decisions
  // come. The cheap small-delta points then fill the end of the run.
  std::vector<std::size_t> points(o.grid.points.size());
  for (std::size_t p = 0; p < points.size(); ++p) points[p] = p;
  // Points of one delta compare as equal, so the sort must be stable to keep their rho order.
  std::stable_sort(points.begin(), points.end(), [&o](std::size_t a, std::size_t b) {
    return o.grid.points[a].deltaIndex > o.grid.points[b].deltaIndex;
  });
  for (std::size_t p : points)
    for (int c = 0; c < C; ++c) schedule.startOrder.push_back(static_cast<int>(p) * C + c);
  return schedule;
}

namespace {

// The most vectors a share of a point's work holds: few, so that a helper
// joins soon and a point that stops has little searched past its end, and
// enough for the searches side by side on a thread.
constexpr int kVectorsPerShare = 8;

// What one vector of a point gave, as its row needs it.
struct VectorRecord {
  // Set for a result and for an error alike: the vector can be taken in its turn.
  bool done = false;
  bool exact = false;
  bool overBudget = false;
  bool stalled = false;
  float nmse = 0.0f;
  double seconds = 0.0;
  // Iterations, equivalent, added, ignored and replaced, in the order of the table's average
  // columns.
  std::int64_t counters[5] = {0, 0, 0, 0, 0};
  std::exception_ptr error;  // the search of this vector failed (or the batch before it)
};

// One point's search, shared out in runs of consecutive vectors: the thread
// computing the point and any helper each search a share at a time as its
// own batch, and the point takes the records in vector order, so the
// stopping rule reads the same sequence whoever searched what. A share
// searched past the vector the point stopped at is dropped.
class PhasePointWork {
 public:
  // `threads` (may be empty): how many threads the point may count on now,
  // its own and helpers (1 when empty).
  PhasePointWork(const PhaseOptions& o, int task, const std::function<bool()>& cancelled,
                 std::function<int()> threads = {})
      : cancelled_(cancelled),
        threads_(std::move(threads)),
        point_(pointOf(o, task)),
        settings_(o.searches[static_cast<std::size_t>(task % configurationCount(o))]),
        problemOptions_(phaseProblemOptions(o, point_)),
        problem_(generateProblem(problemOptions_)),
        limits_(phasePointLimits(o)),
        records_(static_cast<std::size_t>(problem_.count)) {
    const int M = problem_.M;
    const int N = problem_.N;
    try {
      // One dictionary for the whole point is built here once and used by each share; per-vector
      // dictionaries are made inside searchVectors as the batch asks for them.
      if (!problem_.multiDictionary)
        shared_ = Dictionary(DictionaryView::atomAfterAtom(problem_.dictionaryFor(0), M, N));
    } catch (...) { rethrow(std::current_exception()); }
  }

  // Searches one share on the calling thread. No share goes past the
  // vectors the point is sure to need, and those are split among the
  // threads it may count on: a vector searched past where the point stops
  // would be thrown away, and on a busy run it takes a core from a vector
  // that counts.
  HelpResult searchShare() {
    int first = 0, count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // NothingLeft is final for this point. NothingYet below means that no further vector is
      // certain to be needed at the moment, which can change as results are counted.
      if (ended_ || handedOut_ >= problem_.count) return HelpResult::NothingLeft;
      first = handedOut_;
      // Called with mutex_ held. In runPhaseSweep the function locks the list of points, so the
      // order is the point's lock first and then the list's; taking them the other way round could
      // deadlock.
      const int threads = threads_ ? std::max(1, threads_()) : 1;
      const int needed = neededVectors();
      if (first >= needed) return HelpResult::NothingYet;
      // The last term splits what is still needed, rounded up. Under the default rule with nothing
      // counted yet, 9 vectors are needed if the point has at least as many, so with 4 threads the
      // first share is (9 + 3) / 4 = 3 vectors; with one thread it is capped at 8.
      count = std::min({kVectorsPerShare, problem_.count - first, (needed - first + threads - 1) / threads});
      // Claimed before the lock is released, so that no two threads search the same vector.
      handedOut_ += count;
    }
    // The search fills a buffer of its own without holding the lock, and the records are copied
    // over under it afterwards.
    std::vector<VectorRecord> share(static_cast<std::size_t>(count));
    std::exception_ptr error;
    int committed = 0;
    try {
      // The count can fall short without an error when over() turns true during the batch; the
      // vectors left out then stay not done.
      committed = searchVectors(first, count, share);
    } catch (...) { error = std::current_exception(); }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int j = 0; j < count; ++j) {
        VectorRecord& record = records_[static_cast<std::size_t>(first + j)];
        if (j < committed) {
          record = share[static_cast<std::size_t>(j)];
        } else {
          // Not searched (the point ended, or a search failed): an error
          // stands for the vectors from the failed one on.
          record.error = error;
          record.done = error != nullptr;
        }
      }
    }
    // result() may be waiting for the first vector of this share.
    recorded_.notify_all();
    return HelpResult::Helped;
  }

  // The point's row: shares searched here until the point is decided, the
  // helpers' shares waited for in order.
  PointResult result() {
    struct EndShares {  // helpers start no share once the point is over, whatever ends it
      PhasePointWork& work;
      ~EndShares() {
        std::lock_guard<std::mutex> lock(work.mutex_);
        work.ended_ = true;
      }
    } endShares{*this};
    PointResult result;
    result.label = settings_.label;
    result.N = problem_.N;
    result.M = problem_.M;
    result.K = point_.K;
    // The planned count for now; it is replaced by the number counted once the loop ends, so a
    // cancelled result still holds the plan.
    result.vectors = problem_.count;
    result.problemSeed = problemOptions_.seed;
    std::vector<float> nmse;
    nmse.reserve(static_cast<std::size_t>(problem_.count));
    std::int64_t totals[5] = {0, 0, 0, 0, 0};
    double seconds = 0.0;
    int taken = 0;
    bool ruled = false;
    // Each pass counts vector number `taken`, searches a share, or waits. The number moves on only
    // when a record has been counted, so the rule sees vectors 0, 1, 2 and so on whatever order
    // the shares finish in.
    while (taken < problem_.count && !ruled) {
      if (cancelled_ && cancelled_()) return result;  // not finished
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!records_[static_cast<std::size_t>(taken)].done) {
          if (handedOut_ < problem_.count) {
            // searchShare locks the same mutex, which a thread must not lock twice.
            lock.unlock();
            if (searchShare() == HelpResult::Helped) continue;
            lock.lock();
            // The record may have come in while the lock was released; without this look the wait
            // could begin after its notification had already gone.
            if (records_[static_cast<std::size_t>(taken)].done) continue;
          }
          // Wait for the helper holding this vector.
          recorded_.wait_for(lock, std::chrono::milliseconds(20));
          // The wait above is limited to 20 ms, so the loop gets back to the cancellation test,
          // and to searchShare when more vectors have become needed, even if no share finishes.
          continue;
        }
      }
      // Records are written once, before `done`, and read here only after.
      const VectorRecord& record = records_[static_cast<std::size_t>(taken)];
      // An error counts when its vector's turn comes. If the rule stops the point at an earlier
      // vector, the error is dropped with the rest of the share.
      if (record.error) rethrow(record.error);
      if (!record.done) continue;
      seconds += record.seconds;
      nmse.push_back(record.nmse);
      if (record.stalled) ++result.stalled;
      // Being over budget outranks being exact: such a vector counts as not recovered, though its
      // error, time and counters still enter the averages.
      if (record.overBudget)
        ++result.overBudget;
      else if (record.exact)
        ++result.exact;
      for (int c = 0; c < 5; ++c) totals[c] += record.counters[c];
      ++taken;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Published together under the lock for neededVectors and recoveredSoFar, which other
        // threads can reach; the loop itself works on its local copies.
        taken_ = taken;
        exact_ = result.exact;
      }
      const PointStop stop = stoppingDecision(limits_.stopping, result.exact, taken);
      if (stop != PointStop::Count) {
        result.stop = static_cast<int>(stop);
        ruled = true;
      }
    }
    result.finished = true;
    // From here the averages divide by the vectors counted, not by the planned number.
    result.vectors = taken;
    result.averageNmse = vectorSum(taken, nmse.data()) / static_cast<float>(taken);
    result.medianNmse = median(nmse);
    result.averageSeconds = seconds / taken;
    for (int c = 0; c < 5; ++c) result.averageCounters[c] = static_cast<double>(totals[c]) / taken;
    return result;
  }

  // Of the vectors the point has counted so far, how many were recovered;
  // its final count is at least that.
  int recoveredSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exact_;
  }

 private:
  // Takes a copy because it sorts, and needs at least one value. An even count gives the mean of
  // the middle two: 1, 2, 4, 8 gives 3.
  static float median(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    if (values.size() % 2 == 1) return values[half];
    return (values[half - 1] + values[half]) * 0.5f;
  }

  // The messages searchPoint gives for a search out of memory.
  [[noreturn]] void rethrow(const std::exception_ptr& error) const {
    // Rewords memory failures so that they name K and the configuration. Other exceptions match no
    // handler here and pass through unchanged. The pointer must not be null.
    const std::string where =
        " searching K = " + std::to_string(point_.K) + " with '" + shownToken(settings_.label) + "'";
    try {
      std::rethrow_exception(error);
    } catch (const AllocationFailure& failure) {
      throw ToolError("out of memory" + where + ": " + std::to_string(failure.bytes) +
                      " bytes requested (N = " + std::to_string(problem_.N) + ", M = " + std::to_string(problem_.M) +
                      ", " + std::to_string(problem_.count) + " vectors)");
    } catch (const std::bad_alloc&) {
      throw ToolError("out of memory" + where + " (N = " + std::to_string(problem_.N) +
                      ", M = " + std::to_string(problem_.M) + ", " + std::to_string(problem_.count) +
                      " vectors): lower --N, --M, --count or --jobs");
    }
  }

  // Vectors first ... first+count-1 as one batch on this thread, into
  // `share`; the vectors committed (all, unless the point ended meanwhile).
  int searchVectors(int first, int count, std::vector<VectorRecord>& share) {
    const int M = problem_.M;
    const int N = problem_.N;
    const DictionarySource source =
        problem_.multiDictionary ? DictionarySource::eachVector(M, N,
                                                                [this, first, M, N](std::int32_t v, Dictionary& out) {
                                                                  // The batch counts its vectors from 0, so `first` is
                                                                  // added to find the vector's own dictionary in the
                                                                  // problem.
                                                                  out = Dictionary(DictionaryView::atomAfterAtom(
                                                                      problem_.dictionaryFor(first + v), M, N));
                                                                  return true;
                                                                })
                                 : DictionarySource::single(shared_);
    // Working space for scoreVector, one float per atom, reused for each vector of the share.
    std::vector<float> error(static_cast<std::size_t>(N));
    BatchRequest request;
    request.settings = pointSearchSettings(settings_, point_.K, limits_);
    request.dictionaries = source;
    // Vector 0 of the batch is vector `first` of the point; indices that come back from the batch
    // need the same shift before they meet the problem's data.
    request.Y = VectorsView{problem_.measurement(first), M, 1};
    request.count = count;
    // Lets a batch end early when the point has been decided or cancelled, since its remaining
    // vectors would be dropped.
    request.options.interrupted = [this]() { return over(); };
    request.options.memoryLimit = limits_.memoryLimit;
    int committed = 0;
    request.onCommitted = [&](const CommittedVector& v) {
      const VectorOutcome& outcome = v.outcome;
      const int index = first + v.index;
      // Treated as an error and not as a failed recovery, which would lower the rate for a vector
      // that was not searched.
      if (outcome.stop == StopReason::NotStarted)
        throw ToolError("search '" + settings_.label + "' could not start on vector " + std::to_string(index) +
                        " at K = " + std::to_string(point_.K));
      VectorRecord& record = share[static_cast<std::size_t>(v.index)];
      const VectorScore score = scoreVector(request.settings, N, point_.K, problem_.target(index), v.x, outcome,
                                            limits_.success, error.data());
      record.nmse = score.nmse;
      record.overBudget = score.overBudget;
      record.exact = score.success;
      record.stalled = score.stalled;
      record.seconds = outcome.seconds;
      record.counters[0] = outcome.iterations;
      record.counters[1] = outcome.equivalent;
      record.counters[2] = outcome.added;
      record.counters[3] = outcome.ignored;
      record.counters[4] = outcome.replaced;
      record.done = true;
      // Relies on vectors being committed in index order from 0, so that the last index plus one
      // is the number of records filled.
      committed = v.index + 1;
      // The answer tells the batch whether to go on after this vector.
      return !over();
    };
    try {
      recoverBatch(request);
    } catch (const VectorSearchError& e) {
      // Named by its vector of the point, not of the share.
      const std::string text = e.what();
      // The text before the first ": " is cut off, as the new exception is given the index counted
      // from the start of the point. A text without a colon is kept whole.
      const std::size_t colon = text.find(": ");
      throw VectorSearchError(first + e.vector(), e.bytes(), e.outOfMemory(),
                              colon == std::string::npos ? text : text.substr(colon + 2));
    }
    return committed;
  }

  // How many vectors the point is sure to search: it cannot stop before
  // the one at which the vectors after the taken ones, all recovered or all
  // not, would first stop it. Searched beyond it, a share may be dropped.
  int neededVectors() const {
    // Without a rule the point runs through all its vectors, so all are needed from the start.
    if (!limits_.stopping.on) return problem_.count;
    // The caller holds mutex_, which guards taken_ and exact_. The two extremes are tried for each
    // n: all further vectors fail, or all succeed. Under the default rule and nothing taken, n = 8
    // stops neither way and n = 9 stops both, so 9 is returned.
    for (int n = taken_ + 1; n < problem_.count; ++n) {
      const int more = n - taken_;
      if (stoppingDecision(limits_.stopping, exact_, n) != PointStop::Count ||
          stoppingDecision(limits_.stopping, exact_ + more, n) != PointStop::Count)
        return n;
    }
    return problem_.count;
  }

  // Whether the point needs no more vectors: decided, failed, cancelled.
  bool over() {
    {
      // Locks mutex_ itself, so it must not be called with that lock held. The lock is released
      // before cancelled_ is asked, so the caller's function does not run under it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return true;
    }
    return cancelled_ && cancelled_();
  }

  const std::function<bool()> cancelled_;
  const std::function<int()> threads_;
  // This and settings_ refer into the PhaseOptions given to the constructor, which must outlive
  // the work.
  const PhasePoint& point_;
  const LabelledSettings& settings_;
  // Members are initialised in the order they are declared, so this has to stand before problem_,
  // which is generated from it.
  const ProblemOptions problemOptions_;
  // Not changed after construction, so that shares on several threads can read it without a lock.
  const Problem problem_;
  const PointLimits limits_;
  Dictionary shared_;

  std::mutex mutex_;
  std::condition_variable recorded_;
  int handedOut_ = 0;  // vectors 0 ... handedOut_-1 are in shares
  int taken_ = 0;      // vectors the point has counted, in order
  int exact_ = 0;      // of them recovered
  // Set when result() ends, however it ends. searchShare then hands out nothing more, and over()
  // tells the running batches to stop.
  bool ended_ = false;
  std::vector<VectorRecord> records_;  // written under mutex_
};

}  // namespace

// Computes a task without helpers: no thread function is given, so a share is split for one
// thread, and all of it is searched by the caller.
PointResult phaseTaskResult(const PhaseOptions& o, int task, const std::function<bool()>& cancelled) {
  PhasePointWork work(o, task, cancelled);
  return work.result();
}

// Walks back over the same configuration at smaller rhos of the same delta and counts points
// without a recovery. A skipped point counts as one, so skipping goes on to the end of the delta
// once it has begun: with a limit of 2 and recoveries of 5, 0 and 0, the fourth point is skipped
// and then the fifth. The results of the points walked over must be final.
bool phaseTaskSkipped(const PhaseOptions& o, int task, const std::vector<PointResult>& results) {
  if (o.skipAfterZero <= 0) return false;
  const int C = configurationCount(o);
  const int deltaIndex = pointOf(o, task).deltaIndex;
  int zeros = 0;
  for (int before = task - C; before >= 0 && zeros < o.skipAfterZero; before -= C) {
    // Tasks of the next smaller delta come just before in the numbering, and their failures say
    // nothing about this delta.
    if (pointOf(o, before).deltaIndex != deltaIndex) break;
    const PointResult& r = results[static_cast<std::size_t>(before)];
    if (!r.skipped && r.exact > 0) break;
    ++zeros;
  }
  return zeros >= o.skipAfterZero;
}

// True when the task will be searched whatever the unfinished points before it give, so work on it
// need not wait for them. False means not known yet, or that it will be skipped.
bool phaseTaskCertain(const PhaseOptions& o, int task, const std::vector<PointResult>& results,
                      const std::function<TaskState(int)>& state, const std::function<int(int)>& recoveredSoFar) {
  if (o.skipAfterZero <= 0) return true;
  const int C = configurationCount(o);
  const int deltaIndex = pointOf(o, task).deltaIndex;
  // The points phaseTaskSkipped reads: the skipAfterZero before it at this delta.
  int read = 0;
  for (int before = task - C; before >= 0 && read < o.skipAfterZero; before -= C) {
    if (pointOf(o, before).deltaIndex != deltaIndex) break;
    const TaskState s = state(before);
    // A result is read only for a finished task. For one in progress the number recovered so far
    // is asked for instead.
    if (s == TaskState::Finished) {
      const PointResult& r = results[static_cast<std::size_t>(before)];
      if (!r.skipped && r.exact > 0) return true;
    } else if (s == TaskState::Wanted && recoveredSoFar && recoveredSoFar(before) > 0) {
      return true;  // its count only grows
    }
    ++read;
  }
  // With fewer earlier points than the limit, the run of zeros cannot get long enough: with a
  // limit of 3, the second rho of a delta has one point before it and is certain.
  return read < o.skipAfterZero;
}

// Fills in what identifies the point, its seed included, so that the row of a skipped point still
// tells which problem it stands for.
PointResult phaseSkippedResult(const PhaseOptions& o, int task) {
  const PhasePoint& point = pointOf(o, task);
  PointResult r;
  r.label = o.searches[static_cast<std::size_t>(task % configurationCount(o))].label;
  r.N = o.grid.N;
  r.M = point.M;
  r.K = point.K;
  r.problemSeed = phasePointSeed(o.problem.seed, point.M, point.K);
  r.skipped = true;
  return r;
}

SweepRun runPhaseSweep(const PhaseOptions& o, const std::function<void(int, const PointResult&)>& finished,
                       const std::function<void(int, int)>& progress) {
  checkPhaseOptions(o);
  // The points being computed, for the workers that help them.
  std::mutex mutex;
  // Shared ownership: a helper that took a point from the list keeps it alive while it searches,
  // even after the point has been computed and removed.
  std::map<int, std::shared_ptr<PhasePointWork>> inFlight;
  SweepCallbacks callbacks;
  callbacks.compute = [&](int task, const std::function<bool()>& cancelled) {
    // The threads a point may count on: the jobs shared among the points in
    // flight, but all of them for the costliest (largest M K, the first in
    // task order among equals). A point's vectors are decided in order, a
    // few at a time, so the costliest one is what holds up the end of a run
    // unless its few are split finest.
    const auto threads = [&, task]() {
      std::lock_guard<std::mutex> lock(mutex);
      const auto cost = [&o](int t) {
        const PhasePoint& p = pointOf(o, t);
        return static_cast<long long>(p.M) * p.K;
      };
      // With 8 jobs and 3 points in flight the costliest may count on 8 threads and each other on
      // 8 / 3 = 2. More points than jobs gives 0, which searchShare raises to 1.
      for (const auto& other : inFlight)
        if (cost(other.first) > cost(task) || (cost(other.first) == cost(task) && other.first < task))
          return o.jobs / std::max<int>(1, static_cast<int>(inFlight.size()));
      return o.jobs;
    };
    // The problem is drawn before the list is locked, so that other points and helpers are not
    // held up by it.
    const auto work = std::make_shared<PhasePointWork>(o, task, cancelled, threads);
    {
      std::lock_guard<std::mutex> lock(mutex);
      inFlight[task] = work;
    }
    // Removes the point on a normal return and on an exception alike. It is declared after `work`
    // and so destroyed before it, which means that erasing the entry does not destroy the point
    // under the list's lock.
    struct Unlist {
      std::mutex& mutex;
      std::map<int, std::shared_ptr<PhasePointWork>>& inFlight;
      int task;
      ~Unlist() {
        std::lock_guard<std::mutex> lock(mutex);
        inFlight.erase(task);
      }
    } unlist{mutex, inFlight, task};
    return work->result();
  };
  callbacks.help = [&](int task) {
    std::shared_ptr<PhasePointWork> work;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto found = inFlight.find(task);
      // The pointer is copied and the lock released before searchShare runs, because that call
      // comes back to this mutex through the point's thread function and would otherwise lock it
      // twice.
      if (found != inFlight.end()) work = found->second;
    }
    // Not listed yet: its problem is still being drawn (once the point is
    // done, the runner asks no more).
    return work == nullptr ? HelpResult::NothingYet : work->searchShare();
  };
  callbacks.skip = [&o](int task, const std::vector<PointResult>& results) {
    return phaseTaskSkipped(o, task, results);
  };
  callbacks.certain = [&](int task, const std::vector<PointResult>& results,
                          const std::function<TaskState(int)>& state) {
    const auto recovered = [&](int before) {
      std::shared_ptr<PhasePointWork> work;
      {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = inFlight.find(before);
        if (found != inFlight.end()) work = found->second;
      }
      // Read without the list's lock: a point's own lock is taken before it.
      return work == nullptr ? 0 : work->recoveredSoFar();
    };
    return phaseTaskCertain(o, task, results, state, recovered);
  };
  callbacks.skipped = [&o](int task) { return phaseSkippedResult(o, task); };
  callbacks.finished = finished;
  callbacks.progress = progress;
  return runSweepTasks(phaseSchedule(o), callbacks, o.jobs, o.interrupted);
}

// phaseCsvRow writes its fields in this order, so the two must change together. readPhaseTable and
// the plots look columns up by these names, so renaming one breaks the reading of the table.
std::string phaseCsvHeader() {
  return "label,mode,alpha,beta,I,B,P,InitPL,Eps,N,M,K,delta,rho,vectors,exact,rate,wilson_low,wilson_high,avg_nmse,"
         "median_nmse,avg_time_s,avg_iterations,avg_equivalent,avg_added,avg_ignored,avg_replaced,problem_seed,"
         "status\n";
}

namespace {
// Whether the table has the stop and over_budget columns.
bool boundedPoints(const PhaseOptions& o) { return o.stopping.on || o.maxIterations > 0; }
}  // namespace

std::string phaseCsvHeader(const PhaseOptions& o) {
  std::string header = phaseCsvHeader();
  // size() - 1 is the place of the closing newline, so the two columns follow status on the same
  // line.
  if (boundedPoints(o)) header.insert(header.size() - 1, ",stop,over_budget");
  return header;
}

std::string phaseSummary(const PhaseOptions& o, const std::vector<PointResult>& results) {
  std::string text;
  for (const LabelledSettings& s : o.searches) {
    int searched = 0, skipped = 0;
    // Matching by label gives each configuration its own points because checkPhaseOptions keeps
    // the labels unique.
    for (const PointResult& r : results)
      if (r.label == s.label) (r.skipped ? skipped : searched) += 1;
    text += s.label + ": " + std::to_string(searched) + " points searched, " + std::to_string(skipped) + " skipped\n";
  }
  return text;
}

// Looks for configurations that stall on more than half of the vectors at points where another one
// does clearly better, and writes one note for each. The results must be in task order, since
// results[point * C + c] is taken as configuration c at that point.
std::string phaseStalledNotes(const PhaseOptions& o, const std::vector<PointResult>& results) {
  const int C = configurationCount(o);
  std::string text;
  for (int c = 0; c < C; ++c) {
    const LabelledSettings& search = o.searches[static_cast<std::size_t>(c)];
    if (!stalledNoteApplies(search)) continue;
    int searched = 0, points = 0;
    std::int64_t stalled = 0, vectors = 0;
    // Only whole groups of C results are read, so an incomplete last point is left out.
    for (std::size_t point = 0; (point + 1) * C <= results.size(); ++point) {
      const PointResult& r = results[point * C + c];
      if (r.skipped || !r.finished || r.vectors < 1) continue;
      ++searched;
      if (!(2 * r.stalled > r.vectors)) continue;
      // Another configuration beats this one when its lower bound lies above this one's upper
      // bound; two intervals that merely touch or overlap do not count.
      const RateInterval own = wilsonInterval(r.exact, r.vectors);
      bool beaten = false;
      for (int other = 0; other < C && !beaten; ++other) {
        const PointResult& b = results[point * C + other];
        beaten = other != c && !b.skipped && b.finished && b.vectors > 0 &&
                 wilsonInterval(b.exact, b.vectors).low > own.high;
      }
      if (!beaten) continue;
      ++points;
      stalled += r.stalled;
      vectors += r.vectors;
    }
    // One point, or a few of many, is what chance gives among the grid's
    // comparisons.
    const bool enough = points >= 2 && 10 * points >= searched;
    // Enough means at least two points and at least a tenth of the finished ones: with 40
    // searched, 4 are needed. The counts passed on cover the beaten points alone.
    const std::string note = enough ? stalledSearchNote(stalled, vectors, search.settings.epsilon) : std::string();
    if (!note.empty())
      text += "zentrik-sweep: '" + search.label + "': at " + std::to_string(points) + " of " +
              std::to_string(searched) +
              " points another configuration recovered clearly more (95% intervals apart); there " + note + "\n";
  }
  return text;
}

std::string phaseCsvRow(const PhaseOptions& o, int task, const PointResult& r) {
  const PhasePoint& point = pointOf(o, task);
  const LabelledSettings& s = o.searches[static_cast<std::size_t>(task % configurationCount(o))];
  // delta and rho are written as the grid's own texts and not as M / N and K / M after rounding;
  // readPhaseTable finds a row's place on the axes by these texts.
  std::string row = csvField(s.label) + "," + searchSettingsCsvFields(s) + "," + std::to_string(o.grid.N) + "," +
                    std::to_string(point.M) + "," + std::to_string(point.K) + "," +
                    o.grid.deltas[static_cast<std::size_t>(point.deltaIndex)].text() + "," +
                    o.grid.rhos[static_cast<std::size_t>(point.rhoIndex)].text() + ",";
  if (r.skipped) {
    // Keeps the columns of a point without results empty, so that problem_seed and status stay in
    // their places.
    row += ",,,,,,,,,,,,,";  // vectors ... avg_replaced
  } else {
    // Needs at least one vector, as the rate below divides by their number.
    const RateInterval interval = wilsonInterval(r.exact, r.vectors);
    row += std::to_string(r.vectors) + "," + std::to_string(r.exact) + "," +
           formatNumber("%.6g", static_cast<double>(r.exact) / r.vectors) + "," + formatNumber("%.6g", interval.low) +
           "," + formatNumber("%.6g", interval.high) + "," + formatNumber("%.9g", r.averageNmse) + "," +
           formatNumber("%.9g", r.medianNmse) + "," + formatNumber("%.6g", r.averageSeconds);
    for (double c : r.averageCounters) row += "," + formatNumber("%.6g", c);
    row += ",";
  }
  row += std::to_string(r.problemSeed) + "," + (r.skipped ? "skipped" : "searched");
  // The same test as in phaseCsvHeader, so that rows and header have the same number of columns.
  if (boundedPoints(o)) {
    if (r.skipped)
      row += ",,";
    else
      row += std::string(",") + pointStopName(static_cast<PointStop>(r.stop)) + "," + std::to_string(r.overBudget);
  }
  return row + "\n";
}

// Keeps with the table what the plots need to know about the run. The entries added below are
// present only when their option is in use, and phasePlots takes a missing early_stop,
// max_iterations or snr as not in use.
SweepSettingsFile phaseSettingsFile(const PhaseOptions& o, const std::string& command) {
  SweepSettingsFile settings = {{"kind", "phase"},
                                {"subtitle", description(o)},
                                {"skip_after_zero", std::to_string(o.skipAfterZero)},
                                {"command", command}};
  if (o.stopping.on) settings["early_stop"] = stoppingRuleText(o.stopping);
  if (o.maxIterations > 0) settings["max_iterations"] = std::to_string(o.maxIterations);
  if (o.success.criterion != SuccessCriterion::Exact) settings["success"] = successTestName(o.success);
  if (o.problem.snrDecibels) settings["snr"] = formatNumber("%g", *o.problem.snrDecibels);
  return settings;
}

namespace {

// "3.2e-3": two significant digits, the exponent without padding.
std::string compactNumber(double value) {
  if (value == 0.0) return "0";
  std::string text = formatNumber("%.1e", value);
  const std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  // 0.00032 prints as "3.2e-04" and becomes "3.2e-4"; 0.002 prints as "2.0e-03" and loses its ".0"
  // to become "2e-3"; 1.5 has exponent 0 and stays "1.5".
  if (mantissa.size() > 2 && mantissa.compare(mantissa.size() - 2, 2, ".0") == 0) mantissa.erase(mantissa.size() - 2);
  const int exponent = std::atoi(text.c_str() + e + 1);
  return exponent == 0 ? mantissa : mantissa + "e" + std::to_string(exponent);
}

// The median-NMSE heat map of each configuration of a sweep of noisy
// problems, on a log colour scale of whole decades around the medians of
// every configuration (one scale for all, so that the maps compare).
std::vector<std::string> nmseHeatMaps(const SweepSettingsFile& settings, const CsvTable& table, const PhaseTable& phase,
                                      const std::string& snr) {
  const auto subtitle = settings.find("subtitle");
  const auto skipAfter = settings.find("skip_after_zero");
  const std::size_t labelColumn = table.column("label");
  const std::size_t statusColumn = table.column("status");
  std::map<std::string, std::vector<double>> medians;  // per label, in row order of its searched points
  std::map<std::string, std::set<std::string>> epsilons;
  // Starts the wrong way round, so that low > high afterwards means that no positive median was
  // found and the default decades stay.
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (const std::vector<std::string>& row : table.rows) {
    epsilons[row[labelColumn]].insert(row[table.column("Eps")]);
    // A skipped row has an empty median_nmse field, which numberField would refuse.
    if (row[statusColumn] != "searched") continue;
    const double median = numberField(table, row, "median_nmse");
    if (median < 0.0)
      throw ToolError(table.file + ": median_nmse '" + row[table.column("median_nmse")] + "' is negative");
    medians[row[labelColumn]].push_back(median);
    // Zero has no logarithm and must not set the scale.
    if (median > 0.0) {
      low = std::min(low, median);
      high = std::max(high, median);
    }
  }
  // Whole decades; a zero median is drawn at the bottom of the scale.
  int lowDecade = -4, highDecade = 0;
  if (low <= high) {
    // Medians from 3e-5 to 2e-2 have logarithms -4.52 and -1.70 and give the decades -5 to -1. The
    // 1e-9 keeps an exact power of ten from slipping into the next decade through rounding.
    lowDecade = static_cast<int>(std::floor(std::log10(low) + 1e-9));
    highDecade = static_cast<int>(std::ceil(std::log10(high) - 1e-9));
    // At least one decade, because positions and ticks divide by the number of decades.
    if (highDecade <= lowDecade) highDecade = lowDecade + 1;
  }
  const int decades = highDecade - lowDecade;
  std::vector<HeatMapTick> ticks;
  // An eighth of the decades, rounded up: 20 decades give a step of 27 / 8 = 3 and labels at 0, 3
  // and on to 18.
  const int tickStep = (decades + 7) / 8;  // at most nine labels
  for (int d = 0; d <= decades; d += tickStep)
    ticks.push_back(HeatMapTick{static_cast<double>(d) / decades, "1e" + std::to_string(lowDecade + d)});
  const auto position = [&](double median) {
    if (!(median > 0.0)) return 0.0;
    // On a scale from 1e-5 to 1e-1, a median of 1e-3 lies at (-3 + 5) / 4 = 0.5. The clamp takes
    // up what the 1e-9 allowance leaves outside the ends.
    return std::clamp((std::log10(median) - lowDecade) / decades, 0.0, 1.0);
  };

  std::vector<std::string> maps;
  for (const PhaseConfiguration& c : phase.configurations) {
    HeatMapSpec layout;
    layout.title = "Median NMSE: " + c.label;
    layout.subtitle = subtitle == settings.end() ? std::string() : subtitle->second;
    layout.xLabel = "\xCE\xB4 = M / N (undersampling)";
    layout.yLabel = "\xCF\x81 = K / M (sparsity)";
    layout.barLabel = "median NMSE of the vectors (log scale)";
    layout.columns = phase.deltas;
    layout.rows = phase.rhos;
    layout.barTicks = ticks;
    std::vector<HeatMapCell> cells;
    std::set<std::pair<int, int>> filled;
    int skipped = 0;
    std::size_t next = 0;
    const std::vector<double>& values = medians[c.label];
    for (const PhaseRow& r : c.rows) {
      HeatMapCell cell{r.deltaIndex, r.rhoIndex, 0.0, r.skipped};
      filled.insert({r.deltaIndex, r.rhoIndex});
      if (r.skipped) {
        cell.blank = true;
        ++skipped;
      } else {
        // `next` moves on searched rows alone. These are the rows that filled `values`, and both
        // lists follow the order of the table, so each cell gets its own median.
        const double median = values[next++];
        cell.value = position(median);
        cell.text = compactNumber(median);
        cell.tooltip = "median NMSE " + formatNumber("%.3g", median) + ", recovered " +
                       std::to_string(static_cast<int>(std::lround(100.0 * r.rate))) + "%";
      }
      cells.push_back(cell);
    }
    // Eps as the table gives it, and whether it is the noise level of the SNR.
    const float noiseEps = noiseLevelEpsilon(std::strtod(snr.c_str(), nullptr));
    std::string epsText;
    // The noise level is recognised by comparing texts, so the table's Eps has to be written just
    // as shortestFloat writes that number.
    for (const std::string& e : epsilons[c.label]) {
      const double value = std::strtod(e.c_str(), nullptr);
      epsText += (epsText.empty() ? "" : ", ") + formatNumber("%.3g", value) +
                 (e == shortestFloat(noiseEps) ? " (the noise level)" : "");
    }
    std::string caption =
        "cells: median NMSE ||x\xCC\x82 \xE2\x88\x92 x||\xC2\xB2 / ||x||\xC2\xB2 of the point's vectors; SNR " + snr +
        " dB, Eps " + epsText;
    std::string marks;
    if (skipped > 0)
      marks = "\xC3\x97: " + std::to_string(skipped) + " points not searched (" +
              (skipAfter == settings.end() ? std::string("several") : skipAfter->second) +
              " consecutive \xCF\x81 with no exact recovery)";
    // Grid points dropped as repeats have no row, so fewer cells than deltas times rhos means that
    // the map has gaps to explain.
    if (filled.size() < phase.deltas.size() * phase.rhos.size())
      marks += std::string(marks.empty() ? "" : "; ") + "blank: the grid point repeats an earlier (M, K)";
    if (!marks.empty()) caption += "\n" + marks;
    layout.caption = caption;
    maps.push_back(renderHeatMap(layout, cells));
  }
  return maps;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> phasePlots(const SweepSettingsFile& settings, const CsvTable& table,
                                                            const std::vector<PlotSeries>& references) {
  // The plots are collected as the heat maps in configuration order, the theory points, phase.svg
  // and, for noisy problems, the NMSE maps. The first group gets its names at the end by index, so
  // nothing may be inserted before it.
  const PhaseTable phase = readPhaseTable(table);
  const std::vector<std::string>& deltas = phase.deltas;
  const std::vector<std::string>& rhos = phase.rhos;
  const std::vector<PhaseConfiguration>& configurations = phase.configurations;
  const auto subtitle = settings.find("subtitle");
  const auto skipAfter = settings.find("skip_after_zero");
  const auto earlyStop = settings.find("early_stop");
  const auto maxIterations = settings.find("max_iterations");
  // The rule and the budget the points were searched with.
  std::string bounds;
  if (earlyStop != settings.end()) {
    // The settings hold the rule as text, so the caption shows the values with which the table was
    // made.
    const StoppingRule rule = parseStoppingRule(earlyStop->second);
    const auto percent = [](double v) { return formatNumber("%g", 100.0 * v) + "%"; };
    bounds = "cells: rate, 95% interval\na point stops once its interval lies below " + percent(rule.low) +
             " or above " + percent(rule.high);
    if (rule.precision > 0.0) bounds += ", or excludes 50% with a half-width under " + percent(rule.precision);
  }
  if (maxIterations != settings.end())
    bounds += std::string(bounds.empty() ? "" : "\n") + "a vector over " + maxIterations->second +
              " iterations counts as not recovered";
  std::vector<std::pair<std::string, std::string>> plots;
  for (const PhaseConfiguration& c : configurations) {
    HeatMapSpec layout;
    layout.title = "Exact recovery rate: " + c.label;
    layout.subtitle = subtitle == settings.end() ? std::string() : subtitle->second;
    layout.xLabel = "\xCE\xB4 = M / N (undersampling)";
    layout.yLabel = "\xCF\x81 = K / M (sparsity)";
    layout.barLabel = successOfSettings(settings).empty() ? "exactly recovered vectors"
                                                          : "recovered vectors (" + successOfSettings(settings) + ")";
    layout.columns = deltas;
    layout.rows = rhos;
    std::vector<HeatMapCell> cells;
    std::set<std::pair<int, int>> filled;
    int skipped = 0;
    for (const PhaseRow& r : c.rows) {
      // A skipped point passes on its bounds of -1, which mark that it has no interval.
      cells.push_back(HeatMapCell{r.deltaIndex, r.rhoIndex, r.rate, r.skipped, r.interval.low, r.interval.high});
      filled.insert({r.deltaIndex, r.rhoIndex});
      skipped += r.skipped ? 1 : 0;
    }
    std::string caption;
    if (skipped > 0)
      caption = "\xC3\x97: " + std::to_string(skipped) + " points not searched after " +
                (skipAfter == settings.end() ? std::string("several") : skipAfter->second) +
                " consecutive \xCF\x81 with no exact recovery, drawn as 0";
    if (filled.size() < deltas.size() * rhos.size())
      caption += std::string(caption.empty() ? "" : "\n") + "blank: the grid point repeats an earlier (M, K)";
    if (!bounds.empty()) caption += std::string(caption.empty() ? "" : "\n") + bounds;
    layout.caption = caption;
    plots.emplace_back(std::string(), renderHeatMap(layout, cells));
  }

  std::vector<std::string> labels;
  for (const PhaseConfiguration& c : configurations) labels.push_back(c.label);
  const LegendNames names = legendNames(table, labels);
  std::vector<PlotSeries> curves = transitionCurves(phase, names.legend);
  bool above = false, below = false;
  for (const PlotSeries& curve : curves)
    for (PointMark mark : curve.marks) {
      above = above || mark == PointMark::AboveRange;
      below = below || mark == PointMark::BelowRange;
    }
  // The theoretical l1 transition over the grid's delta range, as a
  // reference line, and its points beside the figure.
  double lowDelta = HUGE_VAL, highDelta = -HUGE_VAL;
  // The references are not in `curves` yet, so the range comes from the table alone. A table
  // without rows leaves the limits crossed over and the theory curve empty.
  for (const PlotSeries& curve : curves)
    for (const auto& point : curve.points) {
      lowDelta = std::min(lowDelta, point.first);
      highDelta = std::max(highDelta, point.first);
    }
  std::vector<std::pair<double, double>> theory;
  std::string theoryCsv = "delta,rho\n";
  if (lowDelta <= highDelta) {
    const int steps = highDelta > lowDelta ? kL1TheorySteps : 0;
    for (int i = 0; i <= steps; ++i) {
      // The last step takes highDelta itself, so that rounding does not end the line short of the
      // range or past it.
      const double delta = i == steps ? highDelta : lowDelta + (highDelta - lowDelta) * i / steps;
      const double rho = l1PhaseTransitionRho(std::min(1.0, std::max(0.0, delta)));
      theory.emplace_back(delta, rho);
      theoryCsv += formatNumber("%.6g", delta) + "," + formatNumber("%.6g", rho) + "\n";
    }
  }
  curves.push_back(referenceCurve(kL1TheoryLabel, std::move(theory)));
  for (const PlotSeries& reference : references) curves.push_back(reference);

  PlotSpec layout;
  layout.title = successOfSettings(settings).empty()
                     ? "Phase transition: 50% exact recovery"
                     : "Phase transition: 50% recovery (" + successOfSettings(settings) + ")";
  layout.subtitle = subtitle == settings.end() ? std::string() : subtitle->second;
  layout.xLabel = "\xCE\xB4 = M / N (undersampling)";
  layout.yLabel = "\xCF\x81 = K / M where half the vectors are recovered";
  layout.yMin = 0.0;
  // Rounds the largest rho up to a tenth, and to 0.1 at least: 0.42 gives 0.5. The 1e-9 keeps a
  // rho of exactly 0.4 at 0.4 should the product come out slightly above 4.
  layout.yMax = std::max(0.1, std::ceil(phase.largestRho * 10.0 - 1e-9) / 10.0);
  std::string caption =
      "\xCE\xB4 and \xCF\x81 as the grid gives them (nominal, as on the heat maps); bands: where the Wilson 95% "
      "bounds cross 50%";
  if (above)
    caption += "\n\xE2\x96\xB2: at or above 50% up to the largest \xCF\x81 of the grid: the transition lies above it";
  if (below) caption += "\n\xE2\x96\xBC: below 50% at the smallest \xCF\x81 of the grid: the transition lies below it";
  if (!names.shared.empty()) caption += "\n" + names.shared;
  layout.caption = caption;
  plots.emplace_back(kL1TheoryFile, theoryCsv);
  plots.emplace_back("phase.svg", renderLinePlot(layout, curves));
  const std::vector<std::string> files = phasePlotNames(labels);
  // The first labels.size() plots are the heat maps. `files` has one name more, phase.svg, which
  // was already given above.
  for (std::size_t i = 0; i < labels.size(); ++i) plots[i].first = files[i];
  const auto snr = settings.find("snr");
  if (snr != settings.end()) {
    const std::vector<std::string> maps = nmseHeatMaps(settings, table, phase, snr->second);
    const std::vector<std::string> mapFiles = phaseNmsePlotNames(labels);
    for (std::size_t i = 0; i < labels.size(); ++i) plots.emplace_back(mapFiles[i], maps[i]);
  }
  return plots;
}

std::vector<std::string> phasePlotNames(const std::vector<std::string>& labels) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& label : labels) {
    // insert fails for a name already in use, and the number then counts up from 2: the labels "a
    // b" and "a/b" give phase-a_b.svg and phase-a_b-2.svg. The numbering depends on the order of
    // the labels.
    std::string name = "phase-" + fileLabel(label) + ".svg";
    for (int n = 2; !taken.insert(name).second; ++n)
      name = "phase-" + fileLabel(label) + "-" + std::to_string(n) + ".svg";
    names.push_back(name);
  }
  // Cannot clash with the others, which all go on with a hyphen after "phase".
  names.push_back("phase.svg");
  return names;
}

std::vector<std::string> phaseNmsePlotNames(const std::vector<std::string>& labels) {
  std::set<std::string> taken;
  // The recovery maps claim their names first: a label "nmse-x" has phase-nmse-x.svg there, so the
  // NMSE map of a label "x" becomes phase-nmse-x-2.svg.
  for (const std::string& name : phasePlotNames(labels)) taken.insert(name);
  std::vector<std::string> names;
  for (const std::string& label : labels) {
    std::string name = "phase-nmse-" + fileLabel(label) + ".svg";
    for (int n = 2; !taken.insert(name).second; ++n)
      name = "phase-nmse-" + fileLabel(label) + "-" + std::to_string(n) + ".svg";
    names.push_back(name);
  }
  return names;
}

// Must name the same files as phasePlots for the same labels. It uses the same two naming
// functions, in the same label order, and adds the NMSE maps under the same condition, an SNR
// being set.
std::vector<std::string> phaseOutputNames(const PhaseOptions& o) {
  std::vector<std::string> labels;
  for (const LabelledSettings& s : o.searches) labels.push_back(s.label);
  std::vector<std::string> names = {"results.csv"};
  for (const std::string& name : phasePlotNames(labels)) names.push_back(name);
  if (o.problem.snrDecibels)
    for (const std::string& name : phaseNmsePlotNames(labels)) names.push_back(name);
  names.push_back(kL1TheoryFile);
  names.push_back("sweep-settings.txt");
  return names;
}

}  // namespace zentrik::tools
