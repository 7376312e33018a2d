// The distributed run's messages: what goes in comes out bit for bit, and a
// cut or corrupted message is refused rather than read past its end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mpi/wire.h"

namespace {

using namespace zentrik;

// Comparing the copied bits tells -0 from +0 and lets a NaN equal itself. Plain float equality
// does neither, so it could not show that a value came through unchanged.
std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

wire::VectorResult sampleResult() {
  wire::VectorResult r;
  // The values sit where a sparse packer can go wrong. -0.0f equals 0 by value but must still
  // travel, NaN is unequal even to itself, and the +0 entries at the start, middle and end must
  // come back although they are never sent. Entries 1, 2, 4 and 5 are the ones that travel.
  r.x = {0.0f, -0.0f, 1.5f, 0.0f, std::numeric_limits<float>::quiet_NaN(), -2.25e-30f, 0.0f};
  r.outcome.iterations = 7;
  r.outcome.added = 12;
  r.outcome.replaced = 2;
  r.outcome.equivalent = 1;
  r.outcome.ignored = 3;
  r.outcome.seconds = 0.125;
  r.outcome.residualNorm = 0.5f;
  r.outcome.measurementNorm = 3.25f;
  r.outcome.nonzeros = 4;
  r.outcome.stop = StopReason::NoOpenPath;
  r.outcome.unsearchable = Unsearchable::NonFiniteCoefficients;
  r.outcome.solverStatus = 3;
  return r;
}

TEST(Wire, ResultRoundTripKeepsEveryBit) {
  const wire::VectorResult sent = sampleResult();
  wire::Writer out;
  wire::packResult(out, 41, sent);
  // Sparse: only the entries that are not +0 travel (4 of 7 here).
  EXPECT_EQ(out.buffer().size(), 4u + 4 * 9 + 8 + 4 + 4 + 4 + 4 * 8 + 4);

  wire::Reader in(out.buffer().data(), out.buffer().size());
  std::int32_t vector = -1;
  wire::VectorResult got;
  got.x.assign(3, 9.0f);  // stale contents are replaced
  // The receiver starts out marked as failed, so the check at the end proves that unpacking a
  // successful result clears the flag rather than leaving it alone.
  got.failed = true;
  // The 7 is the number of atoms the receiver expects. It has to match the sender's length,
  // because the entries that were left out are filled back in up to that size.
  ASSERT_TRUE(wire::unpackResult(in, 7, vector, got));
  // unpackResult can succeed with bytes still unread, so the caller checks for the end itself.
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(vector, 41);
  ASSERT_EQ(got.x.size(), sent.x.size());
  for (std::size_t k = 0; k < sent.x.size(); ++k) EXPECT_EQ(bitsOf(got.x[k]), bitsOf(sent.x[k])) << k;
  EXPECT_EQ(got.outcome.iterations, 7);
  EXPECT_EQ(got.outcome.added, 12);
  EXPECT_EQ(got.outcome.replaced, 2);
  EXPECT_EQ(got.outcome.equivalent, 1);
  EXPECT_EQ(got.outcome.ignored, 3);
  EXPECT_EQ(got.outcome.seconds, 0.125);
  EXPECT_EQ(got.outcome.residualNorm, 0.5f);
  EXPECT_EQ(got.outcome.measurementNorm, 3.25f);
  EXPECT_EQ(got.outcome.nonzeros, 4);
  EXPECT_EQ(got.outcome.stop, StopReason::NoOpenPath);
  EXPECT_EQ(got.outcome.unsearchable, Unsearchable::NonFiniteCoefficients);
  EXPECT_EQ(got.outcome.solverStatus, 3);
  EXPECT_FALSE(got.failed);
}

// The other algorithms' stop reasons travel; a value past the last is refused.
TEST(Wire, EveryStopReasonTravelsAndNoOther) {
  // The loop runs one step beyond SolverFailed, and that extra value is the one that must be
  // refused. SolverFailed therefore has to stay the last enumerator: a reason added after it would
  // turn the extra step into a legal value.
  for (int stop = 0; stop <= static_cast<int>(StopReason::SolverFailed) + 1; ++stop) {
    wire::VectorResult sent = sampleResult();
    sent.outcome.stop = static_cast<StopReason>(stop);
    wire::Writer out;
    wire::packResult(out, 2, sent);
    wire::Reader in(out.buffer().data(), out.buffer().size());
    std::int32_t vector = -1;
    wire::VectorResult got;
    const bool known = stop <= static_cast<int>(StopReason::SolverFailed);
    EXPECT_EQ(known, wire::unpackResult(in, 7, vector, got)) << stop;
    // After a refusal the contents of got are not looked at; only the return value counts.
    if (known) { EXPECT_EQ(got.outcome.stop, sent.outcome.stop) << stop; }
  }
}

TEST(Wire, SearchThatThrewTravelsWithItsError) {
  wire::VectorResult sent;
  sent.x.assign(5, 0.0f);
  sent.failed = true;
  sent.outOfMemory = true;
  // The number is larger than 2^32 (4294967296), so a byte count squeezed into 32 bits on the way
  // would come back different.
  sent.bytes = 123456789012;
  // The length is given because the text holds a zero byte: 10 characters, a newline, the zero and
  // "tail" make 16. Without it the string would end after the newline, at 11 characters, and the
  // test would no longer cover embedded zeros.
  sent.detail = std::string("path state\n\0tail", 16);
  wire::Writer out;
  wire::packResult(out, 3, sent);
  wire::Reader in(out.buffer().data(), out.buffer().size());
  std::int32_t vector = -1;
  wire::VectorResult got;
  ASSERT_TRUE(wire::unpackResult(in, 5, vector, got));
  EXPECT_TRUE(in.atEnd());
  EXPECT_TRUE(got.failed);
  EXPECT_TRUE(got.outOfMemory);
  EXPECT_EQ(got.bytes, 123456789012);
  EXPECT_EQ(got.detail, sent.detail);
  // All five entries are +0, so none of them travels and the vector is rebuilt from the expected
  // size alone.
  EXPECT_EQ(got.x, std::vector<float>(5, 0.0f));
}

TEST(Wire, CutOrCorruptedResultsAreRefused) {
  wire::Writer out;
  wire::packResult(out, 41, sampleResult());
  const std::vector<unsigned char> whole = out.buffer();
  // Tries each proper prefix, from the empty message to one byte short of the whole.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    wire::Reader in(whole.data(), size);
    std::int32_t vector = -1;
    wire::VectorResult got;
    // A cut counts as noticed when either half fails: the unpacking itself, or the check that the
    // reader stands exactly at the end.
    EXPECT_FALSE(wire::unpackResult(in, 7, vector, got) && in.atEnd()) << "cut at " << size;
  }
  // An entry index past N, and more entries than N.
  for (std::int32_t N : {4, 3}) {
    // The message carries entries 1, 2, 4 and 5. With N = 4 the count of four still fits but index
    // 4 is out of range; with N = 3 the count alone is already too large.
    wire::Reader in(whole.data(), whole.size());
    std::int32_t vector = -1;
    wire::VectorResult got;
    EXPECT_FALSE(wire::unpackResult(in, N, vector, got)) << N;
  }
}

