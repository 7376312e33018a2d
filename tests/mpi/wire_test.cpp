// The distributed run's messages: what goes in comes out bit for bit, and a
// cut or corrupted message is refused rather than read past its end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mpi/wire.h"

namespace {

using namespace zentrik;

std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

SearchSlot sampleSlot() {
  SearchSlot slot;
  slot.reconstruction = {0.0f, -0.0f, 1.5f, 0.0f, std::numeric_limits<float>::quiet_NaN(), -2.25e-30f, 0.0f};
  slot.statistics.iterations = 7;
  slot.statistics.equivalent = 1;
  slot.statistics.added = 12;
  slot.statistics.ignored = 3;
  slot.statistics.replaced = 2;
  slot.seconds = 0.125;
  slot.initialized = true;
  slot.messages = std::string("engine note\n\0tail", 17);
  return slot;
}

TEST(Wire, ResultRoundTripKeepsEveryBit) {
  const SearchSlot sent = sampleSlot();
  wire::Writer out;
  wire::packResult(out, 41, sent);
  // Sparse: only the entries that are not +0 travel (4 of 7 here).
  EXPECT_EQ(out.buffer().size(), 4u * 2 + 4 * 5 + 8 + 4 + 4 * 8 + 4 + 17);

  wire::Reader in(out.buffer().data(), out.buffer().size());
  std::int32_t vector = -1;
  SearchSlot got;
  got.reconstruction.assign(3, 9.0f);  // stale contents are replaced
  ASSERT_TRUE(wire::unpackResult(in, 7, vector, got));
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(vector, 41);
  ASSERT_EQ(got.reconstruction.size(), sent.reconstruction.size());
  for (std::size_t k = 0; k < sent.reconstruction.size(); ++k)
    EXPECT_EQ(bitsOf(got.reconstruction[k]), bitsOf(sent.reconstruction[k])) << k;
  EXPECT_EQ(got.statistics.iterations, 7);
  EXPECT_EQ(got.statistics.equivalent, 1);
  EXPECT_EQ(got.statistics.added, 12);
  EXPECT_EQ(got.statistics.ignored, 3);
  EXPECT_EQ(got.statistics.replaced, 2);
  EXPECT_EQ(got.seconds, 0.125);
  EXPECT_TRUE(got.initialized);
  EXPECT_EQ(got.messages, sent.messages);
}

TEST(Wire, VectorThatCouldNotBeSearchedTravelsWithoutEntries) {
  SearchSlot sent;
  sent.initialized = false;
  wire::Writer out;
  wire::packResult(out, 3, sent);
  wire::Reader in(out.buffer().data(), out.buffer().size());
  std::int32_t vector = -1;
  SearchSlot got;
  got.initialized = true;
  ASSERT_TRUE(wire::unpackResult(in, 5, vector, got));
  EXPECT_FALSE(got.initialized);
  EXPECT_EQ(got.reconstruction, std::vector<float>(5, 0.0f));
  EXPECT_EQ(got.messages, "");
}

TEST(Wire, CutOrCorruptedResultsAreRefused) {
  wire::Writer out;
  wire::packResult(out, 41, sampleSlot());
  const std::vector<unsigned char> whole = out.buffer();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    wire::Reader in(whole.data(), size);
    std::int32_t vector = -1;
    SearchSlot got;
    EXPECT_FALSE(wire::unpackResult(in, 7, vector, got) && in.atEnd()) << "cut at " << size;
  }
  // An entry index past N, and more entries than N.
  for (std::int32_t N : {4, 3}) {
    wire::Reader in(whole.data(), whole.size());
    std::int32_t vector = -1;
    SearchSlot got;
    EXPECT_FALSE(wire::unpackResult(in, N, vector, got)) << N;
  }
}

TEST(Wire, SettingsRoundTripAndRefuseShortOrLongMessages) {
  wire::RunSettings s;
  s.K = 30; s.N = 256; s.M = 100; s.initialPathLength = 2; s.initialBranches = 3; s.branchesPerExtension = 2;
  s.maxPaths = 200; s.mode = 2; s.epsilon = 1e-6f; s.alpha = 0.8f; s.beta = 1.25f; s.multiDictionary = 1;
  wire::Writer out;
  wire::packSettings(out, s);
  {
    wire::Reader in(out.buffer().data(), out.buffer().size());
    wire::RunSettings got;
    ASSERT_TRUE(wire::unpackSettings(in, got));
    EXPECT_EQ(std::memcmp(&got, &s, sizeof s), 0);
  }
  {
    wire::Reader in(out.buffer().data(), out.buffer().size() - 1);
    wire::RunSettings got;
    EXPECT_FALSE(wire::unpackSettings(in, got));
  }
  out.i32(0);
  wire::Reader in(out.buffer().data(), out.buffer().size());
  wire::RunSettings got;
  EXPECT_FALSE(wire::unpackSettings(in, got));
}

}  // namespace
