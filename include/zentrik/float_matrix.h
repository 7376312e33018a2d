#pragma once
// Row-addressed float matrix: one contiguous, 64-byte aligned buffer with a
// table of row pointers into it. Rows are padded to a multiple of 16 floats so
// every row starts on a cache line, which the vector kernels rely on for
// aligned loads; the padding is always zero. The readers fill these tables,
// Dictionary::fromAtoms takes one over without a copy and
// Dictionary::atoms() shows the one a dictionary searches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "zentrik/allocation_failure.h"

namespace zentrik {

// Bytes of a rows x cols float table with padded rows, or -1 on overflow.
std::int64_t floatTableBytes(std::int64_t rows, std::int64_t cols);

class FloatMatrix {
 public:
  FloatMatrix() = default;
  // Zero-filled rows x cols; throws AllocationFailure when it cannot be had.
  FloatMatrix(int rows, int cols);
  FloatMatrix(FloatMatrix&&) noexcept = default;
  FloatMatrix& operator=(FloatMatrix&&) noexcept = default;
  FloatMatrix(const FloatMatrix&) = delete;
  FloatMatrix& operator=(const FloatMatrix&) = delete;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::size_t stride() const { return stride_; }
  bool empty() const { return rows_ == 0; }
  float* operator[](int r) { return rowTable_[r]; }
  const float* operator[](int r) const { return rowTable_[r]; }
  float* const* rowTable() const { return rowTable_.get(); }
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }

  static std::size_t paddedStride(int cols);

 private:
  struct FreeDeleter {
    void operator()(float* p) const;
  };
  int rows_ = 0;
  int cols_ = 0;
  std::size_t stride_ = 0;
  std::unique_ptr<float[], FreeDeleter> data_;
  std::unique_ptr<float*[]> rowTable_;
};

// The names the rest of the system uses for the table's life cycle.
inline FloatMatrix allocFloatMatrix(int rows, int cols) { return FloatMatrix(rows, cols); }
inline void freeFloatMatrix(FloatMatrix& m) { m = FloatMatrix(); }

// An owned, 64-byte aligned float array (zero-filled).
class AlignedFloats {
 public:
  AlignedFloats() = default;
  explicit AlignedFloats(std::size_t count);
  float* get() { return data_.get(); }
  const float* get() const { return data_.get(); }
  float& operator[](std::size_t i) { return data_[i]; }
  const float& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  struct FreeDeleter {
    void operator()(float* p) const;
  };
  std::size_t size_ = 0;
  std::unique_ptr<float[], FreeDeleter> data_;
};

}  // namespace zentrik
