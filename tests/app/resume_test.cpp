// --resume: a run cut short (its files cut back as a kill leaves them, a
// vector written whole or not at all, the stats row perhaps one behind) and
// then resumed ends with the files of a run never interrupted, apart from the
// time lines and the seconds column; files that do not belong together are
// refused and left as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kN = 24;
constexpr int kCount = 41;

using zt::isTextName;
using zt::maskSeconds;
using zt::maskTimes;

struct Fixture {
  bool perVector;
  bool targets;
  const char* reconstruction;
};

// One dictionary: the data of seed 300; per vector: seeds 301 on.
void writeFixture(const zt::TempDir& dir, const Fixture& f) {
  zt::writeSearchFixture(dir, {"dict.bin", "meas.bin", "target.bin", f.reconstruction}, kCount, f.perVector, f.targets,
                         300);
}

// The first `vectors` whole vectors of a reconstructed-vectors file, and
// `extra` bytes of the next one.
std::string firstVectors(const std::string& file, bool text, int vectors, std::size_t extra) {
  std::size_t end = 0;
  if (text) {
    for (int v = 0; v < vectors; ++v) end = file.find('\n', end) + 1;
  } else {
    end = static_cast<std::size_t>(vectors) * kN * 4;
  }
  return file.substr(0, std::min(file.size(), end + extra));
}

// The "# config" line, the header and `rows` rows, and a row cut short.
std::string firstRows(const std::string& csv, int rows, bool partialRow) {
  std::size_t end = 0;
  for (int l = 0; l < rows + 2; ++l) end = csv.find('\n', end) + 1;
  return csv.substr(0, end) + (partialRow ? csv.substr(end, 9) : "");
}

struct Complete {
  std::string reconstruction, result, stats, out;
};

Complete runComplete(const zt::TempDir& dir, const Fixture& f) {
  const zt::RunResult run = zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return {dir.read(f.reconstruction), dir.read("result.txt"), dir.read("stats.csv"), run.out};
}

struct Cut {
  const char* name;
  int vectors;        // whole vectors left in the reconstructed-vectors file
  std::size_t extra;  // bytes of the next vector left behind
  int rows;           // rows left in the stats file
  bool partialRow;
};

const Cut kCuts[] = {
    {"Nothing", 0, 0, 0, false},     {"PartOfAVector", 7, 13, 7, true},        {"StatsRowBehind", 13, 0, 12, false},
    {"AtTheDots", 20, 0, 20, false}, {"Everything", kCount, 0, kCount, false},
};

const Fixture kFixtures[] = {
    {false, true, "rec.bin"},
    {false, true, "rec.txt"},
    {true, true, "rec.bin"},
    {false, false, "rec.txt"},
};

TEST(Resume, FinishesWithTheFilesOfAnUninterruptedRun) {
  for (const Fixture& f : kFixtures) {
    for (const Cut& cut : kCuts) {
      SCOPED_TRACE(std::string(f.reconstruction) + (f.perVector ? " per vector" : "") +
                   (f.targets ? "" : " no targets") + ", cut " + cut.name);
      zt::TempDir dir;
      writeFixture(dir, f);
      const Complete complete = runComplete(dir, f);
      ASSERT_EQ(complete.stats.compare(0, 9, "# config "), 0) << complete.stats;
      dir.write(f.reconstruction,
                firstVectors(complete.reconstruction, isTextName(f.reconstruction), cut.vectors, cut.extra));
      dir.write("stats.csv", firstRows(complete.stats, cut.rows, cut.partialRow));
      dir.write("result.txt", "the interrupted run's result file\r\n");

      const zt::RunResult resumed = zt::runZentrik({"-nW", "--stats", "stats.csv", "--resume"}, dir.path());
      EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      EXPECT_NE(resumed.out.find("Resuming after " + std::to_string(std::min(cut.vectors, cut.rows)) + " of " +
                                 std::to_string(kCount) + " vectors (" + f.reconstruction + ", stats.csv)\n"),
                std::string::npos)
          << resumed.out;
      EXPECT_EQ(dir.read(f.reconstruction), complete.reconstruction);
      EXPECT_EQ(maskTimes(dir.read("result.txt")), maskTimes(complete.result));
      EXPECT_EQ(maskSeconds(dir.read("stats.csv")), maskSeconds(complete.stats));
    }
  }
}

