// The Gram engine (Engine::Gram): its Cholesky update against a
// double-precision least-squares reference, breakdowns on atoms in the span
// of the path, the Eps stop near the residual's resolution, the same bytes
// for any thread count, and agreement with the exact engine's supports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/gram_numerics.h"
#include "numerics/kernel_level.h"
#include "numerics/kernel_test_support.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "search/recovery_internal.h"
#include "test_support.h"
#include "zentrik/memory.h"
#include "zentrik/recovery.h"

namespace {

using namespace zentrik;

// Lays the generated dictionary out as one row per atom. Entry m of atom a sits at a * M + m in
// the flat array, so with M = 48 atom 2 starts at 96. The cast to size_t comes before the product,
// which keeps the index out of int arithmetic.
FloatMatrix atomsOf(const zt::Problem& p) {
  FloatMatrix atoms(p.N, p.M);
  for (int a = 0; a < p.N; ++a)
    for (int m = 0; m < p.M; ++m) atoms[a][m] = p.dictionary[static_cast<std::size_t>(a) * p.M + m];
  return atoms;
}

// Least squares on the support in double (modified Gram-Schmidt on the
// float atoms): the coefficients and ||y - D_S x||.
struct Reference {
  // In the order of the support, not by atom index: x[i] belongs to atom support[i].
  std::vector<double> x;
  double residualNorm = 0;
  // Kept as a vector as well as a norm: the Cholesky test correlates it with the atoms, and the
  // Eps test uses it as the direction of its noise.
  std::vector<double> residual;
};
// Factors the chosen atoms as QR, projects y on Q and solves R x = Q'y. The atoms must be linearly
// independent: each column is divided by what is left of it after the projections, which is zero
// or mere rounding for a dependent atom. An empty support gives an empty x and y itself as the
// residual.
Reference leastSquares(const FloatMatrix& atoms, const std::vector<std::int32_t>& support, const float* y) {
  const int M = atoms.cols(), k = static_cast<int>(support.size());
  std::vector<std::vector<double>> q(static_cast<std::size_t>(k), std::vector<double>(static_cast<std::size_t>(M)));
  std::vector<std::vector<double>> R(static_cast<std::size_t>(k), std::vector<double>(static_cast<std::size_t>(k)));
  for (int j = 0; j < k; ++j) {
    std::vector<double>& v = q[static_cast<std::size_t>(j)];
    for (int m = 0; m < M; ++m) v[static_cast<std::size_t>(m)] = atoms[support[static_cast<std::size_t>(j)]][m];
    // Each projection is taken from the already reduced v, not from the original atom. This is the
    // modified form of Gram-Schmidt, which loses less orthogonality to rounding than the classical
    // one.
    for (int i = 0; i < j; ++i) {
      double d = 0;
      for (int m = 0; m < M; ++m)
        d += q[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)] * v[static_cast<std::size_t>(m)];
      R[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = d;
      for (int m = 0; m < M; ++m)
        v[static_cast<std::size_t>(m)] -= d * q[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)];
    }
    double n = 0;
    for (double e : v) n += e * e;
    n = std::sqrt(n);
    R[static_cast<std::size_t>(j)][static_cast<std::size_t>(j)] = n;
    for (double& e : v) e /= n;
  }
  Reference ref;
  // The residual starts as y and loses its component along each q in turn, so the same pass yields
  // z = Q'y and y - D_S x without forming the product D_S x.
  ref.residual.assign(y, y + M);
  std::vector<double> z(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) {
    double d = 0;
    for (int m = 0; m < M; ++m)
      d += q[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)] * ref.residual[static_cast<std::size_t>(m)];
    z[static_cast<std::size_t>(i)] = d;
    for (int m = 0; m < M; ++m)
      ref.residual[static_cast<std::size_t>(m)] -= d * q[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)];
  }
  ref.x.assign(static_cast<std::size_t>(k), 0.0);
  // Back substitution runs from the last coefficient to the first, because row i needs every x[j]
  // with j > i. With R = [1 0.6; 0 0.8] and z = (2, 0.8), x[1] = 0.8 / 0.8 = 1 and then x[0] = 2 -
  // 0.6 * 1 = 1.4.
  for (int i = k - 1; i >= 0; --i) {
    double s = z[static_cast<std::size_t>(i)];
    for (int j = i + 1; j < k; ++j)
      s -= R[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * ref.x[static_cast<std::size_t>(j)];
    ref.x[static_cast<std::size_t>(i)] = s / R[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)];
  }
  for (double e : ref.residual) ref.residualNorm += e * e;
  ref.residualNorm = std::sqrt(ref.residualNorm);
  return ref;
}

