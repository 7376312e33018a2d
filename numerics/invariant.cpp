/*
 * Reports a broken internal invariant on stderr, then ends the process.
 */
#include "numerics/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace zentrik {

void assertionFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: internal error: ZENTRIK_ASSERT(%s) failed\n", file, line, condition);
  std::fflush(stderr);
  // Does not return; no destructors or atexit handlers run.
  std::abort();
}

}  // namespace zentrik
