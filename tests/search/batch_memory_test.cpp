// The batch's memory policy: the worst case of its path state, the choice of
// how many searches run side by side within a limit, and the refusal that
// names the estimate and the limit before any search.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "numerics/path_node.h"
#include "search/recovery_internal.h"
#include "zentrik/memory.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace {

SearchSettings settingsOf(std::int32_t K, std::int32_t I, std::int32_t B, std::int32_t P) {
  SearchSettings s;
  s.K = K;
  s.I = I;
  s.B = B;
  s.P = P;
  return s;
}

TEST(BatchMemoryEstimate, CountsPathsPerWorkerBoundedBySupportsAndP) {
  struct Case {
    const char* name;
    std::int32_t N, M, K, I, B, P;
    int workers;
    double paths;
    int searches = 1;  // side by side on each worker
  };
  const Case cases[] = {
      {"P bounds", 256, 100, 45, 3, 2, 50000, 1, 50002},
      {"I above P", 256, 100, 45, 70000, 2, 50000, 1, 70002},
      {"supports bound: 8 + 28 of at most two atoms", 8, 6, 2, 3, 2, 200, 1, 38},
      {"workers multiply", 256, 100, 45, 3, 2, 50000, 3, 50002},
      {"the issue's 23.7 GB run", 512, 512, 512, 3, 2, 100000000, 1, 100000002},
      {"searches side by side multiply", 1024, 512, 64, 3, 2, 200, 2, 4 * 202, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchMemoryEstimate e =
        estimateBatchMemory(settingsOf(c.K, c.I, c.B, c.P), c.M, c.N, c.workers, 1000, false, c.searches);
    EXPECT_EQ(e.workers, c.workers);
    EXPECT_EQ(e.searchesPerThread, c.searches);
    EXPECT_EQ(e.paths, c.paths);
    EXPECT_EQ(e.bytesPerPath, static_cast<double>(pathNodeBytes(c.K, c.M)));
    EXPECT_EQ(e.bytes, c.paths * e.bytesPerPath * c.workers);
  }
  // About K rows of M floats a path: N 256, M 100, K 45 with P 50000 was
  // seen to take 1.44 GB in all (the path state and the rest) when each path
  // had rows of its own. Rows now have room for K factor entries each, so
  // the worst case of every path holding K rows of its own is about 11 %
  // above that; paths share rows, so a search holds far fewer.
  const double bytes = estimateBatchMemory(settingsOf(45, 3, 2, 50000), 100, 256, 1, 1).bytes;
  EXPECT_GT(bytes, 1.0e9);
  EXPECT_LT(bytes, 1.15 * 1.44e9);
}

TEST(BatchMemoryEstimate, CountsThreadsAndSearchesAsTheBatchStartsThem) {
  EXPECT_EQ(batchWorkers(1, 100), 1);
  EXPECT_EQ(batchWorkers(0, 100), 1);
  EXPECT_EQ(batchWorkers(3, 2), 2);
  EXPECT_EQ(batchWorkers(3, 0), 1);
  const SearchSettings s = settingsOf(64, 3, 2, 200);
  for (std::int32_t count : {1, 5, 100}) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(count) + " vectors, " + std::to_string(threads) + " threads");
      const BatchMemoryEstimate e = estimateBatchMemory(s, 512, 1024, threads, count);
      EXPECT_EQ(e.workers, batchWorkers(threads, count));
      EXPECT_EQ(e.searchesPerThread, searchesPerThread(s, 1024, 512, false, count, e.workers));
    }
  }
  EXPECT_EQ(estimateBatchMemory(s, 512, 1024, 1, 100, true).searchesPerThread, 1) << "per-vector dictionaries";
}

