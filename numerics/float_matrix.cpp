#include "numerics/float_matrix.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace zentrik {
namespace {
constexpr std::size_t kAlignment = 64;

// Tables still to be allocated before an injected failure; negative: none.
std::atomic<std::int64_t> gTablesBeforeFailure{-1};
std::atomic<std::int64_t> gTablesAllocated{0};

bool injectedFailure() {
  gTablesAllocated.fetch_add(1, std::memory_order_relaxed);
  if (gTablesBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
  return gTablesBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0;
}
constexpr std::size_t kRowQuantum = 16;  // floats per cache line

// Zero-filled, 64-byte aligned storage. calloc hands out fresh zero pages for
// large blocks without touching them, so a table that is never filled (a
// set-up that stops at a missing file) costs no memory. The block's own
// address is kept just below the aligned start for freeing.
float* allocateAligned(std::size_t count) {
  if (count == 0) return nullptr;
  const std::size_t extra = kAlignment + sizeof(void*);
  if (count > (std::numeric_limits<std::size_t>::max() - extra) / sizeof(float)) throw AllocationFailure(-1);
  const std::size_t bytes = count * sizeof(float) + extra;
  void* raw = injectedFailure() ? nullptr : std::calloc(bytes, 1);
  if (raw == nullptr) throw AllocationFailure(static_cast<std::int64_t>(bytes));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (start + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<float*>(aligned);
}

void freeAligned(float* p) {
  if (p != nullptr) std::free(reinterpret_cast<void**>(p)[-1]);
}
}  // namespace

void failTableAllocationAfter(std::int64_t tables) { gTablesBeforeFailure.store(tables, std::memory_order_relaxed); }

std::int64_t tableAllocationCount() { return gTablesAllocated.load(std::memory_order_relaxed); }

std::int64_t floatTableBytes(std::int64_t rows, std::int64_t cols) {
  if (rows < 0 || cols < 0) return -1;
  const std::int64_t stride = (cols + 15) / 16 * 16;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  if (rows != 0 && stride > limit / 4 / rows) return -1;
  std::int64_t bytes = rows * stride * 4;
  if (rows > (limit - bytes) / 8) return -1;
  return bytes + rows * 8;  // the row-pointer table
}

std::size_t FloatMatrix::paddedStride(int cols) {
  if (cols <= 0) return 0;
  return (static_cast<std::size_t>(cols) + kRowQuantum - 1) / kRowQuantum * kRowQuantum;
}

void FloatMatrix::FreeDeleter::operator()(float* p) const { freeAligned(p); }
void AlignedFloats::FreeDeleter::operator()(float* p) const { freeAligned(p); }

FloatMatrix::FloatMatrix(int rows, int cols)
    : rows_(rows > 0 ? rows : 0), cols_(cols > 0 ? cols : 0), stride_(paddedStride(cols)) {
  const std::int64_t bytes = floatTableBytes(rows_, cols_);
  if (bytes < 0) throw AllocationFailure(-1);
  try {
    data_.reset(allocateAligned(static_cast<std::size_t>(rows_) * stride_));
    rowTable_.reset(new float*[static_cast<std::size_t>(rows_)]);
  } catch (const std::bad_alloc&) { throw AllocationFailure(bytes); }
  for (int r = 0; r < rows_; ++r) rowTable_[r] = data_.get() + static_cast<std::size_t>(r) * stride_;
}

AlignedFloats::AlignedFloats(std::size_t count) : size_(count), data_(allocateAligned(count)) {}

}  // namespace zentrik
