#include "numerics/row_store.h"

#include <limits>
#include <new>

#include "numerics/sized_allocation.h"
#include "zentrik/allocation_failure.h"

namespace zentrik {
namespace {
// Rows of the first block; each later block is as large as all before it, up
// to kMaxBlockRows, so a store makes few blocks.
constexpr std::int64_t kFirstBlockRows = 16;
constexpr std::int64_t kMaxBlockRows = 4096;
}  // namespace

RowStore::RowStore(int K, int M, std::int64_t pathsAtOnce)
    : K_(K > 0 ? K : 0),
      M_(M > 0 ? M : 0),
      stride_(FloatMatrix::paddedStride(M)),
      factorRoom_(FloatMatrix::paddedStride(K)) {
  const std::int64_t paths = pathsAtOnce > 0 ? pathsAtOnce : 1;
  const std::int64_t perPath = K_ > 0 ? K_ : 1;
  rowBound_ = paths > kNoPathBound / perPath ? kNoPathBound : paths * perPath;
}

std::int64_t RowStore::distinctRowsBytes(std::int64_t K, std::int64_t M) {
  if (K < 0 || M < 0 || K > (std::int64_t{1} << 30)) return -1;
  const std::int64_t slot = (M + 15) / 16 * 16 + (K + 15) / 16 * 16;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  const std::int64_t perRow = slot * 4 + static_cast<std::int64_t>(sizeof(PathRow));
  if (K != 0 && perRow > limit / K) return -1;
  return K * perRow;
}

void RowStore::grow() {
  std::int64_t count = made_ < kFirstBlockRows ? kFirstBlockRows : made_;
  if (count > kMaxBlockRows) count = kMaxBlockRows;
  // Never more rows than the paths at once can hold (but always the one
  // asked for).
  if (count > rowBound_ - made_) count = rowBound_ - made_;
  if (count < 1) count = 1;
  const std::size_t rows = static_cast<std::size_t>(count);
  const std::size_t slot = stride_ + factorRoom_;
  if (slot > std::numeric_limits<std::size_t>::max() / rows) throw AllocationFailure(-1);
  Block block;
  block.floats = AlignedFloats(rows * slot);
  block.rows.reset(
      sizedAllocation(static_cast<std::int64_t>(rows * sizeof(PathRow)), [&] { return new PathRow[rows]; }));
  append(blocks_);
  float* floats = block.floats.get();
  // Chained so that the first row of the block is handed out first.
  for (std::size_t r = rows; r-- > 0;) {
    PathRow& row = block.rows[r];
    row.basis = floats + r * slot;
    row.rFactor = row.basis + stride_;
    row.nextFree = freeList_;
    freeList_ = &row;
  }
  blocks_.back() = std::move(block);
  made_ += count;
}

}  // namespace zentrik
