#pragma once
// The search threads of one rank: each with its own solver, taking vectors
// from a shared queue and filling their results. Chunks of vectors go in; the
// numbers of the chunks that are done come out.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mpi/wire.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace distributed {

class SearchPool {
 public:
  struct Task {
    const float* y;  // M floats, entries `entryStride` apart
    std::ptrdiff_t entryStride;
    const Dictionary* dictionary;  // per-vector mode; null: the shared one
    wire::VectorResult* result;    // filled by the search
  };
  // Every thread searches with `settings`, over `shared` unless a task
  // brings its own dictionary. Throws InvalidSettings or AllocationFailure.
  SearchPool(const SearchSettings& settings, const Dictionary& shared, std::int32_t N, std::int32_t M, int threads);
  ~SearchPool();
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;

  // Queues one chunk's vectors under the number `chunk`.
  void add(int chunk, const std::vector<Task>& tasks);
  // Appends the chunks finished since the last call.
  void takeFinished(std::vector<int>& chunks);
  // Drops the vectors not yet started and waits for the searches under way:
  // once it returns no thread writes a result any more, so whatever the
  // tasks point into may go. The destructor does the same.
  void stop();

 private:
  struct Worker;
  void work(Worker& worker);

  SearchSettings settings_;
  Dictionary shared_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::deque<std::pair<int, Task>> tasks_;
  std::map<int, int> left_;  // chunk -> vectors not yet searched
  std::vector<int> finished_;
  bool shutdown_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace distributed
}  // namespace zentrik
