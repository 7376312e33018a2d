// The phase-transition sweep and what the K sweep gained with it: the ordered
// task runner, the skipping rule, results.csv as a stream of finished points,
// rates checked against separate zentrik runs, results that do not depend on
// --jobs, --replot, --dictionary and SIGINT.
#if defined(ZENTRIK_SWEEP_BINARY) && defined(ZENTRIK_GEN_BINARY)
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/phase_sweep.h"
#include "tools/problem_files.h"
#include "tools/search_settings.h"
#include "tools/sweep.h"
#include "tools/sweep_output.h"
#include "tools/sweep_runner.h"
#include "tools/tool_error.h"
#include "tools/xml_checker.h"

namespace zentrik::tools {
namespace {

// ---- the task runner -------------------------------------------------------------

// A result that names its task, computed after a delay that differs from task
// to task, so that threads finish out of order.
PointResult slowResult(int task) {
  std::this_thread::sleep_for(std::chrono::microseconds((task * 7919) % 13 * 150));
  PointResult r;
  r.K = task;
  r.exact = task % 3;
  return r;
}

TEST(SweepRunner, PassesResultsOnInTaskOrderWhateverTheThreads) {
  for (int jobs : {1, 3, 8}) {
    SCOPED_TRACE(jobs);
    SweepSchedule schedule;
    schedule.tasks = 40;
    for (int t = 39; t >= 0; --t) schedule.startOrder.push_back(t);  // the last first
    std::vector<int> order, progress;
    SweepCallbacks callbacks;
    callbacks.compute = [](int task, const std::function<bool()>&) { return slowResult(task); };
    callbacks.finished = [&](int task, const PointResult& r) {
      EXPECT_EQ(r.K, task);
      order.push_back(task);
    };
    callbacks.progress = [&](int done, int total) {
      EXPECT_EQ(total, 40);
      progress.push_back(done);
    };
    const SweepRun run = runSweepTasks(schedule, callbacks, jobs);
    std::vector<int> expected(40);
    for (int t = 0; t < 40; ++t) expected[static_cast<std::size_t>(t)] = t + 1;
    EXPECT_EQ(progress, expected);
    for (int& t : expected) --t;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(run.interrupted);
    EXPECT_EQ(run.done, std::vector<bool>(40, true));
  }
}

TEST(SweepRunner, DecidesSkipsOnlyAfterThePointWaitedForAndCascades) {
  // Two chains of five: 0 <- 1 <- 2 <- 3 <- 4 and 5 <- 6 <- ... <- 9. A task is
  // skipped when the one it waits for found nothing (exact 0) or was skipped.
  SweepSchedule schedule;
  schedule.tasks = 10;
  schedule.after = {-1, 0, 1, 2, 3, -1, 5, 6, 7, 8};
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    std::atomic<int> computed{0};
    std::atomic<int> stoppedEarly{0};
    std::vector<int> skippedTasks;
    SweepCallbacks callbacks;
    // exact: chain one 2, 1, 0 (then skipped); chain two 1, 2, 1, 2, 1. An
    // idle thread may start 3 or 4 before they are skipped: it is then told to
    // stop, and this waits for that (at most 5 s).
    callbacks.compute = [&](int task, const std::function<bool()>& cancelled) {
      ++computed;
      if (task == 3 || task == 4) {
        const auto start = std::chrono::steady_clock::now();
        while (!cancelled() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (cancelled()) ++stoppedEarly;
      }
      PointResult r = slowResult(task);
      r.exact = task < 5 ? 2 - task : 1 + (task % 2);
      return r;
    };
    callbacks.skip = [&](int task, const std::vector<PointResult>& results) {
      const int before = schedule.after[static_cast<std::size_t>(task)];
      if (before < 0) return false;
      const PointResult& r = results[static_cast<std::size_t>(before)];
      EXPECT_EQ(r.K, before) << "task " << task << " decided before " << before << " finished";
      return r.skipped || r.exact == 0;
    };
    callbacks.skipped = [](int task) {
      PointResult r;
      r.K = task;
      r.skipped = true;
      return r;
    };
    std::vector<int> order;
    callbacks.finished = [&](int task, const PointResult& r) {
      order.push_back(task);
      if (r.skipped) skippedTasks.push_back(task);
    };
    runSweepTasks(schedule, callbacks, jobs);
    if (jobs == 1) {
      EXPECT_EQ(computed.load(), 8);  // one thread always has a decided task to do
    }
    EXPECT_EQ(stoppedEarly.load(), computed.load() - 8);
    EXPECT_EQ(skippedTasks, (std::vector<int>{3, 4}));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

TEST(SweepRunner, IdleWorkersHelpTheRunningTaskBeforeStartingOneAheadOfItsDecision) {
  // Task 1 waits for task 0's result. Task 0 hands out work: three shares,
  // then nothing yet (a wait), then nothing left. It ends once its shares
  // were taken (a bounded wait, for a hang only). No worker may start task 1
  // while task 0 may still hand out work; task 1 has none to hand out.
  SweepSchedule schedule;
  schedule.tasks = 2;
  schedule.after = {-1, 0};
  for (int jobs : {2, 4}) {
    SCOPED_TRACE(jobs);
    std::mutex mutex;
    int shares = 0, yet = 0;
    std::atomic<bool> zeroDone{false}, startedEarly{false};
    SweepCallbacks callbacks;
    callbacks.compute = [&](int task, const std::function<bool()>&) {
      if (task == 1 && !zeroDone) startedEarly = true;
      if (task == 0) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (shares == 3 && yet >= 1) break;
          }
          if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        zeroDone = true;
      }
      PointResult r;
      r.K = task;
      r.exact = 1;
      return r;
    };
    callbacks.help = [&](int task) {
      if (task != 0) return HelpResult::NothingLeft;
      std::lock_guard<std::mutex> lock(mutex);
      if (shares < 3) {
        ++shares;
        return HelpResult::Helped;
      }
      ++yet;
      return HelpResult::NothingYet;
    };
    callbacks.skip = [](int, const std::vector<PointResult>&) { return false; };
    callbacks.skipped = [](int) { return PointResult{}; };
    std::vector<int> order;
    callbacks.finished = [&](int task, const PointResult&) { order.push_back(task); };
    runSweepTasks(schedule, callbacks, jobs);
    EXPECT_EQ(shares, 3);
    EXPECT_GE(yet, 1);
    EXPECT_FALSE(startedEarly.load());
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
  }
}

// Waits until `flag` is set or `longest` has passed.
void waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds longest) {
  const auto start = std::chrono::steady_clock::now();
  while (!flag && std::chrono::steady_clock::now() - start < longest)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SweepRunner, WorkerWithNothingToHelpStartsNoTaskTwice) {
  // Every task started, and the one running tells its helper it has nothing
  // left: the helper must stop, not start a task again. Each task is
  // computed once; task 0 ends once its helper has asked (a bounded wait,
  // for a hang only), so a helper has always asked while it ran.
  for (int tasks : {1, 2}) {
    for (int jobs : {2, 3}) {
      SCOPED_TRACE("tasks " + std::to_string(tasks) + ", jobs " + std::to_string(jobs));
      SweepSchedule schedule;
      schedule.tasks = tasks;
      std::mutex mutex;
      std::map<int, int> computed;
      std::atomic<bool> asked{false};
      SweepCallbacks callbacks;
      callbacks.compute = [&](int task, const std::function<bool()>&) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++computed[task];
        }
        if (task == 0) waitFor(asked, std::chrono::seconds(30));
        PointResult r;
        r.K = task;
        return r;
      };
      callbacks.help = [&](int) {
        asked = true;
        return HelpResult::NothingLeft;
      };
      std::vector<int> order;
      callbacks.finished = [&](int task, const PointResult& r) {
        EXPECT_EQ(r.K, task);
        order.push_back(task);
      };
      runSweepTasks(schedule, callbacks, jobs);
      EXPECT_TRUE(asked.load());
      for (int t = 0; t < tasks; ++t) EXPECT_EQ(computed[t], 1) << "task " << t;
      EXPECT_EQ(computed.size(), static_cast<std::size_t>(tasks));
      EXPECT_EQ(order.size(), static_cast<std::size_t>(tasks));
    }
  }
}

TEST(SweepRunner, WithCertainNoTaskStartsAheadOfItsDecision) {
  // Task 1 waits for task 0, which soon has nothing left to hand out.
  // Without `certain` an idle worker starts task 1 ahead of its decision;
  // with it, task 1 starts only once decided. Task 0 gives a starting task
  // 1 up to 200 ms to show itself, so a slow machine can only hide the
  // fault, never report one that is not there.
  for (const bool withCertain : {false, true}) {
    SCOPED_TRACE(withCertain ? "with certain" : "without certain");
    SweepSchedule schedule;
    schedule.tasks = 2;
    schedule.after = {-1, 0};
    std::atomic<bool> zeroDone{false}, oneStarted{false}, oneEarly{false}, asked{false};
    SweepCallbacks callbacks;
    callbacks.compute = [&](int task, const std::function<bool()>&) {
      if (task == 1) {
        oneStarted = true;
        if (!zeroDone) oneEarly = true;
      } else {
        waitFor(asked, std::chrono::seconds(30));
        waitFor(oneStarted, std::chrono::milliseconds(200));
        zeroDone = true;
      }
      PointResult r;
      r.K = task;
      return r;
    };
    callbacks.help = [&](int) {
      asked = true;
      return HelpResult::NothingLeft;
    };
    callbacks.skip = [](int, const std::vector<PointResult>&) { return false; };
    callbacks.skipped = [](int) { return PointResult{}; };
    if (withCertain)
      callbacks.certain = [](int, const std::vector<PointResult>&, const std::function<TaskState(int)>&) {
        return false;
      };
    std::vector<int> order;
    callbacks.finished = [&](int task, const PointResult&) { order.push_back(task); };
    runSweepTasks(schedule, callbacks, 2);
    EXPECT_TRUE(asked.load());
    if (withCertain) { EXPECT_FALSE(oneEarly.load()); }
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
  }
}

