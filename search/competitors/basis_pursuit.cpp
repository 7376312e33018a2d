// Basis pursuit as the standard-form linear program
//   min 1'(u + v)  s.t.  [D -D] [u; v] = y,  u, v >= 0,   x = u - v.
// The matrix is loaded once per dictionary; each vector only sets the row
// bounds to y and solves by the dual simplex method from the all-slack
// basis. With every cost 1 that basis is dual feasible, so the dual simplex
// needs no first phase; starting each vector from the same basis (never the
// one the last vector left) makes x depend on y alone, whatever vectors the
// object saw before, and so on no thread count.
#include <glpk.h>
#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "search/competitors/competitors.h"
#include "search/competitors/dense.h"

namespace zentrik::competitors {

namespace {
// CLP's perturbation draws from the model's own generator; it restarts from
// this seed for every vector.
constexpr int kClpSeed = 1234567;
}  // namespace

struct BasisPursuit::Impl {
  std::int32_t M, N;
  Eigen::MatrixXd D;
  Eigen::VectorXd y, r;
  std::vector<double> u;     // the primal x in double
  std::vector<double> dual;  // y*
  // CLP
  ClpSimplex clp;
  // GLPK
  glp_prob* glpk = nullptr;

  Impl(std::int32_t m, std::int32_t n)
      : M(m), N(n), y(m), r(m), u(static_cast<std::size_t>(n)), dual(static_cast<std::size_t>(m)) {}
  ~Impl() {
    if (glpk != nullptr) glp_delete_prob(glpk);
  }

  void loadClp() {
    // Column-ordered, every entry kept (a zero is stored as such): the same
    // structure whatever the values.
    std::vector<double> values;
    std::vector<int> rows;
    std::vector<CoinBigIndex> starts;
    values.reserve(static_cast<std::size_t>(2) * N * M);
    rows.reserve(values.capacity());
    starts.reserve(static_cast<std::size_t>(2) * N + 1);
    for (int sign = 0; sign < 2; ++sign)
      for (std::int32_t a = 0; a < N; ++a) {
        starts.push_back(static_cast<CoinBigIndex>(values.size()));
        for (std::int32_t m = 0; m < M; ++m) {
          values.push_back(sign == 0 ? D(m, a) : -D(m, a));
          rows.push_back(m);
        }
      }
    starts.push_back(static_cast<CoinBigIndex>(values.size()));
    const std::vector<double> columnLower(static_cast<std::size_t>(2) * N, 0.0);
    const std::vector<double> columnUpper(static_cast<std::size_t>(2) * N, COIN_DBL_MAX);
    const std::vector<double> cost(static_cast<std::size_t>(2) * N, 1.0);
    const std::vector<double> rowBound(static_cast<std::size_t>(M), 0.0);
    clp.setLogLevel(0);
    clp.loadProblem(2 * N, M, starts.data(), rows.data(), values.data(), columnLower.data(), columnUpper.data(),
                    cost.data(), rowBound.data(), rowBound.data());
    clp.setOptimizationDirection(1.0);
  }

  void loadGlpk() {
    if (glpk != nullptr) glp_delete_prob(glpk);
    glpk = glp_create_prob();
    glp_set_obj_dir(glpk, GLP_MIN);
    glp_add_rows(glpk, M);
    glp_add_cols(glpk, 2 * N);
    for (std::int32_t m = 1; m <= M; ++m) glp_set_row_bnds(glpk, m, GLP_FX, 0.0, 0.0);
    // GLPK counts from 1; entry 0 of each array is unused.
    std::vector<int> rows(static_cast<std::size_t>(M) + 1);
    std::vector<double> values(static_cast<std::size_t>(M) + 1);
    for (std::int32_t c = 0; c < 2 * N; ++c) {
      glp_set_col_bnds(glpk, c + 1, GLP_LO, 0.0, 0.0);
      glp_set_obj_coef(glpk, c + 1, 1.0);
      const std::int32_t a = c % N;
      const double sign = c < N ? 1.0 : -1.0;
      for (std::int32_t m = 0; m < M; ++m) {
        rows[static_cast<std::size_t>(m) + 1] = m + 1;
        values[static_cast<std::size_t>(m) + 1] = sign * D(m, a);
      }
      glp_set_mat_col(glpk, c + 1, M, rows.data(), values.data());
    }
  }

