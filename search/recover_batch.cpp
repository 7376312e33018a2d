// The batch call: vectors searched on the calling thread or on a pool of
// workers, each with its own solver, and handed back strictly in vector
// order. A vector's result depends only on its inputs, never on which worker
// searched it or when.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "numerics/float_matrix.h"
#include "numerics/sized_allocation.h"
#include "search/batch_search.h"
#include "search/best_first_search.h"
#include "search/recovery_algorithm.h"
#include "search/recovery_internal.h"

namespace zentrik {

DictionarySource DictionarySource::single(const Dictionary& dictionary) {
  DictionarySource source;
  source.shared = dictionary;
  source.M = dictionary.M();
  source.N = dictionary.N();
  return source;
}

DictionarySource DictionarySource::eachVector(std::int32_t M, std::int32_t N,
                                              std::function<bool(std::int32_t, Dictionary&)> next) {
  DictionarySource source;
  source.perVector = std::move(next);
  source.M = M;
  source.N = N;
  return source;
}

namespace {

std::string outOfMemoryText(std::int32_t vector, std::int64_t bytes) {
  return "out of memory while searching vector " + std::to_string(vector) + " (" +
         (bytes >= 0 ? std::to_string(bytes) + " bytes requested" : std::string("size unknown")) + ")";
}

}  // namespace

VectorSearchError::VectorSearchError(std::int32_t vector, std::int64_t bytes, bool outOfMemory,
                                     const std::string& detail)
    : std::runtime_error(outOfMemory ? outOfMemoryText(vector, bytes)
                                     : "error while searching vector " + std::to_string(vector) + ": " + detail),
      vector_(vector),
      bytes_(bytes),
      outOfMemory_(outOfMemory) {}

namespace {

// The error of a search that threw, named after its vector.
VectorSearchError searchError(std::int32_t vector, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AllocationFailure& failure) {
    return VectorSearchError(vector, failure.bytes, true, "");
  } catch (const std::bad_alloc&) {
    return VectorSearchError(vector, -1, true, "");
  } catch (const std::exception& other) { return VectorSearchError(vector, -1, false, other.what()); } catch (...) {
    return VectorSearchError(vector, -1, false, "unknown error");
  }
}

// One vector in flight, from the dispatching thread to a worker and back.
struct Slot {
  Dictionary dictionary;  // per-vector dictionaries only
  std::vector<float> x;
  VectorOutcome outcome;
  std::exception_ptr error;
  enum class State { Free, Queued, Done } state = State::Free;
};

// Searches over one dictionary run R at a time side by side on a thread,
// their residuals scored in one pass over the dictionary's score panels
// (InterleavedSearch). Single-path searches (I = B = P = 1) spend most of an
// iteration in that pass: four together was fastest at 256 x 100 and at
// 1024 x 512. Best-first searches run four together once the dictionary
// outgrows the core's cache, where one pass per residual waits on memory;
// below that, two: four engines' support sets and rows would raise the peak
// memory of the standard problems for little more speed.
constexpr int kInterleavedLanes = 4;
constexpr int kBestFirstCachedLanes = 2;
constexpr std::int64_t kBestFirstInterleavedEntries = 128 * 1024;  // N * M: 512 KiB of floats

bool singlePath(const SearchSettings& s) { return s.I == 1 && s.B == 1 && s.P == 1; }

std::atomic<SideBySide> sideBySide{SideBySide::Auto};

// How many vectors one thread takes for its lanes at a time. Single paths
// take about the same time each, so one per lane; best-first searches vary
// widely, and a few more per lane let the lanes that finish early refill
// while a long search ends.
int vectorsTogether(const SearchSettings& s, int lanes) { return singlePath(s) ? lanes : 4 * lanes; }

// How many searches share a pass (1: one at a time). Best-first groups
// need vectors enough to keep every worker's lanes busy: with fewer, one
// long group would hold up the batch while other workers sit idle.
int lanesTogether(const SearchSettings& s, std::int32_t N, std::int32_t M, bool perVector, std::int32_t count,
                  int workers) {
  // The Gram engine scores from each path's correlations, not in a pass over
  // the dictionary: there is no pass to share.
  if (perVector || !searchesSideBySide(s.algorithm) || s.engine != Engine::Exact) return 1;
  const SideBySide choice = sideBySide.load(std::memory_order_relaxed);
  if (choice != SideBySide::Auto) return choice == SideBySide::Always ? kInterleavedLanes : 1;
  if (singlePath(s)) return kInterleavedLanes;
  const std::int64_t entries = static_cast<std::int64_t>(N) * M;
  const int lanes = entries >= kBestFirstInterleavedEntries ? kInterleavedLanes : kBestFirstCachedLanes;
  const bool enough = workers <= 1 || count >= static_cast<std::int64_t>(workers) * vectorsTogether(s, lanes);
  return enough ? lanes : 1;
}

// Vectors searched a few at a time side by side on one thread, each slot
// filled with exactly what a Solver gives that vector alone (x, every
// outcome field) except `seconds`: the thread's
// processor time for the whole pass, shared out over its searched vectors in
// proportion to their iterations.
class SolverLanes {
 public:
  SolverLanes(const SearchSettings& settings, const Dictionary& dictionary, int lanes, const float* epsilons)
      : search_(settings, DictionaryAccess::tables(dictionary)->search, lanes), epsilons_(epsilons) {
    sizedReserve(measurements_, static_cast<std::size_t>(lanes));
    for (int l = 0; l < lanes; ++l) measurements_.emplace_back(static_cast<std::size_t>(dictionary.M()));
  }
  int lanes() const { return search_.lanes(); }

