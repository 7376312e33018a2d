#include "app/search_memory.h"

#include "zentrik/memory.h"

namespace zentrik {

MemoryLimit searchMemoryLimit(std::int64_t explicitBytes) {
  MemoryLimit limit;
  if (explicitBytes > 0) {
    limit.bytes = static_cast<double>(explicitBytes);
    limit.what = "--max-memory";
    return limit;
  }
  const SystemMemoryLimit system = systemMemoryLimit();
  limit.bytes = system.bytes;
  switch (system.source) {
    case MemoryLimitSource::None: break;
    case MemoryLimitSource::PhysicalMemory: limit.what = "physical memory"; break;
    case MemoryLimitSource::AddressSpace: limit.what = "the address-space limit (ulimit -v)"; break;
  }
  return limit;
}

}  // namespace zentrik
