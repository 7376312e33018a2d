// A yardstick for the other figures: a chain of dependent float additions
// runs at one add per add-latency, so its rate gives the core's clock while
// the benchmarks run (turbo and a shared machine make any nominal figure
// unreliable). Zen 3 and recent Intel cores add in three cycles.
#include <benchmark/benchmark.h>

#include "bench/clock.h"

namespace {
using zentrik::bench::kAddLatencyCycles;

void BM_DependentAddChain(benchmark::State& state) {
  constexpr int kAdds = 1 << 16;
  float x = 1.0f;
  const float y = 1e-9f;
  for (auto _ : state) {
    for (int i = 0; i < kAdds; ++i) {
      x = x + y;
      __asm__ volatile("" : "+x"(x));  // keep every add, in order
    }
  }
  benchmark::DoNotOptimize(x);
  // Additions per second times the cycles of one add.
  state.counters["GHz"] =
      benchmark::Counter(kAddLatencyCycles * kAdds * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DependentAddChain);

}  // namespace