  // What search() did with each vector.
  enum Progress : char { Pending, Finished, Skipped };

  // Searches vectors[j] (measurement y(vectors[j]), entries `entryStride`
  // apart) into *slots[j]; progress[j] says which were done. Once stop()
  // says so, no further vector is started: those are Skipped, and the ones
  // under way still finish. On a throw the lanes are half-way (drop this
  // object) and failedAt() names the j whose search threw.
  void search(const std::vector<std::int32_t>& vectors, const std::vector<Slot*>& slots,
              const std::function<const float*(std::int32_t)>& y, std::ptrdiff_t entryStride,
              const std::function<bool()>& stop, std::vector<char>& progress) {
    const std::int32_t n = static_cast<std::int32_t>(vectors.size());
    progress.assign(vectors.size(), Pending);  // reserved by the caller
    const double t0 = threadCpuSeconds();
    auto begin = [&](int lane, std::int32_t j) {
      if (stop && (j > 0 && stop())) {
        progress[static_cast<std::size_t>(j)] = Skipped;
        return false;
      }
      Slot& slot = *slots[static_cast<std::size_t>(j)];
      float* copy = measurements_[static_cast<std::size_t>(lane)].get();
      const float* source = y(vectors[static_cast<std::size_t>(j)]);
      const std::int32_t M = search_.problem(lane).M;
      for (std::int32_t m = 0; m < M; ++m) copy[m] = source[m * entryStride];
      if (epsilons_ != nullptr) search_.problem(lane).epsilon = epsilons_[vectors[static_cast<std::size_t>(j)]];
      return beginVectorSearch(search_.problem(lane), search_.engine(lane), copy, slot.outcome, slot.x.data());
    };
    auto end = [&](int lane, std::int32_t j, bool searched) {
      char& done = progress[static_cast<std::size_t>(j)];
      if (done == Skipped) return;
      Slot& slot = *slots[static_cast<std::size_t>(j)];
      if (searched) endVectorSearch(search_.problem(lane), search_.engine(lane), slot.outcome, slot.x.data());
      done = Finished;
    };
    // The callbacks are larger than std::function keeps in place.
    search_.searchVectors(
        n, sizedAllocation(static_cast<std::int64_t>(sizeof(begin)), [&] { return InterleavedSearch::Begin(begin); }),
        sizedAllocation(static_cast<std::int64_t>(sizeof(end)), [&] { return InterleavedSearch::End(end); }));
    const double seconds = threadCpuSeconds() - t0;
    double iterations = 0.0;
    for (std::size_t j = 0; j < slots.size(); ++j)
      if (progress[j] == Finished) iterations += slots[j]->outcome.iterations;
    for (std::size_t j = 0; j < slots.size(); ++j) {
      VectorOutcome& outcome = slots[j]->outcome;
      if (progress[j] == Finished) outcome.seconds = iterations > 0.0 ? seconds * outcome.iterations / iterations : 0.0;
    }
  }
  std::int32_t failedAt() const { return search_.failedVector(); }