TEST(Wire, SettingsRoundTripAndRefuseShortOrLongMessages) {
  // The integer fields all hold different values, so two fields swapped between packing and
  // unpacking would show up below.
  wire::RunSettings s;
  s.search.K = 30;
  s.search.I = 4;
  s.search.B = 3;
  s.search.P = 150;
  s.search.initialPathLength = 2;
  s.search.epsilon = 1e-5f;
  s.search.alpha = 0.7f;
  s.search.beta = 1.5f;
  s.search.mode = CostMode::AdaptiveMultiplicative;
  s.search.algorithm = Algorithm::CoSaMP;
  s.search.maxIterations = 17;
  s.N = 256;
  s.M = 100;
  s.perVectorDictionary = 1;
  wire::Writer out;
  wire::packSettings(out, s);
  {
    wire::Reader in(out.buffer().data(), out.buffer().size());
    wire::RunSettings got;
    ASSERT_TRUE(wire::unpackSettings(in, got));
    EXPECT_EQ(got.search.K, 30);
    EXPECT_EQ(got.search.I, 4);
    EXPECT_EQ(got.search.B, 3);
    EXPECT_EQ(got.search.P, 150);
    EXPECT_EQ(got.search.initialPathLength, 2);
    EXPECT_EQ(got.search.epsilon, 1e-5f);
    EXPECT_EQ(got.search.alpha, 0.7f);
    EXPECT_EQ(got.search.beta, 1.5f);
    EXPECT_EQ(got.search.mode, CostMode::AdaptiveMultiplicative);
    EXPECT_EQ(got.search.algorithm, Algorithm::CoSaMP);
    EXPECT_EQ(got.search.maxIterations, 17);
    EXPECT_EQ(got.N, 256);
    EXPECT_EQ(got.M, 100);
    EXPECT_EQ(got.perVectorDictionary, 1);
  }
  {
    wire::Reader in(out.buffer().data(), out.buffer().size() - 1);
    wire::RunSettings got;
    EXPECT_FALSE(wire::unpackSettings(in, got));
  }
  // Makes the same message four bytes too long. This has to come last: it changes the buffer the
  // two blocks above read, and growing may move the bytes their readers were given. Unlike
  // unpackResult, unpackSettings refuses leftover bytes itself.
  out.i32(0);
  wire::Reader in(out.buffer().data(), out.buffer().size());
  wire::RunSettings got;
  EXPECT_FALSE(wire::unpackSettings(in, got));
}

}  // namespace
