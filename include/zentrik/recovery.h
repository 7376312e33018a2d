#pragma once
// Zentrik's library interface: recover K-sparse vectors x from measurements
// y ~ D x by best-first search over supports.
//
//   zentrik::SearchSettings settings;          // I = 3, B = 2, P = 200, MUL, alpha 0.8
//   settings.K = 10;
//   zentrik::Dictionary D(zentrik::DictionaryView::rowMajor(data, M, N));
//   zentrik::Solver solver(settings, D);
//   zentrik::VectorOutcome outcome = solver.solve(y, x);   // y: M floats, x: N floats
//
// Everything runs in single precision with a fixed order of operations, so
// the same inputs give the same bits on every run, build, kernel path and
// thread count. The code must be built without floating-point contraction
// (-ffp-contract=off) and without fast-math; the package's target carries
// those flags.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zentrik/errors.h"
#include "zentrik/float_matrix.h"
#include "zentrik/memory.h"

namespace zentrik {

// ---------------------------------------------------------------------------
// Settings and their one validation.

// How a path's cost combines its residual norm r with an estimate of what the
// atoms still to come will remove (d = K - path length):
//   ADAP     r - beta * (r_parent - r) * d
//   MUL      alpha^d * r
//   ADAPMUL  (alpha * r / r_parent)^d * r
// The values are those the configuration's mode words stand for.
enum class CostMode : std::int32_t {
  Adaptive = 0,                // "ADAP"
  Multiplicative = 1,          // "MUL"
  AdaptiveMultiplicative = 2,  // "ADAPMUL"
};

// "ADAP", "MUL" or "ADAPMUL".
const char* costModeName(CostMode mode);
// True and *mode set for one of the three words (exact spelling).
bool parseCostMode(const std::string& word, CostMode* mode);

// Which recovery runs a vector. Each algorithm reads the settings it names
// below and leaves the others alone.
enum class Algorithm : std::int32_t {
  BestFirst = 0,        // best-first (A*) search over supports: K, Eps, I, B, P, InitPL, the cost mode, alpha, beta
  SubspacePursuit = 1,  // subspace pursuit (Dai and Milenkovic 2009): K, Eps, maxIterations
  CoSaMP = 2,           // CoSaMP (Needell and Tropp 2009): K, Eps, maxIterations
  NormalizedIHT = 3,    // normalized iterative hard thresholding (Blumensath and Davies 2010): K, Eps, maxIterations
  BasisPursuit = 4,     // min ||x||_1 s.t. D x = y by the COIN-OR CLP simplex; K only scores it (exactOnLargest)
};
// "best-first", "SP", "CoSaMP", "IHT", "BP".
const char* algorithmName(Algorithm algorithm);
// True and *algorithm set for one of those five words (exact spelling).
bool parseAlgorithm(const std::string& word, Algorithm* algorithm);
// The settings' keys an algorithm reads, as the front ends name them: K,
// Eps and "maxIterations" for SP, CoSaMP and IHT; K and Eps (which it does
// not read: K only scores it) for BP; every key but maxIterations for the
// best-first search. A front end refuses a key given for an algorithm that
// does not read it.
bool algorithmReadsKey(Algorithm algorithm, const std::string& key);

// The numerics a best-first search runs on; the search itself (stack,
// branching, equivalence, costs) is the same for both.
//   Exact  the Gram-Schmidt step over the atoms, single precision in a fixed
//          order: the reference, the same bits on every build and kernel path.
//   Gram   the dictionary's Gram matrix D'D (N x N doubles, made once per
//          dictionary and shared by every search over it) and per path the
//          rows of a Cholesky factor of it on the support, in double
//          precision: an extension costs O(N k) instead of a pass over the
//          dictionary, which pays for large dictionaries (docs/performance.md).
//          Its results are reproducible on every run and thread count but are
//          not the exact engine's bits. A batch over per-vector dictionaries
//          runs the exact engine (with a note).
enum class Engine : std::int32_t {
  Exact = 0,  // "exact"
  Gram = 1,   // "gram"
};
const char* engineName(Engine engine);
// True and *engine set for "exact" or "gram".
bool parseEngine(const std::string& word, Engine* engine);

struct SearchSettings {
  Algorithm algorithm = Algorithm::BestFirst;
  std::int32_t K = 0;                  // at most K non-zeros per vector (1..min(M, N))
  std::int32_t I = 3;                  // initial paths (1..N)
  std::int32_t B = 2;                  // branches per expansion (1..N)
  std::int32_t P = 200;                // paths kept in the stack (at least 1)
  std::int32_t initialPathLength = 1;  // InitPL: atoms of the initial paths (1 or 2, not above K)
  float epsilon = 1e-6f;               // Eps: stop when ||r|| / ||y|| <= Eps (finite, 0 or above)
  float alpha = 0.8f;                  // MUL and ADAPMUL factor (finite, above 0)
  float beta = 1.25f;                  // ADAP factor (finite, 0 or above)
  CostMode mode = CostMode::Multiplicative;
  // The iteration cap. The best-first search: expansions one vector may
  // take, 0 for no limit; a search that reaches it ends with
  // StopReason::IterationLimit, x from its best open path. SP, CoSaMP and
  // IHT: 0 is the algorithm's default (SP and CoSaMP max(10, 2K), IHT 300),
  // and reaching it ends with IterationLimit too.
  std::int32_t maxIterations = 0;
  Engine engine = Engine::Exact;  // the best-first search's numerics
};

// Plain orthogonal matching pursuit at sparsity K: one path, one branch, one
// atom at a time, ordered by the residual norm alone (MUL with alpha 1).
SearchSettings ompSettings(std::int32_t K, float epsilon = 1e-6f);

// One broken rule: SettingViolation (zentrik/errors.h).

// Every rule the settings break for a dictionary of N atoms of M entries, in
// the order K, N, M, I, B, P, InitPL, alpha, beta, Eps, maxIterations, then
// the cost mode and the engine; empty when they can search. alpha is checked
// in the modes that use it (MUL, ADAPMUL), beta in ADAP; a value that is not
// finite is refused in every mode. The other algorithms are checked on what
// they read: K, Eps (finite, 0 or above), the algorithm and maxIterations (0
// or above); I, B, P, InitPL, alpha, beta, the mode and the engine are left
// alone for them. With N and M given as kSizesUnknown, only the rules that
// hold for any problem are
// checked: K and the bounds that depend on K, N or M are left out.
constexpr std::int64_t kSizesUnknown = -1;
std::vector<SettingViolation> validateSettings(const SearchSettings& settings, std::int64_t N, std::int64_t M);

// Broken rules are thrown as InvalidSettings (zentrik/errors.h), with the
// other errors of the library.

// ---------------------------------------------------------------------------
// The dictionary.

// Where entry m of atom a of a caller's M x N dictionary lies:
// data[a * atomStride + m * entryStride] (strides in floats).
struct DictionaryView {
  const float* data = nullptr;
  std::int32_t M = 0;
  std::int32_t N = 0;
  std::ptrdiff_t atomStride = 0;
  std::ptrdiff_t entryStride = 0;

