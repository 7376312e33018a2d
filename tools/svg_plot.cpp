/*
 * Builds two kinds of standalone SVG document as strings, a line plot and a heat map, without
 * keeping state between calls. The line plot first settles everything that affects the layout
 * (curve styles, data ranges, axes, sideways offsets, legend place, caption lines) and only then
 * writes markup, because the image height in the opening tag depends on it. The heat map works on
 * a fixed grid of cells and takes its colours, and those of its colour bar, from heatColour. SVG
 * paints in document order, so the order in which both append their groups decides what covers
 * what. Caller text goes through escapeXml on its way into the markup.
 */
#include "tools/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace zentrik::tools {
namespace {

// With the 30 px right margin that renderLinePlot takes off, these sizes leave a frame of 690 by
// 374 px: 800 - 80 - 30 wide and 500 - 66 - 60 high.
constexpr double kPreferredWidth = 800.0;
constexpr double kMinPlotWidth = 480.0;
constexpr double kHeight = 500.0;
constexpr double kLeft = 80.0;
// Room above the frame for the title at y = 26 and the subtitle at y = 46.
constexpr double kTop = 66.0;
// Room below the frame for the tick labels, 19 px under it, and the x axis label at kHeight - 16.
// Captions lie beyond kHeight and enlarge the image instead.
constexpr double kBottom = 60.0;
constexpr double kCharWidth = 7.8;  // generous width of a 13px sans-serif character

// The Okabe-Ito palette, black first and its yellow last (faint on white);
// markers and dash patterns cycle with it, so neighbouring curves differ in
// three ways and stay apart in grey scale.
const char* const kColours[] = {"#000000", "#e69f00", "#0072b2", "#009e73", "#d55e00", "#56b4e9", "#cc79a7", "#f0e442"};
// Must match the cases in marker(). With eight colours and four markers and dashes, the whole
// style repeats from the ninth data curve on.
constexpr int kMarkerKinds = 4;

// Two decimals, a hundredth of a pixel, keep the file small. A value too long for the buffer is
// cut short by snprintf, never written past it.
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// Differences are taken between halves, which stay finite over every pair
// of finite doubles and, being exact scalings, give the same results as the
// plain differences wherever those are finite.
struct Axis {
  // along() divides by hi - lo, so hi must be greater than lo; boundedTicks tests this. On a
  // logarithmic axis lo, hi and step are exponents of ten, not values.
  double lo = 0.0;
  double hi = 1.0;
  double step = 1.0;
  // Where v lies from lo (0) to hi (1).
  double along(double v) const { return (v / 2 - lo / 2) / (hi / 2 - lo / 2); }
  // The number of intervals, which rounding can leave slightly off a whole number; the tick loops
  // therefore round it and draw one tick more than that.
  double steps() const { return (hi / 2 - lo / 2) / (step / 2); }
  // Computed from the index, not by adding step repeatedly, so rounding errors do not build up
  // along the axis.
  double tick(int i) const { return 2 * (lo / 2 + i * (step / 2)); }
};

// A step of 1, 2 or 5 times a power of ten giving at most `maxTicks` intervals.
double niceStep(double range, int maxTicks) {
  // For a range of 94 and 10 ticks raw is 9.4 and magnitude 1; 1, 2 and 5 are too small, so the
  // step is 10. The range must be positive for a usable result.
  const double raw = range / maxTicks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // The tolerance keeps a raw step that rounding left a hair above 2 from being pushed up to 5.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw * (1.0 - 1e-9)) return m * magnitude;
  // Reached when no comparison holds, as when magnitude underflows to 0 for a tiny range;
  // linearAxis then finds the step unusable through boundedTicks.
  return 10.0 * magnitude;
}

// Whether `axis` spans a finite range in at most kMaxTicks steps; a range the
// data never gives (infinite, too wide for a double, narrower than its step
// can resolve) fails, and the tick loops are never handed one.
constexpr int kMaxTicks = 100;
bool boundedTicks(const Axis& axis) {
  if (!std::isfinite(axis.lo) || !std::isfinite(axis.hi) || !(axis.hi > axis.lo)) return false;
  if (!std::isfinite(axis.step) || !(axis.step > 0.0)) return false;
  // A tiny step can make this quotient huge or infinite. The limit also guarantees that the later
  // conversion of the rounded count to int is in range.
  const double ticks = axis.steps();
  return std::isfinite(ticks) && ticks <= kMaxTicks;
}

// Rounds the range outward to whole steps: 3 to 97 with 10 ticks gets step 10 and runs from 0 to
// 100. Whatever it is given, the axis it returns has passed boundedTicks or is the plain 0 to 1
// axis.
Axis linearAxis(double lo, double hi, int maxTicks) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
  // A single value gets one unit on each side: 5 becomes 4 to 6. Without this the range would be
  // zero and the step with it.
  if (!(hi > lo)) {
    lo -= 1.0;
    hi += 1.0;
  }
  Axis axis;
  axis.step = niceStep(hi - lo, maxTicks);
  // The small terms keep a bound that already lies on a step from gaining another one: 0.3 / 0.1
  // is just below 3 in doubles and would otherwise be floored to 2.
  axis.lo = std::floor(lo / axis.step + 1e-9) * axis.step;
  axis.hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
  if (!boundedTicks(axis)) {
    // Spans near the limits of a double: the range as it is, in even steps.
    axis.lo = lo;
    axis.hi = hi;
    // Halving before subtracting keeps the span finite even from the lowest to the highest double.
    axis.step = 2 * ((hi / 2 - lo / 2) / maxTicks);
    // Still unusable when the values are equal and too large for the widening by 1 to change them,
    // such as a lone 1e300.
    if (!boundedTicks(axis)) axis = Axis{0.0, 1.0, 1.0 / maxTicks};
  }
  return axis;
}

// Where a point goes: drawn, a gap in its curve (NaN on a linear axis: no
// value there), or left out because the axis has no place for it.
enum class Placement { Drawn, Gap, NotFinite, NotPositive };

