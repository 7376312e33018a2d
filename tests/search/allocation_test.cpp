// A warm engine searches without touching the heap. The global allocation
// functions are replaced for the whole test binary: they forward to malloc and
// free, and count only while a CountingScope is open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "numerics/vector_kernels.h"
#include "search/base_astar.h"
#include "test_support.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<long> gDeallocations{0};

void* allocate(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  const std::size_t rounded = (size + align - 1) / align * align;  // aligned_alloc wants a multiple
  void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (gCounting.load(std::memory_order_relaxed)) gDeallocations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

// Counts the allocations made between construction and destruction.
class CountingScope {
 public:
  CountingScope() {
    gAllocations = 0;
    gDeallocations = 0;
    gCounting = true;
  }
  ~CountingScope() { stop(); }
  void stop() { gCounting = false; }
  long allocations() const { return gAllocations.load(); }
  long deallocations() const { return gDeallocations.load(); }
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

using namespace zentrik;

int* volatile gSink = nullptr;

TEST(AllocationCounter, SeesAllocationsInsideTheScopeOnly) {
  gSink = new int(1);
  delete gSink;
  CountingScope scope;
  gSink = new int(2);
  delete gSink;
  scope.stop();
  gSink = new int(3);
  delete gSink;
  EXPECT_EQ(scope.allocations(), 1);
  EXPECT_EQ(scope.deallocations(), 1);
}

struct AllocationCase {
  const char* name;
  int initialPathLength;
  int B, P, I;
  AuxiliaryFunctionMode mode;
};

const AllocationCase kAllocationCases[] = {
    {"InitPL1_Multiplicative", 1, 2, 50, 3, Multiplicative},
    {"InitPL2_AdaptiveAdditive", 2, 3, 10, 3, AdaptiveAdditive},
    {"InitPL1_AdaptiveMultiplicative_small_stack", 1, 3, 2, 4, AdaptiveMultiplicative},
};

// Failure lines name the case, not its bytes.
void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class WarmEngine : public ::testing::TestWithParam<AllocationCase> {
 protected:
  static constexpr int N = 64, M = 32, K = 6, vectors = 6;
  void SetUp() override {
    data = zt::makeProblem(N, M, vectors, K, 77);
    columns = FloatMatrix(N, M);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < M; ++j) columns[i][j] = data.dictionary[static_cast<std::size_t>(i * M + j)];
    const AllocationCase& c = GetParam();
    problem = std::make_unique<SearchProblem>(K, N, M, 1e-6f, c.initialPathLength);
    setDictionary(*problem, columns);
    engine = std::make_unique<BaseAStar>(c.B, c.P, c.I, K, N, 0.7f, 1.25f, c.mode);
    engine->setProblem(problem.get());
  }
  void select(int v) {
    problem->measurement = data.measurements.data() + static_cast<std::size_t>(v) * M;
    problem->measurementNorm = vectorNorm(M, problem->measurement);
  }

  zt::Problem data;
  FloatMatrix columns;
  std::unique_ptr<SearchProblem> problem;
  std::unique_ptr<BaseAStar> engine;
};

TEST_P(WarmEngine, SearchesTheSameVectorAgainWithoutAllocating) {
  for (int v = 0; v < vectors; ++v) {
    SCOPED_TRACE("vector " + std::to_string(v));
    select(v);
    ASSERT_TRUE(engine->initialize());
    ASSERT_TRUE(engine->run());
    ASSERT_GT(engine->statistics().iterations, 0);  // the search did expand paths

    CountingScope initializing;
    const bool initialized = engine->initialize();
    initializing.stop();
    ASSERT_TRUE(initialized);
    EXPECT_EQ(initializing.allocations(), 0);
    EXPECT_EQ(initializing.deallocations(), 0);

    CountingScope running;
    const bool ran = engine->run();
    running.stop();
    ASSERT_TRUE(ran);
    EXPECT_EQ(running.allocations(), 0);
    EXPECT_EQ(running.deallocations(), 0);
  }
}

TEST_P(WarmEngine, SearchesEveryVectorOfAWarmSetWithoutAllocating) {
  for (int v = 0; v < vectors; ++v) {
    select(v);
    ASSERT_TRUE(engine->initialize());
    ASSERT_TRUE(engine->run());
  }
  for (int v = 0; v < vectors; ++v) {
    SCOPED_TRACE("vector " + std::to_string(v));
    select(v);
    CountingScope scope;
    const bool ok = engine->initialize() && engine->run();
    scope.stop();
    ASSERT_TRUE(ok);
    EXPECT_EQ(scope.allocations(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, WarmEngine, ::testing::ValuesIn(kAllocationCases),
                         [](const ::testing::TestParamInfo<AllocationCase>& row) { return row.param.name; });

}  // namespace