  // One atom after another, as the tool's dictionary files hold them.
  static DictionaryView atomAfterAtom(const float* data, std::int32_t M, std::int32_t N);
  // A row-major M x N array with the atoms as its columns (a C-ordered NumPy
  // array of shape (M, N)): entry m of atom a at data[m * N + a].
  static DictionaryView rowMajor(const float* data, std::int32_t M, std::int32_t N);
  // The old name of rowMajor; it goes in the next release.
  [[deprecated("use DictionaryView::rowMajor: the layout is that of a row-major (M, N) array")]] static DictionaryView
  columnMajorAtoms(const float* data, std::int32_t M, std::int32_t N) {
    return rowMajor(data, M, N);
  }
};

// The library's own copy of a dictionary, in the aligned layout the search
// reads, with the atom norms and the score kernel's panels. Made once; cheap
// to copy (copies share the read-only tables), and safe to share between
// threads.
class Dictionary {
 public:
  Dictionary() = default;
  // Copies the atoms; throws AllocationFailure, or InvalidArgument for
  // sizes below 1.
  explicit Dictionary(const DictionaryView& view);

  std::int32_t M() const;
  std::int32_t N() const;
  bool empty() const { return tables_ == nullptr; }

  // Non-finite entries found when the dictionary was made: how many, and the
  // first one's atom and entry (-1 when there is none). Every atom holding
  // one is zero in the copy, so it scores 0 and is never chosen, like a zero
  // atom.
  std::int64_t nonFiniteCount() const;
  std::int32_t firstNonFiniteAtom() const;
  std::int32_t firstNonFiniteEntry() const;

