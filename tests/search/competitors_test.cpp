// The competitors of the best-first search on hand-built cases and on
// Gaussian problems: exact where the theory says so, finite and consistent
// everywhere else, and basis pursuit proved optimal by its own dual.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "search/competitors/competitors.h"
#include "tools/problem_generator.h"
#include "zentrik/errors.h"
#include "zentrik/recovery.h"

namespace zentrik::competitors {
namespace {

struct Variant {
  const char* name;
  Algorithm algorithm;
  LpBackend backend;  // BP only
};
const Variant kVariants[] = {
    {"SP", Algorithm::SubspacePursuit, LpBackend::Clp},    {"CoSaMP", Algorithm::CoSaMP, LpBackend::Clp},
    {"IHT", Algorithm::NormalizedIHT, LpBackend::Clp},     {"BP_CLP", Algorithm::BasisPursuit, LpBackend::Clp},
    {"BP_GLPK", Algorithm::BasisPursuit, LpBackend::Glpk},
};

std::unique_ptr<Competitor> make(const Variant& v, std::int32_t K, std::int32_t M, std::int32_t N,
                                 std::int32_t cap = 0) {
  Settings s;
  s.K = K;
  s.maxIterations = cap;
  if (v.algorithm == Algorithm::BasisPursuit) return std::make_unique<BasisPursuit>(s, M, N, v.backend);
  return makeCompetitor(v.algorithm, s, M, N);
}

// A dictionary held as the competitors take it: atom a at atoms[a * M].
struct Atoms {
  std::int32_t M, N;
  std::vector<float> data;
  Atoms(std::int32_t m, std::int32_t n) : M(m), N(n), data(static_cast<std::size_t>(m) * n, 0.0f) {}
  float& at(std::int32_t m, std::int32_t a) { return data[static_cast<std::size_t>(a) * M + m]; }
  float at(std::int32_t m, std::int32_t a) const { return data[static_cast<std::size_t>(a) * M + m]; }
  std::vector<float> times(const std::vector<float>& x) const {
    std::vector<double> y(static_cast<std::size_t>(M), 0.0);
    for (std::int32_t a = 0; a < N; ++a)
      for (std::int32_t m = 0; m < M; ++m) y[m] += static_cast<double>(at(m, a)) * x[a];
    return std::vector<float>(y.begin(), y.end());
  }
  double residual(const std::vector<float>& y, const float* x) const {
    double sum = 0.0;
    for (std::int32_t m = 0; m < M; ++m) {
      double r = y[m];
      for (std::int32_t a = 0; a < N; ++a) r -= static_cast<double>(at(m, a)) * x[a];
      sum += r * r;
    }
    return std::sqrt(sum);
  }
};

double norm(const std::vector<float>& v) {
  double s = 0.0;
  for (float e : v) s += static_cast<double>(e) * e;
  return std::sqrt(s);
}

// A fixed pseudo-random orthonormal basis of R^n (Gram-Schmidt in double
// on a deterministic sequence).
Atoms orthonormal(std::int32_t n) {
  std::vector<double> q(static_cast<std::size_t>(n) * n);
  std::uint64_t state = 12345;
  for (auto& e : q) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    e = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  }
  for (std::int32_t a = 0; a < n; ++a) {
    double* col = &q[static_cast<std::size_t>(a) * n];
    for (int pass = 0; pass < 2; ++pass)
      for (std::int32_t b = 0; b < a; ++b) {
        const double* other = &q[static_cast<std::size_t>(b) * n];
        double dot = 0.0;
        for (std::int32_t m = 0; m < n; ++m) dot += col[m] * other[m];
        for (std::int32_t m = 0; m < n; ++m) col[m] -= dot * other[m];
      }
    double s = 0.0;
    for (std::int32_t m = 0; m < n; ++m) s += col[m] * col[m];
    for (std::int32_t m = 0; m < n; ++m) col[m] /= std::sqrt(s);
  }
  Atoms atoms(n, n);
  for (std::size_t i = 0; i < q.size(); ++i) atoms.data[i] = static_cast<float>(q[i]);
  return atoms;
}

Atoms gaussian(std::int32_t M, std::int32_t N, std::uint64_t seed) {
  tools::ProblemOptions options;
  options.N = N;
  options.M = M;
  options.K = 1;
  options.count = 1;
  options.seed = seed;
  const tools::Problem p = tools::generateProblem(options);
  Atoms atoms(M, N);
  atoms.data = p.dictionaries;
  return atoms;
}

// Basis pursuit's x is a minimiser of ||x||_1 over D x = y: feasible, and the
// solver's dual y* satisfies ||D' y*||_inf <= 1 and y*' y = ||x||_1.
void expectCertifiedMinimum(const Atoms& D, const std::vector<float>& y, const float* x, const double* dual,
                            const std::string& what) {
  const double yNorm = norm(y);
  EXPECT_LE(D.residual(y, x), 1e-5 * yNorm) << what << ": not feasible";
  double l1 = 0.0, value = 0.0, worst = 0.0;
  for (std::int32_t a = 0; a < D.N; ++a) l1 += std::fabs(static_cast<double>(x[a]));
  for (std::int32_t m = 0; m < D.M; ++m) value += dual[m] * y[m];
  for (std::int32_t a = 0; a < D.N; ++a) {
    double c = 0.0;
    for (std::int32_t m = 0; m < D.M; ++m) c += static_cast<double>(D.at(m, a)) * dual[m];
    worst = std::max(worst, std::fabs(c));
  }
  EXPECT_LE(worst, 1.0 + 1e-6) << what << ": y* is not dual feasible";
  EXPECT_NEAR(value, l1, 1e-5 * std::max(1.0, l1)) << what << ": duality gap";
}

class CompetitorTest : public ::testing::TestWithParam<Variant> {};

TEST_P(CompetitorTest, OrthonormalDictionaryIsExactInOneOrTwoSteps) {
  const Atoms D = orthonormal(32);
  std::vector<float> target(32, 0.0f);
  target[3] = 1.5f;
  target[17] = -0.75f;
  target[30] = 0.25f;
  const std::vector<float> y = D.times(target);
  auto solver = make(GetParam(), 3, 32, 32);
  solver->setDictionary(D.data.data());
  std::vector<float> x(32);
  const Outcome o = solver->solve(y.data(), x.data());
  for (int a = 0; a < 32; ++a) EXPECT_NEAR(x[a], target[a], 1e-5) << "entry " << a;
  EXPECT_TRUE(isExactReconstruction(32, target.data(), x.data()));
  EXPECT_LE(o.residualNorm, 1e-5f * o.measurementNorm);
  if (GetParam().algorithm == Algorithm::BasisPursuit) {
    // y is D x rounded to float, which only all 32 atoms fit exactly: BP's x
    // has tiny entries off the support.
    EXPECT_EQ(o.stop, Stop::Optimal);
  } else {
    EXPECT_EQ(o.nonzeros, 3);
    EXPECT_EQ(o.stop, Stop::ResidualBelowEps);
    EXPECT_LE(o.iterations, 2);
  }
}

TEST_P(CompetitorTest, OneSparseVector) {
  const Atoms D = gaussian(20, 50, 7);
  for (int atom : {0, 23, 49}) {
    std::vector<float> target(50, 0.0f);
    target[atom] = -2.0f;
    const std::vector<float> y = D.times(target);
    auto solver = make(GetParam(), 1, 20, 50);
    solver->setDictionary(D.data.data());
    std::vector<float> x(50);
    const Outcome o = solver->solve(y.data(), x.data());
    EXPECT_TRUE(isExactReconstruction(50, target.data(), x.data())) << "atom " << atom;
    EXPECT_EQ(o.nonzeros, 1) << "atom " << atom;
  }
}

TEST_P(CompetitorTest, ZeroMeasurementGivesZero) {
  const Atoms D = gaussian(10, 30, 3);
  auto solver = make(GetParam(), 4, 10, 30);
  solver->setDictionary(D.data.data());
  const std::vector<float> y(10, 0.0f);
  std::vector<float> x(30, 7.0f);
  const Outcome o = solver->solve(y.data(), x.data());
  for (float e : x) EXPECT_EQ(e, 0.0f);
  EXPECT_EQ(o.nonzeros, 0);
  EXPECT_EQ(o.residualNorm, 0.0f);
  EXPECT_EQ(o.measurementNorm, 0.0f);
  EXPECT_EQ(o.stop, GetParam().algorithm == Algorithm::BasisPursuit ? Stop::Optimal : Stop::ResidualBelowEps);
}

TEST_P(CompetitorTest, NonFiniteMeasurementIsRefused) {
  const Atoms D = gaussian(10, 30, 3);
  auto solver = make(GetParam(), 2, 10, 30);
  solver->setDictionary(D.data.data());
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> y(10, 1.0f);
    y[4] = bad;
    std::vector<float> x(30, 7.0f);
    const Outcome o = solver->solve(y.data(), x.data());
    EXPECT_EQ(o.stop, Stop::NotSearched);
    EXPECT_STREQ(o.failure, "non-finite measurement");
    for (float e : x) EXPECT_EQ(e, 0.0f);
  }
}

