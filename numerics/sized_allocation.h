#pragma once
// Allocations whose failure names its size. A container that grows or a
// new-expression throws a plain std::bad_alloc; these helpers turn it into
// an AllocationFailure carrying the bytes that were asked for, so that every
// out-of-memory report of a search can say how much could not be had.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "zentrik/allocation_failure.h"

namespace zentrik {

// Calls allocate(); a plain std::bad_alloc from it becomes
// AllocationFailure(bytes). An AllocationFailure passes through as it is.
template <class F>
decltype(auto) sizedAllocation(std::int64_t bytes, F&& allocate) {
  try {
    return std::forward<F>(allocate)();
  } catch (const AllocationFailure&) { throw; } catch (const std::bad_alloc&) {
    throw AllocationFailure(bytes);
  }
}

// The bytes the vector asks for when `extra` more elements do not fit: the
// standard library grows to size + max(size, extra) elements.
template <class V>
std::int64_t growthBytes(const V& v, std::size_t extra = 1) {
  const std::size_t size = v.size();
  std::size_t length = size + std::max(size, extra);
  if (length < size || length > v.max_size()) length = v.max_size();
  return static_cast<std::int64_t>(length * sizeof(typename V::value_type));
}

// n value-initialised elements.
template <class T>
std::vector<T> sizedVector(std::size_t n) {
  return sizedAllocation(static_cast<std::int64_t>(n * sizeof(T)), [&] { return std::vector<T>(n); });
}

// v.reserve(n), its failure reported with its size.
template <class V>
void sizedReserve(V& v, std::size_t n) {
  if (n > v.capacity())
    sizedAllocation(static_cast<std::int64_t>(n * sizeof(typename V::value_type)), [&] { v.reserve(n); });
}

// v.emplace_back(args...), its growth reported with its size. The element
// itself must not allocate.
template <class V, class... A>
void append(V& v, A&&... args) {
  if (v.size() == v.capacity())
    sizedAllocation(growthBytes(v), [&] { v.emplace_back(std::forward<A>(args)...); });
  else
    v.emplace_back(std::forward<A>(args)...);
}

}  // namespace zentrik
