#include "tools/sweep_runner.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace zentrik::tools {

SweepRun runSweepTasks(const SweepSchedule& schedule, const SweepCallbacks& callbacks, int jobs,
                       const std::atomic<bool>* interrupt, const std::function<void()>& onInterrupt) {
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

  std::mutex mutex;
  std::condition_variable wakeWorkers;
  std::condition_variable wakeMain;
  std::set<std::pair<int, int>> ready;  // (rank, task)
  std::vector<bool> passedOn(index(total), false);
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
  // Decides `first` and, for every task skipped, the tasks waiting for it.
  auto release = [&](int first) {
    std::vector<int> pending{first};
    while (!pending.empty()) {
      const int t = pending.back();
      pending.pop_back();
      if (callbacks.skip && callbacks.skip(t, run.results)) {
        run.results[index(t)] = callbacks.skipped(t);
        markDone(t);
        pending.insert(pending.end(), dependents[index(t)].begin(), dependents[index(t)].end());
      } else {
        ready.insert({rank[index(t)], t});
      }
    }
  };

  {  // on this thread, before any worker starts: an exception simply propagates
    std::lock_guard<std::mutex> lock(mutex);
    for (int t : roots) release(t);
    passOnInOrder();
  }

  auto work = [&]() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wakeWorkers.wait(lock, [&]() { return stop || !ready.empty() || doneCount == total; });
      if (stop || ready.empty()) return;
      const int t = ready.begin()->second;
      ready.erase(ready.begin());
      lock.unlock();
      PointResult result;
      std::exception_ptr error;
      try {
        result = callbacks.compute(t);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (stop) return;  // interrupted or failed meanwhile: the result is dropped
      if (error) {
        failure = error;
        stop = true;
        wakeWorkers.notify_all();
        wakeMain.notify_all();
        return;
      }
      run.results[index(t)] = std::move(result);
      try {
        markDone(t);
        for (int d : dependents[index(t)]) release(d);
        passOnInOrder();
      } catch (...) {  // a row that cannot be written ends the sweep like a failed search
        failure = std::current_exception();
        stop = true;
        wakeWorkers.notify_all();
        wakeMain.notify_all();
        return;
      }
      wakeWorkers.notify_all();
      wakeMain.notify_all();
    }
  };

  std::vector<std::thread> threads;
  const int workers = std::max(1, std::min(jobs, total));
  for (int j = 0; j < workers; ++j) threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (doneCount < total && !stop) {
      wakeMain.wait_for(lock, std::chrono::milliseconds(20));
      if (interrupt != nullptr && interrupt->load() && doneCount < total && !stop) {
        stop = true;
        run.interrupted = true;
        try {
          passOnTheRest();
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
        wakeWorkers.notify_all();
        if (onInterrupt) onInterrupt();
      }
    }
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