// A stats file of the layout before the support and relative_error columns:
// the header and every row cut to their first 13 columns (the "# config" line
// is the same).
std::string thirteenColumns(const std::string& stats) {
  std::string out;
  for (std::size_t start = 0; start < stats.size();) {
    const std::size_t end = stats.find('\n', start);
    std::string line = stats.substr(start, end - start);
    if (line.compare(0, 2, "# ") != 0) {
      std::size_t comma = 0;
      for (int c = 0; c < 13 && comma != std::string::npos; ++c) comma = line.find(',', comma + (c > 0 ? 1 : 0));
      if (comma != std::string::npos) line.erase(comma);
    }
    out += line + "\n";
    start = end + 1;
  }
  return out;
}

// A file written by the version before the scale-free columns is continued
// in its own 13-column layout: the rows of an uninterrupted run of that
// version, every row with the same columns.
TEST(Resume, ContinuesAStatsFileOfTheLayoutBeforeTheScaleFreeColumnsInThatLayout) {
  for (const Fixture& f : kFixtures) {
    if (!f.targets) continue;
    for (const Cut& cut : kCuts) {
      SCOPED_TRACE(std::string(f.reconstruction) + (f.perVector ? " per vector" : "") + ", cut " + cut.name);
      zt::TempDir dir;
      writeFixture(dir, f);
      const Complete complete = runComplete(dir, f);
      const std::string old = thirteenColumns(complete.stats);
      ASSERT_NE(old.find("\nvector,iterations,added,replaced,equivalent,ignored,seconds,residual_norm,"
                         "relative_residual,nonzeros,stop_reason,nmse,exact\n0,"),
                std::string::npos)
          << old;
      dir.write(f.reconstruction,
                firstVectors(complete.reconstruction, isTextName(f.reconstruction), cut.vectors, cut.extra));
      dir.write("stats.csv", firstRows(old, cut.rows, cut.partialRow));
      dir.write("result.txt", "the interrupted run's result file\r\n");

      const zt::RunResult resumed = zt::runZentrik({"-nW", "--stats", "stats.csv", "--resume"}, dir.path());
      EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      EXPECT_EQ(dir.read(f.reconstruction), complete.reconstruction);
      EXPECT_EQ(maskTimes(dir.read("result.txt")), maskTimes(complete.result));
      EXPECT_EQ(maskSeconds(dir.read("stats.csv")), maskSeconds(old));
    }
  }
  // Its rows are held to that layout: a row of today's in it is refused.
  zt::TempDir dir;
  writeFixture(dir, kFixtures[0]);
  const Complete complete = runComplete(dir, kFixtures[0]);
  std::string mixed = firstRows(thirteenColumns(complete.stats), 3, false);
  mixed += complete.stats.substr(firstRows(complete.stats, 3, false).size());
  dir.write("stats.csv", firstRows(mixed, 5, false));
  dir.write("rec.bin", firstVectors(complete.reconstruction, false, 5, 0));
  const zt::RunResult refused = zt::runZentrik({"-nW", "--stats", "stats.csv", "--resume"}, dir.path());
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("Cannot resume: stats.csv line 6 (vector 3): 15 fields, not 13\n"), std::string::npos)
      << refused.out;
}

// The stats file and binary vectors as a run stopped after ten vectors
// leaves them.
std::string tenRows(const std::string& stats) { return firstRows(stats, 10, false); }
std::string tenVectors(const std::string& reconstruction) { return firstVectors(reconstruction, false, 10, 0); }

