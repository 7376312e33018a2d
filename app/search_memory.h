#pragma once
// The worst case of the search's path state, judged before the first vector:
// each open path holds up to K basis rows of about M floats, a worker's stack
// grows to max(P, I) paths (never more than there are supports of at most K
// atoms) plus the B branches of the expansion under way, and every worker has
// a stack of its own for each of the searches it runs side by side. Paths
// share the rows they have in common with the path they were branched from,
// so a search usually holds far fewer rows; the estimate stays an upper bound
// by taking every open path's K rows as distinct (pathNodeBytes).
#include <cstdint>
#include <string>

namespace zentrik {

struct SearchMemoryEstimate {
  int workers = 1;
  double paths = 0;        // per worker, all its searches together
  double bytesPerPath = 0;
  double bytes = 0;        // all workers together
};

SearchMemoryEstimate estimateSearchMemory(std::int64_t N, std::int64_t M, std::int64_t K, std::int64_t I,
                                          std::int64_t B, std::int64_t P, int workers, int searchesPerWorker = 1);

struct MemoryLimit {
  double bytes = 0;   // 0: none known
  std::string what;   // "physical memory", "the address-space limit (ulimit -v)", "--max-memory"
};

// `explicitBytes` > 0 (from --max-memory) is the limit; otherwise the smaller
// of the machine's physical memory and the process's address-space limit.
MemoryLimit searchMemoryLimit(std::int64_t explicitBytes);

// The worker threads a batch of `vectors` really starts for `requested`.
int effectiveWorkers(int requested, std::int64_t vectors);

}  // namespace zentrik