// One path of the Gram engine over a generated dictionary.
struct GramFixture {
  // The members are initialized in the order they are declared, whatever the order of this list,
  // so tables has to stay declared ahead of gram, which is built from it.
  GramFixture(const zt::Problem& generated, int K)
      : p(generated), tables(atomsOf(generated)), gram(tables), problem(K, p.N, p.M, 1e-6f, 1) {
    setDictionary(problem, tables);
    numerics.setGram(&gram);
    numerics.prepare(problem, 4);
    node = numerics.newNode(problem);
  }
  // Must run before the first extend of each measurement. The node is reset and not made anew, so
  // one fixture can follow several paths one after another.
  void start(const float* y) {
    setMeasurement(problem, y);
    numerics.beginVector(problem);
    numerics.reset(*node, problem);
  }
  // A reference, not a copy: the generated problem has to outlive the fixture.
  const zt::Problem& p;
  DictionaryTables tables;
  // numerics is handed the address of this member, so the fixture is built in place and not copied
  // or moved afterwards.
  GramMatrix gram;
  SearchProblem problem;
  GramNumerics numerics;
  std::unique_ptr<GramPathNode> node;
};

// Grows a path of 30 atoms one at a time and checks residual norm and correlations after every
// step, so an error is reported at the length where it first appears. Coefficients are checked
// once, at full length.
TEST(GramEngine, CholeskyUpdateMatchesDoublePrecisionLeastSquares) {
  const zt::Problem p = zt::makeProblem(96, 48, 3, 20, 7);
  const int K = 30;
  GramFixture f(p, K);
  for (int v = 0; v < p.count; ++v) {
    const float* y = p.measurements.data() + static_cast<std::size_t>(v) * p.M;
    f.start(y);
    // The squared norm of y in double. Its root scales the tolerances, so they follow the size of
    // each measurement.
    double yy = 0;
    for (int m = 0; m < p.M; ++m) yy += static_cast<double>(y[m]) * y[m];
    for (int k = 0; k < K; ++k) {
      // 37 and 96 have no common factor, so the 30 steps visit 30 different atoms and no repeat
      // can cause a breakdown. The vector shifts the start: for v = 1 the path runs 11, 48, 85,
      // then 122 % 96 = 26.
      const std::int32_t atom = static_cast<std::int32_t>((k * 37 + v * 11) % p.N);
      const float norm = f.numerics.extend(f.problem, *f.node, atom);
      ASSERT_NE(norm, kPathBreakdown) << "vector " << v << " atom " << k;
      // Solved from scratch for the support so far, so the reference carries no error over from
      // earlier steps.
      const Reference ref = leastSquares(f.tables.columns, f.node->support, y);
      // The residual is the double-precision one, to far below Eps.
      EXPECT_NEAR(norm, ref.residualNorm, 1e-9 * std::sqrt(yy) + 1e-6 * ref.residualNorm) << "k " << k;
      // Correlations after the (pending) row is completed: D'r.
      f.numerics.complete(*f.node);
      // Every seventh atom is a sample of 14 out of 96, from 0 to 91.
      for (int a = 0; a < p.N; a += 7) {
        double c = 0;
        for (int m = 0; m < p.M; ++m)
          c += static_cast<double>(f.tables.columns[a][m]) * ref.residual[static_cast<std::size_t>(m)];
        // The tolerance is relative to the norm of y and not to c, because the correlation of an
        // atom already on the path is zero up to rounding.
        EXPECT_NEAR(f.node->correlations.get()[a], c, 1e-9 * std::sqrt(yy)) << "k " << k << " atom " << a;
      }
    }
    f.numerics.coefficients(f.problem, *f.node);
    const Reference ref = leastSquares(f.tables.columns, f.node->support, y);
    for (int i = 0; i < K; ++i) {
      const double x = ref.x[static_cast<std::size_t>(i)];
      // reconstruction is indexed by atom while ref.x follows the path, so support[i] translates
      // between the two.
      EXPECT_NEAR(f.problem.reconstruction[static_cast<std::size_t>(f.node->support[static_cast<std::size_t>(i)])], x,
                  1e-6 * (1 + std::fabs(x)));
    }
  }
}

