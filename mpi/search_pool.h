#pragma once
// The search threads of one rank: each with its own problem record and
// engine, taking vectors from a shared queue and filling their slots.
// Chunks of vectors go in; the numbers of the chunks that are done come out.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/vector_searcher.h"
#include "mpi/wire.h"
#include "numerics/float_matrix.h"

namespace zentrik {
namespace distributed {

struct PoolSearcher;

class SearchPool {
 public:
  struct Task {
    const float* measurement;       // M floats
    const FloatMatrix* dictionary;  // per-vector mode; null: the shared one
    SearchSlot* slot;               // filled by the search
  };
  // `shared` (single-dictionary mode) is read by every thread and must
  // outlive the pool.
  SearchPool(const wire::RunSettings& settings, const FloatMatrix* shared, int threads);
  ~SearchPool();
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;

  // Queues one chunk's vectors under the number `chunk`.
  void add(int chunk, const std::vector<Task>& tasks);
  // Appends the chunks finished since the last call; false when a search
  // failed (`failure` says how).
  bool takeFinished(std::vector<int>& chunks, std::string& failure);

 private:
  void work(PoolSearcher& searcher);

  std::mutex mutex_;
  std::condition_variable workReady_;
  std::deque<std::pair<int, Task>> tasks_;
  std::map<int, int> left_;  // chunk -> vectors not yet searched
  std::vector<int> finished_;
  std::string failure_;
  bool shutdown_ = false;
  std::vector<std::unique_ptr<PoolSearcher>> searchers_;
  std::vector<std::thread> threads_;
};

}  // namespace distributed
}  // namespace zentrik
