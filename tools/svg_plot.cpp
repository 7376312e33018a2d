#include "tools/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace zentrik::tools {
namespace {

constexpr double kPreferredWidth = 800.0;
constexpr double kMinPlotWidth = 480.0;
constexpr double kHeight = 500.0;
constexpr double kLeft = 80.0;
constexpr double kTop = 66.0;
constexpr double kBottom = 60.0;
constexpr double kCharWidth = 7.8;  // generous width of a 13px sans-serif character

// Black first, then well-separated colours; markers cycle independently so
// neighbouring curves differ in two ways.
const char* const kColours[] = {"#000000", "#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#8c564b", "#e377c2", "#17becf", "#7f7f7f"};
// Reference curves (theoretical limits), dashed.
const char* const kReferenceColour = "#888888";
constexpr int kMarkerKinds = 4;

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// Differences are taken between halves, which stay finite over every pair
// of finite doubles and, being exact scalings, give the same results as the
// plain differences wherever those are finite.
struct Axis {
  double lo = 0.0;
  double hi = 1.0;
  double step = 1.0;
  // Where v lies from lo (0) to hi (1).
  double along(double v) const { return (v / 2 - lo / 2) / (hi / 2 - lo / 2); }
  double steps() const { return (hi / 2 - lo / 2) / (step / 2); }
  double tick(int i) const { return 2 * (lo / 2 + i * (step / 2)); }
};

// A step of 1, 2 or 5 times a power of ten giving at most `maxTicks` intervals.
double niceStep(double range, int maxTicks) {
  const double raw = range / maxTicks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw * (1.0 - 1e-9)) return m * magnitude;
  return 10.0 * magnitude;
}

// Whether `axis` spans a finite range in at most kMaxTicks steps; a range the
// data never gives (infinite, too wide for a double, narrower than its step
// can resolve) fails, and the tick loops are never handed one.
constexpr int kMaxTicks = 100;
bool boundedTicks(const Axis& axis) {
  if (!std::isfinite(axis.lo) || !std::isfinite(axis.hi) || !(axis.hi > axis.lo)) return false;
  if (!std::isfinite(axis.step) || !(axis.step > 0.0)) return false;
  const double ticks = axis.steps();
  return std::isfinite(ticks) && ticks <= kMaxTicks;
}

Axis linearAxis(double lo, double hi, int maxTicks) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
  if (!(hi > lo)) {
    lo -= 1.0;
    hi += 1.0;
  }
  Axis axis;
  axis.step = niceStep(hi - lo, maxTicks);
  axis.lo = std::floor(lo / axis.step + 1e-9) * axis.step;
  axis.hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
  if (!boundedTicks(axis)) {
    // Spans near the limits of a double: the range as it is, in even steps.
    axis.lo = lo;
    axis.hi = hi;
    axis.step = 2 * ((hi / 2 - lo / 2) / maxTicks);
    if (!boundedTicks(axis)) axis = Axis{0.0, 1.0, 1.0 / maxTicks};
  }
  return axis;
}

// Where a point goes: drawn, a gap in its curve (NaN on a linear axis: no
// value there), or left out because the axis has no place for it.
enum class Placement { Drawn, Gap, NotFinite, NotPositive };

Placement placement(double x, double y, bool logY) {
  if (!std::isfinite(x)) return Placement::NotFinite;
  if (std::isnan(y)) return logY ? Placement::NotFinite : Placement::Gap;
  if (std::isinf(y)) return Placement::NotFinite;
  if (logY && !(y > 0.0)) return Placement::NotPositive;
  return Placement::Drawn;
}

