#pragma once
// The core clock while a benchmark runs, from a chain of dependent float
// additions: one add per add latency, three cycles on Zen 3 and on recent
// Intel cores. Turbo and a shared machine make nominal figures unreliable.
#include <chrono>

namespace zentrik::bench {

constexpr double kAddLatencyCycles = 3.0;

inline double measureClockHz() {
  constexpr int kAdds = 1 << 22;  // about a millisecond
  float x = 1.0f;
  const float y = 1e-9f;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kAdds; ++i) {
    x = x + y;
    __asm__ volatile("" : "+x"(x));  // keep every add, in order
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  __asm__ volatile("" ::"x"(x));
  return kAddLatencyCycles * kAdds / elapsed.count();
}

}  // namespace zentrik::bench
