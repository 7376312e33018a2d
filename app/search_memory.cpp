/*
 * Works out how much memory a set of searches may need, how much there is, and how many workers
 * are worth starting. The estimate multiplies live paths by bytes per path and by workers, in
 * doubles so that huge settings do not overflow an integer. The three public functions share no
 * state and can be called in any order.
 */
#include "app/search_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "zentrik/batch_memory.h"

namespace zentrik {
namespace {

// Supports of 1 to K atoms out of N, saturating far above any P.
double supportCount(std::int64_t N, std::int64_t K) {
  double total = 0, term = 1;
  for (std::int64_t k = 1; k <= K && k <= N; ++k) {
    // Turns C(N, k-1) into C(N, k). For N = 5 and K = 2 the terms are 5 and 10, so 15 supports.
    term = term * static_cast<double>(N - k + 1) / static_cast<double>(k);
    total += term;
    if (total > 1e30) return 1e30;
  }
  return total;
}

}  // namespace

SearchMemoryEstimate estimateSearchMemory(std::int64_t N, std::int64_t M, std::int64_t K, std::int64_t I,
                                          std::int64_t B, std::int64_t P, int workers, int searchesPerWorker) {
  SearchMemoryEstimate e;
  e.workers = workers < 1 ? 1 : workers;
  // A search cannot hold more distinct supports than exist: with 15 supports, P = 200, I = 3 and B
  // = 4 it counts 15 + 4 = 19 paths.
  e.paths = (std::min(static_cast<double>(std::max(P, I)), supportCount(N, K)) + static_cast<double>(B)) *
            (searchesPerWorker < 1 ? 1 : searchesPerWorker);
  const std::int64_t perPath = pathNodeBytes(K, M);
  // A negative size means no usable figure, so K * M floats of 4 bytes stand in.
  e.bytesPerPath = perPath < 0 ? 4.0 * static_cast<double>(K) * static_cast<double>(M) : static_cast<double>(perPath);
  e.bytes = e.paths * e.bytesPerPath * e.workers;
  return e;
}

MemoryLimit searchMemoryLimit(std::int64_t explicitBytes) {
  MemoryLimit limit;
  if (explicitBytes > 0) {
    limit.bytes = static_cast<double>(explicitBytes);
    limit.what = "--max-memory";
    return limit;
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    limit.bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    limit.what = "physical memory";
  }
  rlimit space{};
  // Replaces the physical memory figure when it is smaller, or when that figure is unknown (0).
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
      (limit.bytes == 0 || static_cast<double>(space.rlim_cur) < limit.bytes)) {
    limit.bytes = static_cast<double>(space.rlim_cur);
    limit.what = "the address-space limit (ulimit -v)";
  }
  return limit;
}

int effectiveWorkers(int requested, std::int64_t vectors) {
  if (requested <= 1 || vectors <= 1) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  // A core count of 0 means unknown and is taken as 1. With 8 cores, 100 requested workers and 50
  // vectors, the result is min(100, 32, 50) = 32.
  const std::int64_t cap = 4 * static_cast<std::int64_t>(cores > 0 ? cores : 1);
  return static_cast<int>(std::min({static_cast<std::int64_t>(requested), cap, vectors}));
}

}  // namespace zentrik
