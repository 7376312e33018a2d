#pragma once
// A small line-chart writer: one or more curves over a shared x axis, drawn as
// standalone SVG with axes, ticks, grid, axis labels, a title and a legend.
#include <string>
#include <utility>
#include <vector>

namespace zentrik::tools {

struct PlotSeries {
  std::string label;
  // (x, y); NaN y leaves a gap. Points an axis has no place for (x or y
  // infinite, y NaN or at or below 0 on a log axis) are left out, and a
  // caption line under the x axis label says how many.
  std::vector<std::pair<double, double>> points;
  // Empty, or one (low, high) per point: drawn as a vertical error bar.
  std::vector<std::pair<double, double>> ranges{};
  // A reference curve (a theoretical limit): drawn dashed in grey, without
  // markers, and it takes no colour or marker from the curves after it.
  bool reference = false;
};

struct PlotSpec {
  std::string title;
  std::string subtitle;
  std::string xLabel;
  std::string yLabel;
  // Logarithmic y axis over whole decades around the positive values.
  bool logY = false;
  // Linear axes: fixed y range when yMin < yMax, else fitted to the data.
  double yMin = 0.0;
  double yMax = 0.0;
  std::string yUnit;  // appended to the y tick labels, e.g. "%"
};

// The complete SVG document. The same input gives the same bytes.
std::string renderLinePlot(const PlotSpec& layout, const std::vector<PlotSeries>& series);

// A heat map of values in [0, 1] over a grid of columns (x) and rows (y),
// with a colour bar and a caption (lines split at '\n') under the x axis label.
struct HeatMapSpec {
  std::string title;
  std::string subtitle;
  std::string caption;
  std::string xLabel;
  std::string yLabel;
  std::string barLabel;
  std::vector<std::string> columns;  // x tick labels, left to right
  std::vector<std::string> rows;     // y tick labels, bottom to top
};
struct HeatMapCell {
  int column = 0;
  int row = 0;
  double value = 0.0;  // 0 ... 1
  bool marked = false;  // drawn with a cross (e.g. a point not measured)
  // The value's interval (0 ... 1), written under it in percent where the
  // cell has room and as the cell's tooltip; low < 0: none.
  double low = -1.0;
  double high = -1.0;
};
// Cells not given stay blank (light grey).
std::string renderHeatMap(const HeatMapSpec& layout, const std::vector<HeatMapCell>& cells);

// The colour of `value` in [0, 1] (clamped) on the heat map's scale, "#rrggbb".
std::string heatColour(double value);

// Text with &, <, >, " and ' replaced by their character references.
std::string escapeXml(const std::string& text);

}  // namespace zentrik::tools
