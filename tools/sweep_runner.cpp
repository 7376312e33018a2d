#include "tools/sweep_runner.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace zentrik::tools {

SweepRun runSweepTasks(const SweepSchedule& schedule, const SweepCallbacks& callbacks, int jobs,
                       const std::function<bool()>& interrupted, const std::function<void()>& onInterrupt) {
  const int total = schedule.tasks;
  const auto index = [](int t) { return static_cast<std::size_t>(t); };
  SweepRun run;
  run.results.resize(index(total));
  run.done.assign(index(total), false);
  if (total <= 0) return run;

  std::vector<int> rank(index(total));
  for (int t = 0; t < total; ++t) rank[index(t)] = t;
  if (!schedule.startOrder.empty()) {
    assert(static_cast<int>(schedule.startOrder.size()) == total);
    for (int i = 0; i < total; ++i) rank[index(schedule.startOrder[index(i)])] = i;
  }
  std::vector<std::vector<int>> dependents(index(total));
  std::vector<int> roots;
  for (int t = 0; t < total; ++t) {
    const int before = schedule.after.empty() ? -1 : schedule.after[index(t)];
    assert(before < t);
    if (before >= 0)
      dependents[index(before)].push_back(t);
    else
      roots.push_back(t);
  }

  // A task is decided once its skip rule has been applied (at once for a
  // root), or once `certain` found it sure to be computed. Without
  // `certain`, idle workers also start undecided tasks ahead of their
  // decision, so that a long chain of waiting tasks does not leave threads
  // without work; such a result is kept until the decision and dropped if
  // the task is skipped, and a task skipped while it computes is told to stop.
  std::mutex mutex;
  std::condition_variable wakeWorkers;
  std::condition_variable wakeMain;
  std::set<std::pair<int, int>> decidedWaiting;  // (rank, task): decided, not started
  std::set<std::pair<int, int>> notStarted;      // (rank, task): not started, not skipped
  for (int t = 0; t < total; ++t) notStarted.insert({rank[index(t)], t});
  std::vector<bool> decided(index(total), false);
  std::vector<bool> running(index(total), false);
  std::vector<std::unique_ptr<PointResult>> early(index(total));  // computed before the decision
  std::unique_ptr<std::atomic<bool>[]> cancelled(new std::atomic<bool>[index(total)]);
  for (int t = 0; t < total; ++t) cancelled[index(t)] = false;
  std::vector<bool> passedOn(index(total), false);
  // (rank, task): computing, and may still hand out work to helpers.
  std::set<std::pair<int, int>> helpable;
  // (rank, task): undecided, waiting for a task that is sure to be computed;
  // `certain` may decide them early.
  std::set<std::pair<int, int>> frontier;
  int doneCount = 0;
  int nextInOrder = 0;
  bool stop = false;
  std::exception_ptr failure;

  // All of these run with `mutex` held.
  auto passOnInOrder = [&]() {
    while (nextInOrder < total && run.done[index(nextInOrder)]) {
      if (callbacks.finished) callbacks.finished(nextInOrder, run.results[index(nextInOrder)]);
      passedOn[index(nextInOrder)] = true;
      ++nextInOrder;
    }
  };
  auto passOnTheRest = [&]() {
    for (int t = nextInOrder; t < total; ++t)
      if (run.done[index(t)] && !passedOn[index(t)]) {
        if (callbacks.finished) callbacks.finished(t, run.results[index(t)]);
        passedOn[index(t)] = true;
      }
  };
  auto markDone = [&](int t) {
    run.done[index(t)] = true;
    ++doneCount;
    if (callbacks.progress) callbacks.progress(doneCount, total);
  };
  // A task's skip decision may be taken once the task it waits for and every
  // one that task waits for in turn have finished ("settled"): the rule reads
  // their results. A task decided early (`certain`) may finish before the
  // tasks it waits for, so finishing alone does not settle it.
  std::vector<bool> settled(index(total), false);
  const auto before = [&](int t) { return schedule.after.empty() ? -1 : schedule.after[index(t)]; };
  std::vector<int> finishedNow;  // tasks finished by `decide`, to settle
  // Decides t: skipped, or computed (at once done when computed ahead).
  auto decide = [&](int t, bool skipped) {
    decided[index(t)] = true;
    frontier.erase({rank[index(t)], t});
    bool finished = false;
    if (skipped) {
      run.results[index(t)] = callbacks.skipped(t);
      early[index(t)].reset();
      notStarted.erase({rank[index(t)], t});
      if (running[index(t)]) cancelled[index(t)] = true;
      finished = true;
    } else {
      if (early[index(t)]) {
        run.results[index(t)] = std::move(*early[index(t)]);
        early[index(t)].reset();
        finished = true;
      } else if (!running[index(t)]) {
        decidedWaiting.insert({rank[index(t)], t});
      }
      // Sure to be computed: what it gives may decide its dependents early.
      if (callbacks.certain)
        for (int d : dependents[index(t)])
          if (!decided[index(d)]) frontier.insert({rank[index(d)], d});
    }
    if (finished) {
      markDone(t);
      finishedNow.push_back(t);
    }
  };
  // Settles every finished task whose chain has finished, deciding the tasks
  // that wait for each of them in turn.
  auto settle = [&](int first) {
    std::vector<int> pending{first};
    pending.insert(pending.end(), finishedNow.begin(), finishedNow.end());
    finishedNow.clear();
    while (!pending.empty()) {
      const int t = pending.back();
      pending.pop_back();
      if (!run.done[index(t)] || settled[index(t)]) continue;
      if (before(t) >= 0 && !settled[index(before(t))]) continue;
      settled[index(t)] = true;
      for (int d : dependents[index(t)]) {
        if (!decided[index(d)]) decide(d, callbacks.skip && callbacks.skip(d, run.results));
        pending.push_back(d);
      }
      pending.insert(pending.end(), finishedNow.begin(), finishedNow.end());
      finishedNow.clear();
    }
  };
  const std::function<TaskState(int)> stateOf = [&](int t) {
    if (t < 0 || t >= total) return TaskState::Undecided;
    if (run.done[index(t)]) return TaskState::Finished;
    return decided[index(t)] ? TaskState::Wanted : TaskState::Undecided;
  };
  // Asks `certain` about the tasks whose decision waits, until no answer
  // changes; true when one was decided.
  auto decideEarly = [&]() {
    if (!callbacks.certain) return false;
    bool any = false;
    for (bool changed = true; changed;) {
      changed = false;
      const std::vector<std::pair<int, int>> candidates(frontier.begin(), frontier.end());
      for (const std::pair<int, int>& candidate : candidates) {
        const int t = candidate.second;
        if (decided[index(t)]) continue;
        if (!callbacks.certain(t, run.results, stateOf)) continue;
        decide(t, false);
        if (!finishedNow.empty()) settle(finishedNow.back());  // settles all of finishedNow
        changed = any = true;
      }
    }
    return any;
  };
  auto fail = [&](std::exception_ptr error) {
    if (!failure) failure = std::move(error);
    stop = true;
    for (int t = 0; t < total; ++t) cancelled[index(t)] = true;
    wakeWorkers.notify_all();
    wakeMain.notify_all();
  };

  {  // on this thread, before any worker starts: an exception simply propagates
    std::lock_guard<std::mutex> lock(mutex);
    for (int t : roots) {
      decide(t, callbacks.skip && callbacks.skip(t, run.results));
      settle(t);
    }
    decideEarly();
    passOnInOrder();
  }

  auto work = [&]() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // With `certain`, only decided tasks are started; without, an idle
      // worker starts one ahead of its decision.
      const bool startAhead = !callbacks.certain;
      wakeWorkers.wait(lock, [&]() {
        return stop || !decidedWaiting.empty() || (startAhead && !notStarted.empty()) || !helpable.empty() ||
               doneCount == total;
      });
      if (stop || (notStarted.empty() && helpable.empty())) return;
      if (decidedWaiting.empty()) {
        // Running tasks may have got far enough to decide others.
        try {
          if (decideEarly()) {
            passOnInOrder();
            wakeWorkers.notify_all();
            wakeMain.notify_all();
          }
        } catch (...) {
          fail(std::current_exception());
          return;
        }
        if (notStarted.empty() && helpable.empty()) return;
      }
      if (decidedWaiting.empty() && !helpable.empty()) {
        // Nothing decided to start: help the earliest running task that has
        // work to hand out; while one may have some later, wait for it
        // rather than start a task that may yet be skipped.
        const std::vector<std::pair<int, int>> candidates(helpable.begin(), helpable.end());
        bool helped = false;
        for (const std::pair<int, int>& candidate : candidates) {
          if (!helpable.count(candidate)) continue;
          lock.unlock();
          HelpResult found = HelpResult::NothingLeft;
          std::exception_ptr error;
          try {
            found = callbacks.help(candidate.second);
          } catch (...) { error = std::current_exception(); }
          lock.lock();
          if (stop) return;
          if (error) {
            fail(error);
            return;
          }
          if (found == HelpResult::NothingLeft) helpable.erase(candidate);
          if (found == HelpResult::Helped) {
            helped = true;
            break;
          }
          if (!decidedWaiting.empty()) break;
        }
        if (!helped && !helpable.empty() && decidedWaiting.empty())
          wakeWorkers.wait_for(lock, std::chrono::milliseconds(2));
        if (helped || !helpable.empty() || !decidedWaiting.empty()) continue;
      }
      // Every task started and none running has work to hand out: nothing
      // is left for this worker. Nothing decided: wait for a decision.
      if (decidedWaiting.empty() && notStarted.empty()) return;
      if (decidedWaiting.empty() && !startAhead) continue;
      // Decided tasks first; else the first task not started, ahead of its decision.
      const int t = decidedWaiting.empty() ? notStarted.begin()->second : decidedWaiting.begin()->second;
      decidedWaiting.erase({rank[index(t)], t});
      notStarted.erase({rank[index(t)], t});
      running[index(t)] = true;
      if (callbacks.help) {
        helpable.insert({rank[index(t)], t});
        wakeWorkers.notify_all();
      }
      lock.unlock();
      PointResult result;
      std::exception_ptr error;
      try {
        const std::atomic<bool>& flag = cancelled[index(t)];
        result = callbacks.compute(t, [&flag]() { return flag.load(std::memory_order_relaxed); });
      } catch (...) { error = std::current_exception(); }
      lock.lock();
      running[index(t)] = false;
      helpable.erase({rank[index(t)], t});
      if (stop) return;                  // interrupted or failed meanwhile: the result is dropped
      if (run.done[index(t)]) continue;  // skipped while it ran
      if (error) {
        fail(error);
        return;
      }
      if (!decided[index(t)]) {
        early[index(t)] = std::make_unique<PointResult>(std::move(result));
        continue;
      }
      run.results[index(t)] = std::move(result);
      try {
        markDone(t);
        settle(t);
        decideEarly();
        passOnInOrder();
      } catch (...) {  // a row that cannot be written ends the sweep like a failed search
        fail(std::current_exception());
        return;
      }
      wakeWorkers.notify_all();
      wakeMain.notify_all();
    }
  };

  std::vector<std::thread> threads;
  // Helpers work on the tasks' vectors, so they are worth starting beyond the tasks.
  const int workers = std::max(1, callbacks.help ? jobs : std::min(jobs, total));
  for (int j = 0; j < workers; ++j) threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (doneCount < total && !stop) {
      wakeMain.wait_for(lock, std::chrono::milliseconds(20));
      if (interrupted && doneCount < total && !stop && interrupted()) {
        stop = true;
        run.interrupted = true;
        for (int t = 0; t < total; ++t) cancelled[index(t)] = true;
        try {
          passOnTheRest();
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
        wakeWorkers.notify_all();
        if (onInterrupt) onInterrupt();
      }
    }
    // Tasks skipped while they computed are told to stop; nothing waits for them.
    for (int t = 0; t < total; ++t) cancelled[index(t)] = true;
    if (failure) {
      try {
        passOnTheRest();
      } catch (...) {  // the first failure is the one reported
      }
    }
    wakeWorkers.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return run;
}

}  // namespace zentrik::tools
