// The library interface: settings and their rules, the dictionary copy, and
// the single-vector solver over the search engine.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "numerics/evaluation.h"
#include "numerics/search_problem.h"
#include "numerics/sized_allocation.h"
#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"
#include "search/recovery_algorithm.h"
#include "search/recovery_internal.h"

#ifndef ZENTRIK_VERSION
// The build may define the version itself; without that, versionString() reports "0.0.0".
#define ZENTRIK_VERSION "0.0.0"
#endif

namespace zentrik {
namespace {

// Six significant digits at most: 0.00001f gives "1e-05". The longest results, such as
// "-1.79769e+308", fit the buffer with room to spare. The text serves messages and is not meant to
// be read back as the exact value.
std::string numberText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

const char* costModeName(CostMode mode) {
  switch (mode) {
    case CostMode::Adaptive: return "ADAP";
    case CostMode::Multiplicative: return "MUL";
    case CostMode::AdaptiveMultiplicative: return "ADAPMUL";
  }
  // Reached by a number cast to CostMode that matches no enumerator, so a caller always gets a
  // printable string and never a null pointer.
  return "?";
}

// The match is exact, case included: "mul" is refused. On false *mode keeps its former value, so a
// caller's default survives a bad word.
bool parseCostMode(const std::string& word, CostMode* mode) {
  if (word == "ADAP")
    *mode = CostMode::Adaptive;
  else if (word == "MUL")
    *mode = CostMode::Multiplicative;
  else if (word == "ADAPMUL")
    *mode = CostMode::AdaptiveMultiplicative;
  else
    return false;
  return true;
}

const char* engineName(Engine engine) {
  switch (engine) {
    case Engine::Exact: return "exact";
    case Engine::Gram: return "gram";
  }
  // validateSettings recognises an unknown engine by this "?", so a new engine must get its case
  // above before any solver accepts it.
  return "?";
}

// Same contract as parseCostMode: exact spelling, and *engine is written only when the word is
// known.
bool parseEngine(const std::string& word, Engine* engine) {
  if (word == "exact")
    *engine = Engine::Exact;
  else if (word == "gram")
    *engine = Engine::Gram;
  else
    return false;
  return true;
}

// Settings for orthogonal matching pursuit within the best-first search. With alpha at 1 the
// factor alpha^d is 1 for every path length, so the multiplicative mode leaves residuals unscaled.
// Fields not set here, such as the engine and the iteration cap, keep SearchSettings' defaults.
SearchSettings ompSettings(std::int32_t K, float epsilon) {
  SearchSettings s;
  s.K = K;
  s.I = 1;
  s.B = 1;
  s.P = 1;
  s.initialPathLength = 1;
  s.epsilon = epsilon;
  s.alpha = 1.0f;
  s.mode = CostMode::Multiplicative;
  return s;
}

// Gathers every broken rule instead of stopping at the first, so one message can list them
// together; an empty result means the settings pass. Nothing is thrown for a broken rule: the
// Solver constructor turns the list into InvalidSettings.
std::vector<SettingViolation> validateSettings(const SearchSettings& s, std::int64_t N, std::int64_t M) {
  // The texts are made only for a broken rule: settings that pass allocate
  // nothing, so a solver set up out of memory fails only where it names the size.
  std::vector<SettingViolation> found;
  auto rule = [&](bool ok, const char* key, auto value, auto accepted) {
    if (!ok) found.push_back({key, value(), accepted()});
  };
  // Size rules are dropped only when both sizes are unknown. If just one equals kSizesUnknown,
  // both are still checked as given.
  const bool sized = !(N == kSizesUnknown && M == kSizesUnknown);
  // K may exceed neither size: with M = 64 and N = 256, K = 64 passes and K = 65 is reported as "1
  // to 64, not above M or N". Without sizes validK is simply true, and K goes unchecked.
  const bool validK = !sized || (s.K >= 1 && s.K <= M && s.K <= N);
  if (sized) {
    const std::int64_t smaller = M < N ? M : N;
    rule(
        validK, "K", [&] { return std::to_string(s.K); },
        [&] {
          // With M or N at 0 the usual text would read "1 to 0", an empty range, so the limits are
          // put in words; the N or M rule below then names the real cause.
          return smaller >= 1 ? "1 to " + std::to_string(smaller) + ", not above M or N"
                              : std::string("at least 1, not above M or N");
        });
    rule(
        N >= 1, "N", [&] { return std::to_string(N); }, [] { return std::string("at least 1"); });
    rule(
        M >= 1, "M", [&] { return std::to_string(M); }, [] { return std::string("at least 1"); });
  }
  const bool bestFirst = s.algorithm == Algorithm::BestFirst;
  if (!bestFirst) {
    // The other algorithms read K, Eps and the iteration cap alone; the
    // competitors stop on a relative residual, so Eps below 0 means nothing
    // to them.
    rule(
        std::isfinite(s.epsilon) && s.epsilon >= 0.0f, "Eps", [&] { return numberText(s.epsilon); },
        [] { return std::string("a finite number, 0 or above"); });
    // A value outside the enum also lands in this branch, being unequal to BestFirst, and
    // algorithmName answers "?" for it.
    rule(
        algorithmName(s.algorithm)[0] != '?', "algorithm",
        [&] { return std::to_string(static_cast<int>(s.algorithm)); },
        [] { return std::string("best-first, SP, CoSaMP, IHT or BP"); });
    rule(
        s.maxIterations >= 0, "maxIterations", [&] { return std::to_string(s.maxIterations); },
        [] { return std::string("0 (the default) or above"); });
    // The best-first settings below are left unchecked for the other algorithms, so a stray alpha
    // or InitPL does not refuse a run that never reads it.
    return found;
  }
  // Shared by the next two rules. Like the other texts it is a callable, so its string is built
  // only if one of them is broken.
  auto upToN = [&] { return sized ? "1 to N (" + std::to_string(N) + ")" : std::string("at least 1"); };
  rule(
      s.I >= 1 && (!sized || s.I <= N), "I", [&] { return std::to_string(s.I); }, upToN);
  rule(
      s.B >= 1 && (!sized || s.B <= N), "B", [&] { return std::to_string(s.B); }, upToN);
  rule(
      s.P >= 1, "P", [&] { return std::to_string(s.P); }, [] { return std::string("at least 1"); });
  // "Not above K" waits until K itself is accepted: a rejected K (an empty
  // --set K=) is reported once, not again through InitPL.
  rule((s.initialPathLength == 1 || s.initialPathLength == 2) && (!validK || !sized || s.initialPathLength <= s.K),
       "InitPL", [&] { return std::to_string(s.initialPathLength); },
       [&] { return std::string(sized ? "1 or 2, not above K" : "1 or 2"); });
  // alpha scales the residual of every path by alpha^d: only a positive
  // factor keeps shorter and longer paths comparable. beta weighs the last
  // atom's gain; a negative one would reward paths that gained least.
  const bool usesAlpha = s.mode != CostMode::Adaptive;
  // In ADAP mode alpha has no sign rule but must still be finite: there -1 passes and NaN does
  // not. In the other two modes 0 and below are refused as well.
  rule(
      std::isfinite(s.alpha) && (!usesAlpha || s.alpha > 0.0f), "alpha", [&] { return numberText(s.alpha); },
      [&] { return std::string(usesAlpha ? "a finite number above 0" : "a finite number"); });
  // The mirror image of the alpha rule: the sign of beta matters in ADAP mode alone, so MUL and
  // ADAPMUL take a negative beta as long as it is finite.
  rule(
      std::isfinite(s.beta) && (usesAlpha || s.beta >= 0.0f), "beta", [&] { return numberText(s.beta); },
      [&] { return std::string(usesAlpha ? "a finite number" : "a finite number, 0 or above"); });
  // Eps below 0 is a stored configuration's way of saying "never stop on the
  // residual": the search goes on to K atoms, past an exact fit.
  rule(
      std::isfinite(s.epsilon), "Eps", [&] { return numberText(s.epsilon); },
      [] { return std::string("a finite number"); });
  rule(
      s.maxIterations >= 0, "maxIterations", [&] { return std::to_string(s.maxIterations); },
      [] { return std::string("0 (no limit) or more"); });
  // The mode is tested as a number, because a cast can put any integer into the enum. A cost mode
  // added with a value above 2 would be refused until this bound moves with it.
  const int mode = static_cast<int>(s.mode);
  rule(
      mode >= 0 && mode <= 2, "myAuxiliaryFunctionMode", [&] { return std::to_string(mode); },
      [] { return std::string("ADAP, MUL or ADAPMUL"); });
  rule(
      engineName(s.engine)[0] != '?', "engine", [&] { return std::to_string(static_cast<int>(s.engine)); },
      [] { return std::string("exact or gram"); });
  return found;
}

// Gives, for example, "K = 65 is out of range (accepted: 1 to 64, not above M or N)".
std::string describeViolation(const SettingViolation& v) {
  return v.key + " = " + v.value + " is out of range (accepted: " + v.accepted + ")";
}

namespace {
std::string joinViolations(const std::vector<SettingViolation>& violations) {
  std::string text;
  // The separator goes in front of each text but the first, so two violations read "a; b" with
  // nothing trailing, and an empty list gives an empty string.
  for (const SettingViolation& v : violations) text += (text.empty() ? "" : "; ") + describeViolation(v);
  return text;
}
}  // namespace

// The base class is initialized before the member, so the message is built from the list while it
// is still whole; the move into violations_ comes after.
InvalidSettings::InvalidSettings(std::vector<SettingViolation> violations)
    : std::invalid_argument(joinViolations(violations)), violations_(std::move(violations)) {}

// Atoms lie one behind the other: the next atom is M floats on, the next entry 1 float on. With M
// = 3, entry 1 of atom 2 is data[2 * 3 + 1] = data[7].
DictionaryView DictionaryView::atomAfterAtom(const float* data, std::int32_t M, std::int32_t N) {
  return DictionaryView{data, M, N, M, 1};
}

// Atoms are the columns of a matrix stored row by row, so the strides swap roles. With N = 4,
// entry 1 of atom 2 is data[2 * 1 + 1 * 4] = data[6].
DictionaryView DictionaryView::rowMajor(const float* data, std::int32_t M, std::int32_t N) {
  return DictionaryView{data, M, N, 1, N};
}

// Takes the matrix over, one atom per row (N rows, M columns), and cleans it in place before the
// search tables are derived from it. Bad entries do not make it throw; they are counted and the
// first is remembered, so that a caller can report them.
Dictionary Dictionary::fromAtoms(FloatMatrix atoms) {
  if (atoms.rows() < 1 || atoms.cols() < 1)
    throw std::invalid_argument("a dictionary needs M and N of at least 1 (M = " + std::to_string(atoms.cols()) +
                                ", N = " + std::to_string(atoms.rows()) + ")");
  auto tables = std::make_shared<Dictionary::Tables>();
  for (int a = 0; a < atoms.rows(); ++a) {
    float* atom = atoms[a];
    bool spoilt = false;
    for (int m = 0; m < atoms.cols(); ++m) {
      if (std::isfinite(atom[m])) continue;
      spoilt = true;
      // The count is tested before it grows, so the position is stored for the first bad entry
      // alone, in atom order and then entry order. Later ones raise the count only.
      if (tables->nonFiniteCount++ == 0) {
        tables->firstNonFiniteAtom = a;
        tables->firstNonFiniteEntry = m;
      }
    }
    // A NaN or an infinity would spread through every path that took the
    // atom; as a zero atom it is simply never chosen.
    if (spoilt)
      for (int m = 0; m < atoms.cols(); ++m) atom[m] = 0.0f;
  }
  // Must come after the cleaning loop: whatever the tables hold is then built from the zeroed
  // atoms, not from a NaN or an infinity.
  tables->search = DictionaryTables(std::move(atoms));
  return Dictionary(std::move(tables));
}

// Checks the view before anything is allocated or read, then gathers it into a matrix of its own,
// whatever the strides. The caller's data is not needed once the constructor returns.
Dictionary::Dictionary(const DictionaryView& view) {
  if (view.M < 1 || view.N < 1 || view.data == nullptr)
    throw InvalidArgument("a dictionary needs M and N of at least 1 and data (M = " + std::to_string(view.M) +
                          ", N = " + std::to_string(view.N) + ")");
  FloatMatrix atoms(view.N, view.M);
  for (std::int32_t a = 0; a < view.N; ++a) {
    float* row = atoms[a];
    const float* source = view.data + a * view.atomStride;
    for (std::int32_t m = 0; m < view.M; ++m) row[m] = source[m * view.entryStride];
  }
  *this = fromAtoms(std::move(atoms));
}

const FloatMatrix& Dictionary::atoms() const {
  // The function returns a reference, so an empty Dictionary needs a matrix that outlives the
  // call; this static one serves them all.
  static const FloatMatrix none;
  return tables_ ? tables_->search.columns : none;
}

// The table is called columns, but its matrix keeps one atom per row: cols() is therefore M and
// rows() is N.
std::int32_t Dictionary::M() const { return tables_ ? tables_->search.columns.cols() : 0; }
std::int32_t Dictionary::N() const { return tables_ ? tables_->search.columns.rows() : 0; }
std::int64_t Dictionary::nonFiniteCount() const { return tables_ ? tables_->nonFiniteCount : 0; }
// -1 stands both for an empty Dictionary and for one whose entries were all finite;
// nonFiniteCount() is 0 in both cases.
std::int32_t Dictionary::firstNonFiniteAtom() const { return tables_ ? tables_->firstNonFiniteAtom : -1; }
std::int32_t Dictionary::firstNonFiniteEntry() const { return tables_ ? tables_->firstNonFiniteEntry : -1; }

const char* unsearchableName(Unsearchable cause) {
  switch (cause) {
    case Unsearchable::No: return "";
    case Unsearchable::NonFiniteMeasurement: return "non-finite measurement";
    case Unsearchable::OverflowingNorm: return "overflowing norm";
    case Unsearchable::NoUsableAtom: return "no usable atom";
    case Unsearchable::NonFiniteCoefficients: return "coefficients beyond single precision";
  }
  return "";
}

const char* stopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::ResidualBelowEps: return "eps";
    case StopReason::ReachedK: return "K";
    case StopReason::NoOpenPath: return "exhausted";
    case StopReason::NoInitialPath: return "no-initial-path";
    case StopReason::NotStarted: return "not-started";
    case StopReason::IterationLimit: return "iteration-limit";
    case StopReason::Stalled: return "stalled";
    case StopReason::Optimal: return "optimal";
    case StopReason::SolverFailed: return "solver-failed";
  }
  return "?";
}

