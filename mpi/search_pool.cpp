/*
 * Searches vectors on a fixed set of threads. add queues (chunk, task) pairs and notes how many
 * the chunk holds; a thread pops one pair, solves it outside the lock with its own solver, writes
 * through the task's result pointer and counts the chunk down. The thread that reaches zero puts
 * the chunk's number where takeFinished collects it. One mutex guards the queue, the counts, the
 * finished list and the shutdown flag.
 */
#include "mpi/search_pool.h"

namespace zentrik {
namespace distributed {

struct SearchPool::Worker {
  std::unique_ptr<Solver> solver;  // made on the first vector, over its dictionary
};

SearchPool::SearchPool(const SearchSettings& settings, const Dictionary& shared, std::int32_t N, std::int32_t M,
                       int threads)
    : settings_(settings), shared_(shared) {
  std::vector<SettingViolation> violations = validateSettings(settings, N, M);
  if (!violations.empty()) throw InvalidSettings(std::move(violations));
  // All workers exist before the first thread starts, since the threads index workers_ without the
  // lock and a growing vector would move its elements.
  for (int t = 0; t < threads; ++t) workers_.push_back(std::make_unique<Worker>());
  for (int t = 0; t < threads; ++t)
    threads_.emplace_back([this, t]() { work(*workers_[static_cast<std::size_t>(t)]); });
}

SearchPool::~SearchPool() { stop(); }

void SearchPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a thread about to sleep in work cannot miss the wake-up.
    shutdown_ = true;
    tasks_.clear();
  }
  workReady_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void SearchPool::add(int chunk, const std::vector<Task>& tasks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A chunk of 3 vectors starts at 3; the count is in place before a thread can pop one of them.
    left_[chunk] = static_cast<int>(tasks.size());
    for (const Task& task : tasks) tasks_.emplace_back(chunk, task);
  }
  workReady_.notify_all();
}

void SearchPool::takeFinished(std::vector<int>& chunks) {
  std::lock_guard<std::mutex> lock(mutex_);
  chunks.insert(chunks.end(), finished_.begin(), finished_.end());
  finished_.clear();
}

void SearchPool::work(Worker& worker) {
  for (;;) {
    std::pair<int, Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workReady_.wait(lock, [&] { return shutdown_ || !tasks_.empty(); });
      if (shutdown_) return;
      task = tasks_.front();
      tasks_.pop_front();
    }
    wire::VectorResult& r = *task.second.result;
    r.failed = false;
    // An exception leaving a thread would end the process, so failures travel in the result.
    try {
      const Dictionary& dictionary = task.second.dictionary != nullptr ? *task.second.dictionary : shared_;
      if (!worker.solver)
        worker.solver = std::make_unique<Solver>(settings_, dictionary);
      else if (task.second.dictionary != nullptr)
        worker.solver->setDictionary(dictionary);
      r.x.assign(static_cast<std::size_t>(dictionary.N()), 0.0f);
      r.outcome = worker.solver->solve(task.second.y, task.second.entryStride, r.x.data());
    } catch (const AllocationFailure& failure) {
      r.failed = true;
      r.outOfMemory = true;
      r.bytes = failure.bytes;
    } catch (const std::bad_alloc&) {
      r.failed = true;
      r.outOfMemory = true;
      // std::bad_alloc carries no size.
      r.bytes = -1;
    } catch (const std::exception& other) {
      r.failed = true;
      r.outOfMemory = false;
      r.detail = other.what();
    }
    // The result is complete before this lock is taken, so whoever takes the chunk's number under
    // it sees the whole result.
    std::lock_guard<std::mutex> lock(mutex_);
    auto left = left_.find(task.first);
    if (--left->second == 0) {
      finished_.push_back(task.first);
      left_.erase(left);
    }
  }
}

}  // namespace distributed
}  // namespace zentrik
