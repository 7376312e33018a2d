#pragma once
// The library's out-of-memory error.
#include <cstdint>
#include <new>

namespace zentrik {

// Thrown when a table's size cannot be held or allocated: a std::bad_alloc
// that carries the byte count, so the caller can name it and a handler of
// plain std::bad_alloc still catches it.
struct AllocationFailure : std::bad_alloc {
  explicit AllocationFailure(std::int64_t requested) noexcept : bytes(requested) {}
  const char* what() const noexcept override { return "zentrik: allocation failure"; }
  std::int64_t bytes;  // -1 when the size itself overflows 64 bits
};

}  // namespace zentrik
