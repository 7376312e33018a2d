/*
 * Hands out equal-sized memory blocks from chunks that grow on demand, and adapts them to the
 * standard allocator interface. The first request fixes the block size; requests that round to
 * another size go to the global heap. Allocator copies, including those rebound to another type,
 * share one arena by pointer, so the arena must outlive every container using it.
 */
#pragma once
// A free-list allocator for node-based containers (the search stack's ordered
// map): nodes freed during a search are reused by the next insertions, so once
// a search has run, the stack allocates nothing more.
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "numerics/sized_allocation.h"

namespace zentrik {

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  void* allocate(std::size_t bytes) {
    if (nodeBytes_ == 0) nodeBytes_ = roundUp(bytes);
    if (roundUp(bytes) != nodeBytes_)  // never happens for one map
      return sizedAllocation(static_cast<std::int64_t>(bytes), [&] { return ::operator new(bytes); });
    if (freeList_ == nullptr) grow();
    FreeNode* node = freeList_;
    freeList_ = node->next;
    return node;
  }
  void deallocate(void* p, std::size_t bytes) {
    // Repeats the size test of allocate(), so the caller must pass the size it requested: that
    // alone tells a heap block from an arena node.
    if (roundUp(bytes) != nodeBytes_) {
      ::operator delete(p);
      return;
    }
    auto* node = static_cast<FreeNode*>(p);
    node->next = freeList_;
    freeList_ = node;
  }

 private:
  struct FreeNode {
    FreeNode* next;
  };
  // Makes room for the free-list link and keeps neighbouring nodes aligned: with an alignment of
  // 16, 40 bytes become 48 and 1 byte becomes 16.
  static std::size_t roundUp(std::size_t bytes) {
    const std::size_t a = alignof(std::max_align_t);
    bytes = bytes < sizeof(FreeNode) ? sizeof(FreeNode) : bytes;
    return (bytes + a - 1) / a * a;
  }
  void grow() {
    const std::size_t count = chunkNodes_;
    const std::size_t units = (count * nodeBytes_) / sizeof(std::max_align_t);
    std::unique_ptr<std::max_align_t[]> chunk(sizedAllocation(
        static_cast<std::int64_t>(units * sizeof(std::max_align_t)), [&] { return new std::max_align_t[units]; }));
    append(chunks_, std::move(chunk));  // on a throw `chunk` still owns its nodes
    chunkNodes_ *= 2;
    char* base = reinterpret_cast<char*>(chunks_.back().get());
    // Linking from the last node down leaves the lowest address at the head, so a new chunk is
    // handed out in ascending order.
    for (std::size_t k = count; k-- > 0;) {
      auto* node = reinterpret_cast<FreeNode*>(base + k * nodeBytes_);
      node->next = freeList_;
      freeList_ = node;
    }
  }

  std::size_t nodeBytes_ = 0;
  std::size_t chunkNodes_ = 64;
  FreeNode* freeList_ = nullptr;
  // Chunks are released only when the arena is destroyed.
  std::vector<std::unique_ptr<std::max_align_t[]>> chunks_;
};

template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  explicit ArenaAllocator(NodeArena* arena) : arena_(arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena()) {}
  T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { arena_->deallocate(p, n * sizeof(T)); }
  NodeArena* arena() const { return arena_; }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena_ == other.arena();
  }
  template <class U>
  bool operator!=(const ArenaAllocator<U>& other) const {
    return arena_ != other.arena();
  }

 private:
  NodeArena* arena_;
};

}  // namespace zentrik