  // Takes over `atoms` (N rows of M floats, row a is atom a: the readers'
  // layout) without another copy, checking it as the constructor checks a
  // view; throws AllocationFailure, or std::invalid_argument for sizes below 1.
  static Dictionary fromAtoms(FloatMatrix atoms);
  // The atoms as the search reads them: N rows of M floats (row a is atom a,
  // zero where the atom held a non-finite entry), rows padded with zeros to
  // stride() floats. Empty for an empty dictionary.
  const FloatMatrix& atoms() const;

 private:
  // The search's tables; defined, and reached, inside the library only.
  struct Tables;
  friend struct DictionaryAccess;
  explicit Dictionary(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<const Tables> tables_;
};

// ---------------------------------------------------------------------------
// One vector.

enum class StopReason : std::int32_t {
  ResidualBelowEps = 0,  // the best path's ||r|| / ||y|| fell to Eps or below
  ReachedK = 1,          // the best path holds K atoms
  NoOpenPath = 2,        // every branch of the last expansion was equivalent
  NoInitialPath = 3,     // no initial path could be formed: the vector could not be searched
  NotStarted = 4,        // the search could not be set up (no initial candidates)
  IterationLimit = 5,    // SearchSettings::maxIterations reached: x is the best open path's (best-first)
                         // or the last iterate (SP, CoSaMP, IHT)
  // The other algorithms' ends (ResidualBelowEps too, for SP, CoSaMP and IHT).
  Stalled = 6,       // SP, CoSaMP, IHT: the residual stopped decreasing; x is the iterate before
  Optimal = 7,       // BP: the LP solver proved optimality
  SolverFailed = 8,  // BP: infeasible, unbounded, the LP's iteration limit or a numerical failure
                     // (VectorOutcome::solverStatus); x is all zeros
};
// A zero measurement (every entry 0 or -0) is always answered with x = 0 and
// counts as searched: when an initial path forms it is searched like any
// other (the ratio 0/0 is no number, so only K ends it: ReachedK); when none
// does (every atom ties at score 0 and the first ones are zero atoms) it
// ends at once with ResidualBelowEps, residual 0 and no iteration.
// "eps", "K", "exhausted", "no-initial-path", "not-started",
// "iteration-limit", "stalled", "optimal", "solver-failed".
const char* stopReasonName(StopReason reason);

// Why a vector could not be searched; x is then all zeros. Every cause but
// NonFiniteCoefficients comes with stop == NoInitialPath.
enum class Unsearchable : std::int32_t {
  No = 0,
  NonFiniteMeasurement = 1,   // y holds NaN or infinity
  OverflowingNorm = 2,        // ||y|| is beyond single precision
  NoUsableAtom = 3,           // every atom is zero (or below the denormal scale) or parallel to none of y
  NonFiniteCoefficients = 4,  // the search ended, but its coefficients are beyond single precision
};
// "", "non-finite measurement", "overflowing norm", "no usable atom",
// "coefficients beyond single precision".
const char* unsearchableName(Unsearchable cause);

struct VectorOutcome {
  // The search counters.
  std::int32_t iterations = 0;
  std::int32_t added = 0;
  std::int32_t replaced = 0;
  std::int32_t equivalent = 0;
  std::int32_t ignored = 0;
  // Processor time of the searching thread. recoverBatch may run a few
  // searches over one dictionary side by side on a thread, scored in one
  // pass over the dictionary (when and how many: docs/performance.md); each
  // of those vectors gets the thread's processor time for the pass shared
  // out by iterations (its iterations over the pass's), so the seconds of a
  // batch still add up to its search time. The one field that varies
  // between runs.
  double seconds = 0.0;
  float residualNorm = 0.0f;     // ||r|| of the path the answer came from
  float measurementNorm = 0.0f;  // ||y||
  std::int32_t nonzeros = 0;     // non-zero entries of x
  StopReason stop = StopReason::NotStarted;
  Unsearchable unsearchable = Unsearchable::No;
  // BP: the LP library's status (CLP: 0 optimal, 1 infeasible, 2 unbounded,
  // 3 iteration limit, 4 numerical failure); 0 for the other algorithms.
  std::int32_t solverStatus = 0;

