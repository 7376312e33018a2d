#include "numerics/row_store.h"

#include <limits>
#include <new>

#include "zentrik/allocation_failure.h"

namespace zentrik {
namespace {
// Rows of the first block of a position; each later block is as large as all
// before it, up to kMaxBlockRows, so a store makes few blocks; the untouched
// part of the last one costs address space, not memory.
constexpr std::int64_t kFirstBlockRows = 16;
constexpr std::int64_t kMaxBlockRows = 4096;
}  // namespace

RowStore::RowStore(int K, int M, std::int64_t pathsAtOnce)
    : M_(M > 0 ? M : 0),
      stride_(FloatMatrix::paddedStride(M)),
      pathsAtOnce_(pathsAtOnce > 0 ? pathsAtOnce : 1),
      positions_(static_cast<std::size_t>(K > 0 ? K : 0)) {}

std::int64_t RowStore::distinctRowsBytes(std::int64_t K, std::int64_t M) {
  if (K < 0 || M < 0 || K > (std::int64_t{1} << 30)) return -1;
  const std::int64_t stride = (M + 15) / 16 * 16;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  const std::int64_t perRow = stride * 4 + static_cast<std::int64_t>(sizeof(PathRow));
  if (K != 0 && perRow > limit / K) return -1;
  const std::int64_t rows = K * perRow;
  const std::int64_t triangle = K * (K + 1) / 2 * 4;
  if (rows > limit - triangle) return -1;
  return rows + triangle;
}

void RowStore::grow(int k) {
  Position& position = positions_[static_cast<std::size_t>(k)];
  std::int64_t count = position.rows < kFirstBlockRows ? kFirstBlockRows : position.rows;
  if (count > kMaxBlockRows) count = kMaxBlockRows;
  // Never more rows at a position than paths at once (but always the one
  // asked for).
  if (count > pathsAtOnce_ - position.rows) count = pathsAtOnce_ - position.rows;
  if (count < 1) count = 1;
  const std::size_t rows = static_cast<std::size_t>(count);
  const std::size_t factor = static_cast<std::size_t>(k) + 1;
  if (stride_ + factor > std::numeric_limits<std::size_t>::max() / rows) throw AllocationFailure(-1);
  Block block;
  block.floats = AlignedFloats(rows * (stride_ + factor));
  try {
    block.rows.reset(new PathRow[rows]);
    position.blocks.emplace_back();
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(static_cast<std::int64_t>(rows * sizeof(PathRow)));
  }
  float* basis = block.floats.get();
  float* rFactor = basis + rows * stride_;
  // Chained so that the first row of the block is handed out first.
  for (std::size_t r = rows; r-- > 0;) {
    PathRow& row = block.rows[r];
    row.basis = basis + r * stride_;
    row.rFactor = rFactor + r * factor;
    row.nextFree = position.freeList;
    position.freeList = &row;
  }
  position.blocks.back() = std::move(block);
  position.rows += count;
  made_ += count;
}

}  // namespace zentrik