// The order of the tests matters. A bad x rules the point out whatever y is, and minus infinity
// counts as not finite, not as non-positive, on a log axis. Ranges, curves, markers, error bars
// and legend obstacles all ask this function, so they agree on which points exist.
Placement placement(double x, double y, bool logY) {
  if (!std::isfinite(x)) return Placement::NotFinite;
  if (std::isnan(y)) return logY ? Placement::NotFinite : Placement::Gap;
  if (std::isinf(y)) return Placement::NotFinite;
  if (logY && !(y > 0.0)) return Placement::NotPositive;
  return Placement::Drawn;
}

std::string pointsText(long count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

std::string tickLabel(double value, double step) {
  // Just enough decimals to tell neighbouring ticks apart: step 0.2 gives 1, step 0.05 gives 2.
  // The small term stops a step such as 0.001 from gaining a fourth decimal through rounding in
  // log10.
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  // printf keeps the sign of a negative zero, which would otherwise get a minus sign on the axis.
  if (text == "-0") text = "0";
  // The result now holds an XML entity, so callers must append it as it is; escapeXml would turn
  // its ampersand into visible text.
  if (!text.empty() && text[0] == '-') text = "&#8722;" + text.substr(1);
  return text;
}

// Draws one data point about (x, y) in pixels. SVG's y grows downward, so y - 4 is the upper tip
// of the triangle and the diamond. kind is the data curve's style number, and the modulo makes the
// shapes cycle.
std::string marker(int kind, double x, double y, const char* colour) {
  const std::string fill = " fill=\"" + std::string(colour) + "\"/>";
  switch (kind % kMarkerKinds) {
    case 0: return "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"3.2\"" + fill;
    case 1: return "<rect x=\"" + number(x - 3) + "\" y=\"" + number(y - 3) + "\" width=\"6\" height=\"6\"" + fill;
    case 2:
      return "<polygon points=\"" + number(x) + "," + number(y - 4) + " " + number(x + 3.6) + "," + number(y + 3) +
             " " + number(x - 3.6) + "," + number(y + 3) + "\"" + fill;
    default:
      return "<polygon points=\"" + number(x) + "," + number(y - 4) + " " + number(x + 4) + "," + number(y) + " " +
             number(x) + "," + number(y + 4) + " " + number(x - 4) + "," + number(y) + "\"" + fill;
  }
}

}  // namespace

// Replaces all five reserved characters, so the result fits both element text and quoted
// attributes. Bytes of multi-byte UTF-8 characters match none of the cases and pass through
// unchanged.
std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Marks the series as a reference: it takes no colour from the cycle and gets no markers, error
// bars, band or sideways offset, and it is drawn under the data. Its points still count towards
// the axis ranges.
PlotSeries referenceCurve(const std::string& label, std::vector<std::pair<double, double>> points) {
  PlotSeries series;
  series.label = label;
  series.points = std::move(points);
  series.reference = true;
  return series;
}

namespace {

constexpr double kInset = 14.0;      // the ends of the ranges lie this far inside the frame
constexpr double kLegendRow = 22.0;  // height of a legend line
constexpr const char* kReferenceColour = "#444444";
constexpr const char* kReferenceDash = "7 3 1.5 3";

// Dash patterns cycling with the markers; the first curve is solid.
const char* const kDashes[] = {"", "7 3", "2 2.5", "9 3 2 3"};

// A line segment in pixels the legend should not cover.
struct Obstacle {
  // Both ends may coincide; the segment then stands for a single point.
  double x1, y1, x2, y2;
};

// Tests samples along the segment, at most 3 px apart, against the box widened by pad. As pad
// exceeds the spacing, a line cannot reach the box itself between two samples. A segment of 30 px
// is tested at 11 places.
bool covers(const Obstacle& o, double left, double top, double width, double height) {
  constexpr double pad = 5.0;
  const double length = std::hypot(o.x2 - o.x1, o.y2 - o.y1);
  // At least one step, so a segment of zero length does not divide by zero below.
  const int steps = std::max(1, static_cast<int>(std::ceil(length / 3.0)));
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double x = o.x1 + t * (o.x2 - o.x1);
    const double y = o.y1 + t * (o.y2 - o.y1);
    if (x >= left - pad && x <= left + width + pad && y >= top - pad && y <= top + height + pad) return true;
  }
  return false;
}

// An empty pattern gives no attribute at all, which SVG draws as a solid line. The text starts
// with a space so that it can follow another attribute directly.
std::string strokeDash(const char* dash) {
  return *dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : std::string();
}

// An arrow head pointing up (above the range) or down, with a dark outline.
std::string arrowMark(bool up, double x, double y, const char* colour) {
  // Pixel y grows downward: an upward arrow at y = 100 has its tip at 93 and its base at 104.
  const double tip = up ? y - 7.0 : y + 7.0;
  const double base = up ? y + 4.0 : y - 4.0;
  return std::string("<polygon class=\"") + (up ? "above-range" : "below-range") + "\" points=\"" + number(x) + "," +
         number(tip) + " " + number(x + 6) + "," + number(base) + " " + number(x - 6) + "," + number(base) +
         "\" fill=\"" + colour + "\" stroke=\"#000000\" stroke-width=\"0.8\"/>";
}

}  // namespace