  // Whether there was a search at all; x is all zeros when there was not.
  // (A failed BP solve was a search: x is zeros, the reason is in the stop.)
  bool searched() const { return stop <= StopReason::NoOpenPath || stop >= StopReason::IterationLimit; }
};

// A search engine for one sparsity and one dictionary size, reusable across
// vectors (it keeps its path states between them). Not thread-safe: give
// each thread its own.
class Solver {
 public:
  // Throws InvalidSettings, or AllocationFailure.
  Solver(const SearchSettings& settings, const Dictionary& dictionary);
  ~Solver();
  Solver(Solver&&) noexcept;
  Solver& operator=(Solver&&) noexcept;
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Another dictionary of the same M and N for the vectors that follow.
  void setDictionary(const Dictionary& dictionary);
  const Dictionary& dictionary() const;
  const SearchSettings& settings() const;

  // Searches y (M floats, any alignment) and writes x (N floats). Throws
  // std::bad_alloc (an AllocationFailure when the size is known).
  VectorOutcome solve(const float* y, float* x);
  // The same for a y whose entry m lies at y[m * entryStride].
  VectorOutcome solve(const float* y, std::ptrdiff_t entryStride, float* x);

  // Eps for the solves that follow (settings().epsilon until called); throws
  // InvalidSettings for a value that is not finite.
  void setEpsilon(float epsilon);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Many vectors.

// Vector v's entry m at data[v * vectorStride + m * entryStride] (floats).
struct VectorsView {
  const float* data = nullptr;
  std::ptrdiff_t vectorStride = 0;
  std::ptrdiff_t entryStride = 1;
};
struct OutputView {
  float* data = nullptr;  // null: results reach the caller through the callback only
  std::ptrdiff_t vectorStride = 0;
  std::ptrdiff_t entryStride = 1;
};

// One dictionary for every vector, or one per vector. The per-vector form is
// asked for vector 0, 1, 2, ... in order, on the calling thread, a few
// vectors ahead of the searches; it returns false to end the batch before
// that vector (having said why itself).
struct DictionarySource {
  Dictionary shared;
  std::function<bool(std::int32_t vector, Dictionary& out)> perVector;

