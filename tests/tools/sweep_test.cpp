// zentrik-sweep and the sweep behind it: the K range and --search texts, the
// CSV checked against separate zentrik runs on the same problems, results that
// do not depend on --jobs, and well-formed SVG plots.
#if defined(ZENTRIK_SWEEP_BINARY) && defined(ZENTRIK_GEN_BINARY)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/problem_files.h"
#include "tools/search_settings.h"
#include "tools/svg_plot.h"
#include "tools/sweep.h"
#include "tools/tool_error.h"
#include "tools/xml_checker.h"

namespace zentrik::tools {
namespace {

// The plot tests below judge every SVG through xmlProblem, so its own verdicts are pinned here
// first. It returns an empty string for a well-formed document and a description of the problem
// otherwise.
TEST(XmlChecker, AcceptsWellFormedAndRejectsBrokenDocuments) {
  struct Case {
    const char* xml;
    bool good;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<a x=\"1\" y='2'><b/>text &amp; &#8722; &#x41;<!-- c --></a>\n", true},
      {"<svg><g><text>a</text></g></svg>", true},
      {"<a><b></a></b>", false},        // crossed nesting
      {"<a x=1/>", false},              // unquoted attribute
      {"<a x=\"1\" x=\"2\"/>", false},  // repeated attribute
      {"<a>fish & chips</a>", false},   // bare ampersand
      {"<a t=\"x<y\"/>", false},        // < in an attribute
      {"<a>1 < 2</a>", false},          // < in text
      {"<a>&nbsp;</a>", false},         // undefined entity
      {"<a></a><b></b>", false},        // two roots
      {"<a>", false},                   // never closed
      {"<a x=\"1\"y=\"2\"/>", false},   // no space between attributes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // Comparing emptiness with `good` covers both directions: a broken document that passes fails
    // the test just as a good one that is refused does. The streamed text shows which rule was
    // applied.
    EXPECT_EQ(xmlProblem(c.xml).empty(), c.good) << xmlProblem(c.xml);
  }
}

// ---- parsing ------------------------------------------------------------------

TEST(KRange, ParsesFirstLastAndStep) {
  struct Case {
    const char* text;
    std::vector<int> values;
  };
  // The last K is a bound, not necessarily a value: 4:9:4 gives 4 and 8, because 12 lies past 9.
  // Without a step the range goes up by 1, and a lone number is a range of one.
  const Case cases[] = {{"10:20:5", {10, 15, 20}}, {"3:6", {3, 4, 5, 6}}, {"7", {7}}, {"4:9:4", {4, 8}}};
  for (const Case& c : cases) EXPECT_EQ(parseKRange(c.text), c.values) << c.text;
  // Both ends count: (50 - 10) / 2 + 1 = 21 values.
  EXPECT_EQ(parseKRange("10:50:2").size(), 21u);
  // The refused texts cover an empty text, a non-number, a falling range, a first K below 1, a
  // zero step, a fourth field, a fraction and a missing last K.
  for (const char* bad : {"", "a", "10:5", "0:4", "1:5:0", "1:2:3:4", "1.5", "3:", "-2:4"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseKRange(bad), ToolError);
  }
}

TEST(SearchSettingsText, SetsTheKeysGivenAndDefaultsTheRest) {
  // Without a label key the label is put together from the mode and the keys given. The CSV rows
  // and the plot legends carry this text, so a change in its form also breaks the lookups by label
  // further down.
  const LabelledSettings mul = parseSearchSettings("mode=MUL,alpha=0.8,I=3,B=2,P=200");
  EXPECT_EQ(mul.label, "MUL alpha=0.8 I=3 B=2 P=200");
  EXPECT_EQ(mul.settings.mode, CostMode::Multiplicative);
  EXPECT_EQ(mul.settings.alpha, 0.8f);

  // Only mode, beta and P are given here, so the remaining checks on `adap` pin the defaults. The
  // label likewise names the given keys and leaves the defaulted ones out.
  const LabelledSettings adap = parseSearchSettings("mode=ADAP,beta=1.5,P=50");
  EXPECT_EQ(adap.label, "ADAP beta=1.5 P=50");
  EXPECT_EQ(adap.settings.mode, CostMode::Adaptive);
  EXPECT_EQ(adap.settings.beta, 1.5f);
  EXPECT_EQ(adap.settings.P, 50);
  EXPECT_EQ(adap.settings.I, 3);
  EXPECT_EQ(adap.settings.B, 2);
  EXPECT_EQ(adap.settings.alpha, 0.8f);
  EXPECT_EQ(adap.settings.initialPathLength, 1);
  EXPECT_EQ(adap.settings.epsilon, 1e-6f);

  // An explicit label replaces the derived one whole, so none of the other keys show up in it.
  // Spaces and `&` are kept as they are, since the text is split at commas.
  const LabelledSettings named = parseSearchSettings("label=wide & deep,mode=ADAPMUL,InitPL=2,Eps=1e-4,I=10");
  EXPECT_EQ(named.label, "wide & deep");
  EXPECT_EQ(named.settings.mode, CostMode::AdaptiveMultiplicative);
  EXPECT_EQ(named.settings.initialPathLength, 2);
  EXPECT_EQ(named.settings.epsilon, 1e-4f);
  EXPECT_EQ(named.settings.I, 10);
  EXPECT_EQ(named.settings.engine, Engine::Exact);

  const LabelledSettings gram = parseSearchSettings("mode=MUL,engine=gram,P=50");
  EXPECT_EQ(gram.label, "MUL engine=gram P=50");
  EXPECT_EQ(gram.settings.engine, Engine::Gram);

  const LabelledSettings omp = ompSettings();
  EXPECT_EQ(omp.label, "OMP");
  // For positive settings the product is 1 only if each factor is 1: OMP is the search that
  // follows a single path, one atom at a time.
  EXPECT_EQ(omp.settings.I * omp.settings.B * omp.settings.P * omp.settings.initialPathLength, 1);
  EXPECT_EQ(omp.settings.alpha, 1.0f);
  EXPECT_EQ(omp.settings.mode, CostMode::Multiplicative);
}

TEST(SearchSettingsText, RejectsBadTextsNamingTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // K has its own message because it is a known name that may not be set here, while `depth` is
  // not known at all. In `mode=MUL,,I=2` the doubled comma leaves an empty piece between its
  // neighbours, which is reported as ''.
  const Case cases[] = {
      {"mode=FAST", "mode must be ADAP, MUL or ADAPMUL"},
      {"alpha=0", "alpha = 0 is out of range (accepted: a finite number above 0)"},
      {"alpha=fast", "alpha needs a finite number, not 'fast'"},
      {"mode=ADAP,beta=-1", "beta = -1 is out of range (accepted: a finite number, 0 or above)"},
      {"I=0", "I = 0 is out of range (accepted: at least 1)"},
      {"P=1.5", "P needs a whole number, not '1.5'"},
      {"InitPL=3", "InitPL = 3 is out of range (accepted: 1 or 2)"},
      {"K=10", "K is not a search setting"},
      {"depth=3", "unknown key 'depth'"},
      {"engine=fast", "engine must be exact or gram, not 'fast'"},
      {"mode=MUL,,I=2", "'' is not key=value"},
      {"MUL", "'MUL' is not key=value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseSearchSettings(c.text);
      // Reached only if the parser returned without throwing. ADD_FAILURE records the failure and
      // lets the loop go on, so one accepted text does not hide the cases after it.
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
      const std::string what = error.what();
      // rfind with position 0 can match only at the start, so this is a starts-with test: the
      // message has to open by quoting the whole option text back to the user.
      EXPECT_EQ(what.rfind(std::string("--search ") + c.text + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(SweepOptionsCheck, RejectsWhatCannotRun) {
  // Builds options that are valid apart from what a case passes in. The searches go through
  // sweepConfigurations, which puts the OMP baseline ahead of `extra`, so even an empty `extra`
  // leaves one configuration to check.
  auto options = [](std::vector<int> ks, std::vector<LabelledSettings> extra) {
    SweepOptions o;
    o.problem.N = 40;
    o.problem.M = 20;
    o.problem.count = 2;
    o.ks = std::move(ks);
    o.searches = sweepConfigurations(extra);
    return o;
  };
  LabelledSettings twoAtoms = parseSearchSettings("InitPL=2");
  LabelledSettings wide = parseSearchSettings("I=41");
  // Clashes with the baseline that sweepConfigurations adds, not with another --search. Labels
  // have to be unique because results are told apart by them.
  LabelledSettings sameLabel = parseSearchSettings("label=OMP,mode=ADAP");
  struct Case {
    const char* name;
    SweepOptions o;
    const char* message;
  };
  // Each case is just past one limit of N = 40 and M = 20: K 21 against M, and I 41 against N.
  // With K = 1 and 2, InitPL = 2 fails because of the smallest K alone, so the check has to look
  // at every K and not just the largest.
  const Case cases[] = {
      {"K above M", options({5, 21}, {}), "--K 21 exceeds --M 20"},
      {"InitPL above K", options({1, 2}, {twoAtoms}), "InitPL = 2 is out of range (accepted: 1 or 2, not above K)"},
      {"I above N", options({3}, {wide}), "I = 41 is out of range (accepted: 1 to N (40))"},
      {"duplicate label", options({3}, {sameLabel}), "two configurations are labelled 'OMP'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      checkSweepOptions(c.o);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  // The same two-atom search is accepted once the smallest K is 2, which shows that the refusal
  // above came from K = 1 and not from InitPL = 2 itself.
  EXPECT_NO_THROW(checkSweepOptions(options({2, 4}, {twoAtoms})));
}

// ---- the program ---------------------------------------------------------------

zt::RunResult runSweep(const std::vector<std::string>& args, const std::string& workdir) {
  return zt::runProgram(ZENTRIK_SWEEP_BINARY, args, workdir);
}

using CsvRow = std::map<std::string, std::string>;

// Returns one map per data line, keyed by column name, so the tests do not depend on column
// positions. A map sorts its keys, so a caller that needs the file's column order has to ask for
// `header`.
std::vector<CsvRow> parseCsv(const std::string& text, std::vector<std::string>* header = nullptr) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> columns;
  std::vector<CsvRow> rows;
  auto split = [](const std::string& l) {  // the labels used here hold no quotes
    std::vector<std::string> fields;
    // getline yields no field after a trailing comma: `a,b,` splits into two fields, not three. A
    // row with an empty last value would therefore fail the field count below.
    std::stringstream fieldStream(l);
    std::string field;
    while (std::getline(fieldStream, field, ',')) fields.push_back(field);
    return fields;
  };
  std::getline(in, line);
  columns = split(line);
  if (header) *header = columns;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split(line);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The loop below is bounded by both sizes, so a short or long row
    // is still read within range.
    EXPECT_EQ(fields.size(), columns.size()) << line;
    CsvRow row;
    for (std::size_t i = 0; i < fields.size() && i < columns.size(); ++i) row[columns[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The number after `label` in zentrik's report.
double reported(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label << " missing in\n" << out;
  // atof skips leading blanks and stops at the first character that is not part of the number, so
  // units or text after it do no harm. A missing label gives -1, which no count or error in the
  // report can equal.
  return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + label.size());
}

TEST(SweepProgram, RatesMatchSeparateZentrikRunsOnTheSameProblems) {
  zt::TempDir dir;
  const zt::RunResult sweep =
      runSweep({"--N",    "48", "--M",      "24",      "--K",      "3:9:3",    "--count",  "15",
                "--seed", "4",  "--coeffs", "uniform", "--search", "mode=MUL", "--search", "mode=ADAP,I=2,B=3,P=50",
                "--jobs", "2",  "--out",    "out"},
               dir.path());
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_TRUE(sweep.err.empty()) << sweep.err;  // no progress when standard error is not a terminal
  const std::vector<CsvRow> rows = parseCsv(dir.read("out/results.csv"));
  // Three values of K (3, 6 and 9) times three configurations: OMP, which is added without being
  // asked for, and the two --search options.
  ASSERT_EQ(rows.size(), 9u);

  // Keyed by the label the CSV is expected to hold. The settings are parsed from the same texts as
  // on the command line above, so the separate run and the sweep search alike; the two have to be
  // changed together.
  const std::map<std::string, LabelledSettings> settings = {
      {"OMP", ompSettings()},
      {"MUL", parseSearchSettings("mode=MUL")},
      {"ADAP I=2 B=3 P=50", parseSearchSettings("mode=ADAP,I=2,B=3,P=50")}};
  std::set<std::string> labels;
  for (const CsvRow& row : rows) {
    const std::string label = row.at("label");
    const std::string K = row.at("K");
    SCOPED_TRACE(label + " K=" + K);
    // Rows come grouped by configuration, so the size of this set is 1, 2 and then 3 as the loop
    // moves on. The folder name below uses it to keep the problems of different configurations
    // apart: K3_1 for OMP, K3_2 for MUL.
    labels.insert(label);
    ASSERT_EQ(settings.count(label), 1u);

    // The problem_seed column rebuilds the point's problem with zentrik-gen.
    const std::string folder = dir.file("K" + K + "_" + std::to_string(labels.size()));
    const zt::RunResult gen = zt::runProgram(ZENTRIK_GEN_BINARY,
                                             {"--N", "48", "--M", "24", "--K", K, "--count", "15", "--coeffs",
                                              "uniform", "--seed", row.at("problem_seed"), "--out", folder},
                                             dir.path());
    ASSERT_EQ(gen.status, 0) << gen.err;
    // ... and the library writes the same problem for the same K.
    SweepOptions options;
    // These repeat the sweep's command line by hand. K is left out because pointProblemOptions
    // sets it for the point, together with the seed it derives from 4.
    options.problem.N = 48;
    options.problem.M = 24;
    options.problem.count = 15;
    options.problem.seed = 4;
    options.problem.coefficients = CoefficientKind::Uniform;
    const ProblemOptions point = pointProblemOptions(options, std::stoi(K));
    EXPECT_EQ(std::to_string(point.seed), row.at("problem_seed"));
    const Problem problem = generateProblem(point);
    // An exact comparison of floats: the generator program, the library and so the sweep have to
    // draw the very same measurements, otherwise the counts compared below would belong to
    // different problems.
    EXPECT_EQ(zt::readFloats(folder + "/meas.bin"),
              std::vector<float>(problem.measurements.begin(), problem.measurements.end()));

    ProblemFileNames names = problemFileNames(FileFormat::Binary);
    // Prefixes the names in place through pointers, so the configuration file points into this
    // row's folder for its inputs and also for the files zentrik writes. Without it, runs would
    // share files in the working directory.
    for (std::string* name :
         {&names.dictionary, &names.measurements, &names.targets, &names.reconstruction, &names.result})
      *name = folder + "/" + *name;
    zt::writeFile(folder + "/Config.txt", configText(point, settings.at(label).settings, names));
    const zt::RunResult run = zt::runZentrik({"-nW", "-c", folder + "/Config.txt"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const double exact = reported(run.out, "No. Exactly Reconstructed Vectors: ");
    // Counts of vectors are compared exactly, while the averages below get a relative tolerance,
    // as both sides are read back from printed decimals. With 12 of 15 vectors recovered the rate
    // would be 0.8.
    EXPECT_EQ(std::stoi(row.at("exact")), static_cast<int>(exact));
    EXPECT_NEAR(std::stod(row.at("exact_rate")), exact / 15.0, 1e-6);
    const double nmse = reported(run.out, "Average Normalized Mean Squared Error: ");
    EXPECT_NEAR(std::stod(row.at("avg_nmse")), nmse, 1e-5 * nmse + 1e-30);
    const double iterations = reported(run.out, "No. Iterations: ");
    EXPECT_NEAR(std::stod(row.at("avg_iterations")), iterations, 1e-5 * iterations);
    const double replaced = reported(run.out, "No. Replaced Branches: ");
    // The relative part vanishes when no branch was replaced, leaving the absolute 1e-9. The NMSE
    // check above has its 1e-30 for the same case.
    EXPECT_NEAR(std::stod(row.at("avg_replaced")), replaced, 1e-5 * replaced + 1e-9);
  }
  EXPECT_EQ(labels.size(), 3u);
  EXPECT_EQ(rows.front().at("label"), "OMP");  // the baseline comes first
}

// Joins the values in the header's order and drops the named column. The header line itself is not
// part of the result, so two files that differ only in column names compare equal here.
std::string withoutColumn(const std::string& csv, const std::string& column) {
  std::vector<std::string> header;
  const std::vector<CsvRow> rows = parseCsv(csv, &header);
  std::string out;
  for (const CsvRow& row : rows) {
    for (const std::string& name : header)
      if (name != column) out += row.at(name) + ",";
    out += "\n";
  }
  return out;
}

TEST(SweepProgram, ResultsDoNotDependOnTheNumberOfJobs) {
  zt::TempDir dir;
  const std::vector<std::string> base = {"--N",
                                         "40",
                                         "--M",
                                         "20",
                                         "--K",
                                         "2:10:2",
                                         "--count",
                                         "8",
                                         "--seed",
                                         "77",
                                         "--multi",
                                         "--search",
                                         "mode=MUL,alpha=0.9",
                                         "--search",
                                         "mode=ADAPMUL,P=20"};
  for (const char* jobs : {"1", "3"}) {
    std::vector<std::string> args = base;
    // Both runs write to the same temporary directory, under jobs1 and jobs3, so their results can
    // be compared after the loop.
    args.insert(args.end(), {"--jobs", jobs, "--out", std::string("jobs") + jobs});
    const zt::RunResult run = runSweep(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string one = dir.read("jobs1/results.csv");
  // One header line and three configurations at five values of K (2, 4, 6, 8, 10) make 16 lines.
  // This guards the comparison below, which two empty files would also pass.
  ASSERT_EQ(std::count(one.begin(), one.end(), '\n'), 1 + 3 * 5);
  // avg_time_s is measured and differs from run to run; every other column has to match to the
  // last character.
  EXPECT_EQ(withoutColumn(one, "avg_time_s"), withoutColumn(dir.read("jobs3/results.csv"), "avg_time_s"));
  // Compared byte for byte, so nothing that varies with the run, such as a time or the job count,
  // may be drawn in these figures.
  EXPECT_EQ(dir.read("jobs1/exact.svg"), dir.read("jobs3/exact.svg"));
  EXPECT_EQ(dir.read("jobs1/nmse.svg"), dir.read("jobs3/nmse.svg"));
}

TEST(SweepProgram, PlotsAreWellFormedSvgWithACurvePerConfiguration) {
  zt::TempDir dir;
  const zt::RunResult run = runSweep({"--N", "40", "--M", "20", "--K", "2:8:3", "--count", "6", "--search",
                                      "label=<MUL> & co,mode=MUL", "--out", "plots"},
                                     dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"plots/exact.svg", "plots/nmse.svg"}) {
    SCOPED_TRACE(name);
    const std::string svg = dir.read(name);
    EXPECT_EQ(xmlProblem(svg), "");
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find(">OMP</text>"), std::string::npos);
    // Matching from the `>` of the opening tag to `</text>` pins the whole legend entry: escaped
    // once, not twice, and not cut short.
    EXPECT_NE(svg.find(">&lt;MUL&gt; &amp; co</text>"), std::string::npos);
    EXPECT_NE(svg.find("K (non-zeros per vector)"), std::string::npos);
    std::size_t curves = 0;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++curves;
    // One polyline each for OMP and the labelled search. Axes, grid lines or legend samples drawn
    // as polylines would break this count.
    EXPECT_EQ(curves, 2u);
  }
  EXPECT_NE(dir.read("plots/exact.svg").find(">100%</text>"), std::string::npos);
  EXPECT_NE(dir.read("plots/nmse.svg").find("10<tspan"), std::string::npos);  // decade labels
}

TEST(SvgPlot, EscapesTextAndSurvivesGapsZerosAndOneCurve) {
  PlotSpec layout;
  layout.title = "A \"quoted\" <title> & more";
  layout.xLabel = "x's";
  layout.yLabel = "y";
  layout.logY = true;
  // The first curve mixes a zero, which has no logarithm, and a NaN with drawable points. The
  // second is constant, so its own range of y has no height.
  const std::vector<PlotSeries> series = {
      {"zeros & gaps", {{1, 0.0}, {2, 1e-9}, {3, std::nan("")}, {4, 0.5}}},
      {"flat", {{1, 3.0}, {4, 3.0}}},
  };
  const std::string svg = renderLinePlot(layout, series);
  EXPECT_EQ(xmlProblem(svg), "");
  EXPECT_NE(svg.find("A &quot;quoted&quot; &lt;title&gt; &amp; more"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  EXPECT_EQ(renderLinePlot(layout, series), svg);

  PlotSpec linear;
  // A single point gives both axes a range of zero width, where scaling by the range would divide
  // by zero and put `nan` into the coordinates.
  const std::string single = renderLinePlot(linear, {{"one point", {{5, 2.0}}}});
  EXPECT_EQ(xmlProblem(single), "");
  EXPECT_EQ(single.find("nan"), std::string::npos);
  EXPECT_EQ(xmlProblem(renderLinePlot(linear, {})), "");
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A median NMSE (the value nmse.svg draws) of inf (atoms scaled by 1e-20
// give one), 0 (every vector exact) or below 0 (an edited row) has no place
// on the log axis: before, inf made the tick loop endless and no figure was
// written. Those points are left out and the caption says how many; the rate
// plot is as before.
TEST(SweepReplot, LeavesNonFiniteAndNonPositiveNmseOutOfTheLogAxisAndSaysSo) {
  zt::TempDir dir;
  const zt::RunResult run =
      runSweep({"--N", "40", "--M", "20", "--K", "2:6:2", "--count", "4", "--out", "clean"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = dir.read("clean/results.csv");
  std::vector<std::string> lines;
  // The text has to end in a newline: the last line's newline is what brings `at` to csv.size()
  // and ends the loop.
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = csv.find('\n', at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 7u);  // header, OMP and MUL at K = 2, 4, 6
  std::size_t nmseColumn = 0;
  // Counts the commas up to the one in front of the name, which gives the zero-based field index.
  // In `a,b,median_nmse,` the match is at 3; `at` goes 0, 1, 3 and the count ends at 2.
  for (std::size_t at = 0; at < lines[0].find(",median_nmse,"); at = lines[0].find(',', at + 1)) ++nmseColumn;
  ASSERT_EQ(nmseColumn, 25u);

  struct Case {
    const char* name;
    std::map<int, const char*> edits;  // CSV line -> avg_nmse text
    const char* caption;
  };
  const Case cases[] = {
      {"Infinity", {{1, "inf"}}, "1 point left out of the log axis: 1 not a finite number"},
      {"Zero", {{2, "0"}}, "1 point left out of the log axis: 1 at or below 0"},
      {"Negative", {{6, "-1"}}, "1 point left out of the log axis: 1 at or below 0"},
      {"EveryKind",
       {{1, "inf"}, {2, "0"}, {4, "-inf"}, {5, "nan"}, {6, "-1e-30"}},
       "5 points left out of the log axis: 3 not a finite number, 2 at or below 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("edited-") + c.name;
    // A real sweep fills the folder first, because --replot reads the settings file there as well
    // as the CSV. Only then is the CSV replaced.
    ASSERT_EQ(runSweep({"--N", "40", "--M", "20", "--K", "2:6:2", "--count", "4", "--out", folder}, dir.path()).status,
              0);
    std::string edited;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      const auto edit = c.edits.find(static_cast<int>(i));
      if (edit != c.edits.end()) {
        std::size_t start = 0;
        // Each step moves `start` just past the next comma, so after nmseColumn steps it is on the
        // first character of the median_nmse field. The field is replaced up to its closing comma,
        // which exists because the column is not the last.
        for (std::size_t f = 0; f < nmseColumn; ++f) start = line.find(',', start) + 1;
        line = line.substr(0, start) + edit->second + line.substr(line.find(',', start));
      }
      edited += line + "\n";
    }
    dir.write(folder + "/results.csv", edited);
    // Emptied so that the checks below cannot pass on the figure the sweep drew before the edit.
    dir.write(folder + "/nmse.svg", "");
    const zt::RunResult replot = runSweep({"--replot", folder}, dir.path());
    ASSERT_EQ(replot.status, 0) << replot.err;
    EXPECT_EQ(replot.err, "");
    const std::string svg = dir.read(folder + "/nmse.svg");
    EXPECT_EQ(xmlProblem(svg), "");
    EXPECT_EQ(countOf(svg, std::string(">") + c.caption + "</text>"), 1u) << svg;
    // 16 units taller than the 520 of a figure without left-out points, checked at the end: the
    // extra caption line makes room for itself.
    EXPECT_NE(svg.find("height=\"536.00\""), std::string::npos);  // the caption and the shared settings
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    // One marker per point drawn (circles for OMP, squares for MUL), none for
    // those left out.
    int ompLeft = 0, mulLeft = 0;
    for (const auto& edit : c.edits) (edit.first <= 3 ? ompLeft : mulLeft) += 1;
    EXPECT_EQ(countOf(svg, "<circle "), static_cast<std::size_t>(3 - ompLeft + 1));  // + the legend's
    // MUL's marker in the legend is the + 1 here too. For EveryKind this gives 3 - 3 + 1 = 1
    // square, the legend's alone, and 3 - 2 + 1 = 2 circles.
    EXPECT_EQ(countOf(svg, "width=\"6\" height=\"6\""), static_cast<std::size_t>(3 - mulLeft + 1));
    // The edits touch no column the rate plot uses, so it has to come out identical to the clean
    // run's.
    EXPECT_EQ(dir.read(folder + "/exact.svg"), dir.read("clean/exact.svg"));
  }
  // Without such points the figure has no such caption: one line of shared settings.
  const std::string clean = dir.read("clean/nmse.svg");
  EXPECT_EQ(clean.find("left out"), std::string::npos);
  EXPECT_NE(clean.find("height=\"520.00\""), std::string::npos);
}

// Tick generation stays bounded whatever the range: infinite and NaN
// coordinates, spans beyond a double, spans no step resolves.
TEST(SvgPlot, TicksStayBoundedForAbsurdRanges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // huge - (-huge) overflows to infinity, so a step worked out from such a span is infinite as
  // well. At the other end, denorm_min is the smallest positive double and halving it gives 0.
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    bool logY;
    std::vector<std::pair<double, double>> points;
    const char* caption;  // empty: none
  };
  // A NaN in y on a linear axis is a gap in the curve and goes uncounted, whereas a NaN in x, or
  // an infinity in either coordinate, is counted in the caption. The last case leaves no point
  // from which to take a range.
  const Case cases[] = {
      {"InfiniteX", false, {{1, 1}, {inf, 2}, {-inf, 3}}, "2 points left out: 2 not a finite number"},
      {"NaNX", true, {{nan, 1}, {2, 3}}, "1 point left out of the log axis: 1 not a finite number"},
      {"InfiniteYLinear", false, {{1, inf}, {2, -inf}, {3, 1}}, "2 points left out: 2 not a finite number"},
      {"NaNYLinearIsAGap", false, {{1, nan}, {2, 1}}, ""},
      {"XSpanBeyondADouble", false, {{-huge, 1}, {huge, 2}}, ""},
      {"YSpanBeyondADouble", false, {{1, -huge}, {2, huge}}, ""},
      {"DenormalSpan", false, {{0, 0}, {tiny, tiny}}, ""},
      {"LogFromDenormalToHuge", true, {{1, tiny}, {2, huge}}, ""},
      {"OnlyLeftOutOnALogAxis",
       true,
       {{1, 0}, {2, -3}, {3, inf}},
       "3 points left out of the log axis: 1 not a finite number, 2 at or below 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotSpec layout;
    layout.logY = c.logY;
    const std::string svg = renderLinePlot(layout, {{"curve", c.points}});
    EXPECT_EQ(xmlProblem(svg), "");
    // The size stands in for the number of ticks: each one adds text, so a loop that runs away
    // shows up here. The log case spans more than 600 decades, too many to label one by one within
    // sensible bounds.
    EXPECT_LT(svg.size(), 200000u);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    const std::size_t captions = countOf(svg, " left out");
    // `*c.caption` is the first character, which is the terminating zero for an empty caption, so
    // those cases require that no such line is drawn.
    EXPECT_EQ(captions, *c.caption ? 1u : 0u);
    if (*c.caption) { EXPECT_NE(svg.find(std::string(">") + c.caption + "</text>"), std::string::npos) << svg; }
  }
  PlotSpec fixed;  // a fixed linear range given too wide for its ticks
  fixed.yMin = -huge;
  fixed.yMax = huge;
  const std::string svg = renderLinePlot(fixed, {{"curve", {{1, 1}}}});
  EXPECT_EQ(xmlProblem(svg), "");
  EXPECT_LT(svg.size(), 200000u);
}

TEST(SweepProgram, ReportsBadOptionsOnStandardError) {
  zt::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is a prefix of what is printed. For 10:30 it names 30, the largest K, although 21
  // is the first above M.
  const Case cases[] = {
      {{"--M", "20", "--K", "10:30", "--out", "o"}, "zentrik-sweep: --K 30 exceeds --M 20"},
      {{"--K", "5:1", "--out", "o"}, "zentrik-sweep: --K 5:1: the last K is smaller than the first"},
      {{"--K", "5", "--search", "mode=MUL,K=4", "--out", "o"}, "zentrik-sweep: --search mode=MUL,K=4: K is not"},
      {{"--K", "5", "--jobs", "0", "--out", "o"}, "zentrik-sweep: --jobs must be at least 1"},
      {{"--K", "5"}, "zentrik-sweep: --out is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const zt::RunResult run = runSweep(c.args, dir.path());
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Checked after all the cases: options have to be refused before the output folder is created,
  // so a mistyped command leaves nothing behind.
  EXPECT_FALSE(dir.exists("o"));
  // Help and version are answers and not errors: they go to standard output with status 0, and
  // neither needs the otherwise required --out.
  const zt::RunResult help = runSweep({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--search"), std::string::npos);
  const zt::RunResult version = runSweep({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zentrik-sweep ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace zentrik::tools
#endif
