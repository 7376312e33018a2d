#include "tools/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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
constexpr int kMarkerKinds = 4;

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

struct Axis {
  double lo = 0.0;
  double hi = 1.0;
  double step = 1.0;
};

// A step of 1, 2 or 5 times a power of ten giving at most `maxTicks` intervals.
double niceStep(double range, int maxTicks) {
  const double raw = range / maxTicks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw * (1.0 - 1e-9)) return m * magnitude;
  return 10.0 * magnitude;
}

Axis linearAxis(double lo, double hi, int maxTicks) {
  if (!(hi > lo)) {
    lo -= 1.0;
    hi += 1.0;
  }
  Axis axis;
  axis.step = niceStep(hi - lo, maxTicks);
  axis.lo = std::floor(lo / axis.step + 1e-9) * axis.step;
  axis.hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
  return axis;
}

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
  for (const PlotSeries& s : series)
    for (const auto& [x, y] : s.points) {
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
      if (std::isnan(y)) continue;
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
  } else if (layout.yMin < layout.yMax) {
    yAxis.lo = layout.yMin;
    yAxis.hi = layout.yMax;
    yAxis.step = niceStep(layout.yMax - layout.yMin, 10);
  } else {
    yAxis = linearAxis(std::isfinite(yMin) ? yMin : 0.0, std::isfinite(yMax) ? yMax : 1.0, 8);
  }

  auto px = [&](double x) { return kLeft + (x - xAxis.lo) / (xAxis.hi - xAxis.lo) * plotWidth; };
  auto py = [&](double y) {
    double t = y;
    if (layout.logY) t = y > 0.0 ? std::log10(y) : yAxis.lo;
    t = std::clamp(t, yAxis.lo, yAxis.hi);
    return bottom - (t - yAxis.lo) / (yAxis.hi - yAxis.lo) * plotHeight;
  };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(kHeight) +
         "\" viewBox=\"0 0 " + number(width) + " " + number(kHeight) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(kHeight) +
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
  const int xTicks = static_cast<int>(std::lround((xAxis.hi - xAxis.lo) / xAxis.step));
  for (int i = 0; i <= xTicks; ++i) {
    const double x = xAxis.lo + i * xAxis.step;
    const double p = px(x);
    svg += "<line x1=\"" + number(p) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(p) + "\" y2=\"" +
           number(bottom) + "\"/>\n";
    tickMarks += "<line x1=\"" + number(p) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(p) + "\" y2=\"" +
                 number(bottom + 5) + "\"/>\n";
    tickLabels += "<text x=\"" + number(p) + "\" y=\"" + number(bottom + 19) + "\" text-anchor=\"middle\">" +
                  tickLabel(x, xAxis.step) + "</text>\n";
  }
  const int yTicks = static_cast<int>(std::lround((yAxis.hi - yAxis.lo) / yAxis.step));
  for (int i = 0; i <= yTicks; ++i) {
    const double t = yAxis.lo + i * yAxis.step;
    const double p = layout.logY ? bottom - (t - yAxis.lo) / (yAxis.hi - yAxis.lo) * plotHeight : py(t);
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
  if (layout.logY) {  // minor ticks at 2 ... 9 times each decade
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
  const double yCentre = kTop + plotHeight / 2.0;
  svg += "<text x=\"22\" y=\"" + number(yCentre) + "\" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
         number(yCentre) + ")\">" + escapeXml(layout.yLabel) + "</text>\n";

  // Curves.
  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\">\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    const char* colour = kColours[k % (sizeof kColours / sizeof kColours[0])];
    std::string segment;
    auto flush = [&]() {
      if (!segment.empty())
        svg += "<polyline stroke=\"" + std::string(colour) + "\" points=\"" + segment.substr(1) + "\"/>\n";
      segment.clear();
    };
    for (const auto& [x, y] : series[k].points) {
      if (std::isnan(y)) {
        flush();
        continue;
      }
      segment += " " + number(px(x)) + "," + number(py(y));
    }
    flush();
  }
  svg += "</g>\n<g clip-path=\"url(#plot-area)\">\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    const char* colour = kColours[k % (sizeof kColours / sizeof kColours[0])];
    for (const auto& [x, y] : series[k].points)
      if (!std::isnan(y)) svg += marker(static_cast<int>(k), px(x), py(y), colour) + "\n";
  }
  svg += "</g>\n";

  // Legend, to the right of the plot area.
  const double legendX = right + 18.0;
  const double legendHeight = 14.0 + 22.0 * static_cast<double>(series.size());
  svg += "<rect x=\"" + number(legendX) + "\" y=\"" + number(kTop) + "\" width=\"" + number(legendWidth) +
         "\" height=\"" + number(legendHeight) + "\" fill=\"#ffffff\" stroke=\"#999999\" stroke-width=\"1\"/>\n";
  for (std::size_t k = 0; k < series.size(); ++k) {
    const char* colour = kColours[k % (sizeof kColours / sizeof kColours[0])];
    const double y = kTop + 18.0 + 22.0 * static_cast<double>(k);
    svg += "<line x1=\"" + number(legendX + 8) + "\" y1=\"" + number(y) + "\" x2=\"" + number(legendX + 32) +
           "\" y2=\"" + number(y) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    svg += marker(static_cast<int>(k), legendX + 20, y, colour) + "\n";
    svg += "<text x=\"" + number(legendX + 38) + "\" y=\"" + number(y + 4.5) + "\">" + escapeXml(series[k].label) +
           "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace zentrik::tools
