// recoverBatch asks its interrupt callback between vectors on any thread
// count, ends with Interrupted when told, and what it committed before that
// is what a complete batch gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "search/recovery_internal.h"
#include "zentrik/recovery.h"

namespace {

// Runs one fixed random batch twice for each parameter set. The first run's callback never asks to
// stop, and its output becomes the reference; the second run's callback asks to stop from its
// tenth call on. The stopped output must equal the reference up to the committed count and still
// hold its fill value after it. The callbacks count in plain integers, so the test relies on their
// calls not overlapping.
constexpr std::int32_t kN = 48, kM = 24, kCount = 300;

struct Data {
  std::vector<float> atoms = std::vector<float>(static_cast<std::size_t>(kN) * kM);
  std::vector<float> y = std::vector<float>(static_cast<std::size_t>(kCount) * kM);
};

Data randomData() {
  Data d;
  // The fixed seed makes every parameter set search the same data. The atoms are drawn before the
  // vectors, so changing kN or kM also changes y.
  std::mt19937 engine(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (float& v : d.atoms) v = normal(engine);
  for (float& v : d.y) v = normal(engine);
  return d;
}

struct InterruptCase {
  int threads;
  bool singlePath;  // I = B = P = 1: several vectors searched per pass
  zentrik::SideBySide side = zentrik::SideBySide::Auto;
};

zentrik::BatchResult run(const Data& d, const InterruptCase& c, const std::function<bool()>& interrupted,
                         std::vector<float>& x) {
  zentrik::SearchSettings settings;
  settings.K = 4;
  // This replaces the whole settings object, so the 4 has to be passed again to keep K the same on
  // both routes.
  if (c.singlePath) settings = zentrik::ompSettings(4);
  const zentrik::Dictionary dictionary(zentrik::DictionaryView::atomAfterAtom(d.atoms.data(), kM, kN));
  zentrik::VectorsView Y;
  Y.data = d.y.data();
  Y.vectorStride = kM;
  zentrik::OutputView out;
  out.data = x.data();
  out.vectorStride = kN;
  zentrik::BatchOptions options;
  options.threads = c.threads;
  options.interrupted = interrupted;
  return zentrik::recoverBatch(zentrik::BatchRequest{settings, zentrik::DictionarySource::single(dictionary), Y, kCount,
                                                     options, out, nullptr, nullptr});
}

class BatchInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(BatchInterrupt, StopsWhenToldAndKeepsWhatItCommitted) {
  const Data d = randomData();
  // Set before both runs, so the reference and the stopped batch are searched in the same mode.
  zentrik::setSideBySide(GetParam().side);
  std::vector<float> full(static_cast<std::size_t>(kCount) * kN, 0.0f);
  std::int64_t asked = 0;
  const zentrik::BatchResult complete = run(
      d, GetParam(), [&asked]() { return ++asked < 0; }, full);
  ASSERT_EQ(complete.end, zentrik::BatchEnd::Complete);
  ASSERT_EQ(complete.committed, kCount);
  // Asked at least once per vector, however fast the workers keep up.
  EXPECT_GE(asked, kCount);

  // Unwritten entries need a value of their own: with K = 4 most of a vector's 48 coefficients are
  // zero, so a fill of 0 could not show that nothing was written.
  const std::vector<float> unset(static_cast<std::size_t>(kCount) * kN, -1.0f);
  std::vector<float> part = unset;
  std::int64_t calls = 0;
  const zentrik::BatchResult stopped = run(
      d, GetParam(), [&calls]() { return ++calls >= 10; }, part);
  EXPECT_EQ(stopped.end, zentrik::BatchEnd::Interrupted);
  // Only nine calls return false, and each vector needs one. With 9 committed, done is 9 * 48 =
  // 432: entries 0 to 431 must match full, and the rest stay -1.
  ASSERT_LT(stopped.committed, 10);
  const std::size_t done = static_cast<std::size_t>(stopped.committed) * kN;
  zentrik::setSideBySide(zentrik::SideBySide::Auto);
  for (std::size_t i = 0; i < part.size(); ++i) ASSERT_EQ(part[i], i < done ? full[i] : -1.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, BatchInterrupt,
                         ::testing::Values(InterruptCase{1, false}, InterruptCase{3, false}, InterruptCase{1, true},
                                           InterruptCase{3, true}, InterruptCase{1, false, zentrik::SideBySide::Always},
                                           InterruptCase{3, false, zentrik::SideBySide::Always}),
                         [](const ::testing::TestParamInfo<InterruptCase>& param) {
                           return std::to_string(param.param.threads) + "_threads" +
                                  (param.param.singlePath ? "_single_path" : "") +
                                  (param.param.side == zentrik::SideBySide::Always ? "_side_by_side" : "");
                         });

}  // namespace
