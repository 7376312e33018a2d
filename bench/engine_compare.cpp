// The Gram engine against the exact engine in the same run, on one thread:
// the search time of each (median of the repetitions, the two engines taking
// turns), the time to make the Gram matrix, and how many vectors get the
// same support from both and are recovered exactly by each.
//
//   zentrik-engine-compare N M K VECTORS MODE I B P [REPETITIONS]
//
// MODE is MUL, ADAP, ADAPMUL or OMP (I = B = P = 1, alpha 1: the single
// path); the problem is the benchmarks' (bench/standard_problem.h) with the
// seed of its K. Prints one line of figures and the vectors whose supports
// differ.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/standard_problem.h"
#include "zentrik/recovery.h"

namespace {

using namespace zentrik;

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Run {
  std::vector<float> x;
  std::vector<VectorOutcome> outcomes;
};

// Every vector through one solver; the processor time of the solves.
double solveAll(Solver& solver, const bench::GeneratedProblem& p, Run& run) {
  run.x.assign(static_cast<std::size_t>(p.vectors) * p.N, 0.0f);
  run.outcomes.assign(static_cast<std::size_t>(p.vectors), VectorOutcome());
  const double t0 = cpuSeconds();
  for (int v = 0; v < p.vectors; ++v)
    run.outcomes[static_cast<std::size_t>(v)] = solver.solve(p.measurement(v), run.x.data() + static_cast<std::size_t>(v) * p.N);
  return cpuSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s N M K VECTORS MODE I B P [REPETITIONS]\n", argv[0]);
    return 2;
  }
  const int N = std::atoi(argv[1]), M = std::atoi(argv[2]), K = std::atoi(argv[3]), count = std::atoi(argv[4]);
  const std::string mode = argv[5];
  const int repetitions = argc > 9 ? std::atoi(argv[9]) : 3;
  SearchSettings settings;
  if (mode == "OMP") {
    settings = ompSettings(K);
  } else {
    if (!parseCostMode(mode, &settings.mode)) {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
    settings.K = K;
    settings.I = std::atoi(argv[6]);
    settings.B = std::atoi(argv[7]);
    settings.P = std::atoi(argv[8]);
  }
  const bench::GeneratedProblem p =
      bench::makeProblem(N, M, K, count, bench::kStandardSeed + static_cast<std::uint64_t>(K));
  const Dictionary dictionary(DictionaryView{p.dictionary.data(), M, N,
                                             static_cast<std::ptrdiff_t>(p.dictionary.stride()), 1});
  Solver exact(settings, dictionary);
  SearchSettings gramSettings = settings;
  gramSettings.engine = Engine::Gram;
  const double g0 = cpuSeconds();
  Solver gram(gramSettings, dictionary);  // makes the Gram matrix
  const double gramMatrixSeconds = cpuSeconds() - g0;

  Run exactRun, gramRun;
  std::vector<double> exactTimes, gramTimes;
  for (int r = 0; r < repetitions; ++r) {
    exactTimes.push_back(solveAll(exact, p, exactRun));
    gramTimes.push_back(solveAll(gram, p, gramRun));
  }
  int sameSupport = 0, exactRecovered = 0, gramRecovered = 0;
  long exactIterations = 0, gramIterations = 0;
  std::string differing;
  for (int v = 0; v < count; ++v) {
    const float* a = exactRun.x.data() + static_cast<std::size_t>(v) * N;
    const float* b = gramRun.x.data() + static_cast<std::size_t>(v) * N;
    bool same = true;
    for (int i = 0; i < N; ++i) same = same && ((a[i] != 0.0f) == (b[i] != 0.0f));
    sameSupport += same;
    exactRecovered += isExactReconstruction(N, p.target(v), a);
    gramRecovered += isExactReconstruction(N, p.target(v), b);
    const VectorOutcome& e = exactRun.outcomes[static_cast<std::size_t>(v)];
    const VectorOutcome& g = gramRun.outcomes[static_cast<std::size_t>(v)];
    exactIterations += e.iterations;
    gramIterations += g.iterations;
    if (!same) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "  vector %d: exact %d atoms, stop %s, r/y %.3g, %d iterations, exact-recovered %d; gram %d atoms, "
                    "stop %s, r/y %.3g, %d iterations, exact-recovered %d\n",
                    v, e.nonzeros, stopReasonName(e.stop), e.residualNorm / e.measurementNorm, e.iterations,
                    isExactReconstruction(N, p.target(v), a) ? 1 : 0, g.nonzeros, stopReasonName(g.stop),
                    g.residualNorm / g.measurementNorm, g.iterations, isExactReconstruction(N, p.target(v), b) ? 1 : 0);
      differing += line;
    }
  }
  const double te = median(exactTimes), tg = median(gramTimes);
  std::printf(
      "%s N=%d M=%d K=%d vectors=%d: exact %.4f s (%.1f us/iteration), gram %.4f s (%.1f us/iteration), speed-up "
      "%.2fx, Gram matrix %.4f s; same support %d/%d, exact recovery exact %d gram %d\n",
      mode.c_str(), N, M, K, count, te, 1e6 * te / static_cast<double>(std::max(1L, exactIterations)), tg,
      1e6 * tg / static_cast<double>(std::max(1L, gramIterations)), te / tg, gramMatrixSeconds, sameSupport, count,
      exactRecovered, gramRecovered);
  std::fputs(differing.c_str(), stdout);
  return 0;
}
