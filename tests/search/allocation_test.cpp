// A warm engine searches without touching the heap.
//
// This file is its own test executable (zentrik_allocation_tests), because
// counting means taking over the process's allocator. Every route to the heap
// is counted, not only operator new: the matrices use calloc and
// aligned_alloc, and a per-search calloc once slipped past a counter that saw
// operator new alone.
//  - Plain builds replace malloc, calloc, realloc, aligned_alloc,
//    posix_memalign, memalign and free, forwarding to glibc's own entry
//    points; libstdc++'s operator new and delete (all forms, aligned ones
//    included) come through them.
//  - Sanitizer builds own the allocator themselves; there the sanitizer's
//    allocation hooks count, and nothing is replaced, so the sanitizer still
//    checks every allocation (new[]/delete mismatches included). Under
//    ThreadSanitizer the hooks miss aligned_alloc and posix_memalign.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"
#include "search/recovery_internal.h"
#include "search/test_engine_settings.h"
#include "test_support.h"
#include "zentrik/recovery.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENTRIK_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZENTRIK_SANITIZER_ALLOCATOR 1
#endif
#endif
// ThreadSanitizer's allocator does not call the hooks for aligned_alloc and
// posix_memalign; under it those two routes go uncounted (the plain and the
// AddressSanitizer builds count them).
#if defined(__SANITIZE_THREAD__)
#define ZENTRIK_HOOKS_MISS_ALIGNED_C_ROUTES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZENTRIK_HOOKS_MISS_ALIGNED_C_ROUTES 1
#endif
#endif
#ifdef ZENTRIK_HOOKS_MISS_ALIGNED_C_ROUTES
constexpr bool kCountsAlignedCRoutes = false;
#else
constexpr bool kCountsAlignedCRoutes = true;
#endif

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<long> gDeallocations{0};

inline void countAllocation() {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
// Allocations still to be made before the next one fails; negative: none fails.
// Plain builds only: the sanitizers own the allocator.
std::atomic<long> gAllocationsBeforeFailure{-1};
inline bool injectedFailure() {
  if (gAllocationsBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
  return gAllocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0;
}
// What a failed allocation gives: glibc's own callers (thread creation
// among them) check errno.
inline void* noMemory() {
  errno = ENOMEM;
  return nullptr;
}
inline void countDeallocation(const volatile void* p) {
  if (p != nullptr && gCounting.load(std::memory_order_relaxed)) gDeallocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef ZENTRIK_SANITIZER_ALLOCATOR
// The sanitizer runtime's hook registration (declared here: GCC does not ship
// sanitizer/allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void mallocHook(const volatile void*, std::size_t) { countAllocation(); }
void freeHook(const volatile void* p) { countDeallocation(p); }
const bool gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
}  // namespace

#else
// glibc's own allocator behind the replaced C entry points.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  countAllocation();
  if (injectedFailure()) return noMemory();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAllocation();
  if (injectedFailure()) return noMemory();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  countAllocation();
  if (injectedFailure()) return noMemory();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countAllocation();
  if (injectedFailure()) return noMemory();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countAllocation();
  if (injectedFailure()) return noMemory();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  countAllocation();
  if (injectedFailure()) return 12;                                                     // ENOMEM
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) {
  countDeallocation(p);
  __libc_free(p);
}
}  // extern "C"
namespace {
const bool gHooksInstalled = true;
}  // namespace
#endif