std::string pointsText(long count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

std::string tickLabel(double value, double step) {
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  if (text == "-0") text = "0";
  if (!text.empty() && text[0] == '-') text = "&#8722;" + text.substr(1);
  return text;
}

std::string marker(int kind, double x, double y, const char* colour) {
  const std::string fill = " fill=\"" + std::string(colour) + "\"/>";
  switch (kind % kMarkerKinds) {
    case 0: return "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"3.2\"" + fill;
    case 1:
      return "<rect x=\"" + number(x - 3) + "\" y=\"" + number(y - 3) + "\" width=\"6\" height=\"6\"" + fill;
    case 2:
      return "<polygon points=\"" + number(x) + "," + number(y - 4) + " " + number(x + 3.6) + "," + number(y + 3) +
             " " + number(x - 3.6) + "," + number(y + 3) + "\"" + fill;
    default:
      return "<polygon points=\"" + number(x) + "," + number(y - 4) + " " + number(x + 4) + "," + number(y) + " " +
             number(x) + "," + number(y + 4) + " " + number(x - 4) + "," + number(y) + "\"" + fill;
  }
}

}  // namespace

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

std::string renderLinePlot(const PlotSpec& layout, const std::vector<PlotSeries>& series) {
  std::size_t longestLabel = 4;
  for (const PlotSeries& s : series) longestLabel = std::max(longestLabel, s.label.size());
  const double legendWidth = 44.0 + kCharWidth * static_cast<double>(longestLabel);
  // Long legend labels widen the picture rather than squeeze the plot.
  const double plotWidth = std::max(kMinPlotWidth, kPreferredWidth - kLeft - legendWidth - 34.0);
  const double width = kLeft + plotWidth + 34.0 + legendWidth;
  const double plotHeight = kHeight - kTop - kBottom;
  const double right = kLeft + plotWidth;
  const double bottom = kTop + plotHeight;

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
      if (where == Placement::NotFinite) continue;
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
      if (where != Placement::Drawn) continue;
      yMin = std::min(yMin, y);
      yMax = std::max(yMax, y);
      if (y > 0.0) positiveMin = std::min(positiveMin, y);
    }
  if (!std::isfinite(xMin)) xMin = 0.0, xMax = 1.0;
  const Axis xAxis = linearAxis(xMin, xMax, 10);

  Axis yAxis;
  if (layout.logY) {
    if (std::isfinite(positiveMin)) {
      yAxis.lo = std::floor(std::log10(positiveMin));
      yAxis.hi = std::ceil(std::log10(yMax));
    } else {
      yAxis.lo = -1.0;
      yAxis.hi = 0.0;
    }
    if (!(yAxis.hi > yAxis.lo)) yAxis.hi = yAxis.lo + 1.0;
    yAxis.step = std::ceil((yAxis.hi - yAxis.lo) / 10.0);
    if (!boundedTicks(yAxis)) yAxis = Axis{-1.0, 0.0, 1.0};
  } else if (layout.yMin < layout.yMax) {
    yAxis.lo = layout.yMin;
    yAxis.hi = layout.yMax;
    yAxis.step = niceStep(layout.yMax - layout.yMin, 10);
    if (!boundedTicks(yAxis)) yAxis = linearAxis(layout.yMin, layout.yMax, 10);
  } else {
    yAxis = linearAxis(std::isfinite(yMin) ? yMin : 0.0, std::isfinite(yMax) ? yMax : 1.0, 8);
  }

  auto px = [&](double x) { return kLeft + xAxis.along(x) * plotWidth; };
  auto py = [&](double y) {
    double t = y;
    if (layout.logY) t = y > 0.0 ? std::log10(y) : yAxis.lo;
    t = std::clamp(t, yAxis.lo, yAxis.hi);
    return bottom - yAxis.along(t) * plotHeight;
  };

  // A caption line under the x axis label says what was left out.
  std::string leftOut;
  if (notFinite + notPositive > 0) {
    leftOut = pointsText(notFinite + notPositive) + (layout.logY ? " left out of the log axis: " : " left out: ");
    if (notFinite > 0) leftOut += std::to_string(notFinite) + " not a finite number";
    if (notFinite > 0 && notPositive > 0) leftOut += ", ";
    if (notPositive > 0) leftOut += std::to_string(notPositive) + " at or below 0";
  }
  const double height = leftOut.empty() ? kHeight : kHeight + 20.0;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
         "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) +
         "\" fill=\"#ffffff\"/>\n";
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + number(kLeft - 5) + "\" y=\"" + number(kTop - 5) +
         "\" width=\"" + number(plotWidth + 10) + "\" height=\"" + number(plotHeight + 10) +
         "\"/></clipPath></defs>\n";

  // Title and subtitle, centred over the plot area.
  const double centre = kLeft + plotWidth / 2.0;
  svg += "<text x=\"" + number(centre) + "\" y=\"26\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">" +
         escapeXml(layout.title) + "</text>\n";
  if (!layout.subtitle.empty())
    svg += "<text x=\"" + number(centre) + "\" y=\"46\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" +
           escapeXml(layout.subtitle) + "</text>\n";

  // Grid and ticks.
  svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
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
    const double p = layout.logY ? bottom - yAxis.along(t) * plotHeight : py(t);
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(p) + "\" x2=\"" + number(right) + "\" y2=\"" +
           number(p) + "\"/>\n";
    tickMarks += "<line x1=\"" + number(kLeft - 5) + "\" y1=\"" + number(p) + "\" x2=\"" + number(kLeft) + "\" y2=\"" +
                 number(p) + "\"/>\n";
    std::string label;
    if (layout.logY) {
      label = "10<tspan dy=\"-6\" font-size=\"10\">" + tickLabel(t, 1.0) + "</tspan>";
    } else {
      label = tickLabel(t, yAxis.step) + escapeXml(layout.yUnit);
    }
    tickLabels += "<text x=\"" + number(kLeft - 9) + "\" y=\"" + number(p + 4.5) + "\" text-anchor=\"end\">" + label +
                  "</text>\n";
  }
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
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" + number(plotWidth) +
         "\" height=\"" + number(plotHeight) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

  // Axis labels.
  svg += "<text x=\"" + number(centre) + "\" y=\"" + number(kHeight - 16) + "\" text-anchor=\"middle\">" +
         escapeXml(layout.xLabel) + "</text>\n";
  if (!leftOut.empty())
    svg += "<text x=\"" + number(centre) + "\" y=\"" + number(kHeight + 4) +
           "\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" + escapeXml(leftOut) + "</text>\n";
  const double yCentre = kTop + plotHeight / 2.0;
  svg += "<text x=\"22\" y=\"" + number(yCentre) + "\" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
         number(yCentre) + ")\">" + escapeXml(layout.yLabel) + "</text>\n";

  // Curves. A reference curve takes no colour or marker of its own: the
  // k-th ordinary curve keeps the k-th colour and marker.
  std::vector<const char*> colours;
  std::vector<int> markers;
  for (std::size_t k = 0, drawn = 0; k < series.size(); ++k) {
    colours.push_back(series[k].reference ? kReferenceColour : kColours[drawn % (sizeof kColours / sizeof kColours[0])]);
    markers.push_back(series[k].reference ? -1 : static_cast<int>(drawn));
    if (!series[k].reference) ++drawn;
  }
  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\">\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    const char* colour = colours[k];
    const std::string dashes = series[k].reference ? " stroke-dasharray=\"6 4\"" : "";
    std::string segment;
    auto flush = [&]() {
      if (!segment.empty())
        svg += "<polyline stroke=\"" + std::string(colour) + "\"" + dashes + " points=\"" + segment.substr(1) + "\"/>\n";
      segment.clear();
    };
    for (const auto& [x, y] : series[k].points) {
      if (placement(x, y, layout.logY) != Placement::Drawn) {
        flush();
        continue;
      }
      segment += " " + number(px(x)) + "," + number(py(y));
    }
    flush();
  }
  svg += "</g>\n";
  bool anyRanges = false;
  for (const PlotSeries& s : series) anyRanges = anyRanges || !s.ranges.empty();
  if (anyRanges) {  // error bars: a vertical line with caps, under the markers
    svg += "<g clip-path=\"url(#plot-area)\" stroke-width=\"1\">\n";
    for (std::size_t k = 0; k < series.size(); ++k) {
      const char* colour = colours[k];
      const PlotSeries& s = series[k];
      for (std::size_t i = 0; i < s.ranges.size() && i < s.points.size(); ++i) {
        const auto [low, high] = s.ranges[i];
        if (!std::isfinite(low) || !std::isfinite(high) ||
            placement(s.points[i].first, s.points[i].second, layout.logY) != Placement::Drawn)
          continue;
        // Bars of neighbouring curves are moved apart a little so that they stay visible.
        const double dodge = 3.0 * (static_cast<double>(k) - static_cast<double>(series.size() - 1) / 2.0);
        const double x = px(s.points[i].first) + dodge;
        const std::string stroke = "\" stroke=\"" + std::string(colour) + "\"/>\n";
        svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(py(low)) + "\" x2=\"" + number(x) + "\" y2=\"" +
               number(py(high)) + stroke;
        for (double end : {low, high})
          svg += "<line x1=\"" + number(x - 3) + "\" y1=\"" + number(py(end)) + "\" x2=\"" + number(x + 3) +
                 "\" y2=\"" + number(py(end)) + stroke;
      }
    }
    svg += "</g>\n";
  }
  svg += "<g clip-path=\"url(#plot-area)\">\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (markers[k] < 0) continue;
    for (const auto& [x, y] : series[k].points)
      if (placement(x, y, layout.logY) == Placement::Drawn) svg += marker(markers[k], px(x), py(y), colours[k]) + "\n";
  }
  svg += "</g>\n";

  // Legend, to the right of the plot area.
  const double legendX = right + 18.0;
  const double legendHeight = 14.0 + 22.0 * static_cast<double>(series.size());
  svg += "<rect x=\"" + number(legendX) + "\" y=\"" + number(kTop) + "\" width=\"" + number(legendWidth) +
         "\" height=\"" + number(legendHeight) + "\" fill=\"#ffffff\" stroke=\"#999999\" stroke-width=\"1\"/>\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    const char* colour = colours[k];
    const double y = kTop + 18.0 + 22.0 * static_cast<double>(k);
    svg += "<line x1=\"" + number(legendX + 8) + "\" y1=\"" + number(y) + "\" x2=\"" + number(legendX + 32) +
           "\" y2=\"" + number(y) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"" +
           (series[k].reference ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
    if (markers[k] >= 0) svg += marker(markers[k], legendX + 20, y, colour) + "\n";
    svg += "<text x=\"" + number(legendX + 38) + "\" y=\"" + number(y + 4.5) + "\">" + escapeXml(series[k].label) +
           "</text>\n";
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
  const double t = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * 8.0;
  const int i = std::min(7, static_cast<int>(std::floor(t)));
  const double f = t - i;
  char buffer[8];
  int rgb[3];
  for (int c = 0; c < 3; ++c)
    rgb[c] = static_cast<int>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return buffer;
}

