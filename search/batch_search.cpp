/*
 * Keeps several searches in step on one thread, so that one scoring pass serves them all. Each
 * round gathers one residual from each lane that still has a vector, scores them together, then
 * expands those lanes. The per-round lists run in parallel: one index means the same lane in all
 * four.
 */
#include "search/batch_search.h"

#include "numerics/invariant.h"
#include "numerics/sized_allocation.h"

namespace zentrik {

InterleavedSearch::Lane::Lane(const SearchSettings& s, const DictionaryTables& dictionary)
    : problem(s.K, dictionary.columns.rows(), dictionary.columns.cols(), s.epsilon, s.initialPathLength),
      engine(s, dictionary.columns.rows()) {
  setDictionary(problem, dictionary);
  engine.setProblem(&problem);
}

InterleavedSearch::InterleavedSearch(const SearchSettings& settings, const DictionaryTables& dictionary, int lanes) {
  ZENTRIK_ASSERT(lanes >= 1 && lanes <= kMaxScoreBatch);
  const std::size_t count = static_cast<std::size_t>(lanes);
  sizedReserve(lanes_, count);
  // Held by pointer: the engine is given the address of the problem beside it, so a lane must not
  // move.
  for (int r = 0; r < lanes; ++r)
    lanes_.push_back(sizedAllocation(static_cast<std::int64_t>(sizeof(Lane)),
                                     [&] { return std::make_unique<Lane>(settings, dictionary); }));
  sizedReserve(residuals_, count);
  sizedReserve(scores_, count);
  sizedReserve(summaries_, count);
  sizedReserve(round_, count);
}

void InterleavedSearch::searchVectors(std::int32_t count, const Begin& begin, const End& end) {
  failed_ = -1;
  std::int32_t current = -1;  // the vector of the lane at work
  std::int32_t next = 0;
  // Gives the lane the next vector that has iterations to run; vectors whose
  // search cannot start are handed back at once.
  auto start = [&](int l) {
    Lane& lane = *lanes_[static_cast<std::size_t>(l)];
    lane.vector = -1;
    while (next < count) {
      const std::int32_t i = next++;
      current = i;
      if (begin(l, i) && lane.engine.beginRun()) {
        lane.vector = i;
        return;
      }
      end(l, i, false);
    }
  };
  try {
    for (int l = 0; l < lanes(); ++l) start(l);
    for (;;) {
      round_.clear();
      residuals_.clear();
      scores_.clear();
      summaries_.clear();
      for (int l = 0; l < lanes(); ++l) {
        Lane& lane = *lanes_[static_cast<std::size_t>(l)];
        // Loops because a newly started vector may also end before it needs scores. With 2 lanes
        // and 3 vectors, lane 0 finishing vector 0 takes vector 2 into this same round.
        while (lane.vector >= 0) {
          current = lane.vector;
          if (const float* residual = lane.engine.nextResidual()) {
            round_.push_back(&lane);
            residuals_.push_back(residual);
            scores_.push_back(lane.engine.scoreBuffer());
            summaries_.push_back(lane.engine.scoreSummary());
            break;
          }
          // Must precede start(), whose begin hook readies the lane for another vector.
          end(l, lane.vector, true);
          start(l);
        }
      }
      // A lane stays idle only once the vectors have run out, so an empty round means all are
      // finished.
      if (round_.empty()) return;
      // A throw from the shared pass is charged to the round's first vector.
      current = round_[0]->vector;
      computeAtomScoresBatch(round_[0]->problem, static_cast<int>(round_.size()), residuals_.data(), scores_.data(),
                             summaries_.data());
      for (Lane* lane : round_) {
        current = lane->vector;
        lane->engine.expandScored();
      }
    }
  } catch (...) {
    failed_ = current;
    throw;
  }
}

}  // namespace zentrik