namespace {

using namespace zentrik;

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

// Through a volatile pointer, so the compiler cannot drop an allocation
// whose block is never used.
void* volatile gSink = nullptr;

struct Route {
  const char* name;
  void (*allocateAndRelease)();
  bool alignedCRoute = false;  // aligned_alloc or posix_memalign
};

const Route kRoutes[] = {
    {"new", [] { delete static_cast<int*>(gSink = new int(2)); }},
    {"new[]", [] { delete[] static_cast<int*>(gSink = new int[3]); }},
    {"aligned new",
     [] {
       struct alignas(64) Wide {
         float x[16];
       };
       delete static_cast<Wide*>(gSink = new Wide());
     }},
    {"nothrow new", [] { delete static_cast<int*>(gSink = new (std::nothrow) int(4)); }},
    {"std::vector",
     [] {
       std::vector<double> values(5);
       gSink = values.data();
     }},
    {"malloc", [] { std::free(gSink = std::malloc(24)); }},
    {"calloc", [] { std::free(gSink = std::calloc(6, 4)); }},
    {"realloc of nothing", [] { std::free(gSink = std::realloc(nullptr, 40)); }},
    {"aligned_alloc", [] { std::free(gSink = std::aligned_alloc(64, 128)); }, true},
    {"posix_memalign",
     [] {
       void* p = nullptr;
       if (posix_memalign(&p, 64, 256) == 0) gSink = p;
       std::free(gSink);
     },
     true},
};

TEST(AllocationCounter, SeesAllocationsInsideTheScopeOnly) {
  ASSERT_TRUE(gHooksInstalled);
  for (const Route& route : kRoutes) {
    if (route.alignedCRoute && !kCountsAlignedCRoutes) continue;
    SCOPED_TRACE(route.name);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's aligned_alloc and posix_memalign do not call the
    // malloc hooks; the plain and AddressSanitizer builds check these routes.
    const std::string name = route.name;
    if (name == "aligned_alloc" || name == "posix_memalign") continue;
#endif
    route.allocateAndRelease();  // outside: not counted
    CountingScope scope;
    route.allocateAndRelease();
    scope.stop();
    route.allocateAndRelease();
    EXPECT_EQ(scope.allocations(), 1);
    EXPECT_EQ(scope.deallocations(), 1);
  }
}

TEST(AllocationCounter, SeesARealloc) {
  void* p = std::malloc(8);
  CountingScope scope;
  gSink = p = std::realloc(p, 1 << 20);
  scope.stop();
  std::free(p);
  EXPECT_GE(scope.allocations(), 1);
}

struct AllocationCase {
  const char* name;
  int initialPathLength;
  int B, P, I;
  CostMode mode;
};

const AllocationCase kAllocationCases[] = {
    {"InitPL1_Multiplicative", 1, 2, 50, 3, CostMode::Multiplicative},
    {"InitPL2_AdaptiveAdditive", 2, 3, 10, 3, CostMode::Adaptive},
    {"InitPL1_AdaptiveMultiplicative_small_stack", 1, 3, 2, 4, CostMode::AdaptiveMultiplicative},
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
    engine = std::make_unique<BestFirstSearch>(engineSettings(c.B, c.P, c.I, K, 0.7f, 1.25f, c.mode), N);
    engine->setProblem(problem.get());
  }
  void select(int v) { setMeasurement(*problem, data.measurements.data() + static_cast<std::size_t>(v) * M); }

  zt::Problem data;
  FloatMatrix columns;
  std::unique_ptr<SearchProblem> problem;
  std::unique_ptr<BestFirstSearch> engine;
};

