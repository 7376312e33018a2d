// Text taken from a .npy header reaches the console and the result file only
// escaped: a crafted key or dtype cannot set a terminal's title or colours,
// nor print a NUL.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// A version 1.0 .npy file whose header dictionary is `dict` and holds no data.
std::string npyWithHeader(const std::string& dict) {
  std::string header = dict;
  const std::size_t unpadded = 10 + header.size() + 1;
  header.append((64 - unpadded % 64) % 64, ' ');
  header.push_back('\n');
  std::string bytes("\x93NUMPY\x01\x00", 8);
  bytes.push_back(static_cast<char>(header.size() & 0xff));
  bytes.push_back(static_cast<char>(header.size() >> 8));
  return bytes + header;
}

TEST(NpyHeaderText, IsShownEscapedOnTheConsoleAndInTheResultFile) {
  struct Case {
    const char* name;
    std::string dict;
    std::string reason;  // after "Error reading dict.npy: "
  };
  const Case cases[] = {
      {"terminal controls in a key", "{'\x1b]0;PWNED\x07\x1b[31m': 1, }",
       "malformed NumPy header (unexpected key '\\x1B]0;PWNED\\x07\\x1B[31m')"},
      {"a NUL in a key", std::string("{'a\0b': 1, }", 12), "malformed NumPy header (unexpected key 'a\\x00b')"},
      {"terminal controls in the dtype", "{'descr': '\x1b[2J<f4', 'fortran_order': False, 'shape': (6, 8), }",
       "dtype \\x1B[2J<f4 found, float32 or float64 ('<f4', '>f4', '<f8' or '>f8') expected"},
  };
  const zt::Problem p = zt::makeProblem(8, 6, 3, 2, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write("dict.npy", npyWithHeader(c.dict));
    dir.write("Config.txt", zt::configText({{"DictFileName", "dict.npy"}}));
    const zt::RunResult run = zt::runZentrik({"-nW", "-c", "Config.txt"}, dir.path());
    const std::string line = "Error reading dict.npy: " + c.reason;
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(line + "\nInitialization Failed!...\nTerminating...\n\n", run.err);
    const std::string result = dir.read("result.txt");
    EXPECT_NE(std::string::npos, result.find(line + "\r\n")) << result;
  }
}

}  // namespace
