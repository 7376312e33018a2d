// Messages that quote what the user gave: cut to 40 bytes, control and other
// non-ASCII bytes escaped; configuration files that are no small text file
// refused before they are read; seeds and sweep ranges out of range named so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/shown_text.h"
#include "test_support.h"

namespace {

// Each row is compared byte for byte, so the table also pins the form of an escape: a backslash,
// an x and two upper-case hex digits. Bytes above 0x7F are escaped one at a time, so the two-byte
// UTF-8 é becomes \xC3\xA9.
TEST(ShownToken, CutsAtFortyBytesAndEscapesWhatIsNotPrintable) {
  struct Case {
    std::string text, shown;
  };
  const std::string forty(40, 'a');
  // The limit counts input bytes, not the characters shown. In the last row 39 letters and \x01
  // fill the 40 bytes and come out as 43 characters, and "zz" is what the dots stand for. The row
  // with a NUL passes its length, 7, because a plain literal would end at that NUL.
  const Case cases[] = {
      {"", ""},
      {"MUL", "MUL"},
      {forty, forty},
      {forty + "b", forty + "..."},
      {std::string("\x1b[2J") + "x", "\\x1B[2Jx"},
      {std::string("a\tb\r\n\0c", 7), "a\\x09b\\x0D\\x0A\\x00c"},
      {"caf\xc3\xa9\x7f", "caf\\xC3\\xA9\\x7F"},
      {std::string(39, 'a') + "\x01" + "zz", std::string(39, 'a') + "\\x01..."},
  };
  for (const Case& c : cases) EXPECT_EQ(zentrik::shownToken(c.text), c.shown) << c.text;
}

TEST(ConfigMessages, QuoteValuesCutAndEscaped) {
  struct Case {
    const char* key;
    std::string value;
    std::string line;
  };
  // 62 bytes: the cut keeps the 9 and 39 of the x, so the \x01 at the end never reaches the
  // message. The second case is short and tests the escapes instead.
  const std::string longValue = "9" + std::string(60, 'x') + "\x01";
  const Case cases[] = {
      {"K", longValue,
       "Invalid K in config file: 9" + std::string(39, 'x') + "... (accepted: 1 to 6, not above M or N)"},
      {"myAuxiliaryFunctionMode", "MU\x1b[1mL",
       "Invalid myAuxiliaryFunctionMode in config file: MU\\x1B[1mL (should be ADAP, MUL or ADAPMUL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
    dir.write("Config.txt", zt::configText({{c.key, c.value}}));
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // Comparing the whole output also shows that the run stops at the bad value. The console line
    // ends in \n, the same line in result.txt in \r\n.
    EXPECT_EQ(run.out, "Reading parameters from Config.txt...\n" + c.line + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("result.txt"), c.line + "\r\n");
  }
  zt::TempDir dir;
  // This directory holds no Config.txt and no "Reading parameters" line is expected, so the thread
  // count must be refused before the configuration is looked for.
  const zt::RunResult threads = zt::runZentrik({"-j", "\x1b]0;x\x07"}, dir.path());
  EXPECT_EQ(threads.status, 1);
  EXPECT_EQ(threads.out, "Invalid number of threads: \\x1B]0;x\\x07\n");
}

TEST(ConfigFile, ThatIsNoSmallTextFileIsRefusedUnread) {
  zt::TempDir dir;
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(dir.file("pipe.ini").c_str(), 0644), 0);
  ASSERT_EQ(truncate(dir.file("big.ini").c_str(), 0), -1);  // not there yet
  dir.write("big.ini", "");
  // truncate does not create a file, hence the empty write before it. It then extends the file
  // with zero bytes to 16777217, one more than the limit.
  ASSERT_EQ(truncate(dir.file("big.ini").c_str(), 16 * 1024 * 1024 + 1), 0);
  struct Case {
    const char* name;
    std::string out;
  };
  const Case cases[] = {
      {"/dev/zero", "Config file /dev/zero is not a regular file\n"},
      {"pipe.ini", "Config file pipe.ini is not a regular file\n"},
      {"big.ini", "Config file big.ini is larger than 16 MiB\n"},
  };
  for (const Case& c : cases) {
    const zt::RunResult run = zt::runZentrik({"-nW", "-c", c.name}, dir.path());
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "") << c.name;
  }
  // 16 MiB itself is still read (and found to hold no keys).
  ASSERT_EQ(truncate(dir.file("big.ini").c_str(), 16 * 1024 * 1024), 0);
  const zt::RunResult run = zt::runZentrik({"-nW", "-c", "big.ini"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Reading parameters from big.ini...\nInitialization Failed - Config file cannot be read!\n"
            "Missing key: Zentrik_Parameters/alpha\n");
}

#if defined(ZENTRIK_GEN_BINARY) && defined(ZENTRIK_SWEEP_BINARY)
TEST(ToolMessages, SeedsAndSparsitiesOutOfRangeAreNamed) {
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The list ends in --seed so that the lambda below can append the value under test to its own
  // copy.
  const std::vector<std::string> gen = {"--N", "8", "--M", "6", "--K", "2", "--count", "2", "--out", "o", "--seed"};
  auto seed = [&gen](const char* value) {
    std::vector<std::string> args = gen;
    args.push_back(value);
    return args;
  };
  const std::string tryHelp = "Try 'zentrik-gen --help' for more information.\n";
  // The largest seed, 2^64 - 1, is accepted and the next number refused; -1 must be reported, not
  // wrapped round to that largest seed. The upper K of the sweep is 2^31, one more than a 32-bit
  // int holds.
  const Case cases[] = {
      {ZENTRIK_GEN_BINARY, seed("-1"), 2,
       "zentrik-gen: --seed: '-1' is negative (expected 0 to 18446744073709551615)\n" + tryHelp},
      {ZENTRIK_GEN_BINARY, seed("18446744073709551616"), 2,
       "zentrik-gen: --seed: '18446744073709551616' is out of range (expected 0 to 18446744073709551615)\n" + tryHelp},
      {ZENTRIK_GEN_BINARY, seed("12x"), 2,
       "zentrik-gen: --seed: '12x' is not a whole number (expected 0 to 18446744073709551615)\n" + tryHelp},
      {ZENTRIK_GEN_BINARY, seed("18446744073709551615"), 0, ""},
      {ZENTRIK_SWEEP_BINARY,
       {"--K", "3:2147483648", "--out", "s"},
       1,
       "zentrik-sweep: --K 3:2147483648: '2147483648' is out of range (K up to 1000000000)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    zt::TempDir dir;
    const zt::RunResult run = zt::runProgram(c.binary, c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // "o" is the generator's --out, so a refused seed must leave no output behind.
    EXPECT_EQ(dir.exists("o"), c.status == 0);
  }
}
#endif

}  // namespace
