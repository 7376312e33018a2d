#pragma once
// The Gram engine's numerics (Engine::Gram): the same path states the
// best-first search keeps, held as rows of a Cholesky factor of the
// dictionary's Gram matrix G = D'D restricted to the support, instead of an
// orthonormal basis of M entries per atom.
//
// Row k of a path (its atoms a_0 .. a_k) holds, in double precision:
//   w_k = D'q_k          (N entries: every atom's coordinate along q_k, the
//                         k-th orthonormal direction of the support)
//   L_kk                 (the factor's pivot; row k of L below the diagonal is
//                         w_i[a_k] for i < k, read from the rows before it)
//   z_k = <q_k, y>       (the measurement's coordinate along q_k)
// and a path keeps its correlations c = D'r (N entries) and ||r||^2. Adding
// atom a to a path of k atoms is
//   L_ki = w_i[a]  (i < k),  L_kk^2 = G_aa - sum_i L_ki^2,
//   w_k = (G[:,a] - sum_i L_ki w_i) / L_kk,  z_k = c_a / L_kk,
//   c <- c - z_k w_k,  ||r||^2 <- ||r||^2 - z_k^2,
// O(N k) work against the exact engine's O(N M) pass of scores. Everything is
// in double precision, in a fixed order (every sum in increasing index order,
// products never fused), so the bits are the same on every run and thread
// count; they are not the exact engine's bits. In single precision the
// subtraction ||y||^2 - sum z_k^2 cannot resolve a relative residual below
// about 3e-4 (docs/performance.md); in double it resolves about 1e-7, below
// the usual Eps = 1e-6.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/search_problem.h"

namespace zentrik {

// An owned, 64-byte aligned, zero-filled array of doubles (the float tables'
// allocation, so failures are AllocationFailure as theirs are).
class AlignedDoubles {
 public:
  AlignedDoubles() = default;
  explicit AlignedDoubles(std::size_t count) : floats_(2 * count) {}
  double* get() { return reinterpret_cast<double*>(floats_.get()); }
  const double* get() const { return reinterpret_cast<const double*>(floats_.get()); }
  std::size_t size() const { return floats_.size() / 2; }

 private:
  AlignedFloats floats_;
};

// G = D'D of a dictionary, in double precision: entry (i, j) is the sum over
// m, in increasing m, of the exact products of the float entries. Computed
// once per dictionary and read-only after that.
struct GramMatrix {
  // Throws AllocationFailure.
  explicit GramMatrix(const DictionaryTables& dictionary);
  std::int32_t N = 0;
  std::size_t stride = 0;       // doubles per row: N rounded up to 8
  AlignedDoubles entries;       // N rows
  AlignedDoubles inverseNorms;  // N: 1 / the atoms' float norms, 0 for a zero atom
  const double* row(std::int32_t i) const { return entries.get() + static_cast<std::size_t>(i) * stride; }
};

// Bytes of the Gram matrix for N atoms (-1 on overflow).
std::int64_t gramMatrixBytes(std::int64_t N);

struct GramRow {
  double* w = nullptr;          // N doubles (padded to the store's stride)
  double pivot = 0.0;           // L_kk
  double z = 0.0;               // z_k
  GramRow* previous = nullptr;  // the row at k-1 this one extends (held by it)
  GramRow* nextFree = nullptr;
  std::int32_t references = 0;
};

// The rows of one search's paths, shared along the tree of paths exactly as
// RowStore shares the exact engine's (numerics/row_store.h): a path holds its
// last row and through it the chain below; rows go back to the store when no
// path holds them, and the store keeps its blocks while it lives.
class GramRowStore {
 public:
  GramRowStore() = default;
  GramRowStore(int K, int N, std::int64_t pathsAtOnce);
  GramRowStore(GramRowStore&&) noexcept = default;
  GramRowStore& operator=(GramRowStore&&) noexcept = default;

  int K() const { return K_; }
  int N() const { return N_; }
  std::size_t stride() const { return stride_; }
  GramRow* acquire(GramRow* previous) {
    if (freeList_ == nullptr) grow();
    GramRow* row = freeList_;
    freeList_ = row->nextFree;
    row->nextFree = nullptr;
    row->previous = previous;
    row->references = 1;
    ++live_;
    return row;
  }
  static void retain(GramRow* row) { ++row->references; }
  void release(GramRow* row) {
    while (row != nullptr && --row->references == 0) {
      GramRow* previous = row->previous;
      row->previous = nullptr;
      row->nextFree = freeList_;
      freeList_ = row;
      --live_;
      row = previous;
    }
  }
  std::int64_t rowsLive() const { return live_; }
  std::int64_t rowsInStore() const { return made_; }

