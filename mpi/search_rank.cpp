// Ranks 1 .. R-1 of a distributed run: take the settings and the dictionary
// once, then search the chunks rank 0 sends with a pool of threads and send
// each chunk's results back as soon as the chunk is done.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "mpi/distributed.h"
#include "mpi/search_pool.h"

namespace zentrik {
namespace distributed {
namespace {

struct Chunk {
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::vector<float> measurements;       // count x M
  std::vector<Dictionary> dictionaries;  // per-vector mode: one per vector
  std::vector<wire::VectorResult> results;
};

// A rank that kills itself once it has been handed this many vectors: the
// fault the failure tests inject ("RANK:VECTORS" in ZENTRIK_MPI_FAULT).
long faultAfter(int rank) {
  const char* text = std::getenv("ZENTRIK_MPI_FAULT");
  if (text == nullptr) return -1;
  char* end = nullptr;
  const long r = std::strtol(text, &end, 10);
  if (end == text || *end != ':' || r != rank) return -1;
  return std::strtol(end + 1, nullptr, 10);
}

[[noreturn]] void abortJob(int rank, const std::string& why) {
  std::cerr << "zentrik-mpi: rank " << rank << ": " << why << std::endl;
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::abort();
}

}  // namespace

void broadcastFloats(float* data, std::size_t count) {
  constexpr std::size_t kPiece = std::size_t{1} << 28;
  for (std::size_t at = 0; at < count; at += kPiece) {
    const std::size_t n = std::min(kPiece, count - at);
    MPI_Bcast(data + at, static_cast<int>(n), MPI_FLOAT, 0, MPI_COMM_WORLD);
  }
}

int serveSearches(int threads) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int go = 0;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (!go) return 1;  // rank 0 has said why
  int length = 0;
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  MPI_Bcast(bytes.data(), length, MPI_BYTE, 0, MPI_COMM_WORLD);
  wire::RunSettings s;
  wire::Reader settingsIn(bytes.data(), bytes.size());
  if (!wire::unpackSettings(settingsIn, s)) abortJob(rank, "malformed settings");
  const std::size_t M = static_cast<std::size_t>(s.M);
  Dictionary shared;
  if (!s.perVectorDictionary) {
    FloatMatrix atoms(s.N, s.M);
    broadcastFloats(atoms.data(), static_cast<std::size_t>(s.N) * atoms.stride());
    shared = Dictionary::fromAtoms(std::move(atoms));
  }

  // The chunks outlive the pool: its threads write their results into them,
  // and ~SearchPool (or stop()) waits for those threads.
  std::map<int, std::unique_ptr<Chunk>> inFlight;
  SearchPool pool(s.search, shared, s.N, s.M, std::max(1, threads));
  int nextChunk = 0;
  const long dieAfter = faultAfter(rank);
  long received = 0;
  wire::Writer out;
  std::vector<unsigned char> in;
  std::vector<int> finished;
  int idleMicros = 10;
  for (bool stop = false; !stop;) {
    bool busy = false;
    pool.takeFinished(finished);
    for (int id : finished) {
      auto found = inFlight.find(id);
      const Chunk& chunk = *found->second;
      out.clear();
      out.i32(chunk.count);
      for (std::int32_t j = 0; j < chunk.count; ++j)
        wire::packResult(out, chunk.first + j, chunk.results[static_cast<std::size_t>(j)]);
      MPI_Send(out.buffer().data(), static_cast<int>(out.buffer().size()), MPI_BYTE, 0, wire::kResult, MPI_COMM_WORLD);
      inFlight.erase(found);
      busy = true;
    }
    finished.clear();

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
        // Rank 0 wants no more results (an interrupted run leaves some
        // chunks unsent): the searches under way end, and rank 0 learns that
        // nothing more comes from here, so neither side is left waiting for
        // the other in a send or in MPI_Finalize.
        pool.stop();
        MPI_Send(nullptr, 0, MPI_BYTE, 0, wire::kStopped, MPI_COMM_WORLD);
        stop = true;
      } else {
        auto chunk = std::make_unique<Chunk>();
        wire::Reader reader(in.data(), static_cast<std::size_t>(size));
        bool ok = reader.i32(chunk->first) && reader.i32(chunk->count) && chunk->count > 0;
        if (ok) {
          const std::size_t count = static_cast<std::size_t>(chunk->count);
          chunk->measurements.resize(count * M);
          ok = reader.floats(chunk->measurements.data(), count * M);
          if (ok && s.perVectorDictionary) {
            for (std::size_t j = 0; ok && j < count; ++j) {
              FloatMatrix atoms(s.N, s.M);
              for (int a = 0; ok && a < s.N; ++a) ok = reader.floats(atoms[a], M);
              if (ok) chunk->dictionaries.push_back(Dictionary::fromAtoms(std::move(atoms)));
            }
          }
          ok = ok && reader.atEnd();
        }
        if (!ok) abortJob(rank, "malformed work message");
        received += chunk->count;
        if (dieAfter >= 0 && received >= dieAfter) std::raise(SIGKILL);
        chunk->results.resize(static_cast<std::size_t>(chunk->count));
        std::vector<SearchPool::Task> tasks;
        for (std::int32_t j = 0; j < chunk->count; ++j) {
          const std::size_t k = static_cast<std::size_t>(j);
          tasks.push_back({chunk->measurements.data() + k * M, 1,
                           s.perVectorDictionary ? &chunk->dictionaries[k] : nullptr, &chunk->results[k]});
        }
        const int id = nextChunk++;
        inFlight[id] = std::move(chunk);
        pool.add(id, tasks);
      }
    }
    if (busy) {
      idleMicros = 10;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(idleMicros));
      idleMicros = std::min(idleMicros * 2, 200);
    }
  }
  return 0;
}

}  // namespace distributed
}  // namespace zentrik
