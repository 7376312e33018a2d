#pragma once
// How the console finds the memory its searches may take: --max-memory when
// given, else what the system sets (systemMemoryLimit). The worst case it is
// held to is the library's (planBatchMemory, zentrik/memory.h).
#include <cstdint>
#include <string>

namespace zentrik {

struct MemoryLimit {
  double bytes = 0;  // 0: none known
  std::string what;  // "physical memory", "the address-space limit (ulimit -v)", "--max-memory"
};

// `explicitBytes` > 0 (from --max-memory) is the limit; otherwise the smaller
// of the machine's physical memory and the process's address-space limit.
MemoryLimit searchMemoryLimit(std::int64_t explicitBytes);

}  // namespace zentrik
