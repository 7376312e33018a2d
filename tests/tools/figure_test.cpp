// The figures as a reader of a paper sees them: the phase curves' arrows and
// Wilson bands, the reference-curve hook, the legend texts and placement, and
// the sideways offsets of the K sweep's error bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tools/phase_grid.h"
#include "tools/phase_sweep.h"
#include "tools/svg_plot.h"
#include "tools/sweep.h"
#include "tools/sweep_output.h"
#include "tools/xml_checker.h"

namespace zentrik::tools {
namespace {

// Counts overlapping matches too, since the search resumes one character after each hit. The
// result is unsigned, so where two counts are subtracted below, a drop wraps to a huge number and
// still fails the comparison.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One searched point of a phase table.
struct PhasePointRow {
  // The three texts go into the CSV unquoted, so a comma in one would shift the fields after it.
  // Rows with the same label make up one curve.
  const char* label;
  const char* mode;
  const char* alpha;
  double delta;
  double rho;
  // Vectors recovered exactly, out of `vectors`; their quotient is the rate that the curves
  // follow.
  int exact;
  int vectors;
  // A skipped point writes no counts to the table, and the expected values below take its rate as
  // 0 whatever `exact` and `vectors` say.
  bool skipped = false;
};

std::string text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// A results.csv of a phase sweep at N = 100 with these points.
CsvTable phaseTable(const std::vector<PhasePointRow>& points) {
  // The header comes from the code under test while the rows below are filled by position, so a
  // change in the column order has to be followed here.
  std::string csv = phaseCsvHeader();
  for (const PhasePointRow& p : points) {
    // Rounding rather than truncating keeps a product just under a whole number from losing one.
    // For delta = 0.3 and rho = 0.1, M is 30 and K is 3; the floor of 1 keeps K from becoming 0 at
    // a tiny rho.
    const int M = static_cast<int>(std::lround(p.delta * 100));
    const int K = std::max(1, static_cast<int>(std::lround(p.rho * M)));
    // The fixed fields after alpha are beta 1.25, I 3, B 2, P 200, InitPL 1, Eps 1e-06 and N 100.
    // The legend tests expect these same values in their shared text, so change both together.
    csv += std::string(p.label) + "," + p.mode + "," + p.alpha + ",1.25,3,2,200,1,1e-06,100," + std::to_string(M) +
           "," + std::to_string(K) + "," + text(p.delta) + "," + text(p.rho) + ",";
    // Both branches have to give the same number of fields: the skipped one has an extra comma in
    // place of the one between the two counts.
    if (p.skipped)
      csv += ",,,,,,,,,,,,,1,skipped\n";
    else
      csv += std::to_string(p.vectors) + "," + std::to_string(p.exact) + ",,,,,,,,,,,,1,searched\n";
  }
  return parseCsv(csv, "results.csv");
}

// Where (rho, value) pairs in ascending rho first fall below 1/2, linear
// between the neighbours; the largest rho when they never do, the smallest
// when the first is below already.
double crossingOf(const std::vector<std::pair<double, double>>& values) {
  // Needs at least one pair, as front() of an empty vector is undefined; the caller asserts three
  // before it calls.
  if (values.front().second < 0.5) return values.front().first;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i].second < 0.5) {
      // Here v0 is at least 1/2 and v1 is below it, so the divisor is positive. OMP at delta 0.3
      // has rates 1, 0.6 and 0.1, which gives 0.2 + 0.1 * 0.1 / 0.5 = 0.22.
      const auto [r0, v0] = values[i - 1];
      const auto [r1, v1] = values[i];
      return r0 + (r1 - r0) * (v0 - 0.5) / (v0 - v1);
    }
  return values.back().first;
}