// Atoms in the span of the path break the extension down, as in the exact
// engine: a repeated atom, a scaled copy, a combination, a zero atom.
TEST(GramEngine, AtomsInTheSpanOfThePathBreakDown) {
  // Not const, since atoms 5 to 8 are overwritten below. The atoms they are made from, 1 and 2,
  // stay as generated.
  zt::Problem p = zt::makeProblem(12, 8, 1, 3, 3);
  auto atom = [&](int a) { return p.dictionary.data() + static_cast<std::size_t>(a) * p.M; };
  for (int m = 0; m < p.M; ++m) {
    atom(5)[m] = atom(1)[m];                      // a duplicate
    atom(6)[m] = -2.5f * atom(2)[m];              // a scaled copy
    atom(7)[m] = atom(1)[m] + 0.5f * atom(2)[m];  // a combination
    atom(8)[m] = 0.0f;                            // a zero atom
  }
  // The atoms of path must all extend without a breakdown; atom must then be refused.
  struct Case {
    std::vector<std::int32_t> path;
    std::int32_t atom;
  };
  // Atom 7 is in the span only once both 1 and 2 are on the path. The zero atom is tried on an
  // empty path and on a path of two, since it has no direction to add at any length.
  const Case cases[] = {{{1}, 5}, {{2}, 6}, {{1, 2}, 7}, {{}, 8}, {{3, 4}, 8}};
  for (const Case& c : cases) {
    GramFixture f(p, 4);
    f.start(p.measurements.data());
    for (std::int32_t a : c.path) ASSERT_NE(f.numerics.extend(f.problem, *f.node, a), kPathBreakdown);
    // Taken after the valid steps, so the comparison below sees only what the refused extension
    // did.
    const int before = f.node->rowsHeld();
    EXPECT_EQ(f.numerics.extend(f.problem, *f.node, c.atom), kPathBreakdown) << "atom " << c.atom;
    EXPECT_EQ(f.node->rowsHeld(), before);  // the fresh row went back
    // The exact engine refuses the same atom.
    RowStore store(4, p.M);
    // The exact node uses the same problem and measurement but rows from its own store. The store
    // is declared first and so is destroyed after the node.
    std::unique_ptr<PathNode> exact = newPathNode(store, f.problem);
    resetPathNode(*exact, f.problem);
    for (std::int32_t a : c.path) ASSERT_NE(extendPath(f.problem, *exact, a), kPathBreakdown);
    EXPECT_EQ(extendPath(f.problem, *exact, c.atom), kPathBreakdown) << "atom " << c.atom;
  }
  // A whole search over the dictionary with its duplicates still recovers.
  SearchSettings s;
  s.K = 3;
  s.engine = Engine::Gram;
  Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), p.M, p.N));
  Solver solver(s, d);
  std::vector<float> x(static_cast<std::size_t>(p.N));
  // Atoms 1 and 5 are identical, so either could serve in a solution. The checks are therefore on
  // the number of atoms and not on which ones were chosen.
  const VectorOutcome outcome = solver.solve(p.measurements.data(), x.data());
  EXPECT_TRUE(outcome.searched());
  EXPECT_LE(outcome.nonzeros, 3);
}