// Draws the curves with axes, legend and captions and returns the whole document. A y range with
// yMin < yMax in the layout is used as given; otherwise it follows from the data. Without any
// usable point the axes fall back to fixed ranges and the frame is still drawn.
std::string renderLinePlot(const PlotSpec& layout, const std::vector<PlotSeries>& series) {
  const double width = kPreferredWidth;
  const double plotWidth = width - kLeft - 30.0;
  const double plotHeight = kHeight - kTop - kBottom;
  const double right = kLeft + plotWidth;
  const double bottom = kTop + plotHeight;

  // Colour, marker and dash of each curve: data curves count 0, 1, 2, ...;
  // reference curves have their own style.
  std::vector<int> styleOf(series.size(), -1);
  // Reference curves do not advance the count, so adding one leaves the colours of the data curves
  // as they were. Their style stays -1.
  int dataCurves = 0;
  for (std::size_t k = 0; k < series.size(); ++k)
    if (!series[k].reference) styleOf[k] = dataCurves++;
  // The negative style must be caught before the modulo, which would otherwise give an index
  // outside the palette.
  const auto colourOf = [&](std::size_t k) {
    return styleOf[k] < 0 ? kReferenceColour : kColours[styleOf[k] % (sizeof kColours / sizeof kColours[0])];
  };
  const auto dashOf = [&](std::size_t k) {
    return styleOf[k] < 0 ? kReferenceDash : kDashes[styleOf[k] % (sizeof kDashes / sizeof kDashes[0])];
  };

  // The data range.
  double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin;
  double yMin = xMin, yMax = -xMin, positiveMin = xMin;
  // Points the axes cannot place are left out of the ranges and the drawing,
  // and counted for the caption.
  long notFinite = 0, notPositive = 0;
  for (const PlotSeries& s : series)
    for (const auto& [x, y] : s.points) {
      const Placement where = placement(x, y, layout.logY);
      if (where == Placement::NotFinite) ++notFinite;
      if (where == Placement::NotPositive) ++notPositive;
      // A gap or a non-positive value on a log axis goes on to widen the x range, so the axis also
      // covers places where no point is drawn; only drawn points shape the y range.
      if (where == Placement::NotFinite) continue;
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
      if (where != Placement::Drawn) continue;
      yMin = std::min(yMin, y);
      yMax = std::max(yMax, y);
      if (y > 0.0) positiveMin = std::min(positiveMin, y);
    }
  // xMin is still infinite when no point had a usable x.
  if (!std::isfinite(xMin)) xMin = 0.0, xMax = 1.0;
  const Axis xAxis = linearAxis(xMin, xMax, 10);

  Axis yAxis;
  if (layout.logY) {
    if (std::isfinite(positiveMin)) {
      // The bounds become whole decades: values from 0.003 to 0.5 give exponents -3 to 0.
      yAxis.lo = std::floor(std::log10(positiveMin));
      yAxis.hi = std::ceil(std::log10(yMax));
    } else {
      yAxis.lo = -1.0;
      yAxis.hi = 0.0;
    }
    // Values that all equal one power of ten, say 0.01, give -2 for both bounds; the axis then
    // gets one decade.
    if (!(yAxis.hi > yAxis.lo)) yAxis.hi = yAxis.lo + 1.0;
    // A whole number of decades, so the labels stay whole exponents: 20 decades give a step of 2,
    // and up to 10 decades a step of 1.
    yAxis.step = std::ceil((yAxis.hi - yAxis.lo) / 10.0);
    if (!boundedTicks(yAxis)) yAxis = Axis{-1.0, 0.0, 1.0};
  } else if (layout.yMin < layout.yMax) {
    // The given limits are kept exactly, not rounded outward to a step; py later holds values
    // beyond them at the edge.
    yAxis.lo = layout.yMin;
    yAxis.hi = layout.yMax;
    yAxis.step = niceStep(layout.yMax - layout.yMin, 10);
    if (!boundedTicks(yAxis)) yAxis = linearAxis(layout.yMin, layout.yMax, 10);
  } else {
    // The limits are still infinite when nothing is drawn, and 0 to 1 takes their place.
    yAxis = linearAxis(std::isfinite(yMin) ? yMin : 0.0, std::isfinite(yMax) ? yMax : 1.0, 8);
  }

  // Sideways offsets (within the inset at the frame's sides): at most 7 px between neighbours, together at most 80%
  // of the smallest gap between x values.
  std::vector<double> dodge(series.size(), 0.0);
  // With a single data curve there is nothing to separate, and the division by dataCurves - 1
  // below would be by zero.
  if (layout.dodge && dataCurves > 1) {
    std::vector<double> xs;
    for (const PlotSeries& s : series)
      if (!s.reference)
        for (const auto& [x, y] : s.points)
          if (placement(x, y, layout.logY) == Placement::Drawn) xs.push_back(xAxis.along(x) * (plotWidth - 2 * kInset));
    std::sort(xs.begin(), xs.end());
    // Stays at the plot width when the points share a single x, so the gap then does not limit the
    // offsets.
    double gap = plotWidth;
    // Differences up to half a pixel count as the same x. Curves usually share their x values, and
    // those zeros would reduce the gap to nothing.
    for (std::size_t i = 1; i < xs.size(); ++i)
      if (xs[i] - xs[i - 1] > 0.5) gap = std::min(gap, xs[i] - xs[i - 1]);
    // Three curves 12 px apart in x get min(7, 3.2, 11) = 3.2, hence offsets -3.2, 0 and 3.2. The
    // last term holds the outermost curves within 11 px of their true x, inside the 14 px inset.
    const double step = std::min({7.0, 0.8 * gap / dataCurves, 2 * (kInset - 3.0) / (dataCurves - 1)});
    // Centred on the true x: the offsets of the data curves add up to zero, and reference curves
    // keep 0.
    for (std::size_t k = 0; k < series.size(); ++k)
      if (styleOf[k] >= 0) dodge[k] = step * (styleOf[k] - (dataCurves - 1) / 2.0);
  }

  // Maps lo and hi to 94 and 756 px, the inset ends of the frame. There is no clamping here,
  // unlike in py.
  auto px = [&](double x) { return kLeft + kInset + xAxis.along(x) * (plotWidth - 2 * kInset); };
  // Maps a data value to a pixel, with larger values higher up. The clamp puts limits outside the
  // axis on its edge, and on a log axis a value at or below zero goes to the lower end, where it
  // has no logarithm. Callers pass finite values only.
  auto py = [&](double y) {
    double t = y;
    if (layout.logY) t = y > 0.0 ? std::log10(y) : yAxis.lo;
    t = std::clamp(t, yAxis.lo, yAxis.hi);
    return bottom - kInset - yAxis.along(t) * (plotHeight - 2 * kInset);
  };
  const auto finitePair = [](const std::pair<double, double>& p) {
    return std::isfinite(p.first) && std::isfinite(p.second);
  };
  // marks may be shorter than points; points without an entry are plain.
  const auto markOf = [](const PlotSeries& s, std::size_t i) {
    return i < s.marks.size() ? s.marks[i] : PointMark::Plain;
  };

  // What the legend must not cover.
  std::vector<Obstacle> obstacles;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const PlotSeries& s = series[k];
    bool have = false;
    double lastX = 0, lastY = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      const auto [x, y] = s.points[i];
      if (placement(x, y, layout.logY) != Placement::Drawn) {
        // The curve breaks here, so the next point must not be joined to the one before the gap.
        have = false;
        continue;
      }
      const double X = px(x) + dodge[k], Y = py(y);
      // The first point of a run has no predecessor and is stored as a segment of zero length.
      obstacles.push_back({X, Y, have ? lastX : X, have ? lastY : Y});
      have = true;
      lastX = X;
      lastY = Y;
      if (i < s.ranges.size() && finitePair(s.ranges[i]))
        obstacles.push_back({X, py(s.ranges[i].first), X, py(s.ranges[i].second)});
      if (i < s.band.size() && finitePair(s.band[i]))
        obstacles.push_back({X, py(s.band[i].first), X, py(s.band[i].second)});
    }
  }

  // The legend: inside the plot area in the first free corner (top right,
  // top left, bottom right, bottom left), else under the plot.
  std::size_t longestLabel = 4;
  // Lengths are counted in bytes, so a label with multi-byte characters is taken as wider than it
  // is, which errs towards a roomier box.
  for (const PlotSeries& s : series) longestLabel = std::max(longestLabel, s.label.size());
  // 46 px hold the line sample and the margins, since the text starts 40 px in. A longest label of
  // 10 characters gives 46 + 66.3 = 112.3 px.
  const double legendWidth = 46.0 + kCharWidth * 0.85 * static_cast<double>(longestLabel);
  const double legendHeight = 10.0 + kLegendRow * static_cast<double>(series.size());
  bool legendInside = false;
  double legendX = 0.0, legendY = 0.0;
  // The box must leave 10 px to the frame on either side; a larger legend goes straight under the
  // plot.
  if (!series.empty() && legendWidth < plotWidth - 20 && legendHeight < plotHeight - 20) {
    const double corners[4][2] = {{right - 10 - legendWidth, kTop + 10},
                                  {kLeft + 10, kTop + 10},
                                  {right - 10 - legendWidth, bottom - 10 - legendHeight},
                                  {kLeft + 10, bottom - 10 - legendHeight}};
    for (const auto& corner : corners) {
      bool free = true;
      // One covered obstacle rules the corner out. The first corner that passes wins, so their
      // order above is the order of preference.
      for (const Obstacle& o : obstacles)
        if (covers(o, corner[0], corner[1], legendWidth, legendHeight)) {
          free = false;
          break;
        }
      if (free) {
        legendInside = true;
        legendX = corner[0];
        legendY = corner[1];
        break;
      }
    }
  }

  // Caption lines under the x axis label: what was left out, then the given ones.
  std::vector<std::string> captionLines;
  // One bad and two non-positive points on a log axis give "3 points left out of the log axis: 1
  // not a finite number, 2 at or below 0". Gaps are not counted.
  if (notFinite + notPositive > 0) {
    std::string leftOut =
        pointsText(notFinite + notPositive) + (layout.logY ? " left out of the log axis: " : " left out: ");
    if (notFinite > 0) leftOut += std::to_string(notFinite) + " not a finite number";
    if (notFinite > 0 && notPositive > 0) leftOut += ", ";
    if (notPositive > 0) leftOut += std::to_string(notPositive) + " at or below 0";
    captionLines.push_back(leftOut);
  }
  // An empty line inside the caption keeps its place, while a newline at the very end adds no
  // further line.
  for (std::size_t start = 0; start < layout.caption.size();) {
    const std::size_t end = std::min(layout.caption.find('\n', start), layout.caption.size());
    captionLines.push_back(layout.caption.substr(start, end - start));
    start = end + 1;
  }
  // The first caption line takes 20 px and each further one 16, so three lines make the image 552
  // px high.
  double height = captionLines.empty() ? kHeight : kHeight + 20.0 + 16.0 * static_cast<double>(captionLines.size() - 1);
  // Under the plot: as many entries to a row as fit.
  std::vector<std::pair<double, double>> entryAt(series.size());
  if (!legendInside && !series.empty()) {
    const double top = height + 4.0;
    double x = kLeft, y = top;
    for (std::size_t k = 0; k < series.size(); ++k) {
      const double entryWidth = 46.0 + kCharWidth * 0.85 * static_cast<double>(series[k].label.size());
      // An entry wider than the row still goes at the start of a row; the test on x keeps it from
      // leaving an empty row above.
      if (x > kLeft && x + entryWidth > right) {
        x = kLeft;
        y += kLegendRow;
      }
      entryAt[k] = {x, y};
      x += entryWidth + 12.0;
    }
    // The image grows to hold the last row, which is why this must be settled before the opening
    // svg tag is written.
    height = y + kLegendRow + 6.0;
  } else {
    for (std::size_t k = 0; k < series.size(); ++k)
      entryAt[k] = {legendX, legendY + kLegendRow * static_cast<double>(k)};
  }

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
         "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"#ffffff\"/>\n";
  // Bands, curves and error bars refer to this clip path by its id, which keeps them inside the
  // frame.
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" +
         number(plotWidth) + "\" height=\"" + number(plotHeight) + "\"/></clipPath></defs>\n";

  // Title and subtitle, centred over the plot area.
  const double centre = kLeft + plotWidth / 2.0;
  svg += "<text x=\"" + number(centre) + "\" y=\"26\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">" +
         escapeXml(layout.title) + "</text>\n";
  if (!layout.subtitle.empty())
    svg += "<text x=\"" + number(centre) + "\" y=\"46\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" +
           escapeXml(layout.subtitle) + "</text>\n";

  // Grid and ticks.
  svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  // Grid lines are written at once, while tick marks and labels are collected here, so that one
  // loop per axis serves all three and each kind still gets its own group with its own colour.
  std::string tickMarks, tickLabels;
  const int xTicks = static_cast<int>(std::lround(xAxis.steps()));
  for (int i = 0; i <= xTicks; ++i) {
    const double x = xAxis.tick(i);
    const double p = px(x);
    svg += "<line x1=\"" + number(p) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(p) + "\" y2=\"" +
           number(bottom) + "\"/>\n";
    tickMarks += "<line x1=\"" + number(p) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(p) + "\" y2=\"" +
                 number(bottom + 5) + "\"/>\n";
    tickLabels += "<text x=\"" + number(p) + "\" y=\"" + number(bottom + 19) + "\" text-anchor=\"middle\">" +
                  tickLabel(x, xAxis.step) + "</text>\n";
  }
  const int yTicks = static_cast<int>(std::lround(yAxis.steps()));
  for (int i = 0; i <= yTicks; ++i) {
    const double t = yAxis.tick(i);
    // On a log axis t is already an exponent. py would take its logarithm again, so the position
    // is computed directly.
    const double p = layout.logY ? bottom - kInset - yAxis.along(t) * (plotHeight - 2 * kInset) : py(t);
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(p) + "\" x2=\"" + number(right) + "\" y2=\"" +
           number(p) + "\"/>\n";
    tickMarks += "<line x1=\"" + number(kLeft - 5) + "\" y1=\"" + number(p) + "\" x2=\"" + number(kLeft) + "\" y2=\"" +
                 number(p) + "\"/>\n";
    std::string label;
    if (layout.logY) {
      // The exponent is raised as a superscript; the step of 1.0 makes tickLabel write it without
      // decimals.
      label = "10<tspan dy=\"-6\" font-size=\"10\">" + tickLabel(t, 1.0) + "</tspan>";
    } else {
      // Only the unit is escaped, as tickLabel may already hold the entity for a minus sign.
      label = tickLabel(t, yAxis.step) + escapeXml(layout.yUnit);
    }
    tickLabels += "<text x=\"" + number(kLeft - 9) + "\" y=\"" + number(p + 4.5) + "\" text-anchor=\"end\">" + label +
                  "</text>\n";
  }
  // The bound on the decades keeps the loop finite and short. The decade from 0.01 gets marks at
  // 0.02 to 0.09.
  if (layout.logY && yAxis.hi - yAxis.lo <= kMaxTicks) {  // minor ticks at 2 ... 9 times each decade
    for (double d = yAxis.lo; d < yAxis.hi; d += 1.0)
      for (int m = 2; m <= 9; ++m) {
        const double p = py(static_cast<double>(m) * std::pow(10.0, d));
        tickMarks += "<line x1=\"" + number(kLeft - 3) + "\" y1=\"" + number(p) + "\" x2=\"" + number(kLeft) +
                     "\" y2=\"" + number(p) + "\"/>\n";
      }
  }
  svg += "</g>\n";
  svg += "<g stroke=\"#000000\" stroke-width=\"1\">\n" + tickMarks + "</g>\n";
  svg += "<g fill=\"#000000\">\n" + tickLabels + "</g>\n";

  // Axis labels and the caption.
  svg += "<text x=\"" + number(centre) + "\" y=\"" + number(kHeight - 16) + "\" text-anchor=\"middle\">" +
         escapeXml(layout.xLabel) + "</text>\n";
  for (std::size_t line = 0; line < captionLines.size(); ++line)
    svg += "<text x=\"" + number(centre) + "\" y=\"" + number(kHeight + 4 + 16.0 * static_cast<double>(line)) +
           "\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" + escapeXml(captionLines[line]) + "</text>\n";
  // The y label is rotated about its own anchor point, so it stays centred on the frame's height.
  const double yCentre = kTop + plotHeight / 2.0;
  svg += "<text x=\"22\" y=\"" + number(yCentre) + "\" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
         number(yCentre) + ")\">" + escapeXml(layout.yLabel) + "</text>\n";

  // Bands, under everything else.
  bool anyBands = false;
  // Lets the group be left out when there is no band to put in it.
  for (const PlotSeries& s : series) anyBands = anyBands || (!s.band.empty() && !s.reference);
  if (anyBands) {
    svg += "<g clip-path=\"url(#plot-area)\" fill-opacity=\"0.16\" stroke-opacity=\"0.55\" stroke-width=\"0.8\">\n";
    for (std::size_t k = 0; k < series.size(); ++k) {
      const PlotSeries& s = series[k];
      if (s.reference) continue;
      const std::string colour = colourOf(k);
      std::vector<std::pair<double, std::pair<double, double>>> run;  // (x px, (low px, high px))
      // Writes the collected run as one shape and empties it. Several points form a polygon along
      // the upper limits and back along the lower ones, hence the reverse loop. One point would
      // enclose no area, so it becomes a rectangle 8 px wide. The high limit has the smaller pixel
      // y and is therefore the rectangle's top.
      auto flush = [&]() {
        if (run.size() == 1) {
          const double x = run[0].first;
          svg += "<rect class=\"band\" x=\"" + number(x - 4) + "\" y=\"" + number(run[0].second.second) +
                 "\" width=\"8\" height=\"" + number(run[0].second.first - run[0].second.second) + "\" fill=\"" +
                 colour + "\" stroke=\"" + colour + "\"/>\n";
        } else if (run.size() > 1) {
          std::string points;
          for (const auto& r : run) points += " " + number(r.first) + "," + number(r.second.second);
          for (auto r = run.rbegin(); r != run.rend(); ++r)
            points += " " + number(r->first) + "," + number(r->second.first);
          svg += "<polygon class=\"band\" points=\"" + points.substr(1) + "\" fill=\"" + colour + "\" stroke=\"" +
                 colour + "\"/>\n";
        }
        run.clear();
      };
      for (std::size_t i = 0; i < s.band.size() && i < s.points.size(); ++i) {
        // A missing limit ends the run, so no shading spans the gap. The y of the point itself is
        // not asked for: a band is drawn even where its curve has a gap. On a log axis both limits
        // must be positive.
        if (!finitePair(s.band[i]) || !std::isfinite(s.points[i].first) ||
            (layout.logY && !(s.band[i].first > 0.0 && s.band[i].second > 0.0))) {
          flush();
          continue;
        }
        run.push_back({px(s.points[i].first) + dodge[k], {py(s.band[i].first), py(s.band[i].second)}});
      }
      // A run that reaches the last point has met no gap to close it.
      flush();
    }
    svg += "</g>\n";
  }

  // Curves: reference curves first, under the data.
  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\">\n";
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t k = 0; k < series.size(); ++k) {
      // Pass 0 takes the reference curves and pass 1 the data curves, each in the order of the
      // series.
      if (series[k].reference != (pass == 0)) continue;
      const std::string attributes = "stroke=\"" + std::string(colourOf(k)) + "\"" + strokeDash(dashOf(k)) +
                                     (series[k].reference ? " stroke-width=\"1.5\"" : "");
      std::string segment;
      // Ends the current polyline; substr drops the leading space that each added point brings. A
      // data point alone between two gaps has no line to show and is visible through its marker.
      auto flush = [&]() {
        if (!segment.empty()) svg += "<polyline " + attributes + " points=\"" + segment.substr(1) + "\"/>\n";
        segment.clear();
      };
      for (const auto& [x, y] : series[k].points) {
        if (placement(x, y, layout.logY) != Placement::Drawn) {
          flush();
          continue;
        }
        segment += " " + number(px(x) + dodge[k]) + "," + number(py(y));
      }
      flush();
    }
  svg += "</g>\n";
  bool anyRanges = false;
  for (const PlotSeries& s : series) anyRanges = anyRanges || !s.ranges.empty();
  if (anyRanges) {  // error bars: a vertical line with caps, under the markers
    svg += "<g clip-path=\"url(#plot-area)\" stroke-width=\"1\">\n";
    for (std::size_t k = 0; k < series.size(); ++k) {
      const PlotSeries& s = series[k];
      if (s.reference) continue;
      // Starts with the quote that closes the y2 attribute, since the bar and both its caps end in
      // the same way.
      const std::string stroke = "\" stroke=\"" + std::string(colourOf(k)) + "\"/>\n";
      for (std::size_t i = 0; i < s.ranges.size() && i < s.points.size(); ++i) {
        const auto [low, high] = s.ranges[i];
        // A bar needs both limits finite and its point drawn, so no bar stands without a marker.
        if (!std::isfinite(low) || !std::isfinite(high) ||
            placement(s.points[i].first, s.points[i].second, layout.logY) != Placement::Drawn)
          continue;
        const double x = px(s.points[i].first) + dodge[k];
        // py clamps the limits, so a bar that leaves the axis range ends at its edge, and on a log
        // axis a lower limit at or below zero ends at the bottom.
        svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(py(low)) + "\" x2=\"" + number(x) + "\" y2=\"" +
               number(py(high)) + stroke;
        for (double end : {low, high})
          svg += "<line x1=\"" + number(x - 2.5) + "\" y1=\"" + number(py(end)) + "\" x2=\"" + number(x + 2.5) +
                 "\" y2=\"" + number(py(end)) + stroke;
      }
    }
    svg += "</g>\n";
  }
  // No clip path here: a marker near the frame is drawn whole. The group follows the lines and
  // error bars, so markers lie on top of them.
  svg += "<g>\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (series[k].reference) continue;
    const char* colour = colourOf(k);
    for (std::size_t i = 0; i < series[k].points.size(); ++i) {
      const auto [x, y] = series[k].points[i];
      if (placement(x, y, layout.logY) != Placement::Drawn) continue;
      const PointMark mark = markOf(series[k], i);
      // Points marked as outside the range get an arrow in place of the curve's marker: up for
      // AboveRange, down for the remaining mark.
      if (mark == PointMark::Plain)
        svg += marker(styleOf[k], px(x) + dodge[k], py(y), colour) + "\n";
      else
        svg += arrowMark(mark == PointMark::AboveRange, px(x) + dodge[k], py(y), colour) + "\n";
    }
  }
  svg += "</g>\n";
  // The frame comes after the curves, so that bands and lines touching it do not cover its edge.
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" + number(plotWidth) + "\" height=\"" +
         number(plotHeight) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

  // The legend.
  if (legendInside)
    svg += "<rect x=\"" + number(legendX) + "\" y=\"" + number(legendY) + "\" width=\"" + number(legendWidth) +
           "\" height=\"" + number(legendHeight) +
           "\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#999999\" stroke-width=\"1\"/>\n";
  // The entries are placed the same way inside the plot and under it, as entryAt already holds
  // their positions. The sample runs from 6 to 34 px with the marker at its middle, 20 px in.
  for (std::size_t k = 0; k < series.size(); ++k) {
    const double x = entryAt[k].first;
    const double y = entryAt[k].second + 16.0;
    const char* colour = colourOf(k);
    svg += "<line x1=\"" + number(x + 6) + "\" y1=\"" + number(y) + "\" x2=\"" + number(x + 34) + "\" y2=\"" +
           number(y) + "\" stroke=\"" + colour + "\" stroke-width=\"" + (series[k].reference ? "1.5" : "2") + "\"" +
           strokeDash(dashOf(k)) + "/>\n";
    if (!series[k].reference) svg += marker(styleOf[k], x + 20, y, colour) + "\n";
    svg +=
        "<text x=\"" + number(x + 40) + "\" y=\"" + number(y + 4.5) + "\">" + escapeXml(series[k].label) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string heatColour(double value) {
  // Viridis at nine evenly spaced stops: dark for 0, bright for 1, readable in
  // grey scale and by the colour-blind.
  static const unsigned char stops[9][3] = {{0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3e, 0x49, 0x89},
                                            {0x31, 0x68, 0x8e}, {0x26, 0x82, 0x8e}, {0x1f, 0x9e, 0x89},
                                            {0x35, 0xb7, 0x79}, {0x6e, 0xce, 0x58}, {0xfd, 0xe7, 0x25}};
  // NaN must be replaced before the clamp, which would let it through to the conversion to int.
  // The factor 8 is the number of intervals between the nine stops: 0.3 gives 2.4, which is 0.4 of
  // the way from stop 2 to stop 3.
  const double t = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * 8.0;
  // A value of 1 gives t = 8, and the limit of 7 makes it the far end of the last interval instead
  // of reading a stop past the table.
  const int i = std::min(7, static_cast<int>(std::floor(t)));
  const double f = t - i;
  char buffer[8];
  int rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return buffer;
}

// Draws the cells as a grid of columns by rows with a colour bar on the right. Cells may come in
// any order and need not fill the grid: positions without one show the grey background. Crosses
// and cell texts are collected on the way and written after all cells, so that no neighbouring
// rectangle covers them.
std::string renderHeatMap(const HeatMapSpec& layout, const std::vector<HeatMapCell>& cells) {
  constexpr double width = 800.0;
  constexpr double left = 80.0;
  constexpr double top = 66.0;
  constexpr double plotWidth = 580.0;
  constexpr double plotHeight = 400.0;
  const double bottom = top + plotHeight;
  // Two caption lines fit the standard height; each further line adds its own
  // room, so that the last one is never cut off at the bottom edge.
  const double captionLines =
      layout.caption.empty() ? 0.0 : 1.0 + static_cast<double>(std::count(layout.caption.begin(), layout.caption.end(), '\n'));
  // Up to two caption lines fit the minimum of 560 px; three need 466 + 62 + 32 + 14 = 574.
  const double height = std::max(560.0, bottom + 62.0 + 16.0 * (captionLines - 1.0) + 14.0);
  const double right = left + plotWidth;
  // At least one column and one row, so the cell sizes below never divide by zero.
  const int columns = std::max<int>(1, static_cast<int>(layout.columns.size()));
  const int rows = std::max<int>(1, static_cast<int>(layout.rows.size()));
  const double cellWidth = plotWidth / columns;
  const double cellHeight = plotHeight / rows;
  const double centre = left + plotWidth / 2.0;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
         "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + number(centre) + "\" y=\"26\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">" +
         escapeXml(layout.title) + "</text>\n";
  if (!layout.subtitle.empty())
    svg += "<text x=\"" + number(centre) + "\" y=\"46\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" +
           escapeXml(layout.subtitle) + "</text>\n";

  // Blank background for grid points without a value, then the cells.
  svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(plotWidth) + "\" height=\"" +
         number(plotHeight) + "\" fill=\"#eeeeee\"/>\n";
  // Smaller cells carry no text at all. The limits correspond to at most 19 columns and 25 rows.
  const bool labelCells = cellWidth >= 30.0 && cellHeight >= 16.0;
  std::string cellText, crosses, blankCrosses;
  svg += "<g stroke=\"none\">\n";
  for (const HeatMapCell& cell : cells) {
    // A cell outside the grid is skipped, since it would be painted over the axes or the colour
    // bar.
    if (cell.column < 0 || cell.column >= columns || cell.row < 0 || cell.row >= rows) continue;
    const double x = left + cell.column * cellWidth;
    // Row 0 lies at the bottom: with four rows of 100 px it spans y = 366 to 466.
    const double y = bottom - (cell.row + 1) * cellHeight;
    // A negative low means that the cell has no interval, and a marked cell shows none either.
    const bool interval = cell.low >= 0.0 && !cell.marked;
    const auto percent = [](double v) {
      return std::to_string(static_cast<int>(std::lround(100.0 * std::clamp(v, 0.0, 1.0))));
    };
    const std::string intervalText = interval ? percent(cell.low) + "\xE2\x80\x93" + percent(cell.high) : std::string();
    if (!cell.blank) {
      // A cell with its own text shows the caller's tooltip, which needs escaping. The other form
      // is built from numbers here, and a cell with neither gets no title element.
      const std::string title = !cell.text.empty() ? escapeXml(cell.tooltip)
                                : interval         ? percent(cell.value) + "% (95% interval " + intervalText + "%)"
                                                   : std::string();
      svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(cellWidth) + "\" height=\"" +
             number(cellHeight) + "\" fill=\"" + heatColour(cell.value) + "\"" +
             (title.empty() ? std::string("/>\n") : "><title>" + title + "</title></rect>\n");
    }
    const double cx = x + cellWidth / 2.0;
    const double cy = y + cellHeight / 2.0;
    // The mark takes precedence over text and value, so a marked cell shows a cross only. The
    // cross spans half of the cell's shorter side.
    if (cell.marked) {
      const double r = std::min(cellWidth, cellHeight) * 0.25;
      // Crosses on blank cells lie on the light grey background and go to a group with a darker
      // stroke.
      std::string& into = cell.blank ? blankCrosses : crosses;
      into += "<line x1=\"" + number(cx - r) + "\" y1=\"" + number(cy - r) + "\" x2=\"" + number(cx + r) + "\" y2=\"" +
              number(cy + r) + "\"/>\n<line x1=\"" + number(cx - r) + "\" y1=\"" + number(cy + r) + "\" x2=\"" +
              number(cx + r) + "\" y2=\"" + number(cy - r) + "\"/>\n";
    } else if (labelCells && !cell.text.empty()) {
      // Narrow cells take their text smaller.
      const bool small = kCharWidth * static_cast<double>(cell.text.size()) * 10.0 / 13.0 + 4.0 > cellWidth;
      cellText += "<text x=\"" + number(cx) + "\" y=\"" + number(cy + 4) + "\" fill=\"" +
                  (std::clamp(cell.value, 0.0, 1.0) < 0.6 ? "#ffffff" : "#000000") + "\"" +
                  (small ? " font-size=\"8\"" : "") + ">" + escapeXml(cell.text) + "</text>\n";
    } else if (labelCells && !cell.blank) {
      const double value = std::clamp(cell.value, 0.0, 1.0);
      // The interval needs a second, smaller line; the value then moves up by 4 px to make room.
      // In cells too small for both, the interval is left to the tooltip.
      const bool twoLines = interval && cellHeight >= 26.0 && cellWidth >= 40.0;
      // Low values have dark colours and need white text, high ones black.
      const std::string fill = value < 0.6 ? "#ffffff" : "#000000";
      cellText += "<text x=\"" + number(cx) + "\" y=\"" + number(twoLines ? cy : cy + 4) + "\" fill=\"" + fill + "\">" +
                  std::to_string(static_cast<int>(std::lround(100.0 * value))) + "</text>\n";
      if (twoLines)
        cellText += "<text x=\"" + number(cx) + "\" y=\"" + number(cy + 10) + "\" fill=\"" + fill +
                    "\" font-size=\"7\">" + intervalText + "</text>\n";
    }
  }
  svg += "</g>\n";
  if (!crosses.empty()) svg += "<g stroke=\"#bbbbbb\" stroke-width=\"1.5\">\n" + crosses + "</g>\n";
  if (!blankCrosses.empty()) svg += "<g stroke=\"#888888\" stroke-width=\"1.5\">\n" + blankCrosses + "</g>\n";
  if (!cellText.empty()) svg += "<g text-anchor=\"middle\" font-size=\"10\">\n" + cellText + "</g>\n";
  svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(plotWidth) + "\" height=\"" +
         number(plotHeight) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

  // Ticks at the cell centres; labels thinned out where they would collide.
  std::size_t longest = 1;
  for (const std::string& label : layout.columns) longest = std::max(longest, label.size());
  // With labels of up to 6 characters and cells 29 px wide, 54.8 / 29 rounds up to 2, so every
  // second label is written. Tick marks are still drawn for all columns.
  const int columnStride =
      std::max(1, static_cast<int>(std::ceil((kCharWidth * static_cast<double>(longest) + 8.0) / cellWidth)));
  const int rowStride = std::max(1, static_cast<int>(std::ceil(16.0 / cellHeight)));
  std::string tickMarks, tickLabels;
  // Runs over the labels themselves, not over columns, which is 1 even when there are none.
  for (int c = 0; c < static_cast<int>(layout.columns.size()); ++c) {
    const double x = left + (c + 0.5) * cellWidth;
    tickMarks += "<line x1=\"" + number(x) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(x) + "\" y2=\"" +
                 number(bottom + 5) + "\"/>\n";
    if (c % columnStride == 0)
      tickLabels += "<text x=\"" + number(x) + "\" y=\"" + number(bottom + 19) + "\" text-anchor=\"middle\">" +
                    escapeXml(layout.columns[static_cast<std::size_t>(c)]) + "</text>\n";
  }
  for (int r = 0; r < static_cast<int>(layout.rows.size()); ++r) {
    const double y = bottom - (r + 0.5) * cellHeight;
    tickMarks += "<line x1=\"" + number(left - 5) + "\" y1=\"" + number(y) + "\" x2=\"" + number(left) + "\" y2=\"" +
                 number(y) + "\"/>\n";
    if (r % rowStride == 0)
      tickLabels += "<text x=\"" + number(left - 9) + "\" y=\"" + number(y + 4.5) + "\" text-anchor=\"end\">" +
                    escapeXml(layout.rows[static_cast<std::size_t>(r)]) + "</text>\n";
  }

  // The colour bar: 100 bands from 0 at the bottom to 1 at the top.
  const double barX = right + 36.0;
  constexpr double barWidth = 18.0;
  constexpr int bands = 100;
  svg += "<g stroke=\"none\">\n";
  for (int b = 0; b < bands; ++b) {
    // Each band covers 4 px and is drawn half a pixel taller downward, so that no seam shows
    // between it and the one below. Its colour is that of the band's middle.
    const double y = bottom - (b + 1) * plotHeight / bands;
    svg += "<rect x=\"" + number(barX) + "\" y=\"" + number(y) + "\" width=\"" + number(barWidth) + "\" height=\"" +
           number(plotHeight / bands + 0.5) + "\" fill=\"" + heatColour((b + 0.5) / bands) + "\"/>\n";
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + number(barX) + "\" y=\"" + number(top) + "\" width=\"" + number(barWidth) + "\" height=\"" +
         number(plotHeight) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
  std::vector<HeatMapTick> barTicks = layout.barTicks;
  // Without given ticks the bar reads as a percentage: 0%, 25%, 50%, 75% and 100%.
  if (barTicks.empty())
    for (int t = 0; t <= 4; ++t) barTicks.push_back(HeatMapTick{t / 4.0, std::to_string(25 * t) + "%"});
  for (const HeatMapTick& tick : barTicks) {
    // at is a fraction of the bar's height from the bottom and is not clamped, so callers keep it
    // between 0 and 1. The marks join those of the axes, which is why both groups are written only
    // after this loop.
    const double y = bottom - tick.at * plotHeight;
    tickMarks += "<line x1=\"" + number(barX + barWidth) + "\" y1=\"" + number(y) + "\" x2=\"" +
                 number(barX + barWidth + 5) + "\" y2=\"" + number(y) + "\"/>\n";
    tickLabels += "<text x=\"" + number(barX + barWidth + 8) + "\" y=\"" + number(y + 4.5) + "\">" +
                  escapeXml(tick.label) + "</text>\n";
  }
  svg += "<g stroke=\"#000000\" stroke-width=\"1\">\n" + tickMarks + "</g>\n";
  svg += "<g fill=\"#000000\">\n" + tickLabels + "</g>\n";

  // Axis labels and the caption.
  svg += "<text x=\"" + number(centre) + "\" y=\"" + number(bottom + 40) + "\" text-anchor=\"middle\">" +
         escapeXml(layout.xLabel) + "</text>\n";
  const double yCentre = top + plotHeight / 2.0;
  svg += "<text x=\"22\" y=\"" + number(yCentre) + "\" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
         number(yCentre) + ")\">" + escapeXml(layout.yLabel) + "</text>\n";
  const double barLabelX = barX + barWidth + 56.0;
  svg += "<text x=\"" + number(barLabelX) + "\" y=\"" + number(yCentre) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 " + number(barLabelX) + " " + number(yCentre) + ")\">" +
         escapeXml(layout.barLabel) + "</text>\n";
  std::size_t start = 0;
  // The spacing of 16 px and the start at bottom + 62 must agree with the height computed at the
  // top, or the last line would be cut off.
  for (int line = 0; start < layout.caption.size(); ++line) {  // one text line per caption line
    const std::size_t end = std::min(layout.caption.find('\n', start), layout.caption.size());
    svg += "<text x=\"" + number(centre) + "\" y=\"" + number(bottom + 62 + 16 * line) +
           "\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" +
           escapeXml(layout.caption.substr(start, end - start)) + "</text>\n";
    start = end + 1;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace zentrik::tools
