// Rank 0's side of a distributed run: announces the run, hands out chunks of
// vectors on demand and hands the results back in vector order.
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "mpi/distributed.h"
#include "mpi/launcher_watch.h"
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

struct DistributedBatch::Slot {
  Dictionary dictionary;  // per-vector dictionaries only
  wire::VectorResult result;
  bool done = false;
};

DistributedBatch::DistributedBatch(int ranks, const DispatchOptions& options, const std::atomic<int>* stopRequested)
    : ranks_(ranks), options_(options), stopRequested_(stopRequested) {}

DistributedBatch::~DistributedBatch() = default;

void DistributedBatch::cancel() {
  if (announced_) return;
  announced_ = true;
  finished_ = true;
  int go = 0;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
}

void DistributedBatch::announce(const SearchSettings& settings, const DictionarySource& dictionaries) {
  announced_ = true;
  int go = 1;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  wire::RunSettings s;
  s.search = settings;
  s.N = dictionaries.N;
  s.M = dictionaries.M;
  s.perVectorDictionary = dictionaries.perVector ? 1 : 0;
  wire::Writer out;
  wire::packSettings(out, s);
  int length = static_cast<int>(out.buffer().size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(out.buffer().data(), length, MPI_BYTE, 0, MPI_COMM_WORLD);
  if (!dictionaries.perVector) {
    // The padded rows as they lie: every rank pads them the same way.
    const FloatMatrix& atoms = dictionaries.shared.atoms();
    broadcastFloats(const_cast<float*>(atoms.data()), static_cast<std::size_t>(atoms.rows()) * atoms.stride());
  }
}

DistributedBatch::Slot& DistributedBatch::slotOf(std::int32_t v) {
  return slots_[static_cast<std::size_t>(v % window_)];
}

bool DistributedBatch::stopping(const BatchOptions& options) {
  // A launcher gone raises a hang-up here, which options.interrupted then
  // reports; the batch stops even where SIGHUP is ignored (under nohup).
  const bool hungUp = LauncherWatch::hangUpIfGone();
  if ((stopRequested_ != nullptr && stopRequested_->load() != 0) || (options.interrupted && options.interrupted()) ||
      hungUp)
    interrupted_ = true;
  return interrupted_;
}

int DistributedBatch::chunkSize() const {
  if (options_.chunk > 0) return options_.chunk;
  // Until the first results are in, one vector at a time; then about 5 ms of
  // search per chunk, so a chunk's exchange costs little beside its work and
  // the last chunks end close together.
  if (searchedVectors_ == 0 || searchedSeconds_ <= 0.0) return 1;
  const double perVector = searchedSeconds_ / static_cast<double>(searchedVectors_);
  return static_cast<int>(std::clamp(0.005 / perVector, 1.0, static_cast<double>(maxChunk_)));
}

BatchResult DistributedBatch::run(const BatchRequest& request) {
  const SearchSettings& settings = request.settings;
  const DictionarySource& dictionaries = request.dictionaries;
  const VectorsView& Y = request.Y;
  const std::int32_t count = request.count;
  const BatchOptions& options = request.options;
  const OutputView& X = request.X;
  VectorOutcome* const outcomes = request.outcomes;
  const std::function<bool(const CommittedVector&)>& onCommitted = request.onCommitted;
  std::vector<SettingViolation> violations = validateSettings(settings, dictionaries.N, dictionaries.M);
  if (!violations.empty()) {
    cancel();
    throw InvalidSettings(std::move(violations));
  }
  announce(settings, dictionaries);
  N_ = dictionaries.N;
  M_ = dictionaries.M;
  perVector_ = static_cast<bool>(dictionaries.perVector);
  const int threads = std::max(1, options_.threadsPerRank);
  // Three chunks per thread in flight: one being searched and two waiting, so
  // a rank does not wait for the round trip after a run of easy vectors.
  creditPerRank_ = 3 * threads;
  if (perVector_) {
    // Every vector in flight holds its dictionary here and on the wire.
    maxChunk_ = options_.chunk > 0 ? options_.chunk : 4;
    window_ = 2 * ranks_ * creditPerRank_ * maxChunk_;
  } else {
    // A result held here is N floats; a wide window lets the ranks go on past
    // a slow vector that holds up the writing.
    maxChunk_ = options_.chunk > 0 ? options_.chunk : 32;
    window_ = std::max({1024, 64 * ranks_ * threads, 2 * ranks_ * creditPerRank_ * maxChunk_});
  }
  window_ = std::max(1, std::min(window_, count));
  slots_.resize(static_cast<std::size_t>(window_));
  credit_.assign(static_cast<std::size_t>(ranks_), creditPerRank_);
  vectorsTo_.assign(static_cast<std::size_t>(ranks_), 0);
  started_ = std::chrono::steady_clock::now();
  // Rank 0 searches too, with as many threads as the others: its own work of
  // handing out and writing is light.
  local_ = std::make_unique<SearchPool>(settings, dictionaries.shared, N_, M_, threads);

  // However the batch ends, the chunks still out come back before it returns.
  struct Finish {
    DistributedBatch& batch;
    ~Finish() { batch.finish(); }
  } finishGuard{*this};

  BatchResult result;
  std::int32_t nextSubmit = 0;
  std::int32_t sourceEndedAt = -1;
  Backoff backoff;
  for (std::int32_t nextCommit = 0; nextCommit < count; ++nextCommit) {
    while (sourceEndedAt < 0 && nextSubmit < count && nextSubmit - nextCommit < window_) {
      Slot& slot = slotOf(nextSubmit);
      if (perVector_ && !dictionaries.perVector(nextSubmit, slot.dictionary)) {
        sourceEndedAt = nextSubmit;
        break;
      }
      slot.done = false;
      pending_.push_back(nextSubmit);
      ++nextSubmit;
    }
    if (nextCommit == sourceEndedAt) {
      result.end = BatchEnd::SourceEnded;
      return result;
    }
    Slot& slot = slotOf(nextCommit);
    for (;;) {
      if (stopping(options)) {
        result.end = BatchEnd::Interrupted;
        return result;
      }
      dispatch(Y, dictionaries);
      if (slot.done) break;
      if (collect())
        backoff.reset();
      else
        backoff.pause();
    }
    const wire::VectorResult& r = slot.result;
    if (r.failed) throw VectorSearchError(nextCommit, r.bytes, r.outOfMemory, r.detail);
    if (X.data != nullptr) {
      float* x = X.data + static_cast<std::ptrdiff_t>(nextCommit) * X.vectorStride;
      for (std::int32_t k = 0; k < N_; ++k) x[k * X.entryStride] = r.x[static_cast<std::size_t>(k)];
    }
    if (outcomes != nullptr) outcomes[nextCommit] = r.outcome;
    if (onCommitted && !onCommitted(CommittedVector{nextCommit, r.x.data(), r.outcome})) {
      result.end = BatchEnd::Stopped;
      return result;
    }
    result.committed = nextCommit + 1;
  }
  return result;
}

void DistributedBatch::dispatch(const VectorsView& Y, const DictionarySource& dictionaries) {
  if (LauncherWatch::gone()) return;  // the other ranks are ending: a send to them may never complete
  std::size_t head = 0;
  while (head < pending_.size()) {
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
    const int available = static_cast<int>(pending_.size() - head);
    // Share what is left among the ranks rather than give it all to one.
    const int share = (available + ranks_ - 1) / ranks_;
    const int n = std::max(1, std::min({chunkSize(), available, share}));
    const std::int32_t first = pending_[head];
    head += static_cast<std::size_t>(n);
    --credit_[static_cast<std::size_t>(rank)];
    vectorsTo_[static_cast<std::size_t>(rank)] += n;
    auto measurement = [&](std::int32_t v) { return Y.data + static_cast<std::ptrdiff_t>(v) * Y.vectorStride; };
    if (rank == 0) {
      std::vector<SearchPool::Task> tasks;
      for (std::int32_t v = first; v < first + n; ++v) {
        Slot& slot = slotOf(v);
        tasks.push_back({measurement(v), Y.entryStride, perVector_ ? &slot.dictionary : nullptr, &slot.result});
      }
      localChunks_[first] = n;
      local_->add(first, tasks);
      continue;
    }
    out_.clear();
    out_.i32(first);
    out_.i32(n);
    for (std::int32_t v = first; v < first + n; ++v) {
      const float* y = measurement(v);
      for (std::int32_t m = 0; m < M_; ++m) out_.f32(y[m * Y.entryStride]);
    }
    if (perVector_) {
      for (std::int32_t v = first; v < first + n; ++v) {
        const FloatMatrix& atoms = slotOf(v).dictionary.atoms();
        for (std::int32_t a = 0; a < N_; ++a) out_.floats(atoms[a], static_cast<std::size_t>(M_));
      }
    }
    MPI_Send(out_.buffer().data(), static_cast<int>(out_.buffer().size()), MPI_BYTE, rank, wire::kWork, MPI_COMM_WORLD);
    bytesSent_ += static_cast<std::int64_t>(out_.buffer().size());
    ++chunksSent_;
  }
  (void)dictionaries;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head));
}