// Processor time of the calling thread: the search's own cost, whatever
// other threads are doing.
double threadCpuSeconds() {
  // A reading has meaning only as a difference from another one taken on the same thread, which is
  // how the solvers use it.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The order matters: the measurement is set first because that gives the norm, then the data is
// judged, and only a usable measurement reaches engine.initialize(). Each return of false has
// already written N zeros to x and a stop reason to the outcome.
template <class Numerics>
bool beginVectorSearch(SearchProblem& problem, BasicBestFirstSearch<Numerics>& engine, const float* measurement,
                       VectorOutcome& outcome, float* x) {
  const int N = problem.N;
  setMeasurement(problem, measurement);
  // Clears what an earlier vector left, so a reused outcome cannot carry over its counters or its
  // cause.
  outcome = VectorOutcome();
  outcome.measurementNorm = problem.measurementNorm;
  // Entries are tested before the norm: a NaN entry may spoil the norm too, and it should be
  // reported as the measurement's fault. OverflowingNorm is thus kept for finite entries whose
  // norm is not finite.
  for (int m = 0; m < problem.M && outcome.unsearchable == Unsearchable::No; ++m)
    if (!std::isfinite(measurement[m])) outcome.unsearchable = Unsearchable::NonFiniteMeasurement;
  if (outcome.unsearchable == Unsearchable::No && !std::isfinite(problem.measurementNorm))
    outcome.unsearchable = Unsearchable::OverflowingNorm;
  // The short circuit keeps the engine from being initialized on a measurement already found
  // unsearchable.
  const bool started = outcome.unsearchable == Unsearchable::No && engine.initialize();
  bool zeroMeasurement = true;
  for (int m = 0; m < problem.M && zeroMeasurement; ++m) zeroMeasurement = measurement[m] == 0.0f;
  // The engine started but formed no path. Either the measurement is zero, which has a known
  // answer, or no atom could be used.
  if (started && engine.searchStack().empty()) {
    if (zeroMeasurement) {
      // A zero measurement ties every atom at score 0, so the initial paths
      // start from the lowest-numbered atoms; when those are zero atoms no
      // path forms. The answer is known all the same: x = 0 fits y = 0
      // exactly. It stops on the residual ("eps", ||r|| = 0) without an
      // iteration, as a search that runs would have found nothing else.
      outcome.stop = StopReason::ResidualBelowEps;
      outcome.residualNorm = 0.0f;
      outcome.nonzeros = 0;
      for (int k = 0; k < N; ++k) x[k] = 0.0f;
      return false;
    }
    outcome.unsearchable = Unsearchable::NoUsableAtom;
  }
  if (outcome.unsearchable != Unsearchable::No) {
    // Nothing to search from: a zero vector keeps the output's layout.
    outcome.stop = StopReason::NoInitialPath;
    for (int k = 0; k < N; ++k) x[k] = 0.0f;
    return false;
  }
  // What remains here is a sound measurement for which initialize() itself gave false; bad
  // measurements and missing atoms have returned above.
  if (!started) {
    outcome.stop = StopReason::NotStarted;
    for (int k = 0; k < N; ++k) x[k] = 0.0f;
    return false;
  }
  return true;
}

// Call it after the engine has run, with the outcome that beginVectorSearch filled: the
// measurement norm and the cause set there are kept, and the rest is added.
template <class Numerics>
void endVectorSearch(const SearchProblem& problem, const BasicBestFirstSearch<Numerics>& engine, VectorOutcome& outcome,
                     float* x) {
  const int N = problem.N;
  const SearchStatistics& s = engine.statistics();
  outcome.iterations = s.iterations;
  outcome.added = s.added;
  outcome.replaced = s.replaced;
  outcome.equivalent = s.equivalent;
  outcome.ignored = s.ignored;
  switch (engine.searchEnd()) {
    case SearchEnd::ResidualBelowEps: outcome.stop = StopReason::ResidualBelowEps; break;
    case SearchEnd::ReachedK: outcome.stop = StopReason::ReachedK; break;
    case SearchEnd::Exhausted: outcome.stop = StopReason::NoOpenPath; break;
    case SearchEnd::NoInitialPath: outcome.stop = StopReason::NoInitialPath; break;
    case SearchEnd::IterationLimit: outcome.stop = StopReason::IterationLimit; break;
  }
  outcome.residualNorm = engine.finalResidualNorm();
  // The record's buffer belongs to the problem, which is reused for the next vector, so the result
  // is copied out to x and tested for finiteness in the same pass.
  const float* result = problem.reconstruction.get();
  bool finite = true;
  for (int k = 0; k < N; ++k) {
    x[k] = result[k];
    finite = finite && std::isfinite(x[k]);
  }
  // The breakdown test keeps unrepresentable atoms off every path; should
  // a solve still overflow, no NaN or infinity is handed on as a result.
  if (!finite) {
    // The stop reason, counters and residual norm stay as the search reported them; only x is
    // replaced. A caller has to look at unsearchable before trusting the residual to describe x.
    outcome.unsearchable = Unsearchable::NonFiniteCoefficients;
    for (int k = 0; k < N; ++k) x[k] = 0.0f;
  }
  // Counted after the replacement above, so a discarded result reports 0 nonzeros.
  outcome.nonzeros = countNonZeros(N, x);
}

// The template bodies live in this source file while callers see only their declarations, so each
// engine needs its pair of instantiations here; without them a caller would not link.
template bool beginVectorSearch(SearchProblem&, BestFirstSearch&, const float*, VectorOutcome&, float*);
template bool beginVectorSearch(SearchProblem&, GramBestFirstSearch&, const float*, VectorOutcome&, float*);
template void endVectorSearch(const SearchProblem&, const BestFirstSearch&, VectorOutcome&, float*);
template void endVectorSearch(const SearchProblem&, const GramBestFirstSearch&, VectorOutcome&, float*);

// In the initializer list `dictionary` is the member and d the caller's object: the algorithm is
// built over the member, which lives as long as it does. Members are made in declaration order, so
// the algorithm comes last and is destroyed first.
struct Solver::Impl {
  Impl(const SearchSettings& s, const Dictionary& d)
      : settings(s),
        dictionary(d),
        measurement(static_cast<std::size_t>(d.M())),
        algorithm(makeRecoveryAlgorithm(s, dictionary)) {}

  // Recovers the measurement already copied into `measurement`.
  VectorOutcome solveCopied(float* x) {
    const VectorOutcome outcome = algorithm->solve(measurement.get(), x);
    return outcome;
  }

  SearchSettings settings;
  Dictionary dictionary;
  AlignedFloats measurement;                     // aligned like the console's rows
  std::unique_ptr<RecoveryAlgorithm> algorithm;  // after what it borrows
};

// An algorithm expects valid settings, so they are checked against this dictionary's sizes before
// any of its state is made. A failure leaves no half-built solver behind.
Solver::Solver(const SearchSettings& settings, const Dictionary& dictionary) {
  if (dictionary.empty()) throw InvalidArgument("the solver needs a dictionary");
  std::vector<SettingViolation> violations = validateSettings(settings, dictionary.N(), dictionary.M());
  if (!violations.empty()) throw InvalidSettings(std::move(violations));
  impl_ = sizedAllocation(static_cast<std::int64_t>(sizeof(Impl)),
                          [&] { return std::make_unique<Impl>(settings, dictionary); });
}

// Defaulted here, where Impl is complete, as deleting it requires. A moved-from Solver has no Impl
// left: it may be destroyed or assigned to, but not asked to solve.
Solver::~Solver() = default;
Solver::Solver(Solver&&) noexcept = default;
Solver& Solver::operator=(Solver&&) noexcept = default;

// The measurement buffer and the algorithm were sized at construction, hence the fixed M and N.
// The algorithm is handed the solver's own copy, since it may keep pointers into the tables, as
// the Gram engine does.
void Solver::setDictionary(const Dictionary& dictionary) {
  const std::int32_t M = impl_->dictionary.M(), N = impl_->dictionary.N();
  if (dictionary.empty() || dictionary.N() != N || dictionary.M() != M)
    throw InvalidArgument("the dictionary must keep the solver's M = " + std::to_string(M) +
                          " and N = " + std::to_string(N));
  impl_->dictionary = dictionary;
  impl_->algorithm->setDictionary(impl_->dictionary);
}

const Dictionary& Solver::dictionary() const { return impl_->dictionary; }
const SearchSettings& Solver::settings() const { return impl_->settings; }

VectorOutcome Solver::solve(const float* y, float* x) { return solve(y, 1, x); }

// The stride counts floats: with 4, the entries are y[0], y[4], y[8] and so on. Copying gives the
// algorithm the aligned, contiguous input it asks for. The buffer is shared by all calls on this
// Solver, so two threads must not solve with one at the same time.
VectorOutcome Solver::solve(const float* y, std::ptrdiff_t entryStride, float* x) {
  float* copy = impl_->measurement.get();
  const std::int32_t M = impl_->dictionary.M();
  for (int m = 0; m < M; ++m) copy[m] = y[m * entryStride];
  return impl_->solveCopied(x);
}

// Applies to the vectors that follow, until it is set again. It goes to the algorithm alone:
// settings() still returns the values the solver was built with.
void Solver::setEpsilon(float epsilon) {
  if (!std::isfinite(epsilon)) throw InvalidSettings({SettingViolation{"Eps", numberText(epsilon), "a finite number"}});
  impl_->algorithm->setEpsilon(epsilon);
}

// Allocates its scratch on each call; a loop over many vectors can pass one buffer to the overload
// below instead.
float normalizedSquaredError(std::int32_t N, const float* target, const float* x) {
  std::vector<float> scratch(static_cast<std::size_t>(N > 0 ? N : 0));
  return normalizedSquaredError(N, target, x, scratch.data());
}

// Keeps the K entries of x largest in magnitude, sets the others to 0 and judges the rest against
// the target. With x = (0.1, -3, 2) and K = 2, (0, -3, 2) is compared, so a small stray entry does
// no harm.
bool isExactOnLargest(std::int32_t N, std::int32_t K, const float* target, const float* x) {
  if (N < 1) return true;
  if (K < 1 || K > N) throw InvalidArgument("isExactOnLargest: K must lie in 1.." + std::to_string(N));
  std::vector<std::int32_t> order(static_cast<std::size_t>(N));
  for (std::int32_t k = 0; k < N; ++k) order[static_cast<std::size_t>(k)] = k;
  // NaN sorts first, so a non-finite x is kept and fails the rule below.
  auto larger = [x](std::int32_t a, std::int32_t b) {
    const float ma = std::fabs(x[a]), mb = std::fabs(x[b]);
    const bool na = std::isnan(ma), nb = std::isnan(mb);
    if (na != nb) return na;
    // Two NaNs also compare as unequal, so they must skip this line and be ordered by index;
    // otherwise neither rule would settle them. Equal magnitudes fall to the index too, which
    // makes the choice of atoms repeatable.
    if (!na && ma != mb) return ma > mb;
    return a < b;
  };
  // A full sort is not needed: the K leading places hold the right entries, in no particular
  // order. K within 1..N keeps the middle iterator inside the range.
  std::nth_element(order.begin(), order.begin() + (K - 1), order.end(), larger);
  std::vector<float> kept(static_cast<std::size_t>(N), 0.0f);
  for (std::int32_t j = 0; j < K; ++j) {
    const std::int32_t k = order[static_cast<std::size_t>(j)];
    kept[static_cast<std::size_t>(k)] = x[k];
  }
  return isExactReconstruction(N, target, kept.data());
}

// A hundred times Eps, but at least 0.01. Eps = 0.001 gives 0.1, while 1e-6 would give 0.0001 and
// is raised to 0.01, as is a negative Eps.
float stalledResidualThreshold(float epsilon) { return 100.0f * epsilon > 0.01f ? 100.0f * epsilon : 0.01f; }

bool searchStalled(const VectorOutcome& outcome, float epsilon) {
  // Written as a negated comparison so that a NaN norm is turned away along with 0, before the
  // division.
  if (outcome.stop != StopReason::ReachedK || !(outcome.measurementNorm > 0.0f)) return false;
  return outcome.residualNorm / outcome.measurementNorm > stalledResidualThreshold(epsilon);
}

std::string stalledSearchNote(std::int64_t stalled, std::int64_t searched, float epsilon) {
  // Needs enough vectors and a strict majority: once kStalledNoteVectors is reached, 50 stalled of
  // 100 stay silent and 51 give the note. An empty string means there is nothing to say.
  if (searched < kStalledNoteVectors || !(2 * stalled > searched)) return {};
  return std::to_string(stalled) + " of " + std::to_string(searched) +
         " vectors ended at K atoms with residual above " + numberText(stalledResidualThreshold(epsilon)) +
         " of ||y||: on coherent dictionaries try ADAP or a smaller alpha, see the guide (docs/guide.md, "
         "\"Coherent dictionaries\"); with noise, set Eps to its level";
}

const char* versionString() { return ZENTRIK_VERSION; }

}  // namespace zentrik