  // Solves for the current y; fills u (x) and dual, the outcome's status fields.
  void solveClp(Outcome& outcome) {
    double* lower = clp.rowLower();
    double* upper = clp.rowUpper();
    for (std::int32_t m = 0; m < M; ++m) lower[m] = upper[m] = y[m];
    clp.allSlackBasis(true);
    clp.setRandomSeed(kClpSeed);
    clp.dual();
    outcome.iterations = clp.getIterationCount();
    outcome.solverStatus = clp.status();
    const double* columns = clp.primalColumnSolution();
    for (std::int32_t a = 0; a < N; ++a) u[static_cast<std::size_t>(a)] = columns[a] - columns[N + a];
    const double* rowDual = clp.dualRowSolution();
    std::copy(rowDual, rowDual + M, dual.begin());
    switch (clp.status()) {
      case 0: outcome.stop = Stop::Optimal; break;
      case 1: outcome.failure = "infeasible: y is outside the range of the dictionary"; break;
      case 2: outcome.failure = "unbounded"; break;
      case 3: outcome.failure = "LP iteration limit"; break;
      default: outcome.failure = "numerical failure in the LP solver"; break;
    }
  }

  void solveGlpk(Outcome& outcome) {
    for (std::int32_t m = 0; m < M; ++m) glp_set_row_bnds(glpk, m + 1, GLP_FX, y[m], y[m]);
    glp_std_basis(glpk);
    glp_set_it_cnt(glpk, 0);
    glp_smcp parameters;
    glp_init_smcp(&parameters);
    parameters.msg_lev = GLP_MSG_OFF;
    parameters.meth = GLP_DUAL;
    const int code = glp_simplex(glpk, &parameters);
    const int status = glp_get_status(glpk);
    outcome.iterations = glp_get_it_cnt(glpk);
    outcome.solverStatus = code != 0 ? code : status;
    for (std::int32_t a = 0; a < N; ++a)
      u[static_cast<std::size_t>(a)] = glp_get_col_prim(glpk, a + 1) - glp_get_col_prim(glpk, N + a + 1);
    for (std::int32_t m = 0; m < M; ++m) dual[static_cast<std::size_t>(m)] = glp_get_row_dual(glpk, m + 1);
    if (code == 0 && status == GLP_OPT)
      outcome.stop = Stop::Optimal;
    else if (status == GLP_NOFEAS || status == GLP_INFEAS)
      outcome.failure = "infeasible: y is outside the range of the dictionary";
    else if (status == GLP_UNBND)
      outcome.failure = "unbounded";
    else if (code == GLP_EITLIM)
      outcome.failure = "LP iteration limit";
    else
      outcome.failure = "numerical failure in the LP solver";
  }
};

BasisPursuit::BasisPursuit(const Settings& settings, std::int32_t M, std::int32_t N, LpBackend backend)
    : Competitor(Algorithm::BasisPursuit, settings, M, N), backend_(backend), impl_(std::make_unique<Impl>(M, N)) {}
BasisPursuit::~BasisPursuit() = default;

void BasisPursuit::setDictionary(const float* atoms) {
  detail::loadDictionary(atoms, M_, N_, impl_->D);
  if (backend_ == LpBackend::Clp)
    impl_->loadClp();
  else
    impl_->loadGlpk();
}

const double* BasisPursuit::dual() const { return impl_->dual.data(); }

Outcome BasisPursuit::solve(const float* y, float* x) {
  Impl& s = *impl_;
  Outcome outcome;
  double yNorm = 0.0;
  std::fill(x, x + N_, 0.0f);
  std::fill(s.dual.begin(), s.dual.end(), 0.0);
  if (!detail::loadMeasurement(y, s.y, &yNorm)) {
    outcome.failure = "non-finite measurement";
    return outcome;
  }
  outcome.measurementNorm = static_cast<float>(yNorm);
  if (yNorm == 0.0) {  // x = 0 is the one minimiser, y* = 0 its certificate
    outcome.stop = Stop::Optimal;
    return outcome;
  }
  outcome.stop = Stop::SolverFailed;
  if (backend_ == LpBackend::Clp)
    s.solveClp(outcome);
  else
    s.solveGlpk(outcome);
  if (outcome.stop != Stop::Optimal) {
    // A failed solve writes nothing: x stays 0, and its residual is ||y||.
    outcome.residualNorm = outcome.measurementNorm;
    return outcome;
  }
  s.r = s.y;
  for (std::int32_t a = 0; a < N_; ++a) {
    const double value = s.u[static_cast<std::size_t>(a)];
    if (value == 0.0) continue;
    s.r -= value * s.D.col(a);
    x[a] = static_cast<float>(value);
    if (x[a] != 0.0f) ++outcome.nonzeros;
  }
  outcome.residualNorm = static_cast<float>(s.r.norm());
  return outcome;
}

}  // namespace zentrik::competitors