// y = D_S x + e with ||e|| / ||y|| just below and just above Eps: the Gram
// engine's residual resolves the difference, stopping on Eps at |S| atoms
// in the first case and going on to K in the second.
TEST(GramEngine, EpsStopNearTheResolutionLimit) {
  // K is larger than S, so a stop on Eps at 12 atoms can be told from a search that runs on to 20.
  const int N = 128, M = 64, S = 12, K = 20;
  const zt::Problem p = zt::makeProblem(N, M, 1, S, 21);
  const zt::Problem noise = zt::makeProblem(N, M, 1, S, 22);  // its measurement is the noise's direction
  struct Case {
    double level;  // ||e|| / ||y||
    StopReason stop;
  };
  // Eps is 1e-6, so the first two levels lie below it and the last two above. The closest one,
  // 0.8e-6, leaves a margin of 0.2e-6.
  const Case cases[] = {{0.5e-6, StopReason::ResidualBelowEps},
                        {0.8e-6, StopReason::ResidualBelowEps},
                        {1.5e-6, StopReason::ReachedK},
                        {4e-6, StopReason::ReachedK}};
  Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), M, N));
  SearchSettings s = ompSettings(K, 1e-6f);
  s.engine = Engine::Gram;
  Solver solver(s, d);
  const FloatMatrix atoms = atomsOf(p);
  for (const Case& c : cases) {
    // The noise orthogonal to the true support, so the best fit on it leaves
    // exactly the noise.
    std::vector<std::int32_t> support;
    // The nonzero targets of the only vector are the atoms that its measurement was made from.
    for (int a = 0; a < N; ++a)
      if (p.targets[static_cast<std::size_t>(a)] != 0.0f) support.push_back(a);
    // Only the residual of this fit is used: it is the part of the noise that no combination of
    // the support's atoms can absorb.
    const Reference along = leastSquares(atoms, support, noise.measurements.data());
    double yy = 0, ee = 0;
    for (int m = 0; m < M; ++m) {
      yy += static_cast<double>(p.measurements[static_cast<std::size_t>(m)]) *
            p.measurements[static_cast<std::size_t>(m)];
      ee += along.residual[static_cast<std::size_t>(m)] * along.residual[static_cast<std::size_t>(m)];
    }
    std::vector<float> y(static_cast<std::size_t>(M));
    // The factor level * sqrt(yy / ee) gives the added noise a norm of level * ||y||. With yy = 4,
    // ee = 0.25 and level 1e-6 it is 4e-6, and 4e-6 * 0.5 = 2e-6, which is 1e-6 of ||y|| = 2.
    // Rounding the sum to float moves it by about 6e-8 of ||y|| at most, less than the margin to
    // Eps.
    for (int m = 0; m < M; ++m)
      y[static_cast<std::size_t>(m)] =
          static_cast<float>(p.measurements[static_cast<std::size_t>(m)] +
                             c.level * std::sqrt(yy / ee) * along.residual[static_cast<std::size_t>(m)]);
    std::vector<float> x(static_cast<std::size_t>(N));
    const VectorOutcome outcome = solver.solve(y.data(), x.data());
    EXPECT_EQ(outcome.stop, c.stop) << "noise " << c.level << ": " << stopReasonName(outcome.stop) << " at "
                                    << outcome.nonzeros << " atoms, r/y "
                                    << outcome.residualNorm / outcome.measurementNorm;
    if (c.stop == StopReason::ResidualBelowEps) { EXPECT_EQ(outcome.nonzeros, S); }
  }
}

