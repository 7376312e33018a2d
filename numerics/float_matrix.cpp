#include "numerics/float_matrix.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace zentrik {
namespace {
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kRowQuantum = 16;  // floats per cache line

float* allocateAligned(std::size_t count) {
  if (count == 0) return nullptr;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(float) - kAlignment)
    throw AllocationFailure{-1};
  std::size_t bytes = (count * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, bytes);
  if (p == nullptr) throw AllocationFailure{static_cast<std::int64_t>(bytes)};
  std::memset(p, 0, bytes);
  return static_cast<float*>(p);
}
}  // namespace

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

void FloatMatrix::FreeDeleter::operator()(float* p) const { std::free(p); }
void AlignedFloats::FreeDeleter::operator()(float* p) const { std::free(p); }

FloatMatrix::FloatMatrix(int rows, int cols)
    : rows_(rows > 0 ? rows : 0), cols_(cols > 0 ? cols : 0), stride_(paddedStride(cols)) {
  const std::int64_t bytes = floatTableBytes(rows_, cols_);
  if (bytes < 0) throw AllocationFailure{-1};
  try {
    data_.reset(allocateAligned(static_cast<std::size_t>(rows_) * stride_));
    rowTable_.reset(new float*[static_cast<std::size_t>(rows_)]);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure{bytes};
  } catch (const AllocationFailure&) {
    throw AllocationFailure{bytes};
  }
  for (int r = 0; r < rows_; ++r) rowTable_[r] = data_.get() + static_cast<std::size_t>(r) * stride_;
}

AlignedFloats::AlignedFloats(std::size_t count) : size_(count), data_(allocateAligned(count)) {}

}  // namespace zentrik
