#pragma once
// The rows of the paths of one search, shared along the tree of paths.
//
// Row k of a path - its basis vector q_k, row k of the triangular factor and
// its projection - depends only on the path's first k+1 atoms and is never
// changed once written: extending a path appends row k = length and reads the
// rows below it. So a branch takes its parent's rows by reference instead of
// copying them, and a row lives as long as some path still holds it.
//
// The rows of a path form a chain, each row holding the one below it: a path
// holds its last row, and through it all the others. Branching holds one row
// more (the parent's last), whatever the length; letting go of a path returns
// the rows only it had, down to the first one another path shares. Every row
// has room for a basis row and K factor entries (a row at position k uses
// k+1), so a row let go of at one position serves the next path at any
// other: the store holds about as many rows as the paths hold at their most,
// however the search moves between depths. It keeps them in blocks that it
// never gives back while it lives: once a search has run, the next ones of
// the same size allocate nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/float_matrix.h"

namespace zentrik {

struct PathRow {
  float* basis = nullptr;       // M floats, zero padding to the row stride, 64-byte aligned
  float* rFactor = nullptr;     // k+1 floats for a row at position k
  PathRow* previous = nullptr;  // the row at position k-1 this one extends (held by it); none at 0
  PathRow* nextFree = nullptr;  // the store's free list of its position, while no path holds the row
  float projection = 0.0f;
  // The paths whose last row this is, and the rows at position k+1 that
  // extend it.
  std::int32_t references = 0;
};

class RowStore {
 public:
  RowStore() = default;
  // Rows for paths of up to K atoms of M floats; nothing is allocated yet.
  // `pathsAtOnce` bounds the paths that hold rows at one time, so that the
  // store never makes more than K rows for each: a path holds at most one
  // row per position (the store grows in blocks, and a block is cut to fit
  // the bound).
  RowStore(int K, int M, std::int64_t pathsAtOnce = kNoPathBound);
  static constexpr std::int64_t kNoPathBound = std::int64_t{1} << 62;
  RowStore(RowStore&&) noexcept = default;
  RowStore& operator=(RowStore&&) noexcept = default;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  int K() const { return K_; }
  int M() const { return M_; }
  std::size_t stride() const { return stride_; }

  // A row for position k (0 <= k < K) that extends `previous` (the row at
  // k-1, or null at 0), held once by the caller; the caller's hold on
  // `previous` passes to the new row. Its contents are what the last holder
  // of the slot left (the basis padding is always zero). Throws
  // AllocationFailure when the store must grow and cannot.
  PathRow* acquire(int k, PathRow* previous) {
    (void)k;  // every row has room for any position
    if (freeList_ == nullptr) grow();
    PathRow* row = freeList_;
    freeList_ = row->nextFree;
    row->nextFree = nullptr;
    row->previous = previous;
    row->references = 1;
    ++live_;
    return row;
  }
  static void retain(PathRow* row) { ++row->references; }
  // One hold on the row at position k ends; a row no one holds goes back to
  // the store and ends its own hold on the row below it.
  void release(PathRow* row, int k) {
    (void)k;
    while (row != nullptr && --row->references == 0) {
      PathRow* previous = row->previous;
      row->previous = nullptr;
      row->nextFree = freeList_;
      freeList_ = row;
      --live_;
      row = previous;
    }
  }

  // Rows some path holds, and rows the store has made (held or free).
  std::int64_t rowsLive() const { return live_; }
  std::int64_t rowsInStore() const { return made_; }

  // Worst-case bytes of the rows of one path of K atoms, each distinct: K
  // rows, each with its basis row, room for K factor entries and a header
  // (-1 on overflow).
  static std::int64_t distinctRowsBytes(std::int64_t K, std::int64_t M);

 private:
  struct Block {
    AlignedFloats floats;  // basis rows, then the factor rows
    std::unique_ptr<PathRow[]> rows;
  };
  void grow();

  int K_ = 0;
  int M_ = 0;
  std::size_t stride_ = 0;
  std::size_t factorRoom_ = 0;  // K, rounded up so every row's basis stays 64-byte aligned
  std::int64_t rowBound_ = kNoPathBound;
  PathRow* freeList_ = nullptr;
  std::vector<Block> blocks_;
  std::int64_t live_ = 0;
  std::int64_t made_ = 0;
};

}  // namespace zentrik