TEST(SweepRunner, TaskFoundCertainStartsBeforeItsDecisionAndItsDependentWaitsForTheWholeChain) {
  // A chain 0 <- 1 <- 2 <- 3. Task 0 may hand out work all along (so no task
  // starts ahead of its decision) and ends only once task 1 has been
  // computed: task 1 can run only if `certain` decides it from task 0's
  // progress. Task 2's skip rule must then still see both 0 and 1 finished.
  SweepSchedule schedule;
  schedule.tasks = 4;
  schedule.after = {-1, 0, 1, 2};
  for (int jobs : {2, 4}) {
    SCOPED_TRACE(jobs);
    std::atomic<bool> zeroProgress{false}, oneComputed{false}, zeroSawOne{false};
    std::mutex mutex;
    std::vector<int> skipAsked;
    bool askedAboutUndecided = false, skipSawBothBefore = false;
    SweepCallbacks callbacks;
    callbacks.compute = [&](int task, const std::function<bool()>&) {
      if (task == 0) {
        zeroProgress = true;
        const auto start = std::chrono::steady_clock::now();  // a bounded wait, for a hang only
        while (!oneComputed && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        zeroSawOne = oneComputed.load();
      }
      PointResult r;
      r.K = 100 + task;
      if (task == 1) oneComputed = true;
      return r;
    };
    callbacks.help = [](int task) { return task == 0 ? HelpResult::NothingYet : HelpResult::NothingLeft; };
    callbacks.certain = [&](int task, const std::vector<PointResult>&, const std::function<TaskState(int)>& state) {
      std::lock_guard<std::mutex> lock(mutex);
      if (state(task - 1) == TaskState::Undecided) askedAboutUndecided = true;
      return task == 1 && state(0) == TaskState::Wanted && zeroProgress;
    };
    callbacks.skip = [&](int task, const std::vector<PointResult>& results) {
      std::lock_guard<std::mutex> lock(mutex);
      skipAsked.push_back(task);
      if (task == 2) skipSawBothBefore = results[0].K == 100 && results[1].K == 101;
      return task == 3;
    };
    callbacks.skipped = [](int) {
      PointResult r;
      r.skipped = true;
      return r;
    };
    std::vector<int> order;
    std::vector<bool> skippedRows;
    callbacks.finished = [&](int task, const PointResult& r) {
      order.push_back(task);
      skippedRows.push_back(r.skipped);
    };
    const SweepRun run = runSweepTasks(schedule, callbacks, jobs);
    EXPECT_TRUE(zeroSawOne.load());
    EXPECT_FALSE(askedAboutUndecided);
    EXPECT_EQ(skipAsked, (std::vector<int>{0, 2, 3}));  // never about 1, decided early
    EXPECT_TRUE(skipSawBothBefore);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(skippedRows, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(run.results[1].K, 101);
  }
}

TEST(SweepRunner, PassesOnWhatFinishedBeforeAFailureAndRethrowsIt) {
  SweepSchedule schedule;
  schedule.tasks = 12;
  std::vector<int> order;
  SweepCallbacks callbacks;
  callbacks.compute = [](int task, const std::function<bool()>&) {
    if (task == 5) throw ToolError("point 5 failed");
    return slowResult(task);
  };
  callbacks.finished = [&](int task, const PointResult&) { order.push_back(task); };
  try {
    runSweepTasks(schedule, callbacks, 1);
    ADD_FAILURE() << "no exception";
  } catch (const ToolError& error) { EXPECT_STREQ(error.what(), "point 5 failed"); }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SweepRunner, InterruptionPassesOnEveryFinishedTaskOnce) {
  SweepSchedule schedule;
  schedule.tasks = 30;
  std::atomic<bool> interrupt{false};
  std::vector<int> order;
  int interruptions = 0;
  SweepCallbacks callbacks;
  callbacks.compute = [&](int task, const std::function<bool()>&) {
    if (task == 0) {  // the first task is slow: the others finish out of order meanwhile
      while (!interrupt.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (task > 6) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return slowResult(task);
  };
  callbacks.progress = [&](int done, int) {
    if (done == 6) interrupt = true;  // tasks 1 to 6 are done, task 0 is not
  };
  callbacks.finished = [&](int task, const PointResult&) { order.push_back(task); };
  const SweepRun run = runSweepTasks(
      schedule, callbacks, 3, [&]() { return interrupt.load(); }, [&]() { ++interruptions; });
  EXPECT_TRUE(run.interrupted);
  EXPECT_EQ(interruptions, 1);
  std::vector<int> done;
  for (int t = 0; t < 30; ++t)
    if (run.done[static_cast<std::size_t>(t)]) done.push_back(t);
  EXPECT_EQ(order, done);  // each finished task once, in task order, despite the gap at 0
  EXPECT_FALSE(run.done[0]);
  EXPECT_GE(done.size(), 6u);
  EXPECT_LT(done.size(), 30u);
}

// ---- the skipping rule ---------------------------------------------------------------

TEST(PhaseSkipping, SkipsTheLargerRhoAfterZConsecutiveZeroRates) {
  struct Case {
    int Z;
    std::vector<int> exact;  // per rho at the first delta, -1 where unreachable
    const char* skipped;     // '-' searched, 's' skipped
  };
  const Case cases[] = {
      {2, {5, 0, 3, 0, 0, 7, 7}, "-----ss"}, {1, {5, 0, 3, 0, 0, 7, 7}, "--sssss"},
      {3, {0, 0, 0, 1, 1, 1, 1}, "---ssss"}, {3, {0, 0, 4, 0, 0, 0, 1}, "------s"},
      {2, {0, 1, 0, 1, 0, 1, 0}, "-------"}, {0, {0, 0, 0, 0, 0, 0, 0}, "-------"},
  };
  // N = 100, delta 0.5 and 1 (M = 50, 100), rho 0.1 ... 0.7: no repeated pairs.
  PhaseOptions options;
  options.problem.N = 100;
  options.grid = buildPhaseGrid(100, parseGridRange("--delta", "0.5:1:0.5"), parseGridRange("--rho", "0.1:0.7:0.1"));
  options.searches = {ompSettings(), parseSearchSettings("mode=ADAP")};
  ASSERT_EQ(options.grid.points.size(), 14u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Z) + " " + c.skipped);
    options.skipAfterZero = c.Z;
    std::vector<PointResult> results(28);
    std::string omp, adap, second;
    for (int task = 0; task < 28; ++task) {
      const int point = task / 2;
      const bool skip = phaseTaskSkipped(options, task, results);
      // OMP runs the case's sequence at the first delta, ADAP finds one
      // vector everywhere, and the second delta starts afresh with zeros.
      PointResult& r = results[static_cast<std::size_t>(task)];
      r = skip ? phaseSkippedResult(options, task) : PointResult{};
      if (!skip) r.exact = point < 7 ? (task % 2 == 0 ? c.exact[static_cast<std::size_t>(point)] : 1) : 0;
      std::string& flags = point >= 7 ? second : task % 2 == 0 ? omp : adap;
      if (point >= 7 && task % 2 == 1) continue;
      flags += skip ? 's' : '-';
    }
    EXPECT_EQ(omp, c.skipped);
    EXPECT_EQ(adap, "-------");
    EXPECT_EQ(second, c.Z == 0 ? "-------"
                               : std::string(static_cast<std::size_t>(c.Z), '-') +
                                     std::string(static_cast<std::size_t>(7 - c.Z), 's'));
  }
  const PointResult skipped = phaseSkippedResult(options, 3);  // ADAP at (M 50, K 10)
  EXPECT_TRUE(skipped.skipped);
  EXPECT_EQ(skipped.label, options.searches[1].label);
  EXPECT_EQ(skipped.M, 50);
  EXPECT_EQ(skipped.K, 10);
  EXPECT_EQ(skipped.problemSeed, phasePointSeed(options.problem.seed, 50, 10));
}

TEST(PhaseSkipping, CertainOnlyWhereTheSkipRuleSearchesAndAsSoonAsARecoveryIsKnown) {
  // One delta, rho 0.1 ... 0.7, one configuration. Every final sequence of
  // exact counts (0 or 2 per point), every Z, and snapshots in which each
  // earlier point is finished, sure to be searched with part of its count,
  // or undecided: `certain` must never answer true where the skip rule,
  // given the final results, skips.
  PhaseOptions options;
  options.problem.N = 100;
  options.grid = buildPhaseGrid(100, parseGridRange("--delta", "0.5"), parseGridRange("--rho", "0.1:0.7:0.1"));
  options.searches = {ompSettings()};
  ASSERT_EQ(options.grid.points.size(), 7u);
  std::uint64_t state = 12345;
  const auto draw = [&state](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
  };
  int certainCount = 0;
  for (int Z = 1; Z <= 3; ++Z) {
    options.skipAfterZero = Z;
    for (int bits = 0; bits < 128; ++bits) {
      std::vector<PointResult> final(7);
      for (int t = 0; t < 7; ++t) {
        const bool skip = phaseTaskSkipped(options, t, final);
        PointResult& r = final[static_cast<std::size_t>(t)];
        r = skip ? phaseSkippedResult(options, t) : PointResult{};
        if (!skip) r.exact = (bits >> t) & 1 ? 2 : 0;
      }
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<TaskState> states(7);
        std::vector<int> partial(7, 0);
        std::vector<PointResult> seen(7);
        for (int u = 0; u < 7; ++u) {
          const bool skipped = final[static_cast<std::size_t>(u)].skipped;
          const int pick = draw(skipped ? 2 : 3);
          states[static_cast<std::size_t>(u)] = pick == 0   ? TaskState::Undecided
                                                : pick == 1 ? TaskState::Finished
                                                            : TaskState::Wanted;
          if (states[static_cast<std::size_t>(u)] == TaskState::Finished)
            seen[static_cast<std::size_t>(u)] = final[static_cast<std::size_t>(u)];
          partial[static_cast<std::size_t>(u)] = draw(final[static_cast<std::size_t>(u)].exact + 1);
          if (states[static_cast<std::size_t>(u)] == TaskState::Undecided)
            partial[static_cast<std::size_t>(u)] = draw(3);  // computed ahead: must not count
        }
        for (int t = 0; t < 7; ++t) {
          const bool certain = phaseTaskCertain(
              options, t, seen, [&](int u) { return states[static_cast<std::size_t>(u)]; },
              [&](int u) { return partial[static_cast<std::size_t>(u)]; });
          if (!certain) continue;
          ++certainCount;
          EXPECT_FALSE(final[static_cast<std::size_t>(t)].skipped) << "Z " << Z << " bits " << bits << " task " << t;
        }
      }
    }
  }
  EXPECT_GT(certainCount, 1000);

  // The cases the runner gains from, at Z = 2: the second point cannot be
  // skipped; a recovery counted by a point sure to be searched decides the
  // next two, before it or the point between finishes.
  options.skipAfterZero = 2;
  const std::vector<PointResult> none(7);
  const auto certainWith = [&](int task, TaskState zero, int recovered) {
    return phaseTaskCertain(
        options, task, none, [&](int u) { return u == 0 ? zero : TaskState::Undecided; },
        [&](int u) { return u == 0 ? recovered : 0; });
  };
  EXPECT_TRUE(certainWith(1, TaskState::Undecided, 0));
  EXPECT_TRUE(certainWith(2, TaskState::Wanted, 1));
  EXPECT_FALSE(certainWith(2, TaskState::Wanted, 0));
  EXPECT_FALSE(certainWith(2, TaskState::Undecided, 1));
  EXPECT_FALSE(certainWith(3, TaskState::Wanted, 1));  // point 0 is not read for point 3
  // Without the running points' progress, only finished ones decide.
  EXPECT_FALSE(phaseTaskCertain(options, 2, none, [](int) { return TaskState::Wanted; }));
  std::vector<PointResult> zeroFound(7);
  zeroFound[0].exact = 1;
  EXPECT_TRUE(
      phaseTaskCertain(options, 2, zeroFound, [](int u) { return u == 0 ? TaskState::Finished : TaskState::Wanted; }));
}

TEST(PhasePlots, TransitionIsInterpolatedWhereTheRateFallsBelowHalf) {
  struct Case {
    std::vector<std::pair<double, double>> rates;
    double rho;  // NaN: no crossing within the grid
  };
  const double none = std::nan("");
  const Case cases[] = {
      {{{0.1, 1.0}, {0.2, 0.6}, {0.3, 0.2}}, 0.225},  // a quarter of the way from 0.6 down to 0.2
      {{{0.1, 1.0}, {0.2, 0.5}, {0.3, 0.0}}, 0.2},    // exactly 1/2 is not below
      {{{0.1, 0.9}, {0.2, 0.1}, {0.3, 0.8}}, 0.15},   // the first fall counts
      {{{0.1, 0.4}, {0.2, 0.1}}, none},               // below from the first point
      {{{0.1, 1.0}, {0.2, 0.7}}, none},               // never below
      {{}, none},
  };
  for (const Case& c : cases) {
    const double rho = halfRateRho(c.rates);
    if (std::isnan(c.rho))
      EXPECT_TRUE(std::isnan(rho)) << rho;
    else
      EXPECT_NEAR(rho, c.rho, 1e-12);
  }
}

TEST(PhasePlots, FileNamesAreSafeAndDistinct) {
  EXPECT_EQ(phasePlotNames({"OMP", "MUL alpha=0.8", "a/b", "a b", "a_b", "x+y-1.5"}),
            (std::vector<std::string>{"phase-OMP.svg", "phase-MUL_alpha=0.8.svg", "phase-a_b.svg", "phase-a_b-2.svg",
                                      "phase-a_b-3.svg", "phase-x+y-1.5.svg", "phase.svg"}));
}

TEST(PhasePlots, NmseMapNamesStayApartFromTheRateMaps) {
  const std::vector<std::string> labels = {"X", "nmse-X", "a b", "a_b"};
  EXPECT_EQ(phaseNmsePlotNames(labels), (std::vector<std::string>{"phase-nmse-X-2.svg", "phase-nmse-nmse-X.svg",
                                                                  "phase-nmse-a_b.svg", "phase-nmse-a_b-2.svg"}));
  std::vector<std::string> all = phasePlotNames(labels);
  for (const std::string& name : phaseNmsePlotNames(labels)) all.push_back(name);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

// ---- the stalled-search note of a phase sweep -------------------------------------

// A searched point: `exact` of `vectors` recovered, `stalled` of them ended
// at K atoms far above Eps.
PointResult searchedPoint(const std::string& label, int vectors, int exact, int stalled) {
  PointResult r;
  r.label = label;
  r.vectors = vectors;
  r.exact = exact;
  r.stalled = stalled;
  r.finished = true;
  return r;
}

TEST(PhaseStalledNote, CountsOnlyPointsWhereAnotherConfigurationIsClearlyBetter) {
  PhaseOptions options;
  options.searches = sweepConfigurations({parseSearchSettings("mode=MUL"), parseSearchSettings("mode=ADAP")});
  ASSERT_EQ(options.searches.size(), 3u);  // OMP, MUL, ADAP
  const std::string advice =
      " vectors ended at K atoms with residual above 0.01 of ||y||: on coherent dictionaries try ADAP or a smaller "
      "alpha, see the guide (docs/guide.md, \"Coherent dictionaries\"); with noise, set Eps to its level\n";
  // Each point: (OMP, MUL, ADAP) as (exact, stalled) of 20 vectors; "skip"
  // marks MUL's point skipped.
  struct Point {
    int ompExact, ompStalled, mulExact, mulStalled, adapExact, adapStalled;
    bool mulSkipped = false;
  };
  const Point beaten{2, 18, 3, 17, 18, 2};    // MUL stalls where ADAP recovers: counts
  const Point beyond{0, 20, 0, 20, 0, 20};    // past every transition: all stall, nobody better
  const Point close{2, 18, 9, 11, 14, 6};     // ADAP better, but the intervals overlap
  const Point notStalled{2, 2, 3, 4, 18, 2};  // MUL fails without stalling (e.g. ended at Eps)
  const Point good{20, 0, 20, 0, 20, 0};
  const Point skipped{0, 20, 0, 0, 18, 2, true};
  const struct {
    const char* name;
    std::vector<Point> points;
    std::string note;
  } cases[] = {
      {"beyond the transition only", {good, good, beyond, beyond, beyond}, ""},
      {"beaten at two points of five",
       {good, beaten, beyond, beaten, beyond},
       "zentrik-sweep: 'MUL': at 2 of 5 points another configuration recovered clearly more (95% intervals apart); "
       "there 34 of 40" +
           advice},
      {"beaten at one point only", {good, beaten, beyond, beyond, beyond}, ""},
      {"beaten at two of twenty-one",
       {beaten, beaten, good, good, good, good, good, good, good, good, good,
        good,   good,   good, good, good, good, good, good, good, good},
       ""},
      {"overlapping intervals", {close, close, close, beyond}, ""},
      {"failures that did not stall", {notStalled, notStalled, beyond}, ""},
      {"skipped points are not counted",
       {beaten, skipped, skipped, beaten},
       "zentrik-sweep: 'MUL': at 2 of 2 points another configuration recovered clearly more (95% intervals apart); "
       "there 34 of 40" +
           advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PointResult> results;
    for (const Point& p : c.points) {
      results.push_back(searchedPoint("OMP", 20, p.ompExact, p.ompStalled));
      results.push_back(searchedPoint("MUL", 20, p.mulExact, p.mulStalled));
      if (p.mulSkipped) {
        results.back() = PointResult{};
        results.back().label = "MUL";
        results.back().skipped = true;
      }
      results.push_back(searchedPoint("ADAP", 20, p.adapExact, p.adapStalled));
    }
    EXPECT_EQ(phaseStalledNotes(options, results), c.note);
  }
}

// ---- the CSV reader behind --replot ----------------------------------------------

TEST(CsvReader, ReadsQuotedFieldsAndLineEndsAndDropsACutOffLastLine) {
  const CsvTable table = parseCsv("a,b,c\n1,\"x, \"\"y\"\"\",3\r\n\"multi\nline\",,\"\"\n4,5", "t.csv");
  EXPECT_EQ(table.header, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(table.rows.size(), 2u);  // "4,5" has no line end: cut off, not a row
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"1", "x, \"y\"", "3"}));
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"multi\nline", "", ""}));
  EXPECT_EQ(table.column("c"), 2u);
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"a,b\n1,2,3\n", "t.csv: line 2 has 3 fields, the header 2"},
      {"a,b\n1,2\n3\n", "t.csv: line 3 has 1 fields, the header 2"},
      {"", "t.csv: no header line"},
  };
  for (const Bad& b : bad) {
    try {
      parseCsv(b.text, "t.csv");
      ADD_FAILURE() << "accepted " << b.text;
    } catch (const ToolError& error) { EXPECT_EQ(std::string(error.what()), b.message); }
  }
  try {
    table.column("d");
    ADD_FAILURE();
  } catch (const ToolError& error) { EXPECT_EQ(std::string(error.what()), "t.csv: no column 'd'"); }
}

