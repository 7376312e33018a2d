#pragma once
// Runs the points of a sweep on worker threads and hands each finished point
// on in a fixed order, whatever order the threads finish them in.
//
// A point is a task number 0 ... tasks-1; computing it is a pure function of
// that number (the caller's `compute`), so the points could equally be spread
// over processes. The only coupling between points is optional: a task may
// name one earlier task (`after`) whose result decides whether it is skipped
// (`skip`), which is how a phase sweep stops searching beyond a
// configuration's transition. The decision depends on results alone, never on
// timing, so which tasks are skipped does not depend on the threads either.
// A task may also be found sure to be computed before that (`certain`), from
// what the tasks before it have given so far; it then starts at once.
#include <functional>
#include <vector>

#include "tools/point_result.h"

namespace zentrik::tools {

struct SweepSchedule {
  int tasks = 0;
  // after[t]: an earlier task (after[t] < t) whose result `skip` reads
  // before t may start, or -1.
  // Empty: no task waits for another.
  std::vector<int> after;
  // The order in which runnable tasks are started; empty: task order.
  std::vector<int> startOrder;
};

// What a helper found at a task (see SweepCallbacks::help).
enum class HelpResult { Helped, NothingYet, NothingLeft };

// Where a task stands, as SweepCallbacks::certain sees it: not decided yet
// (it may be computing ahead of its decision, but may still be skipped), sure
// to be computed and not finished, or finished (computed or skipped).
enum class TaskState { Undecided, Wanted, Finished };

struct SweepCallbacks {
  // The result of task t; called from worker threads, concurrently. A task
  // may be started before its skip decision, by a thread that would be idle
  // otherwise; `cancelled` turns true once its result is no longer wanted
  // (skipped meanwhile, interrupted, failed), and it may then return early
  // with anything.
  std::function<PointResult(int task, const std::function<bool()>& cancelled)> compute;
  // Optional: a share of the work of task t while compute(t) runs, done on
  // a worker that has no decided task to start (at the end of the run, or
  // while the tasks left wait for their skip decisions): Helped when it did
  // some, NothingYet when t may have work to hand out later, NothingLeft
  // once it has none. Called from worker threads, concurrently with
  // compute(t) and with each other; t's result must not depend on whether,
  // or by how many workers, it was helped. Workers help the running tasks
  // (the earliest in start order first); while one of them may still hand
  // out work, no task is started ahead of its decision. Empty: never.
  std::function<HelpResult(int task)> help;
  // Whether task t is skipped instead of computed; called once after[t] and
  // every task it waits for in turn have finished (at once when after[t] is
  // -1), one call at a time, unless `certain` answered for t before.
  // `results` holds every finished task. Empty: nothing is skipped.
  std::function<bool(int task, const std::vector<PointResult>& results)> skip;
  // Optional: whether task t, whose skip decision still waits for tasks not
  // finished, is sure not to be skipped whatever they give; true decides t
  // at once (skip is then never asked about it). Asked about undecided tasks
  // whose after[t] is decided and not skipped, one call at a time, whenever a
  // task finishes and whenever a worker looks for work (so it may read how
  // far running tasks have got: `state` tells which tasks are sure to be
  // computed; progress of an undecided one must not count, as it may yet be
  // skipped). It must answer true only where skip would answer false.
  // With `certain`, no task is started ahead of its decision: what is sure
  // to be needed starts as soon as it is known, and what is not may be
  // costly work thrown away (a search is not stopped half-way).
  std::function<bool(int task, const std::vector<PointResult>& results, const std::function<TaskState(int)>& state)>
      certain;
  // The row of a skipped task t.
  std::function<PointResult(int task)> skipped;
  // Each finished (or skipped) task, in task order, one call at a time.
  std::function<void(int task, const PointResult& result)> finished;
  // After every finished task: tasks done and the total, one call at a time.
  std::function<void(int done, int total)> progress;
};

// What runSweepTasks returns when `interrupt` was raised: the tasks finished
// by then have all been passed to `finished` (those after a gap in task order
// too, still in task order), and the others are left undone.
struct SweepRun {
  std::vector<PointResult> results;  // by task; meaningful where done[t]
  std::vector<bool> done;
  bool interrupted = false;
};

// Runs every task on `jobs` threads. The calling thread only waits; it asks
// `interrupted` (may be empty) every few milliseconds and, once it returns
// true, stops starting tasks, tells those computing to stop, passes every
// finished task on, calls `onInterrupt` (may be empty) while no other
// callback can run, and returns when the threads have stopped (the tasks
// they were computing are dropped). Rethrows the first exception of
// `compute`, after the tasks finished before it have been passed on.
SweepRun runSweepTasks(const SweepSchedule& schedule, const SweepCallbacks& callbacks, int jobs,
                       const std::function<bool()>& interrupted = {}, const std::function<void()>& onInterrupt = {});

}  // namespace zentrik::tools
