// The helpers other tests lean on: a mask that hid too much would let a wrong
// report through every end-to-end comparison.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(TestSupport, MaskTimesReplacesOnlyTheTwoTimeFigures) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"      Total Time: 0.0123 sec.\n         Average Time: 4.1e-05 sec.\n",
       "      Total Time: # sec.\n         Average Time: # sec.\n"},
      {"      Total Time: 1 sec.\r\n", "      Total Time: # sec.\r\n"},
      {"Total Time: 2 sec.Total Time: 3 sec.", "Total Time: # sec.Total Time: # sec."},
      // Not a time line: the figure must be followed by " sec.".
      {"Total Time: 2 seconds\n", "Total Time: 2 seconds\n"},
      {"Total Time: 2 sec\n", "Total Time: 2 sec\n"},
      {"Mean Time: 2 sec.\n", "Mean Time: 2 sec.\n"},
      {"   Exact Reconstructions: 3 sec.\n", "   Exact Reconstructions: 3 sec.\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zt::maskTimes(c.text), c.masked) << c.text;
}

TEST(TestSupport, FigureBetweenTakesTheFirstCompleteFigure) {
  EXPECT_EQ(zt::figureBetween("a: 1.5 sec.\n", "a: ", " sec.\n"), "1.5");
  EXPECT_EQ(zt::figureBetween("a: x y a: 2 sec.\n", "a: ", " sec.\n"), "2");
  EXPECT_EQ(zt::figureBetween("a:  sec.\n", "a: ", " sec.\n"), std::nullopt);
  EXPECT_EQ(zt::figureBetween("b: 1 sec.\n", "a: ", " sec.\n"), std::nullopt);
}

}  // namespace