bool DistributedBatch::collect() {
  bool any = false;
  localFinished_.clear();
  local_->takeFinished(localFinished_);
  for (int first : localFinished_) {
    const int n = localChunks_[first];
    localChunks_.erase(first);
    for (std::int32_t v = first; v < first + n; ++v) {
      Slot& slot = slotOf(v);
      slot.done = true;
      searchedSeconds_ += slot.result.outcome.seconds;
      ++searchedVectors_;
    }
    ++credit_[0];
    any = true;
  }
  int arrived = 0;
  MPI_Status status;
  MPI_Iprobe(MPI_ANY_SOURCE, wire::kResult, MPI_COMM_WORLD, &arrived, &status);
  if (!arrived) return any;
  int size = 0;
  MPI_Get_count(&status, MPI_BYTE, &size);
  in_.resize(static_cast<std::size_t>(std::max(size, 1)));
  MPI_Recv(in_.data(), size, MPI_BYTE, status.MPI_SOURCE, wire::kResult, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  bytesReceived_ += size;
  wire::Reader in(in_.data(), static_cast<std::size_t>(size));
  std::int32_t n = 0;
  bool ok = in.i32(n) && n > 0;
  for (std::int32_t k = 0; ok && k < n; ++k) {
    std::int32_t v = -1;
    wire::VectorResult r;
    ok = wire::unpackResult(in, N_, v, r) && v >= 0;
    if (!ok) break;
    Slot& slot = slotOf(v);
    slot.result = std::move(r);
    slot.done = true;
    searchedSeconds_ += slot.result.outcome.seconds;
    ++searchedVectors_;
  }
  if (!ok || !in.atEnd()) {
    std::cerr << "zentrik-mpi: malformed result message from rank " << status.MPI_SOURCE << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  ++credit_[static_cast<std::size_t>(status.MPI_SOURCE)];
  return true;
}

void DistributedBatch::finish() {
  if (finished_) return;
  finished_ = true;
  const bool ending = interrupted_;
  // A batch that ran to its end, or stopped on a failed vector, takes back
  // the chunks still out, so every search handed out is accounted for. An
  // interrupted one wants nothing more: rank 0's own queue is dropped and the
  // searches under way here end (they write into the slots, which must
  // outlive them), and the other ranks' results are drained below.
  if (ending) {
    local_->stop();
  } else {
    Backoff backoff;
    for (int r = 0; r < ranks_; ++r) {
      while (credit_[static_cast<std::size_t>(r)] < creditPerRank_ && !(r > 0 && LauncherWatch::gone())) {
        if (collect())
          backoff.reset();
        else
          backoff.pause();
      }
    }
  }
  local_.reset();
  // Once the launcher is gone the other ranks end by themselves, and a
  // message to them may never complete.
  if (LauncherWatch::gone()) return;
  for (int r = 1; r < ranks_; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, wire::kStop, MPI_COMM_WORLD);
  // Every rank answers kStop once its threads are done, after whatever
  // results it was still sending: received and dropped here, so no rank
  // stays blocked in a send while this one waits in MPI_Finalize.
  Backoff backoff;
  for (int stopped = 0; stopped < ranks_ - 1 && !LauncherWatch::gone();) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (!arrived) {
      backoff.pause();
      continue;
    }
    backoff.reset();
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    in_.resize(static_cast<std::size_t>(std::max(size, 1)));
    MPI_Recv(in_.data(), size, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (status.MPI_TAG == wire::kStopped) ++stopped;
  }
  if (std::getenv("ZENTRIK_MPI_TRACE") != nullptr) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::int64_t vectors = 0;
    for (std::int64_t n : vectorsTo_) vectors += n;
    std::cerr << "zentrik-mpi: " << vectors << " vectors in " << seconds << " s ("
              << static_cast<double>(vectors) / seconds << " vectors/s), " << chunksSent_ << " chunks to other ranks, "
              << bytesSent_ << " bytes out, " << bytesReceived_ << " bytes back; vectors per rank:";
    for (std::int64_t n : vectorsTo_) std::cerr << " " << n;
    std::cerr << std::endl;
  }
}

}  // namespace distributed
}  // namespace zentrik