// Atom 17 is atom 5 again and the target uses atom 5: the least-squares
// steps meet a singular system. x must stay finite and fit y.
TEST_P(CompetitorTest, DuplicateAtomsStayFinite) {
  Atoms D = gaussian(24, 40, 11);
  for (int m = 0; m < 24; ++m) D.at(m, 17) = D.at(m, 5);
  std::vector<float> target(40, 0.0f);
  target[5] = 1.0f;
  target[9] = -0.5f;
  target[33] = 0.8f;
  const std::vector<float> y = D.times(target);
  auto solver = make(GetParam(), 3, 24, 40);
  solver->setDictionary(D.data.data());
  std::vector<float> x(40);
  const Outcome o = solver->solve(y.data(), x.data());
  for (float e : x) EXPECT_TRUE(std::isfinite(e));
  EXPECT_LE(o.residualNorm, o.measurementNorm);
  // IHT's gradient is the same on both copies, so it keeps both with equal
  // weights and has no room left for the third atom: finite, but no fit.
  if (GetParam().algorithm != Algorithm::NormalizedIHT) {
    EXPECT_LE(D.residual(y, x.data()), 1e-4 * norm(y));
    EXPECT_NEAR(x[5] + x[17], 1.0f, 1e-4);
  }
  if (GetParam().algorithm != Algorithm::BasisPursuit) {
    EXPECT_LE(o.nonzeros, 3);
  } else {
    auto* bp = dynamic_cast<BasisPursuit*>(solver.get());
    expectCertifiedMinimum(D, y, x.data(), bp->dual(), "duplicate atoms");
  }
}

