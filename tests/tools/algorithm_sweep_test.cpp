// The sweep with the competitors: algo= and the keys each algorithm reads,
// several algorithms side by side on the same problems, BP scored on its K
// largest entries, and the theoretical l1 curve on the phase diagram.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/search_settings.h"
#include "tools/sweep_output.h"
#include "tools/tool_error.h"
#include "tools/xml_checker.h"
#include "zentrik/theory.h"

namespace zentrik::tools {
namespace {

zt::RunResult sweep(const std::vector<std::string>& args, const std::string& workdir) {
  return zt::runProgram(ZENTRIK_SWEEP_BINARY, args, workdir);
}

using Row = std::map<std::string, std::string>;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<Row> rowsOf(const std::string& csv) {
  const CsvTable table = parseCsv(csv, "results.csv");
  std::vector<Row> rows;
  for (const auto& fields : table.rows) {
    Row row;
    for (std::size_t i = 0; i < fields.size(); ++i) row[table.header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

TEST(AlgorithmSearchText, AlgoSetsTheAlgorithmAndLabelsIt) {
  struct Case {
    const char* text;
    Algorithm algorithm;
    const char* label;
    std::int32_t maxIterations;
  } cases[] = {
      {"algo=SP", Algorithm::SubspacePursuit, "SP", 0},
      {"algo=CoSaMP,maxIterations=12", Algorithm::CoSaMP, "CoSaMP maxIterations=12", 12},
      {"algo=IHT,Eps=1e-5", Algorithm::NormalizedIHT, "IHT Eps=1e-5", 0},
      {"algo=BP,label=l1", Algorithm::BasisPursuit, "l1", 0},
      {"algo=best-first,mode=ADAP", Algorithm::BestFirst, "ADAP", 0},
      {"mode=MUL", Algorithm::BestFirst, "MUL", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LabelledSettings s = parseSearchSettings(c.text);
    EXPECT_EQ(s.settings.algorithm, c.algorithm);
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(s.settings.maxIterations, c.maxIterations);
  }
}

TEST(AlgorithmSearchText, KeysAnAlgorithmDoesNotReadAreRefusedByName) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"algo=SP,B=3", "--search algo=SP,B=3: B does not apply to SP (it takes Eps and maxIterations)"},
      {"mode=MUL,algo=CoSaMP",
       "--search mode=MUL,algo=CoSaMP: mode does not apply to CoSaMP (it takes Eps and maxIterations)"},
      {"algo=IHT,alpha=0.5",
       "--search algo=IHT,alpha=0.5: alpha does not apply to IHT (it takes Eps and maxIterations)"},
      {"algo=BP,maxIterations=9",
       "--search algo=BP,maxIterations=9: maxIterations does not apply to BP (it takes Eps only)"},
      {"algo=BP,InitPL=2", "--search algo=BP,InitPL=2: InitPL does not apply to BP (it takes Eps only)"},
      {"maxIterations=-1",
       "--search maxIterations=-1: maxIterations = -1 is out of range (accepted: 0 (no limit) or more)"},
      {"algo=OMP", "--search algo=OMP: algo must be best-first, SP, CoSaMP, IHT or BP, not 'OMP'"},
      {"algo=SP,maxIterations=-1",
       "--search algo=SP,maxIterations=-1: maxIterations = -1 is out of range (accepted: 0 (the default) or above)"},
      {"algo=CoSaMP,Eps=-1",
       "--search algo=CoSaMP,Eps=-1: Eps = -1 is out of range (accepted: a finite number, 0 or above)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseSearchSettings(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) { EXPECT_EQ(std::string(e.what()), c.message); }
  }
}

// SP and BP beside the best-first search on the same problems: their rows,
// their curves, the theoretical curve dashed in the legend and its points in
// l1-theory.csv; SP recovers every vector at rho = 0.1 from delta = 0.5 (at
// delta = 0.25 M is 12 and atoms of unequal norms mislead its first choice).
TEST(AlgorithmSweep, PhaseRunsEveryAlgorithmWithTheTheoreticalCurve) {
  zt::TempDir dir;
  const zt::RunResult run = sweep({"--phase", "--N", "48", "--delta", "0.25:0.75:0.25", "--rho", "0.1:0.5:0.2",
                                   "--count", "6", "--search", "algo=SP", "--search", "algo=BP", "--out", "phase"},
                                  dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Row> rows = rowsOf(dir.read("phase/results.csv"));
  std::map<std::string, int> perLabel;
  std::map<std::string, std::set<std::string>> seeds;  // (delta, rho) -> problem seeds over the configurations
  for (const Row& row : rows) {
    ++perLabel[row.at("label")];
    seeds[row.at("delta") + " " + row.at("rho")].insert(row.at("problem_seed"));
    if (row.at("label") == "SP" && row.at("rho") == "0.1" && row.at("delta") != "0.25") {
      EXPECT_EQ(row.at("exact"), row.at("vectors")) << row.at("delta");
    }
  }
  EXPECT_EQ(perLabel, (std::map<std::string, int>{{"OMP", 9}, {"SP", 9}, {"BP", 9}}));
  for (const auto& [point, s] : seeds) EXPECT_EQ(s.size(), 1u) << point;  // the same problems side by side

  for (const char* name : {"phase.svg", "phase-SP.svg", "phase-BP.svg", "phase-OMP.svg"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.file(std::string("phase/") + name))) << name;
    EXPECT_EQ(xmlProblem(dir.read(std::string("phase/") + name)), "") << name;
  }
  const std::string curves = dir.read("phase/phase.svg");
  for (const char* text : {">OMP</text>", ">SP</text>", ">BP</text>",
                           ">\xE2\x84\x93"
                           "1 theory (Gaussian)</text>"})
    EXPECT_NE(curves.find(text), std::string::npos) << text;
  // The reference line and its legend entry take the reference style; no
  // data curve does.
  std::size_t dashed = 0;
  for (std::size_t at = curves.find("stroke-dasharray=\"7 3 1.5 3\""); at != std::string::npos;
       at = curves.find("stroke-dasharray=\"7 3 1.5 3\"", at + 1))
    ++dashed;
  EXPECT_EQ(dashed, 2u);

  const std::string theory = dir.read("phase/l1-theory.csv");
  ASSERT_EQ(theory.rfind("delta,rho\n", 0), 0u);
  const std::vector<std::string> lines = splitLines(theory);
  ASSERT_EQ(lines.size(), 50u);  // the header and 49 points over the grid's delta range
  char expected[64];
  std::snprintf(expected, sizeof expected, "0.25,%.6g", l1PhaseTransitionRho(0.25));
  EXPECT_EQ(lines[1], expected);
  std::snprintf(expected, sizeof expected, "0.5,%.6g", l1PhaseTransitionRho(0.5));
  EXPECT_EQ(lines[25], expected);
  std::snprintf(expected, sizeof expected, "0.75,%.6g", l1PhaseTransitionRho(0.75));
  EXPECT_EQ(lines[49], expected);

  // A replot gives the same figure and the same curve file.
  std::filesystem::remove(dir.file("phase/phase.svg"));
  std::filesystem::remove(dir.file("phase/l1-theory.csv"));
  const zt::RunResult replot = sweep({"--replot", "phase"}, dir.path());
  ASSERT_EQ(replot.status, 0) << replot.err;
  EXPECT_EQ(dir.read("phase/phase.svg"), curves);
  EXPECT_EQ(dir.read("phase/l1-theory.csv"), theory);
}

// The K sweep takes algo= too; a key that does not apply ends the run before
// any output, naming it.
TEST(AlgorithmSweep, KSweepRunsCompetitorsAndRefusesKeysThatDoNotApply) {
  zt::TempDir dir;
  const zt::RunResult run = sweep({"--N", "64", "--M", "32", "--K", "2:6:2", "--count", "5", "--search", "algo=CoSaMP",
                                   "--search", "algo=IHT,maxIterations=400", "--out", "k"},
                                  dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, int> perLabel;
  for (const Row& row : rowsOf(dir.read("k/results.csv"))) {
    ++perLabel[row.at("label")];
    if (row.at("label") == "CoSaMP") { EXPECT_EQ(row.at("exact"), row.at("vectors")) << row.at("K"); }
  }
  EXPECT_EQ(perLabel, (std::map<std::string, int>{{"OMP", 3}, {"CoSaMP", 3}, {"IHT maxIterations=400", 3}}));

  const zt::RunResult refused =
      sweep({"--N", "64", "--M", "32", "--K", "2", "--search", "algo=SP,P=10", "--out", "bad"}, dir.path());
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.err,
            "zentrik-sweep: --search algo=SP,P=10: P does not apply to SP (it takes Eps and maxIterations)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad")));
}

}  // namespace
}  // namespace zentrik::tools
