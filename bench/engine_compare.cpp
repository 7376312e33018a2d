// The Gram engine against the exact engine in the same run, on one thread:
// the search time of each (median of the repetitions, the two engines taking
// turns), the time to make the Gram matrix, and how many vectors get the
// same support from both and are recovered exactly by each.
//
//   zentrik-engine-compare N M K VECTORS MODE I B P [REPETITIONS [EPS [SHOW]]]
//   zentrik-engine-compare --files DIR N M K VECTORS MODE I B P [REPETITIONS [EPS [SHOW]]]
//
// MODE is MUL, ADAP, ADAPMUL or OMP (I = B = P = 1, alpha 1: the single
// path); the problem is the benchmarks' (bench/standard_problem.h) with the
// seed of its K, or with --files the one zentrik-gen wrote into DIR in
// binary form (dict.bin, meas.bin, target.bin: a sweep point's problem is
// 'zentrik-gen --N N --M M --K K --count VECTORS --seed S' with S its
// problem_seed). Prints one line of figures, a checksum of each engine's
// reconstructions (the bits a change of the numerics must keep), and the
// vectors whose supports differ, each with the relative residual of both
// supports recomputed in double precision (twice-orthogonalised Gram-Schmidt
// on the float atoms), the reference for which engine's Eps decision was
// right.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// A problem's floats: atoms as rows of M floats `stride` apart.
struct ProblemData {
  int N = 0, M = 0, vectors = 0;
  std::ptrdiff_t stride = 0;
  const float* dictionary = nullptr;
  const float* measurements = nullptr;  // vectors x M
  const float* targets = nullptr;       // vectors x N
  std::vector<float> owned[3];
  const float* atom(int i) const { return dictionary + static_cast<std::ptrdiff_t>(i) * stride; }
  const float* measurement(int v) const { return measurements + static_cast<std::size_t>(v) * M; }
  const float* target(int v) const { return targets + static_cast<std::size_t>(v) * N; }
};

bool readFloats(const std::string& path, std::size_t count, std::vector<float>& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(count, 0.0f);
  if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(float)))) {
    std::fprintf(stderr, "cannot read %zu floats from %s\n", count, path.c_str());
    return false;
  }
  return true;
}

// ||y - P_S y|| / ||y|| in double precision for the atoms of S: modified
// Gram-Schmidt with a second orthogonalisation pass per atom.
double referenceResidual(const ProblemData& p, int v, const float* x) {
  const int M = p.M;
  std::vector<std::vector<double>> q;
  std::vector<double> r(p.measurement(v), p.measurement(v) + M);
  double yy = 0.0;
  for (double e : r) yy += e * e;
  for (int i = 0; i < p.N; ++i) {
    if (x[i] == 0.0f) continue;
    std::vector<double> a(p.atom(i), p.atom(i) + M);
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<double>& b : q) {
        double d = 0.0;
        for (int j = 0; j < M; ++j) d += b[static_cast<std::size_t>(j)] * a[static_cast<std::size_t>(j)];
        for (int j = 0; j < M; ++j) a[static_cast<std::size_t>(j)] -= d * b[static_cast<std::size_t>(j)];
      }
    double n = 0.0;
    for (double e : a) n += e * e;
    n = std::sqrt(n);
    if (n == 0.0) continue;
    for (double& e : a) e /= n;
    q.push_back(a);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (const std::vector<double>& b : q) {
      double d = 0.0;
      for (int j = 0; j < M; ++j) d += b[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(j)];
      for (int j = 0; j < M; ++j) r[static_cast<std::size_t>(j)] -= d * b[static_cast<std::size_t>(j)];
    }
  double rr = 0.0;
  for (double e : r) rr += e * e;
  return std::sqrt(rr / yy);
}

