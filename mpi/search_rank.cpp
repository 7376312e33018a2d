// Ranks 1 .. R-1 of a distributed run: take the settings and the dictionary
// once, then search the chunks rank 0 sends with a few threads and send each
// chunk's results back as soon as the chunk is done.
#include <mpi.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "mpi/distributed.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search/base_astar.h"

namespace zentrik {
namespace distributed {
namespace {

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Chunk {
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::vector<float> measurements;         // count x M
  std::vector<FloatMatrix> dictionaries;   // per-vector mode: one per vector
  std::vector<SearchSlot> slots;
  int left = 0;                            // vectors not yet searched (under the lock)
};

// One search thread's problem record and engine.
struct Searcher {
  Searcher(const wire::RunSettings& s, const FloatMatrix* shared)
      : problem(s.K, s.N, s.M, s.epsilon, s.initialPathLength),
        engine(s.branchesPerExtension, s.maxPaths, s.initialBranches, s.K, s.N, s.alpha, s.beta,
               static_cast<AuxiliaryFunctionMode>(s.mode)) {
    if (shared != nullptr) setDictionary(problem, *shared);
    engine.setProblem(&problem);
    engine.setMessageStream(&messages);
  }
  void search(Chunk& chunk, int j, std::int32_t M, std::int32_t N) {
    SearchSlot& slot = chunk.slots[static_cast<std::size_t>(j)];
    if (!chunk.dictionaries.empty()) setDictionary(problem, chunk.dictionaries[static_cast<std::size_t>(j)]);
    problem.measurement = chunk.measurements.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(M);
    problem.measurementNorm = vectorNorm(M, problem.measurement);
    messages.str(std::string());
    slot.initialized = engine.initialize();
    slot.reconstruction.clear();
    if (slot.initialized) {
      const double t0 = threadCpuSeconds();
      engine.run();
      const double t1 = threadCpuSeconds();
      slot.seconds = t1 - t0;
      slot.reconstruction.assign(problem.reconstruction.get(), problem.reconstruction.get() + N);
      slot.statistics = engine.statistics();
    }
    slot.messages = messages.str();
  }
  SearchProblem problem;
  BaseAStar engine;
  std::ostringstream messages;
};

// A rank that kills itself after it was handed this many vectors: the fault
// the failure tests inject ("RANK:VECTORS" in ZENTRIK_MPI_FAULT).
long faultAfter(int rank) {
  const char* text = std::getenv("ZENTRIK_MPI_FAULT");
  if (text == nullptr) return -1;
  char* end = nullptr;
  const long r = std::strtol(text, &end, 10);
  if (end == text || *end != ':' || r != rank) return -1;
  return std::strtol(end + 1, nullptr, 10);
}

}  // namespace

int serveSearches(int threads) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int go = 0;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (!go) return 1;  // rank 0 said why
  int length = 0;
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  MPI_Bcast(bytes.data(), length, MPI_BYTE, 0, MPI_COMM_WORLD);
  wire::RunSettings s;
  wire::Reader settingsIn(bytes.data(), bytes.size());
  if (!wire::unpackSettings(settingsIn, s)) {
    std::cerr << "zentrik-mpi: rank " << rank << ": malformed settings" << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  const std::size_t M = static_cast<std::size_t>(s.M);
  const std::size_t N = static_cast<std::size_t>(s.N);
  FloatMatrix shared;
  if (!s.multiDictionary) {
    shared = FloatMatrix(s.N, s.M);
    const std::size_t count = N * shared.stride();
    constexpr std::size_t kPiece = std::size_t{1} << 28;
    for (std::size_t at = 0; at < count; at += kPiece)
      MPI_Bcast(shared.data() + at, static_cast<int>(std::min(kPiece, count - at)), MPI_FLOAT, 0, MPI_COMM_WORLD);
  }

  std::mutex mutex;
  std::condition_variable workReady;
  std::deque<std::pair<Chunk*, int>> tasks;
  std::deque<std::unique_ptr<Chunk>> inFlight;
  std::vector<Chunk*> finished;
  std::string failure;
  bool shutdown = false;

  threads = std::max(1, threads);
  std::vector<std::unique_ptr<Searcher>> team;
  for (int t = 0; t < threads; ++t)
    team.push_back(std::make_unique<Searcher>(s, s.multiDictionary ? nullptr : &shared));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t]() {
      Searcher& searcher = *team[static_cast<std::size_t>(t)];
      for (;;) {
        std::pair<Chunk*, int> task;
        {
          std::unique_lock<std::mutex> lock(mutex);
          workReady.wait(lock, [&] { return shutdown || !tasks.empty(); });
          if (shutdown) return;
          task = tasks.front();
          tasks.pop_front();
        }
        try {
          searcher.search(*task.first, task.second, s.M, s.N);
        } catch (const std::exception& error) {
          std::lock_guard<std::mutex> lock(mutex);
          if (failure.empty()) failure = error.what();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--task.first->left == 0) finished.push_back(task.first);
      }
    });
  }

  const long dieAfter = faultAfter(rank);
  long received = 0;
  wire::Writer out;
  std::vector<unsigned char> in;
  std::vector<Chunk*> ready;
  int idleMicros = 10;
  for (bool stop = false; !stop;) {
    bool busy = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready.swap(finished);
      if (!failure.empty()) {
        std::cerr << "zentrik-mpi: rank " << rank << ": " << failure << std::endl;
        MPI_Abort(MPI_COMM_WORLD, 1);
      }
    }
    for (Chunk* chunk : ready) {
      out.clear();
      out.i32(chunk->count);
      for (std::int32_t j = 0; j < chunk->count; ++j)
        wire::packResult(out, chunk->first + j, chunk->slots[static_cast<std::size_t>(j)]);
      MPI_Send(out.buffer().data(), static_cast<int>(out.buffer().size()), MPI_BYTE, 0, wire::kResult,
               MPI_COMM_WORLD);
      auto owner = std::find_if(inFlight.begin(), inFlight.end(), [&](const auto& p) { return p.get() == chunk; });
      inFlight.erase(owner);
      busy = true;
    }
    ready.clear();

    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (arrived) {
      busy = true;
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      in.resize(static_cast<std::size_t>(std::max(size, 1)));
      MPI_Recv(in.data(), size, MPI_BYTE, 0, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (status.MPI_TAG == wire::kStop) {
        stop = true;
      } else {
        auto chunk = std::make_unique<Chunk>();
        wire::Reader reader(in.data(), static_cast<std::size_t>(size));
        bool ok = reader.i32(chunk->first) && reader.i32(chunk->count) && chunk->count > 0;
        if (ok) {
          const std::size_t count = static_cast<std::size_t>(chunk->count);
          chunk->measurements.resize(count * M);
          ok = reader.floats(chunk->measurements.data(), count * M);
          if (ok && s.multiDictionary) {
            for (std::size_t j = 0; ok && j < count; ++j) {
              chunk->dictionaries.emplace_back(s.N, s.M);
              for (int a = 0; ok && a < s.N; ++a) ok = reader.floats(chunk->dictionaries.back()[a], M);
            }
          }
          ok = ok && reader.atEnd();
        }
        if (!ok) {
          std::cerr << "zentrik-mpi: rank " << rank << ": malformed work message" << std::endl;
          MPI_Abort(MPI_COMM_WORLD, 1);
        }
        received += chunk->count;
        if (dieAfter >= 0 && received >= dieAfter) std::raise(SIGKILL);
        chunk->slots.resize(static_cast<std::size_t>(chunk->count));
        chunk->left = chunk->count;
        {
          std::lock_guard<std::mutex> lock(mutex);
          for (int j = 0; j < chunk->count; ++j) tasks.emplace_back(chunk.get(), j);
        }
        workReady.notify_all();
        inFlight.push_back(std::move(chunk));
      }
    }
    if (busy) {
      idleMicros = 10;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(idleMicros));
      idleMicros = std::min(idleMicros * 2, 1000);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    shutdown = true;
  }
  workReady.notify_all();
  for (auto& thread : pool) thread.join();
  (void)N;
  return 0;
}

}  // namespace distributed
}  // namespace zentrik