TEST_P(WarmEngine, SearchesTheSameVectorAgainWithoutAllocating) {
  for (int v = 0; v < vectors; ++v) {
    SCOPED_TRACE("vector " + std::to_string(v));
    select(v);
    ASSERT_TRUE(engine->initialize());
    ASSERT_TRUE(engine->run());
    ASSERT_GT(engine->statistics().iterations, 0);  // the search did expand paths
    const std::int64_t rowsMade = engine->rowsInStore();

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
    // The rows came from the store's free lists: it made none.
    EXPECT_EQ(engine->rowsInStore(), rowsMade);
    EXPECT_GT(engine->rowsLive(), 0);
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

// Every allocation of a search, made to fail in turn: the failure carries the
// bytes asked for, as the out-of-memory report of a vector promises. Each
// run fails its n-th allocation, for n = 0, 1, ... until a run makes fewer.
class FailedAllocations : public ::testing::Test {
 protected:
  static constexpr int N = 64, M = 32, K = 6, count = 6;
  void SetUp() override {
#ifdef ZENTRIK_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns the allocator: no failure can be injected";
#endif
    data = zt::makeProblem(N, M, count, K, 91);
    dictionary = Dictionary(DictionaryView::atomAfterAtom(data.dictionary.data(), M, N));
    settings.K = K;
    settings.B = 3;
    settings.P = 40;
    settings.I = 3;
    settings.epsilon = 1e-6f;
  }
  void TearDown() override {
    gAllocationsBeforeFailure = -1;
    setSideBySide(SideBySide::Auto);
  }
  // Runs `run` with its n-th allocation failing for every n; `check` judges
  // the exception (injection already stopped). Returns how many runs failed.
  template <class Run, class Check>
  long failEachAllocation(Run run, Check check) {
    for (long n = 0;; ++n) {
      bool failed = false;
      gAllocationsBeforeFailure = n;
      try {
        run();
      } catch (...) {
        gAllocationsBeforeFailure = -1;
        failed = true;
        check(n, std::current_exception());
      }
      const bool reached = gAllocationsBeforeFailure.exchange(-1) < 0;
      if (!failed && !reached) return n;  // a whole run with no failure
      if (::testing::Test::HasFailure() || n > 200000) return n;
    }
  }

  zt::Problem data;
  Dictionary dictionary;
  SearchSettings settings;
};

// An exception thrown out of memory must say how much.
void expectSized(long n, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const VectorSearchError& e) {
    EXPECT_TRUE(e.outOfMemory()) << "allocation " << n << ": " << e.what();
    EXPECT_GT(e.bytes(), 0) << "allocation " << n << ": " << e.what();
  } catch (const AllocationFailure& e) { EXPECT_GT(e.bytes, 0) << "allocation " << n; } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "allocation " << n << " failed with a plain std::bad_alloc";
  } catch (const std::exception& e) { ADD_FAILURE() << "allocation " << n << ": " << e.what(); }
}

TEST_F(FailedAllocations, InASolverCarryTheirSize) {
  std::vector<float> x(N);
  const long runs = failEachAllocation(
      [&] {
        Solver solver(settings, dictionary);
        for (int v = 0; v < count; ++v) solver.solve(data.measurements.data() + v * M, x.data());
      },
      expectSized);
  EXPECT_GT(runs, 20);  // the solver and its searches did allocate
}

// The batch on one thread, searches one at a time and side by side, and on
// worker threads. What fails before a vector's search starts (the batch's
// own slots) may be a plain std::bad_alloc: only a vector's report names a
// size; a worker thread that cannot be started is done without.
TEST_F(FailedAllocations, InABatchCarryTheirSizeWhenAVectorIsNamed) {
  struct Case {
    const char* name;
    SideBySide sideBySide;
    int threads;
  };
  const Case cases[] = {
      {"one at a time", SideBySide::Never, 1},
      {"side by side", SideBySide::Always, 1},
      {"three workers", SideBySide::Never, 3},
      {"three workers side by side", SideBySide::Always, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setSideBySide(c.sideBySide);
    const DictionarySource source = DictionarySource::single(dictionary);
    BatchOptions options;
    options.threads = c.threads;
    std::vector<float> X(static_cast<std::size_t>(N) * count);
    const long runs = failEachAllocation(
        [&] {
          recoverBatch(BatchRequest{settings, source, VectorsView{data.measurements.data(), M, 1}, count, options,
                                    OutputView{X.data(), N, 1}, nullptr, nullptr});
        },
        [](long n, std::exception_ptr error) {
          try {
            std::rethrow_exception(error);
          } catch (const VectorSearchError&) { expectSized(n, error); } catch (const std::bad_alloc&) {
            // before any vector: reported as the batch's own
          } catch (const std::exception& e) { ADD_FAILURE() << "allocation " << n << ": " << e.what(); }
        });
    EXPECT_GT(runs, 20);
  }
}

}  // namespace
