// The run loop: every measurement vector searched, written and evaluated in
// vector order, on the calling thread or on worker threads.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/progress_line.h"
#include "app/vector_searcher.h"
#include "app/zentrik_builder.h"
#include "io/matrix_files.h"
#include "numerics/vector_kernels.h"

namespace zentrik {

// A problem record and an engine of its own over the shared dictionary.
struct SearchWorker {
  SearchProblem* problem = nullptr;
  BaseAStar* engine = nullptr;
  std::unique_ptr<SearchProblem> ownProblem;
  std::unique_ptr<BaseAStar> ownEngine;
  std::ostringstream messages;
};

namespace {

// Processor time of the calling thread, in seconds: the search's own cost,
// whatever other threads are doing.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void ZentrikBuilder::searchVector(SearchWorker& worker, int i, SearchSlot& slot) {
  SearchProblem& p = *worker.problem;
  if (slot.dictionary != nullptr) setDictionary(p, *slot.dictionary);
  p.measurement = measurementVectors[i];
  p.measurementNorm = vectorNorm(M, p.measurement);
  worker.messages.str(std::string());
  slot.initialized = worker.engine->initialize();
  if (slot.initialized) {
    const double t0 = threadCpuSeconds();
    worker.engine->run();
    const double t1 = threadCpuSeconds();
    slot.seconds = t1 - t0;
    slot.reconstruction.assign(p.reconstruction.get(), p.reconstruction.get() + N);
    slot.statistics = worker.engine->statistics();
  }
  slot.messages = worker.messages.str();
}

void ZentrikBuilder::reportRunFailure(const std::string& line) {
  std::cerr << std::endl << line << std::endl;
  if (std::ostream* out = resultFile.stream()) *out << line << "\r" << std::endl << "Search terminated...";
  resultFile.check();
}

bool ZentrikBuilder::readNextDictionary(int i, FloatMatrix& destination) {
  const MatrixReadStatus status = binaryDictionary ? readFromBinaryStream(dictionaryStream, destination, N, M)
                                                   : readFromTextStream(&dictionaryStream, &destination, N, M);
  if (status.complete()) return true;
  reportRunFailure("Error reading " + dictionaryFileName + " for vector " + std::to_string(i) + ": " +
                   status.describe());
  return false;
}

bool ZentrikBuilder::commitVector(int i, SearchSlot& slot) {
  std::cerr << slot.messages;
  if (!slot.initialized) {
    reportRunFailure("Initialization of BaseAStar failed in ZentrikBuilder for vector " + std::to_string(i));
    return false;
  }
  totalTime += slot.seconds;
  if (reconstructionFile.is_open()) {
    errno = 0;
    const bool written =
        binaryOutput ? writeToBinaryStream(slot.reconstruction.data(), N, &reconstructionFile)
                     : writeToTextStream(slot.reconstruction.data(), N, &reconstructionFile);
    if (!binaryOutput) reconstructionFile << "\r" << std::endl;
    reconstructionFile.flush();  // so a failed write is caught at the vector it belongs to
    if (!written || !reconstructionFile.good()) {
      const int error = errno;
      reconstructionWriteFailed = true;
      const std::string line = "Error writing " + reconstructionFileName + " at vector " + std::to_string(i) + ": " +
                               (error != 0 ? std::strerror(error) : "write failed");
      std::cerr << std::endl << line << std::endl;
      resultFile.writeLine(line);
      return false;
    }
  }
  if (evaluate) EvaluateVector(i, slot.reconstruction.data(), slot.statistics);
  return true;
}

bool ZentrikBuilder::RunReconstruction() {
  std::cout << "Running Zentrik";
  int workers = workerCount;
  if (workers > vectorCount) workers = vectorCount;
  const bool complete =
      searcher_ != nullptr ? runPipelined(*searcher_) : workers > 1 ? runParallel(workers) : runSerial();
  if (!complete) return false;
  std::cout << std::endl << std::endl
            << "Reconstruction finished, reconstructed vectors written in " << reconstructionFileName << std::endl
            << std::endl;
  if (std::ostream* out = resultFile.stream())
    *out << "Reconstruction successful, reconstructed vectors written in " << reconstructionFileName << "\r"
         << std::endl;
  resultFile.check();
  return true;
}

bool ZentrikBuilder::runSerial() {
  SearchWorker worker;
  worker.problem = problem.get();
  worker.engine = engine.get();
  engine->setMessageStream(&worker.messages);
  SearchSlot slot;
  ProgressLine progress(vectorCount);
  for (int i = 0; i < vectorCount; ++i) {
    if (i % 20 == 0) std::cout << ".";
    slot.dictionary = nullptr;
    if (multiDictionary) {
      if (!readNextDictionary(i, dictionaryColumns)) return false;
      slot.dictionary = &dictionaryColumns;
    }
    searchVector(worker, i, slot);
    if (!commitVector(i, slot)) return false;
    progress.update(i + 1);
  }
  return true;
}

bool ZentrikBuilder::runParallel(int workers) {
  // Vectors in flight at once. Results are written in vector order, so one
  // slow vector holds back the writing of the ones after it; a wide window
  // keeps the workers busy meanwhile. In per-vector dictionary mode every
  // vector in flight holds its own dictionary, so there the window stays at a
  // few per worker.
  const int window = multiDictionary ? 3 * workers : 32 * workers;
  std::vector<SearchSlot*> slotOf(static_cast<std::size_t>(window), nullptr);
  enum class State { Free, Queued, Done };
  std::vector<State> states(static_cast<std::size_t>(window), State::Free);
  std::mutex mutex;
  std::condition_variable workReady, resultReady;
  std::deque<int> queue;
  bool shutdown = false;

  std::vector<std::unique_ptr<SearchWorker>> team;
  for (int w = 0; w < workers; ++w) {
    auto worker = std::make_unique<SearchWorker>();
    worker->ownProblem = std::make_unique<SearchProblem>(K, N, M, epsilon, initialPathLength);
    setDictionary(*worker->ownProblem, dictionaryColumns);
    worker->ownEngine = std::make_unique<BaseAStar>(branchesPerExtension, maxPaths, initialBranches, K, N, alpha,
                                                    beta, static_cast<AuxiliaryFunctionMode>(auxiliaryFunctionMode));
    worker->ownEngine->setProblem(worker->ownProblem.get());
    worker->ownEngine->setMessageStream(&worker->messages);
    worker->problem = worker->ownProblem.get();
    worker->engine = worker->ownEngine.get();
    team.push_back(std::move(worker));
  }

  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w]() {
      SearchWorker& worker = *team[static_cast<std::size_t>(w)];
      for (;;) {
        int i;
        SearchSlot* slot;
        {
          std::unique_lock<std::mutex> lock(mutex);
          workReady.wait(lock, [&] { return shutdown || !queue.empty(); });
          if (shutdown) return;
          i = queue.front();
          queue.pop_front();
          slot = slotOf[static_cast<std::size_t>(i % window)];
        }
        searchVector(worker, i, *slot);
        {
          std::lock_guard<std::mutex> lock(mutex);
          states[static_cast<std::size_t>(i % window)] = State::Done;
        }
        resultReady.notify_all();
      }
    });
  }

  VectorSearcher pool;
  pool.window = window;
  pool.submit = [&](int i, SearchSlot& slot) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      slotOf[static_cast<std::size_t>(i % window)] = &slot;
      states[static_cast<std::size_t>(i % window)] = State::Queued;
      queue.push_back(i);
    }
    workReady.notify_one();
  };
  pool.wait = [&](int i) {
    std::unique_lock<std::mutex> lock(mutex);
    resultReady.wait(lock, [&] { return states[static_cast<std::size_t>(i % window)] == State::Done; });
    states[static_cast<std::size_t>(i % window)] = State::Free;
    return std::string();
  };
  pool.finish = [&]() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      shutdown = true;
    }
    workReady.notify_all();
    for (auto& thread : threads) thread.join();
  };
  return runPipelined(pool);
}