// ---- the programs ----------------------------------------------------------------

zt::RunResult sweep(const std::vector<std::string>& args, const std::string& workdir) {
  return zt::runProgram(ZENTRIK_SWEEP_BINARY, args, workdir);
}

using Row = std::map<std::string, std::string>;

std::vector<Row> rowsOf(const std::string& csv) {
  const CsvTable table = parseCsv(csv, "results.csv");
  std::vector<Row> rows;
  for (const auto& fields : table.rows) {
    Row row;
    for (std::size_t i = 0; i < fields.size(); ++i) row[table.header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The rows without the one column that measures time.
std::string withoutTimes(const std::string& csv) {
  std::string out;
  for (Row row : rowsOf(csv)) {
    row.erase("avg_time_s");
    for (const auto& [name, value] : row) out += name + "=" + value + ";";
    out += "\n";
  }
  return out;
}

std::vector<std::string> svgFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".svg") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The table with sequential stopping off and no iteration budget; with either,
// two more columns at the end (kPhaseHeader, the default).
const char* const kPlainPhaseHeader =
    "label,mode,alpha,beta,I,B,P,InitPL,Eps,N,M,K,delta,rho,vectors,exact,rate,wilson_low,wilson_high,avg_nmse,"
    "median_nmse,avg_time_s,avg_iterations,avg_equivalent,avg_added,avg_ignored,avg_replaced,problem_seed,status\n";
const char* const kPhaseHeader =
    "label,mode,alpha,beta,I,B,P,InitPL,Eps,N,M,K,delta,rho,vectors,exact,rate,wilson_low,wilson_high,avg_nmse,"
    "median_nmse,avg_time_s,avg_iterations,avg_equivalent,avg_added,avg_ignored,avg_replaced,problem_seed,status,"
    "stop,over_budget\n";

// The number after `label` in zentrik's report.
double reported(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label << " missing in\n" << out;
  return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + label.size());
}

// Runs zentrik with `settings` on the problem in `folder` (written by
// zentrik-gen or the test) and returns its report.
std::string zentrikReport(const std::string& workdir, const std::string& folder, const ProblemOptions& problem,
                          const LabelledSettings& settings) {
  ProblemFileNames names = problemFileNames(FileFormat::Binary);
  for (std::string* name :
       {&names.dictionary, &names.measurements, &names.targets, &names.reconstruction, &names.result})
    *name = folder + "/" + *name;
  zt::writeFile(folder + "/Config.txt", configText(problem, settings.settings, names));
  const zt::RunResult run = zt::runZentrik({"-nW", "-c", folder + "/Config.txt"}, workdir);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return run.out;
}

TEST(PhaseProgram, RatesMatchSeparateZentrikRunsOnTheProblemsOfTheRowSeeds) {
  zt::TempDir dir;
  const zt::RunResult run =
      sweep({"--phase", "--N",          "40",        "--delta", "0.4:0.8:0.4", "--rho",          "0.2:0.6:0.2",
             "--count", "12",           "--seed",    "9",       "--search",    "mode=ADAP,P=30", "--skip-after-zero",
             "0",       "--early-stop", "0.25:0.75", "--jobs",  "3",           "--out",          "out"},
            dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OMP: 6 points searched, 0 skipped\nADAP P=30: 6 points searched, 0 skipped\n");
  EXPECT_EQ(run.err, "");
  const std::string csv = dir.read("out/results.csv");
  ASSERT_EQ(csv.rfind(kPhaseHeader, 0), 0u) << csv;
  const std::vector<Row> rows = rowsOf(csv);
  ASSERT_EQ(rows.size(), 12u);

  // M = round(delta * 40); K = round(rho * M), half away from zero.
  const int expectedMK[6][2] = {{16, 3}, {16, 6}, {16, 10}, {32, 6}, {32, 13}, {32, 19}};
  const char* const deltas[6] = {"0.4", "0.4", "0.4", "0.8", "0.8", "0.8"};
  const char* const rhos[6] = {"0.2", "0.4", "0.6", "0.2", "0.4", "0.6"};
  const std::map<std::string, LabelledSettings> settings = {{"OMP", ompSettings()},
                                                            {"ADAP P=30", parseSearchSettings("mode=ADAP,P=30")}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.at("label") + " M=" + row.at("M") + " K=" + row.at("K"));
    EXPECT_EQ(row.at("label"), i % 2 == 0 ? "OMP" : "ADAP P=30");  // point by point, OMP first
    EXPECT_EQ(row.at("N"), "40");
    EXPECT_EQ(std::stoi(row.at("M")), expectedMK[i / 2][0]);
    EXPECT_EQ(std::stoi(row.at("K")), expectedMK[i / 2][1]);
    EXPECT_EQ(row.at("delta"), deltas[i / 2]);
    EXPECT_EQ(row.at("rho"), rhos[i / 2]);
    EXPECT_EQ(row.at("status"), "searched");
    EXPECT_EQ(row.at("vectors"), "12");
    EXPECT_EQ(row.at("problem_seed"), std::to_string(phasePointSeed(9, expectedMK[i / 2][0], expectedMK[i / 2][1])));
    const std::string expectedParameters = i % 2 == 0 ? "MUL,1,1.25,1,1,1,1,1e-06" : "ADAP,0.8,1.25,3,2,30,1,1e-06";
    EXPECT_EQ(row.at("mode") + "," + row.at("alpha") + "," + row.at("beta") + "," + row.at("I") + "," + row.at("B") +
                  "," + row.at("P") + "," + row.at("InitPL") + "," + row.at("Eps"),
              expectedParameters);
    const int exact = std::stoi(row.at("exact"));
    const RateInterval interval = wilsonInterval(exact, 12);
    EXPECT_NEAR(std::stod(row.at("rate")), exact / 12.0, 1e-6);
    EXPECT_NEAR(std::stod(row.at("wilson_low")), interval.low, 1e-6);
    EXPECT_NEAR(std::stod(row.at("wilson_high")), interval.high, 1e-6);
    EXPECT_LE(std::stod(row.at("median_nmse")), 1.0);

    // zentrik-gen rebuilds the point's problem from the row's seed; zentrik
    // then reports the row's numbers.
    const std::string folder = dir.file("p" + std::to_string(i));
    const zt::RunResult gen = zt::runProgram(ZENTRIK_GEN_BINARY,
                                             {"--N", "40", "--M", row.at("M"), "--K", row.at("K"), "--count", "12",
                                              "--seed", row.at("problem_seed"), "--out", folder},
                                             dir.path());
    ASSERT_EQ(gen.status, 0) << gen.err;
    ProblemOptions problem;
    problem.N = 40;
    problem.M = std::stoi(row.at("M"));
    problem.K = std::stoi(row.at("K"));
    problem.count = 12;
    const std::string report = zentrikReport(dir.path(), folder, problem, settings.at(row.at("label")));
    EXPECT_EQ(exact, static_cast<int>(reported(report, "No. Exactly Reconstructed Vectors: ")));
    const double nmse = reported(report, "Average Normalized Mean Squared Error: ");
    EXPECT_NEAR(std::stod(row.at("avg_nmse")), nmse, 1e-5 * nmse + 1e-30);
    const double iterations = reported(report, "No. Iterations: ");
    EXPECT_NEAR(std::stod(row.at("avg_iterations")), iterations, 1e-5 * iterations);
  }
}

// N = 32, M = 8 and 16, rho 0.1 ... 1: the larger K fail for every search.
const std::vector<std::string> kSkippingGrid = {"--phase", "--N",       "32",           "--delta", "0.25:0.5:0.25",
                                                "--rho",   "0.1:1:0.1", "--count",      "6",       "--seed",
                                                "3",       "--search",  "mode=MUL,P=20"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(PhaseProgram, SkipsOnlyThePointsAfterZZeroRatesAndMarksThem) {
  zt::TempDir dir;
  const zt::RunResult all = sweep(with(kSkippingGrid, {"--skip-after-zero", "0", "--out", "all"}), dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  const zt::RunResult skipping = sweep(with(kSkippingGrid, {"--out", "skip"}), dir.path());  // default 2
  ASSERT_EQ(skipping.status, 0) << skipping.err;
  const std::vector<Row> full = rowsOf(dir.read("all/results.csv"));
  const std::vector<Row> skipped = rowsOf(dir.read("skip/results.csv"));
  ASSERT_EQ(full.size(), skipped.size());

  // Where the full run has two zero rates in a row at a delta, the skipping
  // run searches no further there; every point it searched has the full
  // run's numbers.
  std::map<std::string, int> zeros;  // label + delta -> consecutive zero rates so far
  std::map<std::string, int> skips;  // label -> points skipped
  for (std::size_t i = 0; i < full.size(); ++i) {
    const Row& f = full[i];
    const Row& s = skipped[i];
    SCOPED_TRACE(f.at("label") + " M=" + f.at("M") + " K=" + f.at("K"));
    for (const char* key : {"label", "N", "M", "K", "delta", "rho", "problem_seed", "mode", "P"})
      EXPECT_EQ(s.at(key), f.at(key)) << key;
    EXPECT_EQ(f.at("status"), "searched");
    int& run = zeros[f.at("label") + "@" + f.at("delta")];
    if (run >= 2) {
      EXPECT_EQ(s.at("status"), "skipped");
      for (const char* key : {"vectors", "exact", "rate", "wilson_low", "wilson_high", "avg_nmse", "median_nmse",
                              "avg_time_s", "avg_iterations", "avg_replaced"})
        EXPECT_EQ(s.at(key), "") << key;
      ++skips[f.at("label")];
    } else {
      EXPECT_EQ(s.at("status"), "searched");
      Row a = f, b = s;
      a.erase("avg_time_s");
      b.erase("avg_time_s");
      EXPECT_EQ(a, b);
    }
    run = f.at("exact") == "0" ? run + 1 : 0;
  }
  ASSERT_GT(skips["OMP"], 0) << "the grid must reach OMP's failures";
  ASSERT_GT(skips["MUL P=20"], 0);
  const int points = static_cast<int>(full.size()) / 2;
  EXPECT_EQ(skipping.out, "OMP: " + std::to_string(points - skips["OMP"]) + " points searched, " +
                              std::to_string(skips["OMP"]) +
                              " skipped\nMUL P=20: " + std::to_string(points - skips["MUL P=20"]) +
                              " points searched, " + std::to_string(skips["MUL P=20"]) + " skipped\n");
  // The heat map says so under the plot; the full run's does not.
  const std::string caption = "\xC3\x97: " + std::to_string(skips["OMP"]) +
                              " points not searched after 2 consecutive \xCF\x81 with no exact recovery, drawn as 0";
  EXPECT_NE(dir.read("skip/phase-OMP.svg").find(caption), std::string::npos);
  EXPECT_EQ(dir.read("all/phase-OMP.svg").find("not searched"), std::string::npos);
}

TEST(PhaseProgram, CsvAndPlotsDoNotDependOnTheNumberOfJobs) {
  zt::TempDir dir;
  for (const char* jobs : {"1", "5"}) {
    const zt::RunResult run = sweep(with(kSkippingGrid, {"--search", "mode=ADAPMUL,P=10", "--multi", "--jobs", jobs,
                                                         "--out", std::string("jobs") + jobs}),
                                    dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string one = dir.read("jobs1/results.csv");
  EXPECT_EQ(withoutTimes(one), withoutTimes(dir.read("jobs5/results.csv")));
  EXPECT_NE(one.find(",skipped,,\n"), std::string::npos);
  const std::vector<std::string> names = svgFiles(dir.file("jobs1"));
  EXPECT_EQ(names,
            (std::vector<std::string>{"phase-ADAPMUL_P=10.svg", "phase-MUL_P=20.svg", "phase-OMP.svg", "phase.svg"}));
  EXPECT_EQ(svgFiles(dir.file("jobs5")), names);
  for (const std::string& name : names) EXPECT_EQ(dir.read("jobs1/" + name), dir.read("jobs5/" + name)) << name;
}

// N = 48, count 30: the grid spans recovery for all (small rho), none (large
// rho) and the transition between, so the rule stops some points early both
// ways and lets others run to --count.
const std::vector<std::string> kStoppingGrid = {"--phase", "--N",          "48",           "--delta", "0.25:0.75:0.25",
                                                "--rho",   "0.1:0.7:0.15", "--count",      "30",      "--seed",
                                                "4",       "--search",     "mode=MUL,P=20"};

TEST(PhaseProgram, EarlyStopGivesTheSameTableForOneAndSevenJobs) {
  zt::TempDir dir;
  for (const char* jobs : {"1", "7"}) {
    const zt::RunResult run =
        sweep(with(kStoppingGrid, {"--jobs", jobs, "--out", std::string("jobs") + jobs}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string one = dir.read("jobs1/results.csv");
  ASSERT_EQ(one.rfind(kPhaseHeader, 0), 0u) << one;
  EXPECT_EQ(withoutTimes(one), withoutTimes(dir.read("jobs7/results.csv")));
  for (const std::string& name : svgFiles(dir.file("jobs1")))
    EXPECT_EQ(dir.read("jobs1/" + name), dir.read("jobs7/" + name)) << name;
  std::map<std::string, int> stops;
  for (const Row& row : rowsOf(one)) {
    if (row.at("status") != "searched") continue;
    ++stops[row.at("stop")];
    EXPECT_EQ(row.at("over_budget"), "0");
    const int vectors = std::stoi(row.at("vectors"));
    const RateInterval interval = wilsonInterval(std::stoi(row.at("exact")), vectors);
    // Each row says why it ended (the default rule, 25% : 75% : 15%).
    const bool precise = (interval.high < 0.5 || interval.low > 0.5) && (interval.high - interval.low) / 2 < 0.15;
    const std::string expected = interval.high < 0.25  ? "below"
                                 : interval.low > 0.75 ? "above"
                                 : precise             ? "precise"
                                                       : "count";
    EXPECT_EQ(row.at("stop"), expected) << row.at("M") << " " << row.at("K");
    if (expected == "count") {
      EXPECT_EQ(vectors, 30);
    } else {
      EXPECT_LT(vectors, 30);
      ++stops[2 * std::stoi(row.at("exact")) < vectors ? "stopped low" : "stopped high"];
    }
  }
  EXPECT_GT(stops["stopped low"], 0);
  EXPECT_GT(stops["stopped high"], 0);
  EXPECT_GT(stops["count"], 0);
  const std::string heat = dir.read("jobs1/phase-MUL_P=20.svg");
  EXPECT_NE(heat.find("a point stops once its interval lies below 25% or above 75%"), std::string::npos);
  EXPECT_NE(heat.find("(95% interval "), std::string::npos);
}

TEST(PhaseProgram, EarlyStopOffGivesTheFullTableAndStoppedRowsArePrefixesOfIt) {
  zt::TempDir dir;
  const zt::RunResult off =
      sweep(with(kStoppingGrid, {"--early-stop", "off", "--jobs", "3", "--out", "off"}), dir.path());
  ASSERT_EQ(off.status, 0) << off.err;
  const zt::RunResult on = sweep(with(kStoppingGrid, {"--jobs", "3", "--out", "on"}), dir.path());
  ASSERT_EQ(on.status, 0) << on.err;
  // Off: the table without the two columns, every point searched to --count,
  // and no word of the rule in the plots or the settings.
  const std::string offCsv = dir.read("off/results.csv");
  ASSERT_EQ(offCsv.rfind(kPlainPhaseHeader, 0), 0u) << offCsv;
  EXPECT_EQ(dir.read("off/sweep-settings.txt").find("early_stop"), std::string::npos);
  EXPECT_EQ(dir.read("off/phase-MUL_P=20.svg").find("stops once"), std::string::npos);
  const std::vector<Row> full = rowsOf(offCsv);
  const std::vector<Row> stopped = rowsOf(dir.read("on/results.csv"));
  ASSERT_EQ(full.size(), stopped.size());
  int shorter = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const Row& f = full[i];
    Row s = stopped[i];
    SCOPED_TRACE(f.at("label") + " M=" + f.at("M") + " K=" + f.at("K"));
    if (f.at("status") == "skipped") {
      EXPECT_EQ(s.at("status"), "skipped");
      continue;
    }
    EXPECT_EQ(f.at("vectors"), "30");
    const int vectors = std::stoi(s.at("vectors"));
    if (s.at("stop") == "count") {  // the same search: the same row, two columns aside
      s.erase("stop");
      s.erase("over_budget");
      Row a = f;
      a.erase("avg_time_s");
      s.erase("avg_time_s");
      EXPECT_EQ(a, s);
      continue;
    }
    // The first `vectors` of the full search: at most the full count of
    // recoveries, and at least what the rest could have added.
    ++shorter;
    const int exact = std::stoi(s.at("exact"));
    const int fullExact = std::stoi(f.at("exact"));
    EXPECT_LE(exact, fullExact);
    EXPECT_LE(fullExact - exact, 30 - vectors);
    EXPECT_EQ(s.at("problem_seed"), f.at("problem_seed"));
  }
  EXPECT_GT(shorter, 0);
}

// Two points at the transition, so that idle threads help: a point's
// vectors are split among up to eight threads, in shares of a few, and the
// rows must be those of one thread searching them in order, with the rule
// (the default, or its thresholds alone) or without it, one dictionary or
// one per vector.
TEST(PhaseProgram, PointsSplitAmongThreadsGiveTheRowsOfOneThread) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"rule on", {}},
      {"rule off", {"--early-stop", "off"}},
      {"per-vector dictionaries", {"--multi"}},
      {"thresholds alone", {"--early-stop", "0.25:0.75"}},
  };
  const std::vector<std::string> grid = {"--phase", "--N",           "64",           "--delta", "0.5",
                                         "--rho",   "0.25:0.3:0.05", "--count",      "60",      "--seed",
                                         "9",       "--search",      "mode=MUL,P=20"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    for (const char* jobs : {"1", "8"}) {
      std::vector<std::string> args = with(grid, {"--jobs", jobs, "--out", std::string("jobs") + jobs});
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const zt::RunResult run = sweep(args, dir.path());
      ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::string one = dir.read("jobs1/results.csv");
    EXPECT_EQ(withoutTimes(one), withoutTimes(dir.read("jobs8/results.csv")));
    int searched = 0;
    for (const Row& row : rowsOf(one)) searched += row.at("status") == "searched" ? std::stoi(row.at("vectors")) : 0;
    EXPECT_GT(searched, 24);  // more than the three shares of a point alone
  }
}

// The precision clause ends points whose interval excludes 50% and is
// narrow enough, and every row says why it ended; the caption says the rule.
TEST(PhaseProgram, PrecisionClauseStopsPointsOffTheMiddleOnceTheirIntervalIsNarrow) {
  zt::TempDir dir;
  const zt::RunResult run =
      sweep(with(kStoppingGrid, {"--early-stop", "0.25:0.75:0.2", "--jobs", "4", "--out", "p"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const StoppingRule rule{true, 0.25, 0.75, 0.2};
  std::map<std::string, int> stops;
  for (const Row& row : rowsOf(dir.read("p/results.csv"))) {
    if (row.at("status") != "searched") continue;
    const int vectors = std::stoi(row.at("vectors"));
    const int exact = std::stoi(row.at("exact"));
    ++stops[row.at("stop")];
    const PointStop why = stoppingDecision(rule, exact, vectors);
    EXPECT_EQ(row.at("stop"), vectors == 30 && why == PointStop::Count ? "count" : pointStopName(why))
        << row.at("M") << " " << row.at("K");
  }
  EXPECT_GT(stops["precise"], 0);
  EXPECT_NE(dir.read("p/sweep-settings.txt").find("0.25:0.75:0.2"), std::string::npos);
  EXPECT_NE(dir.read("p/phase-MUL_P=20.svg")
                .find("a point stops once its interval lies below 25% or above 75%, or excludes 50% with a half-width "
                      "under 20%"),
            std::string::npos);
}

TEST(PhaseProgram, VectorsOverTheIterationBudgetCountAsNotRecovered) {
  zt::TempDir dir;
  const std::vector<std::string> grid = with(kStoppingGrid, {"--early-stop", "off", "--skip-after-zero", "0"});
  const zt::RunResult unlimited = sweep(with(grid, {"--out", "free"}), dir.path());
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  const zt::RunResult tight = sweep(with(grid, {"--max-iterations", "4", "--out", "tight"}), dir.path());
  ASSERT_EQ(tight.status, 0) << tight.err;
  const zt::RunResult loose = sweep(with(grid, {"--max-iterations", "100000", "--out", "loose"}), dir.path());
  ASSERT_EQ(loose.status, 0) << loose.err;
  const std::vector<Row> f = rowsOf(dir.read("free/results.csv"));
  const std::vector<Row> t = rowsOf(dir.read("tight/results.csv"));
  const std::vector<Row> l = rowsOf(dir.read("loose/results.csv"));
  ASSERT_EQ(f.size(), t.size());
  ASSERT_EQ(f.size(), l.size());
  int over = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(f[i].at("label") + " M=" + f[i].at("M") + " K=" + f[i].at("K"));
    // A budget never reached changes nothing but the two columns.
    Row a = f[i], b = l[i];
    EXPECT_EQ(b.at("over_budget"), "0");
    EXPECT_EQ(b.at("stop"), "count");
    a.erase("avg_time_s");
    b.erase("avg_time_s");
    b.erase("stop");
    b.erase("over_budget");
    EXPECT_EQ(a, b);
    // A tight one: over-budget vectors are never counted as recovered, and
    // no vector takes more than the budget.
    const int budgeted = std::stoi(t[i].at("over_budget"));
    over += budgeted;
    EXPECT_LE(std::stoi(t[i].at("exact")) + budgeted, 30);
    EXPECT_LE(std::stod(t[i].at("avg_iterations")), 4.0);
  }
  EXPECT_GT(over, 0);
  EXPECT_NE(dir.read("tight/phase-MUL_P=20.svg").find("a vector over 4 iterations counts as not recovered"),
            std::string::npos);
}

TEST(PhaseProgram, MaxMemoryTooSmallForAPointIsRefusedBeforeAnySearch) {
  zt::TempDir dir;
  const zt::RunResult run =
      sweep(with(kStoppingGrid, {"--max-memory", "1000", "--jobs", "2", "--out", "out"}), dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err.rfind("zentrik-sweep: --max-memory 1000 gives each of the 2 points in flight 500 bytes, but 'OMP'", 0),
      0u)
      << run.err;
  EXPECT_FALSE(dir.exists("out/results.csv"));
  // A limit that holds every point gives the table of no limit.
  const zt::RunResult unlimited = sweep(with(kStoppingGrid, {"--jobs", "2", "--out", "free"}), dir.path());
  const zt::RunResult held =
      sweep(with(kStoppingGrid, {"--max-memory", "2e9", "--jobs", "2", "--out", "held"}), dir.path());
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(withoutTimes(dir.read("free/results.csv")), withoutTimes(dir.read("held/results.csv")));
}

TEST(PhaseProgram, ReplotDrawsTheSameWellFormedPlotsFromTheCsv) {
  zt::TempDir dir;
  // Labels that need quoting in the CSV, escaping in XML and renaming as files.
  const zt::RunResult phase =
      sweep({"--phase", "--N", "30", "--delta", "0.3:0.9:0.3", "--rho", "0.1:0.9:0.2", "--count", "5", "--search",
             "label=<MUL> & co,mode=MUL", "--search", "label=wide \"deep\",mode=ADAP,P=15", "--out", "phase"},
            dir.path());
  ASSERT_EQ(phase.status, 0) << phase.err;
  const zt::RunResult ks =
      sweep({"--N", "30", "--M", "15", "--K", "1:7:2", "--count", "5", "--search", "label=a\"b,mode=MUL", "--out", "k"},
            dir.path());
  ASSERT_EQ(ks.status, 0) << ks.err;

  for (const char* folder : {"phase", "k"}) {
    SCOPED_TRACE(folder);
    const std::vector<std::string> names = svgFiles(dir.file(folder));
    std::map<std::string, std::string> drawn;
    for (const std::string& name : names) {
      drawn[name] = dir.read(std::string(folder) + "/" + name);
      EXPECT_EQ(xmlProblem(drawn[name]), "") << name;
      std::filesystem::remove(dir.file(std::string(folder) + "/" + name));
    }
    const zt::RunResult replot = sweep({"--replot", folder}, dir.path());
    ASSERT_EQ(replot.status, 0) << replot.err;
    EXPECT_EQ(replot.out, "");
    EXPECT_EQ(replot.err, "");
    EXPECT_EQ(svgFiles(dir.file(folder)), names);
    for (const std::string& name : names) EXPECT_EQ(dir.read(std::string(folder) + "/" + name), drawn[name]) << name;
  }

  EXPECT_EQ(svgFiles(dir.file("phase")),
            (std::vector<std::string>{"phase-OMP.svg", "phase-_MUL____co.svg", "phase-wide__deep_.svg", "phase.svg"}));
  const std::string heat = dir.read("phase/phase-_MUL____co.svg");
  for (const char* text : {">Exact recovery rate: &lt;MUL&gt; &amp; co</text>", ">100%</text>", ">0%</text>",
                           ">\xCE\xB4 = M / N (undersampling)</text>", ">\xCF\x81 = K / M (sparsity)</text>",
                           ">exactly recovered vectors</text>", ">0.3</text>", ">0.9</text>",
                           "N = 30, 5 vectors per point; gaussian dictionary, gaussian coefficients, seed 1"})
    EXPECT_NE(heat.find(text), std::string::npos) << text;
  const std::string curves = dir.read("phase/phase.svg");
  for (const char* text : {">OMP</text>", ">&lt;MUL&gt; &amp; co</text>", ">wide &quot;deep&quot;</text>",
                           ">Phase transition: 50% exact recovery</text>"})
    EXPECT_NE(curves.find(text), std::string::npos) << text;
  // The K sweep's rate plot carries a Wilson bar per point.
  const std::string exact = dir.read("k/exact.svg");
  EXPECT_NE(exact.find("Wilson 95% intervals"), std::string::npos);

  // A replot without the folder's files says which one is missing.
  const zt::RunResult missing = sweep({"--replot", "nowhere"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("zentrik-sweep: cannot read nowhere/sweep-settings.txt", 0), 0u) << missing.err;
}

TEST(PhaseProgram, StalledNoteNamesAConfigurationBeatenWhereItStallsAndOnlyThen) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a weak MUL beside a strong ADAP on binary coefficients",
       {"--N", "40", "--delta", "0.3:0.9:0.3", "--rho", "0.1:0.7:0.1", "--count", "20", "--coeffs", "binary",
        "--search", "mode=MUL,alpha=0.95,P=3", "--search", "mode=ADAP,P=100"},
       "zentrik-sweep: 'MUL alpha=0.95 P=3': at 3 of 16 points another configuration recovered clearly more (95% "
       "intervals apart); there 40 of 60 vectors ended at K atoms with residual above 0.01 of ||y||: on coherent "
       "dictionaries try ADAP or a smaller alpha, see the guide (docs/guide.md, \"Coherent dictionaries\"); with "
       "noise, set Eps to its level\n"},
      // Gaussian problems, the default MUL beside ADAP: past the transition
      // every vector stalls, and one point apart is chance.
      {"the recommended MUL and ADAP on a Gaussian grid",
       {"--N", "64", "--delta", "0.2:0.8:0.2", "--rho", "0.05:0.6:0.05", "--count", "30", "--search",
        "mode=MUL,alpha=0.8", "--search", "mode=ADAP"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "5"}) {
      zt::TempDir dir;
      std::vector<std::string> args = {"--phase", "--jobs", jobs, "--out", "p"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const zt::RunResult run = sweep(args, dir.path());
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.out.find("ended at K atoms"), std::string::npos);
    }
  }
}

TEST(PhaseProgram, NoisySweepDrawsAMedianNmseMapPerConfigurationThatReplotRedraws) {
  zt::TempDir dir;
  const zt::RunResult run =
      sweep({"--phase", "--N", "40", "--delta", "0.3:0.9:0.3", "--rho", "0.1:0.9:0.2", "--count", "8", "--snr", "20",
             "--search", "mode=MUL", "--search", "label=tight,mode=MUL,Eps=0.001", "--out", "noisy"},
            dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> names = {"phase-MUL.svg",      "phase-OMP.svg",        "phase-nmse-MUL.svg",
                                          "phase-nmse-OMP.svg", "phase-nmse-tight.svg", "phase-tight.svg",
                                          "phase.svg"};
  ASSERT_EQ(svgFiles(dir.file("noisy")), names);
  EXPECT_NE(dir.read("noisy/sweep-settings.txt").find("\nsnr: 20\n"), std::string::npos);

  const std::vector<Row> rows = rowsOf(dir.read("noisy/results.csv"));
  // One colour scale for every map: whole decades around every positive median.
  double low = HUGE_VAL, high = 0.0;
  for (const Row& row : rows)
    if (row.at("status") == "searched" && std::atof(row.at("median_nmse").c_str()) > 0.0) {
      low = std::min(low, std::atof(row.at("median_nmse").c_str()));
      high = std::max(high, std::atof(row.at("median_nmse").c_str()));
    }
  ASSERT_LT(low, high);
  const std::string bottomTick = ">1e" + std::to_string(static_cast<int>(std::floor(std::log10(low)))) + "</text>";
  const std::string topTick = ">1e" + std::to_string(static_cast<int>(std::ceil(std::log10(high)))) + "</text>";
  const struct {
    const char* label;
    const char* file;
    const char* eps;
  } maps[] = {{"OMP", "phase-nmse-OMP.svg", "Eps 0.0995 (the noise level)"},
              {"MUL", "phase-nmse-MUL.svg", "Eps 0.0995 (the noise level)"},
              {"tight", "phase-nmse-tight.svg", "Eps 0.001"}};
  for (const auto& m : maps) {
    SCOPED_TRACE(m.label);
    const std::string svg = dir.read(std::string("noisy/") + m.file);
    EXPECT_EQ(xmlProblem(svg), "");
    int skipped = 0;
    for (const Row& row : rows) {
      if (row.at("label") != m.label) continue;
      if (row.at("status") == "skipped") {
        ++skipped;
        continue;
      }
      // Every searched point's median in its cell's tooltip.
      char text[64];
      std::snprintf(text, sizeof text, "<title>median NMSE %.3g, recovered ", std::atof(row.at("median_nmse").c_str()));
      EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    for (const std::string& text :
         {std::string(">Median NMSE: ") + m.label + "</text>",
          std::string(">median NMSE of the vectors (log scale)</text>"),
          std::string("of the point&#39;s vectors; SNR 20 dB, ") + m.eps + "</text>", bottomTick, topTick,
          std::string("N = 40, 8 vectors per point; gaussian dictionary, gaussian coefficients, SNR 20 dB, seed 1")})
      EXPECT_NE(svg.find(text), std::string::npos) << text;
    ASSERT_GT(skipped, 0);
    EXPECT_NE(svg.find("\xC3\x97: " + std::to_string(skipped) +
                       " points not searched (2 consecutive \xCF\x81 with no "
                       "exact recovery)"),
              std::string::npos);
    // A skipped point has no NMSE: a cross on the blank background, no colour.
    EXPECT_NE(svg.find("<g stroke=\"#888888\" stroke-width=\"1.5\">"), std::string::npos);
    EXPECT_EQ(svg.find("<g stroke=\"#bbbbbb\""), std::string::npos);
  }

  std::map<std::string, std::string> drawn;
  for (const std::string& name : names) {
    drawn[name] = dir.read("noisy/" + name);
    std::filesystem::remove(dir.file("noisy/" + name));
  }
  const zt::RunResult replot = sweep({"--replot", "noisy"}, dir.path());
  ASSERT_EQ(replot.status, 0) << replot.err;
  EXPECT_EQ(svgFiles(dir.file("noisy")), names);
  for (const std::string& name : names) EXPECT_EQ(dir.read("noisy/" + name), drawn[name]) << name;
}

TEST(PhaseProgram, BundledDiagramIsWhatItsCsvDraws) {
  // docs/phase is the README's example: its plots must be the ones its
  // results.csv gives with the current renderer.
  zt::TempDir dir;
  const std::string source = std::string(ZENTRIK_SOURCE_DIR) + "/docs/phase";
  std::filesystem::copy(source, dir.file("phase"));
  const std::vector<std::string> names = svgFiles(dir.file("phase"));
  EXPECT_EQ(names,
            (std::vector<std::string>{"phase-ADAP_beta=1.25.svg", "phase-BP.svg", "phase-CoSaMP.svg", "phase-IHT.svg",
                                      "phase-MUL_alpha=0.8.svg", "phase-OMP.svg", "phase-SP.svg", "phase.svg"}));
  for (const std::string& name : names) std::filesystem::remove(dir.file("phase/" + name));
  std::filesystem::remove(dir.file("phase/l1-theory.csv"));
  const zt::RunResult replot = sweep({"--replot", "phase"}, dir.path());
  ASSERT_EQ(replot.status, 0) << replot.err;
  for (const std::string& name : names) EXPECT_EQ(dir.read("phase/" + name), zt::readFile(source + "/" + name)) << name;
  EXPECT_EQ(dir.read("phase/l1-theory.csv"), zt::readFile(source + "/l1-theory.csv"));
  const std::vector<Row> rows = rowsOf(dir.read("phase/results.csv"));
  EXPECT_EQ(rows.size(), 756u);  // 108 points, seven configurations
  for (const Row& row : rows) {
    if (row.at("status") == "searched") {
      // Stopped early only once decided; otherwise all 30 vectors.
      const int vectors = std::stoi(row.at("vectors"));
      EXPECT_TRUE(vectors >= 1 && vectors <= 30) << row.at("vectors");
      if (row.at("stop") == "count") { EXPECT_EQ(vectors, 30); }
    }
  }
}

// Starts the sweep in the background with its output in files; returns its pid.
pid_t startSweep(const std::vector<std::string>& args, const std::string& workdir, const std::string& out,
                 const std::string& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workdir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(ZENTRIK_SWEEP_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZENTRIK_SWEEP_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

TEST(PhaseProgram, SigintLeavesACsvOfTheFinishedPoints) {
  zt::TempDir dir;
  // Far more work than the test waits for: wide searches, no skipping, no
  // early stop. One delta, so the points start in the order their rows are
  // written (the largest delta starts first).
  const std::vector<std::string> args = {"--phase",
                                         "--N",
                                         "160",
                                         "--delta",
                                         "1",
                                         "--rho",
                                         "0.05:1:0.05",
                                         "--count",
                                         "40",
                                         "--search",
                                         "mode=ADAP,P=400",
                                         "--skip-after-zero",
                                         "0",
                                         "--early-stop",
                                         "off",
                                         "--jobs",
                                         "3",
                                         "--out",
                                         "out"};
  const pid_t pid = startSweep(args, dir.path(), dir.file("stdout"), dir.file("stderr"));
  ASSERT_GT(pid, 0);
  // Wait for a few rows, then interrupt.
  bool started = false;
  for (int i = 0; i < 3000 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (dir.exists("out/results.csv")) {
      const std::string csv = dir.read("out/results.csv");
      started = std::count(csv.begin(), csv.end(), '\n') >= 4;
    }
  }
  ASSERT_TRUE(started);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);

  const std::string csv = dir.read("out/results.csv");
  ASSERT_EQ(csv.rfind(kPlainPhaseHeader, 0), 0u);
  EXPECT_EQ(csv.back(), '\n');  // no row cut off
  const std::vector<Row> rows = rowsOf(csv);
  ASSERT_GE(rows.size(), 3u);
  PhaseOptions options;
  options.problem.N = 160;
  options.problem.count = 40;
  options.grid = buildPhaseGrid(160, parseGridRange("--delta", "1"), parseGridRange("--rho", "0.05:1:0.05"));
  options.searches = sweepConfigurations({parseSearchSettings("mode=ADAP,P=400")});
  options.skipAfterZero = 0;
  options.stopping.on = false;
  const std::size_t total = 2 * options.grid.points.size();
  EXPECT_LT(rows.size(), total);
  EXPECT_EQ(dir.read("stderr"), "zentrik-sweep: interrupted by signal SIGINT after " + std::to_string(rows.size()) +
                                    " of " + std::to_string(total) + " points; out holds the finished ones\n");
  EXPECT_EQ(dir.read("stdout"), "");

  // Every row is the point's true result: the library computes the same.
  std::map<std::string, int> taskOf;
  for (std::size_t p = 0; p < options.grid.points.size(); ++p)
    for (std::size_t c = 0; c < 2; ++c)
      taskOf[options.searches[c].label + "/" + std::to_string(options.grid.points[p].M) + "/" +
             std::to_string(options.grid.points[p].K)] = static_cast<int>(2 * p + c);
  std::set<int> seen;
  int checked = 0;
  for (const Row& row : rows) {
    const int task = taskOf.at(row.at("label") + "/" + row.at("M") + "/" + row.at("K"));
    EXPECT_TRUE(seen.insert(task).second) << task;
    if (row.at("label") != "OMP" || checked++ >= 4) continue;  // OMP is quick to recompute
    Row expected =
        rowsOf(std::string(kPlainPhaseHeader) + phaseCsvRow(options, task, phaseTaskResult(options, task))).front();
    expected.erase("avg_time_s");
    Row got = row;
    got.erase("avg_time_s");
    EXPECT_EQ(got, expected);
  }
  EXPECT_GT(checked, 0);
  // The plots were drawn from the finished points, the same as --replot draws.
  const std::string heat = dir.read("out/phase-OMP.svg");
  EXPECT_EQ(xmlProblem(heat), "");
  ASSERT_EQ(sweep({"--replot", "out"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("out/phase-OMP.svg"), heat);
}

// Runs the sweep with standard error on a terminal (standard output to a
// file) and returns what it wrote there.
std::string terminalOutput(const std::vector<std::string>& args, const std::string& workdir, int* status) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(workdir.c_str()) != 0) _exit(126);
    const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    std::vector<char*> argv{const_cast<char*>(ZENTRIK_SWEEP_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZENTRIK_SWEEP_BINARY, argv.data());
    _exit(127);
  }
  std::string text;
  char buffer[4096];
  for (;;) {  // until the program closes the terminal (EIO on Linux)
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  waitpid(pid, status, 0);
  return text;
}

TEST(PhaseProgram, ShowsProgressOnlyOnATerminal) {
  zt::TempDir dir;
  int status = 0;
  const std::string shown = terminalOutput({"--phase", "--N", "20", "--delta", "0.5:1:0.5", "--rho", "0.1:0.3:0.1",
                                            "--count", "3", "--jobs", "2", "--out", "out"},
                                           dir.path(), &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  // Six points (M 10: K 1, 2, 3; M 20: K 2, 4, 6), two configurations. The
  // terminal turns the last line end into CR LF.
  for (int done = 1; done <= 12; ++done)
    EXPECT_NE(shown.find("\rzentrik-sweep: " + std::to_string(done) + " of 12 points done"), std::string::npos)
        << done << "\n"
        << shown;
  const std::string last = "\rzentrik-sweep: 12 of 12 points done                    \r\n";
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
  EXPECT_EQ(dir.read("stdout"), "OMP: 6 points searched, 0 skipped\nMUL: 6 points searched, 0 skipped\n");
}

TEST(PhaseProgram, ReportsBadOptionsBeforeSearching) {
  zt::TempDir dir;
  dir.write("file", "x");
  std::filesystem::create_directories(dir.file("taken/results.csv"));  // a folder where the CSV goes
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--phase", "--delta", "0:0.5:0.1", "--out", "o"}, "zentrik-sweep: --delta 0:0.5:0.1: '0' is outside (0, 1]\n"},
      {{"--phase", "--rho", "0.1:0.5", "--out", "o"},
       "zentrik-sweep: --rho 0.1:0.5: expected FIRST:LAST:STEP (e.g. 0.1:0.9:0.1) or one value\n"},
      {{"--phase", "--N", "4", "--delta", "0.1", "--out", "o"},
       "zentrik-sweep: --delta 0.1 gives M = 0 at N = 4; delta * N must be at least 0.5\n"},
      {{"--phase", "--K", "5", "--out", "o"}, "zentrik-sweep: --K belongs to the K sweep, not to --phase\n"},
      {{"--rho", "0.1", "--out", "o"}, "zentrik-sweep: --rho needs --phase\n"},
      {{"--phase", "--skip-after-zero", "-1", "--out", "o"},
       "zentrik-sweep: --skip-after-zero must be 0 (never skip) or more\n"},
      {{"--phase", "--search", "InitPL=2", "--out", "o"},
       "zentrik-sweep: search 'MUL InitPL=2': InitPL = 2 is out of range"},
      {{"--phase", "--count", "2", "--out", "file/sub"}, "zentrik-sweep: cannot create the folder file/sub"},
      {{"--phase", "--count", "2", "--out", "taken"},
       "zentrik-sweep: cannot write taken/results.csv: Is a directory\n"},
      {{"--K", "3", "--count", "2", "--out", "taken"},
       "zentrik-sweep: cannot write taken/results.csv: Is a directory\n"},
      {{"--phase"}, "zentrik-sweep: --out is required\nTry 'zentrik-sweep --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const zt::RunResult run = sweep(c.args, dir.path());
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(dir.exists("o"));
  EXPECT_TRUE(svgFiles(dir.file("taken")).empty());
  const zt::RunResult help = sweep({"--help"}, dir.path());
  EXPECT_NE(help.out.find("round(delta * N)"), std::string::npos);
  EXPECT_NE(help.out.find("--skip-after-zero"), std::string::npos);
}

// ---- the K sweep's new columns and --dictionary ---------------------------------------

TEST(SweepProgram, EveryRowCarriesTheSizesTheSettingsAndAWilsonInterval) {
  zt::TempDir dir;
  const zt::RunResult run = sweep({"--N", "30", "--M", "14", "--K", "2:6:4", "--count", "9", "--search",
                                   "label=wide,mode=ADAP,beta=1.5,I=4,B=3,P=25,InitPL=2,Eps=1e-5", "--out", "k"},
                                  dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = dir.read("k/results.csv");
  ASSERT_EQ(csv.rfind("label,K,vectors,exact,exact_rate,avg_nmse,avg_time_s,avg_iterations,avg_equivalent,avg_added,"
                      "avg_ignored,avg_replaced,problem_seed,N,M,mode,alpha,beta,I,B,P,InitPL,Eps,wilson_low,"
                      "wilson_high,median_nmse,q1_nmse,q3_nmse\n",
                      0),
            0u);
  const std::vector<Row> rows = rowsOf(csv);
  ASSERT_EQ(rows.size(), 4u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at("label") + " K=" + row.at("K"));
    EXPECT_EQ(row.at("N"), "30");
    EXPECT_EQ(row.at("M"), "14");
    const std::string parameters = row.at("mode") + "," + row.at("alpha") + "," + row.at("beta") + "," + row.at("I") +
                                   "," + row.at("B") + "," + row.at("P") + "," + row.at("InitPL") + "," + row.at("Eps");
    EXPECT_EQ(parameters, row.at("label") == "OMP" ? "MUL,1,1.25,1,1,1,1,1e-06" : "ADAP,0.8,1.5,4,3,25,2,1e-05");
    const RateInterval interval = wilsonInterval(std::stoi(row.at("exact")), 9);
    EXPECT_NEAR(std::stod(row.at("wilson_low")), interval.low, 1e-6);
    EXPECT_NEAR(std::stod(row.at("wilson_high")), interval.high, 1e-6);
    EXPECT_LE(std::stod(row.at("median_nmse")), 1.0);
    EXPECT_LE(std::stod(row.at("q1_nmse")), std::stod(row.at("median_nmse")));
    EXPECT_GE(std::stod(row.at("q3_nmse")), std::stod(row.at("median_nmse")));
  }
  EXPECT_EQ(dir.read("k/sweep-settings.txt"),
            "command: zentrik-sweep --N 30 --M 14 --K 2:6:4 --count 9 --search "
            "label=wide,mode=ADAP,beta=1.5,I=4,B=3,P=25,InitPL=2,Eps=1e-5 --out k\n"
            "kind: K\n"
            "subtitle: N = 30, M = 14, 9 vectors per K; gaussian dictionary, gaussian coefficients, seed 1\n");
}

TEST(SweepProgram, DictionaryFileRatesMatchZentrikOnTheSameDictionaryRawOrNpy) {
  zt::TempDir dir;
  // A DCT-II dictionary: 24 atoms of 12 entries, atom after atom.
  const int M = 12, N = 24;
  std::vector<float> dct(static_cast<std::size_t>(M * N));
  for (int a = 0; a < N; ++a)
    for (int m = 0; m < M; ++m)
      dct[static_cast<std::size_t>(a * M + m)] =
          static_cast<float>(std::cos(3.141592653589793 * (m + 0.5) * a / N) / std::sqrt(M / 2.0));
  zt::writeFloats(dir.file("dct.bin"), dct);
  const zt::RunResult run = sweep({"--dictionary", "dct.bin", "--M", "12", "--N", "24", "--K", "1:3", "--count", "8",
                                   "--seed", "5", "--coeffs", "binary", "--out", "d"},
                                  dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Row> rows = rowsOf(dir.read("d/results.csv"));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_NE(dir.read("d/exact.svg").find("dictionary dct.bin, binary coefficients, seed 5"), std::string::npos);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at("label") + " K=" + row.at("K"));
    // The point's problem: the user's dictionary, the generator's coefficients.
    SweepOptions options;
    options.problem.N = N;
    options.problem.M = M;
    options.problem.count = 8;
    options.problem.seed = 5;
    options.problem.coefficients = CoefficientKind::Binary;
    options.dictionary = std::make_shared<const std::vector<float>>(dct);
    const int K = std::stoi(row.at("K"));
    const Problem problem = sweepPointProblem(options, K);
    EXPECT_EQ(problem.dictionaries, dct);
    const Problem generated = generateProblem(pointProblemOptions(options, K));
    EXPECT_EQ(problem.targets, generated.targets);  // the same coefficients as with a drawn dictionary
    const std::string folder = dir.file(row.at("label") + row.at("K"));
    std::filesystem::create_directories(folder);
    zt::writeFloats(folder + "/dict.bin", dct);
    zt::writeFloats(folder + "/meas.bin", problem.measurements);
    zt::writeFloats(folder + "/target.bin", problem.targets);
    ProblemOptions point = pointProblemOptions(options, K);
    const std::string report = zentrikReport(
        dir.path(), folder, point, row.at("label") == "OMP" ? ompSettings() : parseSearchSettings("mode=MUL"));
    EXPECT_EQ(std::stoi(row.at("exact")), static_cast<int>(reported(report, "No. Exactly Reconstructed Vectors: ")));
  }

  // The same dictionary as a NumPy array of shape (M, N), atoms as columns,
  // in float64: M and N come from the file, and the sweep is the same.
  dir.write("dct.npy", zt::npyBytes("<f8", false, {M, N}, [&](const std::vector<std::int64_t>& mn) {
              return static_cast<double>(dct[static_cast<std::size_t>(mn[1] * M + mn[0])]);
            }));
  const zt::RunResult npy = sweep(
      {"--dictionary", "dct.npy", "--K", "1:3", "--count", "8", "--seed", "5", "--coeffs", "binary", "--out", "npy"},
      dir.path());
  ASSERT_EQ(npy.status, 0) << npy.err;
  EXPECT_EQ(npy.out, run.out);
  EXPECT_EQ(withoutTimes(dir.read("npy/results.csv")), withoutTimes(dir.read("d/results.csv")));
  dir.write("cube.npy", zt::npyBytes("<f4", false, {2, 2, 2}, [](const std::vector<std::int64_t>&) { return 1.0; }));

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  dir.write("short.bin", std::string(100, '\0'));
  zt::writeFloats(dir.file("nan.bin"), {1.0f, 2.0f, std::nanf(""), 4.0f});
  const Case cases[] = {
      {{"--dictionary", "short.bin", "--M", "5", "--N", "6"},
       "zentrik-sweep: short.bin: expected 30 float32 values (M = 5 x N = 6), the file holds 100 bytes\n"},
      {{"--dictionary", "nan.bin", "--M", "2", "--N", "2"},
       "zentrik-sweep: nan.bin: value 2 (atom 1, entry 0) is not finite\n"},
      {{"--dictionary", "dct.bin", "--M", "12"}, "zentrik-sweep: --dictionary dct.bin needs --M and --N"},
      {{"--dictionary", "dct.npy", "--M", "5"},
       "zentrik-sweep: Error reading dct.npy: shape (12, 24) found, (5, 24) = (M, N) expected\n"},
      {{"--dictionary", "cube.npy"},
       "zentrik-sweep: cube.npy: shape (2, 2, 2) found, a dictionary is an (M, N) array\n"},
      {{"--dictionary", "dct.bin", "--M", "12", "--N", "24", "--multi"},
       "zentrik-sweep: --multi describes a generated dictionary; it cannot go with --dictionary\n"},
      {{"--dictionary", "absent.bin", "--M", "12", "--N", "24"}, "zentrik-sweep: cannot read absent.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const zt::RunResult bad = sweep(with(c.args, {"--K", "1", "--out", "bad"}), dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind(c.message, 0), 0u) << bad.err;
  }
  EXPECT_FALSE(dir.exists("bad"));
}

}  // namespace
}  // namespace zentrik::tools
#endif