// Two configurations over three deltas: each way a column can end.
const std::vector<PhasePointRow> kMixed = {
    // OMP: crosses at 0.3, falls below at once at 0.5, crosses at 0.7.
    {"OMP", "MUL", "1", 0.3, 0.1, 20, 20},
    {"OMP", "MUL", "1", 0.3, 0.2, 12, 20},
    {"OMP", "MUL", "1", 0.3, 0.3, 2, 20},
    {"OMP", "MUL", "1", 0.5, 0.1, 8, 20},
    {"OMP", "MUL", "1", 0.5, 0.2, 0, 20},
    {"OMP", "MUL", "1", 0.5, 0.3, 0, 20, true},
    {"OMP", "MUL", "1", 0.7, 0.1, 20, 20},
    {"OMP", "MUL", "1", 0.7, 0.2, 10, 20},
    {"OMP", "MUL", "1", 0.7, 0.3, 9, 20},
    // MUL: crosses at 0.3, stays above at 0.5 and 0.7 (0.5 exactly counts as above).
    {"MUL alpha=0.8", "MUL", "0.8", 0.3, 0.1, 20, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.3, 0.2, 15, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.3, 0.3, 5, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.5, 0.1, 20, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.5, 0.2, 19, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.5, 0.3, 14, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.7, 0.1, 20, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.7, 0.2, 20, 20},
    {"MUL alpha=0.8", "MUL", "0.8", 0.7, 0.3, 10, 20},
};

// Works out each curve point and band end again from the raw counts with crossingOf, compares them
// with phaseTransitionCurves, and then checks that the drawn figure carries the same arrows and
// bands.
TEST(PhaseFigure, CurvesEndInAnArrowExactlyWhereTheyDoNotCrossAndBandsFollowTheWilsonBounds) {
  const CsvTable table = phaseTable(kMixed);
  const std::vector<PlotSeries> curves = phaseTransitionCurves(table);
  ASSERT_EQ(curves.size(), 2u);
  // One row per curve, one mark per delta. OMP starts at 8/20 at delta 0.5 and so ends below the
  // range; MUL ends at 14/20 and 10/20 at 0.5 and 0.7, and exactly half still counts as above. OMP
  // at 0.7 reaches half at rho 0.2 but then drops to 9/20, so it is a plain crossing.
  const std::vector<std::vector<PointMark>> marks = {{PointMark::Plain, PointMark::BelowRange, PointMark::Plain},
                                                     {PointMark::Plain, PointMark::AboveRange, PointMark::AboveRange}};
  for (std::size_t c = 0; c < curves.size(); ++c) {
    SCOPED_TRACE(curves[c].label);
    EXPECT_EQ(curves[c].marks, marks[c]);
    // These stop the test before the loop indexes points and bands that are not there.
    ASSERT_EQ(curves[c].points.size(), 3u);
    ASSERT_EQ(curves[c].band.size(), 3u);
    for (std::size_t d = 0; d < 3; ++d) {
      std::vector<std::pair<double, double>> rates, lows, highs;
      for (const PhasePointRow& p : kMixed) {
        // The tolerance absorbs rounding in the computed delta and is far smaller than the 0.2
        // between columns.
        if (curves[c].label != p.label || std::abs(p.delta - (0.3 + 0.2 * static_cast<double>(d))) > 1e-9) continue;
        // A skipped point gets a zero-width interval at 0, so it pulls both bounds below 1/2 just
        // as it does the rate.
        const RateInterval w = p.skipped ? RateInterval{0.0, 0.0} : wilsonInterval(p.exact, p.vectors);
        rates.emplace_back(p.rho, p.skipped ? 0.0 : static_cast<double>(p.exact) / p.vectors);
        lows.emplace_back(p.rho, w.low);
        highs.emplace_back(p.rho, w.high);
      }
      // Guards crossingOf against an empty list, which a changed label or delta would otherwise
      // give it.
      ASSERT_EQ(rates.size(), 3u);
      EXPECT_NEAR(curves[c].points[d].first, 0.3 + 0.2 * static_cast<double>(d), 1e-12);  // nominal delta
      EXPECT_NEAR(curves[c].points[d].second, crossingOf(rates), 1e-12) << d;
      // The band comes from where each bound crosses, not from an interval around the crossing.
      // For OMP at delta 0.5 the rate 8/20 puts the point at the smallest rho, while its upper
      // bound, about 0.61, crosses further up.
      EXPECT_NEAR(curves[c].band[d].first, crossingOf(lows), 1e-12) << d;
      EXPECT_NEAR(curves[c].band[d].second, crossingOf(highs), 1e-12) << d;
      // The lower bound never exceeds the rate, so it falls below 1/2 no later, and the upper
      // bound no earlier. The band therefore encloses the point.
      EXPECT_LE(curves[c].band[d].first, curves[c].points[d].second);
      EXPECT_GE(curves[c].band[d].second, curves[c].points[d].second);
    }
  }

  const auto plots = phasePlots({{"kind", "phase"}}, table);
  // The combined figure comes last in the list; the checks here and in the next test reach it
  // through back().
  ASSERT_EQ(plots.back().first, "phase.svg");
  const std::string& svg = plots.back().second;
  EXPECT_EQ(xmlProblem(svg), "");
  EXPECT_EQ(countOf(svg, "class=\"above-range\""), 2u);
  EXPECT_EQ(countOf(svg, "class=\"below-range\""), 1u);
  EXPECT_EQ(countOf(svg, "class=\"band\""), 2u);  // one polygon per curve
  // The caption explains the arrow once, although two columns end with it.
  EXPECT_EQ(countOf(svg,
                    ">\xE2\x96\xB2: at or above 50% up to the largest \xCF\x81 of the grid: the transition lies "
                    "above it</text>"),
            1u);
  EXPECT_EQ(countOf(svg, ">\xE2\x96\xBC: below 50% at the smallest \xCF\x81 of the grid"), 1u);
  EXPECT_NE(svg.find("bands: where the Wilson 95% bounds cross 50%"), std::string::npos);

  // Every curve crossing inside the grid: no arrow and no caption line for one.
  std::vector<PhasePointRow> crossing;
  // Comparing with 0.5 is exact, because the table holds the same literal. That leaves OMP at 0.3
  // and 0.7, which both cross inside the grid.
  for (const PhasePointRow& p : kMixed)
    if (std::string(p.label) == "OMP" && p.delta != 0.5) crossing.push_back(p);
  const std::string plain = phasePlots({{"kind", "phase"}}, phaseTable(crossing)).back().second;
  EXPECT_EQ(xmlProblem(plain), "");
  // The shared ending of the two class names catches either kind of arrow.
  EXPECT_EQ(countOf(plain, "-range\""), 0u);
  EXPECT_EQ(plain.find("\xE2\x96\xB2"), std::string::npos);
  EXPECT_EQ(plain.find("\xE2\x96\xBC"), std::string::npos);
}

