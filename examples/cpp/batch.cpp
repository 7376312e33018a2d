// Everything a front end does with the installed library, in one program: the
// settings checked as the Python module and the console check them, a batch
// of measurements recovered on two threads straight from the caller's
// strided arrays (the Python module's path), each vector recovered again with
// a Solver (recover.cpp's path) and compared bit for bit, a dictionary taken
// over from a float table without a copy, and the report's figures. Exits 1,
// saying what differed, when any promise is broken.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zentrik/evaluation.h>
#include <zentrik/float_matrix.h>
#include <zentrik/memory.h>
#include <zentrik/recovery.h>

namespace {

int failures = 0;
void expect(bool ok, const std::string& what) {
  if (ok) return;
  std::printf("FAILED: %s\n", what.c_str());
  ++failures;
}

// A reproducible pseudo-random float in [-1, 1).
float next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
}

}  // namespace

int main() {
  constexpr std::int32_t M = 24, N = 48, K = 3, count = 6;

  // The dictionary as NumPy holds it: an (M, N) row-major array, atoms as columns.
  std::uint32_t state = 7;
  std::vector<float> D(static_cast<std::size_t>(M) * N);
  for (float& d : D) d = next(state);
  // K-sparse targets and their measurements, as an (M, count) array (vector v
  // is column v: a stride of `count` floats between its entries).
  std::vector<float> targets(static_cast<std::size_t>(count) * N, 0.0f);
  std::vector<float> Y(static_cast<std::size_t>(M) * count, 0.0f);
  for (std::int32_t v = 0; v < count; ++v)
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t atom = (v * 7 + k * 13) % N;
      const float value = 1.0f + static_cast<float>(k);
      targets[static_cast<std::size_t>(v) * N + atom] = value;
      for (std::int32_t m = 0; m < M; ++m) {
        const float product = D[static_cast<std::size_t>(m) * N + atom] * value;
        Y[static_cast<std::size_t>(m) * count + v] += product;
      }
    }

  // Settings: the one validation, with the configuration's key names.
  zentrik::SearchSettings settings;
  settings.K = K;
  zentrik::CostMode mode;
  expect(zentrik::parseCostMode("ADAPMUL", &mode), "parseCostMode(ADAPMUL)");
  settings.mode = mode;
  expect(std::string(zentrik::costModeName(settings.mode)) == "ADAPMUL", "costModeName");
  expect(zentrik::validateSettings(settings, N, M).empty(), "valid settings refused");
  zentrik::SearchSettings bad = settings;
  bad.B = 0;
  const std::vector<zentrik::SettingViolation> violations = zentrik::validateSettings(bad, N, M);
  expect(violations.size() == 1 && violations[0].key == "B", "B = 0 not named");
  if (!violations.empty()) std::printf("refused as expected: %s\n", zentrik::describeViolation(violations[0]).c_str());
  bool thrown = false;
  try {
    const zentrik::Dictionary d(zentrik::DictionaryView::rowMajor(D.data(), M, N));
    zentrik::Solver refused(bad, d);
  } catch (const zentrik::InvalidSettings& e) { thrown = e.violations().size() == 1; }
  expect(thrown, "the solver did not throw InvalidSettings for B = 0");

  // The batch, on two threads, results through the strided output and the callback.
  const zentrik::Dictionary dictionary(zentrik::DictionaryView::rowMajor(D.data(), M, N));
  std::vector<float> X(static_cast<std::size_t>(N) * count, -1.0f);  // (N, count), as Python returns it
  std::vector<zentrik::VectorOutcome> outcomes(count);
  std::int32_t committed = 0;
  zentrik::BatchRequest request;
  request.settings = settings;
  request.dictionaries = zentrik::DictionarySource::single(dictionary);
  request.Y = zentrik::VectorsView{Y.data(), 1, count};
  request.count = count;
  request.options.threads = 2;
  request.options.interrupted = [] { return false; };
  request.X = zentrik::OutputView{X.data(), 1, count};
  request.outcomes = outcomes.data();
  request.onCommitted = [&](const zentrik::CommittedVector& vector) {
    expect(vector.index == committed, "vectors committed out of order");
    ++committed;
    return true;
  };
  const zentrik::BatchResult result = zentrik::recoverBatch(request);
  expect(result.end == zentrik::BatchEnd::Complete && result.committed == count, "the batch did not complete");
  expect(committed == count, "the callback did not see every vector");
  expect(zentrik::estimateBatchMemory(settings, M, N, 2, count).searchesPerThread >= 1, "estimateBatchMemory");
  expect(zentrik::pathNodeBytes(K, M) > 0, "pathNodeBytes");

  // Each vector again with one Solver over a dictionary taken from a float
  // table (atom after atom, as the readers fill one): the same bits.
  zentrik::FloatMatrix atoms(N, M);
  for (std::int32_t a = 0; a < N; ++a)
    for (std::int32_t m = 0; m < M; ++m) atoms[a][m] = D[static_cast<std::size_t>(m) * N + a];
  const zentrik::Dictionary taken = zentrik::Dictionary::fromAtoms(std::move(atoms));
  expect(taken.atoms().rows() == N && taken.atoms().cols() == M, "Dictionary::atoms() sizes");
  zentrik::Solver solver(settings, taken);
  std::vector<float> nmse(count), scratch(N);
  int exact = 0;
  for (std::int32_t v = 0; v < count; ++v) {
    std::vector<float> x(N);
    const zentrik::VectorOutcome alone = solver.solve(Y.data() + v, count, x.data());
    for (std::int32_t n = 0; n < N; ++n)
      expect(std::memcmp(&x[n], &X[static_cast<std::size_t>(n) * count + v], sizeof(float)) == 0,
             "vector " + std::to_string(v) + " entry " + std::to_string(n) + " differs from the batch's");
    expect(alone.iterations == outcomes[v].iterations && alone.stop == outcomes[v].stop,
           "vector " + std::to_string(v) + ": the counters differ from the batch's");
    const float* target = targets.data() + static_cast<std::size_t>(v) * N;
    nmse[v] = zentrik::normalizedSquaredError(N, target, x.data(), scratch.data());
    expect(nmse[v] == zentrik::normalizedSquaredError(N, target, x.data()), "the two NMSE forms differ");
    if (zentrik::isExactReconstruction(N, target, x.data())) ++exact;
    expect(zentrik::countNonZeros(N, x.data()) == alone.nonzeros, "countNonZeros against the outcome");
    expect(std::string(zentrik::unsearchableName(alone.unsearchable)).empty(), "a vector was unsearchable");
  }
  const float averageNmse = zentrik::vectorSum(count, nmse.data()) / static_cast<float>(count);
  std::printf("zentrik %s: %d of %d exact, average NMSE %g, %s\n", zentrik::versionString(), exact, count,
              static_cast<double>(averageNmse), zentrik::stopReasonName(outcomes[0].stop));
  expect(exact == count, "not every vector was recovered exactly");

  // Plain OMP through the same call.
  const zentrik::SearchSettings omp = zentrik::ompSettings(K);
  expect(omp.I == 1 && omp.B == 1 && omp.P == 1, "ompSettings");
  zentrik::Solver ompSolver(omp, dictionary);
  std::vector<float> x(N);
  expect(ompSolver.solve(Y.data(), count, x.data()).searched(), "OMP did not search");

  return failures == 0 ? 0 : 1;
}
