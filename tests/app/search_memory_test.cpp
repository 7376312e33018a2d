// The worst case of the search's path state, judged before the first vector:
// a configuration that cannot fit is refused with the estimate, the limit and
// what to lower, before the reconstructions file is touched.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/search_memory.h"
#include "test_support.h"
#include "zentrik/memory.h"
#include "zentrik/recovery.h"

namespace {

// Parameter echo with LF line ends, the common source for the console and file variants below. I =
// 3, B = 2, Eps and Alpha are literals here because the test passes only N, M, K and P to
// zt::configText; a change to those defaults has to be repeated here.
std::string echo(int K, int N, int M, int P) {
  std::ostringstream out;
  out << "   Max. Non-zero components (K): " << K << "\n"
      << "   Error Tolerance for termination (Eps): 1e-06\n"
      << "   Signal length (N):" << N << "\n"
      << "   No observations (M):" << M << "\n"
      << "   No Initial Branches (I):3\n"
      << "   No Branches per Extension (B): 2\n"
      << "   No Maximum Paths in Stack (P): " << P << "\n"
      << "   Auxiliary Function Type: Multiplicative\n"
      << "   Alpha: 0.8\n";
  return out.str();
}

// The entire standard output of a refused run: set-up completes, the echo is printed, and the text
// ends before "Running Zentrik".
std::string consoleUpToTheEcho(int K, int N, int M, int P) {
  return "Reading parameters from Config.txt...\n"
         "Reading a single dictionary : dict.bin is successfully read\n"
         "Reading measurement vectors : meas.bin is successfully read\n"
         "Reading sparse target vectors : target.bin is successfully read\n"
         "\n"
         "Initializing Zentrik...\n" +
         echo(K, N, M, P) + "\n";
}

// Rewrites the echo with CR LF by splitting it at each LF. The title in front and the empty line
// at the end exist in this form only for the result file, so they are added here.
std::string resultFileEcho(int K, int N, int M, int P) {
  std::string text = "ALGORITHM PARAMETERS: \r\n";
  std::istringstream lines(echo(K, N, M, P));
  std::string line;
  while (std::getline(lines, line)) text += line + "\r\n";
  return text + "\r\n";
}

// Brackets the limit from both sides. With K = 2 and M = 6 one search needs at most small bytes: a
// limit of exactly small runs, one byte less is refused, and three workers need three times as
// much. A refused run must leave the echo and the reason in the result file but create no
// reconstruction file.
TEST(SearchMemoryLimit, AWorstCaseAboveTheLimitIsRefusedBeforeTheRun) {
  struct Case {
    const char* name;
    int N, M, K, P;
    std::vector<std::string> options;
    unsigned long long addressSpace;
    int workers;
    const char* limitText;  // null: the run goes ahead
    double limit;
  };
  // Worst case of one search in the small configuration: 38 paths, well below P = 200, so P is not
  // the bound that decides here. The count is written out instead of being taken from the
  // estimator, which lets the exact-limit cases check the estimator's total independently.
  const double small = 38.0 * static_cast<double>(zentrik::pathNodeBytes(2, 6));
  const Case cases[] = {
      {"address space",
       64,
       64,
       32,
       100000000,
       {},
       2ull << 30,
       1,
       "the address-space limit (ulimit -v)",
       static_cast<double>(2ull << 30)},
      {"explicit limit one byte short",
       8,
       6,
       2,
       200,
       {"--max-memory", std::to_string(static_cast<long long>(small) - 1)},
       0,
       1,
       "--max-memory",
       small - 1},
      {"explicit limit for three workers",
       8,
       6,
       2,
       200,
       {"-j", "3", "--max-memory", std::to_string(static_cast<long long>(3 * small) - 1)},
       0,
       3,
       "--max-memory",
       3 * small - 1},
      {"explicit limit just enough",
       8,
       6,
       2,
       200,
       {"--max-memory", std::to_string(static_cast<long long>(small))},
       0,
       1,
       nullptr,
       0},
      // Three vectors on one thread would search two side by side: when only
      // one search's worst case fits, the run keeps to one at a time.
      {"explicit limit below two searches side by side",
       8,
       6,
       2,
       200,
       {"--max-memory", std::to_string(static_cast<long long>(1.5 * small))},
       0,
       1,
       nullptr,
       0},
      {"explicit limit above the address space",
       8,
       6,
       2,
       200,
       {"--max-memory", "999999999999"},
       1ull << 30,
       1,
       nullptr,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef ZENTRIK_SANITIZED
    if (c.addressSpace != 0) continue;  // sanitizers reserve more address space than the cap allows
#endif
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(c.N, c.M, 3, 2, 7));
    dir.write("Config.txt", zt::configText({{"N", std::to_string(c.N)},
                                            {"M", std::to_string(c.M)},
                                            {"K", std::to_string(c.K)},
                                            {"P", std::to_string(c.P)}}));
    zt::ChildSetup setup;
    setup.addressSpaceBytes = c.addressSpace;
    std::vector<std::string> args = {"-nW"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const zt::RunResult run = zt::runProgram(ZENTRIK_BINARY, args, dir.path(), setup);
    if (c.limitText == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      // Three vectors of N four-byte floats, so 96 bytes for N = 8. This shows that the run wrote
      // its full output and did not merely exit with 0.
      EXPECT_EQ(dir.read("rec.bin").size(), static_cast<std::size_t>(3 * c.N * 4));
      continue;
    }
    zentrik::SearchSettings settings;
    settings.K = c.K;
    settings.P = c.P;
    // M comes before N in this call. Fields other than K and P keep their defaults, just as the
    // configuration leaves them unset, so the paths and bytes quoted in the message can be
    // compared with the library's own figures.
    const zentrik::BatchMemoryEstimate need = zentrik::estimateBatchMemory(settings, c.M, c.N, c.workers, 3, false, 1);
    std::ostringstream line;
    // The default precision of 6 would print the byte counts in exponent form, 2147483648 as
    // 2.14748e+09. Fifteen digits keep these whole numbers readable and must match what the
    // program prints.
    line.precision(15);
    line << "Worst-case search memory " << need.bytes << " bytes (" << c.workers
         << (c.workers == 1 ? " worker x " : " workers x ") << need.paths << " paths of up to K = " << c.K
         << " rows of M = " << c.M << " floats, " << need.bytesPerPath << " bytes each) exceeds " << c.limitText
         << " of " << c.limit << " bytes: lower P, K or -j";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, line.str() + "\n");
    EXPECT_EQ(run.out, consoleUpToTheEcho(c.K, c.N, c.M, c.P));
    EXPECT_EQ(dir.read("result.txt"), resultFileEcho(c.K, c.N, c.M, c.P) + line.str() + "\r\n");
    EXPECT_FALSE(dir.exists("rec.bin"));
  }
}

// A limit must consist of digits alone and lie in the stated range: "1e9" and "12x" fail on their
// letters, and the last value has 19 digits where 18 are allowed. The directory holds no
// configuration, and the output is the option's message alone, so the option is judged before any
// file is read.
TEST(SearchMemoryLimit, BadLimitsAreRefusedByName) {
  for (const char* text : {"", "0", "-5", "1e9", "12x", "9999999999999999999"}) {
    SCOPED_TRACE(text);
    zt::TempDir dir;
    const zt::RunResult run = zt::runZentrik({"--max-memory", text}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string("Invalid memory limit: ") + text + " (expected bytes, 1 to 999999999999999999)\n");
  }
  // An option given last, with no value after it, gets a message of its own, unlike the empty
  // string above, which counts as an invalid value.
  zt::TempDir dir;
  const zt::RunResult run = zt::runZentrik({"--max-memory"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "argument --max-memory should be followed by a number of bytes!\n");
}

}  // namespace