std::uint64_t checksum(const std::vector<float>& x) {
  std::uint64_t h = 1469598103934665603ull;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(x.data());
  for (std::size_t i = 0; i < x.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

struct Run {
  std::vector<float> x;
  std::vector<VectorOutcome> outcomes;
};

// Every vector through one solver; the processor time of the solves.
double solveAll(Solver& solver, const ProblemData& p, Run& run) {
  run.x.assign(static_cast<std::size_t>(p.vectors) * p.N, 0.0f);
  run.outcomes.assign(static_cast<std::size_t>(p.vectors), VectorOutcome());
  const double t0 = cpuSeconds();
  for (int v = 0; v < p.vectors; ++v)
    run.outcomes[static_cast<std::size_t>(v)] =
        solver.solve(p.measurement(v), run.x.data() + static_cast<std::size_t>(v) * p.N);
  return cpuSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string files;
  if (argc > 2 && std::strcmp(argv[1], "--files") == 0) {
    files = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s [--files DIR] N M K VECTORS MODE I B P [REPETITIONS [EPS [SHOW]]]\n", argv[0]);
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
  if (argc > 10) settings.epsilon = std::strtof(argv[10], nullptr);
  const int show = argc > 11 ? std::atoi(argv[11]) : -1;  // a vector to describe even when the supports agree
  ProblemData p;
  p.N = N;
  p.M = M;
  p.vectors = count;
  bench::GeneratedProblem generated;
  if (files.empty()) {
    generated = bench::makeProblem(N, M, K, count, bench::kStandardSeed + static_cast<std::uint64_t>(K));
    p.dictionary = generated.dictionary.data();
    p.stride = static_cast<std::ptrdiff_t>(generated.dictionary.stride());
    p.measurements = generated.measurements.data();
    p.targets = generated.targets.data();
  } else {
    const std::size_t n = static_cast<std::size_t>(N), m = static_cast<std::size_t>(M),
                      c = static_cast<std::size_t>(count);
    if (!readFloats(files + "/dict.bin", n * m, p.owned[0]) || !readFloats(files + "/meas.bin", c * m, p.owned[1]) ||
        !readFloats(files + "/target.bin", c * n, p.owned[2]))
      return 2;
    p.dictionary = p.owned[0].data();
    p.stride = M;
    p.measurements = p.owned[1].data();
    p.targets = p.owned[2].data();
  }
  const Dictionary dictionary(DictionaryView{p.dictionary, M, N, p.stride, 1});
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
    if (!same || v == show) {
      char line[512];
      std::snprintf(line, sizeof line,
                    "  vector %d: exact %d atoms, stop %s, r/y %.4g (double %.4g), %d iterations, exact-recovered %d; "
                    "gram %d atoms, stop %s, r/y %.4g (double %.4g), %d iterations, exact-recovered %d\n",
                    v, e.nonzeros, stopReasonName(e.stop), e.residualNorm / e.measurementNorm,
                    referenceResidual(p, v, a), e.iterations, isExactReconstruction(N, p.target(v), a) ? 1 : 0,
                    g.nonzeros, stopReasonName(g.stop), g.residualNorm / g.measurementNorm, referenceResidual(p, v, b),
                    g.iterations, isExactReconstruction(N, p.target(v), b) ? 1 : 0);
      differing += line;
    }
  }
  const double te = median(exactTimes), tg = median(gramTimes);
  std::printf(
      "%s N=%d M=%d K=%d vectors=%d: exact %.4f s (%.1f us/iteration), gram %.4f s (%.1f us/iteration), speed-up "
      "%.2fx, Gram matrix %.4f s; same support %d/%d, exact recovery exact %d gram %d; checksums exact %016llx gram "
      "%016llx\n",
      mode.c_str(), N, M, K, count, te, 1e6 * te / static_cast<double>(std::max(1L, exactIterations)), tg,
      1e6 * tg / static_cast<double>(std::max(1L, gramIterations)), te / tg, gramMatrixSeconds, sameSupport, count,
      exactRecovered, gramRecovered, static_cast<unsigned long long>(checksum(exactRun.x)),
      static_cast<unsigned long long>(checksum(gramRun.x)));
  std::fputs(differing.c_str(), stdout);
  return 0;
}