bool ZentrikBuilder::runPipelined(VectorSearcher& searcher) {
  const int window = searcher.window;
  std::vector<SearchSlot> slots(static_cast<std::size_t>(window));
  ProgressLine progress(vectorCount);
  int nextDispatch = 0;
  int shortAt = -1;  // first vector whose dictionary could not be read
  bool complete = true;
  for (int nextCommit = 0; nextCommit < vectorCount; ++nextCommit) {
    while (shortAt < 0 && nextDispatch < vectorCount && nextDispatch - nextCommit < window) {
      SearchSlot& slot = slots[static_cast<std::size_t>(nextDispatch % window)];
      slot.dictionary = nullptr;
      if (multiDictionary) {
        if (slot.ownDictionary.empty()) slot.ownDictionary = FloatMatrix(N, M);
        slot.dictionaryStatus = binaryDictionary
                                    ? readFromBinaryStream(dictionaryStream, slot.ownDictionary, N, M)
                                    : readFromTextStream(&dictionaryStream, &slot.ownDictionary, N, M);
        if (!slot.dictionaryStatus.complete()) {
          shortAt = nextDispatch;
          break;
        }
        slot.dictionary = &slot.ownDictionary;
      }
      searcher.submit(nextDispatch, slot);
      ++nextDispatch;
    }
    if (nextCommit % 20 == 0) std::cout << ".";
    SearchSlot& slot = slots[static_cast<std::size_t>(nextCommit % window)];
    if (nextCommit == shortAt) {
      reportRunFailure("Error reading " + dictionaryFileName + " for vector " + std::to_string(nextCommit) + ": " +
                       slot.dictionaryStatus.describe());
      complete = false;
      break;
    }
    const std::string lost = searcher.wait(nextCommit);
    if (!lost.empty()) {
      reportRunFailure(lost);
      complete = false;
      break;
    }
    if (!commitVector(nextCommit, slot)) {
      complete = false;
      break;
    }
    progress.update(nextCommit + 1);
  }
  searcher.finish();
  return complete;
}

}  // namespace zentrik
