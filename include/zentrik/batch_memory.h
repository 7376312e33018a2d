#pragma once
// What a front end needs to judge a batch's memory before it starts: the
// worst case of one open path, and how many searches recoverBatch holds at
// once on a thread.
#include <cstdint>

#include "zentrik/recovery.h"

namespace zentrik {

// Bytes one open path of a search for K atoms of M entries may hold in the
// worst case, where none of its K basis rows is shared with another path:
// K distinct rows, its own residual, row tables and support. -1 on overflow.
std::int64_t pathNodeBytes(std::int64_t K, std::int64_t M);

// How many searches (each with its own open paths) a thread of recoverBatch
// holds at once for these settings, sizes, number of vectors and of worker
// threads (as recoverBatch starts them: at most one per vector).
int searchesPerThread(const SearchSettings& settings, std::int32_t N, std::int32_t M, bool perVectorDictionaries,
                      std::int32_t count, int workers);

}  // namespace zentrik