// The request holds pointers into p, X and outcomes, so these must stay alive and keep their size
// until recoverBatch has returned.
BatchRequest batchOf(const zt::Problem& p, const Dictionary& d, const SearchSettings& s, std::vector<float>& X,
                     std::vector<VectorOutcome>& outcomes, int threads) {
  BatchRequest r;
  r.settings = s;
  r.dictionaries = DictionarySource::single(d);
  r.Y = VectorsView{p.measurements.data(), p.M, 1};
  r.count = p.count;
  r.options.threads = threads;
  // Both vectors are sized before their data() is taken below, as assign may reallocate. The fill
  // is -1 and not 0, so an entry the batch left unwritten does not look like an atom left out.
  X.assign(static_cast<std::size_t>(p.count) * p.N, -1.0f);
  outcomes.assign(static_cast<std::size_t>(p.count), VectorOutcome());
  r.X = OutputView{X.data(), p.N, 1};
  r.outcomes = outcomes.data();
  return r;
}

// Puts the counters, the residual norm and the stop reason in one string, so that one comparison
// covers them and a failure prints both sides. The norm is written at the stream's default of six
// significant digits; bit equality is checked on the coefficients.
std::string outcomeText(const VectorOutcome& o) {
  std::ostringstream t;
  t << o.iterations << ' ' << o.added << ' ' << o.replaced << ' ' << o.equivalent << ' ' << o.ignored << ' '
    << o.residualNorm << ' ' << o.nonzeros << ' ' << static_cast<int>(o.stop);
  return t.str();
}

// The name serves only to label failures.
struct SearchCase {
  const char* name;
  SearchSettings settings;
};
// Sets the Gram engine; a test that wants the exact one copies the settings and changes engine
// alone.
SearchSettings bestFirst(int K, CostMode mode) {
  SearchSettings s;
  s.K = K;
  s.mode = mode;
  s.P = 50;
  s.engine = Engine::Gram;
  return s;
}
SearchSettings gramOmp(int K) {
  SearchSettings s = ompSettings(K);
  s.engine = Engine::Gram;
  return s;
}

// Runs the same batch of 48 vectors twice, with only the thread count changed.
TEST(GramEngine, BatchBytesTheSameForOneAndFourThreads) {
  const zt::Problem p = zt::makeProblem(160, 64, 48, 14, 5);
  Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), p.M, p.N));
  const SearchCase cases[] = {{"MUL", bestFirst(18, CostMode::Multiplicative)},
                              {"ADAP", bestFirst(18, CostMode::Adaptive)},
                              {"OMP", gramOmp(18)}};
  for (const SearchCase& c : cases) {
    std::vector<float> X1, X4;
    std::vector<VectorOutcome> o1, o4;
    recoverBatch(batchOf(p, d, c.settings, X1, o1, 1));
    recoverBatch(batchOf(p, d, c.settings, X4, o4, 4));
    // Compares bytes and not values, so even 0 and -0 count as different.
    EXPECT_EQ(0, std::memcmp(X1.data(), X4.data(), X1.size() * sizeof(float))) << c.name;
    for (int v = 0; v < p.count; ++v)
      EXPECT_EQ(outcomeText(o1[static_cast<std::size_t>(v)]), outcomeText(o4[static_cast<std::size_t>(v)]))
          << c.name << " vector " << v;
  }
}