 private:
  InterleavedSearch search_;
  const float* epsilons_;  // one Eps per vector, or null
  std::vector<AlignedFloats> measurements_;
};

class Batch {
 public:
  Batch(const BatchRequest& request, const BatchTuning& tuning, int workers)
      : settings_(request.settings),
        dictionaries_(request.dictionaries),
        Y_(request.Y),
        epsilons_(request.epsilons),
        count_(request.count),
        options_(request.options),
        X_(request.X),
        outcomes_(request.outcomes),
        onCommitted_(request.onCommitted),
        lanes_(std::min(searchesPerThread(settings_, dictionaries_.N, dictionaries_.M,
                                          static_cast<bool>(dictionaries_.perVector), count_, workers),
                        tuning.searchesPerThread > 0 ? tuning.searchesPerThread : kMaxScoreBatch)),
        together_(lanes_ > 1 ? vectorsTogether(settings_, lanes_) : 1) {}

  BatchResult runSerial() {
    if (together_ > 1) return runSerialTogether();
    BatchResult result;
    Dictionary dictionary = dictionaries_.shared;
    Slot slot;
    slot.x.assign(static_cast<std::size_t>(dictionaries_.N), 0.0f);
    std::unique_ptr<Solver> solver;
    for (std::int32_t i = 0; i < count_; ++i) {
      if (interrupted()) return end(result, BatchEnd::Interrupted);
      if (dictionaries_.perVector) {
        if (!dictionaries_.perVector(i, dictionary)) return end(result, BatchEnd::SourceEnded);
      }
      try {
        search(solver, dictionary, i, slot);
      } catch (...) {
        // A search that ran out of memory still holds its paths: let go of
        // them before the error (and its message) is made.
        solver.reset();
        throw searchError(i, std::current_exception());
      }
      if (!commit(i, slot)) return end(result, BatchEnd::Stopped);
      result.committed = i + 1;
    }
    return result;
  }

  // The serial run of searches side by side: together_ vectors at a time
  // through one SolverLanes, committed in order. The interrupt is asked
  // before each vector starts, as when they are searched one by one.
  BatchResult runSerialTogether() {
    BatchResult result;
    std::vector<Slot> slots(static_cast<std::size_t>(together_));
    for (Slot& slot : slots) slot.x.assign(static_cast<std::size_t>(dictionaries_.N), 0.0f);
    std::unique_ptr<Solver> solver;
    std::unique_ptr<SolverLanes> lanes;
    std::vector<std::int32_t> chunk;
    std::vector<Slot*> chunkSlots;
    std::vector<char> progress;
    chunk.reserve(static_cast<std::size_t>(together_));
    chunkSlots.reserve(static_cast<std::size_t>(together_));
    progress.reserve(static_cast<std::size_t>(together_));
    for (std::int32_t i = 0; i < count_; i += static_cast<std::int32_t>(chunk.size())) {
      if (interrupted()) return end(result, BatchEnd::Interrupted);
      chunk.clear();
      chunkSlots.clear();
      for (std::int32_t v = i; v < count_ && v - i < together_; ++v) {
        chunk.push_back(v);
        chunkSlots.push_back(&slots[static_cast<std::size_t>(v - i)]);
      }
      searchTogether(
          solver, lanes, chunk, chunkSlots, [this] { return interrupted(); }, progress);
      for (std::size_t j = 0; j < chunk.size(); ++j) {
        if (progress[j] == SolverLanes::Skipped) return end(result, BatchEnd::Interrupted);
        if (chunkSlots[j]->error) throw searchError(chunk[j], chunkSlots[j]->error);
        if (!commit(chunk[j], *chunkSlots[j])) return end(result, BatchEnd::Stopped);
        result.committed = chunk[j] + 1;
      }
    }
    return result;
  }

