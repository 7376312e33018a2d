// The bundled example (examples/gaussian): the run the README promises, byte
// for byte, and its data files being exactly what the zentrik-gen command in
// its Config.txt writes.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

const std::string kExample = std::string(ZENTRIK_SOURCE_DIR) + "/examples/gaussian";
const char* const kFiles[] = {"Config.txt", "dict.bin", "meas.bin", "target.bin"};

const char kConsole[] = R"(Reading parameters from Config.txt...
Reading a single dictionary : dict.bin is successfully read
Reading measurement vectors : meas.bin is successfully read
Reading sparse target vectors : target.bin is successfully read

Initializing Zentrik...
   Max. Non-zero components (K): 10
   Error Tolerance for termination (Eps): 1e-06
   Signal length (N):128
   No observations (M):64
   No Initial Branches (I):3
   No Branches per Extension (B): 2
   No Maximum Paths in Stack (P): 200
   Auxiliary Function Type: Multiplicative
   Alpha: 0.8

Running Zentrik.....

Reconstruction finished, reconstructed vectors written in rec.bin


RECONSTRUCTION RESULTS:
   No. Total Vectors: 100
   Average Normalized Mean Squared Error: 4.15601e-14

   No. Exactly Reconstructed Vectors: 100
   Exact Reconstruction Rate: %100
   A* Search Analysis Results: 
      Total Time: # sec.
      Statistics per vector:
         Average Time: # sec.
         No. Iterations: 10.68
         No. Added Branches: 13.36
         No. Replaced Branches: 9.69
         No. Equivalent Branches: 1.31
         No. Ignored Branches: 0

)";

// The result file's lines end in CR LF (see zt::withCarriageReturns).
const char kResultFile[] = R"(ALGORITHM PARAMETERS: 
   Max. Non-zero components (K): 10
   Error Tolerance for termination (Eps): 1e-06
   Signal length (N):128
   No observations (M):64
   No Initial Branches (I):3
   No Branches per Extension (B): 2
   No Maximum Paths in Stack (P): 200
   Auxiliary Function Type: Multiplicative
   Alpha: 0.8

Reconstruction successful, reconstructed vectors written in rec.bin

RECONSTRUCTION RESULTS:
   No. Total Vectors: 100
   Average Normalized Mean Squared Error: 4.15601e-14
   No. Exactly Reconstructed Vectors: 100
   Exact Reconstruction Rate: %100
   A* Search Analysis Results: 
      Total Time: # sec.
      Statistics per vector:
         Average Time: # sec.
         No. Iterations: 10.68
         No. Added Branches: 13.36
         No. Replaced Branches: 9.69
         No. Equivalent Branches: 1.31
         No. Ignored Branches: 0
)";

TEST(BundledExample, RecoversEveryVectorExactly) {
  // A copy, so that the run writes nothing into the source tree.
  zt::TempDir dir;
  for (const char* name : kFiles) dir.write(name, zt::readFile(kExample + "/" + name));
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    const zt::RunResult run = zt::runZentrik({"-nW", "-c", "Config.txt", "-j", threads}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(zt::maskTimes(run.out), kConsole);
    EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), zt::withCarriageReturns(kResultFile));
  }
}

#if defined(ZENTRIK_GEN_BINARY)
// zentrik-gen computes its own logarithm instead of calling the C library's,
// so the same command writes the same bytes on every IEEE 754 platform.
TEST(BundledExample, FilesAreWhatTheGeneratorCommandWrites) {
  zt::TempDir dir;
  const zt::RunResult gen = zt::runProgram(
      ZENTRIK_GEN_BINARY,
      {"--N", "128", "--M", "64", "--K", "10", "--count", "100", "--seed", "1", "--relocatable", "--out", dir.path()},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string bundled = zt::readFile(kExample + "/" + name);
    ASSERT_FALSE(bundled.empty());
    EXPECT_TRUE(dir.read(name) == bundled) << "examples/gaussian/" << name << " differs from what zentrik-gen writes";
  }
}
#endif

}  // namespace