std::string renderHeatMap(const HeatMapSpec& layout, const std::vector<HeatMapCell>& cells) {
  constexpr double width = 800.0;
  constexpr double height = 560.0;
  constexpr double left = 80.0;
  constexpr double top = 66.0;
  constexpr double plotWidth = 580.0;
  constexpr double plotHeight = 400.0;
  const double bottom = top + plotHeight;
  const double right = left + plotWidth;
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
  const bool labelCells = cellWidth >= 30.0 && cellHeight >= 16.0;
  std::string cellText, crosses;
  svg += "<g stroke=\"none\">\n";
  for (const HeatMapCell& cell : cells) {
    if (cell.column < 0 || cell.column >= columns || cell.row < 0 || cell.row >= rows) continue;
    const double x = left + cell.column * cellWidth;
    const double y = bottom - (cell.row + 1) * cellHeight;
    const bool interval = cell.low >= 0.0 && !cell.marked;
    const auto percent = [](double v) { return std::to_string(static_cast<int>(std::lround(100.0 * std::clamp(v, 0.0, 1.0)))); };
    const std::string intervalText = interval ? percent(cell.low) + "\xE2\x80\x93" + percent(cell.high) : std::string();
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(cellWidth) + "\" height=\"" +
           number(cellHeight) + "\" fill=\"" + heatColour(cell.value) + "\"" +
           (interval ? "><title>" + percent(cell.value) + "% (95% interval " + intervalText + "%)</title></rect>\n"
                     : std::string("/>\n"));
    const double cx = x + cellWidth / 2.0;
    const double cy = y + cellHeight / 2.0;
    if (cell.marked) {
      const double r = std::min(cellWidth, cellHeight) * 0.25;
      crosses += "<line x1=\"" + number(cx - r) + "\" y1=\"" + number(cy - r) + "\" x2=\"" + number(cx + r) +
                 "\" y2=\"" + number(cy + r) + "\"/>\n<line x1=\"" + number(cx - r) + "\" y1=\"" + number(cy + r) +
                 "\" x2=\"" + number(cx + r) + "\" y2=\"" + number(cy - r) + "\"/>\n";
    } else if (labelCells) {
      const double value = std::clamp(cell.value, 0.0, 1.0);
      const bool twoLines = interval && cellHeight >= 26.0 && cellWidth >= 40.0;
      const std::string fill = value < 0.6 ? "#ffffff" : "#000000";
      cellText += "<text x=\"" + number(cx) + "\" y=\"" + number(twoLines ? cy : cy + 4) + "\" fill=\"" + fill +
                  "\">" + std::to_string(static_cast<int>(std::lround(100.0 * value))) + "</text>\n";
      if (twoLines)
        cellText += "<text x=\"" + number(cx) + "\" y=\"" + number(cy + 10) + "\" fill=\"" + fill +
                    "\" font-size=\"7\">" + intervalText + "</text>\n";
    }
  }
  svg += "</g>\n";
  if (!crosses.empty()) svg += "<g stroke=\"#bbbbbb\" stroke-width=\"1.5\">\n" + crosses + "</g>\n";
  if (!cellText.empty())
    svg += "<g text-anchor=\"middle\" font-size=\"10\">\n" + cellText + "</g>\n";
  svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(plotWidth) + "\" height=\"" +
         number(plotHeight) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

  // Ticks at the cell centres; labels thinned out where they would collide.
  std::size_t longest = 1;
  for (const std::string& label : layout.columns) longest = std::max(longest, label.size());
  const int columnStride =
      std::max(1, static_cast<int>(std::ceil((kCharWidth * static_cast<double>(longest) + 8.0) / cellWidth)));
  const int rowStride = std::max(1, static_cast<int>(std::ceil(16.0 / cellHeight)));
  std::string tickMarks, tickLabels;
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
    const double y = bottom - (b + 1) * plotHeight / bands;
    svg += "<rect x=\"" + number(barX) + "\" y=\"" + number(y) + "\" width=\"" + number(barWidth) + "\" height=\"" +
           number(plotHeight / bands + 0.5) + "\" fill=\"" + heatColour((b + 0.5) / bands) + "\"/>\n";
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + number(barX) + "\" y=\"" + number(top) + "\" width=\"" + number(barWidth) + "\" height=\"" +
         number(plotHeight) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
  for (int t = 0; t <= 4; ++t) {
    const double y = bottom - t * plotHeight / 4.0;
    tickMarks += "<line x1=\"" + number(barX + barWidth) + "\" y1=\"" + number(y) + "\" x2=\"" +
                 number(barX + barWidth + 5) + "\" y2=\"" + number(y) + "\"/>\n";
    tickLabels += "<text x=\"" + number(barX + barWidth + 8) + "\" y=\"" + number(y + 4.5) + "\">" +
                  std::to_string(25 * t) + "%</text>\n";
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
