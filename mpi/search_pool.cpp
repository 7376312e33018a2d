#include "mpi/search_pool.h"

#include <time.h>

#include <sstream>

#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search/base_astar.h"

namespace zentrik {
namespace distributed {
namespace {

// Processor time of the calling thread: the search's own cost, whatever
// else runs on the node.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

struct PoolSearcher {
  PoolSearcher(const wire::RunSettings& s, const FloatMatrix* shared)
      : problem(s.K, s.N, s.M, s.epsilon, s.initialPathLength),
        engine(s.branchesPerExtension, s.maxPaths, s.initialBranches, s.K, s.N, s.alpha, s.beta,
               static_cast<AuxiliaryFunctionMode>(s.mode)) {
    if (shared != nullptr) setDictionary(problem, *shared);
    engine.setProblem(&problem);
    engine.setMessageStream(&messages);
  }

  void search(const SearchPool::Task& task) {
    SearchSlot& slot = *task.slot;
    if (task.dictionary != nullptr) setDictionary(problem, *task.dictionary);
    problem.measurement = task.measurement;
    problem.measurementNorm = vectorNorm(problem.M, problem.measurement);
    messages.str(std::string());
    slot.initialized = engine.initialize();
    slot.reconstruction.clear();
    if (slot.initialized) {
      const double t0 = threadCpuSeconds();
      engine.run();
      const double t1 = threadCpuSeconds();
      slot.seconds = t1 - t0;
      slot.reconstruction.assign(problem.reconstruction.get(), problem.reconstruction.get() + problem.N);
      slot.statistics = engine.statistics();
    }
    slot.messages = messages.str();
  }

  SearchProblem problem;
  BaseAStar engine;
  std::ostringstream messages;
};

SearchPool::SearchPool(const wire::RunSettings& settings, const FloatMatrix* shared, int threads) {
  for (int t = 0; t < threads; ++t) searchers_.push_back(std::make_unique<PoolSearcher>(settings, shared));
  for (int t = 0; t < threads; ++t)
    threads_.emplace_back([this, t]() { work(*searchers_[static_cast<std::size_t>(t)]); });
}

SearchPool::~SearchPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
  }
  workReady_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void SearchPool::add(int chunk, const std::vector<Task>& tasks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left_[chunk] = static_cast<int>(tasks.size());
    for (const Task& task : tasks) tasks_.emplace_back(chunk, task);
  }
  workReady_.notify_all();
}

bool SearchPool::takeFinished(std::vector<int>& chunks, std::string& failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  chunks.insert(chunks.end(), finished_.begin(), finished_.end());
  finished_.clear();
  failure = failure_;
  return failure_.empty();
}

void SearchPool::work(PoolSearcher& searcher) {
  for (;;) {
    std::pair<int, Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workReady_.wait(lock, [&] { return shutdown_ || !tasks_.empty(); });
      if (shutdown_) return;
      task = tasks_.front();
      tasks_.pop_front();
    }
    std::string failure;
    try {
      searcher.search(task.second);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure.empty() && failure_.empty()) failure_ = failure;
    auto left = left_.find(task.first);
    if (--left->second == 0) {
      finished_.push_back(task.first);
      left_.erase(left);
    }
  }
}

}  // namespace distributed
}  // namespace zentrik