  BatchResult runParallel(int workers) {
    // Vectors in flight at once. Results are handed back in vector order, so
    // one slow vector holds back the ones after it; a wide window keeps the
    // workers busy meanwhile. With per-vector dictionaries every vector in
    // flight holds its own dictionary, so there the window stays at a few per
    // worker.
    workers_ = workers;
    window_ = dictionaries_.perVector ? 3 * workers : 32 * workers;
    if (window_ > count_) window_ = count_;
    slots_.resize(static_cast<std::size_t>(window_));
    for (Slot& slot : slots_) slot.x.assign(static_cast<std::size_t>(dictionaries_.N), 0.0f);

    // What each worker takes at a time, made here: a worker has no one to
    // report an allocation failure of its own to.
    std::vector<WorkerLists> lists(static_cast<std::size_t>(workers));
    for (WorkerLists& l : lists) {
      l.taken.reserve(static_cast<std::size_t>(together_));
      l.takenSlots.reserve(static_cast<std::size_t>(together_));
      l.progress.reserve(static_cast<std::size_t>(together_));
    }
    Team team(*this);
    for (int w = 0; w < workers; ++w) {
      // A thread the system will not start, for want of threads or of
      // memory for its state, is done without.
      try {
        WorkerLists* own = &lists[static_cast<std::size_t>(w)];
        team.threads.emplace_back([this, own]() { work(*own); });
      } catch (const std::system_error&) { break; } catch (const std::bad_alloc&) {
        break;
      }
    }
    const int started = static_cast<int>(team.threads.size());
    if (started < workers && options_.notes != nullptr)
      *options_.notes << "zentrik: could start only " << started << " of " << workers << " worker threads"
                      << (started == 0 ? "; searching on one thread" : "; searching with those") << std::endl;
    if (started == 0) {
      team.stop();
      slots_.clear();
      return runSerial();
    }

    BatchResult result;
    std::int32_t nextDispatch = 0;
    std::int32_t sourceEndedAt = -1;
    for (std::int32_t nextCommit = 0; nextCommit < count_; ++nextCommit) {
      while (sourceEndedAt < 0 && nextDispatch < count_ && nextDispatch - nextCommit < window_) {
        Slot& slot = slotOf(nextDispatch);
        if (dictionaries_.perVector && !dictionaries_.perVector(nextDispatch, slot.dictionary)) {
          sourceEndedAt = nextDispatch;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          slot.state = Slot::State::Queued;
          queue_.push_back(nextDispatch);
        }
        workReady_.notify_one();
        ++nextDispatch;
      }
      if (nextCommit == sourceEndedAt) return end(result, BatchEnd::SourceEnded);
      // Polled between vectors too: when the workers keep up, waitFor finds
      // each result ready and would never ask.
      if (interrupted()) return end(result, BatchEnd::Interrupted);
      Slot& slot = slotOf(nextCommit);
      if (!waitFor(slot)) return end(result, BatchEnd::Interrupted);
      if (slot.error) throw searchError(nextCommit, slot.error);
      const bool ok = commit(nextCommit, slot);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = Slot::State::Free;
      }
      if (!ok) return end(result, BatchEnd::Stopped);
      result.committed = nextCommit + 1;
    }
    return result;
  }

 private:
  // The workers, stopped and joined however the batch ends.
  struct Team {
    explicit Team(Batch& b) : batch(b) {}
    ~Team() { stop(); }
    void stop() {
      {
        std::lock_guard<std::mutex> lock(batch.mutex_);
        batch.shutdown_ = true;
      }
      batch.workReady_.notify_all();
      for (std::thread& t : threads) t.join();
      threads.clear();
    }
    Batch& batch;
    std::vector<std::thread> threads;
  };

  struct WorkerLists {
    std::vector<std::int32_t> taken;
    std::vector<Slot*> takenSlots;
    std::vector<char> progress;
  };

  // The worker's lists come reserved for together_ vectors: nothing here
  // allocates outside a vector's search, whose failures reach its slot.
  void work(WorkerLists& lists) {
    std::unique_ptr<Solver> solver;
    std::unique_ptr<SolverLanes> lanes;
    std::vector<std::int32_t>& taken = lists.taken;
    std::vector<Slot*>& takenSlots = lists.takenSlots;
    std::vector<char>& progress = lists.progress;
    const std::size_t most = static_cast<std::size_t>(together_);
    for (;;) {
      taken.clear();
      takenSlots.clear();
      {
        std::unique_lock<std::mutex> lock(mutex_);
        workReady_.wait(lock, [&] { return shutdown_ || !queue_.empty(); });
        if (shutdown_) return;
        // No more than a fair share of what is queued, so that the other
        // workers are not left idle behind a long group.
        const std::size_t workers = static_cast<std::size_t>(workers_);
        const std::size_t share = (queue_.size() + workers - 1) / workers;
        const std::size_t take = std::min(most, std::max(share, static_cast<std::size_t>(lanes_)));
        while (!queue_.empty() && taken.size() < take) {
          taken.push_back(queue_.front());
          queue_.pop_front();
        }
      }
      for (std::int32_t i : taken) takenSlots.push_back(&slotOf(i));
      if (taken.size() > 1) {
        // A batch that ends (interrupted, stopped, an error) starts no more
        // of what was taken; its vectors are never committed.
        searchTogether(
            solver, lanes, taken, takenSlots,
            [this] {
              std::lock_guard<std::mutex> lock(mutex_);
              return shutdown_;
            },
            progress);
      } else {
        const std::int32_t i = taken[0];
        Slot& slot = slotOf(i);
        slot.error = nullptr;
        try {
          search(solver, dictionaries_.perVector ? slot.dictionary : dictionaries_.shared, i, slot);
        } catch (...) {
          slot.error = std::current_exception();
          solver.reset();  // a failed search may leave the engine half-way
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot* slot : takenSlots) slot->state = Slot::State::Done;
      }
      resultReady_.notify_all();
    }
  }