 private:
  struct Block {
    AlignedDoubles doubles;
    std::unique_ptr<GramRow[]> rows;
  };
  void grow();
  int K_ = 0;
  int N_ = 0;
  std::size_t stride_ = 0;
  std::int64_t rowBound_ = 0;
  GramRow* freeList_ = nullptr;
  std::vector<Block> blocks_;
  std::int64_t live_ = 0;
  std::int64_t made_ = 0;
};

// One path of the Gram engine: its rows (shared), its correlations and
// squared residual norm (its own) and its support.
class GramPathNode {
 public:
  // Room for K atoms over N atoms; throws AllocationFailure.
  GramPathNode(GramRowStore& store, int K, int N);
  ~GramPathNode() { releaseRowsFrom(0); }
  GramPathNode(const GramPathNode&) = delete;
  GramPathNode& operator=(const GramPathNode&) = delete;

  int length() const { return static_cast<int>(support.size()); }
  const GramRow* row(int i) const { return rows_[i]; }
  GramRow* lastRow() { return rows_[held_ - 1]; }
  int rowsHeld() const { return held_; }
  GramRow* appendRow();
  void releaseRowsFrom(int from);
  void shareRows(const GramPathNode& source, int count);

  AlignedDoubles correlations;   // N: D'r (before the last row, while it is pending)
  double residualSquared = 0.0;  // ||r||^2
  // The last row has its pivot and z but not yet w, and the correlations
  // are still the path's without it (GramNumerics::complete).
  bool lastRowPending = false;
  std::vector<std::int32_t> support;

 private:
  GramRowStore* store_;
  std::unique_ptr<GramRow*[]> rows_;
  int held_ = 0;
};

// Bytes one path of the Gram engine may hold for K atoms over N atoms in the
// worst case (none of its rows shared): K rows, its correlations, its row
// table and support (-1 on overflow).
std::int64_t gramPathNodeBytes(std::int64_t K, std::int64_t N);

// The Gram engine's side of one search: its row store, the Gram matrix it
// reads (borrowed), the measurement's correlations D'y and ||y||^2 for the
// vector under way, and the back-substitution's scratch. This is the numeric
// policy BasicBestFirstSearch<GramNumerics> calls; ExactNumerics
// (search/best_first_search.h) is its exact counterpart.
class GramNumerics {
 public:
  using Node = GramPathNode;

  // The Gram matrix of the dictionary the problem searches; it must outlive
  // its use here.
  void setGram(const GramMatrix* gram) { gram_ = gram; }
  const GramMatrix* gram() const { return gram_; }

  // Whether the store was made for this problem's K and N.
  bool fits(const SearchProblem& problem) const;
  // A new store for the problem (paths holding rows at once: pathsAtOnce).
  void prepare(const SearchProblem& problem, std::int64_t pathsAtOnce);
  std::unique_ptr<Node> newNode(const SearchProblem& problem);
  // D'y and ||y||^2 of the problem's measurement, in double precision.
  void beginVector(const SearchProblem& problem);
  void reset(Node& node, const SearchProblem& problem);
  void branch(Node& destination, const SearchProblem& problem, const Node& source);
  // Appends the atom and returns the new residual norm (in float, rounded
  // from the double): O(k) work, the row's w and the correlations left
  // pending until the path is scored or extended again; or kPathBreakdown (numerics/path_node.h) when the
  // pivot is not above rounding noise (the atom lies in the span of the
  // path), the new coefficient is beyond single precision, or a number is not
  // finite. On breakdown the atom stays on the support and the fresh row is
  // let go, as the exact engine does.
  float extend(const SearchProblem& problem, Node& node, std::int32_t atom);
  void extendPair(const SearchProblem& problem, Node& a, std::int32_t atomA, Node& b, std::int32_t atomB,
                  float norms[2]) {
    norms[0] = extend(problem, a, atomA);
    norms[1] = extend(problem, b, atomB);
  }
  // Back-substitution L'x = z in double; x (rounded to float) into
  // problem.reconstruction at the support's indices, zero elsewhere.
  void coefficients(SearchProblem& problem, const Node& node);
  // |c_i| / norm_i for every atom, rounded to float (norm 0 or NaN: 0), as
  // computeAtomScores scores a residual; fills the summary (ready) for the
  // selection.
  void score(const SearchProblem& problem, Node& node, float* scores, ScoreSummary* summary);
  // Computes the pending last row's w and the path's correlations with it.
  void complete(Node& node);
  // No residual vector: a Gram search is never scored side by side.
  static const float* residual(const Node&) { return nullptr; }

  std::int64_t rowsLive() const { return store_.rowsLive(); }
  std::int64_t rowsInStore() const { return store_.rowsInStore(); }
  double measurementSquared() const { return yy_; }

 private:
  const GramMatrix* gram_ = nullptr;
  GramRowStore store_;
  AlignedDoubles measurementCorrelations_;  // N: D'y
  double yy_ = 0.0;
  std::vector<double> scratch_;             // K (M while a vector begins)
  std::vector<const double*> rowPointers_;  // K: an extension's rows w_i ...
  std::vector<double> rowCoefficients_;     // ... and L_ki
};

}  // namespace zentrik