// The measurement's correlations and G have an AVX2 form, taken at the AVX2
// kernel level: every level gives the reference level's bytes. 180 atoms are
// five pairs of score panels, one panel alone and a last panel of 8 (padded
// from 4), and the scores' last 4 atoms are past the 8-atom blocks.
TEST(GramEngine, BytesTheSameOnEveryKernelLevel) {
  const zt::Problem p = zt::makeProblem(180, 72, 40, 12, 21);
  const SearchCase cases[] = {{"MUL", bestFirst(16, CostMode::Multiplicative)}, {"OMP", gramOmp(16)}};
  for (const SearchCase& c : cases) {
    // Declared outside the inner block so that the results outlast the reference level's guard and
    // dictionary.
    std::vector<float> reference;
    std::vector<VectorOutcome> referenceOutcomes;
    {
      KernelLevelGuard use(KernelLevel::Reference);
      Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), p.M, p.N));  // G made at this level
      recoverBatch(batchOf(p, d, c.settings, reference, referenceOutcomes, 1));
    }
    for (KernelLevel level : availableKernelLevels()) {
      KernelLevelGuard use(level);
      // A new dictionary for every level, so that G is computed at this level and not carried over
      // from the reference run.
      Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), p.M, p.N));
      std::vector<float> X;
      std::vector<VectorOutcome> outcomes;
      recoverBatch(batchOf(p, d, c.settings, X, outcomes, 1));
      EXPECT_EQ(0, std::memcmp(reference.data(), X.data(), X.size() * sizeof(float)))
          << c.name << " " << kernelLevelName(level);
      for (int v = 0; v < p.count; ++v)
        EXPECT_EQ(outcomeText(referenceOutcomes[static_cast<std::size_t>(v)]),
                  outcomeText(outcomes[static_cast<std::size_t>(v)]))
            << c.name << " " << kernelLevelName(level) << " vector " << v;
    }
  }
}

// Well-posed problems (10 atoms in 80 measurements, well inside the region
// where the searches recover): both engines find the same supports. Near the
// edge of that region a choice between nearly tied atoms can go either way
// (docs/performance.md lists the disagreements measured there).
TEST(GramEngine, SupportsAgreeWithTheExactEngine) {
  const zt::Problem p = zt::makeProblem(192, 80, 40, 10, 9);
  Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), p.M, p.N));
  const SearchCase cases[] = {{"MUL", bestFirst(16, CostMode::Multiplicative)},
                              {"ADAPMUL", bestFirst(16, CostMode::AdaptiveMultiplicative)},
                              {"OMP", gramOmp(16)}};
  for (const SearchCase& c : cases) {
    // The same settings except for the engine, so a difference in the results comes from the
    // engine alone.
    SearchSettings exactSettings = c.settings;
    exactSettings.engine = Engine::Exact;
    std::vector<float> XG, XE;
    std::vector<VectorOutcome> oG, oE;
    recoverBatch(batchOf(p, d, c.settings, XG, oG, 2));
    recoverBatch(batchOf(p, d, exactSettings, XE, oE, 2));
    int same = 0;
    for (int v = 0; v < p.count; ++v) {
      bool equal = true;
      for (int a = 0; a < p.N; ++a) {
        const std::size_t i = static_cast<std::size_t>(v) * p.N + a;
        // An atom counts as chosen when its coefficient is not exactly zero. One tiny coefficient
        // in one engine alone passes the tolerance below but still makes the supports differ.
        equal = equal && ((XG[i] != 0.0f) == (XE[i] != 0.0f));
        // The tolerance is absolute for small coefficients and relative for large ones: 1e-4 at x
        // = 0, 3e-4 at x = 2.
        EXPECT_NEAR(XG[i], XE[i], 1e-4f * (1.0f + std::fabs(XE[i]))) << c.name << " vector " << v << " atom " << a;
      }
      same += equal;
      if (!equal) {
        const VectorOutcome& g = oG[static_cast<std::size_t>(v)];
        const VectorOutcome& e = oE[static_cast<std::size_t>(v)];
        // The stop reasons and relative residuals show whether one engine stopped early or both
        // fitted y with different atoms.
        ADD_FAILURE() << c.name << " vector " << v << ": gram " << g.nonzeros << " atoms, " << stopReasonName(g.stop)
                      << ", r/y " << g.residualNorm / g.measurementNorm << "; exact " << e.nonzeros << " atoms, "
                      << stopReasonName(e.stop) << ", r/y " << e.residualNorm / e.measurementNorm;
      }
    }
    EXPECT_EQ(same, p.count) << c.name;
  }
}

