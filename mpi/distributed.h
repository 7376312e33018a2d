#pragma once
// A run spread over the ranks of an MPI job. Rank 0 does all file input and
// output through the same set-up, run loop and report as zentrik and hands
// the vectors out; every rank, rank 0 included, searches them.
#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/vector_searcher.h"
#include "mpi/wire.h"

namespace zentrik {

class ZentrikBuilder;

namespace distributed {

class SearchPool;

// MPI_Bcast of a float array of any length.
void broadcastFloats(float* data, std::size_t count);

// The settings a searching rank needs, taken from a builder after set-up.
wire::RunSettings settingsOf(const ZentrikBuilder& builder);

// How rank 0 hands out work.
struct DispatchOptions {
  int chunk = 0;  // vectors per chunk; 0 sizes chunks from the measured search times
  int threadsPerRank = 1;
};

// Rank 0's side of the run loop: a VectorSearcher that hands vectors out in
// chunks to whichever rank has room (its own search threads among them) and
// files the results that come back. Set `stopRequested` (from a signal handler) to end the run at
// the next vector.
class Coordinator {
 public:
  Coordinator(ZentrikBuilder& builder, int ranks, const DispatchOptions& options,
              const std::atomic<int>* stopRequested);
  ~Coordinator();
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  VectorSearcher& searcher() { return searcher_; }

  // Figures of the run, for the measurements.
  std::int64_t chunksSent() const { return chunksSent_; }
  std::int64_t bytesSent() const { return bytesSent_; }
  std::int64_t bytesReceived() const { return bytesReceived_; }

 private:
  void submit(int i, SearchSlot& slot);
  std::string wait(int i);
  void finish();
  void dispatch();
  bool receiveOne(bool block);
  int chunkSize() const;

  ZentrikBuilder& builder_;
  int ranks_;
  DispatchOptions options_;
  const std::atomic<int>* stopRequested_;
  VectorSearcher searcher_;
  int window_ = 1;
  int maxChunk_ = 1;
  int creditPerRank_ = 2;
  std::vector<SearchSlot*> slotOf_;
  std::vector<unsigned char> done_;
  std::vector<int> pending_;  // submitted, not yet sent, in vector order
  std::size_t pendingHead_ = 0;
  std::vector<int> credit_;   // chunks each rank may still be sent
  int nextRank_ = 0;
  std::unique_ptr<SearchPool> local_;  // rank 0's own search threads
  std::map<int, int> localChunks_;     // first vector -> count, of chunks searched here
  std::vector<int> localFinished_;
  std::vector<std::int64_t> vectorsTo_;
  double searchedSeconds_ = 0.0;
  std::int64_t searchedVectors_ = 0;
  std::int64_t chunksSent_ = 0;
  std::int64_t bytesSent_ = 0;
  std::int64_t bytesReceived_ = 0;
  wire::Writer out_;
  std::vector<unsigned char> in_;
  bool finished_ = false;
};

// Ranks 1 .. R-1: takes the settings and dictionary from rank 0 and searches
// what it is sent with `threads` threads until told to stop. Returns the exit
// status.
int serveSearches(int threads);

// Rank 0, after its set-up: tells the other ranks whether the run goes ahead
// and, when it does, sends them the settings and the dictionary.
void announceSetUp(const ZentrikBuilder* builder);

}  // namespace distributed
}  // namespace zentrik