  // Searches `vectors` (ascending) into `slots` through the thread's
  // SolverLanes, made on first use. A search that throws leaves its error in
  // its slot and in the slots of the vectors after it (the batch ends at the
  // first error in vector order); the vectors before it that the pass had
  // not finished are searched again one at a time, so each slot holds what a
  // search of its vector alone gives, or its own error.
  // progress[j] gets vector j's SolverLanes::Progress: a Skipped vector was
  // not searched because stop() said so before it started.
  void searchTogether(std::unique_ptr<Solver>& solver, std::unique_ptr<SolverLanes>& lanes,
                      const std::vector<std::int32_t>& vectors, const std::vector<Slot*>& slots,
                      const std::function<bool()>& stop, std::vector<char>& progress) {
    for (Slot* slot : slots) slot->error = nullptr;
    std::exception_ptr error;
    std::size_t failed = 0;
    std::vector<char>& finished = progress;
    finished.assign(vectors.size(), SolverLanes::Pending);  // reserved by the caller
    try {
      if (!lanes)
        lanes = sizedAllocation(static_cast<std::int64_t>(sizeof(SolverLanes)), [&] {
          return std::make_unique<SolverLanes>(settings_, dictionaries_.shared, lanes_, epsilons_);
        });
      lanes->search(
          vectors, slots, [this](std::int32_t i) { return measurement(i); }, Y_.entryStride, stop, finished);
      return;
    } catch (...) {
      error = std::current_exception();
      if (lanes && lanes->failedAt() >= 0) failed = static_cast<std::size_t>(lanes->failedAt());
      lanes.reset();  // its engines are half-way
    }
    for (std::size_t j = 0; j < vectors.size(); ++j) {
      Slot& slot = *slots[j];
      if (j >= failed) {
        slot.error = error;
      } else if (finished[j] == SolverLanes::Pending) {
        try {
          search(solver, dictionaries_.shared, vectors[j], slot);
          finished[j] = SolverLanes::Finished;
        } catch (...) {
          slot.error = std::current_exception();
          solver.reset();
        }
      }
    }
  }

  // Searches vector i into `slot` with the thread's solver, made on first use.
  void search(std::unique_ptr<Solver>& solver, const Dictionary& dictionary, std::int32_t i, Slot& slot) {
    if (!solver)
      solver = sizedAllocation(static_cast<std::int64_t>(sizeof(Solver)),
                               [&] { return std::make_unique<Solver>(settings_, dictionary); });
    else if (dictionaries_.perVector)
      solver->setDictionary(dictionary);
    if (epsilons_ != nullptr) solver->setEpsilon(epsilons_[i]);
    slot.outcome = solver->solve(measurement(i), Y_.entryStride, slot.x.data());
  }

