#pragma once
// A run spread over the ranks of an MPI job. Rank 0 does all file input and
// output through the same set-up, run loop and report as zentrik; in place of
// the library's batch call it uses DistributedBatch, which hands the vectors
// out in chunks to every rank (its own search threads among them) and hands
// the results back to the run loop in vector order.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpi/wire.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace distributed {

class SearchPool;

// MPI_Bcast of a float array of any length.
void broadcastFloats(float* data, std::size_t count);

// How rank 0 hands out work.
struct DispatchOptions {
  int chunk = 0;  // vectors per chunk; 0 sizes chunks from the measured search times
  int threadsPerRank = 1;
};

// Rank 0's stand-in for recoverBatch, with its contract: results in vector
// order through `onCommitted`, the same BatchEnd values, a search that threw
// re-raised as VectorSearchError at its vector. `stopRequested` (set from a
// signal handler) ends the batch as BatchEnd::Interrupted.
class DistributedBatch final : public BatchRunner {
 public:
  DistributedBatch(int ranks, const DispatchOptions& options, const std::atomic<int>* stopRequested);
  ~DistributedBatch();
  DistributedBatch(const DistributedBatch&) = delete;
  DistributedBatch& operator=(const DistributedBatch&) = delete;

  BatchResult run(const BatchRequest& request) override;

  // Tells the other ranks the run will not go ahead (rank 0's set-up failed,
  // or no batch was ever run); does nothing once a batch has started.
  void cancel();

 private:
  struct Slot;
  void announce(const SearchSettings& settings, const DictionarySource& dictionaries);
  void dispatch(const VectorsView& Y, const DictionarySource& dictionaries);
  bool collect();
  void finish();
  int chunkSize() const;
  bool stopping(const BatchOptions& options);
  Slot& slotOf(std::int32_t v);

  int ranks_;
  DispatchOptions options_;
  const std::atomic<int>* stopRequested_;
  bool announced_ = false;
  bool finished_ = false;
  bool interrupted_ = false;  // the batch ended on a signal: the job is going down
  std::int32_t N_ = 0, M_ = 0;
  bool perVector_ = false;
  int window_ = 1;
  int maxChunk_ = 1;
  int creditPerRank_ = 3;
  std::vector<Slot> slots_;
  std::vector<std::int32_t> pending_;  // submitted, not yet handed out, in vector order
  std::vector<int> credit_;            // chunks each rank may still be handed
  int nextRank_ = 0;
  std::unique_ptr<SearchPool> local_;  // rank 0's own search threads
  std::map<int, int> localChunks_;     // first vector -> count, of chunks searched here
  std::vector<int> localFinished_;
  double searchedSeconds_ = 0.0;
  std::int64_t searchedVectors_ = 0;
  std::vector<std::int64_t> vectorsTo_;
  std::int64_t chunksSent_ = 0, bytesSent_ = 0, bytesReceived_ = 0;
  std::chrono::steady_clock::time_point started_;
  wire::Writer out_;
  std::vector<unsigned char> in_;
};

// Ranks 1 .. R-1: takes the settings and dictionary from rank 0 and searches
// what it is sent with `threads` threads until told to stop. Returns the exit
// status.
int serveSearches(int threads);

}  // namespace distributed
}  // namespace zentrik
