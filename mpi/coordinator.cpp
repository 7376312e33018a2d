// Rank 0's side of a distributed run: announces the set-up, hands out chunks
// of vectors on demand and files the results for the run loop to commit.
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <iostream>
#include <thread>

#include "app/zentrik_builder.h"
#include "mpi/distributed.h"
#include "mpi/search_pool.h"

namespace zentrik {
namespace distributed {
namespace {

// Waits politely: Open MPI's blocking calls spin a core, which on a busy node
// belongs to the searches.
class Backoff {
 public:
  void reset() { micros_ = 10; }
  void pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(micros_));
    micros_ = std::min(micros_ * 2, 200);
  }

 private:
  int micros_ = 10;
};

}  // namespace

wire::RunSettings settingsOf(const ZentrikBuilder& b) {
  wire::RunSettings s;
  s.K = b.K;
  s.N = b.N;
  s.M = b.M;
  s.initialPathLength = b.initialPathLength;
  s.initialBranches = b.initialBranches;
  s.branchesPerExtension = b.branchesPerExtension;
  s.maxPaths = b.maxPaths;
  s.mode = b.auxiliaryFunctionMode;
  s.epsilon = b.epsilon;
  s.alpha = b.alpha;
  s.beta = b.beta;
  s.multiDictionary = b.multiDictionary ? 1 : 0;
  return s;
}