  // False when the caller asked to stop while waiting.
  bool waitFor(Slot& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (slot.state == Slot::State::Done) return true;
      if (!options_.interrupted) {
        resultReady_.wait(lock, [&] { return slot.state == Slot::State::Done; });
        return true;
      }
      resultReady_.wait_for(lock, std::chrono::milliseconds(50), [&] { return slot.state == Slot::State::Done; });
      if (slot.state == Slot::State::Done) return true;
      lock.unlock();
      const bool stop = interrupted();
      lock.lock();
      if (stop) return false;
    }
  }

  bool interrupted() const { return options_.interrupted && options_.interrupted(); }

  static BatchResult end(BatchResult result, BatchEnd how) {
    result.end = how;
    return result;
  }

  Slot& slotOf(std::int32_t vector) { return slots_[static_cast<std::size_t>(vector % window_)]; }

  const float* measurement(std::int32_t i) const { return Y_.data + static_cast<std::ptrdiff_t>(i) * Y_.vectorStride; }

  bool commit(std::int32_t i, const Slot& slot) {
    const std::int32_t N = dictionaries_.N;
    if (X_.data != nullptr) {
      float* out = X_.data + static_cast<std::ptrdiff_t>(i) * X_.vectorStride;
      for (std::int32_t k = 0; k < N; ++k) out[k * X_.entryStride] = slot.x[static_cast<std::size_t>(k)];
    }
    if (outcomes_ != nullptr) outcomes_[i] = slot.outcome;
    if (!onCommitted_) return true;
    return onCommitted_(CommittedVector{i, slot.x.data(), slot.outcome});
  }

  const SearchSettings& settings_;
  const DictionarySource& dictionaries_;
  VectorsView Y_;
  const float* epsilons_;  // one Eps per vector, or null
  std::int32_t count_;
  const BatchOptions& options_;
  OutputView X_;
  VectorOutcome* outcomes_;
  const std::function<bool(const CommittedVector&)>& onCommitted_;
  const int lanes_;     // searches side by side on a thread
  const int together_;  // vectors a thread takes for them at a time (1: one at a time)

  std::int32_t window_ = 1;
  int workers_ = 1;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable workReady_, resultReady_;
  std::deque<std::int32_t> queue_;
  bool shutdown_ = false;
};

}  // namespace

void setSideBySide(SideBySide choice) { sideBySide.store(choice, std::memory_order_relaxed); }

int searchesPerThread(const SearchSettings& settings, std::int32_t N, std::int32_t M, bool perVectorDictionaries,
                      std::int32_t count, int workers) {
  return count > 1 ? std::min(lanesTogether(settings, N, M, perVectorDictionaries, count, workers), count) : 1;
}

BatchResult recoverBatch(const BatchRequest& request, const BatchTuning& tuning) {
  const SearchSettings& settings = request.settings;
  const DictionarySource& dictionaries = request.dictionaries;
  const BatchOptions& options = request.options;
  const std::int32_t count = request.count;
  std::vector<SettingViolation> violations = validateSettings(settings, dictionaries.N, dictionaries.M);
  if (!violations.empty()) throw InvalidSettings(std::move(violations));
  if (request.epsilons != nullptr)
    for (std::int32_t v = 0; v < count; ++v)
      if (!std::isfinite(request.epsilons[v]))
        throw InvalidSettings({SettingViolation{
            "Eps", "vector " + std::to_string(v) + ": " + std::to_string(request.epsilons[v]), "a finite number"}});
  if (!dictionaries.perVector &&
      (dictionaries.shared.N() != dictionaries.N || dictionaries.shared.M() != dictionaries.M))
    throw InvalidArgument("the batch needs its dictionary");
  if (count <= 0) return BatchResult{};

  int workers = options.threads;
  const unsigned cores = std::thread::hardware_concurrency();
  const int cap = 4 * static_cast<int>(cores > 0 ? cores : 1);
  if (workers > cap) {
    if (options.notes != nullptr)
      *options.notes << "zentrik: " << workers << " worker threads asked for, " << cap
                     << " used (four per core at most)" << std::endl;
    workers = cap;
  }
  if (workers > count) workers = count;
  if (settings.engine == Engine::Gram && dictionaries.perVector) {
    // One Gram matrix per vector would cost more than the searches it speeds.
    if (options.notes != nullptr)
      *options.notes << "zentrik: engine = gram needs one dictionary for every vector; per-vector dictionaries are "
                        "searched by the exact engine"
                     << std::endl;
    BatchRequest exact = request;
    exact.settings.engine = Engine::Exact;
    exact.options.notes = nullptr;
    return recoverBatch(exact, tuning);
  }
  BatchTuning planned = tuning;
  if (options.memoryLimit > 0)
    planned.searchesPerThread =
        planBatchMemory(settings, dictionaries.M, dictionaries.N, options.threads, count,
                        static_cast<bool>(dictionaries.perVector), options.memoryLimit, tuning.searchesPerThread)
            .searchesPerThread;
  Batch batch(request, planned, workers);
  return workers > 1 ? batch.runParallel(workers) : batch.runSerial();
}

BatchResult ThreadedBatchRunner::run(const BatchRequest& request) { return recoverBatch(request, BatchTuning{}); }

BatchResult recoverBatch(const BatchRequest& request) { return recoverBatch(request, BatchTuning{}); }

}  // namespace zentrik
