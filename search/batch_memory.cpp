#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "numerics/gram_numerics.h"
#include "numerics/path_node.h"
#include "search/recovery_internal.h"
#include "zentrik/memory.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace {

// Supports of 1 to K atoms out of N, saturating far above any P.
double supportCount(std::int64_t N, std::int64_t K) {
  double total = 0, term = 1;
  for (std::int64_t k = 1; k <= K && k <= N; ++k) {
    term = term * static_cast<double>(N - k + 1) / static_cast<double>(k);
    total += term;
    if (total > 1e30) return 1e30;
  }
  return total;
}

std::string limitText(const BatchMemoryEstimate& e, double limit, std::int32_t K, std::int32_t M) {
  std::ostringstream text;
  text.precision(15);
  text << "worst-case search memory " << e.bytes << " bytes (" << e.workers
       << (e.workers == 1 ? " worker x " : " workers x ") << e.paths << " paths of up to K = " << K
       << " rows of M = " << M << " floats, " << e.bytesPerPath << " bytes each) exceeds the memory limit of " << limit
       << " bytes";
  if (e.sharedBytes > 0) text << " (with the Gram matrix, " << e.sharedBytes << " bytes)";
  return text.str();
}

}  // namespace

MemoryLimitExceeded::MemoryLimitExceeded(const BatchMemoryEstimate& estimate, double limitBytes, std::int32_t K,
                                         std::int32_t M)
    : AllocationFailure(estimate.bytes >= 9.2e18 ? -1 : static_cast<std::int64_t>(estimate.bytes)),
      estimate_(estimate),
      limit_(limitBytes),
      text_(std::make_shared<const std::string>(limitText(estimate, limitBytes, K, M))) {}

int batchWorkers(int requested, std::int64_t vectors) {
  if (requested <= 1 || vectors <= 1) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  const std::int64_t cap = 4 * static_cast<std::int64_t>(cores > 0 ? cores : 1);
  return static_cast<int>(std::min({static_cast<std::int64_t>(requested), cap, vectors}));
}

BatchMemoryEstimate estimateBatchMemory(const SearchSettings& settings, std::int32_t M, std::int32_t N, int threads,
                                        std::int64_t vectors, bool perVectorDictionaries, int searchesPerThread) {
  BatchMemoryEstimate e;
  e.workers = batchWorkers(threads, vectors);
  const std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>(vectors, INT32_MAX));
  const int chosen = zentrik::searchesPerThread(settings, N, M, perVectorDictionaries, count, e.workers);
  e.searchesPerThread = searchesPerThread > 0 ? std::min(searchesPerThread, chosen) : chosen;
  if (e.searchesPerThread < 1) e.searchesPerThread = 1;
  // The worst case bounds the best-first search's open paths. The other
  // algorithms keep none: their state (a copy of the dictionary and its Gram
  // matrix in double, a few vectors) is made once per worker, and a failure
  // to get it is reported like any other allocation failure.
  if (settings.algorithm != Algorithm::BestFirst) return e;
  const std::int64_t K = settings.K, I = settings.I, B = settings.B, P = settings.P;
  e.paths = (std::min(static_cast<double>(std::max(P, I)), supportCount(N, K)) + static_cast<double>(B)) *
            e.searchesPerThread;
  // A batch over per-vector dictionaries runs the exact engine whatever the
  // settings say (recoverBatch).
  const bool gram = settings.engine == Engine::Gram && !perVectorDictionaries;
  const std::int64_t perPath = gram ? gramPathNodeBytes(K, N) : pathNodeBytes(K, M);
  const double width = gram ? 2.0 * static_cast<double>(N) : static_cast<double>(M);
  e.bytesPerPath = perPath < 0 ? 4.0 * static_cast<double>(K) * width : static_cast<double>(perPath);
  if (gram) {
    const std::int64_t G = gramMatrixBytes(N);
    e.sharedBytes = G < 0 ? 8.0 * static_cast<double>(N) * static_cast<double>(N) : static_cast<double>(G);
  }
  e.bytes = e.paths * e.bytesPerPath * e.workers + e.sharedBytes;
  return e;
}

BatchMemoryEstimate planBatchMemory(const SearchSettings& settings, std::int32_t M, std::int32_t N, int threads,
                                    std::int64_t vectors, bool perVectorDictionaries, double limitBytes,
                                    int searchesPerThread) {
  BatchMemoryEstimate e =
      estimateBatchMemory(settings, M, N, threads, vectors, perVectorDictionaries, searchesPerThread);
  if (limitBytes <= 0 || e.bytes <= limitBytes) return e;
  // Searches side by side are only a speed-up: when their worst case does
  // not fit and one search per thread does, the batch keeps to one.
  if (e.searchesPerThread > 1) e = estimateBatchMemory(settings, M, N, threads, vectors, perVectorDictionaries, 1);
  if (e.bytes > limitBytes) throw MemoryLimitExceeded(e, limitBytes, settings.K, M);
  return e;
}

SystemMemoryLimit systemMemoryLimit() {
  SystemMemoryLimit limit;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    limit.bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    limit.source = MemoryLimitSource::PhysicalMemory;
  }
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
      (limit.bytes == 0 || static_cast<double>(space.rlim_cur) < limit.bytes)) {
    limit.bytes = static_cast<double>(space.rlim_cur);
    limit.source = MemoryLimitSource::AddressSpace;
  }
  return limit;
}

}  // namespace zentrik