void announceSetUp(const ZentrikBuilder* builder) {
  int go = builder != nullptr ? 1 : 0;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (!go) return;
  wire::Writer out;
  wire::packSettings(out, settingsOf(*builder));
  int length = static_cast<int>(out.buffer().size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(out.buffer().data(), length, MPI_BYTE, 0, MPI_COMM_WORLD);
  if (!builder->multiDictionary) {
    // The padded rows as they lie: every rank pads them the same way.
    const FloatMatrix& d = builder->dictionaryColumns;
    broadcastFloats(const_cast<float*>(d.data()), static_cast<std::size_t>(d.rows()) * d.stride());
  }
}

Coordinator::Coordinator(ZentrikBuilder& builder, int ranks, const DispatchOptions& options,
                         const std::atomic<int>* stopRequested)
    : builder_(builder), ranks_(ranks), options_(options), stopRequested_(stopRequested) {
  const int threads = std::max(1, options_.threadsPerRank);
  const int searchers = ranks_ * threads;
  // Three chunks per thread in flight: one being searched and two waiting,
  // so a rank does not wait for the round trip after a run of easy vectors.
  creditPerRank_ = 3 * threads;
  if (builder_.multiDictionary) {
    // Every vector in flight holds its dictionary here and on the wire.
    maxChunk_ = options_.chunk > 0 ? options_.chunk : 4;
    window_ = 2 * ranks_ * creditPerRank_ * maxChunk_;
  } else {
    // A result held here is N floats; a wide window lets the other ranks go
    // on past a slow vector that holds up the writing.
    maxChunk_ = options_.chunk > 0 ? options_.chunk : 32;
    window_ = std::max({1024, 64 * searchers, 2 * ranks_ * creditPerRank_ * maxChunk_});
  }
  // Rank 0 searches too, with as many threads as the others: its own work of
  // handing out and writing is light.
  credit_.assign(static_cast<std::size_t>(ranks_), creditPerRank_);
  vectorsTo_.assign(static_cast<std::size_t>(ranks_), 0);
  local_ = std::make_unique<SearchPool>(settingsOf(builder_),
                                        builder_.multiDictionary ? nullptr : &builder_.dictionaryColumns, threads);
  slotOf_.assign(static_cast<std::size_t>(window_), nullptr);
  done_.assign(static_cast<std::size_t>(window_), 0);
  searcher_.window = window_;
  searcher_.submit = [this](int i, SearchSlot& slot) { submit(i, slot); };
  searcher_.wait = [this](int i) { return wait(i); };
  searcher_.finish = [this]() { finish(); };
}

Coordinator::~Coordinator() = default;  // the local pool's threads are joined first

int Coordinator::chunkSize() const {
  if (options_.chunk > 0) return options_.chunk;
  // Until the first results are in, one vector at a time; then about 5 ms of
  // search per chunk, so a chunk's messages cost little beside its work and
  // the last chunks end close together.
  if (searchedVectors_ == 0 || searchedSeconds_ <= 0.0) return 1;
  const double perVector = searchedSeconds_ / static_cast<double>(searchedVectors_);
  const double wanted = 0.005 / perVector;
  return static_cast<int>(std::clamp(wanted, 1.0, static_cast<double>(maxChunk_)));
}

void Coordinator::submit(int i, SearchSlot& slot) {
  slotOf_[static_cast<std::size_t>(i % window_)] = &slot;
  done_[static_cast<std::size_t>(i % window_)] = 0;
  pending_.push_back(i);
}

void Coordinator::dispatch() {
  const int N = builder_.N;
  const int M = builder_.M;
  while (pendingHead_ < pending_.size()) {
    int rank = -1;
    for (int step = 0; step < ranks_; ++step) {
      const int r = (nextRank_ + step) % ranks_;
      if (credit_[static_cast<std::size_t>(r)] > 0) {
        rank = r;
        break;
      }
    }
    if (rank < 0) break;
    nextRank_ = (rank + 1) % ranks_;
    const int available = static_cast<int>(pending_.size() - pendingHead_);
    int count = std::min(chunkSize(), available);
    // Share what is left among the ranks rather than give it all to one.
    const int share = (available + ranks_ - 1) / ranks_;
    count = std::max(1, std::min(count, share));
    const int first = pending_[pendingHead_];
    --credit_[static_cast<std::size_t>(rank)];
    pendingHead_ += static_cast<std::size_t>(count);
    vectorsTo_[static_cast<std::size_t>(rank)] += count;
    if (rank == 0) {
      std::vector<SearchPool::Task> tasks;
      for (int v = first; v < first + count; ++v) {
        SearchSlot* slot = slotOf_[static_cast<std::size_t>(v % window_)];
        tasks.push_back({builder_.measurementVectors[v], builder_.multiDictionary ? slot->dictionary : nullptr, slot});
      }
      localChunks_[first] = count;
      local_->add(first, tasks);
      continue;
    }
    out_.clear();
    out_.i32(first);
    out_.i32(count);
    for (int v = first; v < first + count; ++v) out_.floats(builder_.measurementVectors[v], static_cast<std::size_t>(M));
    if (builder_.multiDictionary) {
      for (int v = first; v < first + count; ++v) {
        const FloatMatrix& d = *slotOf_[static_cast<std::size_t>(v % window_)]->dictionary;
        for (int a = 0; a < N; ++a) out_.floats(d[a], static_cast<std::size_t>(M));
      }
    }
    MPI_Send(out_.buffer().data(), static_cast<int>(out_.buffer().size()), MPI_BYTE, rank, wire::kWork,
             MPI_COMM_WORLD);
    bytesSent_ += static_cast<std::int64_t>(out_.buffer().size());
    ++chunksSent_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
  pendingHead_ = 0;
}

bool Coordinator::receiveOne(bool) {
  std::string failure;
  localFinished_.clear();
  if (!local_->takeFinished(localFinished_, failure)) {
    std::cerr << "zentrik-mpi: rank 0: " << failure << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  for (int first : localFinished_) {
    const int count = localChunks_[first];
    localChunks_.erase(first);
    for (int v = first; v < first + count; ++v) {
      done_[static_cast<std::size_t>(v % window_)] = 1;
      searchedSeconds_ += slotOf_[static_cast<std::size_t>(v % window_)]->seconds;
      ++searchedVectors_;
    }
    ++credit_[0];
  }
  int arrived = 0;
  MPI_Status status;
  MPI_Iprobe(MPI_ANY_SOURCE, wire::kResult, MPI_COMM_WORLD, &arrived, &status);
  if (!arrived) return !localFinished_.empty();
  int size = 0;
  MPI_Get_count(&status, MPI_BYTE, &size);
  in_.resize(static_cast<std::size_t>(size));
  MPI_Recv(in_.data(), size, MPI_BYTE, status.MPI_SOURCE, wire::kResult, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  bytesReceived_ += size;
  wire::Reader in(in_.data(), in_.size());
  std::int32_t count = 0;
  bool ok = in.i32(count) && count > 0;
  for (std::int32_t k = 0; ok && k < count; ++k) {
    std::int32_t v = -1;
    SearchSlot scratch;
    ok = wire::unpackResult(in, builder_.N, v, scratch) && v >= 0 && v < builder_.vectorCount;
    if (!ok) break;
    SearchSlot* slot = slotOf_[static_cast<std::size_t>(v % window_)];
    slot->reconstruction.swap(scratch.reconstruction);
    slot->statistics = scratch.statistics;
    slot->seconds = scratch.seconds;
    slot->initialized = scratch.initialized;
    slot->messages.swap(scratch.messages);
    done_[static_cast<std::size_t>(v % window_)] = 1;
    searchedSeconds_ += scratch.seconds;
    ++searchedVectors_;
  }
  if (!ok || !in.atEnd()) {
    std::cerr << "zentrik-mpi: malformed result message from rank " << status.MPI_SOURCE << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  ++credit_[static_cast<std::size_t>(status.MPI_SOURCE)];
  return true;
}

std::string Coordinator::wait(int i) {
  Backoff backoff;
  for (;;) {
    if (stopRequested_ != nullptr && stopRequested_->load() != 0)
      return "Run interrupted before vector " + std::to_string(i) + ": the job is being ended";
    dispatch();
    if (done_[static_cast<std::size_t>(i % window_)]) {
      done_[static_cast<std::size_t>(i % window_)] = 0;
      return std::string();
    }
    if (receiveOne(false))
      backoff.reset();
    else
      backoff.pause();
  }
}

void Coordinator::finish() {
  if (finished_) return;
  finished_ = true;
  const auto stopping = [this] { return stopRequested_ != nullptr && stopRequested_->load() != 0; };
  // Take back the chunks still out: rank 0's own always (its threads write
  // into the run loop's slots), the other ranks' unless the job is going
  // down, so no rank is left sending into the void.
  Backoff backoff;
  for (int r = 0; r < ranks_; ++r) {
    while (credit_[static_cast<std::size_t>(r)] < creditPerRank_) {
      if (r > 0 && stopping()) return;
      if (receiveOne(false))
        backoff.reset();
      else
        backoff.pause();
    }
  }
  for (int r = 1; r < ranks_; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, wire::kStop, MPI_COMM_WORLD);
  if (std::getenv("ZENTRIK_MPI_TRACE") != nullptr) {
    std::cerr << "zentrik-mpi: " << chunksSent_ << " chunks sent, " << bytesSent_ << " bytes out, " << bytesReceived_
              << " bytes back; vectors per rank:";
    for (std::int64_t n : vectorsTo_) std::cerr << " " << n;
    std::cerr << std::endl;
  }
}

}  // namespace distributed
}  // namespace zentrik