// Draws the same table with and without the extra curve and compares counts, so whatever the
// figure already contains cancels out. The angle brackets in the label check that legend text is
// escaped for XML.
TEST(PhaseFigure, ReferenceCurvesAreDrawnDashedWithoutMarkersAndNamedInTheLegend) {
  const CsvTable table = phaseTable(kMixed);
  const std::string without = phasePlots({{"kind", "phase"}}, table).back().second;
  const std::string with = phasePlots({{"kind", "phase"}}, table,
                                      {referenceCurve("\xE2\x84\x93"
                                                      "1 <theory>",
                                                      {{0.3, 0.15}, {0.5, 0.2}, {0.7, 0.26}})})
                               .back()
                               .second;
  EXPECT_EQ(xmlProblem(with), "");
  EXPECT_EQ(countOf(with,
                    ">\xE2\x84\x93"
                    "1 &lt;theory&gt;</text>"),
            1u);
  EXPECT_EQ(countOf(with, "<polyline ") - countOf(without, "<polyline "), 1u);
  // The curve and its legend line (beside the theoretical l1 curve's own two).
  EXPECT_EQ(countOf(with, "stroke-dasharray=\"7 3 1.5 3\"") - countOf(without, "stroke-dasharray=\"7 3 1.5 3\""), 2u);
  // The three reference points would raise this sum if they were drawn with circle or rectangle
  // markers.
  EXPECT_EQ(countOf(with, "<circle ") + countOf(with, "<rect x"),
            countOf(without, "<circle ") + countOf(without, "<rect x"));
}

// ---- legend texts ---------------------------------------------------------------

