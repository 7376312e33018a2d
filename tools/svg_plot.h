#pragma once
// A small line-chart writer: one or more curves over a shared x axis, drawn as
// standalone SVG with axes, ticks, grid, axis labels, a title and a legend.
#include <string>
#include <utility>
#include <vector>

namespace zentrik::tools {

struct PlotSeries {
  std::string label;
  std::vector<std::pair<double, double>> points;  // (x, y); NaN y leaves a gap
};

struct PlotSpec {
  std::string title;
  std::string subtitle;
  std::string xLabel;
  std::string yLabel;
  // Logarithmic y axis over whole decades around the positive values; values
  // at or below zero are drawn on the bottom edge.
  bool logY = false;
  // Linear axes: fixed y range when yMin < yMax, else fitted to the data.
  double yMin = 0.0;
  double yMax = 0.0;
  std::string yUnit;  // appended to the y tick labels, e.g. "%"
};

// The complete SVG document. The same input gives the same bytes.
std::string renderLinePlot(const PlotSpec& layout, const std::vector<PlotSeries>& series);

// Text with &, <, >, " and ' replaced by their character references.
std::string escapeXml(const std::string& text);

}  // namespace zentrik::tools