TEST(Resume, RefusesFilesThatDoNotBelongTogether) {
  const Fixture f = {false, true, "rec.bin"};
  const struct {
    const char* name;
    std::vector<std::string> extra;  // further arguments of the resumed run
    std::string (*stats)(const std::string& complete);
    std::string (*reconstruction)(const std::string& complete);
    std::string message;
  } cases[] = {
      {"AnotherConfiguration",
       {"--set", "P=6"},
       tenRows,
       tenVectors,
       "Cannot resume: stats.csv belongs to another configuration ("},
      {"NoConfigLine",
       {},
       [](const std::string& s) { return s.substr(s.find('\n') + 1); },
       tenVectors,
       "Cannot resume: stats.csv has no \"# config\" line: it was not written by a run that can be resumed\n"},
      {"CountsDisagree",
       {},
       tenRows,
       [](const std::string& r) { return firstVectors(r, false, 12, 0); },
       "Cannot resume: rec.bin holds 12 whole vectors and stats.csv rows for only 10: they are not of the same run\n"},
      {"StatsAheadOfVectors",
       {},
       tenRows,
       [](const std::string& r) { return firstVectors(r, false, 9, 0); },
       "Cannot resume: rec.bin holds 9 whole vectors, and stats.csv has rows for 10\n"},
      {"OtherColumns",
       {"--set", "ReadTargetVectors=0", "--set", "P=5"},
       tenRows,
       tenVectors,
       "Cannot resume: stats.csv belongs to another configuration ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    writeFixture(dir, f);
    const Complete complete = runComplete(dir, f);
    const std::string stats = c.stats(complete.stats);
    const std::string reconstruction = c.reconstruction(complete.reconstruction);
    dir.write("stats.csv", stats);
    dir.write(f.reconstruction, reconstruction);
    std::vector<std::string> args = {"-nW", "--stats", "stats.csv", "--resume"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const zt::RunResult resumed = zt::runZentrik(args, dir.path());
    EXPECT_EQ(resumed.status, 1);
    EXPECT_NE(resumed.out.find(c.message), std::string::npos) << resumed.out;
    EXPECT_EQ(dir.read("stats.csv"), stats);
    EXPECT_EQ(dir.read(f.reconstruction), reconstruction);
  }
}

TEST(Resume, NeedsAStatsFileToResumeFrom) {
  zt::TempDir dir;
  for (const auto& args : {std::vector<std::string>{"-nW", "--resume"}, std::vector<std::string>{"--resume", "-nW"}}) {
    const zt::RunResult run = zt::runZentrik(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "argument --resume needs --stats with the stats file of the run to continue!\n");
  }
  // One of the two files without the other is refused, and left as it is.
  writeFixture(dir, {false, true, "rec.bin"});
  dir.write("rec.bin", "some bytes");
  const zt::RunResult missing = zt::runZentrik({"-nW", "--resume", "--stats", "none.csv"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Cannot resume: none.csv does not exist, and rec.bin does\n"), std::string::npos)
      << missing.out;
  EXPECT_FALSE(dir.exists("none.csv"));
  EXPECT_EQ(dir.read("rec.bin"), "some bytes");
}

// A requeued job always passes --resume: when its first run never got to
// write anything, the job starts from the beginning, after one line that
// says so, and ends with the files of a run without --resume.
TEST(Resume, WithNeitherFileYetStartsFromTheBeginning) {
  const Fixture f = {false, true, "rec.bin"};
  zt::TempDir dir;
  writeFixture(dir, f);
  const Complete complete = runComplete(dir, f);
  for (const char* name : {"rec.bin", "stats.csv", "result.txt"}) std::remove(dir.file(name).c_str());

  const zt::RunResult run = zt::runZentrik({"-nW", "--stats", "stats.csv", "--resume"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string note = "Nothing to resume: neither rec.bin nor stats.csv exists yet; starting from vector 0\n";
  const std::size_t at = run.out.find(note);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(maskTimes(run.out.substr(0, at) + run.out.substr(at + note.size())), maskTimes(complete.out));
  EXPECT_EQ(dir.read("rec.bin"), complete.reconstruction);
  EXPECT_EQ(maskSeconds(dir.read("stats.csv")), maskSeconds(complete.stats));
  EXPECT_EQ(maskTimes(dir.read("result.txt")), maskTimes(complete.result));
}

}  // namespace

namespace {

// Field `field` of the stats row of `vector` replaced by `value`.
std::string withField(const std::string& csv, int vector, int field, const std::string& value) {
  std::size_t start = 0;
  for (int l = 0; l < vector + 2; ++l) start = csv.find('\n', start) + 1;
  std::size_t from = start;
  for (int f = 0; f < field; ++f) from = csv.find(',', from) + 1;
  const std::size_t to = std::min(csv.find(',', from), csv.find('\n', from));
  return csv.substr(0, from) + value + csv.substr(to);
}

// Files edited by hand or cut by a failing disk: --resume names what is
// wrong, where, and leaves both files as they are.
TEST(Resume, NamesWhatIsWrongWithTheFilesItWouldKeep) {
  const struct {
    const char* name;
    const char* reconstruction;
    std::string (*stats)(const std::string& complete);
    std::string (*vectors)(const std::string& complete);
    std::string message;
  } cases[] = {
      {"UnknownStopReason", "rec.bin", [](const std::string& s) { return withField(tenRows(s), 4, 10, "XX"); },
       tenVectors,
       "Cannot resume: stats.csv line 7 (vector 4): stop_reason 'XX' is not one of eps, K, exhausted, "
       "no-initial-path\n"},
      {"CountThatIsNoNumber", "rec.bin", [](const std::string& s) { return withField(tenRows(s), 2, 1, "1x"); },
       tenVectors, "Cannot resume: stats.csv line 5 (vector 2): iterations '1x' is not a count\n"},
      {"NonzerosAboveK", "rec.bin", [](const std::string& s) { return withField(tenRows(s), 0, 9, "4"); }, tenVectors,
       "Cannot resume: stats.csv line 3 (vector 0): nonzeros '4' is not a count from 0 to K (3)\n"},
      {"NegativeResidual", "rec.bin", [](const std::string& s) { return withField(tenRows(s), 9, 7, "-1"); },
       tenVectors,
       "Cannot resume: stats.csv line 12 (vector 9): residual_norm '-1' is not a finite number, 0 or above\n"},
      {"RowOutOfOrder", "rec.bin", [](const std::string& s) { return withField(tenRows(s), 5, 0, "6"); }, tenVectors,
       "Cannot resume: stats.csv line 8 (vector 5): vector '6' where vector 5 belongs\n"},
      {"VectorEditedInTheMiddle", "rec.bin", tenRows,
       [](const std::string& r) {
         std::string edited = tenVectors(r);
         // Every non-zero entry nudged: the count stays, the error grows.
         for (std::size_t b = 3 * kN * 4; b < 4 * kN * 4; b += 4)
           if (edited.compare(b, 4, std::string(4, '\0')) != 0) edited[b + 2] ^= 0x01;
         return edited;
       },
       "Cannot resume: rec.bin vector 3 does not match stats.csv line 6 (vector 3): its NMSE is "},
      {"SupportThatIsNoFlag", "rec.bin",
       [](const std::string& s) { return withField(firstRows(s, 10, false), 1, 13, "2"); }, tenVectors,
       "Cannot resume: stats.csv line 4 (vector 1): support '2' is not 0 or 1\n"},
      {"RelativeErrorThatIsNoNumber", "rec.bin",
       [](const std::string& s) { return withField(firstRows(s, 10, false), 1, 14, "x"); }, tenVectors,
       "Cannot resume: stats.csv line 4 (vector 1): relative_error 'x' is not a number\n"},
      {"RelativeErrorEdited", "rec.bin",
       [](const std::string& s) { return withField(firstRows(s, 10, false), 2, 14, "0.5"); }, tenVectors,
       "Cannot resume: rec.bin vector 2 does not match stats.csv line 5 (vector 2): its relative error is "},
      {"VectorCutShortBeforeTheRows", "rec.bin", tenRows,
       [](const std::string& r) { return firstVectors(r, false, 7, 50); },
       "Cannot resume: rec.bin ends in the middle of vector 7, and stats.csv has rows for 10\n"},
      {"TextLineShort", "rec.txt", tenRows,
       [](const std::string& r) {
         std::string edited = firstVectors(r, true, 10, 0);
         const std::size_t line2 = edited.find('\n', edited.find('\n') + 1) + 1;
         return edited.substr(0, line2) + "0  0\r\n" + edited.substr(edited.find('\n', line2) + 1);
       },
       "Cannot resume: rec.txt line 3 (vector 2) holds 2 numbers, not N = 24\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = {false, true, c.reconstruction};
    zt::TempDir dir;
    writeFixture(dir, f);
    const Complete complete = runComplete(dir, f);
    const std::string stats = c.stats(complete.stats);
    const std::string reconstruction = c.vectors(complete.reconstruction);
    dir.write("stats.csv", stats);
    dir.write(f.reconstruction, reconstruction);
    const zt::RunResult resumed = zt::runZentrik({"-nW", "--stats", "stats.csv", "--resume"}, dir.path());
    EXPECT_EQ(resumed.status, 1);
    EXPECT_NE(resumed.out.find(c.message), std::string::npos) << resumed.out;
    EXPECT_EQ(dir.read("stats.csv"), stats);
    EXPECT_EQ(dir.read(f.reconstruction), reconstruction);
  }
}

}  // namespace
