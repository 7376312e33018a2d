#pragma once
// The memory policy of a batch: its worst case, judged before the first
// vector, and the limit it is held to.
//
// Each open path holds up to K basis rows of about M floats, a worker's stack
// grows to max(P, I) paths (never more than there are supports of at most K
// atoms) plus the B branches of the expansion under way, and every worker has
// a stack of its own for each of the searches it runs side by side. Paths
// share the rows they have in common with the path they were branched from,
// so a search usually holds far fewer rows; the estimate stays an upper bound
// by taking every open path's K rows as distinct.
#include <cstdint>

#include "zentrik/errors.h"

namespace zentrik {

struct SearchSettings;

// Bytes one open path of a search for K atoms of M entries may hold in the
// worst case, where none of its K basis rows is shared with another path:
// K distinct rows, its own residual, row tables and support. -1 on overflow.
std::int64_t pathNodeBytes(std::int64_t K, std::int64_t M);

// The worst case of recoverBatch over `vectors` vectors of M entries and a
// dictionary of N atoms with `threads` worker threads asked for, the threads
// and the searches side by side counted as the batch starts them. With
// `searchesPerThread` 0 the batch's own choice for these settings and sizes;
// otherwise that many (at most what the batch would choose). For the
// algorithms other than the best-first search, which keep no open paths,
// paths and bytes are 0.
constexpr std::int64_t kManyVectors = INT32_MAX;
BatchMemoryEstimate estimateBatchMemory(const SearchSettings& settings, std::int32_t M, std::int32_t N, int threads,
                                        std::int64_t vectors = kManyVectors, bool perVectorDictionaries = false,
                                        int searchesPerThread = 0);

// What recoverBatch does with BatchOptions::memoryLimit: the batch's own
// choice when it fits `limitBytes` (or the limit is 0: none), else one search
// per thread when that fits; otherwise throws MemoryLimitExceeded. The
// result's searchesPerThread is how many run side by side.
BatchMemoryEstimate planBatchMemory(const SearchSettings& settings, std::int32_t M, std::int32_t N, int threads,
                                    std::int64_t vectors, bool perVectorDictionaries, double limitBytes,
                                    int searchesPerThread = 0);

// The worker threads a batch of `vectors` starts for `requested`: at least
// one, at most one per vector and four per core.
int batchWorkers(int requested, std::int64_t vectors);

// The memory this process may use as the system sets it: the smaller of the
// machine's physical memory and the address-space limit (ulimit -v,
// RLIMIT_AS). bytes is 0 when neither is known.
enum class MemoryLimitSource : std::int32_t { None = 0, PhysicalMemory = 1, AddressSpace = 2 };
struct SystemMemoryLimit {
  double bytes = 0;
  MemoryLimitSource source = MemoryLimitSource::None;
};
SystemMemoryLimit systemMemoryLimit();

}  // namespace zentrik
