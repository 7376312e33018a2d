#pragma once
// The rows of the paths of one search, shared along the tree of paths.
//
// Row k of a path - its basis vector q_k, row k of the triangular factor and
// its projection - depends only on the path's first k+1 atoms and is never
// changed once written: extending a path appends row k = length and reads the
// rows below it. So a branch takes its parent's rows by reference instead of
// copying them, and a row lives as long as some path still holds it. The
// store hands rows out by position (a row at position k has k+1 factor
// entries), keeps them in blocks that it never gives back while it lives, and
// reuses the rows whose last holder has let go: once a search has run, the
// next ones of the same size allocate nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/float_matrix.h"

namespace zentrik {

struct PathRow {
  float* basis = nullptr;    // M floats, zero padding to the row stride, 64-byte aligned
  float* rFactor = nullptr;  // k+1 floats for a row at position k
  PathRow* nextFree = nullptr;  // the store's free list of its position, while no path holds it
  float projection = 0.0f;
  std::int32_t references = 0;  // paths holding the row
};

class RowStore {
 public:
  RowStore() = default;
  // Rows for paths of up to K atoms of M floats; nothing is allocated yet.
  RowStore(int K, int M);
  RowStore(RowStore&&) noexcept = default;
  RowStore& operator=(RowStore&&) noexcept = default;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  int K() const { return static_cast<int>(positions_.size()); }
  int M() const { return M_; }
  std::size_t stride() const { return stride_; }

  // A row for position k (0 <= k < K), held once; its contents are what the
  // last holder of the slot left (the basis padding is always zero). Throws
  // AllocationFailure when the store must grow and cannot.
  PathRow* acquire(int k) {
    Position& position = positions_[static_cast<std::size_t>(k)];
    if (position.freeList == nullptr) grow(k);
    PathRow* row = position.freeList;
    position.freeList = row->nextFree;
    row->nextFree = nullptr;
    row->references = 1;
    ++live_;
    return row;
  }
  static void retain(PathRow* row) { ++row->references; }
  // One holder of the row at position k lets go; the last one returns it.
  void release(PathRow* row, int k) {
    if (--row->references > 0) return;
    Position& position = positions_[static_cast<std::size_t>(k)];
    row->nextFree = position.freeList;
    position.freeList = row;
    --live_;
  }

  // Rows some path holds, and rows the store has made (held or free).
  std::int64_t rowsLive() const { return live_; }
  std::int64_t rowsInStore() const { return made_; }

  // Worst-case bytes of the rows of one path of K atoms, each distinct: K
  // basis rows, the triangle of the factor and a row header each (-1 on
  // overflow).
  static std::int64_t distinctRowsBytes(std::int64_t K, std::int64_t M);

 private:
  struct Block {
    AlignedFloats floats;  // basis rows, then the factor rows
    std::unique_ptr<PathRow[]> rows;
  };
  struct Position {
    PathRow* freeList = nullptr;
    std::int64_t rows = 0;  // made at this position
    std::vector<Block> blocks;
  };
  void grow(int k);

  int M_ = 0;
  std::size_t stride_ = 0;
  std::vector<Position> positions_;
  std::int64_t live_ = 0;
  std::int64_t made_ = 0;
};

}  // namespace zentrik
