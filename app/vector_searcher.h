#pragma once
// The run loop's view of whoever searches its vectors when that is not the
// calling thread: worker threads of this process, or other processes.
#include <functional>
#include <string>
#include <vector>

#include "io/matrix_files.h"
#include "numerics/float_matrix.h"
#include "search/base_astar.h"

namespace zentrik {

// One vector's search, from whoever ran it to the thread that writes the
// results in order.
struct SearchSlot {
  FloatMatrix ownDictionary;                // per-vector dictionary (pipelined runs)
  const FloatMatrix* dictionary = nullptr;  // to install before the search; null: keep the current one
  std::vector<float> reconstruction;
  SearchStatistics statistics;
  double seconds = 0.0;
  bool initialized = false;
  std::string messages;  // what the engine said, replayed in vector order
  bool dictionaryShort = false;
  MatrixReadStatus dictionaryStatus;
};

// Searches handed-out vectors somewhere else and fills their slots. The run
// loop hands out vector 0, 1, 2, ... in order, at most `window` ahead of the
// one it commits next, and keeps each slot in place until it has committed it.
struct VectorSearcher {
  int window = 1;
  // Starts the search of vector i (its measurement is row i of the builder's
  // measurement vectors; slot.dictionary is set in per-vector dictionary mode).
  std::function<void(int i, SearchSlot& slot)> submit;
  // Returns once vector i's slot is filled: an empty text, or why it never
  // will be (the run stops there with that line).
  std::function<std::string(int i)> wait;
  // No more vectors will be handed out or waited for.
  std::function<void()> finish;
};

}  // namespace zentrik