struct LegendCase {
  const char* name;
  // Only label, mode and alpha vary between these rows; the remaining parameters are the constants
  // that phaseTable writes.
  std::vector<PhasePointRow> rows;  // one per configuration
  // Expected names, in the order of `rows`.
  std::vector<std::string> legend;
  // Expected line of the parameter values the A* entries have in common; empty when the names stay
  // as the original labels.
  const char* shared;
};

// A value common to the A* entries goes into the shared line, and one that differs goes into the
// names, as alpha 0.8 and 0.6 do in TwoAlphas. Alpha is listed for MUL and beta for ADAP, though
// every row has both columns. A label of the user's own is kept, and two entries that would both
// become "A* MUL" keep their labels.
TEST(FigureLegend, NamesTheAlgorithmAndOnlyTheParametersThatDiffer) {
  const LegendCase cases[] = {
      {"OneEach",
       {{"OMP", "MUL", "1", 0.5, 0.1, 1, 1},
        {"MUL alpha=0.8 I=3 B=2 P=200", "MUL", "0.8", 0.5, 0.1, 1, 1},
        {"ADAP beta=1.25", "ADAP", "0.8", 0.5, 0.1, 1, 1}},
       {"OMP", "A* MUL", "A* ADAP"},
       "A*: \xCE\xB1 = 0.8 (MUL), \xCE\xB2 = 1.25 (ADAP), I = 3, B = 2, P = 200, InitPL = 1, Eps = 1e-06"},
      {"TwoAlphas",
       {{"OMP", "MUL", "1", 0.5, 0.1, 1, 1},
        {"MUL alpha=0.8", "MUL", "0.8", 0.5, 0.1, 1, 1},
        {"MUL alpha=0.6", "MUL", "0.6", 0.5, 0.1, 1, 1},
        {"ADAPMUL", "ADAPMUL", "0.6", 0.5, 0.1, 1, 1}},
       {"OMP", "A* MUL, \xCE\xB1 = 0.8", "A* MUL, \xCE\xB1 = 0.6", "A* ADAPMUL, \xCE\xB1 = 0.6"},
       "A*: I = 3, B = 2, P = 200, InitPL = 1, Eps = 1e-06"},
      {"OwnLabelsStay",
       {{"OMP", "MUL", "1", 0.5, 0.1, 1, 1},
        {"<MUL> & co", "MUL", "0.8", 0.5, 0.1, 1, 1},
        {"ADAP beta=1.25", "ADAP", "0.8", 0.5, 0.1, 1, 1}},
       {"OMP", "<MUL> & co", "A* ADAP"},
       "A*: \xCE\xB2 = 1.25 (ADAP), I = 3, B = 2, P = 200, InitPL = 1, Eps = 1e-06"},
      {"TwoThatWouldReadTheSame",
       {{"MUL alpha=0.8", "MUL", "0.8", 0.5, 0.1, 1, 1}, {"MUL alpha=0.8 P=200", "MUL", "0.8", 0.5, 0.1, 1, 1}},
       {"MUL alpha=0.8", "MUL alpha=0.8 P=200"},
       ""},
  };
  for (const LegendCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> labels;
    for (const PhasePointRow& row : c.rows) labels.push_back(row.label);
    const LegendNames names = legendNames(phaseTable(c.rows), labels);
    EXPECT_EQ(names.legend, c.legend);
    EXPECT_EQ(names.shared, c.shared);
  }
}

// ---- legend placement, error-bar offsets ----------------------------------------

// The x of each vertical error bar in the rate plot's bar group.
std::vector<double> barXs(const std::string& svg, double* top, double* bottom) {
  std::vector<double> xs;
  // Matches the group's opening tag literally. If it is missing, both positions are npos, the loop
  // does not run and the caller's count check fails on the empty result.
  const std::size_t start = svg.find("<g clip-path=\"url(#plot-area)\" stroke-width=\"1\">");
  const std::size_t end = svg.find("</g>", start);
  *top = 1e9;
  *bottom = -1e9;
  for (std::size_t at = svg.find("<line x1=\"", start); at < end; at = svg.find("<line x1=\"", at + 1)) {
    double x1, y1, x2, y2;
    // Relies on the attribute order x1, y1, x2, y2; a line written otherwise is passed over.
    if (std::sscanf(svg.c_str() + at, "<line x1=\"%lf\" y1=\"%lf\" x2=\"%lf\" y2=\"%lf\"", &x1, &y1, &x2, &y2) != 4)
      continue;
    *top = std::min({*top, y1, y2});
    *bottom = std::max({*bottom, y1, y2});
    // Horizontal lines such as the caps widen the top and bottom extent above but are not returned
    // as bars.
    if (x1 == x2) xs.push_back(x1);
  }
  return xs;
}

