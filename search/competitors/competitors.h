#pragma once
// The standard competitors of the best-first search: subspace pursuit,
// CoSaMP, normalized iterative hard thresholding and basis pursuit.
//
// Each algorithm is an object made once for one (settings, M, N) and reused
// across vectors: once it has seen its first vector it allocates nothing
// more (basis pursuit: nothing of its own; the LP library keeps its work
// arrays between solves). Not thread-safe: give each thread its own.
//
//   competitors::Settings s;  s.K = 20;
//   auto sp = competitors::makeCompetitor(competitors::Algorithm::SubspacePursuit, s, M, N);
//   sp->setDictionary(atoms);            // M x N, column-major: atom a at atoms + a * M
//   competitors::Outcome o = sp->solve(y, x);   // y: M floats, x: N floats
//
// Inputs and outputs are float32; the arithmetic inside is double. Every
// result depends on the inputs alone (never on earlier vectors or on
// threads): ties in the choice of the largest entries go to the lowest index,
// and basis pursuit starts every solve from the same basis.
#include <cstdint>
#include <memory>

namespace zentrik::competitors {

enum class Algorithm : std::int32_t {
  SubspacePursuit = 0,  // Dai and Milenkovic 2009
  CoSaMP = 1,           // Needell and Tropp 2009
  NormalizedIHT = 2,    // Blumensath and Davies 2010
  BasisPursuit = 3,     // min ||x||_1 s.t. D x = y, by COIN-OR CLP
};
// "SP", "CoSaMP", "IHT", "BP".
const char* algorithmName(Algorithm algorithm);

struct Settings {
  std::int32_t K = 0;              // sparsity (1..min(M, N)); BP ignores it
  float epsilon = 1e-6f;           // stop when ||r|| / ||y|| <= epsilon (finite, 0 or above)
  std::int32_t maxIterations = 0;  // iteration cap; 0: defaultIterationCap
};

// The cap used when Settings::maxIterations is 0:
//   SP, CoSaMP  max(10, 2K)   each iteration either lowers the residual or
//                             ends the run, and the papers' bounds (linear
//                             convergence, a number of iterations of order K
//                             at worst, a handful in practice) are far below
//                             it; it only guards against cycling.
//   IHT         300           linear convergence at a rate that may be close
//                             to 1 near the phase transition: 300 steps bring
//                             a rate of 0.95 to 1e-6 relative residual.
//   BP          0 (none)      the LP library's own limits apply.
std::int32_t defaultIterationCap(Algorithm algorithm, std::int32_t K);

enum class Stop : std::int32_t {
  ResidualBelowEps = 0,  // ||r|| / ||y|| <= epsilon
  Stalled = 1,           // the residual stopped decreasing; x is the iterate before
  IterationCap = 2,      // maxIterations reached
  Optimal = 3,           // BP: the LP solver proved optimality
  SolverFailed = 4,      // BP: infeasible, unbounded or a numerical failure (see Outcome::failure)
  NotSearched = 5,       // y holds NaN or infinity, or ||y|| overflows: x is all zeros
};
// "eps", "stalled", "iteration-cap", "optimal", "solver-failed", "not-searched".
const char* stopName(Stop stop);

struct Outcome {
  std::int32_t iterations = 0;   // SP, CoSaMP, IHT: support updates (the first included); BP: simplex iterations
  float residualNorm = 0.0f;     // ||y - D x|| of the x written (in double, rounded)
  float measurementNorm = 0.0f;  // ||y||
  std::int32_t nonzeros = 0;     // non-zero entries of x
  Stop stop = Stop::NotSearched;
  std::int32_t solverStatus = 0;  // BP: the LP library's status (CLP: 0 optimal, 1 infeasible, 2 unbounded,
                                  // 3 iteration limit, 4 numerical failure); 0 for the others
  const char* failure = "";       // static text: why BP failed or why y was not searched; "" otherwise
};

class Competitor {
 public:
  virtual ~Competitor() = default;
  Competitor(const Competitor&) = delete;
  Competitor& operator=(const Competitor&) = delete;

  // Copies an M x N dictionary, atom a at atoms[a * M + m]. An atom holding
  // NaN or infinity is taken as zero (as the search's Dictionary does), so it
  // is never chosen. Throws std::bad_alloc.
  virtual void setDictionary(const float* atoms) = 0;
  // Recovers x (N floats) from y (M floats), both any alignment. Needs a
  // dictionary. Never throws for any values of y or of the dictionary.
  virtual Outcome solve(const float* y, float* x) = 0;

  Algorithm algorithm() const { return algorithm_; }
  const Settings& settings() const { return settings_; }
  // The relative tolerance for the vectors that follow (finite, 0 or above;
  // basis pursuit reads none).
  void setEpsilon(float epsilon) { settings_.epsilon = epsilon; }
  std::int32_t M() const { return M_; }
  std::int32_t N() const { return N_; }
  // The cap in force (settings().maxIterations or the default).
  std::int32_t iterationCap() const { return cap_; }

 protected:
  // Throws zentrik::InvalidArgument naming the bad value.
  Competitor(Algorithm algorithm, const Settings& settings, std::int32_t M, std::int32_t N);
  Algorithm algorithm_;
  Settings settings_;
  std::int32_t M_;
  std::int32_t N_;
  std::int32_t cap_;
};

class SubspacePursuit final : public Competitor {
 public:
  SubspacePursuit(const Settings& settings, std::int32_t M, std::int32_t N);
  ~SubspacePursuit() override;
  void setDictionary(const float* atoms) override;
  Outcome solve(const float* y, float* x) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class CoSaMP final : public Competitor {
 public:
  CoSaMP(const Settings& settings, std::int32_t M, std::int32_t N);
  ~CoSaMP() override;
  void setDictionary(const float* atoms) override;
  Outcome solve(const float* y, float* x) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class NormalizedIHT final : public Competitor {
 public:
  NormalizedIHT(const Settings& settings, std::int32_t M, std::int32_t N);
  ~NormalizedIHT() override;
  void setDictionary(const float* atoms) override;
  Outcome solve(const float* y, float* x) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The linear-programming library behind basis pursuit. CLP is the one the
// factory uses; GLPK stays for comparison (bench/competitors_bench.cpp).
enum class LpBackend : std::int32_t { Clp = 0, Glpk = 1 };

// min 1'(u + v) s.t. [D -D][u; v] = y, u, v >= 0, x = u - v, solved by the
// dual simplex method from the all-slack basis for every vector.
class BasisPursuit final : public Competitor {
 public:
  BasisPursuit(const Settings& settings, std::int32_t M, std::int32_t N, LpBackend backend = LpBackend::Clp);
  ~BasisPursuit() override;
  void setDictionary(const float* atoms) override;
  Outcome solve(const float* y, float* x) override;

  LpBackend backend() const { return backend_; }
  // The dual solution y* (M values) of the last solve that reached Optimal:
  // ||D' y*||_inf <= 1 and y*' y = ||x||_1 certify that x is a minimiser.
  // Unspecified after a failed solve.
  const double* dual() const;

 private:
  struct Impl;
  LpBackend backend_;
  std::unique_ptr<Impl> impl_;
};

// Throws zentrik::InvalidArgument for bad settings or sizes, std::bad_alloc.
std::unique_ptr<Competitor> makeCompetitor(Algorithm algorithm, const Settings& settings, std::int32_t M,
                                           std::int32_t N);

}  // namespace zentrik::competitors