TEST(GramEngine, PerVectorDictionariesRunTheExactEngineWithANote) {
  const zt::Problem p = zt::makeProblem(64, 32, 6, 5, 13);
  Dictionary d(DictionaryView::atomAfterAtom(p.dictionary.data(), p.M, p.N));
  SearchSettings s = bestFirst(8, CostMode::Multiplicative);
  std::vector<float> XG, XE;
  std::vector<VectorOutcome> oG, oE;
  BatchRequest gram = batchOf(p, d, s, XG, oG, 1);
  // Every vector is given the same d, so the result can be compared with an exact run over one
  // shared dictionary. The lambda captures d by reference, so d must outlive the batch.
  gram.dictionaries = DictionarySource::eachVector(p.M, p.N, [&](std::int32_t, Dictionary& out) {
    out = d;
    return true;
  });
  std::ostringstream notes;
  gram.options.notes = &notes;
  recoverBatch(gram);
  // Changed only after the first batch has run with engine = gram; the second run is the exact
  // reference.
  s.engine = Engine::Exact;
  recoverBatch(batchOf(p, d, s, XE, oE, 1));
  // The whole stream is compared, so the note must appear once for the batch and not once for each
  // of the 6 vectors.
  EXPECT_EQ(notes.str(),
            "zentrik: engine = gram needs one dictionary for every vector; per-vector dictionaries are searched by "
            "the exact engine\n");
  EXPECT_EQ(0, std::memcmp(XG.data(), XE.data(), XG.size() * sizeof(float)));
}

TEST(GramEngine, SettingsAndMemoryEstimate) {
  SearchSettings s;
  s.K = 4;
  // A value outside the named engines. K = 4 is valid, so this has to be the only violation
  // reported.
  s.engine = static_cast<Engine>(7);
  const std::vector<SettingViolation> v = validateSettings(s, 16, 8);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].key, "engine");
  EXPECT_EQ(v[0].accepted, "exact or gram");
  Engine e = Engine::Exact;
  EXPECT_TRUE(parseEngine("gram", &e));
  EXPECT_EQ(e, Engine::Gram);
  // Engine names are matched with regard to case.
  EXPECT_FALSE(parseEngine("Gram", &e));
  EXPECT_STREQ(engineName(Engine::Exact), "exact");

  s = bestFirst(20, CostMode::Multiplicative);
  const BatchMemoryEstimate gram = estimateBatchMemory(s, 100, 256, 2, 100);
  EXPECT_EQ(gram.sharedBytes, static_cast<double>(gramMatrixBytes(256)));
  // G is counted as a full square of 8-byte entries: 256 * 256 * 8 = 524288 bytes.
  EXPECT_EQ(gram.sharedBytes, 256.0 * 256 * 8);
  EXPECT_EQ(gram.bytesPerPath, static_cast<double>(gramPathNodeBytes(20, 256)));
  // Path memory is multiplied by the workers, while G is added once because they share it.
  EXPECT_EQ(gram.bytes, gram.paths * gram.bytesPerPath * gram.workers + gram.sharedBytes);
  // Per-vector dictionaries run the exact engine: its estimate.
  s.engine = Engine::Exact;
  const BatchMemoryEstimate exact = estimateBatchMemory(s, 100, 256, 2, 100);
  s.engine = Engine::Gram;
  // The final argument asks for per-vector dictionaries. The engine is still set to Gram, yet the
  // cost per path must equal the exact engine's.
  const BatchMemoryEstimate perVector = estimateBatchMemory(s, 100, 256, 2, 100, true);
  EXPECT_EQ(exact.sharedBytes, 0.0);
  EXPECT_EQ(perVector.bytesPerPath, exact.bytesPerPath);
}

}  // namespace