// The hardest layout for the offsets: four curves with the same 21 x values, all at the very top
// of the axis, so bars could collide with each other, with the next x's group or with the frame.
TEST(RatePlot, BarsOfCurvesSharingAnXStayApartAndInsideTheFrame) {
  PlotSpec layout;
  layout.yMin = 0.0;
  layout.yMax = 100.0;
  layout.dodge = true;
  std::vector<PlotSeries> series;
  for (int k = 0; k < 4; ++k) {
    PlotSeries s;
    s.label = "curve " + std::to_string(k);
    // From 10 to 50 in steps of 2 gives 21 positions, hence 4 * 21 = 84 bars.
    for (int x = 10; x <= 50; x += 2) {
      s.points.emplace_back(x, 100.0);
      s.ranges.emplace_back(92.0, 100.0);
    }
    series.push_back(s);
  }
  const std::string svg = renderLinePlot(layout, series);
  EXPECT_EQ(xmlProblem(svg), "");
  double top = 0, bottom = 0;
  std::vector<double> xs = barXs(svg, &top, &bottom);
  ASSERT_EQ(xs.size(), 4u * 21u);
  std::sort(xs.begin(), xs.end());
  // Sorting mixes the curves, so this also checks the gap between the last bar at one x and the
  // first at the next.
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 5.0) << i;  // caps are 5 px wide
  // SVG y grows downwards, so `top` is the smallest y and has to be larger than the frame's upper
  // edge at 66.
  EXPECT_GT(top, 66.0 + 5.0);  // 100% lies inside the frame, caps and all
  // The frame runs from 80 to 80 + 690 = 770; 3 px leaves room for half of a 5 px cap.
  EXPECT_GE(xs.front(), 80.0 + 3.0);
  EXPECT_LE(xs.back(), 80.0 + 690.0 - 3.0);

  // Without dodge the bars of curves at the same x coincide.
  layout.dodge = false;
  xs = barXs(renderLinePlot(layout, series), &top, &bottom);
  // The set merges equal positions, so 84 bars shrink to 21 only if the four at each x lie exactly
  // on top of each other.
  EXPECT_EQ(std::set<double>(xs.begin(), xs.end()).size(), 21u);
}