// Within a limit the batch keeps its searches side by side when they fit,
// keeps to one per thread when only that fits, and refuses otherwise with
// the figures of one search per thread.
TEST(BatchMemoryPlan, ChoosesSearchesSideBySideWithinTheLimitOrRefuses) {
  const SearchSettings s = settingsOf(64, 3, 2, 200);
  const BatchMemoryEstimate four = estimateBatchMemory(s, 512, 1024, 1, 100);
  const BatchMemoryEstimate one = estimateBatchMemory(s, 512, 1024, 1, 100, false, 1);
  ASSERT_EQ(four.searchesPerThread, 4);
  struct Case {
    const char* name;
    double limit;
    int searches;  // 0: refused
  };
  const Case cases[] = {
      {"no limit", 0, 4},
      {"four fit exactly", four.bytes, 4},
      {"one byte short of four", four.bytes - 1, 1},
      {"one fits exactly", one.bytes, 1},
      {"one byte short of one", one.bytes - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.searches > 0) {
      EXPECT_EQ(planBatchMemory(s, 512, 1024, 1, 100, false, c.limit).searchesPerThread, c.searches);
      continue;
    }
    try {
      planBatchMemory(s, 512, 1024, 1, 100, false, c.limit);
      ADD_FAILURE() << "not refused";
    } catch (const MemoryLimitExceeded& refused) {
      EXPECT_EQ(refused.estimate().bytes, one.bytes);
      EXPECT_EQ(refused.estimate().paths, one.paths);
      EXPECT_EQ(refused.limitBytes(), c.limit);
      EXPECT_EQ(refused.bytes, static_cast<std::int64_t>(one.bytes));
      std::ostringstream text;
      text.precision(15);
      text << "worst-case search memory " << one.bytes << " bytes (1 worker x 202 paths of up to K = 64 rows of M = 512"
           << " floats, " << one.bytesPerPath << " bytes each) exceeds the memory limit of " << c.limit << " bytes";
      EXPECT_EQ(std::string(refused.what()), text.str());
    }
  }
}

// A batch over its limit throws before it searches anything: the callback is
// never called, no output is written, and a handler of std::bad_alloc or of
// zentrik::Error catches it.
TEST(BatchMemoryPlan, ABatchOverItsLimitSearchesNothing) {
  const std::int32_t M = 6, N = 8, count = 3;
  std::vector<float> atoms(static_cast<std::size_t>(M * N));
  for (std::size_t i = 0; i < atoms.size(); ++i) atoms[i] = static_cast<float>((i * 7) % 11) - 5.0f;
  const Dictionary D(DictionaryView::atomAfterAtom(atoms.data(), M, N));
  std::vector<float> Y(static_cast<std::size_t>(M * count), 1.0f);
  std::vector<float> X(static_cast<std::size_t>(N * count), -7.0f);
  const SearchSettings s = settingsOf(2, 3, 2, 200);
  BatchOptions options;
  options.memoryLimit = estimateBatchMemory(s, M, N, 1, count, false, 1).bytes - 1;
  int committed = 0;
  const auto run = [&] {
    recoverBatch(BatchRequest{s, DictionarySource::single(D), VectorsView{Y.data(), M, 1}, count, options,
                              OutputView{X.data(), N, 1}, nullptr,
                              [&committed](const CommittedVector&) { return ++committed > 0; }});
  };
  EXPECT_THROW(run(), std::bad_alloc);
  EXPECT_THROW(run(), Error);
  EXPECT_THROW(run(), MemoryLimitExceeded);
  EXPECT_EQ(committed, 0);
  for (float x : X) EXPECT_EQ(x, -7.0f);
  options.memoryLimit += 1;
  EXPECT_NO_THROW(run());
  EXPECT_EQ(committed, count);
}

TEST(SystemMemoryLimit, IsKnownOnThisMachine) {
  const SystemMemoryLimit limit = systemMemoryLimit();
  EXPECT_GT(limit.bytes, 0);
  EXPECT_NE(limit.source, MemoryLimitSource::None);
}

}  // namespace
}  // namespace zentrik
