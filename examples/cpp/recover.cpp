// The smallest use of the installed library: a tiny dictionary, one
// measurement, one recovery.
#include <cstdio>

#include <zentrik/recovery.h>

int main() {
  // Four atoms of three entries, as a row-major 3 x 4 array: atoms are columns.
  const float D[3 * 4] = {1, 0, 0, 0.6f, 0, 1, 0, 0.8f, 0, 0, 1, 0};
  const float y[3] = {0, 1.6f, -2};  // 1.6 x atom 1 - 2 x atom 2
  zentrik::SearchSettings settings;
  settings.K = 2;
  zentrik::Dictionary dictionary(zentrik::DictionaryView::rowMajor(D, 3, 4));
  zentrik::Solver solver(settings, dictionary);
  float x[4];
  const zentrik::VectorOutcome outcome = solver.solve(y, x);
  std::printf("x = [%g %g %g %g], %d non-zeros, stopped: %s\n", x[0], x[1], x[2], x[3], outcome.nonzeros,
              zentrik::stopReasonName(outcome.stop));
  return outcome.searched() ? 0 : 1;
}