// The cases also fix the order of preference: top right wins when free, then top left, then bottom
// right. With the 10 px inset, y = 398 means a box 440 - 10 - 398 = 32 px high, the same amount by
// which the figure grows when the legend moves below.
TEST(LinePlot, LegendTakesAFreeCornerOrGoesBelowThePlot) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    const char* corner;  // the legend box's "x=... y=..." or empty: under the plot
  };
  // The plot area is x 80 ... 770, y 66 ... 440; a legend of one short label
  // is 10 px inside a corner.
  const Case cases[] = {
      {"FallingCurveLeavesTopRight", {{0, 1}, {1, 0}}, "x=\"687.48\" y=\"76.00\""},
      {"RisingCurveLeavesTopLeft", {{0, 0}, {1, 1}}, "x=\"90.00\" y=\"76.00\""},
      {"ValleyLeavesTheBottom", {{0, 1}, {0.5, 1}, {0.5, 0.5}, {1, 1}}, "x=\"687.48\" y=\"398.00\""},
      {"ZigzagEverywhere", {{0, 0}, {0.05, 1}, {0.1, 0}, {0.9, 0}, {0.95, 1}, {1, 0}, {1, 1}, {0, 1}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotSpec layout;
    const std::string svg = renderLinePlot(layout, {{"data", c.points}});
    EXPECT_EQ(xmlProblem(svg), "");
    // Only the box inside the plot area is looked for by this opacity; a legend under the plot has
    // none.
    const std::size_t box = svg.find("fill-opacity=\"0.9\"");
    if (*c.corner) {
      ASSERT_NE(box, std::string::npos);
      // Searches backwards from the opacity attribute to the start of the tag, since x and y come
      // before it.
      EXPECT_NE(svg.rfind(std::string("<rect ") + c.corner, box), std::string::npos) << svg.substr(box - 80, 90);
      EXPECT_NE(svg.find("height=\"500.00\""), std::string::npos);
    } else {
      EXPECT_EQ(box, std::string::npos);
      EXPECT_NE(svg.find("height=\"532.00\""), std::string::npos);  // one legend row under the plot
      EXPECT_NE(svg.find(">data</text>"), std::string::npos);
    }
  }
}

// A K sweep's table draws the median NMSE, with the interquartile band where
// the table has the quartiles (tables written before them: the median alone).
TEST(KSweepFigure, MedianWithTheInterquartileBandAndTablesWithoutQuartiles) {
  // The last three fields are the median, lower and upper quartile: 1e-12, 1e-14 and 1e-10 at K =
  // 2. OMP rows carry I, B and P of 1, which must not show up in the shared A* line.
  const std::string header = sweepCsvHeader();
  std::string csv = header;
  for (const char* label : {"OMP", "MUL alpha=0.8"})
    for (int K : {2, 4, 6})
      csv += std::string(label) + "," + std::to_string(K) + ",10,7,0.7,0.01,1e-05,3,0,3,0,0,1,40,20,MUL," +
             (std::string(label) == "OMP" ? "1" : "0.8") + ",1.25," +
             (std::string(label) == "OMP" ? "1,1,1" : "3,2,200") + ",1,1e-06,0.4,0.9,1e-" + std::to_string(10 + K) +
             ",1e-" + std::to_string(12 + K) + ",1e-" + std::to_string(8 + K) + "\n";
  const auto plots = sweepPlots({{"kind", "K"}}, parseCsv(csv, "results.csv"));
  ASSERT_EQ(plots.size(), 2u);
  for (const auto& [name, svg] : plots) {
    SCOPED_TRACE(name);
    EXPECT_EQ(xmlProblem(svg), "");
    EXPECT_EQ(countOf(svg, ">OMP</text>"), 1u);
    EXPECT_EQ(countOf(svg, ">A* MUL</text>"), 1u);
    EXPECT_EQ(countOf(svg, ">A*: \xCE\xB1 = 0.8 (MUL), I = 3, B = 2, P = 200, InitPL = 1, Eps = 1e-06</text>"), 1u);
  }
  const std::string& nmse = plots[1].second;
  EXPECT_EQ(countOf(nmse, "class=\"band\""), 2u);
  EXPECT_NE(nmse.find(">Median NMSE with the interquartile range</text>"), std::string::npos);
  EXPECT_NE(nmse.find(">median NMSE (log scale)</text>"), std::string::npos);
  EXPECT_EQ(countOf(plots[0].second, "class=\"band\""), 0u);

  // Without the last two columns.
  std::string old;
  // Cuts the two quartile fields from every line, the header included. Each line has to end in a
  // line feed: without one, `end` would be npos and `at` would wrap back to 0.
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = csv.find('\n', at);
    std::string line = csv.substr(at, end - at);
    for (int cut = 0; cut < 2; ++cut) line.erase(line.rfind(','));
    old += line + "\n";
    at = end + 1;
  }
  const auto oldPlots = sweepPlots({{"kind", "K"}}, parseCsv(old, "results.csv"));
  // The first plot has to be byte for byte the same, as it does not depend on the quartiles.
  EXPECT_EQ(oldPlots[0].second, plots[0].second);
  EXPECT_EQ(countOf(oldPlots[1].second, "class=\"band\""), 0u);
  EXPECT_NE(oldPlots[1].second.find(">Median normalized mean squared error</text>"), std::string::npos);
  // One line per configuration is left, so the medians are still drawn without the band.
  EXPECT_EQ(countOf(oldPlots[1].second, "<polyline "), 2u);
}

}  // namespace
}  // namespace zentrik::tools
