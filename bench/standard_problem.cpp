/*
 * Generates reproducible sparse recovery problems and writes them as raw float files. One seeded
 * generator supplies the dictionary first and then, vector by vector, the support and its
 * coefficients; each measurement is the combination of atoms its target describes, with no noise
 * added. Because everything comes from a single stream, the order of the draws is part of the
 * result: moving, adding or dropping one changes whatever is drawn after it.
 */
#include "bench/standard_problem.h"

#include <cmath>
#include <fstream>

namespace zentrik::bench {
namespace {

// splitmix64: tiny, fast and the same on every platform (unlike the standard
// library's distributions, whose algorithms differ from one library to another).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state advances before it is mixed, so a seed of 0 works like any other. Unsigned
    // wrap-around is intended here and in the multiplications.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1): never 0, so the logarithm below is finite.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
  // Uses two draws and discards the sine partner, so no value is carried between calls. With u = v
  // = 0.5 it returns sqrt(1.386) * cos(pi) = -1.177.
  double gaussian() {  // Box-Muller, one value per call
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  // Gives 0..n-1; n must be positive. The modulo bias is negligible for the small n used here.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// Writes bare floats in the machine's byte order, without a header, so a reader must know the
// count. A failed open also ends in false, since the stream stays in its failed state.
bool writeFloats(const std::string& path, const float* data, std::size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(float)));
  return static_cast<bool>(out);
}

}  // namespace

GeneratedProblem makeProblem(int N, int M, int K, int vectors, std::uint64_t seed) {
  GeneratedProblem p;
  p.N = N;
  p.M = M;
  p.K = K;
  p.vectors = vectors;
  Random random(seed);
  p.dictionary = FloatMatrix(N, M);
  // Entries get variance 1/M, so an atom's squared norm is 1 on average, though not exactly; for M
  // = 100 the factor is 0.1.
  const double scale = 1.0 / std::sqrt(static_cast<double>(M));
  for (int a = 0; a < N; ++a)
    for (int j = 0; j < M; ++j) p.dictionary[a][j] = static_cast<float>(random.gaussian() * scale);

  p.targets.assign(static_cast<std::size_t>(vectors) * N, 0.0f);
  p.measurements.assign(static_cast<std::size_t>(vectors) * M, 0.0f);
  std::vector<int> atoms(static_cast<std::size_t>(N));
  // Sums are kept in double and rounded to float once, when the measurement is stored.
  std::vector<double> y(static_cast<std::size_t>(M));
  for (int v = 0; v < vectors; ++v) {
    // A random K-subset: the first K of a partial Fisher-Yates shuffle.
    for (int a = 0; a < N; ++a) atoms[a] = a;
    // Position k swaps with one in k..N-1, so no atom is picked twice. The k < N bound keeps
    // below() from getting 0 and caps the support at N when K is larger.
    for (int k = 0; k < K && k < N; ++k) std::swap(atoms[k], atoms[k + random.below(N - k)]);
    float* x = p.targets.data() + static_cast<std::size_t>(v) * N;
    for (int k = 0; k < K && k < N; ++k) x[atoms[k]] = static_cast<float>(random.gaussian());
    for (int j = 0; j < M; ++j) y[j] = 0.0;
    // Adds atoms by ascending index, not in the order they were picked.
    for (int a = 0; a < N; ++a)
      if (x[a] != 0.0f)
        for (int j = 0; j < M; ++j) y[j] += static_cast<double>(x[a]) * p.dictionary[a][j];
    float* out = p.measurements.data() + static_cast<std::size_t>(v) * M;
    for (int j = 0; j < M; ++j) out[j] = static_cast<float>(y[j]);
  }
  return p;
}

// Packs the atoms one after another, M floats each, so dict.bin holds exactly N * M floats
// whatever the matrix's row spacing.
bool writeProblemFiles(const GeneratedProblem& p, const std::string& directory) {
  std::vector<float> columns(static_cast<std::size_t>(p.N) * p.M);
  for (int a = 0; a < p.N; ++a)
    for (int j = 0; j < p.M; ++j) columns[static_cast<std::size_t>(a) * p.M + j] = p.dictionary[a][j];
  // Stops at the first failure, leaving files already written in place. The directory must exist.
  return writeFloats(directory + "/dict.bin", columns.data(), columns.size()) &&
         writeFloats(directory + "/meas.bin", p.measurements.data(), p.measurements.size()) &&
         writeFloats(directory + "/target.bin", p.targets.data(), p.targets.size());
}

}  // namespace zentrik::bench