// Solving another vector in between changes nothing: no state is carried
// from one vector to the next, so results cannot depend on which thread
// (which earlier vectors) an object served.
TEST_P(CompetitorTest, ResultsDependOnTheVectorAlone) {
  tools::ProblemOptions options;
  options.N = 128;
  options.M = 64;
  options.K = 20;
  options.count = 3;
  options.seed = 5;
  const tools::Problem p = tools::generateProblem(options);
  auto solver = make(GetParam(), 20, 64, 128);
  solver->setDictionary(p.dictionaryFor(0));
  std::vector<float> first(128), again(128), other(128);
  const Outcome a = solver->solve(p.measurement(0), first.data());
  solver->solve(p.measurement(1), other.data());
  solver->solve(p.measurement(2), other.data());
  const Outcome b = solver->solve(p.measurement(0), again.data());
  EXPECT_EQ(std::memcmp(first.data(), again.data(), sizeof(float) * 128), 0);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.residualNorm, b.residualNorm);
  auto fresh = make(GetParam(), 20, 64, 128);
  fresh->setDictionary(p.dictionaryFor(0));
  fresh->solve(p.measurement(0), again.data());
  EXPECT_EQ(std::memcmp(first.data(), again.data(), sizeof(float) * 128), 0);
}

// Far beyond the transition (rho = 0.6) most runs fail; every outcome must
// still describe the x written: its residual, its non-zeros, a stop the
// algorithm can give.
TEST_P(CompetitorTest, OutcomeDescribesTheWrittenVectorOnHardProblems) {
  tools::ProblemOptions options;
  options.N = 128;
  options.M = 40;
  options.K = 24;
  options.count = 12;
  options.seed = 9;
  const tools::Problem p = tools::generateProblem(options);
  Atoms D(40, 128);
  D.data = p.dictionaries;
  auto solver = make(GetParam(), 24, 40, 128);
  solver->setDictionary(D.data.data());
  for (int v = 0; v < options.count; ++v) {
    std::vector<float> x(128);
    const std::vector<float> y(p.measurement(v), p.measurement(v) + 40);
    const Outcome o = solver->solve(y.data(), x.data());
    int nonzeros = 0;
    for (float e : x) nonzeros += e != 0.0f;
    EXPECT_EQ(o.nonzeros, nonzeros) << "vector " << v;
    EXPECT_NEAR(o.residualNorm, D.residual(y, x.data()), 1e-4 * norm(y)) << "vector " << v;
    EXPECT_FLOAT_EQ(o.measurementNorm, static_cast<float>(norm(y)));
    if (GetParam().algorithm == Algorithm::BasisPursuit) {
      EXPECT_EQ(o.stop, Stop::Optimal) << "vector " << v;
    } else {
      EXPECT_LE(nonzeros, 24);
      EXPECT_LE(o.residualNorm, o.measurementNorm);
      EXPECT_LE(o.iterations, solver->iterationCap());
      EXPECT_TRUE(o.stop == Stop::ResidualBelowEps || o.stop == Stop::Stalled || o.stop == Stop::IterationCap);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Competitors, CompetitorTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& param) { return param.param.name; });

// y = e1 + e2, and atom 2 (e1 + e2 + 0.3 e3, normalised) correlates more with
// y than either: OMP takes atom 2 first and can never fit y with two atoms.
// SP and CoSaMP fit on a wider set and prune atom 2 away; BP finds the
// l1-smallest representation, e1 + e2.
Atoms ompTrap() {
  Atoms D(6, 8);
  D.at(0, 0) = 1;
  D.at(1, 1) = 1;
  const float s = 1.0f / std::sqrt(2.09f);
  D.at(0, 2) = s;
  D.at(1, 2) = s;
  D.at(2, 2) = 0.3f * s;
  D.at(3, 3) = 1;
  D.at(4, 4) = 1;
  D.at(5, 5) = 1;
  const float h = 1.0f / std::sqrt(2.0f);
  D.at(3, 6) = h;
  D.at(5, 6) = h;
  D.at(4, 7) = h;
  D.at(2, 7) = h;
  return D;
}

TEST(CompetitorCases, OmpFailsWhereSubspacePursuitCoSaMPAndBasisPursuitSucceed) {
  const Atoms D = ompTrap();
  std::vector<float> target(8, 0.0f);
  target[0] = 1;
  target[1] = 1;
  const std::vector<float> y = D.times(target);

  Solver omp(ompSettings(2), Dictionary(DictionaryView::atomAfterAtom(D.data.data(), 6, 8)));
  std::vector<float> x(8);
  omp.solve(y.data(), x.data());
  EXPECT_FALSE(isExactReconstruction(8, target.data(), x.data())) << "the case no longer traps OMP";
  EXPECT_NE(x[2], 0.0f);

  for (const Variant& v : kVariants) {
    if (v.algorithm == Algorithm::NormalizedIHT) continue;
    auto solver = make(v, 2, 6, 8);
    solver->setDictionary(D.data.data());
    solver->solve(y.data(), x.data());
    EXPECT_TRUE(isExactReconstruction(8, target.data(), x.data())) << v.name;
    EXPECT_EQ(x[2], 0.0f) << v.name;
  }
}

// Every atom lies in the first three coordinates; y does not.
TEST(CompetitorCases, InfeasibleBasisPursuitIsAnOutcome) {
  Atoms D = gaussian(4, 6, 2);
  for (int a = 0; a < 6; ++a) D.at(3, a) = 0.0f;
  const std::vector<float> y = {0.0f, 0.0f, 0.0f, 1.0f};
  for (LpBackend backend : {LpBackend::Clp, LpBackend::Glpk}) {
    Settings s;
    BasisPursuit bp(s, 4, 6, backend);
    bp.setDictionary(D.data.data());
    std::vector<float> x(6, 3.0f);
    const Outcome o = bp.solve(y.data(), x.data());
    EXPECT_EQ(o.stop, Stop::SolverFailed);
    EXPECT_STREQ(o.failure, "infeasible: y is outside the range of the dictionary");
    EXPECT_NE(o.solverStatus, 0);
    for (float e : x) EXPECT_EQ(e, 0.0f);
    EXPECT_EQ(o.residualNorm, 1.0f);
  }
}

TEST(CompetitorCases, IterationCapEndsTheRun) {
  tools::ProblemOptions options;
  options.N = 128;
  options.M = 40;
  options.K = 24;
  options.count = 1;
  options.seed = 9;
  const tools::Problem p = tools::generateProblem(options);
  Settings s;
  s.K = 24;
  s.maxIterations = 1;
  NormalizedIHT iht(s, 40, 128);
  iht.setDictionary(p.dictionaryFor(0));
  std::vector<float> x(128);
  const Outcome o = iht.solve(p.measurement(0), x.data());
  EXPECT_EQ(o.iterations, 1);
  EXPECT_EQ(o.stop, Stop::IterationCap);
}

TEST(CompetitorCases, BadSettingsAreRefusedByName) {
  struct Case {
    std::int32_t K;
    float eps;
    std::int32_t cap;
    const char* words;
  };
  const Case cases[] = {
      {0, 1e-6f, 0, "K must be between 1 and min(M, N) = 10"},
      {11, 1e-6f, 0, "K must be between 1 and min(M, N) = 10"},
      {3, std::numeric_limits<float>::quiet_NaN(), 0, "Eps must be finite"},
      {3, -1.0f, 0, "Eps must be finite"},
      {3, 1e-6f, -2, "iteration cap"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.K = c.K;
    s.epsilon = c.eps;
    s.maxIterations = c.cap;
    try {
      makeCompetitor(Algorithm::SubspacePursuit, s, 10, 20);
      ADD_FAILURE() << c.words;
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  Settings s;
  s.K = 3;
  EXPECT_THROW(makeCompetitor(Algorithm::CoSaMP, s, 0, 20), InvalidArgument);
  EXPECT_EQ(makeCompetitor(Algorithm::CoSaMP, s, 10, 20)->iterationCap(), 10);
  s.K = 9;
  EXPECT_EQ(makeCompetitor(Algorithm::SubspacePursuit, s, 10, 20)->iterationCap(), 18);
  EXPECT_EQ(makeCompetitor(Algorithm::NormalizedIHT, s, 10, 20)->iterationCap(), 300);
}

// Gaussian problems at N = 256, delta = 0.5 (M = 128), rho = 0.1 (K = 13),
// far below every algorithm's transition: SP and CoSaMP recover every one of
// 40 vectors, and basis pursuit proves each answer minimal. At rho = 0.1 the
// empirical failure rate of SP and CoSaMP is of order 1e-4 or below, so 40
// vectors with a fixed seed is both a real check and never flaky.
TEST(CompetitorCases, GaussianProblemsBelowTheTransition) {
  tools::ProblemOptions options;
  options.N = 256;
  options.M = 128;
  options.K = 13;
  options.count = 40;
  options.seed = 2024;
  const tools::Problem p = tools::generateProblem(options);
  Atoms D(128, 256);
  D.data = p.dictionaries;
  for (Algorithm algorithm : {Algorithm::SubspacePursuit, Algorithm::CoSaMP}) {
    Settings s;
    s.K = 13;
    auto solver = makeCompetitor(algorithm, s, 128, 256);
    solver->setDictionary(D.data.data());
    std::vector<float> x(256);
    for (int v = 0; v < options.count; ++v) {
      const Outcome o = solver->solve(p.measurement(v), x.data());
      EXPECT_TRUE(isExactReconstruction(256, p.target(v), x.data())) << algorithmName(algorithm) << " vector " << v;
      EXPECT_EQ(o.stop, Stop::ResidualBelowEps) << algorithmName(algorithm) << " vector " << v;
    }
  }
  Settings s;
  BasisPursuit bp(s, 128, 256);
  bp.setDictionary(D.data.data());
  std::vector<float> x(256);
  for (int v = 0; v < 10; ++v) {
    const std::vector<float> y(p.measurement(v), p.measurement(v) + 128);
    const Outcome o = bp.solve(y.data(), x.data());
    ASSERT_EQ(o.stop, Stop::Optimal);
    expectCertifiedMinimum(D, y, x.data(), bp.dual(), "vector " + std::to_string(v));
  }
}

}  // namespace
}  // namespace zentrik::competitors