  static DictionarySource single(const Dictionary& dictionary);
  static DictionarySource eachVector(std::int32_t M, std::int32_t N,
                                     std::function<bool(std::int32_t vector, Dictionary& out)> next);
  std::int32_t M = 0;
  std::int32_t N = 0;
};

// What a batch hands back for each vector, in vector order.
struct CommittedVector {
  std::int32_t index;
  const float* x;  // N floats
  const VectorOutcome& outcome;
};

struct BatchOptions {
  // Worker threads; 0 or 1 searches on the calling thread. More than the
  // vectors, or than four per core, are not started (with a note). Searches
  // over one dictionary may run a few side by side on each thread (see
  // VectorOutcome::seconds and docs/performance.md), which changes nothing
  // but `seconds`.
  int threads = 1;
  // Bytes the batch's worst case (estimateBatchMemory, zentrik/memory.h) may
  // take; 0: no limit. Over it the batch runs fewer searches side by side,
  // or throws MemoryLimitExceeded before any search (planBatchMemory).
  // systemMemoryLimit() gives the limit the system sets.
  double memoryLimit = 0;
  // Where notes go (fewer threads than asked for); null: nowhere.
  std::ostream* notes = nullptr;
  // Polled on the calling thread between vectors and while it waits (at
  // least every 100 ms); true stops the batch after the vectors committed.
  std::function<bool()> interrupted;
};

enum class BatchEnd : std::int32_t {
  Complete = 0,     // every vector committed
  Stopped = 1,      // the commit callback returned false
  SourceEnded = 2,  // the per-vector dictionary source returned false
  Interrupted = 3,  // options.interrupted() returned true
};

struct BatchResult {
  BatchEnd end = BatchEnd::Complete;
  std::int32_t committed = 0;  // vectors 0 .. committed-1 were committed
};

// A search that threw is re-raised on the calling thread as a
// VectorSearchError (zentrik/errors.h) after the vectors before it were
// committed.

// One batch: `count` vectors of Y (each M floats) searched with `settings`
// over `dictionaries`. Each x (N floats) goes into X and each outcome into
// outcomes[v] when those are given; `onCommitted` (when given) is called for
// vector 0, 1, 2, ... in order on the calling thread, and returning false
// from it ends the batch. The request only borrows the arrays it points to.
struct BatchRequest {
  SearchSettings settings;
  DictionarySource dictionaries;
  VectorsView Y;
  std::int32_t count = 0;
  BatchOptions options;
  OutputView X;  // data null: no copy of the results
  VectorOutcome* outcomes = nullptr;
  std::function<bool(const CommittedVector&)> onCommitted;
  // One Eps per vector (count floats, each finite), in place of
  // settings.epsilon; null: settings.epsilon for every vector. Vector v's
  // result is exactly what a batch with settings.epsilon = epsilons[v] gives
  // it. A value that is not finite is an InvalidSettings before any search.
  const float* epsilons = nullptr;
};

// Whatever searches a batch: this process's threads (ThreadedBatchRunner,
// what recoverBatch uses), or a front end's own, such as the MPI console's
// ranks. Every runner keeps the same promises: results committed in vector
// order on the calling thread; every byte of every x and every field but
// `seconds` the same whoever searched it; InvalidSettings thrown before any
// search, MemoryLimitExceeded before any search when options.memoryLimit
// cannot hold even one search per thread, VectorSearchError for a search that
// failed.
class BatchRunner {
 public:
  virtual ~BatchRunner() = default;
  virtual BatchResult run(const BatchRequest& request) = 0;
};

// The batch on the calling thread and a pool of worker threads
// (options.threads).
class ThreadedBatchRunner final : public BatchRunner {
 public:
  BatchResult run(const BatchRequest& request) override;
};

// ThreadedBatchRunner().run(request).
BatchResult recoverBatch(const BatchRequest& request);

// ---------------------------------------------------------------------------
// Evaluation against known sparse vectors.

// ||target - x||^2 / ||target||^2, in single precision as the report takes it.
float normalizedSquaredError(std::int32_t N, const float* target, const float* x);
// The exact-recovery rule (support and signs): every entry of the target
// above 2e-6 is at least 2e-6 in x, every one below -2e-6 is at most -2e-6 in
// x, and every entry of the target under 1e-6 in magnitude is at most 2e-6 in
// magnitude in x. An entry that is not a finite number, in either vector,
// makes the reconstruction not exact.
bool isExactReconstruction(std::int32_t N, const float* target, const float* x);

// The exact-recovery rule applied to x's K largest entries in magnitude
// (ties to the lower index), every other entry taken as zero; x itself is
// not changed. This is how basis pursuit is scored: its minimiser carries
// entries at the solver's tolerance off the support, which say nothing
// about whether it found the support. K from 1 to N; a non-finite entry in
// either vector makes it not exact.
bool isExactOnLargest(std::int32_t N, std::int32_t K, const float* target, const float* x);
// Searches that stalled: ended at K atoms (StopReason::ReachedK) with
// ||r|| / ||y|| above stalledResidualThreshold(Eps) = max(100 Eps, 0.01). When
// most vectors of a run do, the search is not finding the supports (a
// coherent dictionary, or noise above Eps): the front ends then print
// stalledSearchNote.
float stalledResidualThreshold(float epsilon);
bool searchStalled(const VectorOutcome& outcome, float epsilon);
// "N of M vectors ended at K atoms with residual above T of ||y||: on
// coherent dictionaries try ADAP or a smaller alpha, see the guide ..." when
// 2 * stalled > searched and searched >= kStalledNoteVectors (a few vectors
// say too little); empty otherwise.
constexpr std::int64_t kStalledNoteVectors = 10;
std::string stalledSearchNote(std::int64_t stalled, std::int64_t searched, float epsilon);

// The library's version, "X.Y.Z".
const char* versionString();

}  // namespace zentrik
